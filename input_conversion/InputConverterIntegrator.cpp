// The integrator side of the conversion: the stages with their models, the
// mappings between them, and the integrator settings.

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/InputException.hpp"
#include "input_conversion/IOConversions.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputTotals.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "input_conversion/MappingWarnings.hpp"
#include "input_conversion/ModelLoading.hpp"
#include "input_conversion/ShootingJoins.hpp"
#include "input_conversion/StageFacts.hpp"
#include "input_conversion/UnknownVariableFacts.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"
#include "model/StructuralQueries.hpp"
#include "model/factory/ModelStamp.hpp"
#include "records/EnumException.hpp"
#include "records/EnumNames.hpp"

namespace {

// Plot grids finer than this slow the final integration down noticeably.
constexpr unsigned kLargestQuietPlotGridResolution = 10000;

// Said once per conversion of an input that asks IDAS for FIRST_REVERSE.
constexpr const char* kForwardSensitivitiesOnlyNotice =
    "Note: IDAS computes forward sensitivities only. This FIRST_REVERSE run takes its "
    "gradients from forward sensitivities and computes no adjoints: the adjoint records "
    "of its result are empty.\n";

// Written so that a NaN fails it.
bool isPositive(double value) {
  return value > 0.0;
}

// A control's grids one after the other fill the stage: the last one lasts
// what the stage duration leaves after the others. Each must last longer
// than 0, the last one included.
void fitGridsIntoStage(FactoryInput::ParameterInput& control, const std::string& name,
                       double stageDuration) {
  std::vector<FactoryInput::ParameterizationGridInput>& grids = control.grids;
  double others = 0.0;
  for (std::size_t k = 0; k + 1 < grids.size(); ++k) {
    if (!isPositive(grids[k].duration)) {
      throw parameterRuleBroken(name, "Grid " + std::to_string(k) + " lasts " +
                                          numberText(grids[k].duration) +
                                          "; every grid of a control must last longer than 0.");
    }
    others += grids[k].duration;
  }
  const double last = stageDuration - others;
  if (!isPositive(last)) {
    throw parameterRuleBroken(
        name, "The last grid lasts what the stage duration leaves after the other grids: " +
                  numberText(stageDuration) + " - " + numberText(others) + " = " +
                  numberText(last) +
                  "; the other grids must together last less than the stage duration.");
  }
  grids.back().duration = last;
}

// A time-invariant parameter is a control on one constant grid over the
// whole stage, its value the parameter's value.
FactoryInput::ParameterizationGridInput timeInvariantGrid(double value, double stageDuration) {
  FactoryInput::ParameterizationGridInput grid;
  grid.approximation = FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
  grid.timePoints = {0.0, stageDuration};
  grid.values = {value};
  grid.duration = stageDuration;
  grid.hasFreeDuration = false;
  return grid;
}

void requireStages(const UserInput::Input& input) {
  if (input.stages.empty())
    throw inputWithoutStages();
}

// A control is a value the model is given: it must name one of the model's
// parameters. On a state it would overwrite what the model computes at the
// start of every interval, and the run would still report success.
void requireModelParameter(GenericEso& model, const FactoryInput::ParameterInput& control,
                           const std::string& name) {
  if (control.esoIndex >= model.getNumStates())
    return;
  const std::string type =
      control.type == FactoryInput::PARAMETER_TIME_INVARIANT ? "TIME_INVARIANT" : "PROFILE";
  throw ControlNamesAStateException(name, type,
                                    stage_facts::variableRole(model, control.esoIndex, "the "));
}

// A state name mapping writes the final value of a state of the earlier
// stage into a state of the later one; a parameter on either side has no
// final value to give or no initial value to take.
void requireMappedState(GenericEso& model, int index,
                        const std::pair<std::string, std::string>& entry, const std::string& name,
                        const std::string& whose) {
  if (index < model.getNumStates())
    return;
  throw MappedVariableIsNoStateException(entry.first, entry.second, name,
                                         stage_facts::variableRole(model, index, whose));
}

}  // namespace

