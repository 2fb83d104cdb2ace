// Construction of a single stage: intervals, interval grids, the stage grid
// and its time points, the plot grid and the registration of time-point
// variables.

#include <gtest/gtest.h>

#include "StageTestSupport.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/StructuralQueries.hpp"

using namespace stage_test;

namespace {

constexpr int xIndex = 0, pIndex = 1;  // model variables of the kit model decay
constexpr double kTimeTolerance = 1e-14;

// Grid record of a control: normalised points and duration; one value per
// piece.
struct GridSpec {
  std::vector<double> points;
  double duration;
};

struct TimePointCase {
  const char* name;
  std::vector<GridSpec> grids;
  std::vector<std::vector<double>> intervalGrids;
  std::vector<double> stageGrid;  // stage times of the time points
};

const TimePointCase kTimePointCases[] = {
    {"OneIntervalOneStep", {{{0.0, 1.0}, 2.0}}, {{0.0, 1.0}}, {0.0, 2.0}},
    {"HalvedThenWhole",
     {{{0.0, 0.5, 1.0}, 1.0}, {{0.0, 1.0}, 2.0}},
     {{0.0, 0.5, 1.0}, {0.0, 1.0}},
     {0.0, 0.5, 1.0, 3.0}},
    {"WholeThenHalved",
     {{{0.0, 1.0}, 1.0}, {{0.0, 0.5, 1.0}, 2.0}},
     {{0.0, 1.0}, {0.0, 0.5, 1.0}},
     {0.0, 1.0, 2.0, 3.0}},
    {"ThreeGrids",
     {{{0.0, 0.25, 1.0}, 2.0}, {{0.0, 1.0}, 1.0}, {{0.0, 0.5, 1.0}, 4.0}},
     {{0.0, 0.25, 1.0}, {0.0, 1.0}, {0.0, 0.5, 1.0}},
     {0.0, 0.5, 2.0, 3.0, 5.0, 7.0}},
};

StageRecord recordFor(const std::vector<GridSpec>& grids) {
  StageRecord r;
  r.eso = loadModel("decay");
  std::vector<FactoryInput::ParameterizationGridInput> records;
  double total = 0.0;
  for (const GridSpec& g : grids) {
    records.push_back(
        gridRecord(g.points, std::vector<double>(g.points.size() - 1, 0.5), g.duration));
    total += g.duration;
  }
  r.controls = {controlRecord(pIndex, records)};
  r.duration = durationRecord(total, FactoryInput::SENSITIVITY_NONE);
  return r;
}

void PrintTo(const TimePointCase& c, std::ostream* os) {
  *os << c.name;
}

class StageTimePoints : public ::testing::TestWithParam<TimePointCase> {};

TEST_P(StageTimePoints, IntervalGridsGiveTheTimePointsOfTheStage) {
  const TimePointCase& c = GetParam();
  auto stage = buildStage(recordFor(c.grids));
  stage->initializeForwardIntegration();
  ASSERT_EQ(stage->getNumIntervals(), static_cast<int>(c.intervalGrids.size()));

  // Walk forward: every grid point after the first of each interval is one
  // new time point; an interval's start is the previous interval's end.
  const double T = c.stageGrid.back();
  EXPECT_DOUBLE_EQ(stage->getStageDuration(), T);
  EXPECT_EQ(stage->getPhysicalTime(), 0.0);
  EXPECT_DOUBLE_EQ(stage->getIntervalDuration(), c.grids.front().duration);
  unsigned expectedPoint = 0;
  double intervalStart = 0.0;
  for (std::size_t k = 0; k < c.intervalGrids.size(); ++k) {
    if (k > 0) {
      stage->moveToNextInterval();
      intervalStart += c.grids[k - 1].duration;
      EXPECT_EQ(stage->getCurrentTimePointIndex(), expectedPoint);
      EXPECT_EQ(stage->getStepStartTime(), 0.0);
      EXPECT_EQ(stage->getStepEndTime(), 0.0);
    }
    const std::vector<double>& grid = c.intervalGrids[k];
    for (std::size_t g = 1; g < grid.size(); ++g) {
      stage->moveToNextGridPoint();
      ++expectedPoint;
      EXPECT_EQ(stage->getCurrentTimePointIndex(), expectedPoint);
      EXPECT_NEAR(stage->getStepEndTime(), grid[g], kTimeTolerance);
      EXPECT_NEAR(stage->getCurrentNormalizedStageTime(), c.stageGrid[expectedPoint] / T,
                  kTimeTolerance);
    }
    // Physical time at a normalised time inside this interval.
    stage->setEvaluationTime(0.5);
    EXPECT_NEAR(stage->getPhysicalTime(), intervalStart + 0.5 * c.grids[k].duration,
                kTimeTolerance);
    EXPECT_DOUBLE_EQ(stage->getIntervalDuration(), c.grids[k].duration);
  }
  EXPECT_EQ(expectedPoint + 1, c.stageGrid.size());

  const std::vector<double> normalized = stage->getNormalizedStageGrid();
  ASSERT_EQ(normalized.size(), c.stageGrid.size());
  EXPECT_EQ(normalized.front(), 0.0);
  EXPECT_EQ(normalized.back(), 1.0);
  for (std::size_t i = 0; i < normalized.size(); ++i)
    EXPECT_NEAR(normalized[i], c.stageGrid[i] / T, kTimeTolerance);

  // Registering at each stage-grid time finds that time point.
  for (std::size_t i = 0; i < c.stageGrid.size(); ++i)
    EXPECT_EQ(stage->addTimePointVariable(xIndex, 0, c.stageGrid[i] / T, 1.0), i);
}

INSTANTIATE_TEST_SUITE_P(Grids, StageTimePoints, ::testing::ValuesIn(kTimePointCases),
                         [](const ::testing::TestParamInfo<TimePointCase>& info) {
                           return info.param.name;
                         });

// Controls whose grids end at different times cut the stage at the union of
// their ends.
TEST(StageIntervals, BoundariesOfAllControlsCutTheStage) {
  struct Case {
    std::vector<double> first, second;  // grid durations of two controls
    std::vector<double> intervals;
  };
  const Case cases[] = {
      {{1.0, 1.0}, {0.5, 1.5}, {0.5, 0.5, 1.0}},
      // Ends 1 and 1 + 5e-11 are one end, the later one.
      {{1.0, 1.0}, {1.0 + 5e-11, 1.0 - 5e-11}, {1.0 + 5e-11, 1.0 - 5e-11}},
  };
  for (const Case& c : cases) {
    StageRecord r;
    r.eso = loadModel("decay");
    std::vector<FactoryInput::ParameterizationGridInput> first, second;
    for (double d : c.first)
      first.push_back(gridRecord({0.0, 1.0}, {0.5}, d));
    for (double d : c.second)
      second.push_back(gridRecord({0.0, 1.0}, {0.5}, d));
    r.controls = {controlRecord(pIndex, first), controlRecord(pIndex, second)};
    r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
    auto stage = buildStage(r);
    std::vector<std::shared_ptr<DurationParameter>> intervals;
    stage->getIntervalDurationParameters(intervals);
    ASSERT_EQ(intervals.size(), c.intervals.size());
    for (std::size_t k = 0; k < intervals.size(); ++k)
      EXPECT_NEAR(intervals[k]->getValue(), c.intervals[k], 1e-15) << "interval " << k;
    EXPECT_NEAR(stage->getStageDuration(), 2.0, 1e-15);
  }
}

TEST(StageIntervals, StageDurationIsSharedOnlyByTheSingleIntervalOfControls) {
  // Without controls the interval holds a copy of the stage duration.
  StageRecord plain;
  plain.eso = loadModel("decay");
  plain.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto withoutControls = buildStage(plain);
  withoutControls->setStageDuration(5.0);
  EXPECT_EQ(withoutControls->getStageDuration(), 2.0);
  EXPECT_EQ(withoutControls->getStageDurationParameter()->getValue(), 5.0);
  withoutControls->updateStageDuration();
  EXPECT_EQ(withoutControls->getStageDurationParameter()->getValue(), 2.0);

  // One interval made by a control shares the stage duration.
  StageRecord controlled = plain;
  controlled.controls = {controlRecord(pIndex, {gridRecord({0.0, 0.5, 1.0}, {0.1, 0.2}, 2.0)})};
  auto shared = buildStage(controlled);
  shared->setStageDuration(5.0);
  EXPECT_EQ(shared->getStageDuration(), 5.0);
}

TEST(StagePlotGrid, ActivePlotGridAddsItsPointsToTheIntervalGrids) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  struct Case {
    unsigned resolution;
    std::vector<double> explicitPoints;
    std::vector<double> stageGrid;
  };
  const Case cases[] = {
      {1, {}, {0.0, 2.0}},
      {4, {}, {0.0, 0.5, 1.0, 1.5, 2.0}},
      // An explicit point equal to a uniform one is kept once.
      {4, {0.1, 0.5}, {0.0, 0.2, 0.5, 1.0, 1.5, 2.0}},
      {0, {0.3}, {0.0, 0.6, 2.0}},
  };
  for (const Case& c : cases) {
    auto stage = buildStage(r);
    stage->setPlotGrid(c.resolution, c.explicitPoints);
    stage->activatePlotGrid();
    stage->initializeForwardIntegration();
    const std::vector<double> grid = stage->getNormalizedStageGrid();
    ASSERT_EQ(grid.size(), c.stageGrid.size()) << "resolution " << c.resolution;
    for (std::size_t i = 0; i < grid.size(); ++i)
      EXPECT_NEAR(grid[i] * 2.0, c.stageGrid[i], 1e-14);
  }
  // Without activation the plot grid stays out of the interval grids.
  auto inactive = buildStage(r);
  inactive->setPlotGrid(4, {});
  inactive->initializeForwardIntegration();
  EXPECT_EQ(inactive->getNormalizedStageGrid().size(), 2u);
}

