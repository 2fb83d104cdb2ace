// The iterative runs on the real stack: the kit model energy_xyz
// (x' = u, y' = u^2, z' = x from 0) converted from a public input, solved by
// SLSQP, checked against the optima worked out by hand.
//
// Minimise z(1) = int_0^1 x dt = int_0^1 (1 - t) u(t) dt with x(1) >= c and
// u in [-1, 1]. The objective is linear in u, so on a piecewise-constant
// grid of width h it is the linear program
//   min sum_i w_i u_i,  w_i = h (1 - t_i - h/2),  h sum_i u_i >= c,
// whose weights fall with i: u = -1 on the first intervals, +1 on the last,
// and at most one value in between, as small as the constraint allows.
//   - c = 0, five intervals: w = (.18, .14, .10, .06, .02), u = (-1, -1, 0,
//     1, 1), z(1) = -0.24. The middle value is a short free arc between a
//     lower and an upper arc and is absorbed into the arc before it: the
//     structure is {u: [1, 0]}, on arcs [0, 0.6] and [0.6, 1]. On these arcs
//     with free durations s and 1 - s, z(1) = -(s - s^2/2) + (1 - s)^2 / 2
//     falls with s, and x(1) = 1 - 2s >= 0 stops it at s = 0.5:
//     z(1) = -0.25, the optimum of the continuous problem.
//   - c = 0.2, four intervals: w = (.21875, .15625, .09375, .03125),
//     u = (-1, -0.2, 1, 1), z(1) = -0.125. On eight intervals
//     u = (-1, -1, -1, 0.6, 1, 1, 1, 1), z(1) = -0.1375.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "StageRecords.hpp"
#include "driver/CallSteps.hpp"
#include "driver/adaptation/IterativeDynOpt.hpp"
#include "model/GenericEso.hpp"
#include "records/OptimizationOverviewFormatter.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::JournalLogger;
using call_test::kMainLog;
using Strategy = UserInput::AdaptationOptionsInput::AdaptiveStrategy;

// SLSQP solves these linear programs to its default tolerances; the
// objectives (of size 0.1) come out right to far below this.
constexpr double kObjectiveTolerance = 1e-6;
// The free arc durations: z(1) is linear in s near the optimum s = 0.5
// with the active constraint x(1) = 1 - 2s >= 0 holding it there.
constexpr double kDurationTolerance = 1e-5;
// Grid points of the refinement: dyadic fractions, exact up to rounding.
constexpr double kGridTolerance = 1e-12;
// The integrator runs at 1e-8 on the midpoint integration; the adjoints of
// this linear system come out right to about that.
constexpr double kSwitchingTolerance = 1e-6;

using call_test::zProblem;

UserInput::Input structureProblem() {
  UserInput::Input input = zProblem(0.0, 5, UserInput::AdaptationOptionsInput::STRUCTURE_DETECTION);
  input.stages[0].optimizer.structureDetection.maxStructureSteps = 2;
  return input;
}

UserInput::Input gridProblem() {
  UserInput::Input input = zProblem(0.2, 4, UserInput::AdaptationOptionsInput::ADAPTATION);
  input.stages[0].integrator.parameters[0].grids[0].adapt.maxAdaptSteps = 2;
  return input;
}

// The run object that runTevo would build for `input`, and its result.
struct IterativeRun {
  explicit IterativeRun(const UserInput::Input& publicInput)
      : logger(std::make_shared<JournalLogger>()), input(toFactoryInput(publicInput, logger)) {
    TevoFactory factory;
    factory.setLogger(logger);
    run = std::dynamic_pointer_cast<IterativeDynOpt>(factory.createTevo(input));
    if (!run) throw std::runtime_error("no iterative run object for this input");
    run->run(output);
  }

  // The esoIndex of the control u.
  unsigned uIndex() const {
    return static_cast<unsigned>(
        input.optimizerInput.integratorInput.integratorMetaData.stages[0].controls[0].esoIndex);
  }
  const FactoryInput::ParameterInput& uInput(std::size_t iteration) const {
    return run->getInputHistory()[iteration]
        .optimizerInput.integratorInput.integratorMetaData.stages[0]
        .controls[0];
  }

  std::shared_ptr<JournalLogger> logger;
  FactoryInput::Input input;
  std::shared_ptr<IterativeDynOpt> run;
  TevoOutput::Output output;
};

const TevoOutput::ParameterOutput& uOutput(const TevoOutput::Output& result) {
  for (const TevoOutput::ParameterOutput& parameter : result.stages.at(0).integrator.parameters)
    if (parameter.name == "u") return parameter;
  throw std::runtime_error("the result has no control u");
}

