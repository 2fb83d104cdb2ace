// Whole calls of runTevo with iterative runs, as a host makes them: Ipopt,
// a host logger, the kit model energy_xyz (EnergyInputs.hpp). What several
// parts of one call must get right together:
//   - every point of the call keeps its own per-point result file;
//   - individual bounds stay on the time spans they were given for through
//     grid refinement and structure detection;
//   - the later iterations report to the host's logger, and nothing of the
//     call reaches standard output;
//   - a loop whose step leaves the grids unchanged ends, and a threshold
//     that could never end one is refused.
//
// The linear problem zProblem: minimise z(1) = int_0^1 (1 - t) u dt with
// x(1) = int_0^1 u dt >= c and bounds on u. On a piecewise-constant grid it
// is the linear program min sum_i w_i u_i with w_i = h_i (1 - m_i) (m_i the
// middle of interval i) and sum_i h_i u_i >= c, solved exactly by raising
// u from its lower bounds in the order of increasing w_i / h_i = 1 - m_i,
// the latest interval first, until the constraint holds (lpOptimum).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "core/StdoutCapture.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "tevo/Tevo.hpp"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using call_test::JournalLogger;
using call_test::kMainLog;
using call_test::zProblem;
using Strategy = UserInput::AdaptationOptionsInput::AdaptiveStrategy;

// Ipopt solves these small linear and quadratic programs to its default
// tolerance 1e-8; their objectives (of size 0.1 to 1) come out right to far
// below this.
constexpr double kObjectiveTolerance = 1e-6;
// A control value on its bound, as Ipopt leaves it (interior point: within
// its bound push of the bound).
constexpr double kBoundTolerance = 1e-6;
// The free arc durations of structure detection, as in IterativeRunsTest.
constexpr double kDurationTolerance = 1e-5;

UserInput::Input withIpopt(UserInput::Input input) {
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  return input;
}

UserInput::ParameterInput& control(UserInput::Input& input) {
  return input.stages.at(0).integrator.parameters.at(0);
}

UserInput::ParameterGridInput& firstGrid(UserInput::Input& input) {
  return control(input).grids.at(0);
}

// A call of runTevo with a journal logger, standard output captured.
struct CapturedCall {
  explicit CapturedCall(const UserInput::Input& input)
      : logger(std::make_shared<JournalLogger>()) {
    StdoutCapture capture;
    capture.start();
    result = runTevo(input, logger);
    capture.stop();
    standardOutput = capture.getText();
  }

  std::shared_ptr<JournalLogger> logger;
  UserOutput::Output result;
  std::string standardOutput;
};

// ------------------------------------------------------------ per-point files

class PerPointFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() /
             ("tevo_iterative_calls_" + std::to_string(::getpid()) + "_" + test->name());
    fs::remove_all(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path folder;
};

struct PointFile {
  std::size_t intervals;  // of the control's grid at that point
  double objective;
};

PointFile readPointFile(const fs::path& file) {
  std::ifstream in(file);
  const nlohmann::json document = nlohmann::json::parse(in);
  const nlohmann::json& output = document["debug"]["output"];
  const nlohmann::json& grid = output["stages"]["stages_0"]["integrator"]["parameters"]
                                     ["parameters_0"]["grids"]["grids_0"];
  return {grid["timePoints"].size() - 1, output["optimizerOutput"]["objVal"].get<double>()};
}

