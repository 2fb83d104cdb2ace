// How a stage is walked: the starts of the forward and reverse passes, the
// moves between grid points and intervals, the start values of a step and the
// sizing of the time-point records by a dry forward walk.

#include <algorithm>
#include <string>

#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

namespace {

const char* const initialSectionMessage =
    "An error occurred while setting initial values. This error probably has its origin in the "
    "initial section of the model. If any initial equation contains any parameters, following "
    "restrictions are made:\n"
    "1. Each equation must have at least one degree of freedom. Do not specify initial value "
    "parameter and all controls of an initial equation at the same time\n"
    "2. The equations containing parameters must be explicitly solvable.\n";

}  // namespace

unsigned IntegratorSingleStageMetaData::getCurrentTimePointIndex() {
  return timePointIndex;
}

double IntegratorSingleStageMetaData::getCurrentNormalizedStageTime() {
  return stageGrid[timePointIndex] / getStageDuration();
}

void IntegratorSingleStageMetaData::initializeForwardIntegration() {
  // 1. Per-pass state; grids for the current durations.
  forgetControlValues();
  sensitivities.clear();
  lastModelEventTime = -std::numeric_limits<double>::infinity();
  if (model->readsIndependentVariable())
    timeShiftTerms.bind(intervalDurationParameters);
  intervalEndTimes.clear();
  double end = 0.0;
  for (const auto& d : intervalDurationParameters) {
    end += d->getValue();
    intervalEndTimes.push_back(end);
  }
  if (model->readsIndependentVariable())
    model->setStageDuration(end);
  calculateStageGrid();

  // 2. The walk's start: position and active parameters.
  startForwardWalk();

  // 3. Initial values into the model, with the controls' first values. The
  // user's values and those the stage before handed over are given: the
  // model's initial section, where it has one, holds them fixed and solves
  // for the rest, which start from the model's own values.
  std::vector<int> givenIndices, modelIndices;
  std::vector<double> givenValues, modelValues;
  for (std::size_t k = 0; k < initialValueParameters.size(); ++k) {
    const auto& initial = initialValueParameters[k];
    const bool handedOver = k < initialValueHandedOver.size() && initialValueHandedOver[k];
    if (initial->getIsUserDefined() || handedOver) {
      givenIndices.push_back(initial->getEsoIndex());
      givenValues.push_back(initial->getValue());
    } else {
      modelIndices.push_back(initial->getEsoIndex());
      modelValues.push_back(initial->getValue());
    }
  }
  refuseStartValuesTheModelCalculates(givenIndices);
  evaluateControls();
  model->setVariableValues(static_cast<int>(modelIndices.size()), modelValues.data(),
                           modelIndices.data());
  setStale();
  const int status = model->setInitialValues(
      static_cast<int>(givenIndices.size()), givenIndices.data(), givenValues.data(),
      static_cast<int>(controlEsoIndices.size()), controlEsoIndices.data());
  setStale();
  // The initial section copies its whole point into the model, controls
  // included.
  forgetControlValues();
  if (status != 0) {
    // A value handed over by the stage before is held like one the user
    // gave, though the user gave none: say which.
    std::string handedOverNames;
    for (std::size_t k = 0; k < initialValueHandedOver.size(); ++k) {
      if (initialValueHandedOver[k])
        handedOverNames += (handedOverNames.empty() ? "" : ", ") +
                           model->getVariableName(initialValueParameters[k]->getEsoIndex());
    }
    std::string message = initialSectionMessage;
    if (!handedOverNames.empty())
      message += "The initial values of " + handedOverNames +
                 " were handed over by the stage before and are held fixed as given ones.\n";
    throw InitialSectionException(message);
  }

  // 4. A model that reads the time (an FMU unit) runs its own
  //    initialization at the stage's start after this (the integrator's
  //    reinitialize): evaluated now, it would answer at the new start time
  //    from the discrete states of the start it had before, past events it
  //    never ran. Its term is taken at the first use instead.
  if (model->readsIndependentVariable())
    rhsStatesDtimeStale = true;
  else
    refreshRhsStatesDtime();
  startSensitivitiesPending = true;
  startRecordOpen = true;
  ownDerivedStart.clear();
  earlierDerivedStart.clear();
  derivedStartPositions.clear();
}