namespace {

// The stage grid of a converted stage in normalised time, as the
// integration lays it out (the metadata factory's stage grid): every point
// of every grid of every control at its place in the stage (each grid
// follows the one before it, for its duration), with the pcresolution
// sub-steps of every interval, joined with `userGrid`, and a point closer
// than 1e-12 to the one before it dropped (a stage without controls:
// its ends and `userGrid`). A time-invariant parameter's one
// grid spans the stage. Worked out from the grid records alone: building
// the controls for it would take hundreds of MB for a million intervals
// before their total could be refused.
std::vector<double> recordedStageGrid(const FactoryInput::IntegratorMetaDataInput& stage,
                                      const std::vector<double>& userGrid) {
  static const std::vector<double> kWholeGrid = {0.0, 1.0};
  std::vector<double> points;
  for (const FactoryInput::ParameterInput& control : stage.controls) {
    const bool timeInvariant = control.type == FactoryInput::PARAMETER_TIME_INVARIANT;
    double start = 0.0;
    for (const FactoryInput::ParameterizationGridInput& grid : control.grids) {
      const double d = grid.duration;
      // A time-invariant grid holds its points in stage time; its control
      // is built on [0, 1].
      const std::vector<double>& t = timeInvariant ? kWholeGrid : grid.timePoints;
      const int subSteps = timeInvariant ? 1 : std::max(grid.pcresolution, 1);
      for (std::size_t i = 0; i < t.size(); ++i) {
        points.push_back(d * t[i] + start);
        if (i + 1 == t.size()) continue;
        const double h = (t[i + 1] - t[i]) / subSteps;
        for (int j = 1; j < subSteps; ++j) points.push_back((j * h + t[i]) * d + start);
      }
      points.push_back(start + d);
      start += d;
    }
  }
  const double duration = stage.duration.value;
  for (double& t : points) t /= duration;
  return IntegratorMetaDataFactory::joinStageGrid(std::move(points), userGrid,
                                                   stage.controls.empty());
}

// Model variables by name, as the conversion looks them up (the first of
// equal names).
class VariableIndex {
 public:
  explicit VariableIndex(GenericEso& model) {
    const int n = model.getNumVariables();
    for (int v = 0; v < n; ++v)
      byName.emplace(model.getVariableName(v), v);
  }
  int operator()(const std::string& name) const {
    const auto found = byName.find(name);
    return found == byName.end() ? -1 : found->second;
  }

