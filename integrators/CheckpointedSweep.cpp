#include "integrators/CheckpointedSweep.hpp"

#include <stdexcept>
#include <string>

CheckpointStatistics CheckpointedSweep::run(int snapshots) {
  CheckpointDriver driver(snapshots);
  bool firstSweep = true;
  int n = 0;  // the step at whose start the forward state stands
  for (;;) {
    switch (driver.nextAction()) {
      case ADVANCE: {
        n = driver.previousStep();
        const int target = driver.currentStep();
        if (!firstSweep) {
          while (n < target)
            replayStep(n++);
          break;
        }
        // The first sweep learns its length when a step finds the end: the
        // offline schedule gets one step more than were taken, the final state.
        while (n < target) {
          if (!firstSweepStep(n)) {
            driver.switchToOffline(n + 1);
            firstSweep = false;
            break;
          }
          ++n;
        }
        break;
      }
      case TAKESHOT:
        storeSnapshot(driver.checkpointSlot(), n);
        break;
      case RESTORE:
        restoreSnapshot(driver.checkpointSlot());
        n = driver.currentStep();
        break;
      case START_REVERSE:
        startReverse();
        break;
      case REVERSE_STEP:
        n = driver.currentStep();
        reverseStep(n);
        break;
      case TERMINATE:
        return driver.getStatistics();
      default:
        throw std::runtime_error("The checkpoint schedule with " + std::to_string(snapshots) +
                                 " snapshots cannot serve this sweep (at step " +
                                 std::to_string(n) + "); the adjoint sweep was not completed.");
    }
  }
}
