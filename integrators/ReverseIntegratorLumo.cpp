#include "integrators/ReverseIntegratorLumo.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "integrators/CheckpointedSweep.hpp"
#include "integrators/LumoErrors.hpp"
#include "integrators/LumoReverseState.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"

namespace {

// An adjoint pass or a backward step without a forward pass before it.
constexpr const char* kMissingReplayValues = "Missing Lumo forward replay values";

// One backward step's sweep over the steps of its grid step: the first
// sweep runs the forward integrate call's macro steps again and keeps each
// accepted step's size and column; later sweeps replay those steps from
// snapshots; the adjoint goes back over them one by one.
class LumoBackwardSweep : public CheckpointedSweep {
 public:
  // steps: the accepted steps of the forward span the sweep repeats.
  LumoBackwardSweep(LumoReverseState& state, int steps) : r(state), steps(steps) {}

 protected:
  bool firstSweepStep(int n) override {
    // The span ended after its last step: at its call's target, or at an
    // event the call went on through.
    if (n >= steps) {
      return false;
    }
    lumoMacroStep(r);
    if (r.finished) {
      return false;
    }
    history(n) = {r.lastStepSize, r.column};
    return true;
  }

  void replayStep(int n) override {
    const LumoStepRecord& step = history(n);
    lumoReplayStep(r, step.stepSize, step.lastColumn);
  }

  void storeSnapshot(int slot, int n) override {
    const std::size_t k = checkedSlot(slot);
    r.snapshotSteps[k] = n;
    r.snapshotTimes[k] = r.time;
    r.snapshotStates.col(slot) = r.workspace.currentStates;
    if (r.withSensitivities()) r.snapshotSensitivities[k] = r.workspace.currentSensitivities;
  }

  void restoreSnapshot(int slot) override {
    const std::size_t k = checkedSlot(slot);
    r.time = r.snapshotTimes[k];
    r.workspace.currentStates = r.snapshotStates.col(slot);
    if (r.withSensitivities()) r.workspace.currentSensitivities = r.snapshotSensitivities[k];
  }

  void startReverse() override {
    r.problem->getAdjoints(r.adjoints);
    r.gradient.setZero();
  }

  void reverseStep(int n) override {
    const LumoStepRecord& step = history(n);
    lumoAdjointStep(r, step.stepSize, step.lastColumn);
  }

 private:
  LumoStepRecord& history(int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= r.stepHistory.size()) {
      throw std::logic_error("Lumo reverse sweep: step " + std::to_string(n) +
                             " lies outside the step history");
    }
    return r.stepHistory[static_cast<std::size_t>(n)];
  }

  std::size_t checkedSlot(int slot) const {
    if (slot < 0 || slot >= kLumoSnapshots) {
      throw std::logic_error("Lumo reverse sweep: snapshot slot " + std::to_string(slot) +
                             " does not exist");
    }
    return static_cast<std::size_t>(slot);
  }

  LumoReverseState& r;
  int steps;
};

ReverseIntegratorLumo::StepControl stepControlOf(const LumoIntegrationState& s) {
  ReverseIntegratorLumo::StepControl c;
  c.stepSize = s.stepSize;
  c.lastStepSize = s.lastStepSize;
  c.error = s.error;
  c.previousError = s.previousError;
  c.targetColumn = s.targetColumn;
  c.acceptedSteps = s.acceptedSteps;
  c.rejectedSteps = s.rejectedSteps;
  c.firstStep = s.firstStep;
  c.finalStep = s.finalStep;
  c.lastStepRejected = s.lastStepRejected;
  c.workPerUnitStep.assign(s.workPerUnitStep, s.workPerUnitStep + kLumoColumns);
  c.optimalStepSizes.assign(s.optimalStepSizes, s.optimalStepSizes + kLumoColumns);
  return c;
}

