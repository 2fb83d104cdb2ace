// What a call holds, against the conversion's estimate of it: whole calls in
// a child process of their own, whose peak resident size the parent reads
// (wait4), beside the estimate the conversion makes of the same input.
//
// The model's structure: a model of many states and few nonzeros per row
// holds little (the sparse solver of Lumo, the model's sparse Jacobian), so
// a simulation of the banded chain band20000 (20,000 states, 5 nonzeros per
// row) runs, and its peak lies below the estimate. The estimate had taken
// some 50 bytes per square of the states whatever the structure (19 GB for
// this model, which peaks at about 100 MB) and refused it.
//
// Per-point result files: writing a point's file holds the point's result
// beside the call's own records. What that adds to the peak of a call
// (multiple shooting over 1000 one-interval stages of energy_xyz, whose
// point file is some hundred MB) is counted by the estimate: the peak with
// the files stays within the peak without them plus what the estimate adds
// for them. The estimate had left the files out, and the point's result was
// converted from two copies of its stages.
//
// The consistent initialization: it solves the algebraic equations block
// by block, each with a dense Jacobian over the block alone, and the
// estimate counts the largest block's. A ring of 2000 coupled algebraic
// states beside 18,000 of one equation each runs within its estimate, and
// what its initialization adds to the peak, against the same call with a
// ring of 2 and 20,000 singletons, lies within what the estimate adds for
// it. A ring of all 20,000 (a dense Jacobian of 3.2 GB, and as much again
// for the solver's factors) is refused at once, naming the initialization.
// Before, each block's Jacobian and its copy had a row per algebraic state
// of the model: the 2000-ring call peaked at 647 MiB against an estimate of
// 147 MiB.
//
// Models: band20000 (x_i' = A - x_i + c sum_{|j-i|<=2} x_j, c = 0.1; away
// from the ends of the chain every state follows x' = A - x / 2, so the
// middle state is x(t) = 2 A (1 - exp(-t / 2)), the ends reaching it only
// after some thousands of couplings); energy_xyz (StageChain.hpp);
// algebraic_blocks (x' = -x, x(0) = 1; a ring 0 = 2 y_i + y_i^3 - y_{i+1} -
// x - x^3 and singletons 0 = z_j + z_j^3 - x - x^3, every algebraic state
// equal to x = exp(-t) once consistent; algebraic_blocks.cpp).

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AlgebraicBlocksInputs.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputTotals.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;

// Under the sanitizers a call's resident size is mostly theirs (shadow
// memory, the quarantine of freed blocks): the calls run and their results
// are checked, but their peaks say nothing of the library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeaksAreTheLibrarys = false;
#else
constexpr bool kPeaksAreTheLibrarys = true;
#endif
using UserInput::ParameterGridInput;
using UserInput::ParameterInput;

constexpr unsigned long long kKiB = 1024;

// A channel that drops what it gets: the reports are made as for a host
// that writes them as they come.
class DroppingChannel : public OutputChannel {
 public:
  void write(const std::string&) override {}
  void flush() override {}
};

// What a child's call returned, and the child's peak.
struct ChildCall {
  bool exited = false;
  long stages = 0;
  double value = std::nan("");
  unsigned long long peakBytes = 0;
};

