// Checkpoint schedules of the reverse sweeps: which forward states to keep
// as snapshots, when to restore them and which steps to recompute, so that a
// forward integration of c steps can be swept backwards with a fixed number
// of snapshots.
#pragma once

#include <memory>
#include <vector>

// What the caller does next; the values are fixed.
enum CheckpointAction {
  ADVANCE = 0,         // integrate forward from previousStep to currentStep
  TAKESHOT = 1,        // save the state at currentStep into checkpointSlot
  RESTORE = 2,         // reload the snapshot in checkpointSlot; it is at currentStep
  START_REVERSE = 3,   // the caller stands at the last state: seed the adjoint there
  REVERSE_STEP = 4,    // the caller stands at state currentStep: adjoin step currentStep
  TERMINATE = 5,       // done; repeated on every further call
  SCHEDULE_ERROR = 6   // the schedule cannot serve this call sequence; end as on TERMINATE
};

// Work of one driver, for the integrator statistics.
struct CheckpointStatistics {
  long snapshots = 0;        // TAKESHOT answers
  long restores = 0;         // RESTORE answers
  long forwardSteps = 0;     // steps of the first forward sweep (online mode)
  long recomputedSteps = 0;  // steps advanced again after the first sweep
  long forwardSweeps = 0;    // the first sweep plus every re-integration from a snapshot
  long reverseSteps = 0;     // REVERSE_STEP answers
};

class CheckpointSchedule;
class SnapshotTable;

// One driver per sweep, a local of the caller. Steps are numbered from 0
// (the start); step m integrates from state m to state m + 1.
//
// Protocol:
// 1. Online mode (the forward sweep, whose length is not known yet): the
//    answers are ADVANCE and TAKESHOT. The first answer is TAKESHOT of state
//    0 into slot 0; then states 0, 1, 2, ... are stored one by one until every
//    slot holds one; after that a state is stored in place of the snapshot
//    whose loss costs least, when that lowers the work of the backward sweep.
//    When the sweep reaches its end after c steps (it then holds state c),
//    the caller calls switchToOffline(c + 1) and keeps asking.
// 2. Offline mode: START_REVERSE first, then for m = c-1 down to 0: RESTORE,
//    ADVANCE and TAKESHOT answers that bring the caller to state m, then
//    REVERSE_STEP for step m. After step 0: TERMINATE.
// 3. SCHEDULE_ERROR, then and from then on, for what the schedule cannot
//    serve: no or more than kMaxSnapshots snapshots, a switch to no step or
//    beyond the step the caller was sent to, a backward sweep that would
//    advance some step more than kMaxRepetitions times (answered instead of
//    START_REVERSE). The backward sweep is then incomplete: a failure.
// The driver owns the bookkeeping of the snapshots (which slot holds which
// step), not the snapshots: the caller stores them.
//
// Cost: with s snapshots, the offline part recomputes at most
// r c - C(s + r, s + 1) forward steps (r the least repetition number with
// C(s + r, s) >= c), the forward work of the optimal binomial schedule for a
// sweep of c steps known in advance; the snapshots the online sweep placed
// usually save most of that.
class CheckpointDriver {
 public:
  static constexpr int kMaxSnapshots = 10000;
  // A schedule that would advance some step more often than this is refused.
  static constexpr int kMaxRepetitions = 6400;

  // Online mode. More than kMaxSnapshots or fewer than one snapshot make
  // every answer SCHEDULE_ERROR.
  explicit CheckpointDriver(int snapshots);
  ~CheckpointDriver();
  CheckpointDriver(const CheckpointDriver&) = delete;
  CheckpointDriver& operator=(const CheckpointDriver&) = delete;

  // previousStep := currentStep, then the next action of the schedule.
  CheckpointAction nextAction();
  // Only in online mode (else ignored): the sweep ended after steps - 1 steps
  // and stands at state steps - 1; the binomial schedule takes over with the
  // snapshots taken so far.
  void switchToOffline(int steps);

  // The snapshot slot of the last TAKESHOT or RESTORE; -1 before the first.
  int checkpointSlot() const { return slot; }
  // The step the caller is at, or is to be brought to by ADVANCE.
  int currentStep() const { return current; }
  // currentStep before the last nextAction.
  int previousStep() const { return previous; }
  bool isOnline() const { return online; }
  int getSnapshots() const { return snapshots; }
  const CheckpointStatistics& getStatistics() const { return statistics; }

 private:
  CheckpointAction ask();
  void count(CheckpointAction action);

  int snapshots;
  bool online = true;
  int onlinePhase = 1;
  int slot = -1;
  int current = 0;
  int previous = 0;
  bool lastWasRestore = false;
  std::unique_ptr<SnapshotTable> table;
  std::unique_ptr<CheckpointSchedule> schedule;  // null: every answer is SCHEDULE_ERROR
  CheckpointStatistics statistics;
};
