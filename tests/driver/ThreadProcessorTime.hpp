#pragma once

// The calling thread's own times, for the tests that bound what a call on
// that thread does by time.
//
// Processor time (threadProcessorTime) leaves out the time the thread waits
// for a processor, but a loaded machine still stretches it: the system time
// of page faults and of the memory the kernel hands out grows with the
// machine's traffic, and caches are shared with other processes: a refusal
// that took under a second of it alone took 1.2 s beside other work. So a
// test bounds what a call must not do by counts (residual calls,
// the memory it takes) and gives a bound on processor time as a wide
// margin, ten times the call's own cost or more (kRefusalWork).
//
// Time asleep (TimeAsleep) is the wall time less the time the thread ran
// and the time it waited for a processor, as Linux counts them for it
// (/proc/thread-self/schedstat): the pauses the thread took itself, a
// sleep or a read that blocks. A loaded machine makes the thread wait for
// a processor, not sleep, so a call that takes no pause sleeps next to
// nothing on any machine.

#include <time.h>

#include <chrono>
#include <fstream>
#include <optional>

namespace call_test {

inline std::chrono::nanoseconds threadProcessorTime() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// The processor time a refused call may take on its thread: the refusals of
// the tests take up to about 1.3 s (a multiple-shooting problem of 20,000
// states, estimated and refused), and the sanitizers make them about five
// times slower. A value that sized a loop would run for minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds kRefusalWork{180};
#else
inline constexpr std::chrono::seconds kRefusalWork{30};
#endif

// The time the calling thread has spent asleep since the object was made;
// made and read on the same thread.
class TimeAsleep {
 public:
  TimeAsleep() : wallStart(std::chrono::steady_clock::now()), busyStart(busy()) {}

  // Empty where the kernel keeps no such counts for the thread.
  std::optional<std::chrono::nanoseconds> elapsed() const {
    const std::optional<std::chrono::nanoseconds> busyEnd = busy();
    const std::chrono::nanoseconds wall = std::chrono::steady_clock::now() - wallStart;
    if (!busyStart || !busyEnd)
      return std::nullopt;
    return wall - (*busyEnd - *busyStart);
  }

 private:
  // The thread's time on a processor and waiting for one. The file's own
  // count of the time on a processor (its first number) lags by up to a
  // scheduler tick while the thread runs; the processor-time clock does
  // not.
  static std::optional<std::chrono::nanoseconds> busy() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long ran = 0, waited = 0;
    if (!(schedstat >> ran >> waited))
      return std::nullopt;
    return threadProcessorTime() + std::chrono::nanoseconds(waited);
  }

  std::chrono::steady_clock::time_point wallStart;
  std::optional<std::chrono::nanoseconds> busyStart;
};

}  // namespace call_test
