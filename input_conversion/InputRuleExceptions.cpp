/*
 * Builds the texts of the input-rule exceptions. Each constructor puts together one message from
 * the field names, indices, counts and numbers it is given, and hands it to InputException. A few
 * helpers make the shared pieces. numberText prints doubles with 15 significant digits,
 * parameterRuleBroken and constraintRuleBroken put a name line in front of a rule, and the helpers
 * in the unnamed namespaces turn counts into words. Several exceptions come in a bare form and a
 * form that appends further facts to the same base text. Some also keep fields (name, withFacts,
 * duration) beside the text for the code that catches them.
 */
#include "input_conversion/InputRuleExceptions.hpp"

#include <sstream>

// Two messages put the number directly before "does not match", without a
// blank; hosts that match on the text rely on it.

AdaptationThresholdNotValidException::AdaptationThresholdNotValidException(double value)
    : InputException("optimizerInput.adaptationOptions.adaptationThreshold is " +
                     numberText(value) +
                     ", but it must be a finite number of at least 0: an adaptive run ends when "
                     "the relative change of the objective falls below it.") {}

namespace {

// Shared by both constructors below, so the bare message and the one with facts begin with the
// same words.
const char* const kConstraintForObjective = "Constraint defined that is already an objective";

}  // namespace

// The bare form: the text is the shared sentence alone.
DefinedConstraintForObjectiveException::DefinedConstraintForObjectiveException()
    : InputException(kConstraintForObjective) {}

// The facts follow the shared sentence after ": ", e.g. facts "x" gives "Constraint defined that
// is already an objective: x".
DefinedConstraintForObjectiveException::DefinedConstraintForObjectiveException(
    const std::string& facts)
    : InputException(std::string(kConstraintForObjective) + ": " + facts) {}

// The index is printed with std::to_string as given, with no shift, e.g. 2 gives "At index: 2:
// Constraint defined ...".
DefinedConstraintForParameterException::DefinedConstraintForParameterException(int index)
    : InputException("At index: " + std::to_string(index) +
                     ": Constraint defined that is already an optimization variable.") {}

// The name is inserted as given, without quotes, so an empty name leaves two blanks between
// "parameter" and "has".
DefinedParameterTwiceException::DefinedParameterTwiceException(const std::string& name)
    : InputException("The parameter " + name + " has been defined twice on the same stage") {}

EndpointConstraintDirectlyDependsOnControlException::
    EndpointConstraintDirectlyDependsOnControlException()
    : InputException(
          "The objective or an endpoint constraint is algebraic and directly depends on a "
          "control.\n That way the optimization problem does not make much sense.") {}

// The bounds [0.0, 1.0] are part of the text only; the offending value is not reported.
ExplicitPlotGridNotInBoundsException::ExplicitPlotGridNotInBoundsException()
    : InputException(
          "All values of explicitPlotGrid must be within [0.0, 1.0]. At least one value was out "
          "of bounds.") {}

ExplicitPlotGridNotOrderedException::ExplicitPlotGridNotOrderedException()
    : InputException("The values of explicitPlotGrid must be in ascending order.") {}

// `what` is placed straight after the colon with no blank added, and the two counts follow in the
// order earlier, later. For example, what " sizes" with 3 and 4 gives "...not compatible: sizes do
// not match (3 != 4)".
IncompatibleStagesForFullStateMappingException::IncompatibleStagesForFullStateMappingException(
    const std::string& what, int earlier, int later)
    : InputException(
          "Full state mapping chosen, but ESOs to be mapped are not compatible:" + what +
          " do not match (" + std::to_string(earlier) + " != " + std::to_string(later) + ")") {}

LagrangeMultiplierVectorForNonPathConstraintDefinedException::
    LagrangeMultiplierVectorForNonPathConstraintDefinedException()
    : InputException(
          "Error: Lagrange multiplier vector has been defined for a constraint that is no path "
          "constraint.") {}

