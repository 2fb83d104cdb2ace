// Where Lumo's step size falls below the round-off of the time, its own
// message gives that time normalised over the current interval. The line
// after it names the stage, the stage's own time and the interval, and what
// to try; the test compares that line whole, through runTevo.
//
// The model: the kit's blow_up, x' = p x^2, whose solution from x(t0) = x0,
//   x(t) = x0 / (1 - p x0 (t - t0)),
// grows without bound at t0 + 1 / (p x0), where every integrator stops.
//   - One stage of duration 3, p = 0.5 on two grids of 1.5 each, which cut
//     the stage into the intervals [0, 1.5] and [1.5, 3]: x grows without
//     bound at t = 2, in the second interval at normalised time 1/3.
//   - Two stages of p = 0.5 joined by a full state mapping: the first, of
//     duration 1, ends at x = 2; the second, of duration 2, starts there
//     and x grows without bound at its own t = 1, normalised time 1/2.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;

constexpr double kRate = 0.5;
// Lumo stops within this of the time where x grows without bound (stage
// time, at its default tolerances).
constexpr double kSingularTimeTolerance = 1e-4;

struct StepFailureCase {
  const char* name;
  std::function<UserInput::Input()> input;
  int stage;  // counted from 1, as the message counts it
  double duration;
  double intervalStart, intervalEnd;  // stage time
  double singularTime;                // stage time
};

void PrintTo(const StepFailureCase& c, std::ostream* os) {
  *os << c.name;
}

UserInput::StageInput blowUpStage(double duration) {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("blow_up"), /*fmu=*/false);
  stage.integrator.duration.value = duration;
  UserInput::ParameterInput p = call_test::timeInvariant("p", kRate, 0.0, 1.0);
  p.sensType = UserInput::ParameterInput::NO;
  stage.integrator.parameters = {p};
  return stage;
}

UserInput::Input simulationOf(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input;
  input.stages = std::move(stages);
  input.runningMode = UserInput::Input::SIMULATION;
  return input;
}

const StepFailureCase kCases[] = {
    {"SecondIntervalOfAStage",
     [] {
       UserInput::StageInput stage = blowUpStage(3.0);
       UserInput::ParameterInput& p = stage.integrator.parameters.front();
       p.paramType = UserInput::ParameterInput::PROFILE;
       UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
       grid.values = {kRate};
       grid.duration = 1.5;
       p.grids = {grid, grid};
       return simulationOf({stage});
     },
     1, 3.0, 1.5, 3.0, 2.0},
    {"SecondStageOfAChain",
     [] {
       UserInput::StageInput first = blowUpStage(1.0);
       first.mapping.fullStateMapping = true;
       return simulationOf({first, blowUpStage(2.0)});
     },
     2, 2.0, 0.0, 2.0, 1.0},
};

// A time as the line writes it: ten significant digits.
std::string timeText(double t) {
  std::ostringstream text;
  text.precision(10);
  text << t;
  return text.str();
}

class LumoStepFailure : public ::testing::TestWithParam<StepFailureCase> {};

TEST_P(LumoStepFailure, NamesTheStageItsTimeAndWhatToTry) {
  const StepFailureCase& c = GetParam();
  auto logger = std::make_shared<call_test::JournalLogger>();
  runTevo(c.input(), logger);
  const std::string log = logger->journal->text(kMainLog);

  // Lumo's own message, as it always was: the normalised time in the
  // interval.
  const std::string lumo = "Error at time = ";
  const std::size_t at = log.find(lumo);
  ASSERT_NE(at, std::string::npos) << log;
  double tau = NAN;
  ASSERT_EQ(std::sscanf(log.c_str() + at + lumo.size(), "%lf", &tau), 1) << log;
  const double t = c.intervalStart + tau * (c.intervalEnd - c.intervalStart);
  EXPECT_NEAR(t, c.singularTime, kSingularTimeTolerance);

  // The line after it.
  const std::size_t lumoEnd = log.find("too small:  time + H == time\n", at);
  ASSERT_NE(lumoEnd, std::string::npos) << log;
  const std::size_t lineStart = log.find('\n', lumoEnd) + 1;
  const std::string line = log.substr(lineStart, log.find('\n', lineStart) + 1 - lineStart);
  EXPECT_EQ(line,
            "Lumo's step size fell below the round-off of the time in stage " +
                std::to_string(c.stage) + " at t = " + timeText(t) + " of its duration " +
                timeText(c.duration) +
                " (the time above is normalised over the stage's interval from t = " +
                timeText(c.intervalStart) + " to " + timeText(c.intervalEnd) +
                "). Try another tolerance, a looser one first (\"relative tolerance\" and "
                "\"absolute tolerance\" in integratorOptions), or IDAS (integratorInput.type "
                "IDAS); where the states grow without bound there, the model's solution ends at "
                "that time.\n")
      << log;
}

INSTANTIATE_TEST_SUITE_P(Calls, LumoStepFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StepFailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
