// The chain's structure, the forwarding to the current stage, the stage
// switches, and the sensitivities and adjoints that cross the stages. The
// stage outputs of the chain are in IntegratorMultiStageMetaDataOutput.cpp.

#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

namespace {

constexpr double kTimePointTolerance = 1e-12;
constexpr unsigned kNoTimePoint = 4294967295u;

}  // namespace

IntegratorMultiStageMetaData::IntegratorMultiStageMetaData(
    std::vector<std::shared_ptr<Mapping>> chainMappings,
    std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> chainStages)
    : mappings(std::move(chainMappings)), stages(std::move(chainStages)) {
  timePointData.resize(stages.size());
  crossStageColumns.assign(stages.size(), 0);
  countSensitivityParameters();
}

IntegratorMultiStageMetaData::~IntegratorMultiStageMetaData() = default;

unsigned IntegratorMultiStageMetaData::numStatesOf(unsigned stage) const {
  return static_cast<unsigned>(stages[stage]->getGenericEso()->getNumEquations());
}

void IntegratorMultiStageMetaData::countSensitivityParameters() {
  sensitivityOffsets.assign(stages.size() + 1, 0u);
  for (std::size_t i = 0; i < stages.size(); ++i)
    sensitivityOffsets[i + 1] =
        sensitivityOffsets[i] + static_cast<unsigned>(stages[i]->getNumSensitivityParameters());
  // The chain's list is gathered anew only when a stage's list changed: a
  // reset comes with every integration, and comparing the pointers copies
  // none of them.
  bool unchanged = sensitivityParameters.size() == sensitivityOffsets.back();
  for (std::size_t i = 0; unchanged && i < stages.size(); ++i) {
    const std::vector<std::shared_ptr<Parameter>>& own = stages[i]->getSensitivityParameterList();
    unchanged =
        std::equal(own.begin(), own.end(), sensitivityParameters.begin() + sensitivityOffsets[i]);
  }
  if (unchanged)
    return;
  sensitivityParameters.clear();
  sensitivityParameters.reserve(sensitivityOffsets.back());
  for (const auto& stage : stages) {
    const std::vector<std::shared_ptr<Parameter>>& own = stage->getSensitivityParameterList();
    sensitivityParameters.insert(sensitivityParameters.end(), own.begin(), own.end());
  }
}

// ------------------------------------------------------------- forwarding

void IntegratorMultiStageMetaData::updateStageDuration() {
  stages[currentStage]->updateStageDuration();
}
void IntegratorMultiStageMetaData::setStepStartTime(double tau) {
  stages[currentStage]->setStepStartTime(tau);
}
double IntegratorMultiStageMetaData::getStepStartTime() {
  return stages[currentStage]->getStepStartTime();
}
void IntegratorMultiStageMetaData::setStepEndTime(double tau) {
  stages[currentStage]->setStepEndTime(tau);
}
double IntegratorMultiStageMetaData::getStepEndTime() {
  return stages[currentStage]->getStepEndTime();
}
void IntegratorMultiStageMetaData::setEvaluationTime(double tau) {
  stages[currentStage]->setEvaluationTime(tau);
}
double IntegratorMultiStageMetaData::getEvaluationTime() {
  return stages[currentStage]->getEvaluationTime();
}
double IntegratorMultiStageMetaData::getPhysicalTime() {
  return stages[currentStage]->getPhysicalTime();
}
double IntegratorMultiStageMetaData::getIntervalDuration() {
  return stages[currentStage]->getIntervalDuration();
}

void IntegratorMultiStageMetaData::calculateRhsStates(const utils::Array<double>& states,
                                                      utils::Array<double>& rhs) {
  stages[currentStage]->calculateRhsStates(states, rhs);
}

void IntegratorMultiStageMetaData::calculateRhsAdjoints(const utils::Array<double>& adjoints,
                                                        utils::Array<double>& rhs) {
  stages[currentStage]->calculateRhsAdjoints(adjoints, rhs);
}

void IntegratorMultiStageMetaData::calculateRhsStatesDtime(utils::Array<double>& out) {
  stages[currentStage]->calculateRhsStatesDtime(out);
}

bool IntegratorMultiStageMetaData::completedIntegratorStep(double tau,
                                                           const utils::Array<double>& states) {
  const unsigned n = numStatesOf(currentStage);
  const unsigned columns =
      n > 0 ? static_cast<unsigned>(multiStageSensitivities.size() / n) : 0u;
  return stages[currentStage]->completeIntegratorStep(
      tau, states, columns > 0 ? multiStageSensitivities.data() : nullptr, columns);
}

double IntegratorMultiStageMetaData::getNextModelEventTime() {
  return stages[currentStage]->getNextModelEventTime();
}