LastStageHasMappingDefinedException::LastStageHasMappingDefinedException()
    : InputException("Mapping data defined for last stage.") {}

namespace {

// Shared by the bare and the with-facts constructors below; the facts follow this sentence after
// one blank.
const char* const kMissingVariableName = "A variable name was expected, but none was given.";
// Shared like the one above; any facts follow the whole three-sentence text after one blank.
const char* const kNoConstraintDefined =
    "No constraint defined for optimization problem. Some optimizers need at least 1 defined "
    "constraint to run. If the problem is unconstrained, define an unbounded dummy constraint to "
    "optimize.";

}  // namespace

MissingVariableNameException::MissingVariableNameException()
    : InputException(kMissingVariableName) {}

// The facts are appended after a single blank, so they should read as a sentence of their own.
MissingVariableNameException::MissingVariableNameException(const std::string& facts)
    : InputException(std::string(kMissingVariableName) + " " + facts) {}

NoConstraintDefinedException::NoConstraintDefinedException()
    : InputException(kNoConstraintDefined) {}

// As with the missing name above, the facts follow after one blank.
NoConstraintDefinedException::NoConstraintDefinedException(const std::string& facts)
    : InputException(std::string(kNoConstraintDefined) + " " + facts) {}

NoGridDefinedException::NoGridDefinedException()
    : InputException("Neither time points or number of grids given in ParameterGridInput.") {}

NoGridsDefinedOnControlException::NoGridsDefinedOnControlException()
    : InputException("No parameterization grid defined for a profile parameter.") {}

NoObjectiveDefinedException::NoObjectiveDefinedException()
    : InputException("No objecivte defined for optimization problem.") {}

// The text explains the rule: resolution 1 already yields the two end points 0.0 and 1.0, so 0 is
// refused.
SetZeroForPlotGridResolutionException::SetZeroForPlotGridResolutionException()
    : InputException(
          "Plot grid resolution must not be set to 0 (trivial plot grid is 1 and only includes "
          "time points 0.0 and 1.0 which are always set for plot).") {}

TimePointNotAllowedException::TimePointNotAllowedException()
    : InputException(
          "Time point for constraint must be between 0.0 and 1.0 (only scaled timepoints "
          "allowed)") {}

TypeOfDurationParameterNotSetToDURATIONExeption::TypeOfDurationParameterNotSetToDURATIONExeption()
    : InputException("Type of UserInput::ParameterInput is not set to DURATION") {}

// Besides the text, the constructor stores the looked-up name in the `name` member for the code
// that catches the exception.
VariableNotFoundException::VariableNotFoundException(const std::string& name)
    : InputException("The variable name '" + name + "' could not be found in the ESO."),
      name(name) {}

// Stores the name too and sets withFacts to true; the facts follow the fixed sentence after a
// blank.
VariableNotFoundException::VariableNotFoundException(const std::string& name,
                                                     const std::string& facts)
    : InputException("The variable name '" + name + "' could not be found in the ESO. " + facts),
      name(name),
      withFacts(true) {}

// The caller's text follows the fixed prefix with no further punctuation added.
WrongGridStructureException::WrongGridStructureException(const std::string& text)
    : InputException("Wrong grid structure: " + text) {}

WrongNumberOfLagrangeMultipliersException::WrongNumberOfLagrangeMultipliersException()
    : InputException(
          "Number of Lagrange multipliers for a path constraint does not match the number of "
          "total grid points of the stage.") {}

// Both sizes are printed with std::to_string. For example, "PIECEWISE_LINEAR", "lowerBounds", 3,
// "values", 4 gives "For ParameterGridInput::ApproximationType: PIECEWISE_LINEAR:
// lowerBounds.size() == 3does not match values.size() == 4".
WrongNumberOfParameterBoundValuesDefinedException::
    WrongNumberOfParameterBoundValuesDefinedException(const std::string& approximation,
                                                      const std::string& first, int firstSize,
                                                      const std::string& second, int secondSize)
    : InputException("For ParameterGridInput::ApproximationType: " + approximation + ": " +
                     first + ".size() == " + std::to_string(firstSize) + "does not match " +
                     second + ".size() == " + std::to_string(secondSize)) {}

