// Whole calls of the entry points on the kit model energy_xyz
// (EnergyInputs.hpp has the model and its analytic solution), and the steps
// of a call on their own: what a call returns, what it logs on which channel
// and in which order, and how each failure is answered.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "driver/CallSteps.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "records/EnumException.hpp"
#include "tests/driver/ScriptedRuns.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::energyStage;
using call_test::finalValue;
using call_test::JournalLogger;
using call_test::stateOf;
using run_test::Script;
using run_test::ScriptedIntegrator;
using run_test::ScriptedOptimizer;

using call_test::kColumnList;
using call_test::kInputDocument;
using call_test::kMainLog;
using call_test::kResultDocument;
using call_test::kResultText;
using call_test::kTrajectoryTable;

// Lumo at its default tolerances integrates the piecewise-polynomial
// trajectories of energy_xyz (degree at most 2) almost exactly.
constexpr double kTrajectoryTolerance = 1e-9;

// The simulation of the acceptance test: u = 1 on 4 intervals, a plot grid
// of 4 intervals.
UserInput::Input energySimulation() {
  // A one-stage simulation, so no optimizer runs. The tests below that change it (a second stage,
  // an unknown mode) start from this copy.
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  UserInput::StageInput stage = energyStage(1.0, 4, 1.0);
  // Four plot intervals on the unit stage record five points, t = 0, 0.25, 0.5, 0.75 and 1, which
  // the table checks expect as five rows.
  stage.integrator.plotGridResolution = 4;
  input.stages = {stage};
  return input;
}

// The rows of a trajectory table, each as numbers.
std::vector<std::vector<double>> tableRows(const std::string& table) {
  // Each line of the table becomes one row, including a blank line, which adds an empty row, so
  // the row counts the tests assert would also catch stray blank lines.
  std::vector<std::vector<double>> rows;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream entries(line);
    std::vector<double> row;
    // Reading stops at the first entry that is not a number, so a row holds only the leading
    // numeric entries of its line.
    double value = 0.0;
    while (entries >> value) row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

// The messages a call writes after its runs: the solution-time line, then
// the formatters (a newline on channel 0 first, the overview on channel 0
// last).
void expectResultLoggedAfter(const call_test::Journal& journal, std::size_t position) {
  // The ASSERT_LT ends the check before any indexing if the time line is absent, that is, if its
  // index is not inside the journal.
  const std::size_t time = journal.find(kMainLog, " Solution time: \t ");
  ASSERT_LT(time, journal.entries.size());
  EXPECT_GT(time, position);
  // The expected channels after the time line: the newline on the main log, the text result, the
  // column list, the trajectory table, the result document, and the overview on the main log.
  const std::vector<int> order{kMainLog,    kResultText,     kColumnList,
                               kTrajectoryTable, kResultDocument, kMainLog};
  // Requiring exactly this many entries means nothing at all is logged after the overview.
  ASSERT_EQ(journal.entries.size(), time + 1 + order.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    EXPECT_EQ(journal.entries[time + 1 + k].first, order[k]) << "message " << k << " after the time";
  EXPECT_EQ(journal.entries[time + 1].second, "\n");
  // The overview is recognised by the "optimizer flag" it contains.
  EXPECT_NE(journal.entries.back().second.find("optimizer flag"), std::string::npos);
}

// ------------------------------------------------------------ simulation

TEST(RunTevoSimulation, EnergyModelEndStatesAndTrajectoryTables) {
  // With u = 1 for one time unit, x = y = t and z = t^2 / 2, so the stage ends at 1, 1 and 0.5.
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(energySimulation(), logger);

  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(finalValue(result.stages[0], "x"), 1.0, kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "y"), 1.0, kTrajectoryTolerance);
  EXPECT_NEAR(finalValue(result.stages[0], "z"), 0.5, kTrajectoryTolerance);
  // A simulation never optimizes, so its flag is NOT_OPTIMAL, not OK.
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  EXPECT_EQ(result.runningMode, UserOutput::Output::SIMULATION);
  EXPECT_GT(result.solutionTime, 0.0);

  const call_test::Journal& journal = *logger->journal;
  // Columns are numbered from 1, each followed by its name and kind, and for the control its
  // profile type and interval count. A single stage gets no "Stage" header, unlike the two-stage
  // list below.
  EXPECT_EQ(journal.text(kColumnList),
            "1\tTIME\n2\tu\tCONTROL\tPiecewiseConstant\t4\n3\tx\tSTATE\n4\ty\tSTATE\n5\tz\tSTATE\n");
  // Rows: t, u, x = t, y = t, z = t^2 / 2.
  const std::vector<std::vector<double>> rows = tableRows(journal.text(kTrajectoryTable));
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Quarter points are exact in binary, so time and u are compared exactly. The integrated
    // states get a tolerance.
    const double t = 0.25 * static_cast<double>(k);
    ASSERT_EQ(rows[k].size(), 5u);
    EXPECT_EQ(rows[k][0], t);
    EXPECT_EQ(rows[k][1], 1.0);
    EXPECT_NEAR(rows[k][2], t, kTrajectoryTolerance);
    EXPECT_NEAR(rows[k][3], t, kTrajectoryTolerance);
    EXPECT_NEAR(rows[k][4], 0.5 * t * t, kTrajectoryTolerance);
  }

  // Banner, input document, one run with its counters, no final
  // integration (a simulation has no optimum), then the result.
  EXPECT_EQ(journal.find(kMainLog, "------------- Tevo ------------- \n"), 0u);
  // The input document is logged right after the banner and reports the mode as text.
  EXPECT_EQ(journal.entries.at(1).first, kInputDocument);
  EXPECT_NE(journal.entries[1].second.find("\"runningMode\": \"SIMULATION\""), std::string::npos);
  // One counter block means exactly one run.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls (cumulative): "), 1);
  EXPECT_EQ(journal.count(kMainLog, "Performing final integration"), 0);
  // The result messages must all come after that run's counters.
  expectResultLoggedAfter(journal, journal.find(kMainLog, "Rhs calls (cumulative): "));
  EXPECT_NE(journal.text(kResultDocument).find("\"runningMode\": \"SIMULATION\""),
            std::string::npos);
  // rfind with start 0 tests whether the text begins with "Simulated problem".
  EXPECT_EQ(journal.text(kResultText).rfind("Simulated problem", 0), 0u);
}