TEST(StageTimePointRegistration, RecordsGrowByNewKeysOnly) {
  auto stage = buildStage(recordFor({{{0.0, 0.5, 1.0}, 2.0}}));
  EXPECT_EQ(stage->addTimePointVariable(xIndex, 3, 1.0, 2.0), 2u);
  EXPECT_EQ(stage->addTimePointVariable(xIndex, 3, 1.0, 9.0), 2u);  // known key: nothing changes
  EXPECT_EQ(stage->addTimePointVariable(pIndex, 4, 1.0, 0.5), 2u);
  EXPECT_EQ(stage->addTimePointVariable(xIndex, 0, 0.0, 1.0), 0u);
  const auto records = stage->getTimePointData();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records.front().size(), 2u);
  const TimePointData& end = records.front().at(2);
  EXPECT_EQ(end.esoIndices, (std::vector<int>{xIndex, pIndex}));
  EXPECT_EQ(end.stateIndices,
            (std::vector<int>{0, 1}));  // a parameter: position = number of states
  EXPECT_EQ(end.derivativeIndices, (std::vector<unsigned>{3, 4}));
  EXPECT_EQ(end.adjointContributions, (std::vector<double>{2.0, 0.5}));
  EXPECT_EQ(end.values.size, 2u);
  EXPECT_EQ(end.normalizedTime, 1.0);

  // A time between grid points would never be reached.
  EXPECT_THROW(stage->addTimePointVariable(xIndex, 5, 0.3, 1.0), MetaDataException);
}

