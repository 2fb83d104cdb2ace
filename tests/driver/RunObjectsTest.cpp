// The run objects and their factory: a simulation of the kit car and of the
// kit NaN model on the real stack (metadata factory and Lumo), and scripted
// integrators and optimizers for the record that a run fills, the failure
// handling and the factory's choices.
//
// The simulations are built by the default factory: the integrator factory
// over the metadata factory.
//
// The car: x' = v, v' = u, x(0) = v(0) = 0. With u = 1 on the whole stage:
// v(t) = t, x(t) = t^2 / 2.
// The NaN model: x' = -p sqrt(x), x(0) = 1, p = 2, so x(t) = (1 - t)^2 until
// x reaches 0 at t = 1; past that the residual is not a number.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "driver/DynamicOptimization.hpp"
#include "driver/Simulation.hpp"
#include "driver/TevoException.hpp"
#include "driver/TevoFactory.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "integrators/GenericIntegrator.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "tests/driver/ScriptedRuns.hpp"

namespace {

using stage_records::controlRecord;
using stage_records::durationRecord;
using stage_records::gridRecord;
using run_test::markedStages;
using run_test::Script;
using run_test::ScriptedIntegrator;
using run_test::ScriptedOptimizer;

// ------------------------------------------------------------ real stack

// The simulations run Lumo at absolute and relative tolerances of 1e-9; the
// trajectories are accurate to a few times that.
constexpr double kTrajectoryTolerance = 1e-7;

// Builds a one-stage simulation of a kit model. Tolerances are 1e-9, so kTrajectoryTolerance can
// sit two orders above them; loosening these options would make the EXPECT_NEAR checks fail. The
// controls are moved into the stage, so the caller's vector is consumed.
FactoryInput::Input simulationInput(const std::string& model, double duration,
                                    std::vector<FactoryInput::ParameterInput> controls,
                                    int plotGridResolution) {
  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = kit_test::loadModel(model);
  stage.duration = durationRecord(duration);
  stage.controls = std::move(controls);
  stage.plotGridResolution = plotGridResolution;
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_SIMULATION;
  input.integratorInput.integratorMetaData.stages = {stage};
  input.integratorInput.type = LUMO;
  // ZEROTH order integrates without sensitivities, which is all a plain simulation needs.
  input.integratorInput.order = ZEROTH;
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-9"},
                                             {"relative tolerance", "1e-9"}};
  return input;
}

// Searches the stage's states linearly by name. It throws rather than returning anything when the
// name is absent, so a renamed state fails the test with "no state x". The returned reference
// lives inside `stage` and is valid only while that output lives.
const TevoOutput::StateOutput& stateNamed(const TevoOutput::StageOutput& stage,
                                          const std::string& name) {
  for (const TevoOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name) return state;
  throw std::runtime_error("no state " + name);
}