// A grid adaptation of two iterations (four intervals, then eighths) and the
// final integration at its optimum: the files run from 0000 on without a gap
// or a reuse, the first iteration's points first, then the second's, and the
// final integration's point last.
TEST_F(PerPointFiles, EveryPointOfTheCallKeepsItsOwnFile) {
  UserInput::Input input = withIpopt(zProblem(0.2, 4, Strategy::ADAPTATION));
  firstGrid(input).adapt.maxAdaptSteps = 2;
  input.finalIntegration = true;
  input.callback.logFullOutput = true;
  input.callback.path = folder.string();
  const CapturedCall call(input);
  ASSERT_EQ(call.result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  ASSERT_EQ(call.result.solutionHistory.size(), 2u);
  // u = (-1, -1, -1, 0.6, 1, 1, 1, 1) on eighths (IterativeRunsTest).
  EXPECT_NEAR(call.result.optimizerOutput.objVal, -0.1375, kObjectiveTolerance);

  const std::size_t count = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
  std::vector<PointFile> points;
  for (std::uint32_t k = 0; k < count; ++k) {
    const fs::path file = folder / outputIterationFileName(k);
    ASSERT_TRUE(fs::exists(file)) << file;
    points.push_back(readPointFile(file));
  }
  // Both iterations and the final integration have points of their own.
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points.front().intervals, 4u);
  const auto refined = std::find_if(points.begin(), points.end(),
                                    [](const PointFile& p) { return p.intervals != 4; });
  ASSERT_NE(refined, points.end());
  EXPECT_GE(std::distance(refined, points.end()), 2);
  for (auto p = refined; p != points.end(); ++p)
    EXPECT_EQ(p->intervals, 8u) << "file " << std::distance(points.begin(), p);
  // The first iteration ends at its own optimum (-0.125 on quarters), the
  // call at the final integration of the second.
  EXPECT_NEAR(std::prev(refined)->objective, -0.125, kObjectiveTolerance);
  EXPECT_NEAR(points.back().objective, call.result.optimizerOutput.objVal, kObjectiveTolerance);
}

// ------------------------------------------------------------ individual bounds

// The bound that the test puts on u: an upper bound per quarter of the stage.
struct QuarterBounds {
  std::vector<double> upper;  // four values
  // The tightest upper bound on the closed span [a, b] of stage time (a
  // point when a == b).
  double upperOn(double a, double b) const {
    double tightest = std::numeric_limits<double>::infinity();
    for (int q = 0; q < 4; ++q) {
      const double start = q / 4.0, end = (q + 1) / 4.0;
      const bool meets = a == b ? (a >= start && a <= end) : (a < end && b > start);
      if (meets) tightest = std::min(tightest, upper[static_cast<std::size_t>(q)]);
    }
    return tightest;
  }
};

// One value of the returned control with the span of stage time it holds
// on: its interval (piecewise constant) or its point (piecewise linear).
struct ControlValue {
  double start, end, value;
};

std::vector<ControlValue> controlValues(const UserOutput::Output& result) {
  std::vector<ControlValue> values;
  const UserOutput::ParameterOutput* u = nullptr;
  for (const UserOutput::ParameterOutput& p : result.stages.at(0).integrator.parameters)
    if (p.name == "u") u = &p;
  if (u == nullptr) throw std::runtime_error("the result has no control u");
  double offset = 0.0;
  for (const UserOutput::ParameterGridOutput& grid : u->grids) {
    const bool constant =
        grid.approximationType == UserOutput::ParameterGridOutput::PIECEWISE_CONSTANT;
    for (std::size_t k = 0; k < grid.values.size(); ++k) {
      const double start = offset + grid.duration * grid.timePoints.at(k);
      const double end = constant ? offset + grid.duration * grid.timePoints.at(k + 1) : start;
      values.push_back({start, end, grid.values[k]});
    }
    offset += grid.duration;
  }
  return values;
}

// The optimum of the linear program of zProblem on the piecewise-constant
// intervals `values` (their spans; the values are not read), with u >= -1
// and the quarter bounds above, and x(1) >= c.
double lpOptimum(std::vector<ControlValue> intervals, const QuarterBounds& bounds, double c) {
  std::sort(intervals.begin(), intervals.end(), [](const ControlValue& a, const ControlValue& b) {
    return a.start + a.end > b.start + b.end;  // latest middle first
  });
  double reached = 0.0;  // x(1) with every value at its lower bound
  for (const ControlValue& i : intervals) reached -= i.end - i.start;
  double objective = 0.0;
  for (const ControlValue& i : intervals) {
    const double h = i.end - i.start;
    const double weight = h * (1.0 - 0.5 * (i.start + i.end));
    const double raise = std::clamp((c - reached) / h, 0.0, bounds.upperOn(i.start, i.end) + 1.0);
    reached += raise * h;
    objective += weight * (-1.0 + raise);
  }
  return objective;
}