// The caller's count goes in as values.size(); the number it is measured against is named but not
// printed.
WrongNumberOfParameterValuesDefinedException::WrongNumberOfParameterValuesDefinedException(
    const std::string& approximation, int size)
    : InputException("For ParameterGridInput::ApproximationType: " + approximation +
                     ": values.size() == " + std::to_string(size) +
                     "does not match convertedInput.timePoints.size().") {}

namespace {

// Turns a value count into plain words for the three-argument constructor below. The result begins
// with a blank so that it can follow the base message directly.
std::string valueCountInPlainWords(const std::string& approximation, int size,
                                   std::size_t intervals) {
  // Only the exact name "PIECEWISE_LINEAR" counts one value per grid point. Any other
  // approximation name counts one value per interval.
  const bool linear = approximation == "PIECEWISE_LINEAR";
  // A linear grid of n intervals has n + 1 grid points: 4 intervals need 5 values. Any other grid
  // needs 4.
  const std::size_t needed = linear ? intervals + 1 : intervals;
  // Singular or plural is chosen for both counts. For example, "PIECEWISE_LINEAR", 3, 4 gives "
  // The grid has 3 values, but a PIECEWISE_LINEAR grid of 4 intervals needs 5, one per grid
  // point."
  return " The grid has " + std::to_string(size) + (size == 1 ? " value" : " values") + ", but a " +
         approximation + " grid of " + std::to_string(intervals) +
         (intervals == 1 ? " interval" : " intervals") + " needs " + std::to_string(needed) +
         (linear ? ", one per grid point." : ", one per interval.");
}

}  // namespace

// Builds the two-argument message through a temporary of the same type and takes its what(), so
// this text always begins exactly as that one. The plain-words sentence follows it.
WrongNumberOfParameterValuesDefinedException::WrongNumberOfParameterValuesDefinedException(
    const std::string& approximation, int size, std::size_t intervals)
    : InputException(WrongNumberOfParameterValuesDefinedException(approximation, size).what() +
                     valueCountInPlainWords(approximation, size, intervals)) {}

// Generic form "field = value: requirement." The value arrives already as text, so the caller
// decides its formatting (numberText for doubles).
InputValueOutOfRangeException::InputValueOutOfRangeException(const std::string& field,
                                                             const std::string& value,
                                                             const std::string& requirement)
    : InputException(field + " = " + value + ": " + requirement + ".") {}

// Example: subject "The stages", total 12, noun "grid points", fields "a + b", limit 10 gives "The
// stages add up to 12 grid points (a + b); at most 10 are allowed per call.". A non-empty share
// follows after a blank; an empty one adds nothing.
CallTotalAboveLimitException::CallTotalAboveLimitException(
    const std::string& subject, unsigned long long total, const std::string& noun,
    const std::string& fields, unsigned long long limit, const std::string& share)
    : InputException(subject + " add up to " + std::to_string(total) + " " + noun + " (" + fields +
                     "); at most " + std::to_string(limit) + " are allowed per call." +
                     (share.empty() ? std::string() : " " + share)) {}

// The estimate and the budget come in as text already formatted by the caller; share is appended
// after a blank only when it is non-empty.
CallAboveMemoryBudgetException::CallAboveMemoryBudgetException(const std::string& estimate,
                                                               const std::string& items,
                                                               const std::string& budget,
                                                               const std::string& share)
    : InputException("This call would hold about " + estimate + " at its peak (" + items +
                     ", with the result text, the trajectory tables and the documents); the "
                     "memory budget of a call is " +
                     budget + " (UserInput::Limits::kCallMemoryBudget)." +
                     (share.empty() ? std::string() : " " + share)) {}

