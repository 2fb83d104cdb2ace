// The optimizer side of the conversion: the stages' objectives, constraints
// and custom objectives, the multi-stage container and the optimizer
// settings.

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/InputException.hpp"
#include "core/StringUtils.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "input_conversion/StageFacts.hpp"
#include "input_conversion/UnknownVariableFacts.hpp"
#include "records/EnumException.hpp"
#include "records/EnumNames.hpp"

namespace {

bool minimizes(UserInput::OptimizerInput::OptimizationMode mode) {
  switch (mode) {
    case UserInput::OptimizerInput::Minimize:
      return true;
    case UserInput::OptimizerInput::Maximize:
      return false;
  }
  throw EnumException(std::to_string(mode), "OptimizationMode");
}

// An adaptive run ends when the relative change of its objective falls
// below the threshold. Below 0 or not a number the test can never hold, and
// +inf would hold at once; all three are refused.
double checkedAdaptationThreshold(double threshold) {
  if (!std::isfinite(threshold) || threshold < 0.0)
    throw AdaptationThresholdNotValidException(threshold);
  return threshold;
}

// The kind of a run that starts no optimizer, as a message names it; empty
// for an optimization.
std::string runWithoutOptimizer(const UserInput::Input& input) {
  if (input.runningMode == UserInput::Input::SENSITIVITY_INTEGRATION)
    return "A sensitivity integration (runningMode SENSITIVITY_INTEGRATION)";
  if (input.runningMode == UserInput::Input::SIMULATION)
    return "A simulation with second-order sensitivities (integratorInput.order SECOND_REVERSE)";
  return "";
}

// A run that starts no optimizer still needs a constraint: the constraints
// name what its sensitivities are recorded of. Multiple shooting would have
// its joins, where it makes any. Empty for a single-shooting optimization,
// where the fixed text says it all.
std::string whyWithoutOptimizer(const UserInput::Input& input) {
  if (input.runningMode == UserInput::Input::MULTIPLE_SHOOTING)
    return std::string(
               "Multiple shooting adds a constraint for each state that a mapping hands over to "
               "the next stage (its join at the stage boundary), but this call has none: ") +
           (input.stages.size() > 1
                ? "no mapping hands over a state that the next stage does not start from an "
                  "INITIAL parameter of its own."
                : "it has one stage.");
  const std::string run = runWithoutOptimizer(input);
  if (run.empty())
    return "";
  return run +
         " runs no optimizer, but it needs a constraint too: it records the sensitivities of "
         "the variables that its constraints name, at their time points. Name each variable "
         "whose sensitivities you want in a constraint of its stage; without bounds it "
         "constrains nothing (ENDPOINT for the end value, PATH for every point of the stage "
         "grid).";
}

// The objective of stages[`stage`] names no variable, but counts.
std::string objectiveWithoutName(std::size_t stage) {
  const std::string field = "stages[" + std::to_string(stage) + "]";
  return "It is the objective of stage " + std::to_string(stage + 1) + " (" + field +
         ".optimizer.objective), which names no variable, while treatObjective is on for that "
         "stage (" +
         field +
         ".treatObjective, true unless set): its objective takes part in the problem's "
         "objective. Name the objective's variable, or set treatObjective to false on a stage "
         "whose objective does not count.";
}

// Constraint `constraint` of stages[`stage`] names no variable: which one,
// and what to do.
std::string constraintWithoutName(std::size_t stage, std::size_t constraint) {
  return "It is constraint " + std::to_string(constraint + 1) + " of stage " +
         std::to_string(stage + 1) + " (stages[" + std::to_string(stage) +
         "].optimizer.constraints[" + std::to_string(constraint) +
         "]), which names no variable. Name the variable it bounds, or leave the constraint out.";
}

// The objective of stages[`stage`] names the variable of its constraint
// `constraint` too: where, and what works instead. `counts`: the stage's
// objective takes part in the problem's objective; `run`: the kind of a run
// without an optimizer (runWithoutOptimizer), empty for an optimization. A
// run without an optimizer counts no objective, but records the
// sensitivities of the objective's variable at the stage's end, as it
// records those of a constraint's variable at the constraint's times.
std::string constrainedObjective(std::size_t stage, const UserInput::OptimizerStageInput& optimizer,
                                 std::size_t constraint, bool counts, const std::string& run) {
  const std::string field = "stages[" + std::to_string(stage) + "]";
  const std::string& name = optimizer.objective.name;
  const std::string where = "'" + name + "' is the objective of stage " +
                            std::to_string(stage + 1) + " (" + field +
                            ".optimizer.objective) and the variable of its constraint " + field +
                            ".optimizer.constraints[" + std::to_string(constraint) +
                            "]; a variable of a stage may be the one or the other, not both.";
  if (!run.empty())
    return where + " " + run +
           " counts no objective, but records the sensitivities of the objective's variable at "
           "the stage's end as it records those of a constraint's: name '" +
           name +
           "' once. Leave the objective unnamed and keep the constraint, or keep the objective "
           "alone where the call has a constraint elsewhere (on another variable or in another "
           "stage; one without bounds constrains nothing): a call needs at least one.";
  if (!counts)
    return where + " The objective of that stage does not count (" + field +
           ".treatObjective is false): leave it unnamed and keep the constraint.";
  return where +
         " The optimizer already minimises or maximises that value at the stage's end; to bound "
         "it as well, constrain another variable of the model that equals it (an algebraic "
         "state that copies '" +
         name + "', say) and keep '" + name + "' as the objective.";
}

// A MULTIPLE_SHOOTING constraint among a stage's constraints, which it
// would join to nothing: refused with its stage and place.
void refuseJoinsAmongStageConstraints(const UserInput::Input& input) {
  for (std::size_t i = 0; i < input.stages.size(); ++i) {
    const std::vector<UserInput::ConstraintInput>& constraints = input.stages[i].optimizer.constraints;
    for (std::size_t j = 0; j < constraints.size(); ++j)
      if (constraints[j].type == UserInput::ConstraintInput::MULTIPLE_SHOOTING)
        throw ShootingJoinAmongStageConstraintsException(i, j, constraints[j].name);
  }
}

bool namesNothing(const UserInput::ConstraintInput& constraint) {
  return constraint.name.empty();
}

// IPOPT asks for the Hessian of the Lagrangian when its
// hessian_approximation is "exact"; only second-order sensitivities give
// it. With first-order ones every such request fails and IPOPT gives up
// with "eval_h returns false" after the first evaluation: refused here,
// before a model is evaluated.
void refuseExactHessianWithoutSecondOrder(const UserInput::OptimizerInput& optimizer,
                                          int convertedOrder, const UserInput::Input& input) {
  if (optimizer.type != UserInput::OptimizerInput::IPOPT || convertedOrder == SECOND_REVERSE)
    return;
  const OptionTexts texts = readOptionTexts(optimizer.optimizerOptions);
  const auto found = texts.byKey.find("hessian_approximation");
  if (found == texts.byKey.end())
    return;
  std::string value = found->second.value;
  toLowerCase(value);
  if (value != "exact")
    return;
  const UserInput::IntegratorInput::IntegrationOrder order = input.integratorInput.order;
  const std::string given = order == UserInput::IntegratorInput::ZEROTH
                                ? std::string("ZEROTH, which an optimization runs as FIRST_FORWARD")
                                : enumToString(order);
  throw InputException(
      "IPOPT option '" + found->second.writtenName + "' is '" + found->second.writtenValue +
      "', but integratorInput.order is " + given +
      ": first-order derivatives give no Hessian, and IPOPT would fail at its first "
      "iteration (\"eval_h returns false\"). The exact Hessian comes with "
      "integratorInput.order SECOND_REVERSE; with first-order derivatives leave "
      "hessian_approximation unset, and IPOPT approximates the Hessian (limited-memory).");
}

}  // namespace