void restoreStepControl(const ReverseIntegratorLumo::StepControl& c, LumoIntegrationState& s) {
  s.stepSize = c.stepSize;
  s.lastStepSize = c.lastStepSize;
  s.error = c.error;
  s.previousError = c.previousError;
  s.targetColumn = c.targetColumn;
  s.acceptedSteps = c.acceptedSteps;
  s.rejectedSteps = c.rejectedSteps;
  s.firstStep = c.firstStep;
  s.finalStep = c.finalStep;
  s.lastStepRejected = c.lastStepRejected;
  std::copy(c.workPerUnitStep.begin(), c.workPerUnitStep.end(), s.workPerUnitStep);
  std::copy(c.optimalStepSizes.begin(), c.optimalStepSizes.end(), s.optimalStepSizes);
}

std::string describeMismatch(double t, double tEnd, const ReverseIntegratorLumo::ReplayRecord& r) {
  std::ostringstream text;
  text.precision(17);
  text << "Lumo reverse step from normalised time " << t << " back to " << tEnd
       << " has no forward record: the record at its place covers " << r.time << " to "
       << r.endTime << ".";
  return text.str();
}

}  // namespace

ReverseIntegratorLumo::ReverseIntegratorLumo(std::shared_ptr<IntegratorMetaData> metadata,
                                             LumoOptions options,
                                             std::shared_ptr<DaeInitialization> daeInitialization,
                                             bool secondOrder)
    : ForwardIntegratorLumo(std::move(metadata), std::move(options),
                            std::move(daeInitialization), /*withSensitivities=*/true,
                            secondOrder),
      secondOrder(secondOrder) {}

ReverseIntegratorLumo::~ReverseIntegratorLumo() = default;

GenericIntegrator::ResultFlag ReverseIntegratorLumo::solve() {
  return GenericIntegratorReverse::solve();
}

GenericIntegrator::ResultFlag ReverseIntegratorLumo::solveForward() {
  replayRecords.clear();
  replayIndex = 0;
  return ForwardIntegratorLumo::solve();
}

void ReverseIntegratorLumo::solveReverse() {
  // Without a forward pass there is nothing to replay; the metadata is left
  // as it is.
  if (replayRecords.empty()) {
    throw std::runtime_error(kMissingReplayValues);
  }
  replayIndex = 0;
  GenericIntegratorReverse::solveReverse();
}

void ReverseIntegratorLumo::onIntegrationStart(const LumoIntegrationState& s) {
  beginRecord(s);
}

bool ReverseIntegratorLumo::watchesStepEvents() const {
  return true;
}

void ReverseIntegratorLumo::onStepEvent(const LumoIntegrationState& s) {
  // An event at the call's end changes the modes of the next call, which
  // marks them where it starts.
  if (lumoEndReached(s))
    return;
  pending.endTime = s.time;
  pending.steps = s.acceptedSteps - pending.control.acceptedSteps;
  replayRecords.push_back(std::move(pending));
  pending = ReplayRecord();
  beginRecord(s);
}

void ReverseIntegratorLumo::beginRecord(const LumoIntegrationState& s) {
  const LumoWorkspace& w = s.workspace;
  pending.time = s.time;
  pending.endTime = s.endTime;
  pending.callStart = s.startTime;
  pending.targetTime = s.endTime;
  pending.control = stepControlOf(s);
  pending.states.assign(w.currentStates.data(), w.currentStates.data() + w.currentStates.size());
  if (s.withSensitivities()) {
    pending.sensitivities.assign(w.currentSensitivities.data(),
                                 w.currentSensitivities.data() + w.currentSensitivities.size());
    pending.sensitivityColumns = static_cast<int>(w.currentSensitivities.cols());
  } else {
    pending.sensitivities.clear();
    pending.sensitivityColumns = 0;
  }
  pending.model = metadata->markModel();
}