// An initial value has a column in the table like every other parameter,
// and a later stage with other columns has a list of its own: the list
// names every entry of every row, in the table's order. Stage 1 starts x at
// 0.5 (x = 0.5 + t, y = t, z = 0.5 t + t^2 / 2); stage 2 takes the states
// over (x = 1.5 + s, y = 1 + s, z = 1 + 1.5 s + s^2 / 2 at s = t - 1).
TEST(RunTevoSimulation, TheColumnListNamesEveryColumnOfTheTrajectoryTable) {
  // The initial value x0 = 0.5 adds a column to stage 1 only, so the two stages have rows of
  // different widths.
  UserInput::Input input = energySimulation();
  UserInput::ParameterInput x0;
  x0.name = "x";
  x0.paramType = UserInput::ParameterInput::INITIAL;
  x0.sensType = UserInput::ParameterInput::NO;
  x0.value = 0.5;
  input.stages[0].integrator.parameters.push_back(x0);
  // Full mapping hands every state of stage 1 on to stage 2, which therefore starts from x = 1.5,
  // y = 1, z = 1.
  input.stages[0].mapping.fullStateMapping = true;
  UserInput::StageInput second = energyStage(1.0, 4, 1.0, false);
  second.integrator.plotGridResolution = 4;
  input.stages.push_back(second);

  auto logger = std::make_shared<JournalLogger>();
  runTevo(input, logger);

  const call_test::Journal& journal = *logger->journal;
  // Each stage gets a header with its table rows: stage 1 has rows 1 to 5, stage 2 rows 6 to 10.
  // Column numbering restarts at 1 in each stage's list.
  EXPECT_EQ(journal.text(kColumnList),
            "Stage 1: rows 1 to 5\n"
            "1\tTIME\n2\tu\tCONTROL\tPiecewiseConstant\t4\n3\tx\tINITIAL\n"
            "4\tx\tSTATE\n5\ty\tSTATE\n6\tz\tSTATE\n"
            "Stage 2: rows 6 to 10\n"
            "1\tTIME\n2\tu\tCONTROL\tPiecewiseConstant\t4\n3\tx\tSTATE\n4\ty\tSTATE\n5\tz\tSTATE\n");
  const std::vector<std::vector<double>> rows = tableRows(journal.text(kTrajectoryTable));
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t k = 0; k < 5; ++k) {
    const double t = 0.25 * static_cast<double>(k);
    // Stage 1 rows hold t, u, x0, x, y, z. Its time column is not checked here.
    ASSERT_EQ(rows[k].size(), 6u) << "row " << k + 1;
    EXPECT_EQ(rows[k][1], 1.0);
    // The initial-value column repeats 0.5 on every row of the stage.
    EXPECT_EQ(rows[k][2], 0.5);
    EXPECT_NEAR(rows[k][3], 0.5 + t, kTrajectoryTolerance);
    EXPECT_NEAR(rows[k][4], t, kTrajectoryTolerance);
    // For example, at t = 1: x = 1.5, y = 1 and z = 0.5 + 0.5 = 1, which are the start values
    // stage 2 receives.
    EXPECT_NEAR(rows[k][5], 0.5 * t + 0.5 * t * t, kTrajectoryTolerance);
  }
  for (std::size_t k = 5; k < 10; ++k) {
    const double s = 0.25 * static_cast<double>(k - 5);
    ASSERT_EQ(rows[k].size(), 5u) << "row " << k + 1;
    // Stage 2's time continues from 1, so its rows run from t = 1 to t = 2 in exact quarters.
    EXPECT_EQ(rows[k][0], 1.0 + s);
    EXPECT_EQ(rows[k][1], 1.0);
    EXPECT_NEAR(rows[k][2], 1.5 + s, kTrajectoryTolerance);
    EXPECT_NEAR(rows[k][3], 1.0 + s, kTrajectoryTolerance);
    EXPECT_NEAR(rows[k][4], 1.0 + 1.5 * s + 0.5 * s * s, kTrajectoryTolerance);
  }
}