FactoryInput::OptimizerMetaDataInput InputConverter::createOptimizerStageInput(
    const UserInput::OptimizerStageInput& stage,
    FactoryInput::IntegratorMetaDataInput& integratorStage, bool treatObjective) {
  // 1.-2. The point constraints' times join the stage grid, so that the
  // integration records the stage there.
  FactoryInput::OptimizerMetaDataInput converted;
  integratorStage.userGrid = getPointConstraintTimes(stage.constraints);

  // 3.-4. Rules on constraints and objective.
  const std::shared_ptr<GenericEso>& model = integratorStage.eso;
  checkConstraintsAgainstParameters(stage.constraints, integratorStage, model);
  for (const UserInput::ConstraintInput& constraint : stage.constraints)
    checkDirectControlDependence(constraint, integratorStage);
  UserInput::ConstraintInput objectiveAtTheEnd = stage.objective;
  objectiveAtTheEnd.type = UserInput::ConstraintInput::ENDPOINT;
  checkDirectControlDependence(objectiveAtTheEnd, integratorStage);

  // 5.-8. Constraints and objective.
  converted.constraints = createConstraintInputs(stage.constraints, integratorStage, model);
  if (treatObjective)
    converted.objective = createConstraintInput(stage.objective, integratorStage, model);
  else
    converted.objective.esoIndex =
        stage_facts::uncountedObjectiveVariable(*model, stage.objective.name);
  checkObjectiveNotConstrained(stage.constraints, stage.objective);
  converted.objective.timePoint = 1.0;

  // 9.-10.
  converted.customObjective = createCustomObjectiveInput(stage.customObjectiveInformation,
                                                         stage.structureDetection, integratorStage);
  converted.maxStructureSteps = stage.structureDetection.maxStructureSteps;
  converted.createContinuousGrids = stage.structureDetection.createContinuousGrids;
  return converted;
}

