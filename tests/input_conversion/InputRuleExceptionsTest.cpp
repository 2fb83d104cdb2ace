// The exceptions of the input rules: hosts tell the broken rule by the class
// and may match on the text, so every message is compared whole, including
// its known typos and the missing blanks before "does not match".
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "input_conversion/InputRuleExceptions.hpp"

namespace {

// Holds one exception class of the input rules, a way to raise it with fixed arguments, and the
// whole text its what() must return.
struct RuleCase {
  const char* name;
  // Throws the exception by value, as the conversion does.
  std::function<void()> raise;
  std::string message;
};

// Test output names the case, not its bytes.
void PrintTo(const RuleCase& testCase, std::ostream* os) { *os << testCase.name; }

// The lambda copies the arguments, so each call builds and throws a new exception from the same
// values; the test raises every case twice.
template <class Exception, class... Args>
std::function<void()> raising(Args... args) {
  return [=] { throw Exception(args...); };
}

// Several messages join their arguments without separators. IncompatibleStages puts "Numbers of
// states" straight after the colon and shows 3 and 4 as (3 != 4). In both parameter-value messages
// the size runs into the next word, as in "== 2does".
std::vector<RuleCase> ruleCases() {
  // AdaptationThresholdNotValid prints its argument as -0.25, DefinedConstraintForParameter prints
  // 12 after "At index:", and VariableNotFound wraps x1 in single quotes.
  return {
      {"AdaptationThresholdNotValid", raising<AdaptationThresholdNotValidException>(-0.25),
       "optimizerInput.adaptationOptions.adaptationThreshold is -0.25, but it must be a finite "
       "number of at least 0: an adaptive run ends when the relative change of the objective "
       "falls below it."},
      {"DefinedConstraintForObjective", raising<DefinedConstraintForObjectiveException>(),
       "Constraint defined that is already an objective"},
      {"DefinedConstraintForParameter", raising<DefinedConstraintForParameterException>(12),
       "At index: 12: Constraint defined that is already an optimization variable."},
      {"DefinedParameterTwice", raising<DefinedParameterTwiceException>(std::string("u")),
       "The parameter u has been defined twice on the same stage"},
      {"EndpointConstraintDirectlyDependsOnControl",
       raising<EndpointConstraintDirectlyDependsOnControlException>(),
       "The objective or an endpoint constraint is algebraic and directly depends on a "
       "control.\n That way the optimization problem does not make much sense."},
      {"ExplicitPlotGridNotInBounds", raising<ExplicitPlotGridNotInBoundsException>(),
       "All values of explicitPlotGrid must be within [0.0, 1.0]. At least one value was out of "
       "bounds."},
      {"ExplicitPlotGridNotOrdered", raising<ExplicitPlotGridNotOrderedException>(),
       "The values of explicitPlotGrid must be in ascending order."},
      {"IncompatibleStagesForFullStateMapping",
       raising<IncompatibleStagesForFullStateMappingException>(std::string("Numbers of states"), 3,
                                                               4),
       "Full state mapping chosen, but ESOs to be mapped are not compatible:Numbers of states do "
       "not match (3 != 4)"},
      {"LagrangeMultiplierVectorForNonPathConstraintDefined",
       raising<LagrangeMultiplierVectorForNonPathConstraintDefinedException>(),
       "Error: Lagrange multiplier vector has been defined for a constraint that is no path "
       "constraint."},
      {"LastStageHasMappingDefined", raising<LastStageHasMappingDefinedException>(),
       "Mapping data defined for last stage."},
      {"MissingVariableName", raising<MissingVariableNameException>(),
       "A variable name was expected, but none was given."},
      {"NoConstraintDefined", raising<NoConstraintDefinedException>(),
       "No constraint defined for optimization problem. Some optimizers need at least 1 defined "
       "constraint to run. If the problem is unconstrained, define an unbounded dummy "
       "constraint to optimize."},
      {"NoGridDefined", raising<NoGridDefinedException>(),
       "Neither time points or number of grids given in ParameterGridInput."},
      {"NoGridsDefinedOnControl", raising<NoGridsDefinedOnControlException>(),
       "No parameterization grid defined for a profile parameter."},
      {"NoObjectiveDefined", raising<NoObjectiveDefinedException>(),
       "No objecivte defined for optimization problem."},
      {"SetZeroForPlotGridResolution", raising<SetZeroForPlotGridResolutionException>(),
       "Plot grid resolution must not be set to 0 (trivial plot grid is 1 and only includes "
       "time points 0.0 and 1.0 which are always set for plot)."},
      {"TimePointNotAllowed", raising<TimePointNotAllowedException>(),
       "Time point for constraint must be between 0.0 and 1.0 (only scaled timepoints allowed)"},
      {"TypeOfDurationParameterNotSetToDURATION",
       raising<TypeOfDurationParameterNotSetToDURATIONExeption>(),
       "Type of UserInput::ParameterInput is not set to DURATION"},
      {"VariableNotFound", raising<VariableNotFoundException>(std::string("x1")),
       "The variable name 'x1' could not be found in the ESO."},
      {"WrongGridStructure",
       raising<WrongGridStructureException>(
           std::string("parameterGridInput.timePoints[1] >= parameterGridInput.timePoints[2]")),
       "Wrong grid structure: parameterGridInput.timePoints[1] >= "
       "parameterGridInput.timePoints[2]"},
      {"WrongNumberOfLagrangeMultipliers", raising<WrongNumberOfLagrangeMultipliersException>(),
       "Number of Lagrange multipliers for a path constraint does not match the number of total "
       "grid points of the stage."},
      {"WrongNumberOfParameterBoundValuesDefined",
       raising<WrongNumberOfParameterBoundValuesDefinedException>(
           std::string("PIECEWISE_LINEAR"), std::string("lowerBounds"), 2,
           std::string("upperBounds"), 3),
       "For ParameterGridInput::ApproximationType: PIECEWISE_LINEAR: lowerBounds.size() == "
       "2does not match upperBounds.size() == 3"},
      {"WrongNumberOfParameterValuesDefined",
       raising<WrongNumberOfParameterValuesDefinedException>(std::string("PIECEWISE_CONSTANT"),
                                                             3),
       "For ParameterGridInput::ApproximationType: PIECEWISE_CONSTANT: values.size() == 3does "
       "not match convertedInput.timePoints.size()."},
      {"MissingModelName", raising<MissingModelNameException>(),
       "A model name has not been provided for an EsoInput struct."},
  };
}

// Each case runs as its own instance of CarriesItsFixedMessage.
class InputRuleException : public ::testing::TestWithParam<RuleCase> {};

// Caught as the family's root and as std::exception, the text is the
// message unchanged.
TEST_P(InputRuleException, CarriesItsFixedMessage) {
  const RuleCase& rule = GetParam();
  // If the raised class is not an InputException, the first catch misses it, and the exception
  // escapes and fails the test.
  try {
    rule.raise();
    // Reached only when raise returns without throwing.
    ADD_FAILURE() << "nothing raised";
  } catch (const InputException& error) {
    EXPECT_EQ(std::string(error.what()), rule.message);
  }
  // A second, fresh exception is raised so that the same text is also checked through the
  // std::exception base.
  try {
    rule.raise();
    ADD_FAILURE() << "nothing raised";
  } catch (const std::exception& error) {
    // Both catches compare against the same text, so the message must not change with the type it
    // is caught as.
    EXPECT_EQ(std::string(error.what()), rule.message);
  }
}

// Test names come from the case names, for example
// Rules/InputRuleException.CarriesItsFixedMessage/NoObjectiveDefined.
INSTANTIATE_TEST_SUITE_P(Rules, InputRuleException, ::testing::ValuesIn(ruleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