// The state, parameter and nonzero counts come from `declared`. The ", since ..." clause appears
// only when declared.dense is non-empty, and declared.remedy is appended after a blank only when
// it is non-empty.
ModelAboveMemoryBudgetException::ModelAboveMemoryBudgetException(const std::string& stage,
                                                                 const std::string& estimate,
                                                                 const std::string& parts,
                                                                 const DeclaredStructure& declared,
                                                                 const std::string& budget)
    : InputException("The model of " + stage + " would hold about " + estimate +
                     " before anything is recorded (" + parts + "): " + declared.model + " has " +
                     std::to_string(declared.states) + " states, " +
                     std::to_string(declared.parameters) + " parameters and " +
                     std::to_string(declared.nonZeros) + " nonzeros in its Jacobian" +
                     (declared.dense.empty() ? std::string() : ", since " + declared.dense) +
                     "; the memory budget of a call is " + budget +
                     " (UserInput::Limits::kCallMemoryBudget)." +
                     (declared.remedy.empty() ? std::string() : " " + declared.remedy)) {}

// The literal "\\0" puts a backslash followed by 0 into the text. The consequence is inserted
// between the semicolon and the closing period.
NulCharacterException::NulCharacterException(const std::string& subject,
                                             const std::string& consequence)
    : InputException(subject + " holds a NUL character (shown here as \\0); " + consequence +
                     ". A path, name or key of the input must hold none.") {}

// Both bounds are printed through numberText, so 1e300 shows as "1e+300" and 0.1 as "0.1".
LowerBoundAboveUpperBoundException::LowerBoundAboveUpperBoundException(
    const std::string& lowerField, double lower, const std::string& upperField, double upper)
    : InputException(lowerField + " = " + numberText(lower) + " is greater than " + upperField +
                     " = " + numberText(upper) + ".") {}

// The text is parameterRuleBroken(name, rule), which is the rule alone when the name is empty. The
// name and the duration flag are also kept as members.
ParameterBoundsReversedException::ParameterBoundsReversedException(const std::string& name,
                                                                   bool isDuration,
                                                                   const std::string& rule)
    : InputException(parameterRuleBroken(name, rule).what()), name(name), duration(isDuration) {}

// Copies the name and the duration flag of `bare` and appends the place after one blank. This lets
// a caller add where the parameter stands to an exception already made.
ParameterBoundsReversedException::ParameterBoundsReversedException(
    const ParameterBoundsReversedException& bare, const std::string& place)
    : InputException(std::string(bare.what()) + " " + place),
      name(bare.name),
      duration(bare.duration) {}

// Uses the stream's default float format with 15 significant digits, so 1.0 prints as "1", 1.0/3
// as "0.333333333333333" and 1e300 as "1e+300".
std::string numberText(double value) {
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}
// The type and the role are inserted as given, e.g. type "PROFILE" and role "a differential
// state".
ControlNamesAStateException::ControlNamesAStateException(const std::string& name,
                                                         const std::string& type,
                                                         const std::string& role)
    : InputException("The " + type + " parameter '" + name + "' is " + role +
                     ", which the model computes; a PROFILE or TIME_INVARIANT parameter must "
                     "name a parameter of the model (an input of an FMU). A state's start value "
                     "is given by an INITIAL parameter.") {}

// The mapping entry is shown as '<from>' -> '<to>'. `name` is the side of it that is no state, and
// `role` says what it is instead.
MappedVariableIsNoStateException::MappedVariableIsNoStateException(const std::string& from,
                                                                   const std::string& to,
                                                                   const std::string& name,
                                                                   const std::string& role)
    : InputException("The stateNameMapping entry '" + from + "' -> '" + to + "' names '" + name +
                     "', which is " + role +
                     "; a state name mapping carries states of one stage over to states of the "
                     "next.") {}

