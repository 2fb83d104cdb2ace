// Model evaluation of a single stage: right-hand side in normalised time,
// the three Jacobians with their sparsity structures, the mass matrix and
// the switch of a model condition at a root of its switching function.

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "core/CSparse.hpp"
#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/GridPointTolerance.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

namespace {

// A switching function below this magnitude is at its root.
constexpr double switchingRootTolerance = 1e-6;

// The nonzero positions that the structure build stored as entry values.
std::vector<int> positionsOf(const CsCscMatrix& matrix) {
  const int nnz = matrix.getNumNonZeroes();
  std::vector<int> positions(nnz);
  for (int k = 0; k < nnz; ++k)
    positions[k] = static_cast<int>(std::lround(matrix.matrix->x[k]));
  return positions;
}

// A compressed matrix of the given size without entries (with a value array).
std::shared_ptr<CsCscMatrix> emptyMatrix(int rows, int cols) {
  const double noValue = 0.0;
  CsTripletMatrix empty(rows, cols, 0, nullptr, nullptr, &noValue);
  return empty.toCscMatrix();
}

std::vector<int> iota(int n) {
  std::vector<int> list(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i)
    list[i] = i;
  return list;
}

}  // namespace

// ------------------------------------------------------------- structures

void IntegratorSingleStageMetaData::rebuildJacobianStructures() {
  // The model may have been analysed anew (a switched condition, a new
  // consistent start): write the controls again before the next evaluation.
  forgetControlValues();
  std::shared_ptr<CsTripletMatrix> full = buildJacobianStructure();
  buildStateJacobianStructure(full);
  buildControlJacobianStructures(full);
  buildMassMatrix();
}

std::shared_ptr<CsTripletMatrix> IntegratorSingleStageMetaData::buildJacobianStructure() {
  const int n = model->getNumNonZeroes();
  std::vector<int> rows(n > 0 ? n : 0), cols(n > 0 ? n : 0);
  std::vector<double> positions(n > 0 ? n : 1, 0.0);
  if (n > 0)
    model->getJacobianStruct(n, rows.data(), cols.data());
  for (int k = 0; k < n; ++k)
    positions[k] = k;
  return std::make_shared<CsTripletMatrix>(model->getNumEquations(), model->getNumVariables(),
                                           n > 0 ? n : 0, rows.data(), cols.data(),
                                           positions.data());
}

void IntegratorSingleStageMetaData::buildStateJacobianStructure(
    const std::shared_ptr<CsTripletMatrix>& full) {
  const int nStates = model->getNumStates();
  const int nEquations = model->getNumEquations();
  std::vector<int> stateIndices(nStates > 0 ? nStates : 0);
  if (nStates > 0)
    model->getStateIndices(nStates, stateIndices.data());
  const std::vector<int> rows = iota(nEquations);
  std::shared_ptr<CsTripletMatrix> sub =
      full->getSubMatrix(nEquations, rows.data(), nStates, stateIndices.data());
  jacobianFstates = sub->toCscMatrix();
  jacobianFstatesIndices = positionsOf(*jacobianFstates);
  stateJacobianRows.build(*jacobianFstates);
}

void IntegratorSingleStageMetaData::buildControlJacobianStructures(
    const std::shared_ptr<CsTripletMatrix>& full) {
  const int nEquations = model->getNumEquations();
  const int nControls = static_cast<int>(controls.size());
  if (nControls == 0 || nEquations == 0) {
    jacobianFup = emptyMatrix(nEquations, model->getNumVariables());
    jacobianFupReduced = emptyMatrix(nEquations, nControls);
  } else {
    const std::vector<int> rows = iota(nEquations);
    jacobianFup =
        full->getMaskedMatrix(nEquations, rows.data(), nControls, controlEsoIndices.data())
            ->toCscMatrix();
    jacobianFupReduced =
        full->getSubMatrix(nEquations, rows.data(), nControls, controlEsoIndices.data())
            ->toCscMatrix();
  }
  jacobianFupIndices = positionsOf(*jacobianFup);
  jacobianFupReducedIndices = positionsOf(*jacobianFupReduced);
  setStale();
}