struct BoundsCase {
  std::string name;
  Strategy strategy;
  std::vector<double> upper;  // per quarter of the stage
  // The optimum of the continuous problem, where the returned grids are no
  // plain piecewise-constant grids; otherwise lpOptimum of the returned grid.
  double continuousOptimum;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class IndividualBounds : public ::testing::TestWithParam<BoundsCase> {};

// u in [-1, 1] on quarters, with individual upper bounds per quarter and
// two adaptation or structure steps; x(1) >= 0. Every value of the returned
// control keeps the bound of the time span it lies on, and the objective is
// the optimum of the returned discretisation under those bounds.
TEST_P(IndividualBounds, StayOnTheirTimeSpans) {
  const BoundsCase& c = GetParam();
  UserInput::Input input = withIpopt(zProblem(0.0, 4, c.strategy));
  UserInput::ParameterGridInput& grid = firstGrid(input);
  grid.lowerBounds.assign(4, -1.0);
  grid.upperBounds = c.upper;
  grid.values.assign(4, -1.0);
  grid.adapt.maxAdaptSteps = 2;
  input.stages[0].optimizer.structureDetection.maxStructureSteps = 2;
  const QuarterBounds bounds{c.upper};

  const CapturedCall call(input);
  const UserOutput::Output& result = call.result;
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const std::vector<ControlValue> values = controlValues(result);
  bool piecewiseConstant = true;
  for (const ControlValue& v : values) {
    EXPECT_LE(v.value, bounds.upperOn(v.start, v.end) + kBoundTolerance)
        << "u = " << v.value << " on [" << v.start << ", " << v.end << "]";
    EXPECT_GE(v.value, -1.0 - kBoundTolerance);
    piecewiseConstant = piecewiseConstant && v.end > v.start;
  }
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "z"), result.optimizerOutput.objVal,
              kObjectiveTolerance);
  EXPECT_GE(call_test::finalValue(result.stages[0], "x"), -kObjectiveTolerance);
  if (std::isnan(c.continuousOptimum)) {
    ASSERT_TRUE(piecewiseConstant);
    // No interval straddles a change of the bounds.
    for (const ControlValue& v : values) {
      EXPECT_EQ(bounds.upperOn(v.start, v.end), bounds.upperOn(0.5 * (v.start + v.end),
                                                               0.5 * (v.start + v.end)))
          << "[" << v.start << ", " << v.end << "]";
    }
    EXPECT_NEAR(result.optimizerOutput.objVal, lpOptimum(values, bounds, 0.0),
                kObjectiveTolerance);
  } else {
    EXPECT_NEAR(result.optimizerOutput.objVal, c.continuousOptimum, kDurationTolerance);
  }
}

constexpr double kOnTheGrid = std::numeric_limits<double>::quiet_NaN();