// The model, state, givenBy and remedy texts are inserted as given. The remedy follows the fixed
// explanation after a blank.
StartValueNotSettableException::StartValueNotSettableException(const std::string& model,
                                                               const std::string& state,
                                                               const std::string& givenBy,
                                                               const std::string& remedy)
    : InputException("The FMU '" + model + "' cannot take the start value of its state '" + state +
                     "' that " + givenBy + " gives: the unit calculates " + state +
                     " itself in its initialization (initial=\"calculated\", or neither "
                     "initial nor a start value) and does not export fmi2SetContinuousStates, "
                     "the call FMI 2.0 gives to set it afterwards. " +
                     remedy) {}

// Both stage numbers are printed as given; unlike several messages here, this constructor adds no
// 1.
TimeMovedByEarlierDurationException::TimeMovedByEarlierDurationException(
    const std::string& model, std::size_t stage, std::size_t durationStage)
    : InputException(
          "Under multiple shooting, the model '" + model + "' of stage " + std::to_string(stage) +
          " reads the time, and its time moves with the duration of stage " +
          std::to_string(durationStage) +
          ", which has sensitivities: a stage's records under multiple shooting carry no "
          "derivatives with respect to the parameters of the stages before it, so the "
          "derivatives through that time would be missing. Solve the problem in single "
          "shooting, or fix that duration (sensType NO, and no free grid duration).") {}

// Names both constraint fields that join the same state, so the user can keep one of them.
DuplicateShootingJoinException::DuplicateShootingJoinException(const std::string& state,
                                                               const std::string& first,
                                                               const std::string& second)
    : InputException("The multiple-shooting constraints " + first + " and " + second +
                     " both join " + state +
                     " at every stage boundary, and each join is made once: give one of them.") {}

// Shows stage + 1, so stage 0 reads "stage 1". orElse is appended just before the final period, so
// it must bring its own leading blank or comma.
ShootingJoinNotHandedOverException::ShootingJoinNotHandedOverException(
    const std::string& state, const std::string& field, std::size_t stage,
    const std::string& startsFrom, const std::string& orElse)
    : InputException("The multiple-shooting constraint " + field + " joins " + state +
                     " at the start of every later stage, but " + startsFrom +
                     ", so multiple shooting joins nothing onto it at the start of stage " +
                     std::to_string(stage + 1) +
                     ". Multiple shooting joins every start that the mappings hand over by "
                     "itself: leave the constraint out" +
                     orElse + ".") {}

namespace {

// "<count> <noun>" with the noun's plural for any count but 1.
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
  // Picks `one` only for a count of exactly 1: counted(0, ...) and counted(2, ...) both take the
  // plural.
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where a join made at every stage boundary of a call of `stages` stages
// starts a state: " at the start of stages 2 to 3".
std::string laterStarts(std::size_t stages) {
  // A count of 1 or less gives the wording for a single stage, since such a call has no later
  // stage to name.
  if (stages <= 1)
    return " at the start of every later stage (this call has one stage)";
  // With two stages the only later stage is stage 2, so no range is shown.
  if (stages == 2)
    return " at the start of stage 2";
  // Stage 1 is never joined onto, so the range starts at 2; with 4 stages this gives " at the
  // start of stages 2 to 4".
  return " at the start of stages 2 to " + std::to_string(stages);
}

}  // namespace