FactoryInput::OptimizerMetaDataInput InputConverter::createOptimizerMetaDataInput(
    const UserInput::OptimizerInput& optimizer, FactoryInput::IntegratorMetaDataInput& container,
    const UserInput::Input& input) {
  if (input.stages.empty())
    throw inputWithoutStages();
  if (container.stages.size() != input.stages.size())
    throw std::invalid_argument("The stage container holds " +
                                std::to_string(container.stages.size()) + " stages, the input " +
                                std::to_string(input.stages.size()) + ".");
  const std::size_t numStages = input.stages.size();

  // 1.-2. The global constraints, on the first stage's model; the container
  // serves as their stage (it has no grid of its own).
  FactoryInput::OptimizerMetaDataInput converted;
  try {
    converted.constraints = createConstraintInputs(optimizer.globalConstraints, container,
                                                   container.stages.front().eso);
  } catch (const VariableNotFoundException& e) {
    if (!container.stages.front().eso)
      throw;
    throw unknown_variable::inGlobalConstraints(e, input, *container.stages.front().eso);
  }

  // 3.-4. Which stages contribute their objectives; the final-integration
  // pseudo-optimizer has no objective.
  converted.treatObjective.assign(numStages, false);
  converted.stages.resize(numStages);
  if (optimizer.type != UserInput::OptimizerInput::SENSITIVITY_INTEGRATION) {
    for (std::size_t i = 0; i < numStages; ++i)
      converted.treatObjective[i] = input.stages[i].treatObjective;
    if (std::none_of(converted.treatObjective.begin(), converted.treatObjective.end(),
                     [](bool treated) { return treated; }))
      throw NoObjectiveDefinedException();
  }

  // A join of multiple shooting belongs to no one stage.
  refuseJoinsAmongStageConstraints(input);

  // 5. Some optimizers need a constraint; an objective is none. A
  // MULTIPLE_SHOOTING record counts where there is a stage boundary to join
  // (the conversion of multiple shooting adds them only where it joins
  // something): a call whose optimizer would get no constraint is refused
  // in either mode.
  const bool anyStageConstraint =
      std::any_of(input.stages.begin(), input.stages.end(),
                  [](const UserInput::StageInput& s) { return !s.optimizer.constraints.empty(); });
  const bool boundaries = numStages > 1;
  const bool anyGlobalConstraint =
      std::any_of(optimizer.globalConstraints.begin(), optimizer.globalConstraints.end(),
                  [boundaries](const UserInput::ConstraintInput& c) {
                    return boundaries || c.type != UserInput::ConstraintInput::MULTIPLE_SHOOTING;
                  });
  if (!anyStageConstraint && !anyGlobalConstraint) {
    const std::string facts = whyWithoutOptimizer(input);
    if (facts.empty())
      throw NoConstraintDefinedException();
    throw NoConstraintDefinedException(facts);
  }

  // 6. An objective that does not count is not looked up.
  for (std::size_t i = 0; i < numStages; ++i) {
    try {
      converted.stages[i] = createOptimizerStageInput(
          input.stages[i].optimizer, container.stages[i], converted.treatObjective[i]);
    } catch (const VariableNotFoundException& e) {
      if (!container.stages[i].eso)
        throw;
      throw unknown_variable::inOptimizerSettings(e, i, input.stages[i], *container.stages[i].eso);
    } catch (const MissingVariableNameException&) {
      // The constraints are looked up before the objective: the first
      // unnamed one is the one refused; with none of them unnamed, the
      // unnamed name is the objective's.
      const UserInput::OptimizerStageInput& stage = input.stages[i].optimizer;
      const auto unnamed =
          std::find_if(stage.constraints.begin(), stage.constraints.end(), namesNothing);
      if (unnamed != stage.constraints.end())
        throw MissingVariableNameException(constraintWithoutName(
            i, static_cast<std::size_t>(unnamed - stage.constraints.begin())));
      if (!converted.treatObjective[i] || !namesNothing(stage.objective))
        throw;
      throw MissingVariableNameException(objectiveWithoutName(i));
    } catch (const DefinedConstraintForObjectiveException&) {
      const UserInput::OptimizerStageInput& stage = input.stages[i].optimizer;
      const auto same = std::find_if(
          stage.constraints.begin(), stage.constraints.end(),
          [&stage](const UserInput::ConstraintInput& c) { return c.name == stage.objective.name; });
      if (same == stage.constraints.end())
        throw;
      throw DefinedConstraintForObjectiveException(
          constrainedObjective(i, stage, static_cast<std::size_t>(same - stage.constraints.begin()),
                               converted.treatObjective[i], runWithoutOptimizer(input)));
    }
  }
  return converted;
}

