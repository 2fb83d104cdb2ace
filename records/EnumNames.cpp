/*
 * Maps enum values to the names the JSON documents write by indexing fixed name tables. Each
 * enumToString overload passes its value and table to enumName, which throws EnumException with
 * the enum's label when the value lies outside the table. The enumNameOrEmpty overloads go through
 * enumTextOrEmpty and give the empty text instead. The input-side and result-side OptimizerType
 * enums share one table, so their values must stand in the same order.
 */
#include "records/EnumNames.hpp"

#include "records/EnumException.hpp"

namespace {

// Nine names, for values 0 to 8. Value 9 makes the input-side converter throw with the text "9 is
// no member of enum OptimizerType".
const char* const kOptimizerTypeNames[] = {
    "SNOPT",      "IPOPT",   "UNO_IPOPT", "UNO_FILTERSQP", "NPSOL", "FILTER_SQP",
    "SENSITIVITY_INTEGRATION", "KNITRO", "SLSQP"};
const char* const kResultFlagNames[] = {"OK",          "TOO_MANY_ITERATIONS", "INFEASIBLE",
                                        "WRONG_GRADIENTS", "NOT_OPTIMAL",     "FAILED"};
const char* const kAdaptationTypeNames[] = {"WAVELET", "SWITCHING_FUNCTION"};
const char* const kIntegrationOrderNames[] = {"ZEROTH", "FIRST_FORWARD", "FIRST_REVERSE",
                                              "SECOND_REVERSE"};
const char* const kDaeInitializationTypeNames[] = {"NO", "FULL", "BLOCK", "FMI"};
const char* const kLinearSolverTypeNames[] = {"MA28", "KLU"};
const char* const kNonLinearSolverTypeNames[] = {"NLEQ1S", "CMINPACK"};
const char* const kLumoSensitivityStrategyNames[] = {
    "NO_SENSITIVITIES", "FAST_SENSITIVITIES", "ERROR_CONTROLLED_SENSITIVITIES"};

}  // namespace

// The bounds test runs before the lookup, so a negative value such as -1 throws rather than
// indexing before the table. The value's decimal text, sign included, goes into the exception.
std::string enumName(int value, const char* const* names, int count, const char* typeName) {
  if (value < 0 || value >= count) {
    throw EnumException(std::to_string(value), typeName);
  }
  return names[value];
}

std::string enumToString(UserOutput::OptimizerOutput::OptimizerType value) {
  return enumName(value, kOptimizerTypeNames, "OptimizerType in convert user output to xml json");
}

std::string enumToString(UserInput::OptimizerInput::OptimizerType value) {
  return enumName(value, kOptimizerTypeNames, "OptimizerType");
}

std::string enumToString(UserOutput::OptimizerOutput::ResultFlag value) {
  return enumName(value, kResultFlagNames, "ResultFlag");
}

std::string enumToString(UserInput::AdaptationInput::AdaptationType value) {
  return enumName(value, kAdaptationTypeNames, "AdaptationType");
}

std::string enumToString(UserInput::DaeInitializationInput::DaeInitializationType value) {
  return enumName(value, kDaeInitializationTypeNames, "DaeInitializationType");
}

std::string enumToString(UserInput::LinearSolverInput::SolverType value) {
  return enumName(value, kLinearSolverTypeNames, "SolverType");
}

std::string enumToString(UserInput::NonLinearSolverInput::SolverType value) {
  return enumName(value, kNonLinearSolverTypeNames, "SolverType");
}

std::string enumToString(UserInput::IntegratorInput::IntegrationOrder value) {
  return enumName(value, kIntegrationOrderNames, "IntegrationOrder");
}

std::string enumToString(UserInput::IntegratorInput::LumoSensitivityStrategy value) {
  return enumName(value, kLumoSensitivityStrategyNames, "LumoSensitivityStrategy");
}

std::string enumNameOrEmpty(UserOutput::OptimizerOutput::OptimizerType value) {
  return enumTextOrEmpty(value, kOptimizerTypeNames);
}

std::string enumNameOrEmpty(UserOutput::OptimizerOutput::ResultFlag value) {
  return enumTextOrEmpty(value, kResultFlagNames);
}