TEST(RunTevoSimulation, CountersAreCumulativeAndTheSolutionTimeIsLoggedAsReturned) {
  auto logger = std::make_shared<JournalLogger>();
  runTevo(energySimulation(), logger);
  // The logger's counters are read after one run, to compare against the second identical run.
  const int rhsAfterOne = logger->getRhsCalls();
  ASSERT_GT(rhsAfterOne, 0);
  const UserOutput::Output second = runTevo(energySimulation(), logger);
  // The counters accumulate across calls on one logger, so an identical second run exactly doubles
  // the count.
  EXPECT_EQ(logger->getRhsCalls(), 2 * rhsAfterOne);

  const call_test::Journal& journal = *logger->journal;
  // The first call's counter line, carrying its own count, appears exactly once.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls (cumulative): " + std::to_string(rhsAfterOne) +
                                        "\n"),
            1);
  // The second call logs all four counters as one message. The rhs count is doubled, and the
  // others are taken as the logger now holds them.
  const std::string counters = "Rhs calls (cumulative): " + std::to_string(2 * rhsAfterOne) +
                               "\nJac calls (cumulative): " + std::to_string(logger->getJacCalls()) +
                               "\nJacFup calls (cumulative): " +
                               std::to_string(logger->getJacFupCalls()) +
                               "\nJacFupReduced calls (cumulative): " +
                               std::to_string(logger->getJacFupReducedCalls()) + "\n";
  EXPECT_EQ(journal.count(kMainLog, counters), 1);
  std::ostringstream time;
  // The time goes through the default stream formatting, so the logged text must render the very
  // double that the call returned.
  time << " Solution time: \t " << second.solutionTime << " seconds\n";
  EXPECT_EQ(journal.count(kMainLog, time.str()), 1);
}

TEST(RunTevoSimulation, TheOneArgumentFormAndAMissingLoggerGiveTheSameResult) {
  // The same simulation three ways. The results must compare equal, so the logger affects nothing
  // in the result, and a null logger still lets the run complete.
  const UserOutput::Output withLogger = runTevo(energySimulation(), std::make_shared<JournalLogger>());
  const UserOutput::Output standard = runTevo(energySimulation());
  const UserOutput::Output noLogger = runTevo(energySimulation(), nullptr);
  EXPECT_TRUE(standard == withLogger);
  EXPECT_TRUE(noLogger == withLogger);
  ASSERT_EQ(noLogger.stages.size(), 1u);
  EXPECT_NEAR(finalValue(noLogger.stages[0], "z"), 0.5, kTrajectoryTolerance);
}

// ------------------------------------------------------------ refused inputs