FactoryInput::OptimizerInput InputConverter::createOptimizerInput(
    const UserInput::OptimizerInput& optimizer, const FactoryInput::IntegratorInput& integrator,
    const UserInput::Input& input) {
  if (input.stages.empty())
    throw inputWithoutStages();
  // 1.
  FactoryInput::OptimizerInput converted;
  converted.optimizerOptions = optimizer.optimizerOptions;
  converted.type = convertOptimizerType(optimizer.type);

  // 2. The penalty callables record first-order tapes only. Second-order
  // sensitivities are meant for the one-shot second-order run of the
  // final-integration pseudo-optimizer; with a real optimizer they are
  // computed at every point, which the (quiet) warning points out.
  if (integrator.order == SECOND_REVERSE) {
    if (std::any_of(input.stages.begin(), input.stages.end(), stage_facts::hasSurrogateFunctions))
      throw InputException("Second order is not supported together with custom objective.");
    if (converted.type != UserInput::OptimizerInput::SENSITIVITY_INTEGRATION)
      logger->print(0, 1,
                    "Warning: Second order integration selected without second reverse order.");
  }

  refuseExactHessianWithoutSecondOrder(optimizer, integrator.order, input);
  converted.exactHessianObstacle = stage_facts::secondOrderObstacle(input);

  // 3.
  converted.minimize = minimizes(optimizer.optimizationMode);
  const UserInput::AdaptationOptionsInput& adaptation = optimizer.adaptationOptions;
  input_checks::checkIntermediatePoints(adaptation);
  converted.adaptiveStrategy = convertAdaptiveStrategy(adaptation.adaptiveStrategy);
  converted.adaptationThreshold = checkedAdaptationThreshold(adaptation.adaptationThreshold);
  input_checks::checkIntermediateTolerance(adaptation);
  converted.intermConstraintViolationTolerance = adaptation.intermConstraintViolationTolerance;
  converted.numOfIntermPoints =
      static_cast<int>(std::min<unsigned>(adaptation.numOfIntermPoints, INT_MAX));

  // 4.-5. The metadata changes the stages' user grids; the optimizer's
  // integrator takes them along.
  converted.integratorInput = integrator;
  converted.optimizerMetaData =
      createOptimizerMetaDataInput(optimizer, converted.integratorInput.integratorMetaData, input);
  return converted;
}