void IntegratorMultiStageMetaData::handleModelEvent(bool timeEvent, bool derivativesCarried) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  const unsigned n = numStatesOf(currentStage);
  const unsigned columns =
      n > 0 ? static_cast<unsigned>(multiStageSensitivities.size() / n) : 0u;
  stage.handleStageModelEvent(timeEvent, derivativesCarried,
                              columns > 0 ? multiStageSensitivities.data() : nullptr, columns,
                              carriedTimeShifts.size() >= columns ? carriedTimeShifts.data()
                                                                  : nullptr);
}

void IntegratorMultiStageMetaData::handleStartEvent(bool derivativesCarried) {
  stages[currentStage]->handleStartEvent(derivativesCarried);
}

void IntegratorMultiStageMetaData::refuseEventInputReads() {
  stages[currentStage]->refuseEventInputReads();
}

void IntegratorMultiStageMetaData::finishForwardStage() {
  // The event at the end belongs to the next stage where the same model
  // starts afresh there and runs it at its start; a stage over another
  // model has no such event, and the sensitivities go on from the end's.
  if (currentStage + 1 >= stages.size() || isMultipleShootingBoundary(currentStage))
    return;
  const std::shared_ptr<GenericEso> model = stages[currentStage]->getGenericEso();
  const std::shared_ptr<GenericEso> next = stages[currentStage + 1]->getGenericEso();
  if (model != next && model->getModelName() != next->getModelName())
    return;
  const unsigned n = numStatesOf(currentStage);
  const unsigned columns =
      n > 0 ? static_cast<unsigned>(multiStageSensitivities.size() / n) : 0u;
  stages[currentStage]->runEndEvent(columns > 0 ? multiStageSensitivities.data() : nullptr,
                                    columns,
                                    carriedTimeShifts.size() >= columns ? carriedTimeShifts.data()
                                                                        : nullptr);
}

IntegratorMetaData::ModelMark IntegratorMultiStageMetaData::markModel() {
  return stages[currentStage]->markModel();
}

void IntegratorMultiStageMetaData::returnModelTo(const ModelMark& mark) {
  stages[currentStage]->returnModelTo(mark);
}

void IntegratorMultiStageMetaData::setStates(const utils::Array<double>& states) {
  stages[currentStage]->setStates(states);
}

void IntegratorMultiStageMetaData::recordInitialStates(const utils::Array<double>& states) {
  stages[currentStage]->recordInitialStates(states);
}

void IntegratorMultiStageMetaData::addInitialValueAdjointsToGradient() {
  if (claimInitialValueAdjoints())
    stages[currentStage]->addInitialValueAdjointsToGradient();
}

bool IntegratorMultiStageMetaData::claimInitialValueAdjoints() {
  if (currentStage >= initialValueAdjointsAdded.size())
    return true;
  if (initialValueAdjointsAdded[currentStage])
    return false;
  initialValueAdjointsAdded[currentStage] = true;
  return true;
}

void IntegratorMultiStageMetaData::addPointAdjointContributions() {
  stages[currentStage]->addPointAdjointContributions();
}

void IntegratorMultiStageMetaData::moveToNextGridPoint() {
  stages[currentStage]->moveToNextGridPoint();
}
void IntegratorMultiStageMetaData::moveToPreviousGridPoint() {
  stages[currentStage]->moveToPreviousGridPoint();
}
void IntegratorMultiStageMetaData::moveToNextInterval() {
  stages[currentStage]->moveToNextInterval();
}
void IntegratorMultiStageMetaData::moveToPreviousInterval() {
  stages[currentStage]->moveToPreviousInterval();
}
void IntegratorMultiStageMetaData::rebuildJacobianStructures() {
  stages[currentStage]->rebuildJacobianStructures();
}

std::shared_ptr<CsCscMatrix> IntegratorMultiStageMetaData::getMassMatrix() {
  return stages[currentStage]->getMassMatrix();
}

std::shared_ptr<CsTripletMatrix> IntegratorMultiStageMetaData::getMassMatrixTriplet() {
  return stages[currentStage]->getMassMatrixTriplet();
}

int IntegratorMultiStageMetaData::getNumIntervals() {
  return stages[currentStage]->getNumIntervals();
}

void IntegratorMultiStageMetaData::activateInitialValueSensitivities() {
  stages[currentStage]->activateInitialValueSensitivities();
  // The stage's list, and so the offsets of the stages after it, changed.
  countSensitivityParameters();
}

std::shared_ptr<GenericEso> IntegratorMultiStageMetaData::getGenericEso() {
  return stages[currentStage]->getGenericEso();
}

int IntegratorMultiStageMetaData::getNumNonZerosJacobianFstates() {
  return stages[currentStage]->getNumNonZerosJacobianFstates();
}