// Runs `input` in a child process with channels 0 to 10 that drop what they
// get; `read` takes the number the test checks from the result.
template <class Read>
ChildCall runInChild(const UserInput::Input& input, Read&& read) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(channel[0]);
    auto logger = std::make_shared<Logger>();
    for (int id = 0; id <= 10; ++id) logger->setChannel(id, std::make_shared<DroppingChannel>());
    const UserOutput::Output output = runTevo(input, logger);
    const double report[2] = {static_cast<double>(output.stages.size()),
                              output.stages.empty() ? std::nan("") : read(output)};
    const bool written = ::write(channel[1], report, sizeof report) == sizeof report;
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  double report[2] = {0.0, std::nan("")};
  const bool received = ::read(channel[0], report, sizeof report) == sizeof report;
  ::close(channel[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  ChildCall call;
  call.exited = received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  call.stages = static_cast<long>(report[0]);
  call.value = report[1];
  call.peakBytes = static_cast<unsigned long long>(usage.ru_maxrss) * kKiB;
  return call;
}

// The conversion's estimate of what `input` holds (its models loaded here).
input_checks::CallFootprint estimateOf(const UserInput::Input& input) {
  InputConverter converter;
  converter.setLogger(std::make_shared<Logger>());
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  return input_checks::callFootprint(
      input, recordedStagePoints(input, converted.integratorInput.integratorMetaData.stages));
}

// The value of `name` at the end of the last stage.
double endValue(const UserOutput::Output& output, const std::string& name) {
  for (const UserOutput::StateOutput& state : output.stages.back().integrator.states)
    if (state.name == name && !state.grid.values.empty()) return state.grid.values.back();
  return std::nan("");
}

TEST(CallMemory, ASparseModelOfTwentyThousandStatesRunsBelowItsEstimate) {
  constexpr int kStates = 20000;
  constexpr double kA = 1.0;
  constexpr double kDuration = 1.0;
  // Lumo's default tolerances, with room for the error it accumulates.
  constexpr double kRelativeTolerance = 1e-4;
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("band20000");
  stage.integrator.duration.value = kDuration;
  ParameterInput a;
  a.name = "A";
  a.lowerBound = 0.5;
  a.upperBound = 2.0;
  a.grids = {ParameterGridInput(1, ParameterGridInput::PIECEWISE_CONSTANT)};
  a.grids.front().values = {kA};
  stage.integrator.parameters = {a};
  stage.integrator.plotGridResolution = 10;
  stage.treatObjective = false;
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;

  const input_checks::CallFootprint estimate = estimateOf(input);
  EXPECT_LE(estimate.bytes, UserInput::Limits::kCallMemoryBudget);
  const std::string middle = "x" + std::to_string(kStates / 2);
  const ChildCall call =
      runInChild(input, [&](const UserOutput::Output& output) { return endValue(output, middle); });

  ASSERT_TRUE(call.exited);
  ASSERT_EQ(call.stages, 1) << "refused";
  const double exact = 2.0 * kA * (1.0 - std::exp(-kDuration / 2.0));
  EXPECT_NEAR(call.value, exact, kRelativeTolerance * exact);
  if (kPeaksAreTheLibrarys) {
    EXPECT_LE(call.peakBytes, estimate.bytes)
        << "peak " << call.peakBytes / (kKiB * kKiB) << " MiB, estimate "
        << estimate.bytes / (kKiB * kKiB) << " MiB";
  }
}

class PointFileMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("tevo_call_memory_points_" + std::to_string(::getpid()));
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
};

TEST_F(PointFileMemory, WhatTheFilesAddToThePeakIsInTheEstimate) {
  constexpr unsigned kStages = 1000;
  constexpr double kEndValueTolerance = 1e-10;
  const stage_chain::StageChain chain =
      stage_chain::stageChain(kStages, stage_chain::Kind::MULTIPLE_SHOOTING);
  UserInput::Input withFiles = chain.input;
  withFiles.callback.logFullOutput = true;
  withFiles.callback.path = folder.string();

  const input_checks::CallFootprint without = estimateOf(chain.input);
  const input_checks::CallFootprint with = estimateOf(withFiles);
  const auto yEnd = [](const UserOutput::Output& output) { return endValue(output, "y"); };
  const ChildCall plain = runInChild(chain.input, yEnd);
  const ChildCall filed = runInChild(withFiles, yEnd);

  // Both run to the chain's exact end value; the one point of the
  // evaluation got its file.
  ASSERT_TRUE(plain.exited && filed.exited);
  ASSERT_EQ(plain.stages, static_cast<long>(kStages));
  ASSERT_EQ(filed.stages, static_cast<long>(kStages));
  EXPECT_NEAR(plain.value, chain.yEnd, kEndValueTolerance * chain.yEnd);
  EXPECT_NEAR(filed.value, chain.yEnd, kEndValueTolerance * chain.yEnd);
  EXPECT_TRUE(fs::is_regular_file(folder / "user_output_iteration_0000.json"));
  // The files are a part of the estimate, and what they add to the peak
  // lies within it.
  EXPECT_GT(with.bytes, without.bytes);
  if (kPeaksAreTheLibrarys) {
    EXPECT_LE(filed.peakBytes, plain.peakBytes + (with.bytes - without.bytes))
        << "with the files " << filed.peakBytes / (kKiB * kKiB) << " MiB, without "
        << plain.peakBytes / (kKiB * kKiB) << " MiB, counted for them "
        << (with.bytes - without.bytes) / (kKiB * kKiB) << " MiB";
  }
}