// Control records that the rest of the stage would read or write past:
// each is refused with the control and the rule it breaks. The kit model dae
// has the variables x1, z, x2, p0 (3) and p1 (4); the stage lasts 2.
struct RefusedControlsCase {
  const char* name;
  // Grid durations of the controls, one list per control, and their variables.
  std::vector<std::vector<double>> durations;
  std::vector<int> esoIndices;
  const char* message;
};

const RefusedControlsCase kRefusedControlsCases[] = {
    {"ControlsEndingAtDifferentTimes",
     {{1.0, 1.0}, {0.5, 1.0}},
     {3, 4},
     "MetaDataException: The grids of the control of \"p1\" (model variable 4) end at 1.5, "
     "those of the control of \"p0\" (model variable 3) at 2. The grids of all controls of a "
     "stage must end together, at the end of the stage."},
    {"ControlOfAVariablePastTheModel",
     {{2.0}, {2.0}},
     {3, 5},
     "MetaDataException: Control 1 of the stage refers to model variable 5, but the model has 5 "
     "variables (indices 0 to 4). A control must name a variable of the stage's model."},
    {"ControlOfANegativeVariable",
     {{2.0}},
     {-1},
     "MetaDataException: Control 0 of the stage refers to model variable -1, but the model has 5 "
     "variables (indices 0 to 4). A control must name a variable of the stage's model."},
    {"ControlShorterThanTheStage",
     {{0.5, 1.0}},
     {4},
     "MetaDataException: The grids of the control of \"p1\" (model variable 4) end at 1.5, but "
     "the stage lasts 2. The grids of a control must cover the stage exactly, from its start to "
     "its end."},
    {"ControlLongerThanTheStage",
     {{2.0, 0.5}},
     {3},
     "MetaDataException: The grids of the control of \"p0\" (model variable 3) end at 2.5, but "
     "the stage lasts 2. The grids of a control must cover the stage exactly, from its start to "
     "its end."},
};

void PrintTo(const RefusedControlsCase& c, std::ostream* os) {
  *os << c.name;
}

class StageRefusesControls : public ::testing::TestWithParam<RefusedControlsCase> {};

TEST_P(StageRefusesControls, NamingTheControlAndTheRule) {
  const RefusedControlsCase& c = GetParam();
  StageRecord r;
  r.eso = loadModel("dae");
  for (std::size_t k = 0; k < c.durations.size(); ++k) {
    std::vector<FactoryInput::ParameterizationGridInput> grids;
    for (double d : c.durations[k])
      grids.push_back(gridRecord({0.0, 1.0}, {0.2}, d));
    r.controls.push_back(controlRecord(c.esoIndices[k], grids));
  }
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  try {
    buildStage(r);
    FAIL() << "the controls must be refused";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Records, StageRefusesControls, ::testing::ValuesIn(kRefusedControlsCases),
                         [](const ::testing::TestParamInfo<RefusedControlsCase>& info) {
                           return info.param.name;
                         });

TEST(StageConstruction, RefusesAUserInitialValueOfANonState) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  r.initialValues = {initialValueRecord(pIndex, 1.0)};
  try {
    buildStage(r);
    FAIL() << "an initial value of a parameter must be refused";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(
        e.what(),
        "MetaDataException: Initial parameter with esoIndex 1 and variableName \"p\" could not "
        "be set. Possibly, the initial parameter does not refer to a differential state.");
  }
}