double IntegratorMultiStageMetaData::getStageDuration() {
  return stages[currentStage]->getStageDuration();
}
void IntegratorMultiStageMetaData::evaluateControls() {
  stages[currentStage]->evaluateControls();
}

std::shared_ptr<CsCscMatrix> IntegratorMultiStageMetaData::getJacobianFup() {
  return stages[currentStage]->getJacobianFup();
}

std::shared_ptr<CsCscMatrix> IntegratorMultiStageMetaData::getJacobianFstates() {
  return stages[currentStage]->getJacobianFstates();
}

std::vector<double> IntegratorMultiStageMetaData::getAdjoints() {
  return stages[currentStage]->getAdjoints();
}

void IntegratorMultiStageMetaData::handleSwitchingFunctionRoot() {
  stages[currentStage]->handleSwitchingFunctionRoot();
}

// ------------------------------------------------------- the whole chain

int IntegratorMultiStageMetaData::getNumberOfStages() {
  return static_cast<int>(stages.size());
}

int IntegratorMultiStageMetaData::getCurrentStageIndex() {
  return static_cast<int>(currentStage);
}

int IntegratorMultiStageMetaData::getNumSensitivityParameters() {
  return static_cast<int>(offsetOf(static_cast<unsigned>(stages.size())));
}

void IntegratorMultiStageMetaData::getSensitivityParameters(
    std::vector<std::shared_ptr<Parameter>>& out) {
  // From the stages' lists as they stand, also between a stage's renumbering
  // and the chain's next reset.
  out.clear();
  for (const auto& stage : stages) {
    const std::vector<std::shared_ptr<Parameter>>& own = stage->getSensitivityParameterList();
    out.insert(out.end(), own.begin(), own.end());
  }
}

void IntegratorMultiStageMetaData::activatePlotGrid() {
  for (const auto& stage : stages)
    stage->activatePlotGrid();
}

void IntegratorMultiStageMetaData::reset() {
  for (const auto& stage : stages)
    stage->reset();
  for (auto& records : timePointData)
    records.clear();
  multiStageSensitivities.clear();
  std::fill(crossStageColumns.begin(), crossStageColumns.end(), 0u);
  initialValueAdjointsAdded.clear();
  forgetEndColumnsFrom(0);
  forwardStarted = false;
  reverseStarted = false;
  countSensitivityParameters();
}

void IntegratorMultiStageMetaData::initializeTimePointData() {}

std::vector<std::shared_ptr<Mapping>> IntegratorMultiStageMetaData::getMappings() {
  return mappings;
}

double IntegratorMultiStageMetaData::getTotalDuration() {
  double total = 0.0;
  for (const auto& stage : stages)
    total += stage->getStageDuration();
  return total;
}

void IntegratorMultiStageMetaData::getTotalDurationBounds(double& lower, double& upper) {
  lower = 0.0;
  upper = 0.0;
  std::vector<std::shared_ptr<DurationParameter>> intervals;
  for (const auto& stage : stages) {
    double stageLower = 0.0, stageUpper = 0.0;
    stage->getIntervalDurationParameters(intervals);
    for (const auto& d : intervals) {
      if (d->getIsDecisionVariable()) {
        stageLower += d->getLowerBound();
        stageUpper += d->getUpperBound();
      } else {
        stageLower += d->getValue();
        stageUpper += d->getValue();
      }
    }
    std::shared_ptr<DurationParameter> stageDuration = stage->getStageDurationParameter();
    if (stageDuration->getIsDecisionVariable()) {
      stageLower = std::max(stageLower, stageDuration->getLowerBound());
      stageUpper = std::min(stageUpper, stageDuration->getUpperBound());
    }
    lower += stageLower;
    upper += stageUpper;
  }
}

std::vector<std::vector<int>> IntegratorMultiStageMetaData::getDurationParameterIndices() {
  std::vector<std::vector<int>> indices(stages.size());
  std::vector<std::shared_ptr<DurationParameter>> intervals;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    stages[i]->getIntervalDurationParameters(intervals);
    for (const auto& d : intervals)
      if (d->getIsDecisionVariable())
        indices[i].push_back(d->getSensitivityIndex());
  }
  return indices;
}

std::vector<std::map<unsigned, TimePointData>>
IntegratorMultiStageMetaData::getTimePointDataOfAllStages() {
  std::vector<std::map<unsigned, TimePointData>> all;
  all.reserve(stages.size());
  for (const auto& stage : stages)
    all.push_back(stage->getTimePointData().front());
  return all;
}

void IntegratorMultiStageMetaData::getStageSensitivityParameters(
    std::vector<std::shared_ptr<Parameter>>& out, unsigned stage) {
  out = stages[stage]->getSensitivityParameterList();
}