 private:
  std::unordered_map<std::string, int> byName;
};

// What stage `i` records its sensitivities with, besides its converted
// record: the variables of its constraints and objective, and in multiple
// shooting the constraints at its end and the initial values the
// conversion adds to it.
void addRecordedVariables(const UserInput::Input& input,
                          const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
                          std::size_t i, input_checks::StagePoints& points) {
  const UserInput::StageInput& userStage = input.stages[i];
  GenericEso& model = *userStage.esoPtr;
  const VariableIndex indexOf(model);
  for (const UserInput::ConstraintInput& constraint : userStage.optimizer.constraints)
    points.constraintVariables.push_back(indexOf(constraint.name));
  // An objective counts only in an optimization; one that does not is
  // recorded at the state it names, or at the model's first variable.
  points.objectiveVariable =
      stage_facts::objectiveCounts(input, userStage)
          ? indexOf(userStage.optimizer.objective.name)
          : stage_facts::uncountedObjectiveVariable(model, userStage.optimizer.objective.name);
  if (input.runningMode != UserInput::Input::MULTIPLE_SHOOTING)
    return;
  // Multiple shooting joins at each boundary what single shooting hands
  // over (shooting_joins::joinsAtBoundary): the stage before records each
  // join's variable at its end, and the stage after gains an initial value
  // with sensitivities of each state joined at its start.
  const std::vector<shooting_joins::NameRecord> records = shooting_joins::nameRecords(
      *input.stages.front().esoPtr, input.optimizerInput.globalConstraints);
  const auto joinsAt = [&](std::size_t boundary) {
    GenericEso* earlier = input.stages[boundary].esoPtr.get();
    GenericEso* later = input.stages[boundary + 1].esoPtr.get();
    if (earlier == nullptr || later == nullptr)
      return std::vector<shooting_joins::Join>();
    return shooting_joins::joinsAtBoundary(input.stages[boundary].mapping, *earlier, *later,
                                           stages[boundary + 1].initialValues, records);
  };
  if (i + 1 < stages.size()) {
    for (const shooting_joins::Join& join : joinsAt(i))
      points.shootingVariables.push_back(join.endIndex);
  }
  if (i == 0)
    return;
  for (const shooting_joins::Join& join : joinsAt(i - 1))
    points.shootingInitialValues.emplace_back(model.getVariableName(join.startIndex),
                                              join.startIndex);
}

// Whether a stage's duration, or one of its grids' durations, has
// sensitivities.
bool hasDurationWithSensitivities(const FactoryInput::IntegratorMetaDataInput& stage) {
  if (stage.duration.sensType != FactoryInput::SENSITIVITY_NONE)
    return true;
  for (const FactoryInput::ParameterInput& control : stage.controls)
    for (const FactoryInput::ParameterizationGridInput& grid : control.grids)
      if (grid.hasFreeDuration)
        return true;
  return false;
}

// A model that reads the time (an FMU unit) in a later stage sees it move
// with every duration before it. A single-shooting chain carries those
// derivatives into the later stage; a multiple-shooting one carries none
// across its boundaries, so such a call would hand the optimizer a gradient
// without them: refused here, before anything runs.
void refuseTimeMovedAcrossShooting(UserInput::Input::RunningMode mode,
                                   const FactoryInput::IntegratorMetaDataInput& container) {
  if (mode != UserInput::Input::MULTIPLE_SHOOTING)
    return;
  for (std::size_t i = 0, durationStage = 0; i < container.stages.size(); ++i) {
    const FactoryInput::IntegratorMetaDataInput& stage = container.stages[i];
    if (durationStage > 0 && stage.eso && stage.eso->readsIndependentVariable())
      throw TimeMovedByEarlierDurationException(stage.eso->getModelName(), i + 1, durationStage);
    if (durationStage == 0 && hasDurationWithSensitivities(stage))
      durationStage = i + 1;
  }
}

// Which of `model`'s variables are differential states, by index.
std::vector<bool> differentialMarks(GenericEso& model) {
  std::vector<bool> marks(static_cast<std::size_t>(std::max(model.getNumVariables(), 0)), false);
  for (int index : model_lists::differentialVariables(model))
    if (index >= 0 && static_cast<std::size_t>(index) < marks.size())
      marks[static_cast<std::size_t>(index)] = true;
  return marks;
}

// Every start value the call gives a stage, as an INITIAL parameter or
// through the mapping from the stage before, must be one its model can take:
// refused here, before anything runs, where a unit starts the state itself
// and cannot be given a value. Multiple shooting gives a later stage the
// same start values as single shooting (its own start value of each state
// the mapping hands over), so the remedies are the same.
void requireSettableStarts(const FactoryInput::IntegratorMetaDataInput& container,
                           const std::vector<UserInput::StageInput>& userStages) {
  for (std::size_t i = 0; i < container.stages.size() && i < userStages.size(); ++i) {
    GenericEso& model = *container.stages[i].eso;
    const std::string stage = stage_facts::stageName(i);
    const std::vector<UserInput::ParameterInput>& parameters = userStages[i].integrator.parameters;
    std::optional<std::vector<bool>> differential;
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      if (parameters[k].paramType != UserInput::ParameterInput::INITIAL)
        continue;
      const std::string field =
          "stages[" + std::to_string(i) + "].integrator.parameters[" + std::to_string(k) + "]";
      const int index = model.getVariableIndex(parameters[k].name);
      // Only a differential state takes a start value; the stage derives
      // its algebraic states from the differential ones, and its parameters
      // are set by PROFILE and TIME_INVARIANT parameters. (The list of
      // differential states is read once per stage.)
      if (!differential)
        differential = differentialMarks(model);
      if (index < 0 || static_cast<std::size_t>(index) >= differential->size() ||
          !(*differential)[static_cast<std::size_t>(index)])
        throw InitialValueOfNoDifferentialStateException(
            i, field, parameters[k].name, stage_facts::variableRole(model, index, "the "),
            stage_facts::kindOf(model, index) == stage_facts::VariableKind::PARAMETER);
      stage_facts::requireSettableStart(
          model, index,
          "the INITIAL parameter of " + stage + " (" + field + ")",
          "Remove that parameter and let the unit calculate it from its inputs and exact "
          "states, " +
              std::string(stage_facts::kUnitThatTakesStates));
    }
    if (i == 0 || i - 1 >= container.mappings.size())
      continue;
    const std::string mapping = "stages[" + std::to_string(i - 1) + "].mapping";
    for (const auto& entry : container.mappings[i - 1].variableIndexMap) {
      const int target = static_cast<int>(entry.second);
      const bool initial = std::any_of(
          container.stages[i].initialValues.begin(), container.stages[i].initialValues.end(),
          [target](const FactoryInput::ParameterInput& p) { return p.esoIndex == target; });
      if (initial)
        continue;  // the INITIAL parameter is given instead
      stage_facts::requireSettableStart(
          model, target, "the mapping from " + stage_facts::stageName(i - 1) + " (" + mapping + ")",
          stage_facts::mappedStartRemedy(model.getVariableName(target), mapping));
    }
  }
}