void IntegratorSingleStageMetaData::buildMassMatrix() {
  const int nStates = model->getNumStates();
  const int nEquations = model->getNumEquations();
  if (nEquations != nStates) {
    throw MetaDataException("The number of states must match the number of equations (numstates=" +
                            std::to_string(nStates) +
                            ", numEquations=" + std::to_string(nEquations) + ")");
  }
  const int n = model->getNumDifferentialNonZeroes();
  std::vector<int> rows(n > 0 ? n : 0), cols(n > 0 ? n : 0);
  std::vector<double> values(n > 0 ? n : 1, 0.0);
  if (n > 0) {
    model->getDifferentialJacobianValues(n, values.data());
    model->getDifferentialJacobianStruct(n, rows.data(), cols.data());
  }
  CsTripletMatrix derivativeJacobian(nEquations, model->getNumVariables(), n > 0 ? n : 0,
                                     rows.data(), cols.data(), values.data());
  std::vector<int> stateIndices(nStates > 0 ? nStates : 0);
  if (nStates > 0)
    model->getStateIndices(nStates, stateIndices.data());
  const std::vector<int> allRows = iota(nEquations);
  massMatrixTriplet =
      derivativeJacobian.getSubMatrix(nEquations, allRows.data(), nStates, stateIndices.data());
  massMatrix = massMatrixTriplet->toCscMatrix();
}

// --------------------------------------------------------------- Jacobians

void IntegratorSingleStageMetaData::refreshJacobian(CsCscMatrix& matrix,
                                                    const std::vector<int>& positions,
                                                    bool& stale) {
  if (stale) {
    // The model's status is not examined: not-a-number entries of a Jacobian
    // are left for the integrator's step control.
    model->getJacobianValues(matrix.getNumNonZeroes(), matrix.matrix->x, positions.data());
  }
  stale = false;
}

std::shared_ptr<CsCscMatrix> IntegratorSingleStageMetaData::getJacobianFstates() {
  if (jacobianFstatesStale)
    logger->incrementJacCalls();
  refreshJacobian(*jacobianFstates, jacobianFstatesIndices, jacobianFstatesStale);
  return jacobianFstates;
}

void IntegratorSingleStageMetaData::multiplyStateJacobian(double scale, const double* x,
                                                          int blocks, double* out) {
  std::shared_ptr<CsCscMatrix> J = getJacobianFstates();
  stateJacobianRows.multiply(*J, scale, x, blocks, out);
}

std::shared_ptr<CsCscMatrix> IntegratorSingleStageMetaData::getJacobianFup() {
  if (jacobianFupStale)
    logger->incrementJacFupCalls();
  refreshJacobian(*jacobianFup, jacobianFupIndices, jacobianFupStale);
  return jacobianFup;
}

std::shared_ptr<CsCscMatrix> IntegratorSingleStageMetaData::getJacobianFupReduced() {
  if (jacobianFupReduced->getNumNonZeroes() > 0) {
    if (jacobianFupReducedStale)
      logger->incrementJacFupReducedCalls();
    refreshJacobian(*jacobianFupReduced, jacobianFupReducedIndices, jacobianFupReducedStale);
  }
  jacobianFupReducedStale = false;
  return jacobianFupReduced;
}

std::shared_ptr<CsCscMatrix> IntegratorSingleStageMetaData::getMassMatrix() {
  return massMatrix;
}

std::shared_ptr<CsTripletMatrix> IntegratorSingleStageMetaData::getMassMatrixTriplet() {
  return massMatrixTriplet;
}

int IntegratorSingleStageMetaData::getNumNonZerosJacobianFstates() {
  return jacobianFstates->getNumNonZeroes();
}

// ---------------------------------------------------------- right-hand side

