// The loops of the iterative runs with scripted parts (ScriptedIterations.hpp):
// each optimization hands out the next objective of a script, the finer
// integration of the constraint check a scripted trajectory of x. The loops
// decide from those numbers alone when to stop, so every count below follows
// from the script:
//   - the objective has converged when |f - g| / |f| (|f - g| when f is 0)
//     lies strictly below the threshold 0.01, never in the first iteration;
//   - the path constraints are met when the violation sum lies strictly
//     below intermConstraintViolationTolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ScriptedIterations.hpp"
#include "StageRecords.hpp"
#include "driver/Tevo.hpp"
#include "driver/TevoException.hpp"
#include "driver/adaptation/IterativeDynOpt.hpp"
#include "driver/adaptation/TevoAdaptStructure.hpp"
#include "driver/adaptation/TevoGridAdaptation.hpp"
#include "driver/adaptation/TevoStructureDetection.hpp"
#include "fixtures/log_channels/TextChannel.hpp"

namespace {

using namespace iteration_test;

constexpr int kGridAdaptation = 1;
constexpr int kStructureDetection = 2;
constexpr int kAdaptStructure = 3;
constexpr int kWavelet = 0;
constexpr int kSwitchingFunction = 1;
constexpr int kMainChannel = 0;

const std::string kRule = "--------------------------------";
const std::string kNoViolation = "intermediate constraint violation: 0\n";

std::string header(const std::string& label, unsigned step, const std::string& tail) {
  return "\n\n\n" + kRule + "\n" + label + std::to_string(step) + tail + kRule + "\n";
}

// A run object of `input` from the script's factory, with a logger whose
// main channel keeps the progress text.
struct ScriptedRun {
  ScriptedRun(Script& script, const FactoryInput::Input& input)
      : channel(std::make_shared<TextChannel>(2)), logger(std::make_shared<Logger>()) {
    logger->setChannel(kMainChannel, channel);
    TevoFactory factory = script.factory();
    factory.setLogger(logger);
    run = std::dynamic_pointer_cast<IterativeDynOpt>(factory.createTevo(input));
  }

