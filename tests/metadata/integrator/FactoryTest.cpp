/*
 * Builds parameters and controls from factory input records and checks the results. For duration
 * parameters, the sensitivity type chooses the bounds, the flags and any minimum raise. For
 * controls, it sets per-parameter bounds, time invariance and the choice of control kind by record
 * type. Records of type 2 go through mergeContinuousGrids, which joins adjacent grids so that the
 * profile has no jump. The control is then built with substitutes or shared values at the joins.
 * The tests also check that the stage grid merges control boundaries with user points, and which
 * objects the factory's logger reaches.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "metadata/integrator/ControlFactory.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/ParameterFactory.hpp"
#include "metadata/integrator/RecordingLogger.hpp"

namespace {

// Used where a merged time point is a fraction such as 2/3.
constexpr double kTol = 1e-14;

// A duration record needs only its sensitivity type, value and bounds; its value is 5.0 in most
// cases below.
FactoryInput::ParameterInput durationRecord(int sensType, double value, double lower,
                                            double upper) {
  FactoryInput::ParameterInput r;
  r.type = FactoryInput::PARAMETER_DURATION;
  r.sensType = sensType;
  r.value = value;
  r.lowerBound = lower;
  r.upperBound = upper;
  return r;
}

// sensType 1 and 0 pin both bounds to the value 5. sensType 2 keeps the given bounds but raises a
// lower bound of 0 to 0.001. Only sensType 2 makes a decision variable, and only sensType 0 drops
// sensitivity.
TEST(ParameterFactory, DurationBoundsFollowTheSensitivityType) {
  struct Case {
    int sensType;
    double lower, upper;
    double expectedLower, expectedUpper;
    bool withSensitivity, decisionVariable;
  };
  const Case cases[] = {{1, 1.0, 10.0, 5.0, 5.0, true, false},
                        {2, 0.0, 10.0, 0.001, 10.0, true, true},
                        {2, 2.0, 10.0, 2.0, 10.0, true, true},
                        {0, 1.0, 10.0, 5.0, 5.0, false, false}};
  for (const Case& c : cases) {
    ParameterFactory factory;
    auto logger = std::make_shared<RecordingLogger>();
    factory.setLogger(logger);
    auto d = factory.createDurationParameter(durationRecord(c.sensType, 5.0, c.lower, c.upper));
    EXPECT_EQ(d->getValue(), 5.0);
    EXPECT_EQ(d->getLowerBound(), c.expectedLower) << c.sensType;
    EXPECT_EQ(d->getUpperBound(), c.expectedUpper) << c.sensType;
    EXPECT_EQ(d->getWithSensitivity(), c.withSensitivity) << c.sensType;
    EXPECT_EQ(d->getIsDecisionVariable(), c.decisionVariable) << c.sensType;
    // the raised lower bound warns on the parameter's own logger, which the
    // factory's logger replaces only afterwards
    EXPECT_TRUE(logger->entries.empty());
    // Lowering the bound after creation makes exactly one entry on the factory's logger, which the
    // parameter now uses.
    d->setLowerBound(0.0);
    EXPECT_EQ(logger->entries.size(), 1u);
  }
}

// A fixed duration of 0.0005 gets the minimum 0.001 as its lower bound, while its upper bound
// stays at the value.
TEST(ParameterFactory, FixedDurationBelowMinimumIsRaised) {
  ParameterFactory factory;
  auto d = factory.createDurationParameter(durationRecord(1, 0.0005, 0.0, 1.0));
  EXPECT_EQ(d->getLowerBound(), 0.001);
  EXPECT_EQ(d->getUpperBound(), 0.0005);
}

// Each known type is applied on top of the previous one; type 7 leaves both flags as they were.
TEST(ParameterFactory, SensitivityTypes) {
  ParameterFactory factory;
  auto p = std::make_shared<ControlParameter>();
  factory.setSensitivityType(p, 1);
  EXPECT_TRUE(p->getWithSensitivity());
  EXPECT_FALSE(p->getIsDecisionVariable());
  factory.setSensitivityType(p, 7); // unknown: unchanged
  EXPECT_TRUE(p->getWithSensitivity());
  EXPECT_FALSE(p->getIsDecisionVariable());
  factory.setSensitivityType(p, 0);
  EXPECT_FALSE(p->getWithSensitivity());
  factory.setSensitivityType(p, 2);
  EXPECT_TRUE(p->getWithSensitivity());
  EXPECT_TRUE(p->getIsDecisionVariable());
}

TEST(ParameterFactory, InitialValues) {
  // Three states, one input u and state 2 in the set. The parameter's model index 1 is checked
  // against the state and equation indices it is given.
  auto eso = std::make_shared<FakeLinearEso>(
      std::vector<std::string>{"x0", "x1", "x2"}, std::vector<std::string>{"u"},
      std::vector<double>{-1, 0, 0, 0, -1, 0, 1, 1, -1}, std::vector<double>{1, 0, 0},
      std::set<int>{2});
  ParameterFactory factory;
  FactoryInput::ParameterInput r;
  r.type = FactoryInput::PARAMETER_INITIAL_VALUE;
  r.sensType = 2;
  r.esoIndex = 1;
  r.value = 0.75;
  r.lowerBound = -1.0;
  r.upperBound = 2.0;
  r.upperScaling = 2.0;
  auto p = factory.createInitialValueParameter(r, eso);
  EXPECT_EQ(p->getEsoIndex(), 1);
  EXPECT_EQ(p->getStateIndex(), 1);
  EXPECT_EQ(p->getEquationIndex(), 1); // the equation holding x1' in the fake
  EXPECT_EQ(p->getValue(), 0.75);
  EXPECT_EQ(p->getLowerBound(), -1.0);
  EXPECT_EQ(p->getUpperBound(), 2.0);
  EXPECT_EQ(p->getUpperScaling(), std::optional<double>(2.0));
  EXPECT_TRUE(p->getIsDecisionVariable());
  EXPECT_TRUE(p->getWithSensitivity());
  EXPECT_FALSE(p->getIsUserDefined());

  // A record can be reused with a new type and index; only the fields changed here differ between
  // p and q.
  r.sensType = 1;
  r.esoIndex = 3; // a parameter: no state
  auto q = factory.createInitialValueParameter(r, eso);
  EXPECT_EQ(q->getStateIndex(), 3); // the number of states
  EXPECT_FALSE(q->getIsDecisionVariable());
  EXPECT_TRUE(q->getWithSensitivity());

  // The plural call returns one parameter per record, none for no records.
  EXPECT_TRUE(factory.createInitialValueParameters({}, eso).empty());
  EXPECT_EQ(factory.createInitialValueParameters({r, r}, eso).size(), 2u);
}

// Time points are normalised to the grid; values are one per piece for approximation 1 and one per
// point for approximation 2.
FactoryInput::ParameterizationGridInput gridRecord(int approximation, std::vector<double> points,
                                                   std::vector<double> values, double duration) {
  FactoryInput::ParameterizationGridInput g;
  g.approximation = approximation;
  g.timePoints = std::move(points);
  g.values = std::move(values);
  g.duration = duration;
  return g;
}

// Every control record targets model index 4 with bounds ±3 and scalings ±1. By default it has
// type 1 and sensitivity type 2.
FactoryInput::ParameterInput controlRecord(std::vector<FactoryInput::ParameterizationGridInput> grids,
                                           int type = 1, int sensType = 2) {
  FactoryInput::ParameterInput r;
  r.type = type;
  r.sensType = sensType;
  r.esoIndex = 4;
  r.lowerBound = -3.0;
  r.upperBound = 3.0;
  r.lowerScaling = -1.0;
  r.upperScaling = 1.0;
  r.grids = std::move(grids);
  return r;
}

std::vector<double> values(const std::shared_ptr<ParameterizationGrid>& grid) {
  std::vector<double> v;
  for (const auto& p : grid->getParameters()) v.push_back(p->getValue());
  return v;
}

// Each grid parameter takes the record's bounds and scalings and, with sensType 2, becomes a
// decision variable. The single grid's duration gets neither flag.
TEST(ControlFactory, PiecewiseConstantControl) {
  ControlFactory factory;
  Control control = factory.createControl(controlRecord({gridRecord(1, {0, 0.5, 1}, {1, 2}, 4.0)}));
  EXPECT_EQ(control.getEsoIndex(), 4);
  ASSERT_EQ(control.getNumberOfGrids(), 1u);
  auto grid = control.getParameterizationGrid(0);
  EXPECT_EQ(values(grid), (std::vector<double>{1, 2}));
  for (const auto& p : grid->getParameters()) {
    EXPECT_EQ(p->getLowerBound(), -3.0);
    EXPECT_EQ(p->getUpperBound(), 3.0);
    EXPECT_EQ(p->getLowerScaling(), std::optional<double>(-1.0));
    EXPECT_EQ(p->getUpperScaling(), std::optional<double>(1.0));
    EXPECT_TRUE(p->getIsDecisionVariable());
  }
  auto d = grid->getDurationParameter();
  EXPECT_EQ(d->getValue(), 4.0);
  EXPECT_FALSE(d->getIsDecisionVariable());
  EXPECT_FALSE(d->getWithSensitivity());
  EXPECT_EQ(control.getGridPoints(0), (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(control.getNumberOfOriginalGrids(), 1u);
}

// Sub-steps from pcresolution appear in the control's grid points but not in the grid's own
// points.
TEST(ControlFactory, PcresolutionAddsControlGridPointsOnly) {
  auto g = gridRecord(1, {0, 0.5, 1}, {1, 2}, 4.0);
  g.pcresolution = 2;
  ControlFactory factory;
  Control control = factory.createControl(controlRecord({g}));
  EXPECT_EQ(control.getGridPoints(0), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_EQ(control.getParameterizationGrid(0)->getGridPoints(), (std::vector<double>{0, 0.5, 1}));
}

// Sensitivity type 0 gives no flags, 1 gives sensitivity only and 2 gives both. A fixed grid
// clears both on its parameters, while its free duration still becomes a decision variable.
TEST(ControlFactory, SensitivityTypesAndFixedGrids) {
  ControlFactory factory;
  const auto g = gridRecord(2, {0, 1}, {1, 2}, 1.0);
  for (int sensType : {0, 1, 2}) {
    Control control = factory.createControl(controlRecord({g}, 1, sensType));
    for (const auto& p : control.getParameterizationGrid(0)->getParameters()) {
      EXPECT_EQ(p->getWithSensitivity(), sensType != 0) << sensType;
      EXPECT_EQ(p->getIsDecisionVariable(), sensType == 2) << sensType;
    }
  }
  auto fixed = g;
  fixed.isFixed = true;
  fixed.hasFreeDuration = true;
  Control control = factory.createControl(controlRecord({fixed}));
  for (const auto& p : control.getParameterizationGrid(0)->getParameters()) {
    EXPECT_FALSE(p->getWithSensitivity());
    EXPECT_FALSE(p->getIsDecisionVariable());
  }
  EXPECT_TRUE(control.getParameterizationGrid(0)->getDurationParameter()->getIsDecisionVariable());
}

// Parameter 0 takes its lower bound −1 from the list, parameter 1 falls back to the record's −3,
// and parameter 1's upper bound 2 comes from the list.
TEST(ControlFactory, IndividualBoundsAndShortBoundLists) {
  auto g = gridRecord(1, {0, 0.5, 1}, {1, 2}, 1.0);
  g.lowerBounds = {-1.0};        // shorter than the grid: the rest takes the
  g.upperBounds = {1.0, 2.0};    // parameter's bounds
  ControlFactory factory;
  Control control = factory.createControl(controlRecord({g}));
  auto grid = control.getParameterizationGrid(0);
  EXPECT_EQ(grid->getParameter(0)->getLowerBound(), -1.0);
  EXPECT_EQ(grid->getParameter(1)->getLowerBound(), -3.0);
  EXPECT_EQ(grid->getParameter(1)->getUpperBound(), 2.0);
}

// Type 4 makes one grid with one parameter that holds the record's value 3.5, over the grid
// record's duration 10. With sensType 1 that parameter has sensitivity but is no decision
// variable, and the duration gets neither flag.
TEST(ControlFactory, TimeInvariantControl) {
  FactoryInput::ParameterInput r = controlRecord({gridRecord(1, {0, 1}, {}, 10.0)}, 4, 1);
  r.value = 3.5;
  ControlFactory factory;
  Control control = factory.createTimeInvariantControl(r);
  EXPECT_TRUE(control.getIsTimeInvariant());
  ASSERT_EQ(control.getNumberOfGrids(), 1u);
  auto grid = control.getParameterizationGrid(0);
  EXPECT_EQ(values(grid), (std::vector<double>{3.5}));
  EXPECT_EQ(grid->getDuration(), 10.0);
  EXPECT_FALSE(grid->getDurationParameter()->getIsDecisionVariable());
  EXPECT_FALSE(grid->getDurationParameter()->getWithSensitivity());
  EXPECT_FALSE(grid->getParameter(0)->getIsDecisionVariable());
  EXPECT_TRUE(grid->getParameter(0)->getWithSensitivity());

  // Without a grid record there is no duration to use, and the factory throws MetaDataException.
  r.grids.clear();
  EXPECT_THROW(factory.createTimeInvariantControl(r), MetaDataException);
}

TEST(ControlFactory, CreateControlsByType) {
  // One record each of types 1, 0, 4 and 2. The result keeps their order, and type 0 yields a
  // default control with no grids.
  std::vector<FactoryInput::ParameterInput> records = {
      controlRecord({gridRecord(1, {0, 1}, {1}, 1.0)}, 1),
      controlRecord({gridRecord(1, {0, 1}, {1}, 1.0)}, 0),
      controlRecord({gridRecord(1, {0, 1}, {}, 1.0)}, 4),
      controlRecord({gridRecord(1, {0, 1}, {2}, 1.0)}, 2)};
  ControlFactory factory;
  std::vector<Control> controls = factory.createControls(records);
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[0].getNumberOfGrids(), 1u);
  EXPECT_EQ(controls[1].getNumberOfGrids(), 0u); // not a control: a default one
  EXPECT_TRUE(controls[2].getIsTimeInvariant());
  EXPECT_EQ(values(controls[3].getParameterizationGrid(0)), (std::vector<double>{2}));
}

// Value of the control's profile just left and right of stage time t.
std::pair<double, double> valuesAround(const Control& control, unsigned leftGrid) {
  // Compares the end of grid leftGrid with the start of the next grid, the two sides of their
  // shared boundary.
  auto left = control.getParameterizationGrid(leftGrid);
  auto right = control.getParameterizationGrid(leftGrid + 1);
  return {left->getValue(1.0), right->getValue(0.0)};
}

// Two constant records need no joining, so the merge keeps two type-1 grids with their own
// durations. With two grids, each duration becomes a free decision variable with sensitivity.
TEST(ContinuousControl, TwoConstantRecordsStaySeparateWithFreeDurations) {
  auto r = controlRecord({gridRecord(1, {0, 1}, {5}, 1.0), gridRecord(1, {0, 0.5, 1}, {6, 7}, 2.0)}, 2);
  ControlFactory factory;
  const FactoryInput::ParameterInput merged = factory.mergeContinuousGrids(r);
  EXPECT_EQ(merged.type, 1);
  ASSERT_EQ(merged.grids.size(), 2u);
  EXPECT_EQ(merged.grids[0].duration, 1.0);
  EXPECT_EQ(merged.grids[1].duration, 2.0);

  Control control = factory.createControl(r);
  ASSERT_EQ(control.getNumberOfGrids(), 2u);
  EXPECT_EQ(values(control.getParameterizationGrid(0)), (std::vector<double>{5}));
  EXPECT_EQ(values(control.getParameterizationGrid(1)), (std::vector<double>{6, 7}));
  for (unsigned g = 0; g < 2; ++g) {
    auto d = control.getParameterizationGrid(g)->getDurationParameter();
    EXPECT_TRUE(d->getIsDecisionVariable());
    EXPECT_TRUE(d->getWithSensitivity());
  }
  EXPECT_EQ(control.getNumberOfOriginalGrids(), 2u);
}

// The merge yields one linear grid of duration 3 whose inner point is the boundary 2 / 3. The
// linear record's last value 2 is replaced by the constant's 4 so that the profile is continuous.
TEST(ContinuousControl, LinearThenConstant) {
  auto r = controlRecord({gridRecord(2, {0, 1}, {1.0, 2.0}, 2.0), gridRecord(1, {0, 1}, {4.0}, 1.0)}, 2);
  ControlFactory factory;
  const FactoryInput::ParameterInput merged = factory.mergeContinuousGrids(r);
  ASSERT_EQ(merged.grids.size(), 1u);
  EXPECT_EQ(merged.grids[0].approximation, 2);
  ASSERT_EQ(merged.grids[0].timePoints.size(), 3u);
  EXPECT_NEAR(merged.grids[0].timePoints[1], 2.0 / 3.0, kTol);
  EXPECT_EQ(merged.grids[0].values, (std::vector<double>{1.0, 4.0, 4.0}));
  EXPECT_EQ(merged.grids[0].duration, 3.0);

  // The built control still has two grids. The linear grid ends at 4, and the constant grid keeps
  // its own independent parameter.
  Control control = factory.createControl(r);
  ASSERT_EQ(control.getNumberOfGrids(), 2u);
  auto a = control.getParameterizationGrid(0);
  auto b = control.getParameterizationGrid(1);
  EXPECT_EQ(a->getApproximationType(), 2);
  EXPECT_EQ(values(a), (std::vector<double>{1.0, 4.0})); // A ends at B's value
  EXPECT_EQ(b->getApproximationType(), 1);
  EXPECT_EQ(values(b), (std::vector<double>{4.0}));
  EXPECT_TRUE(b->getParameter(0)->isIndependent());
  EXPECT_EQ(a->getDuration(), 2.0);
  EXPECT_EQ(b->getDuration(), 1.0);
  const auto join = valuesAround(control, 0);
  EXPECT_EQ(join.first, join.second); // no jump
  EXPECT_EQ(control.getNumberOfOriginalGrids(), 2u);
}

// Stage times 1 and 2 over the total duration 4 give merged points 0.25 and 0.5. The linear
// record's first value 9 gives way to the constant's last value 3.
TEST(ContinuousControl, ConstantThenLinear) {
  auto r = controlRecord(
      {gridRecord(1, {0, 0.5, 1}, {1.0, 3.0}, 2.0), gridRecord(2, {0, 1}, {9.0, 5.0}, 2.0)}, 2);
  ControlFactory factory;
  const FactoryInput::ParameterInput merged = factory.mergeContinuousGrids(r);
  ASSERT_EQ(merged.grids.size(), 1u);
  EXPECT_EQ(merged.grids[0].values, (std::vector<double>{1.0, 3.0, 3.0, 5.0}));
  EXPECT_EQ(merged.grids[0].timePoints, (std::vector<double>{0, 0.25, 0.5, 1}));

  Control control = factory.createControl(r);
  ASSERT_EQ(control.getNumberOfGrids(), 2u);
  auto b = control.getParameterizationGrid(0);
  auto a = control.getParameterizationGrid(1);
  EXPECT_EQ(b->getApproximationType(), 1);
  EXPECT_EQ(values(b), (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(b->getGridPoints(), (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(a->getApproximationType(), 2);
  EXPECT_EQ(values(a), (std::vector<double>{3.0, 5.0}));
  // A's first parameter is a substitute equal to B's last value
  EXPECT_FALSE(a->getParameter(0)->isIndependent());
  EXPECT_EQ(a->getParameter(0)->getInnerParameter(), b->getParameter(1));
  b->getParameter(1)->setValue(-2.0);
  EXPECT_EQ(a->getParameter(0)->getValue(), -2.0);
}

// Durations 1, 1 and 2 make 4. The linear record's values 7 and 8 are replaced by its neighbours 1
// and 3, so one run covers all three records.
TEST(ContinuousControl, ConstantLinearConstantIsOneRun) {
  auto r = controlRecord({gridRecord(1, {0, 1}, {1.0}, 1.0), gridRecord(2, {0, 1}, {7.0, 8.0}, 1.0),
                          gridRecord(1, {0, 1}, {3.0}, 2.0)},
                         2);
  ControlFactory factory;
  const FactoryInput::ParameterInput merged = factory.mergeContinuousGrids(r);
  ASSERT_EQ(merged.grids.size(), 1u);
  EXPECT_EQ(merged.grids[0].duration, 4.0);
  EXPECT_EQ(merged.grids[0].values, (std::vector<double>{1.0, 1.0, 3.0, 3.0}));
  EXPECT_EQ(merged.grids[0].timePoints, (std::vector<double>{0, 0.25, 0.5, 1}));

  Control control = factory.createControl(r);
  ASSERT_EQ(control.getNumberOfGrids(), 3u);
  EXPECT_EQ(control.getParameterizationGrid(0)->getApproximationType(), 1);
  EXPECT_EQ(control.getParameterizationGrid(1)->getApproximationType(), 2);
  EXPECT_EQ(control.getParameterizationGrid(2)->getApproximationType(), 1);
  for (unsigned g = 0; g < 2; ++g) {
    const auto join = valuesAround(control, g);
    EXPECT_EQ(join.first, join.second) << g;
  }
  EXPECT_EQ(control.getNumberOfOriginalGrids(), 3u);
}

// A type-2 record with one grid has nothing to merge, and its duration stays fixed, unlike the
// two-grid case.
TEST(ContinuousControl, SingleGridTakesThePlainPath) {
  auto r = controlRecord({gridRecord(2, {0, 1}, {1.0, 2.0}, 2.0)}, 2);
  ControlFactory factory;
  Control control = factory.createControl(r);
  ASSERT_EQ(control.getNumberOfGrids(), 1u);
  EXPECT_FALSE(control.getParameterizationGrid(0)->getDurationParameter()->getIsDecisionVariable());
}

// Control points 0, 1, 2, 2, 4 divided by the stage duration 4 give 0, 0.25, 0.5, 0.5, 1; user
// points are passed already normalised. Points within tolerance of each other, such as 0.5 twice
// and 0.25 + 5e-13, merge into one.
TEST(StageGrid, MergesControlBoundariesAndUserPoints) {
  // one control whose grid points in stage time are [0, 1, 2, 2, 4]
  ControlFactory factory;
  std::vector<FactoryInput::ParameterInput> records = {controlRecord(
      {gridRecord(1, {0, 0.5, 1}, {1, 2}, 2.0), gridRecord(1, {0, 1}, {3}, 2.0)})};
  std::vector<Control> controls = factory.createControls(records);
  ASSERT_EQ(controls[0].getControlGridPoints(), (std::vector<double>{0, 1, 2, 2, 4}));

  IntegratorMetaDataFactory metaFactory;
  EXPECT_TRUE(metaFactory.getStageGrids().empty());
  metaFactory.calculateStageGridPoints(controls, 4.0, {0.5, 0.25 + 5e-13});
  const auto grids = metaFactory.getStageGrids();
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0], (std::vector<double>{0, 0.25, 0.5, 1}));

  // a second control and a user point beyond the tolerance
  records.push_back(controlRecord({gridRecord(2, {0, 0.25, 1}, {1, 2, 3}, 4.0)}));
  controls = factory.createControls(records);
  metaFactory.calculateStageGridPoints(controls, 4.0, {0.25 + 1e-11, 0.9});
  const auto second = metaFactory.getStageGrids();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], (std::vector<double>{0, 0.25, 0.25 + 1e-11, 0.5, 0.9, 1}));
}

} // namespace

namespace {

// Sub-steps from pcresolution are added to neither grid's control points once the two linear
// records are merged.
TEST(ContinuousControl, SubStepsOfMergedRecordsAreNoGridPoints) {
  auto first = gridRecord(2, {0, 1}, {1.0, 5.0}, 2.0);
  auto second = gridRecord(2, {0, 1}, {2.0, 3.0}, 2.0);
  first.pcresolution = 4;
  second.pcresolution = 4;
  ControlFactory factory;
  Control control = factory.createControl(controlRecord({first, second}, 2));
  ASSERT_EQ(control.getNumberOfGrids(), 2u);
  EXPECT_EQ(control.getGridPoints(0), (std::vector<double>{0, 1}));
  EXPECT_EQ(control.getGridPoints(1), (std::vector<double>{0, 1}));
  // two linear records: the first's last value is dropped, the second's
  // first value serves both
  EXPECT_EQ(values(control.getParameterizationGrid(0)), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(values(control.getParameterizationGrid(1)), (std::vector<double>{2.0, 3.0}));
  const auto join = valuesAround(control, 0);
  EXPECT_EQ(join.first, join.second);
}

} // namespace

namespace {

TEST(ControlFactory, LoggerReachesOnlyWhatTheFactoryKeeps) {
  // The returned control is a copy: its grids and their new durations have
  // loggers of their own, except the last grid's duration, which the copy
  // shares with the factory's control.
  ControlFactory factory;
  auto logger = std::make_shared<RecordingLogger>();
  factory.setLogger(logger);
  Control control = factory.createControl(
      controlRecord({gridRecord(1, {0, 1}, {1}, 1.0), gridRecord(1, {0, 1}, {2}, 1.0)}));
  // This duration belongs to the copy alone, so the factory's logger records nothing.
  control.getParameterizationGrid(0)->getDurationParameter()->setLowerBound(0.0);
  EXPECT_TRUE(logger->entries.empty());
  // This is the last grid's duration, shared with the factory's control, so the warning reaches
  // the factory's logger.
  control.getParameterizationGrid(1)->getDurationParameter()->setLowerBound(0.0);
  EXPECT_EQ(logger->entries.size(), 1u);

  // a time-invariant control is built in place
  FactoryInput::ParameterInput r = controlRecord({gridRecord(1, {0, 1}, {}, 1.0)}, 4);
  // Here the duration keeps the factory's logger, so the warning adds a second entry.
  Control invariant = factory.createTimeInvariantControl(r);
  invariant.getParameterizationGrid(0)->getDurationParameter()->setLowerBound(0.0);
  EXPECT_EQ(logger->entries.size(), 2u);
}

} // namespace
