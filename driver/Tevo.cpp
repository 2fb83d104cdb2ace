/*
 * Holds the guarded execution that every run object's run wraps its work in, and the monotonic
 * timer that Simulation uses to measure its integration.
 */
#include "driver/Tevo.hpp"

#include <exception>

#include "driver/TevoException.hpp"

void Tevo::runGuarded(TevoOutput::Output& output, const std::function<void()>& body,
                      const StageFetch& fetchStages) {
  try {
    body();
  } catch (const std::exception& failure) {
    try {
      output.stages = fetchStages();
    } catch (...) {
      logger->print(0, 3, "Could not get proper output");
      logger->newlineAndFlush(0, 3);
      throw NoOutputException(failure);
    }
    // The bare rethrow passes on the body's original exception with its full type, not a copy
    // sliced to std::exception.
    throw;
  } catch (...) {
    try {
      output.stages = fetchStages();
    } catch (...) {
      throw NoOutputException();
    }
    throw;
  }
}

double Tevo::secondsSince(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Example: 1.5 ms elapsed is 1500000 ns, which gives 0.0015 seconds.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e9;
}