// What the integrator factory would refuse about the integrator's order,
// refused here, before a model is loaded: a multiple-shooting call would
// otherwise simulate its stages for the start values first, and
// optimizeFirstForwardWithSecondOrderOutput optimize with first-order
// sensitivities, before the integrator of that order is built. Only Lumo
// integrates second-order sensitivities; Lumo integrates sensitivities of
// any order with a sensitivity strategy only (an optimization or a
// sensitivity integration raises ZEROTH to FIRST_FORWARD).
void refuseOrderTheIntegratorLacks(UserInput::Input::RunningMode mode,
                                   const UserInput::IntegratorInput& integrator) {
  using Input = UserInput::IntegratorInput;
  if (integrator.order == Input::SECOND_REVERSE && integrator.type != Input::LUMO)
    throw SecondOrderWithoutLumoException(integrator.type == Input::IDAS ? "IDAS" : "LIMEX");
  const bool raised = mode != UserInput::Input::SIMULATION && integrator.order == Input::ZEROTH;
  const Input::IntegrationOrder order = raised ? Input::FIRST_FORWARD : integrator.order;
  if (integrator.type == Input::LUMO && order != Input::ZEROTH &&
      integrator.lumoSensitivityStrategy == Input::NO_SENSITIVITIES)
    throw SensitivitiesWithoutStrategyException(enumToString(order), raised);
}

}  // namespace

