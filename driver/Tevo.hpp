#pragma once

// The run objects: one run of one converted problem, filling one internal
// result record. TevoFactory builds them; a run object owns the integrator
// or optimizer it was built over.

#include <chrono>
#include <functional>
#include <vector>

#include "core/TevoObject.hpp"
#include "input_conversion/TevoOutput.hpp"

class Tevo : public TevoObject {
 public:
  ~Tevo() override = default;

  // Executes the run once and writes its result into `output`. A failure
  // leaves by exception; `output` then holds the stage outputs that could
  // still be fetched, and no caller should take it for a result.
  virtual void run(TevoOutput::Output& output) = 0;

 protected:
  using StageFetch = std::function<std::vector<TevoOutput::StageOutput>()>;

  // Runs `body`. When it fails, the stage outputs are fetched once more
  // into `output.stages`, and the failure leaves unchanged. When that fetch
  // fails as well, NoOutputException leaves instead: made from the first
  // failure when that is a std::exception (after "Could not get proper
  // output" on channel 0 at level 3), without a cause and unlogged
  // otherwise.
  void runGuarded(TevoOutput::Output& output, const std::function<void()>& body,
                  const StageFetch& fetchStages);

  // Seconds on the monotonic clock since `start`.
  static double secondsSince(std::chrono::steady_clock::time_point start);
};