TEST(StageConstruction, RefusesAUserInitialValueOfANumberThatIsNoVariable) {
  // A number past the model's variables has no name; the message says so
  // with an empty name instead of reading past the model's name list.
  StageRecord r;
  r.eso = loadModel("decay");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  const int pastTheEnd = r.eso->getNumVariables();
  r.initialValues = {initialValueRecord(pastTheEnd, 1.0)};
  try {
    buildStage(r);
    FAIL() << "an initial value of no model variable must be refused";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 ("MetaDataException: Initial parameter with esoIndex " +
                  std::to_string(pastTheEnd) +
                  " and variableName \"\" could not be set. Possibly, the initial parameter does "
                  "not refer to a differential state.")
                     .c_str());
  }
}

// The initial values that the stage makes for itself carry the state
// position and the equation of their derivative. The kit model dae lists the
// algebraic variable between the differential ones and its algebraic
// equation first: x1 (variable 0) is state 0 with x1' in equation 1, x2
// (variable 2) is state 2 with x2' in equation 2.
TEST(StageConstruction, InitialValuesKnowTheirStateAndEquation) {
  StageRecord r;
  r.eso = loadModel("dae");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  std::vector<std::shared_ptr<InitialValueParameter>> initialValues;
  stage->getInitialValueParameters(initialValues);
  ASSERT_EQ(initialValues.size(), 2u);
  EXPECT_EQ(initialValues[0]->getEsoIndex(), 0);
  EXPECT_EQ(initialValues[0]->getStateIndex(), 0);
  EXPECT_EQ(initialValues[0]->getEquationIndex(), 1);
  EXPECT_EQ(initialValues[1]->getEsoIndex(), 2);
  EXPECT_EQ(initialValues[1]->getStateIndex(), 2);
  EXPECT_EQ(initialValues[1]->getEquationIndex(), 2);
}

// The same, on larger models, against the model's own per-variable queries.
TEST(StageConstruction, InitialValuesAgreeWithTheModelsStructuralQueries) {
  for (const char* name : {"brusselator32", "hires", "blocks", "dae"}) {
    SCOPED_TRACE(name);
    StageRecord r;
    r.eso = loadModel(name);
    r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
    auto stage = buildStage(r);
    std::vector<std::shared_ptr<InitialValueParameter>> initialValues;
    stage->getInitialValueParameters(initialValues);
    ASSERT_EQ(static_cast<int>(initialValues.size()), r.eso->getNumDifferentialVariables());
    for (const auto& initial : initialValues) {
      const int e = initial->getEsoIndex();
      EXPECT_EQ(initial->getStateIndex(), r.eso->getStatePosition(e)) << "variable " << e;
      EXPECT_EQ(initial->getEquationIndex(), findEquationForVariable(e, r.eso)) << "variable " << e;
    }
  }
}

TEST(StageConstruction, ListsAndNumbering) {
  // Initial value x (full), the control's two parameters (fractional: no
  // decision variables), the stage duration (full) as the one interval.
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 0.5, 1.0}, {0.1, 0.2}, 2.0)},
                              FactoryInput::SENSITIVITY_FRACTIONAL)};
  r.initialValues = {initialValueRecord(xIndex, 1.0)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_FULL);
  auto stage = buildStage(r);
  std::vector<std::shared_ptr<Parameter>> sensitivityParameters, decisionVariables;
  stage->getSensitivityParameters(sensitivityParameters);
  stage->getDecisionVariables(decisionVariables);
  ASSERT_EQ(sensitivityParameters.size(), 4u);
  ASSERT_EQ(decisionVariables.size(), 2u);
  const std::vector<int> esoIndices = {xIndex, pIndex, pIndex, -2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sensitivityParameters[i]->getSensitivityIndex(), i);
    EXPECT_EQ(sensitivityParameters[i]->getEsoIndex(), esoIndices[i]);
  }
  EXPECT_EQ(sensitivityParameters[1]->getDecisionVariableIndex(), -1);
  EXPECT_EQ(decisionVariables[0]->getDecisionVariableIndex(), 0);
  EXPECT_EQ(decisionVariables[1], sensitivityParameters[3]);
  EXPECT_EQ(decisionVariables[1]->getDecisionVariableIndex(), 1);
  EXPECT_EQ(sensitivityParameters[3], stage->getStageDurationParameter());
}

}  // namespace