std::vector<input_checks::StagePoints> recordedStagePoints(
    const UserInput::Input& input, const std::vector<FactoryInput::IntegratorMetaDataInput>& stages) {
  // The point constraints' times join the stage grid when the call builds
  // the optimizer side, as the optimizer-side conversion joins them; a time
  // outside 0..1 is left out here, that conversion refuses it.
  const bool optimizerSide = input_checks::recordsSensitivities(input);
  std::vector<input_checks::StagePoints> points;
  points.reserve(stages.size());
  for (std::size_t i = 0; i < stages.size() && i < input.stages.size(); ++i) {
    const UserInput::StageInput& userStage = input.stages[i];
    std::set<double> pointTimes;
    if (optimizerSide) {
      for (const UserInput::ConstraintInput& constraint : userStage.optimizer.constraints) {
        if (constraint.type == UserInput::ConstraintInput::POINT && constraint.timePoint >= 0.0 &&
            constraint.timePoint <= 1.0)
          pointTimes.insert(constraint.timePoint);
      }
    }
    input_checks::StagePoints stagePoints;
    stagePoints.states = userStage.esoPtr ? userStage.esoPtr->getNumStates() : 0;
    if (userStage.esoPtr) {
      GenericEso& model = *userStage.esoPtr;
      stagePoints.nonZeros = static_cast<unsigned long long>(std::max(model.getNumNonZeroes(), 0));
      stagePoints.jacobianColours = model.getNumJacobianColours();
      stagePoints.algebraicStates = model.getNumAlgebraicVariables();
      // The block-wise initialization solves one block at a time.
      if (input.integratorInput.daeInit.daeInitializationType ==
              UserInput::DaeInitializationInput::BLOCK &&
          stagePoints.algebraicStates > 0)
        stagePoints.largestAlgebraicBlock = largestAlgebraicBlock(model);
    }
    stagePoints.grid =
        recordedStageGrid(stages[i], std::vector<double>(pointTimes.begin(), pointTimes.end()));
    if (optimizerSide && userStage.esoPtr && input.stages.front().esoPtr) {
      stagePoints.converted = &stages[i];
      addRecordedVariables(input, stages, i, stagePoints);
    }
    points.push_back(std::move(stagePoints));
  }
  return points;
}

// ------------------------------------------------------------------ models

FactoryInput::EsoInput InputConverter::createEsoInput(const UserInput::EsoInput& eso) {
  if (eso.model.empty())
    throw MissingModelNameException();
  switch (eso.type) {
    case UserInput::EsoInput::MAVO:
    case UserInput::EsoInput::FMI:
      break;
    case UserInput::EsoInput::MAVO2:
      throw InputException("The model type MAVO2 is not supported.");
    default:
      throw EnumException(std::to_string(eso.type), "EsoType");
  }
  input_checks::checkFmuTolerance(eso);
  FactoryInput::EsoInput converted;
  converted.model = eso.model;
  converted.type = eso.type;
  converted.initialModel = eso.initialModel;
  if (eso.type == UserInput::EsoInput::FMI)
    converted.relativeFmuTolerance = eso.relativeFmuTolerance;
  return converted;
}

std::shared_ptr<GenericEso> InputConverter::loadEso(
    const FactoryInput::EsoInput& eso, UserInput::IntegratorInput::IntegrationOrder order,
    const DeclaredStructureCheck& check) {
  return loadEsoWithRetry(eso,
                          order == UserInput::IntegratorInput::SECOND_REVERSE
                              ? PauseStream::SECOND_ORDER
                              : PauseStream::FIRST_ORDER,
                          check);
}

// ------------------------------------------------------------------ mappings

FactoryInput::MappingInput InputConverter::createMappingInput(
    UserInput::Input::RunningMode mode, const UserInput::MappingInput& mapping,
    const FactoryInput::IntegratorMetaDataInput& earlier,
    const FactoryInput::IntegratorMetaDataInput& later) {
  const std::shared_ptr<GenericEso>& a = earlier.eso;
  const std::shared_ptr<GenericEso>& b = later.eso;
  FactoryInput::MappingInput converted;
  converted.type = convertMappingType(mode);

  if (mapping.fullStateMapping) {
    const int states = a->getNumStates();
    if (states != b->getNumStates())
      throw IncompatibleStagesForFullStateMappingException("Numbers of states", states,
                                                           b->getNumStates());
    std::vector<int> stateIndices(static_cast<std::size_t>(states));
    if (states > 0)
      a->getStateIndices(states, stateIndices.data());
    for (int index : stateIndices)
      converted.variableIndexMap[static_cast<unsigned>(index)] = static_cast<unsigned>(index);
    const int equations = a->getNumEquations();
    if (equations != b->getNumEquations())
      throw IncompatibleStagesForFullStateMappingException("Numbers of equations", equations,
                                                           b->getNumEquations());
    for (int i = 0; i < equations; ++i)
      converted.equationIndexMap[static_cast<unsigned>(i)] = static_cast<unsigned>(i);
    return converted;
  }

  std::vector<std::string> namesA, namesB;
  getVariableNames(namesA, a);
  getVariableNames(namesB, b);
  for (const auto& pair : mapping.stateNameMapping) {
    const int u = getVariableIndex(namesA, pair.first);
    const int v = getVariableIndex(namesB, pair.second);
    requireMappedState(*a, u, pair, pair.first, "the earlier stage's ");
    requireMappedState(*b, v, pair, pair.second, "the later stage's ");
    converted.variableIndexMap[static_cast<unsigned>(u)] = static_cast<unsigned>(v);
    // A variable that no equation determines (-1) has no equation to pair.
    const int from = findEquationForVariable(u, a);
    const int to = findEquationForVariable(v, b);
    if (from >= 0 && to >= 0)
      converted.equationIndexMap[static_cast<unsigned>(from)] = static_cast<unsigned>(to);
  }
  return converted;
}

