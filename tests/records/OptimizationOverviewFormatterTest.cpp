// The iteration overview on channel 0: a header and one row per iteration,
// compared as whole text. The rows' fields are right-aligned to fixed widths;
// `row` pads the expected field texts to those widths.
#include <gtest/gtest.h>

#include <string>

#include "records/OptimizationOverviewFormatter.hpp"
#include "tests/records/ResultText.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using result_text::control;
using result_text::grid;
using result_text::scalar;
using UserOutput::Output;
using UserOutput::ParameterGridOutput;
using UserOutput::ParameterOutput;
using UserOutput::StageOutput;

// clang-format off
const std::string kHeader =
    "step  CPU time  acc. CPU time      optimizer flag  dec. vars  obj. func. val.  interm. constr. vio.\n";
// clang-format on

std::string right(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string row(const std::string& step, const std::string& time, const std::string& accumulated,
                const std::string& flag, const std::string& decisionVariables,
                const std::string& objective, const std::string& violation) {
  return right(step, 4) + right(time, 10) + right(accumulated, 15) + right(flag, 20) +
         right(decisionVariables, 11) + right(objective, 17) + right(violation, 22) + "\n";
}

std::string overview(const Output& output) {
  OptimizationOverviewFormatter formatter(output);
  return formatter.toString();
}

StageOutput stageWithObjective(double value, bool treatObjective = true) {
  StageOutput stage;
  stage.treatObjective = treatObjective;
  stage.optimizer.objective.grids = {{{1.0}, {value}, {0.0}}};
  return stage;
}

Output iteration(double solutionTime, UserOutput::OptimizerOutput::ResultFlag flag,
                 double objective, double violation = 0.0) {
  Output entry;
  entry.solutionTime = solutionTime;
  entry.optimizerOutput.resultFlag = flag;
  entry.optimizerOutput.intermConstrVio = violation;
  entry.optimizerOutput.objVal = objective;
  entry.stages = {stageWithObjective(objective)};
  return entry;
}

TEST(OptimizationOverviewFormatter, AResultWithoutHistoryGivesOneRow) {
  Output output = iteration(0.5, UserOutput::OptimizerOutput::OK, 1.23456789012);
  output.stages[0].integrator.parameters = {
      control("u", {grid(ParameterGridOutput::PIECEWISE_CONSTANT, {0, 0.5, 1}, {3, 4}, 1)})};
  EXPECT_EQ(overview(output), kHeader + row("0", "0.5", "0.5", "OK", "2", "1.2345679", "0"));
}

TEST(OptimizationOverviewFormatter, AccumulatesTheTimesOfTheHistory) {
  Output output = iteration(99.0, UserOutput::OptimizerOutput::OK, 42.0);
  output.solutionHistory = {
      iteration(1.23456789, UserOutput::OptimizerOutput::OK, 10.0),
      iteration(2.0, UserOutput::OptimizerOutput::TOO_MANY_ITERATIONS, 2.5, 0.001),
      iteration(3.0, UserOutput::OptimizerOutput::FAILED, 1e-9)};
  // The times of the first row have 6 significant digits, those of later
  // rows 8: the objective's precision stays set once the first row wrote it.
  EXPECT_EQ(overview(output),
            kHeader + row("0", "1.23457", "1.23457", "OK", "0", "10", "0") +
                row("1", "2", "3.2345679", "TOO_MANY_ITERATIONS", "0", "2.5", "0.001") +
                row("2", "3", "6.2345679", "FAILED", "0", "1e-09", "0"));
}

TEST(OptimizationOverviewFormatter, AResultWithoutStagesCountsNothing) {
  Output output;
  output.optimizerOutput.resultFlag = UserOutput::OptimizerOutput::NOT_OPTIMAL;
  EXPECT_EQ(overview(output), kHeader + row("0", "0", "0", "NOT_OPTIMAL", "0", "0", "0"));
}

TEST(OptimizationOverviewFormatter, AFlagOutsideTheEnumLeavesItsFieldBlank) {
  Output output = iteration(1.0, static_cast<UserOutput::OptimizerOutput::ResultFlag>(6), 0.0);
  EXPECT_EQ(overview(output), kHeader + row("0", "1", "1", "", "0", "0", "0"));
}

// Stages whose objective holds no value (the output conversion can build
// such a stage) add nothing, as do stages outside the objective.
TEST(OptimizationOverviewFormatter, SumsOnlyTheObjectivesThatHoldAValue) {
  Output output = iteration(1.0, UserOutput::OptimizerOutput::OK, 2.5);
  StageOutput withoutGrids;
  StageOutput withoutValues;
  withoutValues.optimizer.objective.grids = {{{1.0}, {}, {}}};
  output.stages.push_back(withoutGrids);
  output.stages.push_back(withoutValues);
  output.stages.push_back(stageWithObjective(100.0, false));
  EXPECT_EQ(overview(output), kHeader + row("0", "1", "1", "OK", "0", "2.5", "0"));
}

// A run that failed reports its record's objective: its stages hold what
// the last integration that completed left (here 1935.8 from the stages
// before the failure), not the point reported.
TEST(OptimizationOverviewFormatter, AFailedRunShowsTheObjectiveOfItsRecord) {
  Output output = iteration(1.0, UserOutput::OptimizerOutput::FAILED, 1935.8);
  output.optimizerOutput.objVal = 0.0;
  EXPECT_EQ(overview(output), kHeader + row("0", "1", "1", "FAILED", "0", "0", "0"));
  output.optimizerOutput.resultFlag = UserOutput::OptimizerOutput::NOT_OPTIMAL;
  EXPECT_EQ(overview(output), kHeader + row("0", "1", "1", "NOT_OPTIMAL", "0", "1935.8", "0"));
}

// A free start value's record holds a grid for its sensitivities but no
// value, and every later stage lists it again: it counts once, on the first
// of the consecutive stages that list it. A fixed start value (sensType NO)
// counts nothing.
TEST(CountDecisionVariables, AFreeStartValueCountsOnceOverTheStagesThatListIt) {
  ParameterOutput k = scalar("k", ParameterOutput::INITIAL, 1e-5);
  k.grids = {ParameterGridOutput()};
  ParameterOutput c = k;
  c.name = "c";
  c.sensType = ParameterOutput::NO;
  ParameterOutput m = scalar("m", ParameterOutput::TIME_INVARIANT, 0.5);
  m.sensType = ParameterOutput::NO;
  StageOutput first;
  first.integrator.parameters = {m, c, k};
  StageOutput later;
  later.integrator.parameters = {m, k};
  Output output;
  output.stages = {first, later, later};
  EXPECT_EQ(countDecisionVariables(output), 1u);
  // A later stage that sets the start anew, after one that does not list
  // it, counts it again.
  StageOutput unlisted;
  unlisted.integrator.parameters = {m};
  output.stages = {first, later, unlisted, first};
  EXPECT_EQ(countDecisionVariables(output), 2u);
}

TEST(CountDecisionVariables, CountsFullParametersAndTheirFreeGridValues) {
  ParameterOutput freeDuration;
  freeDuration.paramType = ParameterOutput::DURATION;
  ParameterOutput fractionalDuration = freeDuration;
  fractionalDuration.sensType = ParameterOutput::FRACTIONAL;

  ParameterGridOutput freeGrid =
      grid(ParameterGridOutput::PIECEWISE_LINEAR, {0, 0.5, 1}, {1, 2, 3}, 1);
  ParameterGridOutput fixedGrid =
      grid(ParameterGridOutput::PIECEWISE_CONSTANT, {0, 0.5, 1}, {1, 2}, 1);
  fixedGrid.isFixed = true;
  ParameterOutput u = control("u", {freeGrid, fixedGrid});
  ParameterOutput v = control("v", {freeGrid});
  v.sensType = ParameterOutput::NO;

  StageOutput first;
  first.integrator.durations = {freeDuration, fractionalDuration};
  first.integrator.parameters = {u, v, scalar("x0", ParameterOutput::INITIAL, 1.0)};
  StageOutput second;
  second.integrator.durations = {freeDuration};

  Output output;
  output.stages = {first, second};
  // first: 1 duration + 3 free values of u + x0; second: 1 duration.
  EXPECT_EQ(countDecisionVariables(output), 6u);
  output.optimizerOutput.resultFlag = UserOutput::OptimizerOutput::OK;
  EXPECT_EQ(overview(output), kHeader + row("0", "0", "0", "OK", "6", "0", "0"));
}

}  // namespace