TEST(StructureDetectionRun, FindsTheBangBangArcsAndTheirSwitch) {
  const IterativeRun r(structureProblem());
  ASSERT_EQ(r.output.outputHistory.size(), 2u);
  ASSERT_EQ(r.output.inputHistory.size(), 2u);

  // Iteration 1: the five-interval optimum.
  EXPECT_NEAR(r.output.outputHistory[0].optimizerOutput.objectiveValue, -0.24,
              kObjectiveTolerance);
  const std::vector<StageStructure> structure{{{r.uIndex(), {ARC_LOWER_BOUND, ARC_UPPER_BOUND}}}};
  EXPECT_EQ(r.run->getPreviousStructure(), structure);
  EXPECT_EQ(r.run->getCurrentStructure(), structure);

  // Iteration 2 ran on one fixed grid per arc, at -1 and +1, starting from
  // the detected arcs and with their durations free.
  const FactoryInput::ParameterInput& u = r.uInput(1);
  ASSERT_EQ(u.grids.size(), 2u);
  const double values[] = {-1.0, 1.0};
  const double startDurations[] = {0.6, 0.4};
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_TRUE(u.grids[j].isFixed) << j;
    EXPECT_TRUE(u.grids[j].hasFreeDuration) << j;
    EXPECT_EQ(u.grids[j].values, std::vector<double>{values[j]}) << j;
    EXPECT_NEAR(u.grids[j].duration, startDurations[j], kGridTolerance) << j;
  }

  // ... and found the switch at 0.5: the continuous optimum.
  EXPECT_EQ(r.output.optimizerOutput.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(r.output.optimizerOutput.objectiveValue, -0.25, kObjectiveTolerance);
  const TevoOutput::ParameterOutput& optimum = uOutput(r.output);
  ASSERT_EQ(optimum.grids.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_NEAR(optimum.grids[j].duration, 0.5, kDurationTolerance) << j;
    EXPECT_EQ(optimum.grids[j].values, std::vector<double>{values[j]}) << j;
  }
}

TEST(GridAdaptationRun, RefinesTheGridToEighths) {
  const IterativeRun r(gridProblem());
  ASSERT_EQ(r.output.outputHistory.size(), 2u);
  EXPECT_NEAR(r.output.outputHistory[0].optimizerOutput.objectiveValue, -0.125,
              kObjectiveTolerance);

  // The Haar refinement at the default levels (at least level 3) puts a
  // point at every k/8.
  const std::vector<double>& points = r.uInput(1).grids.at(0).timePoints;
  for (int k = 0; k <= 8; ++k) {
    const double t = k / 8.0;
    bool found = false;
    for (double p : points) found = found || std::fabs(p - t) < kGridTolerance;
    EXPECT_TRUE(found) << "no grid point at " << k << "/8";
  }
  EXPECT_NEAR(r.output.outputHistory[1].optimizerOutput.objectiveValue, -0.1375,
              kObjectiveTolerance);
  EXPECT_NEAR(r.output.optimizerOutput.objectiveValue, -0.1375, kObjectiveTolerance);
  // The path-free problem has nothing to violate.
  for (const TevoOutput::Output& entry : r.output.outputHistory)
    EXPECT_EQ(entry.optimizerOutput.intermConstrVio, 0.0);
}

// The switching function of u from the adjoints of the midpoint
// integration. The adjoint of x for the objective z(1) is dz(1)/dx(t) =
// 1 - t, that of y is 0 (y takes no part), and dF_x/du = -1 for the residual
// x' - u, so S(t) = -(1 - t) at every recorded point of [0, 1).
TEST(SwitchingFunctions, AreTheAdjointsTimesTheControlColumn) {
  UserInput::Input input = gridProblem();
  UserInput::AdaptationInput& adapt = input.stages[0].integrator.parameters[0].grids[0].adapt;
  adapt.adaptType = UserInput::AdaptationInput::SWITCHING_FUNCTION;
  adapt.maxAdaptSteps = 1;
  const IterativeRun r(input);
  ASSERT_TRUE(r.run->getUsesSwitchingFunctions());

  const std::vector<IterativeDynOpt::SwitchingFunctionMaps> switching =
      r.run->computeSwitchingFunctions();
  ASSERT_EQ(switching.size(), 1u);
  ASSERT_EQ(switching[0].count(r.uIndex()), 1u);
  const std::vector<std::map<double, double>>& perGrid = switching[0].at(r.uIndex());
  ASSERT_EQ(perGrid.size(), 1u);
  // The grid points and the interval midpoints: every k/8 before the end.
  ASSERT_EQ(perGrid[0].size(), 8u);
  int k = 0;
  for (const auto& [t, value] : perGrid[0]) {
    EXPECT_NEAR(t, k / 8.0, kGridTolerance);
    EXPECT_NEAR(value, -(1.0 - t), kSwitchingTolerance) << "at " << t;
    ++k;
  }
}