std::vector<FactoryInput::MappingInput> InputConverter::createMappingInputs(
    UserInput::Input::RunningMode mode,
    const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
    const std::vector<UserInput::StageInput>& userStages) {
  std::vector<FactoryInput::MappingInput> mappings;
  for (std::size_t i = 0; i + 1 < stages.size(); ++i) {
    try {
      mappings.push_back(
          createMappingInput(mode, userStages[i].mapping, stages[i], stages[i + 1]));
    } catch (const VariableNotFoundException& e) {
      if (!stages[i].eso || !stages[i + 1].eso)
        throw;
      throw unknown_variable::inMapping(e, i, userStages, *stages[i].eso, *stages[i + 1].eso);
    }
  }
  // Multiple shooting joins what the mappings hand over, as single shooting
  // starts the later stages: a value handed over to no effect is said alike.
  mapping_warnings::report(*logger, userStages, stages);
  return mappings;
}

// ------------------------------------------------------------------ stages

FactoryInput::IntegratorMetaDataInput InputConverter::createIntegratorStageInput(
    const UserInput::IntegratorStageInput& stage, const std::shared_ptr<GenericEso>& model) {
  // 1.-2. The model and the duration, which must be positive: every grid and
  // every normalised time divides by it.
  FactoryInput::IntegratorMetaDataInput converted;
  converted.eso = model;
  converted.duration = createDurationParameterInput(stage.duration);
  const double duration = converted.duration.value;
  if (!isPositive(duration)) {
    throw parameterRuleBroken(stage.duration.name,
                              "The stage duration must be greater than 0, "
                              "but it is " +
                                  numberText(duration) + ".");
  }
  input_checks::checkStageDuration(stage.duration);
  if (converted.duration.sensType == FactoryInput::SENSITIVITY_FULL)
    input_checks::checkFreeDurationScaling(stage.duration);

  // 3.-4. The plot grid, of a size that can be allocated.
  input_checks::checkPlotGridResolution(stage.plotGridResolution);
  converted.plotGridResolution =
      static_cast<int>(std::min<unsigned>(stage.plotGridResolution, INT_MAX));
  converted.explicitPlotGrid = stage.explicitPlotGrid;
  checkExplicitPlotGrid(converted.explicitPlotGrid);
  if (stage.plotGridResolution == 0)
    throw SetZeroForPlotGridResolutionException();
  if (stage.plotGridResolution > kLargestQuietPlotGridResolution) {
    logger->print(0, 1,
                  "Warning: set " + std::to_string(stage.plotGridResolution) +
                      " as plot grid resolution. This might slow down the final "
                      "state integration significantly.");
  }

  // 5.-6. The parameters, sorted by kind.
  checkParameterNamesUnique(stage.parameters);
  std::vector<std::string> names;
  getVariableNames(names, model);
  for (const UserInput::ParameterInput& parameter : stage.parameters) {
    FactoryInput::ParameterInput record = createParameterInput(parameter);
    record.esoIndex = getVariableIndex(names, parameter.name);
    switch (record.type) {
      case FactoryInput::PARAMETER_INITIAL_VALUE:
        record.grids.clear();
        converted.initialValues.push_back(std::move(record));
        break;
      case FactoryInput::PARAMETER_CONTROL:
        requireModelParameter(*model, record, parameter.name);
        if (record.grids.empty())
          throw NoGridsDefinedOnControlException();
        fitGridsIntoStage(record, parameter.name, duration);
        converted.controls.push_back(std::move(record));
        break;
      case FactoryInput::PARAMETER_TIME_INVARIANT:
        requireModelParameter(*model, record, parameter.name);
        record.grids.assign(1, timeInvariantGrid(record.value, duration));
        converted.controls.push_back(std::move(record));
        break;
      default:
        // A duration among the parameters: the stage's duration is its own
        // record, so this one has no place.
        break;
    }
  }
  return converted;
}