// An empty state switches to ", which names no variable," and "a state". withRows picks between
// added rows and no effect, and mode "SINGLE_SHOOTING" alone adds the hint to switch modes. For
// example, field "f", state "x", mode "SIMULATION", stages 3, withRows false reads "... on x joins
// x at the start of stages 2 to 3 ...".
ShootingJoinOutsideMultipleShootingException::ShootingJoinOutsideMultipleShootingException(
    const std::string& field, const std::string& state, const std::string& mode, std::size_t stages,
    bool withRows)
    : InputException(
          "The multiple-shooting constraint " + field +
          (state.empty() ? ", which names no variable," : " on " + state) + " joins " +
          (state.empty() ? std::string("a state") : state) + laterStarts(stages) +
          " to its value at the end of the stage before, which multiple shooting alone does, but "
          "runningMode is " +
          mode +
          ": there each later stage starts from what the mapping of the stage before hands over "
          "and from its own INITIAL parameters, and the constraint would " +
          (withRows ? std::string("add rows that change the problem")
                    : std::string("do nothing: a simulation without sensitivities computes no "
                                  "constraints")) +
          ". Leave the constraint out: the mappings hand the states over by themselves." +
          (mode == "SINGLE_SHOOTING"
               ? " To solve the chain by multiple shooting, set runningMode to MULTIPLE_SHOOTING."
               : "")) {}

// Shows stage + 1 in the words and the zero-based stage and position in the path, e.g. 0 and 2
// give "stage 1 (stages[0].optimizer.constraints[2])".
ShootingJoinAmongStageConstraintsException::ShootingJoinAmongStageConstraintsException(
    std::size_t stage, std::size_t position, const std::string& name)
    : InputException(
          "The constraint of stage " + std::to_string(stage + 1) + " (stages[" +
          std::to_string(stage) + "].optimizer.constraints[" + std::to_string(position) + "])" +
          (name.empty() ? "" : " on " + name) +
          " has the type MULTIPLE_SHOOTING, which joins the end of one stage to the start of the "
          "next and so belongs to no one stage: a stage's constraints are of the types PATH, "
          "POINT and ENDPOINT. Give it one of those to bound " +
          (name.empty() ? std::string("its variable") : name) + " in stage " +
          std::to_string(stage + 1) +
          ", or leave it out: multiple shooting (runningMode MULTIPLE_SHOOTING) joins every "
          "state the mappings hand over by itself.") {}

// The bounds are printed through numberText. The text names -1e300 and 1e300 as the unset values,
// and 0 on both sides as the other accepted pair.
ShootingJoinBoundsException::ShootingJoinBoundsException(const std::string& field,
                                                         const std::string& state, double lower,
                                                         double upper)
    : InputException("The multiple-shooting constraint " + field + " on " + state +
                     " has the bounds [" + numberText(lower) + ", " + numberText(upper) +
                     "], but a join is an equality: multiple shooting starts " + state +
                     " in each later stage at its value at the end of the stage before, and no "
                     "bounds relax that. Leave lowerBound and upperBound unset (-1e300 and 1e300) "
                     "or set both to 0.") {}

// Both counts go through counted, e.g. 1 and 3 give "has 1 start multiplier ... but this call has
// 3 stage boundaries".
ShootingJoinMultipliersException::ShootingJoinMultipliersException(const std::string& field,
                                                                   const std::string& state,
                                                                   std::size_t given,
                                                                   std::size_t boundaries)
    : InputException("The multiple-shooting constraint " + field + " on " + state + " has " +
                     counted(given, "start multiplier", "start multipliers") +
                     " (its lagrangeMultiplierVector), but this call has " +
                     counted(boundaries, "stage boundary", "stage boundaries") +
                     ": give one per boundary, in the order of the boundaries, or none.") {}

// Shows stage + 1. `parameter` chooses both the reason (set by a PROFILE or TIME_INVARIANT
// parameter, or derived at the stage start) and the matching remedy.
InitialValueOfNoDifferentialStateException::InitialValueOfNoDifferentialStateException(
    std::size_t stage, const std::string& field, const std::string& name, const std::string& role,
    bool parameter)
    : InputException(
          "The INITIAL parameter of stage " + std::to_string(stage + 1) + " (" + field +
          ") names '" + name + "', " + role +
          (parameter ? ": a PROFILE or TIME_INVARIANT parameter sets it"
                     : ": the stage derives it at its start from its differential states and "
                       "parameters") +
          ", and an INITIAL parameter gives the start value of a differential state only. "
          "Remove the parameter" +
          (parameter ? ", or make it a TIME_INVARIANT parameter to set '" + name + "'."
                     : ", or give the start values of the differential states that '" + name +
                           "' follows from.")) {}