// With u <= -0.5 on the last quarter the optimum on quarters is
// u = (-1, 0.5, 1, -0.5). Its structure (lower bound, upper bound, between
// the bounds) has arcs whose free durations would carry the cap off
// [0.75, 1], so structure detection keeps the grid.
// With u <= 0.5 everywhere the continuous optimum is u = -1 on [0, 1/3] and
// 0.5 after: z(1) = -(1/3 - 1/18) + 0.5 (2/3)^2 / 2 = -1/6. Structure
// detection finds these two arcs and the switch at 1/3, under the cap.
INSTANTIATE_TEST_SUITE_P(
    Adaptation, IndividualBounds,
    ::testing::Values(
        BoundsCase{"GridRefinement", Strategy::ADAPTATION, {1, 1, 1, -0.5}, kOnTheGrid},
        BoundsCase{"StructureDetection", Strategy::STRUCTURE_DETECTION, {1, 1, 1, -0.5},
                   kOnTheGrid},
        BoundsCase{"RefinementThenStructure", Strategy::ADAPT_STRUCTURE, {1, 1, 1, -0.5},
                   kOnTheGrid},
        BoundsCase{"StructureUnderAUniformCap", Strategy::STRUCTURE_DETECTION,
                   {0.5, 0.5, 0.5, 0.5}, -1.0 / 6.0}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

// ------------------------------------------------------------ loggers

// The cumulative count of right-hand-side evaluations that the call logged
// last; -1 when it logged none.
long rhsCalls(const call_test::Journal& journal) {
  long calls = -1;
  const std::string label = "Rhs calls (cumulative): ";
  for (const auto& entry : journal.entries) {
    const std::size_t at = entry.second.find(label);
    if (entry.first == kMainLog && at != std::string::npos)
      calls = std::stol(entry.second.substr(at + label.size()));
  }
  return calls;
}

// Switching-function refinement: every iteration integrates the optimum
// again for the constraint check and at the interval midpoints. With one
// step or two, nothing reaches standard output; the second iteration's
// integrations report to the host's logger and count in its counters (the
// first iteration is the same in both calls).
TEST(IterationLoggers, LaterIterationsReportToTheHostsLogger) {
  UserInput::Input input = withIpopt(zProblem(0.2, 4, Strategy::ADAPTATION));
  UserInput::AdaptationInput& adapt = firstGrid(input).adapt;
  adapt.adaptType = UserInput::AdaptationInput::SWITCHING_FUNCTION;
  adapt.maxAdaptSteps = 1;
  const CapturedCall one(input);
  adapt.maxAdaptSteps = 2;
  const CapturedCall two(input);

  ASSERT_EQ(one.result.solutionHistory.size(), 1u);
  ASSERT_EQ(two.result.solutionHistory.size(), 2u);
  EXPECT_EQ(one.standardOutput, "");
  EXPECT_EQ(two.standardOutput, "");
  const call_test::Journal& journal = *two.logger->journal;
  EXPECT_GT(rhsCalls(journal), rhsCalls(*one.logger->journal));
  // Each integration ends its line of progress dots on the host's channel:
  // the second call has the first call's integrations and more.
  EXPECT_GT(journal.count(kMainLog, "."), one.logger->journal->count(kMainLog, "."));
}

// Each refinement of a grid names its grid and control (counted from 0, as
// the line always did) and the stage as the user counts it, at the detail
// level 0 of channel 0: once per adaptation step.
TEST(IterationLoggers, EachRefinementNamesItsStageAsTheUserCountsIt) {
  UserInput::Input input = withIpopt(zProblem(0.2, 4, Strategy::ADAPTATION));
  UserInput::AdaptationInput& adapt = firstGrid(input).adapt;
  adapt.adaptType = UserInput::AdaptationInput::SWITCHING_FUNCTION;
  adapt.maxAdaptSteps = 2;
  auto logger = std::make_shared<JournalLogger>();
  logger->setVerbosity(0);
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.solutionHistory.size(), 2u);
  EXPECT_EQ(
      logger->journal->count(
          kMainLog, "Adaptive Refinement of Grid 0 of Control 0on stage 0 (stage 1, stages[0])\n"),
      1)
      << logger->journal->text(kMainLog);
}

// A residual that is not a number (the kit model nan: x' = -p sqrt(x) with
// p = 2 reaches x = 0 at t = 1 and goes below it) is reported by the model
// on the host's logger, before the stage's own error lines.
TEST(IterationLoggers, AResidualThatIsNoNumberReachesTheHostsLogger) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("nan");
  stage.integrator.duration.value = 2.0;
  input.stages = {stage};
  const CapturedCall call(input);

  EXPECT_EQ(call.standardOutput, "");
  const call_test::Journal& journal = *call.logger->journal;
  const std::size_t residual = journal.find(kMainLog, "Residual 1 has a value of ");
  ASSERT_LT(residual, journal.entries.size());
  EXPECT_LT(residual, journal.find(kMainLog, "Error while calculating rhs states."));
  // The sign of the model's not-a-number is the arithmetic's.
  const std::string& message = journal.entries[residual].second;
  EXPECT_TRUE(message == "Residual 1 has a value of nan" ||
              message == "Residual 1 has a value of -nan")
      << message;
}