// The largest distance of an algebraic state from x at the end.
double largestDistanceFromX(const UserOutput::Output& output) {
  const std::vector<UserOutput::StateOutput>& states = output.stages.back().integrator.states;
  double largest = 0.0;
  for (const UserOutput::StateOutput& state : states)
    largest =
        std::max(largest, std::fabs(state.grid.values.back() - states.front().grid.values.back()));
  return largest;
}

TEST(CallMemory, TheConsistentInitializationHoldsWithinItsPartOfTheEstimate) {
  if (!kPeaksAreTheLibrarys) {
    // Its point is the peaks; the code the calls run runs under the
    // sanitizers in ManyAlgebraicStates. Two models of 20,000 states, the
    // check of their mass matrices and hybrj's QR steps on the ring of 2000
    // take minutes there.
    GTEST_SKIP() << "peaks are the sanitizers' own";
  }
  // Every algebraic state equals x at the consistent point; what the
  // integration adds to that over 0.1 time units is round-off.
  constexpr double kConsistent = 1e-12;
  const UserInput::Input ring =
      call_test::algebraicBlocksSimulation("blocks_ring2000_singletons18000");
  const UserInput::Input pair =
      call_test::algebraicBlocksSimulation("blocks_ring2_singletons20000");
  const input_checks::CallFootprint ringEstimate = estimateOf(ring);
  const input_checks::CallFootprint pairEstimate = estimateOf(pair);
  EXPECT_LE(ringEstimate.bytes, UserInput::Limits::kCallMemoryBudget);

  const ChildCall pairCall = runInChild(pair, largestDistanceFromX);
  ASSERT_TRUE(pairCall.exited);
  ASSERT_EQ(pairCall.stages, 1) << "refused";
  EXPECT_LE(pairCall.value, kConsistent);
  EXPECT_LE(pairCall.peakBytes, pairEstimate.bytes)
      << "peak " << pairCall.peakBytes / (kKiB * kKiB) << " MiB, estimate "
      << pairEstimate.bytes / (kKiB * kKiB) << " MiB";

  const ChildCall ringCall = runInChild(ring, largestDistanceFromX);
  ASSERT_TRUE(ringCall.exited);
  ASSERT_EQ(ringCall.stages, 1) << "refused";
  EXPECT_LE(ringCall.value, kConsistent);
  EXPECT_LE(ringCall.peakBytes, ringEstimate.bytes)
      << "peak " << ringCall.peakBytes / (kKiB * kKiB) << " MiB, estimate "
      << ringEstimate.bytes / (kKiB * kKiB) << " MiB";
  // The ring's initialization on its own: what it adds to the peak lies
  // within what the estimate adds for it.
  EXPECT_LE(ringCall.peakBytes - std::min(ringCall.peakBytes, pairCall.peakBytes),
            ringEstimate.bytes - pairEstimate.bytes)
      << "the ring adds " << (ringCall.peakBytes - pairCall.peakBytes) / (kKiB * kKiB)
      << " MiB to the peak, the estimate "
      << (ringEstimate.bytes - pairEstimate.bytes) / (kKiB * kKiB) << " MiB";
}

TEST(CallMemory, ARingOfTwentyThousandAlgebraicStatesIsRefusedForItsInitialization) {
  try {
    estimateOf(call_test::algebraicBlocksSimulation("blocks_ring20000_singletons0"));
    ADD_FAILURE() << "not refused";
  } catch (const CallAboveMemoryBudgetException& refused) {
    EXPECT_EQ(std::string(refused.what()),
              "This call would hold about 7706 MiB at its peak (40002 state values and 0 "
              "sensitivity values in 0 tables of 0 rows, with the result text, the trajectory "
              "tables and the documents); the memory budget of a call is 4096 MiB "
              "(UserInput::Limits::kCallMemoryBudget). Its largest part: about 7629 MiB for the "
              "consistent initialization of Input.stages[0]: a dense Jacobian of 20000 x 20000 "
              "values over the algebraic states it solves for at once.");
  }
}

}  // namespace