TEST(RunTevoRefusal, AnInvalidInputLogsTheInputSectionAndReturnsNoStages) {
  // "w" is not one of energy_xyz's variables (x, y, z, u), so converting the objective fails
  // before anything runs.
  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::IPOPT);
  input.stages[0].optimizer.objective =
      UserInput::ConstraintInput("w", UserInput::ConstraintInput::ENDPOINT);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  // A refused call returns an empty result: no stages, no history, NOT_OPTIMAL, and time 0.
  EXPECT_TRUE(result.stages.empty());
  EXPECT_TRUE(result.solutionHistory.empty());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  EXPECT_EQ(result.solutionTime, 0.0);
  // The mode is still reported, here as SINGLE_SHOOTING, although nothing ran.
  EXPECT_EQ(result.runningMode, UserOutput::Output::SINGLE_SHOOTING);

  // Banner, input document, the refusal, its newline, then the result.
  const call_test::Journal& journal = *logger->journal;
  ASSERT_GE(journal.entries.size(), 4u);
  EXPECT_EQ(journal.entries[0].first, kMainLog);
  EXPECT_EQ(journal.entries[1].first, kInputDocument);
  // The refusal message joins a fixed prefix, the exception's text, where the name occurs in the
  // input, and the model's variable list.
  EXPECT_EQ(journal.entries[2],
            std::make_pair(kMainLog, std::string("exception thrown in input section\n") +
                                         VariableNotFoundException("w").what() +
                                         " It names the objective of stage 1 "
                                         "(stages[0].optimizer.objective). The variables of the "
                                         "model '" +
                                         kit_test::libraryPath("energy_xyz") +
                                         "' are: x, y, z, u."));
  EXPECT_EQ(journal.entries[3], std::make_pair(kMainLog, std::string("\n")));
  // A zero time is written as "0" by the same formatting as a real time.
  EXPECT_EQ(journal.entries[4], std::make_pair(kMainLog, std::string(" Solution time: \t 0 seconds\n")));
  // Position 3 is the refusal's newline, so the time line and the result must follow it.
  expectResultLoggedAfter(journal, 3);
  // No counters are logged because nothing was integrated.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 0);
}

TEST(RunTevoRefusal, AnUnknownRunningModeIsLoggedAndRefused) {
  UserInput::Input input = energySimulation();
  // 7 is cast into the enum without being one of its named modes.
  input.runningMode = static_cast<UserInput::Input::RunningMode>(7);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  EXPECT_TRUE(result.stages.empty());
  const call_test::Journal& journal = *logger->journal;
  // The refusal text for the value "7" of the type "RunningMode".
  const std::string refusal = EnumException("7", "RunningMode").what();
  // The input document cannot name the mode: its failure is logged, and the
  // conversion refuses the input.
  EXPECT_EQ(journal.text(kInputDocument), "");
  // count matches text inside messages (as the "Rhs calls" counts show), so the two hits are the
  // document's failure and the input-section report that carries the prefix.
  EXPECT_EQ(journal.count(kMainLog, refusal), 2);
  EXPECT_EQ(journal.count(kMainLog, "exception thrown in input section\n" + refusal), 1);
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 0);
  // Even after the refusal, the result document is written and contains "debug".
  EXPECT_NE(journal.text(kResultDocument).find("\"debug\""), std::string::npos);
}

// ------------------------------------------------------------ guarded logging

// A host logger whose formatters fail on some channels.
class FailingDocumentsLogger : public JournalLogger {
 public:
  // The ids of the channels whose formatters should throw.
  explicit FailingDocumentsLogger(std::vector<int> failing) : failing(std::move(failing)) {}
  void printFormatter(int channel, int level, OutputFormatter& formatter) override {
    // The throw comes before the journal is written, so a failing channel leaves no entry of its
    // own.
    for (int id : failing)
      if (id == channel) throw std::runtime_error("channel " + std::to_string(id) + " is full");
    JournalLogger::printFormatter(channel, level, formatter);
  }

 private:
  std::vector<int> failing;
};

TEST(RunTevoGuards, FailingDocumentsAreLoggedAndTheCallGoesOn) {
  // Both documents fail. The messages below name channels 5 and 7, built from these ids.
  auto logger = std::make_shared<FailingDocumentsLogger>(std::vector<int>{kInputDocument, kResultDocument});
  UserOutput::Output result;
  // The logger's exceptions must not escape the call, which must still return its result.
  ASSERT_NO_THROW(result = runTevo(energySimulation(), logger));

  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(finalValue(result.stages[0], "y"), 1.0, kTrajectoryTolerance);
  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kMainLog, "channel 5 is full"), 1);
  EXPECT_EQ(journal.count(kMainLog, "channel 7 is full"), 1);
  // The run and the formatters after the failed one still wrote.
  EXPECT_LT(journal.find(kMainLog, "channel 5 is full"), journal.find(kMainLog, "Rhs calls"));
  EXPECT_NE(journal.text(kTrajectoryTable), "");
  // The result document's failure comes before the overview, which is still printed.
  EXPECT_LT(journal.find(kMainLog, "channel 7 is full"), journal.find(kMainLog, "optimizer flag"));
}