void IntegratorSingleStageMetaData::refuseStartValuesTheModelCalculates(
    const std::vector<int>& givenIndices) {
  // The conversion refuses such a call by name before anything runs; a
  // stage built otherwise must not integrate from a start it cannot give.
  for (int esoIndex : givenIndices) {
    if (model->takesStartValueOf(model->getStatePosition(esoIndex)))
      continue;
    const std::string name = model->getVariableName(esoIndex);
    throw InitialSectionException(
        "The start value of " + name +
        " cannot be given: the model starts it itself when it is "
        "initialized and cannot be set afterwards (an FMU state with initial=\"calculated\" "
        "of a unit that does not export fmi2SetContinuousStates). Give it no "
        "INITIAL parameter, mapping or shooting value.");
  }
}

void IntegratorSingleStageMetaData::startForwardWalk() {
  // 1. Position.
  timePointIndex = 0;
  stepStartTime = stepEndTime = evaluationTime = 0.0;
  intervalIndex = 0;
  gridPointIndex = 0;
  activeParameters.clear();
  intervalDuration = intervalDurationParameters.front()->getValue();
  intervalStartTime = 0.0;

  // 2. Initial values with sensitivities are numbered 0, 1, ... and
  // activated.
  for (const auto& initial : initialValueParameters) {
    if (initial->getWithSensitivity()) {
      initial->setSensitivityIndex(static_cast<int>(activeParameters.size()));
      activateParameter(initial);
    }
  }

  // 3. Controls to their first parameters, the duration of the first
  // interval, the first control parameters.
  for (Control& control : controls)
    control.initializeForward();
  activateIntervalDuration();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    controlRates[static_cast<unsigned>(i)] = controls[i].getRate();
    for (const auto& p : controls[i].getActiveParameters()) {
      if (!p->getWithSensitivity())
        continue;
      if (p->getSensitivityIndex() < 0)
        p->setSensitivityIndex(static_cast<int>(activeParameters.size()));
      activateParameter(p);
    }
  }
}

void IntegratorSingleStageMetaData::walkToStageEnd() {
  // The moves of a forward pass over the grids it left, without the model:
  // the reverse pass needs the position, the controls and the active
  // parameters as the forward pass leaves them at the stage's end.
  startForwardWalk();
  const int numIntervals = getNumIntervals();
  for (int k = 0; k < numIntervals; ++k) {
    while (stepEndTime < 1.0)
      advanceToNextGridPoint();
    if (k + 1 < numIntervals)
      advanceToNextInterval();
  }
  // The forward pass's last step left the evaluation time at its end.
  evaluationTime = stepEndTime;
}

void IntegratorSingleStageMetaData::initializeReverseIntegration() {
  // Another stage of a chain may share the model and have written its own
  // controls since this stage's forward pass.
  forgetControlValues();
  // Every adjoint pass starts at the stage's end, also one that follows
  // another adjoint pass after the same forward pass.
  walkToStageEnd();
  adjoints.assign(numberOfStates, 0.0);
  gradient.assign(sensitivityParameters.size(), 0.0);
  derivedParameterAdjoints.assign(static_cast<std::size_t>(getNumDerivedStartParameters()), 0.0);
  for (Control& control : controls)
    control.initializeReverse();
}

void IntegratorSingleStageMetaData::moveToNextGridPoint() {
  if (advanceToNextGridPoint())
    refreshRhsStatesDtime();
}

bool IntegratorSingleStageMetaData::advanceToNextGridPoint() {
  ++gridPointIndex;
  stepStartTime = stepEndTime;
  stepEndTime = intervalGrids[intervalIndex][gridPointIndex];
  // Compares the controls' switches with the point where the new step starts.
  const bool switched = activateControlParametersForward();
  ++timePointIndex;
  return switched;
}

void IntegratorSingleStageMetaData::moveToPreviousGridPoint() {
  const std::vector<double>& grid = intervalGrids[intervalIndex];
  stepEndTime = grid[gridPointIndex];
  stepStartTime = grid[gridPointIndex - 1];
  --gridPointIndex;
  if (timePointIndex + 1 < stageGrid.size())
    deactivateControlParametersReverse();
  --timePointIndex;
}

