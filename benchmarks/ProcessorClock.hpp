// Processor time of the benchmark process in seconds, to the nanosecond.
// The timed runs are single-threaded (OMP_NUM_THREADS=1,
// OPENBLAS_NUM_THREADS=1), so on a quiet machine it equals the wall time;
// on a loaded one it leaves out the time the process waited for a core.
#pragma once

#include <time.h>

inline double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}