// Only the integrator name "IDAS" is offered FIRST_REVERSE beside FIRST_FORWARD; any other name is
// offered FIRST_FORWARD alone.
SecondOrderWithoutLumoException::SecondOrderWithoutLumoException(const std::string& integrator)
    : InputException(
          "integratorInput.order is SECOND_REVERSE, but integratorInput.type is " + integrator +
          ": SECOND_REVERSE requires LUMO, which alone integrates second-order "
          "sensitivities (" +
          integrator +
          " integrates forward ones). Set integratorInput.type to LUMO for the exact "
          "Hessian, or integratorInput.order to " +
          (integrator == "IDAS" ? std::string("FIRST_FORWARD or FIRST_REVERSE (IDAS runs both with "
                                              "forward sensitivities)")
                                : std::string("FIRST_FORWARD")) +
          " to keep " + integrator +
          ", and leave IPOPT's hessian_approximation unset: IPOPT then approximates "
          "the Hessian (limited-memory).") {}

// `raised` adds the note that ZEROTH was raised to FIRST_FORWARD, so the user sees why a
// sensitivity order applies at all.
SensitivitiesWithoutStrategyException::SensitivitiesWithoutStrategyException(
    const std::string& order, bool raised)
    : InputException(
          "integratorInput.lumoSensitivityStrategy is NO_SENSITIVITIES, but this call integrates "
          "with sensitivities, of the order " +
          order +
          (raised ? " (integratorInput.order is ZEROTH, which an optimization or a sensitivity "
                    "integration raises to FIRST_FORWARD)"
                  : "") +
          ": " + order +
          " requires a Lumo sensitivity strategy. Set lumoSensitivityStrategy to "
          "FAST_SENSITIVITIES or ERROR_CONTROLLED_SENSITIVITIES; NO_SENSITIVITIES serves a "
          "simulation of the order ZEROTH only.") {}

// Shows the stage both one-based in words and zero-based in the stages[...] path, e.g. 1 gives
// "stage 2 (stages[1].eso)".
SecondOrderWithFmuException::SecondOrderWithFmuException(std::size_t stage, const std::string& unit)
    : InputException(
          "integratorInput.order is SECOND_REVERSE, but stage " + std::to_string(stage + 1) +
          " (stages[" + std::to_string(stage) + "].eso) runs on the FMU '" + unit +
          "': a unit gives first derivatives only (its directional derivatives), not the second "
          "derivatives a SECOND_REVERSE integration needs, which would fail after the work. With "
          "an FMU set integratorInput.order to FIRST_FORWARD or FIRST_REVERSE, which run with a "
          "unit, and leave "
          "IPOPT's hessian_approximation unset: IPOPT then approximates the Hessian "
          "(limited-memory).") {}

// Returns the exception by value for callers to throw or to read with what().
// ParameterBoundsReversedException uses it to build its text.
InputException parameterRuleBroken(const std::string& name, const std::string& message) {
  // With no name there is no header line; the message stands alone.
  if (name.empty())
    return InputException(message);
  // The name line and the message are separated by a newline, e.g. "For parameter: k\n<message>".
  return InputException("For parameter: " + name + "\n" + message);
}

// Unlike parameterRuleBroken, an empty name still gets the header, reading "For constraint: "
// followed by the newline.
InputException constraintRuleBroken(const std::string& name, const std::string& message) {
  return InputException("For constraint: " + name + "\n" + message);
}

// Thrown by getDifferentialStateNames when the stage list is empty, before the first stage's model
// is read.
InputException inputWithoutStages() {
  return InputException("The input has no stages; a problem needs at least one stage.");
}