// An integrator whose stage outputs hold more stages than the input: the
// result cannot be converted.
RunBuilders simulationBuilders(Script script) {
  RunBuilders builders;
  // Only the integrator builder is set. The script is captured by value, so each built integrator
  // gets its own copy.
  builders.integrators = [script](const FactoryInput::IntegratorInput&,
                                  const std::shared_ptr<Logger>&) {
    return std::make_shared<ScriptedIntegrator>(script);
  };
  return builders;
}

TEST(RunTevoGuards, AResultThatCannotBeConvertedGivesTheDefaultResult) {
  Script script;
  // Two stage outputs against a one-stage input make the result impossible to convert.
  script.stages = std::vector<TevoOutput::StageOutput>(2);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevoCourse(energySimulation(), logger, simulationBuilders(script));

  // The result equals a default Output, and its flag is FAILED, so a default Output carries FAILED
  // rather than the NOT_OPTIMAL of refused inputs.
  EXPECT_TRUE(result == UserOutput::Output{});
  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  const call_test::Journal& journal = *logger->journal;
  // The run completed; its conversion failed and was reported as an error.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 1);
  // The conversion error is reported after the counters and before the time line, which reads 0.
  const std::size_t report = journal.find(kMainLog, "The result holds 2 stages");
  EXPECT_GT(report, journal.find(kMainLog, "Rhs calls"));
  EXPECT_LT(report, journal.find(kMainLog, " Solution time: \t 0 seconds\n"));
}

// ------------------------------------------------------------ the run step

// An integrator that counts one right-hand side per solve on its logger.
class CountingIntegrator : public ScriptedIntegrator {
 public:
  using ScriptedIntegrator::ScriptedIntegrator;
  ResultFlag solve() override {
    // The count is taken before delegating, so a solve that then fails still counts one.
    logger->incrementRhsCalls();
    return ScriptedIntegrator::solve();
  }
};

FactoryInput::Input scriptedSimulationInput() {
  FactoryInput::Input input;
  input.problemType = FactoryInput::PROBLEM_SIMULATION;
  return input;
}

TEST(RunProblem, LogsTheCumulativeCountersAfterEachCompletedRunOnly) {
  Script script;
  RunBuilders builders;
  // Capturing the script by reference lets the change to solveFailure below reach integrators
  // built later.
  builders.integrators = [&script](const FactoryInput::IntegratorInput&,
                                   const std::shared_ptr<Logger>&) {
    return std::make_shared<CountingIntegrator>(script);
  };
  auto logger = std::make_shared<JournalLogger>();
  // Two completed runs, each adding one rhs call, so the second counter block reads 2.
  runProblem(scriptedSimulationInput(), logger, builders);
  runProblem(scriptedSimulationInput(), logger, builders);
  const call_test::Journal& journal = *logger->journal;
  // One message per completed run: only the counter block.
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[1].second,
            "Rhs calls (cumulative): 2\nJac calls (cumulative): 0\nJacFup calls (cumulative): 0\n"
            "JacFupReduced calls (cumulative): 0\n");

  // The next integrator built throws a standard exception from its solve.
  script.solveFailure = Script::STD_EXCEPTION;
  // The failure is rethrown to the caller. Its message and a newline are logged, but no counters,
  // since the run did not complete.
  EXPECT_THROW(runProblem(scriptedSimulationInput(), logger, builders), std::runtime_error);
  ASSERT_EQ(journal.entries.size(), 4u);
  EXPECT_EQ(journal.entries[2], std::make_pair(kMainLog, std::string("solver broke down")));
  EXPECT_EQ(journal.entries[3], std::make_pair(kMainLog, std::string("\n")));
}