void IntegratorSingleStageMetaData::calculateRhsStates(const utils::Array<double>& states,
                                                       utils::Array<double>& rhs) {
  // rhs = d * F(0, x, p)
  logger->incrementRhsCalls();
  model->setStateValues(numberOfStates, states.data);
  setStale();
  evaluateControls();
  model->setDerivativeValues(static_cast<int>(zeroDerivatives.size()), zeroDerivatives.data());
  if (model->getAllResiduals(static_cast<int>(rhs.size), rhs.data) != 0) {
    logger->print(0, 3, "Error while calculating rhs states. Listing all states:\n");
    for (int i = 0; i < numberOfStates; ++i) {
      std::ostringstream line;
      line << "state[" << i << "] '" << model->getVariableName(i) << "'= " << std::fixed
           << std::setprecision(6) << states[i] << "\n";
      logger->print(0, 3, line.str());
    }
    throw EsoEvaluationErrorException();
  }
  const double d = getIntervalDuration();
  for (unsigned i = 0; i < rhs.size; ++i)
    rhs[i] *= d;
}

bool IntegratorSingleStageMetaData::completedIntegratorStep(double tau,
                                                            const utils::Array<double>& states) {
  return completeIntegratorStep(tau, states, nullptr, 0);
}

bool IntegratorSingleStageMetaData::completeIntegratorStep(double tau,
                                                           const utils::Array<double>& states,
                                                           double* carried,
                                                           unsigned carriedColumns) {
  setEvaluationTime(tau);
  model->setStateValues(numberOfStates, states.data);
  setStale();
  evaluateControls();
  switch (model->completedIntegratorStep()) {
    case GenericEso::StepCompletion::Failed:
      throw MetaDataException(
          "The model failed where it was told of a step the integrator accepted (its reason is "
          "given above).");
    case GenericEso::StepCompletion::Continue:
      return false;
    case GenericEso::StepCompletion::EventNeeded:
      break;
  }
  // The event runs here, at the step's own solution. Where it leaves the
  // continuous states as they were, the integration goes on through it (a
  // unit may ask for an event after every step); where it sets new ones,
  // the integration stops here and goes on from them.
  stepEventStates.clear();
  if (!runModelEvent(false, carried, carriedColumns, nullptr))
    return false;
  stepEventStates.resize(static_cast<std::size_t>(numberOfStates));
  model->getStateValues(numberOfStates, stepEventStates.data());
  return true;
}

// ---------------------------------------------------------------- events

namespace {

// A physical time in a message, to the last digit.
std::string timeText(double t) {
  std::ostringstream text;
  text.precision(17);
  text << t;
  return text.str();
}

}  // namespace

double IntegratorSingleStageMetaData::getNextModelEventTime() {
  const double event = model->getNextTimeEvent();
  if (!(event < std::numeric_limits<double>::infinity()))
    return std::numeric_limits<double>::infinity();
  // An event at the stage's end belongs to the stage after it, whose model
  // starts afresh there.
  const double stageEnd =
      chainStartTime + (intervalEndTimes.empty() ? intervalDuration : intervalEndTimes.back());
  if (event >= stageEnd - kGridPointTolerance * intervalDuration)
    return std::numeric_limits<double>::infinity();
  return (event - chainStartTime - intervalStartTime) / intervalDuration;
}

void IntegratorSingleStageMetaData::handleModelEvent(bool timeEvent, bool derivativesCarried) {
  handleStageModelEvent(timeEvent, derivativesCarried, nullptr, 0, nullptr);
}

void IntegratorSingleStageMetaData::handleStageModelEvent(bool timeEvent, bool derivativesCarried,
                                                          double* carried,
                                                          unsigned carriedColumns,
                                                          const double* carriedShifts) {
  bool statesChanged = false;
  if (timeEvent) {
    statesChanged = runModelEvent(true, carried, carriedColumns, carriedShifts);
  } else if (stepEventStates.size() == static_cast<std::size_t>(numberOfStates)) {
    // The event the model asked for at a step's end ran with the step
    // (completeIntegratorStep); the step's states were taken since, and the
    // integration goes on from the ones the model set.
    model->setStateValues(numberOfStates, stepEventStates.data());
    setStale();
    stepEventStates.clear();
    statesChanged = true;
  }
  if (statesChanged && derivativesCarried)
    refuseEventStates(lastModelEventTime);
}