  std::shared_ptr<TextChannel> channel;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<IterativeDynOpt> run;
  TevoOutput::Output output;
};

// ------------------------------------------------------------ the factory

// Adaptive strategies 1 to 3 give the three run objects, each with as many
// iterations as the input allows (at least one for the two single loops),
// and the first optimizer built with the factory's logger. (That the run
// object reports to the factory's logger shows in its progress text below.)
struct StrategyCase {
  std::string name;
  int strategy;
  int maxAdaptSteps;
  unsigned maxStructureSteps;
  unsigned maxIterations;
};

std::ostream& operator<<(std::ostream& out, const StrategyCase& c) { return out << c.name; }

class Strategies : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(Strategies, BuildTheirRunObject) {
  const StrategyCase& c = GetParam();
  Script script;
  script.objectives = {10};
  ScriptedRun r(script, scriptedInput(c.strategy, c.maxAdaptSteps, kWavelet, c.maxStructureSteps));
  ASSERT_TRUE(r.run);
  const IterativeDynOpt& run = *r.run;
  const bool expectedClass =
      (c.strategy == kGridAdaptation && dynamic_cast<const TevoGridAdaptation*>(&run)) ||
      (c.strategy == kStructureDetection && dynamic_cast<const TevoStructureDetection*>(&run)) ||
      (c.strategy == kAdaptStructure && dynamic_cast<const TevoAdaptStructure*>(&run));
  EXPECT_TRUE(expectedClass);
  EXPECT_EQ(r.run->getMaxIterations(), c.maxIterations);
  ASSERT_EQ(script.optimizerLoggers.size(), 1u);
  EXPECT_EQ(script.optimizerLoggers[0], r.logger);
  // One refinement object per grid.
  ASSERT_EQ(r.run->getGridRefinements().size(), 1u);
  ASSERT_EQ(r.run->getGridRefinements()[0].size(), 1u);
  EXPECT_EQ(r.run->getGridRefinements()[0][0].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    TevoFactory, Strategies,
    ::testing::Values(StrategyCase{"GridAdaptation", kGridAdaptation, 4, 7, 4},
                      StrategyCase{"GridAdaptationAtLeastOnce", kGridAdaptation, 0, 7, 1},
                      StrategyCase{"StructureDetection", kStructureDetection, 4, 7, 7},
                      StrategyCase{"StructureDetectionAtLeastOnce", kStructureDetection, 4, 0, 1},
                      StrategyCase{"AdaptStructureCountsAdaptSteps", kAdaptStructure, 4, 7, 4}),
    [](const ::testing::TestParamInfo<StrategyCase>& info) { return info.param.name; });

// ------------------------------------------------------------ convergence

struct ObjectiveCase {
  std::string name;
  std::vector<double> objectives;
  std::size_t iterations;
};

std::ostream& operator<<(std::ostream& out, const ObjectiveCase& c) { return out << c.name; }

class ObjectiveSequence : public ::testing::TestWithParam<ObjectiveCase> {};

TEST_P(ObjectiveSequence, StopsWhenTheObjectiveSettles) {
  const ObjectiveCase& c = GetParam();
  Script script;
  script.objectives = c.objectives;
  ScriptedRun r(script, scriptedInput(kGridAdaptation, 5));
  ASSERT_TRUE(r.run);
  EXPECT_EQ(r.run->getMaxIterations(), 5u);
  r.run->run(r.output);

  EXPECT_EQ(script.optimizations, static_cast<int>(c.iterations));
  ASSERT_EQ(r.output.outputHistory.size(), c.iterations);
  ASSERT_EQ(r.output.inputHistory.size(), c.iterations);
  for (std::size_t k = 0; k < c.iterations; ++k) {
    const double expected = c.objectives[std::min(k, c.objectives.size() - 1)];
    const double objective = r.output.outputHistory[k].optimizerOutput.objectiveValue;
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(objective)) << "iteration " << k;
    else
      EXPECT_EQ(objective, expected) << "iteration " << k;
    // A history entry carries no history of its own.
    EXPECT_TRUE(r.output.outputHistory[k].outputHistory.empty()) << "iteration " << k;
  }
  // The result is the last iteration's.
  const double last = r.output.outputHistory.back().optimizerOutput.objectiveValue;
  if (!std::isnan(last)) {
    EXPECT_EQ(r.output.optimizerOutput.objectiveValue, last);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    GridAdaptation, ObjectiveSequence,
    ::testing::Values(
        // |9.99 - 10| / 9.99 = 0.001 < 0.01.
        ObjectiveCase{"SmallRelativeChangeStopsAfterTwo", {10, 9.99}, 2},
        // |9 - 10| / 9 = 0.11: a third iteration, which changes nothing.
        ObjectiveCase{"LargeRelativeChangeRunsAThird", {10, 9, 9}, 3},
        // f = 0: the absolute change 0.005 < 0.01.
        ObjectiveCase{"ZeroObjectiveComparesTheAbsoluteChange", {0.005, 0}, 2},
        // f = 0 and an absolute change of 0.5: no convergence.
        ObjectiveCase{"ZeroObjectiveLargeAbsoluteChange", {0.5, 0, 0}, 3},
        // A change that never settles runs out of iterations.
        ObjectiveCase{"NeverSettlesRunsAllFive", {10, 5, 2.5, 1.25, 0.625}, 5},
        // A NaN objective never converges.
        ObjectiveCase{"NaNNeverConverges", {10, kNaN}, 5}),
    [](const ::testing::TestParamInfo<ObjectiveCase>& info) { return info.param.name; });

// The path constraint x <= 1 on the finer trajectory 1, 1, 1.5, 1.5 at 0,
// 0.5, 0.75 and 1 is exceeded by 0.5 on the last two steps of length 0.25:
// violation 0.25, largest excess at 0.75. A tolerance of exactly 0.25 fails
// the check, so the loop runs on although the objective does not change.
struct ToleranceCase {
  std::string name;
  double tolerance;
  std::size_t iterations;
};

std::ostream& operator<<(std::ostream& out, const ToleranceCase& c) { return out << c.name; }

class ViolationTolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(ViolationTolerance, GatesConvergence) {
  Script script;
  script.objectives = {10};
  script.finerX = trajectory(kX, {0, 0.5, 0.75, 1}, {1, 1, 1.5, 1.5});
  FactoryInput::Input input = scriptedInput(kGridAdaptation, 3);
  input.optimizerInput.intermConstraintViolationTolerance = GetParam().tolerance;
  ScriptedRun r(script, input);
  r.run->run(r.output);