// ------------------------------------------------------------ ending loops

struct LoopCase {
  std::string name;
  UserInput::Input input;
  std::size_t iterations;
  double objective;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class EndingLoops : public ::testing::TestWithParam<LoopCase> {};

// Thirty steps allowed and a threshold of 0, which the change of the
// objective never falls below: the loop ends when a step leaves every grid
// as it was.
TEST_P(EndingLoops, EndWhenAStepLeavesTheGridsUnchanged) {
  const LoopCase& c = GetParam();
  const CapturedCall call(c.input);
  EXPECT_EQ(call.result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_EQ(call.result.solutionHistory.size(), c.iterations);
  EXPECT_NEAR(call.result.optimizerOutput.objVal, c.objective, kObjectiveTolerance);
  EXPECT_EQ(call.logger->journal->count(
                kMainLog, "The adaptation step left every grid unchanged: the next optimization "
                          "would solve the same problem again, so the iterative run ends here.\n"),
            1);
}

// The minimum-energy problem (u = 1 throughout, y(1) = 1) on ten intervals:
// the Haar refinement of a constant profile keeps the coarsest grid, the
// eighths, and refining the eighths gives the eighths again.
UserInput::Input constantOptimum() {
  UserInput::Input input = withIpopt(call_test::energyProblem(UserInput::OptimizerInput::IPOPT));
  input.optimizerInput.adaptationOptions.adaptiveStrategy = Strategy::ADAPTATION;
  input.optimizerInput.adaptationOptions.adaptationThreshold = 0.0;
  UserInput::AdaptationInput& adapt = firstGrid(input).adapt;
  adapt.maxAdaptSteps = 30;
  // Ipopt leaves u within about 1e-9 of 1; such wiggles are no detail of the
  // profile.
  adapt.adaptWave.etres = 1e-4;
  return input;
}

// The bang-bang optimum of IterativeRunsTest: after the first step both
// arcs hold fixed values, which no refinement changes.
UserInput::Input bangBang() {
  UserInput::Input input = withIpopt(zProblem(0.0, 5, Strategy::STRUCTURE_DETECTION));
  input.optimizerInput.adaptationOptions.adaptationThreshold = 0.0;
  input.stages[0].optimizer.structureDetection.maxStructureSteps = 30;
  return input;
}

INSTANTIATE_TEST_SUITE_P(
    ThresholdZero, EndingLoops,
    ::testing::Values(LoopCase{"GridRefinement", constantOptimum(), 2, 1.0},
                      LoopCase{"StructureDetection", bangBang(), 2, -0.25}),
    [](const ::testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

struct ThresholdCase {
  std::string name;
  double threshold;
  std::string text;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class RefusedThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(RefusedThreshold, IsAnInputError) {
  UserInput::Input input = constantOptimum();
  input.optimizerInput.adaptationOptions.adaptationThreshold = GetParam().threshold;
  const CapturedCall call(input);
  EXPECT_TRUE(call.result.stages.empty());
  EXPECT_EQ(call.logger->journal->count(
                kMainLog, "exception thrown in input section\n"
                          "optimizerInput.adaptationOptions.adaptationThreshold is " +
                              GetParam().text +
                              ", but it must be a finite number of at least 0: an adaptive run "
                              "ends when the relative change of the objective falls below it."),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedThreshold,
    ::testing::Values(ThresholdCase{"Negative", -0.01, "-0.01"},
                      ThresholdCase{"NotANumber", std::numeric_limits<double>::quiet_NaN(), "nan"},
                      ThresholdCase{"Infinite", std::numeric_limits<double>::infinity(), "inf"}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return info.param.name; });

}  // namespace
