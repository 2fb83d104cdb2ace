#pragma once

// The processor time the calling thread has used so far: what the tests
// bound a refusal's work by, since a loaded machine does not stretch it.

#include <time.h>

#include <chrono>

namespace call_test {

inline std::chrono::nanoseconds threadProcessorTime() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

}  // namespace call_test