int ReverseIntegratorLumo::integrate(double& t, double tEnd, utils::Array<double>& states,
                                     utils::Array<double>& sensitivities) {
  // The algebraic states are made consistent here, before the start values
  // are recorded, so that the record holds what the call starts from.
  if (!firstIntegrateCall && !reinitializeAlgebraicStates()) {
    return STEP_FAILED;
  }
  daeInitializationDone = true;
  recordsBeforeCall = replayRecords.size();
  int result = STEP_FAILED;
  try {
    result = ForwardIntegratorLumo::integrate(t, tEnd, states, sensitivities);
  } catch (...) {
    replayRecords.resize(recordsBeforeCall);
    throw;
  }
  if (result == TARGET_REACHED || result == MODEL_EVENT) {
    pending.endTime = t;
    pending.steps = lastCallAcceptedSteps - pending.control.acceptedSteps;
    replayRecords.push_back(std::move(pending));
  } else {
    replayRecords.resize(recordsBeforeCall);
  }
  pending = ReplayRecord();
  return result;
}

void ReverseIntegratorLumo::integrateReverse(double& t, double tEnd,
                                             utils::Array<double>& adjoints,
                                             utils::Array<double>& gradient) {
  // 1. The record of the forward call over this grid step: the one before
  //    the last used, the last one at the start of a pass.
  if (replayIndex == 0) {
    replayIndex = replayRecords.size();
  }
  if (replayIndex == 0) {
    throw std::runtime_error(kMissingReplayValues);
  }
  --replayIndex;
  const ReplayRecord& record = replayRecords[static_cast<std::size_t>(replayIndex)];
  // Both passes pass over the same short grid steps and the same events; a
  // record that does not end here, or reaches back before the grid step,
  // means they did not. One that starts within the tolerance of the grid
  // step's start covers the rest of it.
  constexpr double kMatch = GenericIntegratorForward::kGridPointTolerance;
  const bool reachesGridStepStart = std::abs(record.time - tEnd) <= kMatch;
  if (!(std::abs(record.endTime - t) <= kMatch &&
        (reachesGridStepStart || (record.time > tEnd && record.time < t)))) {
    throw std::runtime_error(describeMismatch(t, tEnd, record));
  }
  const double start = reachesGridStepStart ? tEnd : record.time;

  // 2. The model in the modes of the forward call, and the record as the
  //    start of the re-integration.
  metadata->returnModelTo(record.model);
  const Eigen::Index n = static_cast<Eigen::Index>(record.states.size());
  problem->setStartValues(
      Eigen::Map<const Eigen::VectorXd>(record.states.data(), n),
      Eigen::Map<const Eigen::MatrixXd>(record.sensitivities.data(), n,
                                        record.sensitivityColumns));
  try {
    backwardStep(record, start, adjoints, gradient);
  } catch (...) {
    problem->clearStartValues();
    throw;
  }
  problem->clearStartValues();
  t = start;
}