// --------------------------------------------------------- stage switches

void IntegratorMultiStageMetaData::initializeForwardIntegration() {
  // 1.-2. The next stage; past the last one a new sweep starts at stage 0.
  if (forwardStarted) {
    ++currentStage;
  } else {
    forwardStarted = true;
    currentStage = 0;
  }
  if (currentStage >= stages.size()) {
    currentStage = 0;
    multiStageSensitivities.clear();
  } else if (currentStage > 0) {
    // 3. The mapping writes the previous stage's final values into this
    // stage and carries the sensitivities over.
    const unsigned k = currentStage - 1;
    if (k >= mappings.size() || !mappings[k]) {
      throw MetaDataException("The chain has no mapping between stage " + std::to_string(k) +
                              " and stage " + std::to_string(currentStage) +
                              "; every stage transition needs one.");
    }
    if (isMultipleShootingBoundary(k)) {
      // This stage starts from initial values of its own: its states depend
      // on no parameter of an earlier stage, and columns left over from the
      // stage before would be read as its own.
      mappings[k]->doMapping(stages[k], stages[currentStage], multiStageSensitivities);
      multiStageSensitivities.clear();
    } else {
      // Behind a multiple-shooting boundary the stage before carries no
      // columns of the stages before it; they come back as zeros, so that
      // every column keeps its global position.
      const std::size_t earlier = static_cast<std::size_t>(offsetOf(k)) * numStatesOf(k);
      if (multiStageSensitivities.empty() && earlier > 0 && !stages[k]->getSensitivities().empty())
        multiStageSensitivities.assign(earlier, 0.0);
      mappings[k]->doMapping(stages[k], stages[currentStage], multiStageSensitivities);
    }
  }
  const unsigned n = numStatesOf(currentStage);
  crossStageColumns[currentStage] =
      n > 0 ? static_cast<unsigned>(multiStageSensitivities.size() / n) : 0u;
  // Each carried column is the sensitivity parameter of the chain's list at
  // its position; a duration among them moves the time a model that reads
  // it sees (by 1: it lies wholly before this stage).
  carriedTimeShifts.clear();
  if (stages[currentStage]->getGenericEso()->readsIndependentVariable()) {
    carriedTimeShifts.assign(crossStageColumns[currentStage], 0.0);
    for (unsigned c = 0; c < crossStageColumns[currentStage] && c < sensitivityParameters.size();
         ++c)
      if (dynamic_cast<const DurationParameter*>(sensitivityParameters[c].get()))
        carriedTimeShifts[c] = 1.0;
  }
  // The records of this stage and of the ones after it are made anew.
  forgetEndColumnsFrom(currentStage);
  // The stage's models take the time from the chain's start: the stages
  // before it, with the durations of this pass (also under multiple
  // shooting, whose stages follow one another in time all the same). The
  // sum goes on with the stages, so that a chain's start costs one stage's
  // duration, not all before it.
  if (currentStage == 0)
    currentStageStart = 0.0;
  else
    currentStageStart += stages[currentStage - 1]->getStageDuration();
  stages[currentStage]->setChainStartTime(currentStageStart);
  // 4.
  stages[currentStage]->initializeForwardIntegration();
}

void IntegratorMultiStageMetaData::initializeReverseIntegration() {
  // A pass walks from the last stage to the first, so a call at the first
  // stage begins a new pass: several adjoint passes may follow one forward
  // pass.
  if (!reverseStarted || currentStage == 0) {
    // 1. Every stage sized, zeroed and back at its end; the walk at the
    // last stage, with as many columns of earlier parameters as its forward
    // pass carried.
    reverseStarted = true;
    initialValueAdjointsAdded.assign(stages.size(), false);
    for (const auto& stage : stages)
      stage->initializeReverseIntegration();
    currentStage = static_cast<unsigned>(stages.size()) - 1;
    multiStageSensitivities.assign(
        static_cast<std::size_t>(crossStageColumns[currentStage]) * numStatesOf(currentStage), 0.0);
  } else {
    // 2. One stage back. The stage just left first moves the adjoints at
    // its start into the gradient of its initial values (they are its own
    // parameters whatever the mapping into it), then hands them on.
    addInitialValueAdjointsToGradient();
    stages[currentStage]->clearActiveParameters();
    --currentStage;
    passAdjointsToPreviousStage();
    // The new current stage's columns of earlier parameters, as many as its
    // forward pass carried; the values are not read backwards.
    multiStageSensitivities.assign(
        static_cast<std::size_t>(crossStageColumns[currentStage]) * numStatesOf(currentStage), 0.0);
  }
  // 3.
  arrangeEarlierStagesForReverse();
  stages[currentStage]->initializeActiveParametersForReverse();
}