TEST(RunProblem, AFailureOfUnknownKindIsLoggedAsUnknown) {
  Script script;
  script.solveFailure = Script::OTHER_EXCEPTION;
  auto logger = std::make_shared<JournalLogger>();
  // An exception that is not a standard one (here an int) still propagates unchanged, and only a
  // generic line is logged.
  EXPECT_THROW(runProblem(scriptedSimulationInput(), logger, simulationBuilders(script)), int);
  EXPECT_EQ(logger->journal->text(kMainLog), "unknown error occurred\n");
}

// ------------------------------------------------------------ multiple shooting

UserInput::Input twoStagesOfMultipleShooting() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.stages = {energyStage(0.5, 2, 1.0, false), energyStage(0.5, 2, 1.0)};
  // Full mapping hands stage 1's states to stage 2, making a two-stage multiple-shooting chain.
  input.stages[0].mapping.fullStateMapping = true;
  return input;
}

// What building the run refuses is refused before the pre-simulation, as
// single shooting refuses it before it integrates: nothing integrated, no
// stages.
TEST(RunTevoMultipleShooting, ARunThatCannotBeBuiltIsRefusedBeforeThePreSimulation) {
  RunBuilders builders;
  // A builder that always throws, so the run can never be built.
  builders.optimizers = [](const FactoryInput::Input&, const std::shared_ptr<Logger>&)
      -> std::shared_ptr<GenericOptimizer> { throw std::runtime_error("no solver today"); };
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevoCourse(twoStagesOfMultipleShooting(), logger, builders);

  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kMainLog, "no solver today"), 1);
  // No counters and no rhs calls: nothing was integrated before the refusal.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 0);
  EXPECT_EQ(logger->getRhsCalls(), 0);
}

// A main run that fails after the pre-simulation (its run was built once
// before, and fails when it is built again): the simulation only placed the
// start values, so the result is that of a call whose run failed in single
// shooting: no stages, NOT_OPTIMAL, solution time 0.
TEST(RunTevoMultipleShooting, AFailedMainRunReturnsNoStages) {
  const UserInput::Input input = twoStagesOfMultipleShooting();
  RunBuilders builders;
  // A shared counter, so every copy of the lambda sees the same number of builds.
  auto builds = std::make_shared<int>(0);
  builders.optimizers = [builds](const FactoryInput::Input& converted,
                                 const std::shared_ptr<Logger>& logger)
      -> std::shared_ptr<GenericOptimizer> {
    // The first build, for the pre-simulation, succeeds through the standard factory. Every later
    // build throws.
    if (++*builds > 1)
      throw std::runtime_error("no solver today");
    return TevoFactory::buildOptimizer(converted, logger);
  };
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevoCourse(input, logger, builders);

  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  EXPECT_EQ(result.solutionTime, 0.0);
  // The simulation ran (its counters are logged); then the main run failed.
  const call_test::Journal& journal = *logger->journal;
  // One counter block, from the pre-simulation, and the main run's failure is logged after it.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 1);
  EXPECT_GT(journal.find(kMainLog, "no solver today"), journal.find(kMainLog, "Rhs calls"));
}

// ------------------------------------------------------------ merging

TevoOutput::ParameterOutput parameterWithMultipliers(double multiplier,
                                                     std::vector<std::vector<double>> grids) {
  TevoOutput::ParameterOutput parameter;
  // The parameter's own multiplier, then one grid per list, each holding that list's multipliers
  // and the value 42.
  parameter.lagrangeMultiplier = multiplier;
  for (std::vector<double>& multipliers : grids) {
    TevoOutput::ParameterGridOutput grid;
    grid.lagrangeMultipliers = std::move(multipliers);
    grid.values = {42.0};
    parameter.grids.push_back(grid);
  }
  return parameter;
}

