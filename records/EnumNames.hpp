// Names of the values of the public enums that the JSON documents write.
// Each converter looks at the numeric value only and raises EnumException,
// naming the enum, for a value outside its table.
#pragma once

#include <string>

#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

// "SNOPT", "IPOPT", ... "SLSQP". The result-side overload names its enum
// "OptimizerType in convert user output to xml json" in the exception, the
// input-side one "OptimizerType".
std::string enumToString(UserOutput::OptimizerOutput::OptimizerType value);
std::string enumToString(UserInput::OptimizerInput::OptimizerType value);
// "OK", "TOO_MANY_ITERATIONS", ... "FAILED".
std::string enumToString(UserOutput::OptimizerOutput::ResultFlag value);
// "WAVELET", "SWITCHING_FUNCTION".
std::string enumToString(UserInput::AdaptationInput::AdaptationType value);
// "NO", "FULL", "BLOCK", "FMI".
std::string enumToString(UserInput::DaeInitializationInput::DaeInitializationType value);
// "MA28", "KLU"; the exception names "SolverType".
std::string enumToString(UserInput::LinearSolverInput::SolverType value);
// "NLEQ1S", "CMINPACK"; the exception names "SolverType" too.
std::string enumToString(UserInput::NonLinearSolverInput::SolverType value);
// "ZEROTH", "FIRST_FORWARD", "FIRST_REVERSE", "SECOND_REVERSE".
std::string enumToString(UserInput::IntegratorInput::IntegrationOrder value);
// "NO_SENSITIVITIES", "FAST_SENSITIVITIES", "ERROR_CONTROLLED_SENSITIVITIES".
std::string enumToString(UserInput::IntegratorInput::LumoSensitivityStrategy value);

// The same names as enumToString for the result's optimizer type and result
// flag, but the empty string for a value outside the enum: for text that
// reports a result and must not fail on it.
std::string enumNameOrEmpty(UserOutput::OptimizerOutput::OptimizerType value);
std::string enumNameOrEmpty(UserOutput::OptimizerOutput::ResultFlag value);

// The name at position `value` of `names`, which lists the names of the
// values 0, 1, 2, ... in order; EnumException naming `typeName` when there is
// none. The record writers' own tables use it too.
std::string enumName(int value, const char* const* names, int count, const char* typeName);

template <int N>
std::string enumName(int value, const char* const (&names)[N], const char* typeName) {
  return ::enumName(value, names, N, typeName);
}

// The text at position `value` of `texts` (the texts of the values 0, 1,
// 2, ... in order), or the empty text when there is none: for text that
// reports a record and must not fail on it.
template <int N>
const char* enumTextOrEmpty(int value, const char* const (&texts)[N]) {
  return value >= 0 && value < N ? texts[value] : "";
}