void IntegratorMultiStageMetaData::arrangeEarlierStagesForReverse() {
  const bool carried = crossStageColumns[currentStage] > 0;
  for (unsigned i = 0; i < currentStage; ++i) {
    IntegratorSingleStageMetaData& stage = *stages[i];
    if (!carried)
      stage.clearActiveParameters();
    else if (stage.getNumActiveParameters() != stage.getNumSensitivityParameters())
      stage.initializeActiveParametersForReverse();  // cleared for a later stage
  }
}

bool IntegratorMultiStageMetaData::isMultipleShootingBoundary(unsigned boundary) const {
  return boundary < mappings.size() &&
         dynamic_cast<const MultipleShootingMapping*>(mappings[boundary].get()) != nullptr;
}

std::map<unsigned, unsigned> IntegratorMultiStageMetaData::stateStepMap(unsigned boundary) {
  std::map<unsigned, unsigned> step;
  const auto single = boundary < mappings.size()
                          ? std::dynamic_pointer_cast<SingleShootingMapping>(mappings[boundary])
                          : nullptr;
  if (!single)
    return step;
  const std::shared_ptr<GenericEso> before = stages[boundary]->getGenericEso();
  const std::shared_ptr<GenericEso> after = stages[boundary + 1]->getGenericEso();
  const int nBefore = before->getNumStates(), nAfter = after->getNumStates();
  std::vector<std::shared_ptr<InitialValueParameter>> laterStarts;
  stages[boundary + 1]->getInitialValueParameters(laterStarts);
  // The map is keyed by the earlier model's variables, in the order the
  // mapping writes the values: a later entry onto the same state wins.
  std::map<unsigned, unsigned> sourceOf;  // later position -> earlier position
  for (const auto& entry : single->getVariableIndexMap()) {
    const int x = static_cast<int>(entry.first), y = static_cast<int>(entry.second);
    if (x >= nBefore || y >= nAfter)
      continue;  // a parameter, not a state
    // The later stage's own INITIAL parameter gives this start, whether or
    // not a forward pass has already dropped the entry from the map.
    if (SingleShootingMapping::startGivenByStage(laterStarts, y))
      continue;
    const int r = before->getStatePosition(x), q = after->getStatePosition(y);
    if (r >= 0 && r < nBefore && q >= 0 && q < nAfter)
      sourceOf[static_cast<unsigned>(q)] = static_cast<unsigned>(r);
  }
  for (const auto& [q, r] : sourceOf)
    step.emplace(r, q);
  return step;
}

std::map<unsigned, unsigned> IntegratorMultiStageMetaData::adjointIndexMap(unsigned from,
                                                                           unsigned to) {
  const unsigned first = std::min(from, to), last = std::max(from, to);
  for (unsigned s = first; s < last; ++s)
    if (isMultipleShootingBoundary(s))
      return {};
  // The adjoints are kept by state position (the weights of constraints
  // land there, the initial values read theirs there), so they travel along
  // the transpose of what the mappings carried forward: the states each
  // mapping hands over (stateStepMap). A start that a mapping hands nothing
  // onto (a state it leaves out, one the later stage starts from an INITIAL
  // parameter of its own, every state of a mapping that names none) took
  // nothing from the stage before, so its adjoint stays where it is: to
  // carry it back, by equation or one to one, would put a later stage's
  // weights onto the earlier stage's end as though they had been handed
  // over. Keys: states of `from`.
  std::map<unsigned, unsigned> result;
  for (unsigned i = 0; i < numStatesOf(from); ++i)
    result.emplace_hint(result.end(), i, i);
  if (to < from) {
    for (unsigned s = from; s-- > to;) {
      const std::map<unsigned, unsigned> step = stateStepMap(s);
      std::map<unsigned, unsigned> stepped;
      for (const auto& entry : result)
        for (const auto& candidate : step)
          if (candidate.second == entry.second) {
            stepped[entry.first] = candidate.first;
            break;
          }
      result = std::move(stepped);
    }
  } else {
    for (unsigned s = from; s < to; ++s) {
      const std::map<unsigned, unsigned> step = stateStepMap(s);
      std::map<unsigned, unsigned> stepped;
      for (const auto& entry : result) {
        const auto found = step.find(entry.second);
        if (found != step.end())
          stepped[entry.first] = found->second;
      }
      result = std::move(stepped);
    }
  }
  return result;
}

std::vector<double> IntegratorMultiStageMetaData::carryAdjoints(const std::vector<double>& from,
                                                                unsigned source, unsigned target) {
  const unsigned ns = numStatesOf(source);
  const unsigned nt = numStatesOf(target);
  std::vector<double> result(nt, 0.0);
  // stateStepMap keeps only positions inside both models.
  for (const auto& entry : adjointIndexMap(source, target))
    if (entry.first < std::min<std::size_t>(ns, from.size()) && entry.second < nt)
      result[entry.second] = from[entry.first];
  return result;
}