void IntegratorSingleStageMetaData::moveToNextInterval() {
  if (advanceToNextInterval())
    refreshRhsStatesDtime();
}

bool IntegratorSingleStageMetaData::advanceToNextInterval() {
  intervalStartTime = intervalEndTimes[intervalIndex];
  ++intervalIndex;
  intervalDuration = intervalDurationParameters[intervalIndex]->getValue();
  // The evaluation time moves with the position: evaluations before the
  // first step of the new interval (the controls, the consistent start of
  // the algebraic states) belong to its start, not to the end of the one
  // left.
  stepStartTime = stepEndTime = evaluationTime = 0.0;
  gridPointIndex = 0;
  const bool switched = activateControlParametersForward();
  activateIntervalDuration();
  return switched;
}

void IntegratorSingleStageMetaData::moveToPreviousInterval() {
  const unsigned left = intervalIndex;
  const unsigned k = intervalIndex - 1;
  intervalIndex = k;
  intervalStartTime = k == 0 ? 0.0 : intervalEndTimes[k - 1];
  intervalDuration = intervalDurationParameters[k]->getValue();
  const std::vector<double>& grid = intervalGrids[k];
  // The reverse pass enters the interval at its end.
  stepStartTime = stepEndTime = evaluationTime = grid.back();
  gridPointIndex = static_cast<int>(grid.size()) - 1;

  forgetControlValues();
  if (intervalDurationParameters[left]->getWithSensitivity())
    removeActiveParameter(intervalDurationParameters[left]);
  intervalDurationParameters[k]->setIsActive(true);

  // The control parameters of the interval left lose their place in the
  // active list, except those that the previous interval's active
  // parameters still stand for: a piecewise-linear grid split inside a piece
  // ends with a substitute for the parameter after the split, which keeps
  // contributing to the gradient until the walk passes the piece's start.
  for (Control& control : controls) {
    const std::vector<std::shared_ptr<Parameter>> leaving = control.getActiveParameters();
    control.retreatActiveParameters();
    const std::vector<std::shared_ptr<Parameter>> entering = control.getActiveParameters();
    for (const auto& p : leaving) {
      if (!p->isIndependent() || !p->getWithSensitivity())
        continue;
      const bool stillActive =
          std::any_of(entering.begin(), entering.end(), [&p](const std::shared_ptr<Parameter>& q) {
            return q == p || (!q->isIndependent() && q->getInnerParameter() == p);
          });
      if (!stillActive)
        removeActiveParameter(p);
    }
    for (const auto& p : entering)
      p->setIsActive(true);
  }
}

void IntegratorSingleStageMetaData::getStartValues(utils::Array<double>& states,
                                                   utils::Array<double>& startSensitivities) {
  evaluateControls();
  model->getInitialStateValues(static_cast<int>(states.size), states.data);
  if (startSensitivities.size == 0)
    return;

  // Blocks of parameters that were integrated before are taken over in
  // order; a parameter that entered since starts from its initial column.
  const unsigned b = static_cast<unsigned>(numberOfEquations);
  std::size_t readPosition = 0;
  const ActiveParameterList::List& active = activeParameters.ordered();
  for (std::size_t j = 0; j < active.size(); ++j) {
    double* block = startSensitivities.data + j * b;
    const std::shared_ptr<Parameter>& p = active[j];
    if (p->getSensitivitiesInitialized() && readPosition + b <= sensitivities.size()) {
      std::copy(sensitivities.begin() + readPosition, sensitivities.begin() + readPosition + b,
                block);
      readPosition += b;
    } else {
      p->getInitialSensitivities(blockOut.over(block, b), model);
    }
  }
  // At the stage's start every block is its parameter's initial column; the
  // states the model derived from them at the start follow.
  deriveStartSensitivities(startSensitivities.data,
                           std::min(static_cast<unsigned>(active.size()), startSensitivities.size / b),
                           true);

  // At the first step of the stage the start sensitivities are those of
  // time point 0; an integrator that makes their algebraic rows consistent
  // records those instead (setConsistentStartSensitivities).
  if (recordsStartSensitivities())
    recordStartSensitivities(startSensitivities);
}

void IntegratorSingleStageMetaData::setConsistentStartSensitivities(
    const utils::Array<double>& consistent) {
  if (consistent.size > 0 && recordsStartSensitivities())
    recordStartSensitivities(consistent);
}

