// A host program for the tests that run calls under an allocator other than
// glibc's (HostAllocatorCallsTest.cpp): the allocator can only be put in
// place when a process starts (LD_PRELOAD), so the test starts this program
// as a child with it preloaded.
//
//   tevo_allocator_host [THREADS]
//
// THREADS threads (default 8), released together, each run one small
// simulation through runTevo with an input and a logger of its own: energy_xyz with
// u = 1 on four intervals over [0, 1], whose end states are
// x(1) = y(1) = 1 and z(1) = 1/2 (EnergyInputs.hpp). The first line on
// standard output names the file the process's malloc comes from, so that
// the test sees the preloaded allocator in place; then one line per thread,
// "ok" or what went wrong. The exit code is 0 when every call met its truth,
// 1 otherwise; a crash ends the process by its signal.

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

constexpr int kDefaultThreads = 8;
constexpr unsigned kIntervals = 4;
// Lumo integrates the piecewise-polynomial trajectories of energy_xyz
// (degree at most 2) almost exactly.
constexpr double kTolerance = 1e-9;

// The shared object that defines the process's malloc.
std::string mallocSource() {
  Dl_info info{};
  void* const allocator = dlsym(RTLD_DEFAULT, "malloc");
  if (allocator == nullptr || dladdr(allocator, &info) == 0 || info.dli_fname == nullptr)
    return "unknown";
  return info.dli_fname;
}

UserInput::Input smallSimulation() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {call_test::energyStage(1.0, kIntervals, 1.0, false)};
  input.finalIntegration = false;
  return input;
}

// "ok" when the call's end states meet their truth, else what is wrong.
std::string checkedCall(const UserInput::Input& input) {
  try {
    const UserOutput::Output result =
        runTevo(input, std::make_shared<call_test::JournalLogger>());
    if (result.stages.size() != 1)
      return "the result has " + std::to_string(result.stages.size()) + " stages";
    const UserOutput::StageOutput& stage = result.stages.front();
    const double truth[] = {1.0, 1.0, 0.5};
    const char* const names[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
      const double value = call_test::finalValue(stage, names[i]);
      if (!(std::fabs(value - truth[i]) <= kTolerance))
        return std::string(names[i]) + "(1) = " + std::to_string(value);
    }
    return "ok";
  } catch (const std::exception& e) {
    return std::string("exception: ") + e.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : kDefaultThreads;
  if (threads <= 0) {
    std::fprintf(stderr, "usage: tevo_allocator_host [THREADS > 0]\n");
    return 2;
  }
  std::printf("malloc from %s\n", mallocSource().c_str());
  std::fflush(stdout);

  // An input of its own for each call: a call caches its model in the input.
  const std::vector<UserInput::Input> inputs(static_cast<std::size_t>(threads), smallSimulation());
  std::vector<std::string> outcomes(static_cast<std::size_t>(threads));
  std::atomic<int> waiting{threads};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Started together: the first calls of a process meet in the
      // allocator while its state is being set up.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      outcomes[static_cast<std::size_t>(t)] = checkedCall(inputs[static_cast<std::size_t>(t)]);
    });
  }
  for (std::thread& thread : pool) thread.join();

  int failures = 0;
  for (const std::string& outcome : outcomes) {
    std::printf("%s\n", outcome.c_str());
    failures += outcome != "ok";
  }
  return failures == 0 ? 0 : 1;
}