void IntegratorSingleStageMetaData::handleStartEvent(bool derivativesCarried) {
  startDerivativesCarried = derivativesCarried;
  startAnnouncedMoves.clear();
  if (derivativesCarried && model->startEventSetStates())
    refuseEventStates(model->getIndependentVariable(), ", where the stage starts");
  if (derivativesCarried)
    findStartAnnouncedMoves();
  startAnnouncedTime = startAnnouncedMoves.empty() ? std::numeric_limits<double>::infinity()
                                                   : model->getNextTimeEvent();
}

void IntegratorSingleStageMetaData::findInputMovers(bool atStageStart, std::vector<int>& inputs,
                                                    InputMovers& movers) {
  inputs.clear();
  movers.clear();
  for (const std::shared_ptr<Parameter>& parameter : activeParameters.ordered()) {
    double weight = 0.0;
    const int position = directionOf(*parameter, weight, atStageStart);
    if (position < 0 || weight == 0.0)
      continue;
    auto at = std::find(inputs.begin(), inputs.end(), position);
    if (at == inputs.end())
      at = inputs.insert(inputs.end(), position);
    movers.push_back({parameter.get(), {static_cast<std::size_t>(at - inputs.begin()), weight}});
  }
}

void IntegratorSingleStageMetaData::findStartAnnouncedMoves() {
  // 1. The model parameters that the active parameters move at the start,
  //    with the weights by which they move them.
  std::vector<int> inputs;
  InputMovers movers;
  findInputMovers(true, inputs, movers);
  if (inputs.empty())
    return;
  // 2. How they move the time the model announced.
  std::vector<double> derivatives;
  if (!model->startAnnouncedTimeDerivatives(inputs, derivatives))
    throw MetaDataException("The model '" + model->getModelName() +
                            "' failed where it was started again to tell whether the time it "
                            "announced for its next event moves with its inputs (its reason is "
                            "given above).");
  for (const auto& mover : movers) {
    const double moves = mover.second.second * derivatives[mover.second.first];
    if (moves != 0.0)
      startAnnouncedMoves.push_back({mover.first, moves});
  }
}

bool IntegratorSingleStageMetaData::addStartAnnouncedMoves(double eventTime) {
  if (startAnnouncedMoves.empty())
    return false;
  if (!(std::abs(eventTime - startAnnouncedTime) <=
        kGridPointTolerance * (1.0 + std::abs(startAnnouncedTime)))) {
    startAnnouncedMoves.clear();
    return false;
  }
  const ActiveParameterList::List& active = activeParameters.ordered();
  ownTimeShifts.resize(active.size(), 0.0);
  bool any = false;
  for (std::size_t j = 0; j < active.size(); ++j)
    for (const auto& move : startAnnouncedMoves)
      if (move.first == active[j].get()) {
        ownTimeShifts[j] -= move.second;
        any = true;
      }
  eventTimeMoves.swap(startAnnouncedMoves);
  startAnnouncedMoves.clear();
  return any;
}

void IntegratorSingleStageMetaData::findAnnouncedMovesAfterEvent() {
  // 1. The model parameters that the active parameters move at the event,
  //    with the weights by which they move them there.
  std::vector<int> inputs;
  InputMovers movers;
  findInputMovers(false, inputs, movers);
  // 2. How they move the time the model announced there, the event's time
  //    held, and how that time moves with the event's own.
  std::vector<double> byInputs;
  double byEventTime = 0.0;
  if (!model->announcedTimePartials(inputs, byInputs, byEventTime))
    throw MetaDataException("The model '" + model->getModelName() +
                            "' failed where its event at time " + timeText(lastModelEventTime) +
                            " was run again to tell whether the time it announced there for its "
                            "next event moves with its inputs (its reason is given above).");
  // 3. d t_next/dp = dt_next/du du/dp + dt_next/dt_e dt_e/dp.
  std::vector<std::pair<const Parameter*, double>> moves;
  const auto add = [&moves](const Parameter* parameter, double value) {
    if (value == 0.0)
      return;
    for (auto& move : moves)
      if (move.first == parameter) {
        move.second += value;
        return;
      }
    moves.push_back({parameter, value});
  };
  for (const auto& mover : movers)
    add(mover.first, mover.second.second * byInputs[mover.second.first]);
  for (const auto& move : eventTimeMoves)
    add(move.first, byEventTime * move.second);
  moves.erase(
      std::remove_if(moves.begin(), moves.end(),
                     [](const std::pair<const Parameter*, double>& m) { return m.second == 0.0; }),
      moves.end());
  startAnnouncedMoves.swap(moves);
  startAnnouncedTime = startAnnouncedMoves.empty() ? std::numeric_limits<double>::infinity()
                                                   : model->getNextTimeEvent();
}