void IntegratorSingleStageMetaData::recordStartSensitivities(
    const utils::Array<double>& startSensitivities) {
  timePointIndex = 0;
  setSensitivities(startSensitivities);
  timePointIndex = 1;
}

void IntegratorSingleStageMetaData::deriveStartSensitivities(double* columns, unsigned count,
                                                             bool ownColumns) {
  if (!startSensitivitiesPending || count == 0)
    return;
  const std::size_t np = parameterDirection.size();
  startParameterDirections.assign(np * count, 0.0);
  if (ownColumns) {
    const ActiveParameterList::List& active = activeParameters.ordered();
    for (std::size_t j = 0; j < count && j < active.size(); ++j) {
      double weight = 0.0;
      const int position = startDirectionOf(*active[j], weight);
      if (position >= 0)
        startParameterDirections[static_cast<std::size_t>(position) + np * j] = weight;
    }
  }
  givenParameterDirections = startParameterDirections;
  if (model->deriveStartSensitivities(static_cast<int>(count), columns,
                                      startParameterDirections.data()) != 0) {
    throw InitialSectionException(
        "The start values that the model derives at the start of the stage (its initial "
        "section, or the unit's initialization) have derivatives that are not a number; their "
        "sensitivities cannot be computed.");
  }
  keepDerivedStartDirections(count, ownColumns);
}

void IntegratorSingleStageMetaData::keepDerivedStartDirections(unsigned count, bool ownColumns) {
  // The model changes only the rows of what it derived; a parameter it
  // derived is no stage parameter, so its given row is zero and the change
  // is its direction.
  const std::size_t np = parameterDirection.size();
  const ActiveParameterList::List& active = activeParameters.ordered();
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<double> direction;
    for (std::size_t q = 0; q < np; ++q) {
      const double change =
          startParameterDirections[q + np * c] - givenParameterDirections[q + np * c];
      if (change == 0.0)
        continue;
      direction.resize(np, 0.0);
      direction[q] = change;
      if (std::find(derivedStartPositions.begin(), derivedStartPositions.end(),
                    static_cast<int>(q)) == derivedStartPositions.end())
        derivedStartPositions.push_back(static_cast<int>(q));
    }
    std::vector<std::vector<double>>& kept = ownColumns ? ownDerivedStart : earlierDerivedStart;
    std::size_t slot = c;
    if (ownColumns) {
      if (c >= active.size())
        break;
      const int index = active[c]->getSensitivityIndex();
      if (index < 0)
        continue;
      slot = static_cast<std::size_t>(index);
    }
    if (direction.empty() && slot >= kept.size())
      continue;
    if (slot >= kept.size())
      kept.resize(slot + 1);
    kept[slot] = std::move(direction);
  }
}

int IntegratorSingleStageMetaData::startDirectionOf(Parameter& parameter, double& weight) {
  return directionOf(parameter, weight, true);
}

int IntegratorSingleStageMetaData::directionOf(Parameter& parameter, double& weight,
                                               bool atStageStart) {
  // A control's parameter moves its model parameter's start value by its
  // basis function at the stage's start; no other parameter moves one.
  const std::shared_ptr<Parameter> inner = parameter.getInnerParameter();
  Parameter& owner = inner ? *inner : parameter;
  const int column = owner.getJacobianColumnIndex();
  const int position = column >= 0 && column < static_cast<int>(parameterPositions.size())
                           ? parameterPositions[static_cast<std::size_t>(column)]
                           : -1;
  if (position < 0)
    return -1;
  const double time = evaluationTime;
  if (atStageStart)
    evaluationTime = 0.0;
  weight = owner.getBasisFunctionValue(*this);
  evaluationTime = time;
  return position;
}

void IntegratorSingleStageMetaData::captureStartTransfer() {
  if (!model->derivesStartValues()) {
    startAdjointTransfer.clear();
    return;
  }
  std::vector<StartAdjointTransfer::ParameterDirection> directions;
  for (const auto& p : activeParameters.ordered()) {
    double weight = 0.0;
    const int position = startDirectionOf(*p, weight);
    if (position < 0)
      continue;
    const int index = p->getSensitivityIndex();
    const auto found = std::find_if(
        sensitivityParameters.begin(), sensitivityParameters.end(),
        [index](const std::shared_ptr<Parameter>& q) { return q->getSensitivityIndex() == index; });
    if (found != sensitivityParameters.end())
      directions.push_back({static_cast<std::size_t>(found - sensitivityParameters.begin()),
                            static_cast<std::size_t>(position), weight});
  }
  // A derivative that is not a number fails only a reverse pass, which
  // needs it (pullStartAdjointsBack); a simulation runs on.
  startAdjointTransfer.capture(*model, std::move(directions));
}

