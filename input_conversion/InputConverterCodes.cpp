// The maps from public enum values to the internal codes. A public enum is
// stored as an int, so a record can hold any number: each map accepts the
// values of its table only and raises EnumException, naming the enum, for
// any other.

#include <string>

#include "core/InputException.hpp"
#include "input_conversion/InputConverter.hpp"
#include "records/EnumException.hpp"

namespace {

// Marked noreturn so that each switch-based map below can end with a call to it and need no return
// after it; the bad value is reported in decimal together with the enum's name.
[[noreturn]] void refuse(int value, const char* enumName) {
  throw EnumException(std::to_string(value), enumName);
}

// For the enums whose internal codes are their public numbers 0 .. count-1.
int sameCode(int value, int count, const char* enumName) {
  // Callers pass count as the last enumerator plus one, so for a count of 3 the values 0, 1 and 2
  // pass unchanged, while a stored -1 or 3 is refused.
  if (value < 0 || value >= count)
    refuse(value, enumName);
  return value;
}

// Casting both sides to int lets enumerators of two unrelated enum types be compared inside a
// static_assert.
template <class Internal, class Public>
constexpr bool sameNumber(Internal internal, Public value) {
  return static_cast<int>(internal) == static_cast<int>(value);
}

// The maps below that pass numbers through rely on equal numbering.
using PublicConstraint = UserInput::ConstraintInput;
// convertConstraintType returns the public number itself as the internal code, so the build fails
// here if either numbering shifts.
static_assert(sameNumber(FactoryInput::PATH, PublicConstraint::PATH) &&
              sameNumber(FactoryInput::POINT, PublicConstraint::POINT) &&
              sameNumber(FactoryInput::ENDPOINT, PublicConstraint::ENDPOINT) &&
              sameNumber(FactoryInput::MULTIPLE_SHOOTING, PublicConstraint::MULTIPLE_SHOOTING));
using PublicIntegrator = UserInput::IntegratorInput;
// convertIntegratorType casts the checked public number straight to IntegratorType, which is only
// right while these pairs match.
static_assert(sameNumber(LUMO, PublicIntegrator::LUMO) &&
              sameNumber(LIMEX, PublicIntegrator::LIMEX) &&
              sameNumber(IDAS, PublicIntegrator::IDAS));
// Same tie for convertIntegrationOrder, whose range check ends at SECOND_REVERSE.
static_assert(sameNumber(ZEROTH, PublicIntegrator::ZEROTH) &&
              sameNumber(FIRST_FORWARD, PublicIntegrator::FIRST_FORWARD) &&
              sameNumber(FIRST_REVERSE, PublicIntegrator::FIRST_REVERSE) &&
              sameNumber(SECOND_REVERSE, PublicIntegrator::SECOND_REVERSE));
// Same tie for convertSensitivityStrategy, whose range check ends at
// ERROR_CONTROLLED_SENSITIVITIES.
static_assert(sameNumber(NO_SENSITIVITIES, PublicIntegrator::NO_SENSITIVITIES) &&
              sameNumber(FAST_SENSITIVITIES, PublicIntegrator::FAST_SENSITIVITIES) &&
              sameNumber(ERROR_CONTROLLED_SENSITIVITIES,
                         PublicIntegrator::ERROR_CONTROLLED_SENSITIVITIES));

}  // namespace

// The public and internal codes may be numbered differently, so each case maps explicitly instead
// of passing the number through.
int InputConverter::convertApproximationType(
    UserInput::ParameterGridInput::ApproximationType type) {
  switch (type) {
    case UserInput::ParameterGridInput::PIECEWISE_CONSTANT:
      return FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
    case UserInput::ParameterGridInput::PIECEWISE_LINEAR:
      return FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  }
  // Reached only by an int stored in the record that matches none of the cases above.
  refuse(type, "ApproximationType");
}

int InputConverter::convertSensitivityType(
    UserInput::ParameterInput::ParameterSensitivityType type) {
  switch (type) {
    case UserInput::ParameterInput::FULL:
      return FactoryInput::SENSITIVITY_FULL;
    case UserInput::ParameterInput::FRACTIONAL:
      return FactoryInput::SENSITIVITY_FRACTIONAL;
    case UserInput::ParameterInput::NO:
      return FactoryInput::SENSITIVITY_NONE;
  }
  refuse(type, "ParameterSensitivityType");
}