// The factory is expected to pick a Simulation for PROBLEM_SIMULATION and to run it on Lumo. Both
// control grids hold u = 1, so the analytic car trajectory covers the whole stage of length 2, and
// the values are checked against it.
TEST(Simulation, KitCarFillsStagesAndSolutionTime) {
  constexpr int uIndex = 2;
  // u = 1 on two grids, stage duration 2, a plot grid of 8 intervals.
  const FactoryInput::Input input = simulationInput(
      "car", 2.0,
      {controlRecord(uIndex, {gridRecord({0, 1}, {1.0}, 1.0), gridRecord({0, 1}, {1.0}, 1.0)})},
      8);
  const std::shared_ptr<Tevo> run = TevoFactory().createTevo(input);
  ASSERT_NE(std::dynamic_pointer_cast<Simulation>(run), nullptr);

  TevoOutput::Output output;
  // One history entry is placed before the run; the end of the test checks that the simulation
  // leaves it untouched.
  output.outputHistory.resize(1);
  run->run(output);

  ASSERT_EQ(output.stages.size(), 1u);
  const TevoOutput::StateOutput& x = stateNamed(output.stages[0], "x");
  const TevoOutput::StateOutput& v = stateNamed(output.stages[0], "v");
  // The plot grid's points are in the trajectory: every quarter.
  ASSERT_GE(x.grid.timePoints.size(), 9u);
  // A plot grid of 8 intervals over a duration of 2 gives 9 points: 0, 0.25, …, 2. The integrator
  // may add steps of its own, so each point is searched for in the trajectory with a 1e-12
  // tolerance rather than by index.
  for (int k = 0; k <= 8; ++k) {
    bool found = false;
    for (double t : x.grid.timePoints) found = found || std::fabs(t - 0.25 * k) < 1e-12;
    EXPECT_TRUE(found) << "plot point " << 0.25 * k;
  }
  ASSERT_EQ(x.grid.values.size(), x.grid.timePoints.size());
  for (std::size_t k = 0; k < x.grid.timePoints.size(); ++k) {
    const double t = x.grid.timePoints[k];
    // x(t) = t^2 / 2 and v(t) = t are checked at every stored time, not only at the plot points.
    // At t = 2 this gives x = 2, which is checked separately below.
    EXPECT_NEAR(x.grid.values[k], 0.5 * t * t, kTrajectoryTolerance) << "t = " << t;
    EXPECT_NEAR(v.grid.values[k], t, kTrajectoryTolerance) << "t = " << t;
  }
  EXPECT_NEAR(x.grid.values.back(), 2.0, kTrajectoryTolerance);
  // A loose wall-clock window: positive shows the solve was timed, and under 10 s rules out a
  // value in the wrong unit.
  EXPECT_GT(output.solutionTime, 0.0);
  EXPECT_LT(output.solutionTime, 10.0);
  // The optimizer part keeps its defaults, the history its entry.
  EXPECT_EQ(output.optimizerOutput.resultFlag, TevoOutput::ResultFlag::NOT_OPTIMAL);
  EXPECT_EQ(output.optimizerOutput.objectiveValue, 0.0);
  EXPECT_EQ(output.outputHistory.size(), 1u);
}

TEST(Simulation, KitNanModelFailsTheIntegrationAndRaises) {
  // There are no controls and only one plot interval. x reaches 0 at t = 1, halfway through the
  // stage of 2, so the integration must fail there.
  const FactoryInput::Input input = simulationInput("nan", 2.0, {}, 1);
  auto channel = std::make_shared<TextChannel>(0);
  auto logger = std::make_shared<Logger>();
  logger->setChannel(0, channel);
  TevoFactory factory;
  factory.setLogger(logger);
  const std::shared_ptr<Tevo> run = factory.createTevo(input);

  TevoOutput::Output output;
  // A NoOutputException would mean the reached stages could not be fetched. It is caught ahead of
  // TevoException so that it fails the test with its own text.
  try {
    run->run(output);
    FAIL() << "no exception";
  } catch (const NoOutputException& e) {
    FAIL() << e.what();
  } catch (const TevoException& e) {
    EXPECT_STREQ(e.what(), "Simulation: integration failed");
  }
  // The trajectory that was reached is in the record; it ends before the
  // stage does.
  ASSERT_EQ(output.stages.size(), 1u);
  const TevoOutput::StateOutput& x = stateNamed(output.stages[0], "x");
  ASSERT_FALSE(x.grid.values.empty());
  // Only the start value x(0) = 1 is exact enough to check; the trajectory stops somewhere before
  // t = 2.
  EXPECT_NEAR(x.grid.values.front(), 1.0, kTrajectoryTolerance);
  // The integrator said why on the factory's logger; the run object leaves
  // the failure to its catcher, so it is logged once.
  EXPECT_NE(channel->text.find("Failed"), std::string::npos) << channel->text;
  // The run object raises without logging its own text, so "integration failed" appears only in
  // the exception.
  EXPECT_EQ(channel->text.find("integration failed"), std::string::npos) << channel->text;
}

// ------------------------------------------------------------ scripted parts