void IntegratorSingleStageMetaData::refuseEventInputReads() {
  // 1. The model parameters with sensitivities of their own: those a
  //    parameter, or a control's parameter, of the stage moves.
  std::vector<int> inputs;
  for (const std::shared_ptr<Parameter>& parameter : activeParameters.ordered()) {
    double weight = 0.0;
    const int position = startDirectionOf(*parameter, weight);
    if (position >= 0 && std::find(inputs.begin(), inputs.end(), position) == inputs.end())
      inputs.push_back(position);
  }
  if (inputs.empty())
    return;
  // 2. Whether the model's events read one of them.
  const GenericEso::EventInputRead read = model->findEventInputRead(inputs);
  if (read.failed)
    throw MetaDataException("The model '" + model->getModelName() +
                            "' failed where its events were run again to tell whether they read "
                            "its inputs (its reason is given above).");
  if (read.parameter < 0)
    return;
  throw MetaDataException(
      "The model '" + model->getModelName() + "' reads its input '" + read.name + "' " +
      (read.atStart ? "in the initialization and event iteration it starts with at time "
                    : "at its event at time ") +
      timeText(read.time) + ": '" + read.name + "' moves " + read.what +
      ". FMI 2.0 gives no derivative of an event with respect to an input, and the "
      "unit's derivatives hold what the event set fixed, so the derivatives with respect to '" +
      read.name + "' would be wrong after it: integrate without sensitivities of '" + read.name +
      "' (a simulation, or its sensType NO), or let the unit read '" + read.name +
      "' only in its continuous equations.");
}

void IntegratorSingleStageMetaData::runEndEvent(double* carried, unsigned carriedColumns,
                                                const double* carriedShifts) {
  // 1. Only where sensitivities go on, some of them move with the time of
  //    the stage's end, and the model announced its next event there.
  const bool withSensitivities = !sensitivities.empty() || (carried && carriedColumns > 0);
  if (!withSensitivities || !model->readsIndependentVariable() || intervalEndTimes.empty())
    return;
  const double announced = model->getNextTimeEvent();
  const double stageEnd = chainStartTime + intervalEndTimes.back();
  if (!(std::abs(announced - stageEnd) <= kGridPointTolerance * intervalDuration))
    return;
  const bool carriedMove =
      carried && carriedShifts && TimeShiftTerms::anyShift(carriedShifts, carriedColumns);
  if (!computeOwnTimeShifts() && !carriedMove)
    return;
  // 2. The event with its jumps, at the end's point (the integration left
  //    the states and the evaluation time there).
  runModelEvent(true, carried, carriedColumns, carriedShifts);
}

IntegratorMetaData::ModelMark IntegratorSingleStageMetaData::markModel() {
  return ModelMark{model->markEvents(), lastModelEventTime};
}

void IntegratorSingleStageMetaData::returnModelTo(const ModelMark& mark) {
  const GenericEso::MarkReturn returned = model->returnToEventMark(mark.events);
  if (returned == GenericEso::MarkReturn::Failed)
    throw MetaDataException("The model '" + model->getModelName() +
                            "' could not be brought back to the events it had run where the "
                            "adjoint pass integrates again (its reason is given above).");
  lastModelEventTime = mark.lastEventTime;
  // A model that stands where it stood (every model without events of its
  // own) still gives the answers the metadata holds: only one brought back
  // through a restart voids them.
  if (returned == GenericEso::MarkReturn::BroughtBack) {
    forgetControlValues();
    setStale();
  }
}