  ASSERT_EQ(r.output.outputHistory.size(), GetParam().iterations);
  for (const TevoOutput::Output& entry : r.output.outputHistory) {
    EXPECT_DOUBLE_EQ(entry.optimizerOutput.intermConstrVio, 0.25);
    // The finer trajectory replaced the optimizer's.
    ASSERT_EQ(entry.stages[0].integrator.states.size(), 1u);
    EXPECT_EQ(entry.stages[0].integrator.states[0].grid.values,
              (std::vector<double>{1, 1, 1.5, 1.5}));
  }
  EXPECT_EQ(r.run->getConstraintViolationTimes(), (std::vector<std::set<double>>{{0.75}}));
  EXPECT_EQ(r.run->getIntermediateConstraintsMet(), GetParam().tolerance > 0.25);
  EXPECT_NE(r.channel->text.find("intermediate constraint violation: 0.25\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    IntermediateCheck, ViolationTolerance,
    ::testing::Values(ToleranceCase{"EqualToTheSumFails", 0.25, 3},
                      ToleranceCase{"AboveTheSumPasses", 0.2500001, 2}),
    [](const ::testing::TestParamInfo<ToleranceCase>& info) { return info.param.name; });

// The finer integration of the check: the path-constraint points (the
// quarters, where the optimizer enforced x) with three extra points in every
// gap, without sensitivities.
TEST(IntermediateCheck, IntegratesOnTheConstraintPointsAndThePointsBetween) {
  Script script;
  script.objectives = {10};
  ScriptedRun r(script, scriptedInput(kGridAdaptation, 1));
  r.run->run(r.output);

  ASSERT_EQ(script.integratorInputs.size(), 1u);
  const FactoryInput::IntegratorInput& finer = script.integratorInputs[0];
  EXPECT_EQ(finer.order, ZEROTH);
  std::vector<double> sixteenths;
  for (int k = 0; k <= 16; ++k) sixteenths.push_back(k / 16.0);
  ASSERT_EQ(finer.integratorMetaData.stages.size(), 1u);
  EXPECT_EQ(finer.integratorMetaData.stages[0].userGrid, sixteenths);
  // The run's own input keeps its user grid.
  EXPECT_TRUE(r.run->getInput().optimizerInput.integratorInput.integratorMetaData.stages[0]
                  .userGrid.empty());
}

// A finer integration that fails says nothing about the constraints between
// the points: the check fails (violation +infinity, logged as an error), the
// history keeps the optimizer's trajectories, and the loop never converges.
TEST(IntermediateCheck, AFailedFinerIntegrationFailsTheCheck) {
  Script script;
  script.objectives = {10};
  script.finerFlag = GenericIntegrator::INTEGRATION_FAILED;
  script.finerX = trajectory(kX, {0, 0.5}, {7, 7});
  FactoryInput::Input input = scriptedInput(kGridAdaptation, 3);
  ScriptedRun r(script, input);
  r.run->run(r.output);

  ASSERT_EQ(r.output.outputHistory.size(), 3u);
  for (const TevoOutput::Output& entry : r.output.outputHistory) {
    EXPECT_EQ(entry.optimizerOutput.intermConstrVio, std::numeric_limits<double>::infinity());
    ASSERT_EQ(entry.stages[0].integrator.states.size(), 1u);
    EXPECT_EQ(entry.stages[0].integrator.states[0].grid.values,
              (std::vector<double>{0, 0, 0, 0, 0}));
  }
  EXPECT_FALSE(r.run->getIntermediateConstraintsMet());
  EXPECT_EQ(r.run->getConstraintViolationTimes(), (std::vector<std::set<double>>{{}}));
  const std::string failure =
      "Intermediate constraint check: the integration on the finer grid failed; the path "
      "constraints count as violated.\n";
  EXPECT_EQ(r.channel->text,
            header("     Grid refinement step ", 1, "  \n") + failure +
                "intermediate constraint violation: inf\n" +
                header("     Grid refinement step ", 2, "  \n") + failure +
                "intermediate constraint violation: inf\n" +
                header("     Grid refinement step ", 3, "  \n") + failure +
                "intermediate constraint violation: inf\n");
}

// The failure message is an error: it passes a channel of verbosity 3,
// which the progress lines do not.
TEST(IntermediateCheck, TheFailureIsLoggedAsAnError) {
  Script script;
  script.objectives = {10};
  script.finerFlag = GenericIntegrator::INTEGRATION_FAILED;
  auto errors = std::make_shared<TextChannel>(3);
  auto logger = std::make_shared<Logger>();
  logger->setChannel(kMainChannel, errors);
  TevoFactory factory = script.factory();
  factory.setLogger(logger);
  TevoOutput::Output output;
  factory.createTevo(scriptedInput(kGridAdaptation, 1))->run(output);
  EXPECT_EQ(errors->text,
            "Intermediate constraint check: the integration on the finer grid failed; the path "
            "constraints count as violated.\n");
}

// ------------------------------------------------------------ optimizers

// Every optimizer and every extra integration reports to the run's logger,
// the later ones built from the refined input as the first one was. Every
// later optimizer starts from cleared constraint multipliers.
TEST(Optimizers, LaterOptimizersShareTheRunsLoggerAndStartFromClearedMultipliers) {
  Script script;
  script.objectives = {10, 9, 9};
  ScriptedRun r(script, scriptedInput(kGridAdaptation, 5));
  r.run->run(r.output);

  ASSERT_EQ(script.optimizerInputs.size(), 3u);
  ASSERT_EQ(script.integratorLoggers.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(script.optimizerLoggers[k], r.logger) << k;
    EXPECT_EQ(script.integratorLoggers[k], r.logger) << k;
  }
  for (std::size_t k = 1; k < 3; ++k) {
    for (const FactoryInput::ConstraintInput& constraint :
         script.optimizerInputs[k].optimizerInput.optimizerMetaData.stages[0].constraints) {
      EXPECT_EQ(constraint.lagrangeMultiplier, 0.0) << k;
      EXPECT_TRUE(constraint.lagrangeMultiplierVector.empty()) << k;
    }
  }
  // Each later optimizer ran with the input refined after the iteration
  // before it: the input history holds exactly these inputs.
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(r.output.inputHistory[k].optimizerInput.integratorInput.integratorMetaData.stages[0]
                  .controls[0]
                  .grids[0]
                  .timePoints,
              script.optimizerInputs[k].optimizerInput.integratorInput.integratorMetaData
                  .stages[0]
                  .controls[0]
                  .grids[0]
                  .timePoints)
        << k;
  }
}

// ------------------------------------------------------------ midpoints

// With switching-function refinement the optimum is integrated once more,
// with adjoints, at the midpoints of the control intervals; its tolerances
// are no tighter than 1e-8 (a looser one stays).
struct ToleranceTextCase {
  std::string name;
  std::optional<std::string> given;  // the absolute tolerance of the input
  std::string used;
};

std::ostream& operator<<(std::ostream& out, const ToleranceTextCase& c) { return out << c.name; }

class MidpointIntegration : public ::testing::TestWithParam<ToleranceTextCase> {};

TEST_P(MidpointIntegration, RunsAtTheIntervalMidpointsWithAdjoints) {
  Script script;
  script.objectives = {10};
  // The midpoint integration's states and adjoints replace the optimizer's.
  script.midpointStages[0].integrator.states = {trajectory(kX, {0, 0.5, 1}, {4, 5, 6})};
  script.midpointStages[0].integrator.adjoints = {TevoOutput::StateGridOutput{{0, 0.5, 1}, {3, 2, 1}}};
  FactoryInput::Input input = scriptedInput(kGridAdaptation, 1, kSwitchingFunction);
  if (GetParam().given)
    input.optimizerInput.integratorInput.integratorOptions["absolute tolerance"] = *GetParam().given;
  ScriptedRun r(script, input);
  ASSERT_TRUE(r.run->getUsesSwitchingFunctions());
  r.run->run(r.output);

  ASSERT_EQ(script.midpointInputs.size(), 1u);
  EXPECT_EQ(script.midpointLoggers[0], r.logger);
  const FactoryInput::Input& midpoint = script.midpointInputs[0];
  EXPECT_EQ(midpoint.optimizerInput.type, kFinalIntegration);
  EXPECT_EQ(midpoint.optimizerInput.integratorInput.type, LUMO);
  EXPECT_EQ(midpoint.optimizerInput.integratorInput.order, FIRST_REVERSE);
  EXPECT_EQ(midpoint.optimizerInput.integratorInput.integratorMetaData.stages[0].explicitPlotGrid,
            (std::vector<double>{0.125, 0.375, 0.625, 0.875}));
  std::map<std::string, std::string> options = midpoint.optimizerInput.integratorInput.integratorOptions;
  EXPECT_EQ(options["absolute tolerance"], GetParam().used);
  // An absent relative tolerance reads as 0, tighter than 1e-8: replaced.
  EXPECT_EQ(options["relative tolerance"], "1e-8");

  const TevoOutput::IntegratorStageOutput& newest = r.output.outputHistory[0].stages[0].integrator;
  EXPECT_EQ(newest.states[0].grid.values, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(newest.adjoints[0].values, (std::vector<double>{3, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Tolerances, MidpointIntegration,
    ::testing::Values(ToleranceTextCase{"Absent", std::nullopt, "1e-8"},
                      ToleranceTextCase{"Tighter", std::string("1e-10"), "1e-8"},
                      ToleranceTextCase{"NotANumber", std::string("tight"), "1e-8"},
                      ToleranceTextCase{"Looser", std::string("1e-6"), "1e-6"}),
    [](const ::testing::TestParamInfo<ToleranceTextCase>& info) { return info.param.name; });

// Adjoints of an integration that failed part way are no basis for refining
// a grid: the run stops with TevoException and hands out no history.
TEST(MidpointIntegrationFailure, RaisesAndRefinesNothing) {
  Script script;
  script.objectives = {10, 9};
  script.midpointFlag = TevoOutput::ResultFlag::FAILED;
  ScriptedRun r(script, scriptedInput(kGridAdaptation, 3, kSwitchingFunction));
  try {
    r.run->run(r.output);
    FAIL() << "the run went on after a failed midpoint integration";
  } catch (const TevoException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Iterative run: the integration at the midpoints of the control intervals failed; "
              "no switching functions can be computed from it.");
  }
  EXPECT_EQ(script.optimizations, 1);
  EXPECT_TRUE(r.output.outputHistory.empty());
  EXPECT_TRUE(r.output.inputHistory.empty());
  EXPECT_EQ(r.run->getInput().optimizerInput.integratorInput.integratorMetaData.stages[0]
                .controls[0]
                .grids[0]
                .timePoints,
            kQuarters);
}

// ------------------------------------------------------------ headers

// The progress text of each run object, read exactly: headers, the
// violation line of every iteration, and for TevoAdaptStructure the line
// between its loops.
struct HeaderCase {
  std::string name;
  int strategy;
  unsigned maxStructureSteps;
  std::vector<double> objectives;
  std::string text;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) { return out << c.name; }

class ProgressText : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ProgressText, IsExact) {
  Script script;
  script.objectives = GetParam().objectives;
  ScriptedRun r(script, scriptedInput(GetParam().strategy, 2, kWavelet, GetParam().maxStructureSteps));
  r.run->run(r.output);
  EXPECT_EQ(r.channel->text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    RunObjects, ProgressText,
    ::testing::Values(
        HeaderCase{"GridAdaptation", kGridAdaptation, 0, {10, 10},
                   header("     Grid refinement step ", 1, "  \n") + kNoViolation +
                       header("     Grid refinement step ", 2, "  \n") + kNoViolation},
        // Every maxStructureSteps 0 still runs one iteration.
        HeaderCase{"StructureDetection", kStructureDetection, 0, {10},
                   header("    Structure detection step ", 1, "   \n") + kNoViolation},
        // The grid loop runs its two steps (the structure [2] of the
        // scripted u holds, but the first iteration never converges), then
        // the structure loop its two on the grid rebuilt on the one free arc
        // (the grid loop's count 1 is below maxStructureSteps 2). With
        // maxStructureSteps 1 nothing would be rebuilt, and the structure
        // loop would only solve the grid loop's last problem again.
        HeaderCase{"AdaptStructure", kAdaptStructure, 2, {10},
                   header("     Adaptive Grid Refinement step ", 1, "  \n") + kNoViolation +
                       header("     Adaptive Grid Refinement step ", 2, "  \n") + kNoViolation +
                       "\nBeginning structure detection loop\n" +
                       header("     Structure detection step ", 1, "  \n") + kNoViolation +
                       header("     Structure detection step ", 2, "  \n") + kNoViolation},
        // maxStructureSteps 1: the grid loop's count 1 allows no rebuild, so
        // the structure phase ends before its first step.
        HeaderCase{"AdaptStructureWithNothingToRebuild", kAdaptStructure, 1, {10},
                   header("     Adaptive Grid Refinement step ", 1, "  \n") + kNoViolation +
                       header("     Adaptive Grid Refinement step ", 2, "  \n") + kNoViolation +
                       "\nBeginning structure detection loop\n"
                       "The adaptation step left every grid unchanged: the next optimization "
                       "would solve the same problem again, so the iterative run ends here.\n"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

// With every maxStructureSteps 0 the structure phase of TevoAdaptStructure
// has no iteration; the result still carries the grid phase's histories.
TEST(AdaptStructure, WithoutStructureStepsKeepsTheGridPhase) {
  Script script;
  script.objectives = {10, 9, 9};
  ScriptedRun r(script, scriptedInput(kAdaptStructure, 3, kWavelet, 0));
  r.run->run(r.output);
  auto adaptStructure = std::dynamic_pointer_cast<TevoAdaptStructure>(r.run);
  ASSERT_TRUE(adaptStructure);
  EXPECT_TRUE(adaptStructure->inStructurePhase());
  // Grid phase: the first iteration detects [2] over the initial [2], but
  // a first iteration never converges; the second does. The structure phase
  // builds one more optimizer and runs none.
  EXPECT_EQ(script.optimizations, 3);
  EXPECT_EQ(r.output.outputHistory.size(), 2u);
  EXPECT_EQ(r.output.inputHistory.size(), 2u);
}

// ------------------------------------------------------------ structures

// Gives the tests the structures to compare.
class StructureProbe : public TevoStructureDetection {
 public:
  using TevoStructureDetection::TevoStructureDetection;
  void setStructures(std::vector<StageStructure> previous, std::vector<StageStructure> current) {
    previousStructure = std::move(previous);
    currentStructure = std::move(current);
  }
};

struct StructurePair {
  std::string name;
  std::vector<StageStructure> previous;
  std::vector<StageStructure> current;
  bool unchanged;
};

std::ostream& operator<<(std::ostream& out, const StructurePair& c) { return out << c.name; }

class StructureComparison : public ::testing::TestWithParam<StructurePair> {};

TEST_P(StructureComparison, ChangedWhenTheShapesDiffer) {
  Script script;
  script.objectives = {10};
  StructureProbe probe(script.nextOptimizer(), scriptedInput(kStructureDetection, 1),
                       script.integratorBuilder(), script.optimizerBuilder());
  probe.setStructures(GetParam().previous, GetParam().current);
  EXPECT_EQ(probe.isStructureUnchanged(), GetParam().unchanged);
}

INSTANTIATE_TEST_SUITE_P(
    IsStructureUnchanged, StructureComparison,
    ::testing::Values(
        StructurePair{"NothingDetectedYet", {{{3u, {2}}}}, {}, true},
        StructurePair{"Equal", {{{3u, {1, 0}}}, {}}, {{{3u, {1, 0}}}, {}}, true},
        StructurePair{"OtherArcTypes", {{{3u, {1, 0}}}}, {{{3u, {0, 1}}}}, false},
        // A continuous control that only the detected structure has.
        StructurePair{"MoreControls", {{{3u, {2}}}}, {{{3u, {2}}, {4u, {2}}}}, false},
        StructurePair{"FewerControls", {{{3u, {2}}, {4u, {2}}}}, {{{3u, {2}}}}, false},
        StructurePair{"OtherControl", {{{3u, {2}}}}, {{{4u, {2}}}}, false},
        StructurePair{"LongerSequence", {{{3u, {2}}}}, {{{3u, {2, 0}}}}, false},
        StructurePair{"MoreStages", {{{3u, {2}}}}, {{{3u, {2}}}, {{3u, {2}}}}, false},
        StructurePair{"FewerStages", {{{3u, {2}}}, {{3u, {2}}}}, {{{3u, {2}}}}, false}),
    [](const ::testing::TestParamInfo<StructurePair>& info) { return info.param.name; });

TEST(InitialStructure, EveryGridOfEveryControlIsBetweenTheBounds) {
  Script script;
  FactoryInput::Input input = scriptedInput(kStructureDetection, 1);
  FactoryInput::ParameterInput& u =
      input.optimizerInput.integratorInput.integratorMetaData.stages[0].controls[0];
  u.grids.push_back(u.grids[0]);
  // An initial value has no structure.
  input.optimizerInput.integratorInput.integratorMetaData.stages[0].controls.push_back(
      stage_records::initialValueRecord(kX, 0.0));
  script.objectives = {10};
  StructureProbe probe(script.nextOptimizer(), input, script.integratorBuilder(),
                       script.optimizerBuilder());
  EXPECT_EQ(probe.collectInitialStructure(),
            (std::vector<StageStructure>{{{static_cast<unsigned>(kU), {ARC_FREE, ARC_FREE}}}}));
}

// ------------------------------------------------------------ switching

// The switching function of a control in stage time, split over its grids
// (durations 0.25, 0.25, 0.5) and normalised to each. The second grid has
// no entry at its start 0.25: it starts with the first entry after it,
// never with one beyond its end.
TEST(SwitchingFunction, SplitPerGridStartsAtTheFirstKeyOfTheGrid) {
  const std::map<double, double> raw{{0.0, 1}, {0.125, 2}, {0.3125, 3}, {0.5, 4}, {0.75, 5},
                                     {1.0, 6}};
  std::vector<FactoryInput::ParameterizationGridInput> grids(3);
  grids[0].duration = 0.25;
  grids[1].duration = 0.25;
  grids[2].duration = 0.5;
  const std::vector<std::map<double, double>> perGrid =
      IterativeDynOpt::splitSwitchingFunction(raw, grids);
  ASSERT_EQ(perGrid.size(), 3u);
  EXPECT_EQ(perGrid[0], (std::map<double, double>{{0.0, 1}, {0.5, 2}}));
  EXPECT_EQ(perGrid[1], (std::map<double, double>{{0.25, 3}}));
  // The entry at the end of the last grid belongs to no grid.
  EXPECT_EQ(perGrid[2], (std::map<double, double>{{0.0, 4}, {0.5, 5}}));

  // Keys within 1e-9 of a grid boundary count as on it.
  const std::vector<std::map<double, double>> near = IterativeDynOpt::splitSwitchingFunction(
      {{0.0, 1}, {0.25 - 5e-10, 2}, {0.5 + 5e-10, 3}}, grids);
  EXPECT_EQ(near[0], (std::map<double, double>{{0.0, 1}}));
  EXPECT_EQ(near[1].size(), 1u);
  EXPECT_EQ(near[2].size(), 1u);
}

}  // namespace