void IntegratorMultiStageMetaData::passAdjointsToPreviousStage() {
  const unsigned k = currentStage;
  // A single-shooting mapping carries the adjoints back along the states it
  // handed over (adjointIndexMap): the adjoint of a state of stage k is that
  // of the state it became at the start of stage k + 1, and 0 for a state
  // that handed nothing over. Across a multiple-shooting boundary the
  // later stage started from parameters of its own, so its adjoints reach
  // only their gradient: stage k ends with zero adjoints, to which its own
  // weights at its end are added.
  std::vector<double> lambda;
  if (isMultipleShootingBoundary(k)) {
    lambda.assign(numStatesOf(k), 0.0);
  } else {
    const std::vector<double> after = stages[k + 1]->getAdjoints();
    const std::vector<double> firstOrder(
        after.begin(), after.begin() + std::min<std::size_t>(after.size(), numStatesOf(k + 1)));
    lambda = carryAdjoints(firstOrder, k + 1, k);
  }
  utils::Array<double> adjoints(static_cast<unsigned>(lambda.size()));
  std::copy(lambda.begin(), lambda.end(), adjoints.data);
  utils::Array<double> zeros(static_cast<unsigned>(stages[k]->getNumSensitivityParameters()));
  stages[k]->setAdjointsAndGradient(adjoints, zeros);
}

// --------------------------------------------- sensitivities and adjoints

int IntegratorMultiStageMetaData::getNumActiveParameters() {
  const unsigned n = numStatesOf(currentStage);
  const int columns = n > 0 ? static_cast<int>(multiStageSensitivities.size() / n) : 0;
  return stages[currentStage]->getNumActiveParameters() + columns;
}

std::vector<double> IntegratorMultiStageMetaData::getSensitivities() {
  return multiStageSensitivities;
}

void IntegratorMultiStageMetaData::getStartValues(utils::Array<double>& states,
                                                  utils::Array<double>& sensitivityArray) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  const unsigned t = static_cast<unsigned>(multiStageSensitivities.size());
  if (t > 0 && sensitivityArray.size > 0) {
    // The earlier stages' columns start from what the mapping carried over,
    // and what the stage's model derives at its start from the handed-over
    // values follows them.
    const unsigned n = numStatesOf(currentStage);
    if (n > 0)
      stage.deriveStartSensitivities(multiStageSensitivities.data(), t / n, false);
    const unsigned head = std::min(t, sensitivityArray.size);
    std::copy(multiStageSensitivities.begin(), multiStageSensitivities.begin() + head,
              sensitivityArray.data);
    const unsigned own = static_cast<unsigned>(stage.getNumActiveParameters()) * n;
    utils::ArrayView tail(sensitivityArray.data + head,
                          std::min(own, sensitivityArray.size - head));
    stage.getStartValues(states, tail.get());
  } else {
    stage.getStartValues(states, sensitivityArray);
  }
  const unsigned timePoint = stage.getCurrentTimePointIndex();
  if (timePoint == 0 || timePoint == 1)
    recordMultiStageTimePoint(0);
}

void IntegratorMultiStageMetaData::setConsistentStartSensitivities(
    const utils::Array<double>& sensitivityArray) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  if (!stage.recordsStartSensitivities())
    return;
  const unsigned t =
      std::min(static_cast<unsigned>(multiStageSensitivities.size()), sensitivityArray.size);
  utils::ArrayView own(sensitivityArray.data + t, sensitivityArray.size - t);
  stage.setConsistentStartSensitivities(own.get());
  if (t == 0)
    return;
  // The integration of the step starts from these columns as well, and
  // setSensitivities overwrites them at its end.
  std::copy(sensitivityArray.data, sensitivityArray.data + t, multiStageSensitivities.begin());
  timePointData[currentStage].erase(0);
  recordMultiStageTimePoint(0);
}