// The algebraic adjoints are made consistent with the differential ones:
// lambda^T dF/dz = 0 for the algebraic variable z. In the kit model dae,
//   F0 = z - x1 x2 - p1,  F1 = x1' + p0 z,  F2 = x2' - x1 + p1 sin(x2),
// the column dF/dz is (1, p0, 0), so lambda_0 = -p0 lambda_1 and the
// adjoints of the differential equations stay.
TEST(AlgebraicAdjoints, SatisfyTheAlgebraicAdjointEquation) {
  constexpr double kP0 = 0.3;
  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = kit_test::loadModel("dae");
  stage.duration = stage_records::durationRecord(1.0);
  stage.controls = {stage_records::piecewiseControl(3, {kP0}, 1.0)};
  const std::shared_ptr<IntegratorMetaData> m = stage_records::buildStage(stage);
  const double x[] = {1.0, 0.7, 0.5};
  m->getGenericEso()->setStateValues(3, x);
  m->evaluateControls();

  std::vector<double> lambda{9.0, 0.7, -0.4};
  IterativeDynOpt::adjustAlgebraicAdjoints(m, lambda);
  EXPECT_NEAR(lambda[0], -kP0 * 0.7, 1e-14);
  EXPECT_EQ(lambda[1], 0.7);
  EXPECT_EQ(lambda[2], -0.4);
}

// ------------------------------------------------------------ through runTevo

// The lines of `text` from the one that equals `first` on.
std::vector<std::string> linesFrom(const std::string& text, const std::string& first) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  bool found = false;
  while (std::getline(stream, line)) {
    found = found || line == first;
    if (found) lines.push_back(line);
  }
  return lines;
}

// An input that asks for structure detection goes through runTevo to the
// iterative run: the result is that of the last iteration with both in its
// history, and the overview on the main log has one row per iteration.
TEST(RunTevo, RunsStructureDetectionAndReportsEveryIteration) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(structureProblem(), logger);

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, -0.25, kObjectiveTolerance);
  ASSERT_EQ(result.solutionHistory.size(), 2u);
  EXPECT_NEAR(result.solutionHistory[0].optimizerOutput.objVal, -0.24, kObjectiveTolerance);
  EXPECT_NEAR(result.solutionHistory[1].optimizerOutput.objVal, -0.25, kObjectiveTolerance);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "z"), -0.25, kObjectiveTolerance);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "x"), 0.0, kObjectiveTolerance);

  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kMainLog, "    Structure detection step 1   \n"), 1);
  EXPECT_EQ(journal.count(kMainLog, "    Structure detection step 2   \n"), 1);
  EXPECT_EQ(journal.count(kMainLog, "intermediate constraint violation: 0\n"), 2);
  // One run: its counters once, after both iterations.
  EXPECT_EQ(journal.count(kMainLog, "Rhs calls (cumulative): "), 1);
  EXPECT_LT(journal.find(kMainLog, "Structure detection step 2"),
            journal.find(kMainLog, "Rhs calls (cumulative): "));

  // The overview: the header and two rows. Fields from the flag on have
  // fixed widths (20, 11, 17, 22); the two times before them vary.
  const std::vector<std::string> overview = linesFrom(
      journal.text(kMainLog),
      "step  CPU time  acc. CPU time      optimizer flag  dec. vars  obj. func. val.  interm. "
      "constr. vio.");
  ASSERT_EQ(overview.size(), 3u);
  // Five controls, then none: the arcs' values are fixed, and their
  // durations are no parameters of the overview's count.
  const std::string decisionVariables[] = {"          5", "          0"};
  const double objectives[] = {-0.24, -0.25};
  for (std::size_t row = 0; row < 2; ++row) {
    const std::string& line = overview[row + 1];
    ASSERT_GE(line.size(), 4u + 70u) << line;
    EXPECT_EQ(line.substr(0, 4), "   " + std::to_string(row)) << line;
    const std::string tail = line.substr(line.size() - 70);
    EXPECT_EQ(tail.substr(0, 20), "                  OK") << line;
    EXPECT_EQ(tail.substr(20, 11), decisionVariables[row]) << line;
    EXPECT_NEAR(std::stod(tail.substr(31, 17)), objectives[row], kObjectiveTolerance) << line;
    EXPECT_EQ(tail.substr(48), "                     0") << line;
  }
  // The overview is that of the result handed back.
  OptimizationOverviewFormatter formatter(result);
  EXPECT_NE(journal.text(kMainLog).find(formatter.toString()), std::string::npos);
}

}  // namespace