int InputConverter::convertParameterType(UserInput::ParameterInput::ParameterType type) {
  switch (type) {
    case UserInput::ParameterInput::INITIAL:
      return FactoryInput::PARAMETER_INITIAL_VALUE;
    case UserInput::ParameterInput::TIME_INVARIANT:
      return FactoryInput::PARAMETER_TIME_INVARIANT;
    case UserInput::ParameterInput::PROFILE:
      return FactoryInput::PARAMETER_CONTROL;
    case UserInput::ParameterInput::DURATION:
      return FactoryInput::PARAMETER_DURATION;
  }
  refuse(type, "ParameterType");
}

// Returns a mapping code: 0 for modes that carry states across a stage boundary, 1 for multiple
// shooting.
int InputConverter::convertMappingType(UserInput::Input::RunningMode mode) {
  // Only multiple shooting leaves the states of a stage boundary to the
  // optimizer; every other mode carries them over.
  switch (mode) {
    case UserInput::Input::SIMULATION:
    case UserInput::Input::SINGLE_SHOOTING:
    case UserInput::Input::SENSITIVITY_INTEGRATION:
      return 0;
    case UserInput::Input::MULTIPLE_SHOOTING:
      return 1;
  }
  refuse(mode, "RunningMode");
}

IntegrationOrder InputConverter::convertIntegrationOrder(
    UserInput::IntegratorInput::IntegrationOrder order) {
  // The count uses the internal enum's last value; the static_assert on integration orders
  // guarantees that the public numbers 0 to 3 cast to the same orders.
  return static_cast<IntegrationOrder>(sameCode(order, SECOND_REVERSE + 1, "IntegrationOrder"));
}

IntegratorType InputConverter::convertIntegratorType(
    UserInput::IntegratorInput::IntegratorType type) {
  return static_cast<IntegratorType>(sameCode(type, IDAS + 1, "IntegratorType"));
}

LumoSensitivityStrategy InputConverter::convertSensitivityStrategy(
    UserInput::IntegratorInput::LumoSensitivityStrategy strategy) {
  return static_cast<LumoSensitivityStrategy>(
      sameCode(strategy, ERROR_CONTROLLED_SENSITIVITIES + 1, "LumoSensitivityStrategy"));
}

// NLEQ1S is a valid enum value, so it raises InputException rather than EnumException, keeping
// "unsupported" apart from "not a value of the enum".
int InputConverter::convertNonLinearSolverType(UserInput::NonLinearSolverInput::SolverType type) {
  switch (type) {
    case UserInput::NonLinearSolverInput::CMINPACK:
      return 0;
    case UserInput::NonLinearSolverInput::NLEQ1S:
      throw InputException("The non-linear solver type NLEQ1S is not supported.");
  }
  refuse(type, "SolverType");
}

// KLU is the only linear solver accepted; the value 0 is the internal code handed on for it.
int InputConverter::convertLinearSolverType(UserInput::LinearSolverInput::SolverType type) {
  switch (type) {
    case UserInput::LinearSolverInput::KLU:
      return 0;
    case UserInput::LinearSolverInput::MA28:
      throw InputException("The linear solver type MA28 is not supported.");
  }
  refuse(type, "SolverType");
}

int InputConverter::convertDaeInitializationType(
    UserInput::DaeInitializationInput::DaeInitializationType type) {
  // Passed through unchanged; every public value from 0 up to FMI is accepted.
  return sameCode(type, UserInput::DaeInitializationInput::FMI + 1, "DaeInitializationType");
}

int InputConverter::convertConstraintType(UserInput::ConstraintInput::ConstraintType type) {
  // The range ends at the public MULTIPLE_SHOOTING, the static_assert on constraint types keeps
  // this equal to the internal code.
  return sameCode(type, UserInput::ConstraintInput::MULTIPLE_SHOOTING + 1, "ConstraintType");
}

int InputConverter::convertOptimizerType(UserInput::OptimizerInput::OptimizerType type) {
  // Any value from 0 up to SLSQP passes through unchanged as the optimizer code.
  return sameCode(type, UserInput::OptimizerInput::SLSQP + 1, "OptimizerType");
}

int InputConverter::convertAdaptiveStrategy(
    UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy) {
  // The range ends at ADAPT_STRUCTURE, the last public strategy, and the number itself becomes the
  // code.
  return sameCode(strategy, UserInput::AdaptationOptionsInput::ADAPT_STRUCTURE + 1,
                  "AdaptiveStrategy");
}
