// The loop of a checkpointed backward sweep: one forward integration whose
// number of steps is found only by integrating, swept backwards with a fixed
// number of snapshots of its states.
#pragma once

#include "integrators/CheckpointDriver.hpp"

// A subclass holds the forward state (the state at the step the sweep stands
// at), its snapshots and the adjoint, and supplies the steps; `run` asks a
// CheckpointDriver what to do next and calls them:
//  - the first sweep integrates step after step (firstSweepStep) until a call
//    finds the end reached, storing snapshots where the schedule says;
//  - then the adjoint is seeded at the final state (startReverse), and for
//    the steps from the last to the first the state of the step is brought
//    back (restoreSnapshot, replayStep, storeSnapshot) and the step adjoined
//    (reverseStep).
// Which steps are stored and recomputed depends on the schedule; what the
// steps compute must not: replayStep repeats exactly what firstSweepStep did
// at that step.
class CheckpointedSweep {
 public:
  virtual ~CheckpointedSweep() = default;

  // Runs the whole sweep with `snapshots` snapshot slots and returns the
  // schedule's work. A schedule that cannot serve the sweep raises
  // std::runtime_error: the adjoint would be incomplete.
  CheckpointStatistics run(int snapshots);

 protected:
  // From state n, the first time: integrates step n and returns true, or
  // returns false, taking no step, when state n is the end of the sweep.
  virtual bool firstSweepStep(int n) = 0;
  // From state n: integrates step n again as the first sweep did.
  virtual void replayStep(int n) = 0;
  // Keeps the current state (at step n) in the slot.
  virtual void storeSnapshot(int slot, int n) = 0;
  // Makes the state kept in the slot current.
  virtual void restoreSnapshot(int slot) = 0;
  // At the final state: seeds the adjoint.
  virtual void startReverse() = 0;
  // At state n: carries the adjoint back over step n.
  virtual void reverseStep(int n) = 0;
};