FactoryInput::IntegratorMetaDataInput InputConverter::createIntegratorMetaDataInput(
    UserInput::Input::RunningMode mode, UserInput::IntegratorInput::IntegrationOrder order,
    const UserInput::Input& input) {
  // 1.-2. What can be refused without a model is refused before any model is
  // loaded: no stages, a mapping on the last stage, a model record that
  // names no model or one of a kind that cannot be built.
  requireStages(input);
  const UserInput::MappingInput& lastMapping = input.stages.back().mapping;
  if (!lastMapping.stateNameMapping.empty() || lastMapping.fullStateMapping)
    throw LastStageHasMappingDefinedException();
  std::vector<FactoryInput::EsoInput> esoInputs;
  esoInputs.reserve(input.stages.size());
  for (const UserInput::StageInput& stage : input.stages)
    esoInputs.push_back(createEsoInput(stage.eso));
  // A unit gives no second derivatives: refused before it is loaded.
  for (std::size_t i = 0; i < input.stages.size(); ++i)
    if (order == UserInput::IntegratorInput::SECOND_REVERSE &&
        stage_facts::runsOnAUnit(input.stages[i]))
      throw SecondOrderWithFmuException(i, input.stages[i].eso.model);
  // Legal grids and plot grids that add up beyond what a call may size.
  input_checks::checkCallTotals(input);

  // 3.-4. The stages, each over its model: the cached one when it was built
  // from this very record on this thread, else a new one that replaces it
  // in the cache (a copy of the input running on another thread keeps its
  // own). A cached model goes back to the point it was loaded at, so that
  // this conversion's runs start as they would on a model loaded anew, not
  // from what an earlier call left in it. A stage that a host copied after
  // a call shares the cached model of the stage it was copied from; every
  // stage runs on a model of its own (the stage before would leave its
  // parameters and its end point in a shared one), so such a stage loads
  // its own.
  FactoryInput::IntegratorMetaDataInput container;
  container.stages.reserve(input.stages.size());
  std::unordered_set<const GenericEso*> modelsOfEarlierStages;
  modelsOfEarlierStages.reserve(input.stages.size());
  for (std::size_t i = 0; i < input.stages.size(); ++i) {
    const UserInput::StageInput& stage = input.stages[i];
    if (!stage.esoPtr || !isReusableHere(*stage.esoPtr, esoInputs[i]) ||
        modelsOfEarlierStages.count(stage.esoPtr.get()) > 0)
      stage.esoPtr = loadEso(esoInputs[i], order, [&input, i](const DeclaredStructure& declared) {
        input_checks::checkDeclaredStructure(input, i, declared);
      });
    else
      stage.esoPtr->restoreStartValues();
    modelsOfEarlierStages.insert(stage.esoPtr.get());
    try {
      container.stages.push_back(createIntegratorStageInput(stage.integrator, stage.esoPtr));
    } catch (const VariableNotFoundException& e) {
      if (!stage.esoPtr)
        throw;
      throw unknown_variable::inParameters(e, i, stage, *stage.esoPtr);
    } catch (const ParameterBoundsReversedException& e) {
      const std::string place =
          stage_facts::parameterPlace(i, stage, e.parameterName(), e.isDuration());
      if (place.empty())
        throw;
      throw ParameterBoundsReversedException(e, place);
    }
    // Parameters pinned by equal bounds, which the stage holds without
    // making them decision variables: said with the stage they belong to.
    if (stage_facts::isPinned(stage.integrator.duration))
      logger->print(0, 2, stage_facts::pinnedParameterWarning(i, stage, stage.integrator.duration));
    for (const UserInput::ParameterInput& parameter : stage.integrator.parameters) {
      if (stage_facts::isPinned(parameter))
        logger->print(0, 2, stage_facts::pinnedParameterWarning(i, stage, parameter));
    }
  }
  // Nothing has been integrated yet: the states and sensitivities the call
  // would record at the points of its stage grids, now that the models tell
  // how many states there are and the controls give their grid points.
  input_checks::checkRecordedTotals(input, recordedStagePoints(input, container.stages));

  // 5.
  container.mappings = createMappingInputs(mode, container.stages, input.stages);
  requireSettableStarts(container, input.stages);
  refuseTimeMovedAcrossShooting(mode, container);
  return container;
}

