// A host program built against the installed library: it sees only the
// public headers and the symbols the shared library exports, so each call
// below would fail to link if the library hid it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tevo/Logger.hpp>
#include <tevo/OutputFormatter.hpp>
#include <tevo/Tevo.hpp>
#include <tevo/UserInput.hpp>
#include <tevo/UserOutput.hpp>

namespace {

UserInput::StageInput carStage() {
  UserInput::StageInput stage;
  stage.eso.model = "car";
  stage.integrator.duration.value = 2.0;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = -1.0;
  control.upperBound = 1.0;
  control.grids.emplace_back(4, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  stage.integrator.parameters.push_back(control);
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints.emplace_back("v", UserInput::ConstraintInput::ENDPOINT);
  return stage;
}

TEST(InstalledRecords, CompareThroughTheExportedOperators) {
  UserInput::Input input;
  input.stages = {carStage(), carStage()};
  UserInput::Input copy = input;
  EXPECT_TRUE(copy.stages[0] == input.stages[0]);

  copy.stages[1].integrator.parameters[0].grids[0].values = {1.0, 1.0, -1.0, -1.0};
  EXPECT_FALSE(copy.stages[1] == input.stages[1]);
  // Scalings are not part of a parameter's identity.
  copy.stages[0].integrator.parameters[0].lowerScaling = 2.0;
  EXPECT_TRUE(copy.stages[0] == input.stages[0]);

  UserOutput::Output result;
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  UserOutput::Output later = result;
  later.solutionTime = 3.5;
  EXPECT_TRUE(later == result);
  later.stages.emplace_back();
  EXPECT_FALSE(later == result);
}

TEST(InstalledRecords, CheckingConstructorsRaiseAcrossTheLibrary) {
  EXPECT_THROW(UserInput::ParameterGridInput(0, UserInput::ParameterGridInput::PIECEWISE_LINEAR),
               std::invalid_argument);
  EXPECT_THROW(UserInput::ConstraintInput("", UserInput::ConstraintInput::PATH),
               std::invalid_argument);
}

// A host's own channel and logger, as a host program would write them.
class CollectingChannel : public OutputChannel {
 public:
  void write(const std::string& message) override { text += message; }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

class CollectingLogger : public Logger {
 public:
  CollectingLogger() : channel(std::make_shared<CollectingChannel>()) {
    setChannel(4, channel);
  }
  void print(int channelId, int level, const std::string& message) override {
    printed.emplace_back(channelId, message);
    Logger::print(channelId, level, message);
  }
  std::shared_ptr<CollectingChannel> channel;
  std::vector<std::pair<int, std::string>> printed;
};

class GreetingFormatter : public OutputFormatter {
 public:
  void format() override { stream << "objective " << 1.5; }
};

TEST(InstalledLogger, HostSubclassesReceiveTheLibrarysOutput) {
  CollectingLogger logger;
  logger.print(4, 2, "result\n");
  logger.print(4, 1, "below the verbosity\n");
  logger.print(7, 3, "no channel 7\n");
  GreetingFormatter formatter;
  logger.printFormatter(4, 3, formatter);
  logger.newlineAndFlush(4, 2);

  EXPECT_EQ(logger.channel->text, "result\nobjective 1.5\n");
  EXPECT_EQ(logger.channel->flushes, 1);
  ASSERT_EQ(logger.printed.size(), 3u);
  EXPECT_EQ(logger.printed[2], std::make_pair(7, std::string("no channel 7\n")));

  logger.incrementRhsCalls();
  EXPECT_EQ(logger.getRhsCalls(), 1);

  // The library's own logger takes a host channel too.
  StandardLogger standard;
  auto channel = std::make_shared<CollectingChannel>();
  standard.setChannel(5, channel);
  standard.setVerbosity(3);
  standard.print(5, 2, "hidden");
  standard.print(5, 3, "shown");
  EXPECT_EQ(channel->text, "shown");
}

// ---- runTevo on the compiled model energy_xyz: x' = u, y' = u^2, z' = x,
// all states 0 at the start, duration 1.

// The optimizer's tolerance leaves the optimum y(1) = 1 (at u = 1) accurate
// to about 1e-8; the trajectories of u = 1 are integrated almost exactly.
constexpr double kObjectiveTolerance = 1e-6;
constexpr double kStateTolerance = 1e-9;

// u = `u` on `intervals` equal intervals, a plot grid of 4 intervals.
UserInput::Input energyInput(UserInput::Input::RunningMode mode, double u, unsigned intervals) {
  UserInput::StageInput stage;
  stage.eso.model = TEVO_ENERGY_MODEL;
  stage.integrator.duration.value = 1.0;
  stage.integrator.plotGridResolution = 4;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = 0.0;
  control.upperBound = 2.0;
  control.grids.emplace_back(intervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  control.grids[0].values.assign(intervals, u);
  stage.integrator.parameters.push_back(control);
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput reach("x", UserInput::ConstraintInput::ENDPOINT);
  reach.lowerBound = 1.0;
  stage.optimizer.constraints.push_back(reach);

  UserInput::Input input;
  input.stages.push_back(stage);
  input.runningMode = mode;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  return input;
}

double finalValue(const UserOutput::Output& result, const std::string& name) {
  for (const UserOutput::StateOutput& state : result.stages.at(0).integrator.states)
    if (state.name == name) return state.grid.values.at(state.grid.values.size() - 1);
  throw std::runtime_error("no state " + name);
}

TEST(InstalledEntryPoint, SimulatesACompiledModel) {
  auto logger = std::make_shared<CollectingLogger>();
  auto table = std::make_shared<CollectingChannel>();
  logger->setChannel(10, table);
  const UserOutput::Output result = runTevo(energyInput(UserInput::Input::SIMULATION, 1.0, 4), logger);

  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(finalValue(result, "x"), 1.0, kStateTolerance);
  EXPECT_NEAR(finalValue(result, "y"), 1.0, kStateTolerance);
  EXPECT_NEAR(finalValue(result, "z"), 0.5, kStateTolerance);
  // The trajectory table reached the host's channel: one row per point of
  // the plot grid, which holds the control's grid points.
  int rows = 0;
  for (char c : table->text) rows += c == '\n';
  EXPECT_EQ(rows, 5);
}

TEST(InstalledEntryPoint, OptimizesACompiledModelWithIpopt) {
  UserInput::Input input = energyInput(UserInput::Input::SINGLE_SHOOTING, 0.5, 10);
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  const UserOutput::Output result = runTevo(input, std::make_shared<CollectingLogger>());

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(finalValue(result, "y"), 1.0, kObjectiveTolerance);
}

TEST(InstalledEntryPoint, ARefusedInputReturnsAResult) {
  UserInput::Input input = energyInput(UserInput::Input::SINGLE_SHOOTING, 0.5, 10);
  input.stages[0].optimizer.objective.name = "no such state";
  auto logger = std::make_shared<CollectingLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_TRUE(result.stages.empty());
  bool reported = false;
  for (const auto& message : logger->printed)
    reported |= message.first == 0 && message.second.rfind("exception thrown in input section\n", 0) == 0;
  EXPECT_TRUE(reported);
}

}  // namespace