void IntegratorMultiStageMetaData::calculateSensitivitiesForward1stOrder(
    const utils::Array<double>& sensitivityArray, utils::Array<double>& rhs) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  if (currentStage == 0) {
    stage.calculateSensitivitiesForward1stOrder(sensitivityArray, rhs);
    return;
  }
  // The earlier stages' parameters do not enter this stage's model: their
  // columns follow s' = d * F_x * s, with no explicit term but that of the
  // parameters the model derived at its start from what they moved there.
  const unsigned n = numStatesOf(currentStage);
  const unsigned t = static_cast<unsigned>(multiStageSensitivities.size());
  sensitivityCopy.assign(sensitivityArray.data, sensitivityArray.data + sensitivityArray.size);
  const unsigned columns = n > 0 ? std::min(t, sensitivityArray.size) / n : 0;
  stage.multiplyStateJacobian(stage.getIntervalDuration(), sensitivityCopy.data(),
                              static_cast<int>(columns), rhs.data);
  // A model that reads the time sees it move with the durations of the
  // stages before it.
  if (carriedTimeShifts.size() >= columns)
    stage.addTimeShiftTerms(carriedTimeShifts.data(), columns, rhs.data);
  stage.addEarlierColumnsDerivedStartTerms(columns, rhs.data);
  const unsigned head = std::min(t, sensitivityArray.size);
  const unsigned own = static_cast<unsigned>(stage.getNumActiveParameters()) * n;
  const unsigned length = std::min(own, sensitivityArray.size - head);
  utils::ArrayView ownIn(sensitivityCopy.data() + head, length);
  utils::ArrayView ownOut(rhs.data + head, length);
  stage.calculateSensitivitiesForward1stOrder(ownIn.get(), ownOut.get());
}

void IntegratorMultiStageMetaData::setSensitivities(const utils::Array<double>& sensitivityArray) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  const std::size_t t =
      std::min<std::size_t>(multiStageSensitivities.size(), sensitivityArray.size);
  std::copy(sensitivityArray.data, sensitivityArray.data + t, multiStageSensitivities.begin());
  utils::Array<double> own(static_cast<unsigned>(sensitivityArray.size - t));
  std::copy(sensitivityArray.data + t, sensitivityArray.data + sensitivityArray.size, own.data);
  stage.setSensitivities(own);
  // A grid step that an event cuts takes several integrations, each ending
  // here: the record is that of the last, at the grid point.
  if (currentStage > 0)
    recordMultiStageTimePoint(stage.getCurrentTimePointIndex(), true);
}

void IntegratorMultiStageMetaData::recordMultiStageTimePoint(unsigned timePoint, bool replace) {
  IntegratorSingleStageMetaData& stage = *stages[currentStage];
  // 1. The records are read in place: copying every record of this stage and
  // of the earlier ones at each time point made a pass quadratic in the
  // number of time points.
  const std::map<unsigned, TimePointData>& stageRecords = stage.getTimePointDataView().front();
  const auto own = stageRecords.find(timePoint);
  const TimePointData empty;
  const TimePointData& source = own != stageRecords.end() ? own->second : empty;
  // 2.
  TimePointData record;
  record.esoIndices = source.esoIndices;
  record.stateIndices = source.stateIndices;
  record.derivativeIndices = source.derivativeIndices;
  record.values = source.values;
  // The time of the record's own time point: time point 0 is recorded while
  // the stage already stands at the end of its first step.
  record.normalizedTime = stage.getNormalizedTimeOfTimePoint(timePoint);
  record.numActiveParameters = 0;
  // 3. The columns of the earlier stages' end records.
  record.parameterIndices = endColumnsBefore(currentStage);
  record.numActiveParameters = static_cast<int>(record.parameterIndices.size());
  // 4. The rows of the recorded states in the cross-stage sensitivities.
  const unsigned columns = static_cast<unsigned>(record.numActiveParameters);
  record.sensitivities =
      utils::Array<double>(static_cast<unsigned>(record.stateIndices.size()) * columns);
  getStateSensitivities(record.stateIndices, columns, numStatesOf(currentStage),
                        record.sensitivities);
  // 5. Time point 0 keeps its first record (the stage stands at the end of
  //    its first step when it is asked again); a grid point takes the last.
  if (replace)
    timePointData[currentStage].insert_or_assign(timePoint, std::move(record));
  else
    timePointData[currentStage].emplace(timePoint, std::move(record));
}

void IntegratorMultiStageMetaData::forgetEndColumnsFrom(unsigned stage) {
  if (earlierEndColumnStarts.size() > stage) {
    earlierEndColumns.resize(earlierEndColumnStarts[stage]);
    earlierEndColumnStarts.resize(stage);
  }
}

const std::vector<int>& IntegratorMultiStageMetaData::endColumnsBefore(unsigned stage) {
  forgetEndColumnsFrom(stage);
  // Each stage's end record (normalised time 1), its active columns shifted
  // by the columns of the stages before it; a stage without one adds none.
  while (earlierEndColumnStarts.size() < stage) {
    const std::size_t i = earlierEndColumnStarts.size();
    const int shift = static_cast<int>(earlierEndColumns.size());
    earlierEndColumnStarts.push_back(earlierEndColumns.size());
    const std::map<unsigned, TimePointData>& earlier = stages[i]->getTimePointDataView().front();
    const unsigned key = findTimePointByTime(earlier, 1.0);
    if (key == kNoTimePoint)
      continue;
    const TimePointData& end = earlier.at(key);
    const int count =
        std::min<int>(end.numActiveParameters, static_cast<int>(end.parameterIndices.size()));
    for (int j = 0; j < count; ++j)
      earlierEndColumns.push_back(end.parameterIndices[static_cast<std::size_t>(j)] + shift);
  }
  return earlierEndColumns;
}