void ReverseIntegratorLumo::backwardStep(const ReplayRecord& record, double start,
                                         utils::Array<double>& adjoints,
                                         utils::Array<double>& gradient) {
  // 1. The variant: a first-order adjoint needs no sensitivities, and the
  //    states' error control does not look at them with
  //    FAST_SENSITIVITIES, so those sweeps take the same steps without them.
  //    The error-controlled variant carries them because they steer the
  //    steps; second order because its adjoint right-hand side reads them.
  LumoSensitivityStrategy strategy = activeStrategy();
  if (!secondOrder && strategy == FAST_SENSITIVITIES) {
    strategy = NO_SENSITIVITIES;
  }
  //    The first sweep stands where the forward span started, with its
  //    call's target (which bounds its steps) and its step control.
  LumoReverseState r(*problem, strategy);
  setUpIntegration(r, record.callStart, record.targetTime);
  r.time = start;
  restoreStepControl(record.control, r);
  if (r.withSensitivities() && r.workspace.currentSensitivities.cols() !=
                                   problem->getNumActiveParameters()) {
    throw std::invalid_argument("Lumo checkpoint has an invalid sensitivity layout");
  }
  lumoSetUpReverseWorkspace(r);
  // The sweep's macro steps count apart from the forward pass's.
  LumoStatistics sweepCounts;
  r.statistics = &sweepCounts;

  // 2. The sweep.
  LumoBackwardSweep sweep(r, record.steps);
  const CheckpointStatistics work = sweep.run(kLumoSnapshots);
  statistics.reverseGridSteps += 1;
  statistics.factorizations += sweepCounts.factorizations;
  statistics.freshFactorizations += sweepCounts.freshFactorizations;
  statistics.sweepSteps += sweepCounts.acceptedSteps;
  statistics.sweepRejectedSteps += sweepCounts.rejectedSteps;
  statistics.forwardSweeps += work.forwardSweeps;
  statistics.snapshots += work.snapshots;
  statistics.restores += work.restores;
  statistics.recomputedSteps += work.recomputedSteps;
  statistics.adjointSteps += work.reverseSteps;
  statistics.secondOrderExtraColumns += sweepCounts.secondOrderExtraColumns;
  statistics.secondOrderSplits += sweepCounts.secondOrderSplits;
  statistics.longestSweep = std::max(statistics.longestSweep, work.forwardSteps);

  // 3. The results.
  if (static_cast<int>(r.adjoints.size()) != static_cast<int>(adjoints.size) ||
      r.gradient.size() != static_cast<Eigen::Index>(gradient.size)) {
    throw std::runtime_error("Unexpected Lumo reverse result size");
  }
  std::copy(r.adjoints.data(), r.adjoints.data() + r.adjoints.size(), adjoints.data);
  std::copy(r.gradient.data(), r.gradient.data() + r.gradient.size(), gradient.data);
}

void ReverseIntegratorLumo::computeInitialPointAdjoints(utils::Array<double>& adjoints,
                                                       utils::Array<double>& gradient) {
  if (replayRecords.empty()) {
    throw std::runtime_error("Missing Lumo initial-point values");
  }
  if (replayIndex >= replayRecords.size()) {
    throw std::runtime_error("Invalid Lumo reverse checkpoint index");
  }
  const ReplayRecord& record = replayRecords[static_cast<std::size_t>(replayIndex)];
  metadata->returnModelTo(record.model);
  const Eigen::Index n = static_cast<Eigen::Index>(record.states.size());
  const Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(record.states.data(), n);
  const Eigen::MatrixXd S =
      Eigen::Map<const Eigen::MatrixXd>(record.sensitivities.data(), n, record.sensitivityColumns);
  lumoInitialPointAdjoints(*problem, record.time, y, S, adjoints.data,
                           static_cast<int>(adjoints.size), gradient.data,
                           static_cast<int>(gradient.size));
}

unsigned ReverseIntegratorLumo::getAdjointSize() {
  return static_cast<unsigned>(problem->getNumStates() * problem->getNumAdjointColumns());
}

unsigned ReverseIntegratorLumo::getGradientSize() {
  return static_cast<unsigned>(problem->getGradientSize());
}

// -------------------------------------------------------------- second order

namespace {

LumoOptions withSensitivityStrategy(LumoOptions options) {
  if (options.sensitivityStrategy != FAST_SENSITIVITIES &&
      options.sensitivityStrategy != ERROR_CONTROLLED_SENSITIVITIES) {
    throw std::invalid_argument(
        "Second-order Lumo needs a sensitivity strategy: its adjoint right-hand side reads the "
        "forward sensitivities");
  }
  return options;
}

}  // namespace

Rev2ndOrdIntegratorLumo::Rev2ndOrdIntegratorLumo(
    std::shared_ptr<IntegratorMetaData2ndOrder> metadata, LumoOptions options,
    std::shared_ptr<DaeInitialization> daeInitialization)
    : ForwardIntegratorLumo(metadata, withSensitivityStrategy(options), daeInitialization,
                            /*withSensitivities=*/true, /*secondOrder=*/true),
      ReverseIntegratorLumo(metadata, options, daeInitialization, /*secondOrder=*/true) {}

Rev2ndOrdIntegratorLumo::~Rev2ndOrdIntegratorLumo() = default;