// A logger whose channel 0 keeps everything, from level 0 up.
struct CapturedLog {
  // Member initializers run before this body, so the channel and logger already exist when channel
  // 0 is attached.
  CapturedLog() { logger->setChannel(0, channel); }
  std::shared_ptr<TextChannel> channel = std::make_shared<TextChannel>(0);
  std::shared_ptr<Logger> logger = std::make_shared<Logger>();
};

// Every field of the scripted optimizer's record must reach the output unchanged.
TEST(DynamicOptimization, ReturnsItsOptimizerOutput) {
  TevoOutput::OptimizerOutput record;
  record.objectiveValue = -3.5;
  record.intermConstrVio = 0.25;
  record.lagrangeMultipliers = {1, 2};
  record.decisionVariableValues = {3, 4, 5};
  record.decisionVariableMultipliers = {6};
  record.resultFlag = TevoOutput::ResultFlag::OK;
  record.hessianIndices = {{"u", 0}};
  record.hessian = {{7, 8}};
  record.constParamHessian = {{9}};
  record.compositeAdjoints = {{10}, {11}};
  Script script;
  // Judging by the expectations in this file, markedStages(n, m) gives stage k the stageData {m,
  // k}. The third stage here therefore carries {1.0, 2.0}.
  script.stages = markedStages(3, 1.0);
  // The solve is counted, the fetching of the stages is not.
  script.solveTime = std::chrono::milliseconds(20);
  script.fetchTime = std::chrono::milliseconds(400);
  DynamicOptimization run(std::make_shared<ScriptedOptimizer>(script, record));

  TevoOutput::Output output;
  // Two input-history entries go in; the run must neither add nor drop any.
  output.inputHistory.resize(2);
  run.run(output);
  const TevoOutput::OptimizerOutput& o = output.optimizerOutput;
  EXPECT_EQ(o.objectiveValue, record.objectiveValue);
  EXPECT_EQ(o.intermConstrVio, record.intermConstrVio);
  EXPECT_EQ(o.lagrangeMultipliers, record.lagrangeMultipliers);
  EXPECT_EQ(o.decisionVariableValues, record.decisionVariableValues);
  EXPECT_EQ(o.decisionVariableMultipliers, record.decisionVariableMultipliers);
  EXPECT_EQ(o.resultFlag, record.resultFlag);
  EXPECT_EQ(o.hessianIndices, record.hessianIndices);
  EXPECT_EQ(o.hessian, record.hessian);
  EXPECT_EQ(o.constParamHessian, record.constParamHessian);
  EXPECT_EQ(o.compositeAdjoints, record.compositeAdjoints);
  ASSERT_EQ(output.stages.size(), 3u);
  EXPECT_EQ(output.stages[2].stageData, (std::vector<double>{1.0, 2.0}));
  EXPECT_GE(output.solutionTime, 0.02);
  EXPECT_LT(output.solutionTime, 0.4);
  EXPECT_EQ(output.inputHistory.size(), 2u);
}

TEST(Simulation, ActivatesThePlotGridAndTimesTheSolve) {
  Script script;
  script.stages = markedStages(2, 5.0);
  script.solveTime = std::chrono::milliseconds(20);
  script.fetchTime = std::chrono::milliseconds(400);
  auto integrator = std::make_shared<ScriptedIntegrator>(script);
  Simulation run(integrator);
  TevoOutput::Output output;
  run.run(output);
  EXPECT_EQ(integrator->solves, 1);
  // The plot grid has to be switched on before the single solve, or the trajectory would lack its
  // plot points.
  EXPECT_TRUE(integrator->plotGridBeforeSolve);
  ASSERT_EQ(output.stages.size(), 2u);
  EXPECT_EQ(output.stages[1].stageData, (std::vector<double>{5.0, 1.0}));
  EXPECT_GE(output.solutionTime, 0.02);
  EXPECT_LT(output.solutionTime, 0.4);
}