void IntegratorSingleStageMetaData::pullStartAdjointsBack(double* adjointBlock,
                                                          double* gradientBlock,
                                                          const double* parameterAdjoints) const {
  if (startAdjointTransfer.failed()) {
    throw InitialSectionException(
        "The start values that the model derives at the start of the stage (its initial "
        "section, or the unit's initialization) have derivatives that are not a number; their "
        "adjoints cannot be carried back.");
  }
  startAdjointTransfer.pullBack(adjointBlock, gradientBlock, parameterAdjoints);
}

void IntegratorSingleStageMetaData::setInitialValues(const utils::Array<double>& values,
                                                     const std::vector<int>& esoIndices) {
  initialValueHandedOver.assign(initialValueParameters.size(), false);
  for (std::size_t i = 0; i < esoIndices.size(); ++i) {
    for (std::size_t k = 0; k < initialValueParameters.size(); ++k) {
      const auto& initial = initialValueParameters[k];
      if (initial->getEsoIndex() != esoIndices[i])
        continue;
      if (!initial->getIsUserDefined()) {
        initial->setValue(values[static_cast<unsigned>(i)]);
        initialValueHandedOver[k] = true;
      }
      break;
    }
  }
  std::vector<double> all;
  all.reserve(initialValueParameters.size());
  for (const auto& initial : initialValueParameters)
    all.push_back(initial->getValue());
  model->setDifferentialVariableValues(static_cast<int>(all.size()), all.data());
  setStale();
  forgetControlValues();
}

void IntegratorSingleStageMetaData::reset() {
  forgetControlValues();
  adjoints.clear();
  gradient.clear();
}

void IntegratorSingleStageMetaData::sizeTimePointRecord() {
  std::map<unsigned, TimePointData>& records = timePointData.front();
  auto found = records.find(timePointIndex);
  if (found == records.end())
    return;
  TimePointData& record = found->second;
  record.numActiveParameters = static_cast<int>(activeParameters.size());
  record.parameterIndices.clear();
  record.decisionVariableIndices.clear();
  for (const auto& p : activeParameters.ordered()) {
    record.parameterIndices.push_back(p->getSensitivityIndex());
    record.decisionVariableIndices.push_back(p->getDecisionVariableIndex());
  }
}

void IntegratorSingleStageMetaData::initializeTimePointData() {
  initializeForwardIntegration();
  std::map<unsigned, TimePointData>& records = timePointData.front();
  if (!records.empty() && records.begin()->first == 0)
    sizeTimePointRecord();
  const int numIntervals = getNumIntervals();
  for (int k = 0; k < numIntervals; ++k) {
    while (getStepEndTime() < 1.0) {
      moveToNextGridPoint();
      sizeTimePointRecord();
    }
    if (k + 1 < numIntervals)
      moveToNextInterval();
  }
}

void setInitialValueGradientEntries(
    std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
    std::vector<std::shared_ptr<Parameter>>& sensitivityList, const double* adjoint,
    double* gradientValues) {
  for (const auto& initial : initialValues) {
    if (!initial->getWithSensitivity())
      continue;
    const int index = initial->getSensitivityIndex();
    const auto found = std::find_if(
        sensitivityList.begin(), sensitivityList.end(),
        [index](const std::shared_ptr<Parameter>& p) { return p->getSensitivityIndex() == index; });
    if (found == sensitivityList.end()) {
      throw MetaDataException("initial value of model variable " +
                              std::to_string(initial->getEsoIndex()) + " with sensitivity index " +
                              std::to_string(index) +
                              " is missing from the stage's sensitivity list; pass the list of the "
                              "stage the initial value belongs to.");
    }
    gradientValues[found - sensitivityList.begin()] = adjoint[initial->getStateIndex()];
  }
}