void IntegratorMultiStageMetaData::getStateSensitivities(const std::vector<int>& stateIndices,
                                                         unsigned columns, unsigned stride,
                                                         utils::Array<double>& out) {
  if (multiStageSensitivities.empty())
    return;
  for (std::size_t i = 0; i < stateIndices.size(); ++i) {
    const int s = stateIndices[i];
    for (unsigned j = 0; j < columns; ++j) {
      const std::size_t target = static_cast<std::size_t>(columns) * i + j;
      if (target >= out.size)
        continue;
      // A registered variable that is no state, or a column the carried
      // matrix does not have, reads 0.
      const std::size_t source = static_cast<std::size_t>(stride) * j + static_cast<std::size_t>(s);
      const bool exists =
          s >= 0 && static_cast<unsigned>(s) < stride && source < multiStageSensitivities.size();
      out[static_cast<unsigned>(target)] = exists ? multiStageSensitivities[source] : 0.0;
    }
  }
}

void IntegratorMultiStageMetaData::calculateAdjointsReverse1stOrder(
    const utils::Array<double>& states, const utils::Array<double>& adjoints,
    utils::Array<double>& adjointRhs, utils::Array<double>& gradientRhs) {
  // The stage writes its integrand at its own sensitivity indices; the view
  // puts them at their global positions.
  const unsigned offset = offsetOf(currentStage);
  const unsigned count = static_cast<unsigned>(stages[currentStage]->getNumSensitivityParameters());
  const unsigned length =
      gradientRhs.size > offset ? std::min(count, gradientRhs.size - offset) : 0;
  utils::ArrayView slice(gradientRhs.data + std::min(offset, gradientRhs.size), length);
  stages[currentStage]->calculateAdjointsReverse1stOrder(states, adjoints, adjointRhs, slice.get());
  // The current stage's derived parameters behind the chain's parameters.
  const unsigned total = static_cast<unsigned>(getNumSensitivityParameters());
  const unsigned h = static_cast<unsigned>(getNumDerivedStartParameters());
  if (h > 0 && gradientRhs.size == total + h)
    stages[currentStage]->calculateDerivedParameterAdjointRhs(adjoints, gradientRhs.data + total);
}

int IntegratorMultiStageMetaData::getNumDerivedStartParameters() {
  return stages[currentStage]->getNumDerivedStartParameters();
}

void IntegratorMultiStageMetaData::setAdjointsAndGradient(
    const utils::Array<double>& adjoints, const utils::Array<double>& gradientArray) {
  unsigned offset = 0;
  for (unsigned i = 0; i < stages.size(); ++i) {
    const unsigned count = static_cast<unsigned>(stages[i]->getNumSensitivityParameters());
    utils::Array<double> slice(count);
    for (unsigned j = 0; j < count && offset + j < gradientArray.size; ++j)
      slice[j] = gradientArray[offset + j];
    if (i == currentStage)
      stages[i]->setAdjointsAndGradient(adjoints, slice);
    else
      stages[i]->updateAdjointsAndGradient(adjoints, slice);
    offset += count;
  }
  const unsigned h = static_cast<unsigned>(getNumDerivedStartParameters());
  if (h > 0 && gradientArray.size == offset + h)
    stages[currentStage]->addDerivedParameterAdjoints(gradientArray.data + offset);
}

std::vector<double> IntegratorMultiStageMetaData::getGradient() {
  std::vector<double> result(static_cast<std::size_t>(getNumSensitivityParameters()), 0.0);
  std::vector<double> extra;
  std::size_t offset = 0;
  for (const auto& stage : stages) {
    const std::size_t count = static_cast<std::size_t>(stage->getNumSensitivityParameters());
    const std::vector<double> g = stage->getGradient();
    for (std::size_t j = 0; j < count && j < g.size(); ++j)
      result[offset + j] = g[j];
    if (g.size() > count)
      extra.insert(extra.end(), g.begin() + static_cast<std::ptrdiff_t>(count), g.end());
    offset += count;
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

unsigned findTimePointByTime(const std::map<unsigned, TimePointData>& records, double t) {
  for (const auto& entry : records) {
    const double tau = entry.second.normalizedTime;
    if (tau - kTimePointTolerance <= t && t <= tau + kTimePointTolerance)
      return entry.first;
  }
  return kNoTimePoint;
}