TEST(MergeOutputs, TakesFlagViolationHistoriesMultipliersAndTimeOfTheFirstAndValuesOfTheSecond) {
  // The first output plays the optimum. It carries the flag, violation, histories, multipliers and
  // a time of 1.5.
  TevoOutput::Output first;
  first.optimizerOutput.resultFlag = TevoOutput::ResultFlag::OK;
  first.optimizerOutput.objectiveValue = 1.0;
  first.optimizerOutput.intermConstrVio = 0.5;
  first.outputHistory.resize(2);
  first.inputHistory.resize(2);
  first.solutionTime = 1.5;
  first.stages.resize(1);
  first.stages[0].integrator.parameters = {parameterWithMultipliers(3.0, {{1.0, 2.0}})};

  TevoOutput::Output second;
  second.optimizerOutput.resultFlag = TevoOutput::ResultFlag::NOT_OPTIMAL;
  second.optimizerOutput.objectiveValue = 1.25;
  second.solutionTime = 0.25;
  second.stages.resize(1);
  // The second output carries the values, three states, and zero multipliers.
  second.stages[0].integrator.parameters = {parameterWithMultipliers(0.0, {{0.0, 0.0}})};
  second.stages[0].integrator.states.resize(3);

  const TevoOutput::Output merged = mergeOutputs(first, second);
  EXPECT_EQ(merged.optimizerOutput.resultFlag, TevoOutput::ResultFlag::OK);
  // The objective comes from the second output, while the flag stays that of the first.
  EXPECT_EQ(merged.optimizerOutput.objectiveValue, 1.25);
  // The violation the optimum left, as its flag.
  EXPECT_EQ(merged.optimizerOutput.intermConstrVio, 0.5);
  EXPECT_EQ(merged.outputHistory.size(), 2u);
  EXPECT_EQ(merged.inputHistory.size(), 2u);
  // The times add: 1.5 + 0.25 = 1.75, exact in binary.
  EXPECT_EQ(merged.solutionTime, 1.75);
  EXPECT_EQ(merged.stages[0].integrator.states.size(), 3u);
  const TevoOutput::ParameterOutput& parameter = merged.stages[0].integrator.parameters[0];
  // The multipliers come from the first output, and the grid values from the second.
  EXPECT_EQ(parameter.lagrangeMultiplier, 3.0);
  EXPECT_EQ(parameter.grids[0].lagrangeMultipliers, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(parameter.grids[0].values, (std::vector<double>{42.0}));
}

struct ShapeCase {
  std::string name;
  std::vector<std::vector<TevoOutput::ParameterOutput>> first, second;  // stages of parameters
};

std::string shapeName(const ::testing::TestParamInfo<ShapeCase>& info) {
  return info.param.name;
}

class MergeShapes : public ::testing::TestWithParam<ShapeCase> {};

// Results of different shapes: the multipliers are taken where both have
// the entry, and nothing is read or written past the end of either.
TEST_P(MergeShapes, CopiesMultipliersWhereBothHaveTheEntry) {
  const ShapeCase& c = GetParam();
  TevoOutput::Output first, second;
  for (const auto& parameters : c.first) {
    first.stages.emplace_back();
    first.stages.back().integrator.parameters = parameters;
  }
  for (const auto& parameters : c.second) {
    second.stages.emplace_back();
    second.stages.back().integrator.parameters = parameters;
  }
  const TevoOutput::Output merged = mergeOutputs(first, second);
  // The merged result has the second output's shape, down to its parameters and grids.
  ASSERT_EQ(merged.stages.size(), second.stages.size());
  for (std::size_t i = 0; i < merged.stages.size(); ++i) {
    const auto& parameters = merged.stages[i].integrator.parameters;
    ASSERT_EQ(parameters.size(), second.stages[i].integrator.parameters.size());
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      const auto& secondParameter = second.stages[i].integrator.parameters[p];
      // A parameter counts as present in the first output only if both its stage index and its
      // parameter index exist there.
      const bool inFirst = i < first.stages.size() && p < first.stages[i].integrator.parameters.size();
      EXPECT_EQ(parameters[p].lagrangeMultiplier,
                inFirst ? first.stages[i].integrator.parameters[p].lagrangeMultiplier
                        : secondParameter.lagrangeMultiplier);
      ASSERT_EQ(parameters[p].grids.size(), secondParameter.grids.size());
      for (std::size_t g = 0; g < parameters[p].grids.size(); ++g) {
        const bool gridInFirst =
            inFirst && g < first.stages[i].integrator.parameters[p].grids.size();
        EXPECT_EQ(parameters[p].grids[g].lagrangeMultipliers,
                  gridInFirst
                      ? first.stages[i].integrator.parameters[p].grids[g].lagrangeMultipliers
                      : secondParameter.grids[g].lagrangeMultipliers);
      }
    }
  }
}

// Distinct nonzero multipliers, so a copy from the first output is told apart from kPlain's zeros.
const TevoOutput::ParameterOutput kOneGrid = parameterWithMultipliers(5.0, {{1.0}});
const TevoOutput::ParameterOutput kTwoGrids = parameterWithMultipliers(6.0, {{2.0}, {3.0}});
const TevoOutput::ParameterOutput kPlain = parameterWithMultipliers(0.0, {{0.0}, {0.0}});