TEST(Simulation, FailedIntegrationRaisesWithTheReachedStagesInTheRecord) {
  Script script;
  script.stages = markedStages(1, 7.0);
  CapturedLog log;
  // The integrator reports INTEGRATION_FAILED instead of throwing. The run turns this into a
  // TevoException after fetching the reached stage {7.0, 0.0}, and logs nothing.
  Simulation run(std::make_shared<ScriptedIntegrator>(script, GenericIntegrator::INTEGRATION_FAILED));
  run.setLogger(log.logger);
  TevoOutput::Output output;
  try {
    run.run(output);
    FAIL() << "no exception";
  } catch (const TevoException& e) {
    EXPECT_STREQ(e.what(), "Simulation: integration failed");
  }
  ASSERT_EQ(output.stages.size(), 1u);
  EXPECT_EQ(output.stages[0].stageData, (std::vector<double>{7.0, 0.0}));
  EXPECT_EQ(log.channel->text, "");
}

// ------------------------------------------------------- failure handling

enum class RunKind { SIMULATION, OPTIMIZATION };

// A solve failure (a std::exception or not) in a simulation or an optimization. fetchFails says
// whether fetching the stages after that failure fails too.
struct FailureCase {
  std::string name;
  RunKind kind;
  Script::Failure failure;
  bool fetchFails;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

// Three outcomes are checked. If fetching works, the original exception passes through with the
// stages filled and nothing logged. If fetching fails after a std::exception, a NoOutputException
// carries its text, and "Could not get proper output" is logged and flushed. If fetching fails
// after any other throw, a bare NoOutputException is raised and nothing is logged.
TEST_P(RunFailure, ReachesTheCallerAsThePartsLeaveIt) {
  const FailureCase& c = GetParam();
  Script script;
  script.solveFailure = c.failure;
  script.fetchFails = c.fetchFails;
  script.stages = markedStages(2, 9.0);
  std::shared_ptr<Tevo> run;
  if (c.kind == RunKind::SIMULATION)
    run = std::make_shared<Simulation>(std::make_shared<ScriptedIntegrator>(script));
  else
    run = std::make_shared<DynamicOptimization>(std::make_shared<ScriptedOptimizer>(script));
  CapturedLog log;
  run->setLogger(log.logger);

  TevoOutput::Output output;
  std::string caught;
  try {
    run->run(output);
    FAIL() << "no exception";
  } catch (const NoOutputException& e) {
    caught = std::string("NoOutputException: ") + e.what();
  } catch (const std::runtime_error& e) {
    caught = std::string("runtime_error: ") + e.what();
  } catch (int value) {
    caught = "int: " + std::to_string(value);
  }

  if (!c.fetchFails) {
    // The failure itself, and the stages fetched after it.
    EXPECT_EQ(caught, c.failure == Script::STD_EXCEPTION ? "runtime_error: solver broke down"
                                                         : "int: 42");
    ASSERT_EQ(output.stages.size(), 2u);
    EXPECT_EQ(output.stages[0].stageData, (std::vector<double>{9.0, 0.0}));
    EXPECT_EQ(log.channel->text, "");
  } else if (c.failure == Script::STD_EXCEPTION) {
    EXPECT_EQ(caught,
              "NoOutputException: No tevo output producable because of following error:\n"
              "solver broke down");
    EXPECT_EQ(log.channel->text, "Could not get proper output\n");
    // The log line must have been flushed at least once, not only buffered, before the exception
    // leaves the run.
    EXPECT_GE(log.channel->flushes, 1);
    EXPECT_TRUE(output.stages.empty());
  } else {
    EXPECT_EQ(caught, "NoOutputException: No tevo output producable");
    EXPECT_EQ(log.channel->text, "");
    EXPECT_TRUE(output.stages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    RunObjects, RunFailure,
    ::testing::Values(
        FailureCase{"SimulationThrowsStagesFetched", RunKind::SIMULATION, Script::STD_EXCEPTION,
                    false},
        FailureCase{"SimulationThrowsNoStages", RunKind::SIMULATION, Script::STD_EXCEPTION, true},
        FailureCase{"SimulationThrowsOtherStagesFetched", RunKind::SIMULATION,
                    Script::OTHER_EXCEPTION, false},
        FailureCase{"SimulationThrowsOtherNoStages", RunKind::SIMULATION, Script::OTHER_EXCEPTION,
                    true},
        FailureCase{"OptimizerThrowsStagesFetched", RunKind::OPTIMIZATION, Script::STD_EXCEPTION,
                    false},
        FailureCase{"OptimizerThrowsNoStages", RunKind::OPTIMIZATION, Script::STD_EXCEPTION, true},
        FailureCase{"OptimizerThrowsOtherStagesFetched", RunKind::OPTIMIZATION,
                    Script::OTHER_EXCEPTION, false},
        FailureCase{"OptimizerThrowsOtherNoStages", RunKind::OPTIMIZATION,
                    Script::OTHER_EXCEPTION, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Without a cause the text is the bare sentence. With a std::exception cause, the cause's what()
// is appended after a line break.
TEST(RunObjects, ExceptionsAreCopyableAndKeepTheirText) {
  const TevoException original("some text");
  const TevoException copy = original;
  EXPECT_STREQ(copy.what(), "some text");
  const NoOutputException noCause;
  EXPECT_STREQ(noCause.what(), "No tevo output producable");
  const NoOutputException withCause{std::invalid_argument("bad")};
  EXPECT_STREQ(withCause.what(), "No tevo output producable because of following error:\nbad");
}

// ----------------------------------------------------------- the factory

// Builders that hand out scripted parts and note what they were given.
struct Builders {
  // Both builders capture `this`, so these Builders must outlive the factory and every run it
  // builds. Each call is counted and the logger it received is noted, and the same scripted part
  // is handed out every time.
  TevoFactory factory() {
    return TevoFactory(
        [this](const FactoryInput::IntegratorInput&, const std::shared_ptr<Logger>& logger) {
          ++integratorBuilds;
          builderLogger = logger;
          return integrator;
        },
        [this](const FactoryInput::Input&, const std::shared_ptr<Logger>& logger) {
          ++optimizerBuilds;
          builderLogger = logger;
          return optimizer;
        });
  }
  // These are shared with the run objects, so changing a part's script after createTevo still
  // changes what the run does. FactoryRefusal resets both pointers so the builders return empty
  // ones.
  std::shared_ptr<ScriptedIntegrator> integrator = std::make_shared<ScriptedIntegrator>(Script{});
  std::shared_ptr<ScriptedOptimizer> optimizer = std::make_shared<ScriptedOptimizer>(Script{});
  std::shared_ptr<Logger> builderLogger;
  int integratorBuilds = 0;
  int optimizerBuilds = 0;
};

// Optimizer type 1 and LIMEX are the values that the NoIntegrator and NoOptimizer messages quote
// back. adaptiveStrategy 0 is the first strategy that the UnknownStrategy message lists.
FactoryInput::Input inputOfKind(int problemType, int adaptiveStrategy = 0) {
  FactoryInput::Input input;
  input.problemType = problemType;
  input.optimizerInput.adaptiveStrategy = adaptiveStrategy;
  input.optimizerInput.type = 1;
  input.integratorInput.type = LIMEX;
  return input;
}

// The run object carries the factory's logger: a failure whose stages
// cannot be fetched is reported there.
void expectRunLogsTo(const std::shared_ptr<Tevo>& run, Script& script, const CapturedLog& log) {
  // A solve that throws a std::exception and stages that cannot be fetched is the only scripted
  // path that writes to the logger. The log text therefore shows which logger the run object
  // holds.
  script.solveFailure = Script::STD_EXCEPTION;
  script.fetchFails = true;
  TevoOutput::Output output;
  EXPECT_THROW(run->run(output), NoOutputException);
  EXPECT_EQ(log.channel->text, "Could not get proper output\n");
}

TEST(TevoFactory, SimulationOverTheBuiltIntegratorWithTheFactorysLogger) {
  Builders builders;
  CapturedLog log;
  TevoFactory factory = builders.factory();
  factory.setLogger(log.logger);
  const std::shared_ptr<Tevo> run = factory.createTevo(inputOfKind(FactoryInput::PROBLEM_SIMULATION));
  ASSERT_NE(std::dynamic_pointer_cast<Simulation>(run), nullptr);
  EXPECT_EQ(builders.integratorBuilds, 1);
  EXPECT_EQ(builders.optimizerBuilds, 0);
  EXPECT_EQ(builders.builderLogger, log.logger);
  // The factory passes its logger to the built part as well as to the builder.
  EXPECT_EQ(builders.integrator->currentLogger(), log.logger);
  expectRunLogsTo(run, builders.integrator->script, log);
}

TEST(TevoFactory, OptimizationOverTheBuiltOptimizerWithTheFactorysLogger) {
  Builders builders;
  CapturedLog log;
  TevoFactory factory = builders.factory();
  factory.setLogger(log.logger);
  const std::shared_ptr<Tevo> run =
      factory.createTevo(inputOfKind(FactoryInput::PROBLEM_OPTIMIZATION));
  ASSERT_NE(std::dynamic_pointer_cast<DynamicOptimization>(run), nullptr);
  EXPECT_EQ(builders.optimizerBuilds, 1);
  EXPECT_EQ(builders.integratorBuilds, 0);
  EXPECT_EQ(builders.builderLogger, log.logger);
  EXPECT_EQ(builders.optimizer->currentLogger(), log.logger);
  expectRunLogsTo(run, builders.optimizer->script, log);
}

struct RefusalCase {
  std::string name;
  FactoryInput::Input input;
  bool emptyParts;  // the builders hand out empty pointers
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class FactoryRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FactoryRefusal, RaisesTevoException) {
  const RefusalCase& c = GetParam();
  Builders builders;
  // With empty parts the builders are still called, so their counts are checked only when the
  // input itself is refused.
  if (c.emptyParts) {
    builders.integrator.reset();
    builders.optimizer.reset();
  }
  try {
    builders.factory().createTevo(c.input);
    FAIL() << "no exception";
  } catch (const TevoException& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  // Nothing is built for an input that has no run object.
  if (!c.emptyParts) {
    EXPECT_EQ(builders.integratorBuilds + builders.optimizerBuilds, 0);
  }
}

// UnconvertedInput shows that PROBLEM_NOT_SET reaches the factory as kind -1. An unknown strategy
// is refused before any optimizer is built.
INSTANTIATE_TEST_SUITE_P(
    TevoFactory, FactoryRefusal,
    ::testing::Values(
        RefusalCase{"UnknownProblemKind", inputOfKind(7), false,
                    "TevoFactory: unknown problem kind 7; a converted input is an optimization "
                    "(0) or a simulation (1)."},
        RefusalCase{"UnconvertedInput", inputOfKind(FactoryInput::PROBLEM_NOT_SET), false,
                    "TevoFactory: unknown problem kind -1; a converted input is an optimization "
                    "(0) or a simulation (1)."},
        RefusalCase{"NoIntegrator", inputOfKind(FactoryInput::PROBLEM_SIMULATION), true,
                    "TevoFactory: no integrator can be built for integrator type 1 (LIMEX); "
                    "choose LUMO or IDAS to run the simulation."},
        RefusalCase{"NoOptimizer", inputOfKind(FactoryInput::PROBLEM_OPTIMIZATION), true,
                    "TevoFactory: no optimizer can be built for optimizer type 1."},
        RefusalCase{"UnknownStrategy", inputOfKind(FactoryInput::PROBLEM_OPTIMIZATION, 9), false,
                    "TevoFactory: unknown adaptive strategy 9; the strategies are NOADAPTATION "
                    "(0), ADAPTATION (1), STRUCTURE_DETECTION (2) and ADAPT_STRUCTURE (3)."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