// ------------------------------------------------------------------ settings

int InputConverter::createLinearSolverInput(const UserInput::LinearSolverInput& solver) {
  return convertLinearSolverType(solver.solverType);
}

FactoryInput::NonLinearSolverInput InputConverter::createNonLinearSolverInput(
    const UserInput::NonLinearSolverInput& solver) {
  FactoryInput::NonLinearSolverInput converted;
  converted.type = convertNonLinearSolverType(solver.solverType);
  converted.tolerance = solver.tolerance;
  return converted;
}

FactoryInput::DaeInitializationInput InputConverter::createDaeInitializationInput(
    const UserInput::DaeInitializationInput& daeInit) {
  input_checks::checkDaeInitialization(daeInit);
  FactoryInput::DaeInitializationInput converted;
  converted.linearSolverType = createLinearSolverInput(daeInit.linSolver);
  converted.nonLinearSolver = createNonLinearSolverInput(daeInit.nonLinSolver);
  converted.type = convertDaeInitializationType(daeInit.daeInitializationType);
  converted.maximumErrorTolerance = daeInit.maximumErrorTolerance;
  return converted;
}

FactoryInput::IntegratorInput InputConverter::createIntegratorInput(
    UserInput::Input::RunningMode mode, const UserInput::IntegratorInput& integrator,
    const UserInput::Input& input) {
  requireStages(input);
  // 1.-2.
  FactoryInput::IntegratorInput converted;
  converted.integratorOptions = integrator.integratorOptions;
  converted.orderDependentDivisor = integrator.lumoStepControl.orderDependentDivisor;
  converted.orderIndependentDivisor = integrator.lumoStepControl.orderIndependentDivisor;
  converted.orderDependentSafety = integrator.lumoStepControl.orderDependentSafety;
  converted.orderIndependentSafety = integrator.lumoStepControl.orderIndependentSafety;
  converted.sensitivityStrategy = convertSensitivityStrategy(integrator.lumoSensitivityStrategy);
  converted.order = convertIntegrationOrder(integrator.order);
  converted.type = convertIntegratorType(integrator.type);
  // No integrator is built for LIMEX; refused here, before the models load,
  // rather than found missing after the conversion.
  if (converted.type == LIMEX)
    throw InputException("The integrator type LIMEX is not supported.");
  refuseOrderTheIntegratorLacks(mode, integrator);
  // The numbers the integrator will read, before the models load.
  input_checks::checkLumoStepControl(integrator.lumoStepControl);
  input_checks::checkIntegratorOptions(integrator, logger);
  if (forwardSensitivitiesForReverseOrder(integrator))
    logger->print(0, 2, kForwardSensitivitiesOnlyNotice);
  // 3.-4.
  converted.daeInit = createDaeInitializationInput(integrator.daeInit);
  converted.integratorMetaData = createIntegratorMetaDataInput(mode, integrator.order, input);
  return converted;
}