// Each case changes one dimension (stages, parameters or grids) against SameShape, and
// FirstIsEmpty has no stages at all.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MergeShapes,
    ::testing::Values(ShapeCase{"SameShape", {{kTwoGrids}}, {{kPlain}}},
                      ShapeCase{"FirstHasFewerStages", {{kTwoGrids}}, {{kPlain}, {kPlain}}},
                      ShapeCase{"FirstHasMoreStages", {{kTwoGrids}, {kOneGrid}}, {{kPlain}}},
                      ShapeCase{"FirstHasFewerParameters", {{kTwoGrids}}, {{kPlain, kPlain}}},
                      ShapeCase{"FirstHasMoreParameters", {{kOneGrid, kTwoGrids}}, {{kPlain}}},
                      ShapeCase{"FirstHasFewerGrids", {{kOneGrid}}, {{kPlain}}},
                      ShapeCase{"FirstHasMoreGrids", {{kTwoGrids}}, {{kOneGrid}}},
                      ShapeCase{"FirstIsEmpty", {}, {{kPlain}}}),
    shapeName);

// ------------------------------------------------------------ second-order entry

struct RefusalCase {
  std::string name;
  UserInput::Input::RunningMode mode;
  UserInput::IntegratorInput::IntegrationOrder order;
};

class SecondOrderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SecondOrderRefusal, LogsTheRefusalAndReturnsTheEmptyResult) {
  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::IPOPT);
  input.runningMode = GetParam().mode;
  input.integratorInput.order = GetParam().order;
  auto logger = std::make_shared<JournalLogger>();
  // Each case is refused: a first-forward order, or a simulation mode.
  const UserOutput::Output result = optimizeFirstForwardWithSecondOrderOutput(input, logger);

  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  const call_test::Journal& journal = *logger->journal;
  ASSERT_GE(journal.entries.size(), 3u);
  // The input document comes first, then the refusal, with no banner before either.
  EXPECT_EQ(journal.entries[0].first, kInputDocument);
  EXPECT_EQ(journal.entries[1], std::make_pair(kMainLog, std::string("Error: function was not used for 2nd order optimization.")));
  // A refused second-order call logs no banner, no time and no counters, yet it still writes the
  // result document.
  EXPECT_EQ(journal.count(kMainLog, "Tevo -------------"), 0);
  EXPECT_EQ(journal.count(kMainLog, "Solution time"), 0);
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls"), 0);
  EXPECT_NE(journal.text(kResultDocument), "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SecondOrderRefusal,
    ::testing::Values(RefusalCase{"FirstForward", UserInput::Input::SINGLE_SHOOTING,
                                  UserInput::IntegratorInput::FIRST_FORWARD},
                      RefusalCase{"Simulation", UserInput::Input::SIMULATION,
                                  UserInput::IntegratorInput::SECOND_REVERSE}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ------------------------------------------------------------ banner

TEST(Banner, NamesTheProductAndTheCommitOfTheBuild) {
  const std::string text = banner();
  // The banner's title line and a blank line open the text.
  EXPECT_EQ(text.rfind("------------- Tevo ------------- \n  \n ", 0), 0u);
  // The text ends in the hash line: 40 lowercase hex digits, or "unknown".
  const std::string head = "\n \n Git commit hash: ";
  const std::string tail = "\n \n";
  // rfind takes the last hash header, so earlier text cannot match instead.
  const std::size_t start = text.rfind(head);
  ASSERT_NE(start, std::string::npos) << text;
  // The guard keeps the substring length below from going negative.
  ASSERT_GE(text.size(), start + head.size() + tail.size()) << text;
  ASSERT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
  // The hash lies between the header and the closing blank lines.
  const std::string hash =
      text.substr(start + head.size(), text.size() - tail.size() - start - head.size());
  // A hash must be 40 lowercase hex digits, or the literal "unknown".
  const bool isCommit = hash.size() == 40 &&
                        hash.find_first_not_of("0123456789abcdef") == std::string::npos;
  EXPECT_TRUE(isCommit || hash == "unknown") << text;
  std::istringstream lines(text);
  std::string line;
  // The two getline calls skip the title and its blank line.
  std::getline(lines, line);
  std::getline(lines, line);
  // Every line up to the lone " " line before the hash must begin with a blank.
  while (std::getline(lines, line) && line != " ")
    EXPECT_EQ(line.rfind(' ', 0), 0u) << "citation line without its leading blank: " << line;
}

}  // namespace