void IntegratorSingleStageMetaData::refuseEventStates(double time, const std::string& place) const {
  throw MetaDataException(
      "The model '" + model->getModelName() + "' set new values of its continuous states at "
      "its event at time " + timeText(time) + place +
      ". No model gives the derivatives of the states it sets at an event, so the "
      "sensitivities cannot be carried across it: integrate without sensitivities (a "
      "simulation), or let the model's states pass the event unchanged.");
}

bool IntegratorSingleStageMetaData::computeOwnTimeShifts() {
  const ActiveParameterList::List& active = activeParameters.ordered();
  ownTimeShifts.resize(active.size());
  for (std::size_t j = 0; j < active.size(); ++j)
    ownTimeShifts[j] = timeShiftTerms.shiftOf(*active[j], intervalIndex, evaluationTime);
  return TimeShiftTerms::anyShift(ownTimeShifts.data(), static_cast<unsigned>(active.size()));
}

void IntegratorSingleStageMetaData::addTimeShiftTerms(const double* shifts, unsigned columns,
                                                      double* out) {
  timeShiftTerms.addTimeTerms(*model, shifts, columns, static_cast<unsigned>(numberOfStates),
                              getIntervalDuration(), out);
}

bool IntegratorSingleStageMetaData::runModelEvent(bool timeEvent, double* carried,
                                                  unsigned carriedColumns,
                                                  const double* carriedShifts) {
  // 1. The model at the event: the controls and time of the evaluation
  //    time, a time event at the very time the model announced (the
  //    integration stopped at it up to round-off), the states of the last
  //    setStates.
  evaluateControls();
  if (timeEvent) {
    const double announced = model->getNextTimeEvent();
    if (announced < std::numeric_limits<double>::infinity())
      model->setIndependentVariable(std::max(announced, model->getIndependentVariable()));
  }
  const double eventTime = model->getIndependentVariable();

  // 2. Where sensitivities are integrated, those of the parameters that
  //    move the event's normalised time jump by the change of the
  //    right-hand side: the residuals on both sides of the event.
  const bool withSensitivities = !sensitivities.empty() || (carried && carriedColumns > 0);
  bool jumps = false;
  if (timeEvent && withSensitivities && model->readsIndependentVariable()) {
    jumps = computeOwnTimeShifts() ||
            (carried && carriedShifts && TimeShiftTerms::anyShift(carriedShifts, carriedColumns));
  }
  // The first time event of the stage is the one the model announced at
  // its start: where the inputs move that time, the event moves with them
  // as it does under a duration, in the opposite sense.
  if (timeEvent && !sensitivities.empty()) {
    if (!jumps) {
      const ActiveParameterList::List& active = activeParameters.ordered();
      ownTimeShifts.assign(active.size(), 0.0);
    }
    jumps = addStartAnnouncedMoves(eventTime) || jumps;
  }
  if (timeEvent)
    startAnnouncedMoves.clear();
  else
    eventTimeMoves.clear();
  // An event whose time moves may announce its next one for a time that
  // moves with it: the unit's state before it is kept for the question.
  if (!eventTimeMoves.empty())
    model->markEvents();
  const int n = numberOfEquations;
  if (jumps) {
    model->setDerivativeValues(static_cast<int>(zeroDerivatives.size()), zeroDerivatives.data());
    eventResidualsBefore.resize(static_cast<std::size_t>(n));
    if (model->getAllResiduals(n, eventResidualsBefore.data()) != 0)
      throw EsoEvaluationErrorException();
  }

  // 3. The event.
  const GenericEso::EventOutcome outcome = model->runEvent();
  setStale();
  lastModelEventTime = eventTime;
  if (outcome == GenericEso::EventOutcome::Failed)
    throw MetaDataException("The model '" + model->getModelName() +
                            "' failed at its event at time " + timeText(eventTime) +
                            " (its reason is given above).");
  if (outcome == GenericEso::EventOutcome::StatesChanged && withSensitivities)
    refuseEventStates(lastModelEventTime);

  // 4. The jumps, on the differential rows; the algebraic ones follow from
  //    the states after the event when the integration goes on.
  const bool statesChanged = outcome == GenericEso::EventOutcome::StatesChanged;
  if (jumps)
    jumpAtEvent(carried, carriedColumns, carriedShifts);
  // 5. How the time the event announced moves, where its own time moved.
  if (!eventTimeMoves.empty()) {
    findAnnouncedMovesAfterEvent();
    eventTimeMoves.clear();
  }
  return statesChanged;
}

void IntegratorSingleStageMetaData::jumpAtEvent(double* carried, unsigned carriedColumns,
                                                const double* carriedShifts) {
  const int n = numberOfEquations;
  const unsigned ownColumns = static_cast<unsigned>(activeParameters.size());
  model->setDerivativeValues(static_cast<int>(zeroDerivatives.size()), zeroDerivatives.data());
  eventResidualsAfter.resize(static_cast<std::size_t>(n));
  if (model->getAllResiduals(n, eventResidualsAfter.data()) != 0)
    throw EsoEvaluationErrorException();
  if (differentialRows.size() != static_cast<std::size_t>(numberOfStates)) {
    differentialRows.assign(static_cast<std::size_t>(numberOfStates), 0);
    const int d = model->getNumDifferentialVariables();
    std::vector<int> indices(static_cast<std::size_t>(d > 0 ? d : 0));
    if (d > 0)
      model->getDifferentialIndices(d, indices.data());
    for (int index : indices) {
      const int position = model->getStatePosition(index);
      if (position >= 0 && position < numberOfStates)
        differentialRows[static_cast<std::size_t>(position)] = 1;
    }
  }
  if (!sensitivities.empty())
    TimeShiftTerms::jump(ownTimeShifts.data(),
                         std::min(ownColumns, static_cast<unsigned>(sensitivities.size() /
                                                                    std::max(numberOfStates, 1))),
                         eventResidualsBefore, eventResidualsAfter, differentialRows,
                         sensitivities.data());
  if (carried && carriedShifts)
    TimeShiftTerms::jump(carriedShifts, carriedColumns, eventResidualsBefore, eventResidualsAfter,
                         differentialRows, carried);
}

void IntegratorSingleStageMetaData::calculateRhsStatesDtime(utils::Array<double>& out) {
  if (rhsStatesDtimeStale)
    refreshRhsStatesDtime();
  for (unsigned i = 0; i < out.size && i < rhsStatesDtime.size; ++i)
    out[i] = rhsStatesDtime[i];
}

void IntegratorSingleStageMetaData::refreshRhsStatesDtime() {
  rhsStatesDtimeStale = false;
  std::shared_ptr<CsCscMatrix> reduced = getJacobianFupReduced();
  for (unsigned i = 0; i < rhsStatesDtime.size; ++i)
    rhsStatesDtime[i] = 0.0;
  if (controls.empty() || reduced->getNumNonZeroes() == 0)
    return;
  cs_di_gaxpy(reduced->matrix, controlRates.data, rhsStatesDtime.data);
}

// ------------------------------------------------------------ conditions

void IntegratorSingleStageMetaData::handleSwitchingFunctionRoot() {
  logger->print(0, 2, "A switch in the conditions was reported to ISSMD.\n");
  const int n = model->getNumConditions();
  std::vector<double> values(n > 0 ? n : 0);
  if (n > 0)
    model->getSwitchingFunctionValues(n, values.data());
  int root = -1;
  for (int i = 0; i < n; ++i) {
    if (std::fabs(values[i]) < switchingRootTolerance) {
      if (root >= 0)
        throw MetaDataException(
            "Found more than one active switching function. Don't know what to do...");
      root = i;
    }
  }
  if (root < 0)
    throw MetaDataException(
        "The integrator reported a root of the switching function but I can't find one!");
  logger->print(0, 2, "Found switch in function ");

  std::vector<int> conditions(n);
  model->getConditions(n, conditions.data());
  conditions[root] = conditions[root] == 0 ? 1 : 0;
  model->setConditions(n, conditions.data());
  const std::vector<int> locks(n, 1);
  model->setLocks(n, locks.data());
  rebuildJacobianStructures();
}
