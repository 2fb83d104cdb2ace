// Parameters: flags, bounds, substitutes, explicit sensitivity terms, start
// sensitivities and output records. The model is the linear fake
// F(x, p) = A x + B p, so every expected number is written out by hand from A
// and B (dense algebra, independent of the sparse code under test).

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "DerivativeChecker.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "fixtures/fake_metadata/FakeIntegratorMetaData.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/integrator/RecordingLogger.hpp"

namespace {

// Tolerance for EXPECT_NEAR where results are sums of products; checks on a single copied or
// looked-up value use exact EXPECT_EQ instead.
constexpr double kTol = 1e-14; // sums of a few O(1) products

// Compared byte for byte with what DurationParameter::setLowerBound logs when it raises a bound,
// so any change to the message text must be made here too.
const char* const kDurationWarning =
    "warning: set lower bound for duration too small - set lowerbound to allowed "
    "minimum.probably user forgot to specify a lower bound for a duration";

// nx = 3 states, np = 2 parameters.
const std::vector<double> kA = {-1.0, 0.5, 0.0,  //
                                2.0, -3.0, 1.0,  //
                                0.25, 4.0, -1.0};
// Row-major 3x2, so column 0 (1, 0, -1.5) belongs to u0, the model parameter the control in
// ControlTermTest drives.
const std::vector<double> kB = {1.0, 0.0,  //
                                0.0, 2.0,  //
                                -1.5, 0.5};

// The fake lists states x0..x2 before parameters u0, u1, so u0 is variable 3. `algebraic` holds
// state positions to treat as algebraic; only the initial-value test passes one.
std::shared_ptr<FakeLinearEso> makeEso(std::set<int> algebraic = {}) {
  return std::make_shared<FakeLinearEso>(std::vector<std::string>{"x0", "x1", "x2"},
                                         std::vector<std::string>{"u0", "u1"}, kA, kB, algebraic);
}

// Copies a std::vector element by element into a utils::Array of the same length; the size is
// narrowed to unsigned.
utils::Array<double> array(const std::vector<double>& v) {
  utils::Array<double> a(static_cast<unsigned>(v.size()));
  for (unsigned i = 0; i < a.size; ++i) a[i] = v[i];
  return a;
}

// Pins the defaults: -1 for both indices while none is assigned, ±1e300 as the unbounded range,
// and no scaling. A duration differs only in its 0.001 lower bound and eso index -2.
TEST(Parameter, NewParameterIsActiveWithSensitivityAndDecisionVariable) {
  ControlParameter p;
  EXPECT_TRUE(p.getIsActive());
  EXPECT_TRUE(p.getWithSensitivity());
  EXPECT_TRUE(p.getIsDecisionVariable());
  EXPECT_EQ(p.getSensitivityIndex(), -1);
  EXPECT_EQ(p.getDecisionVariableIndex(), -1);
  EXPECT_EQ(p.getLowerBound(), -1e300);
  EXPECT_EQ(p.getUpperBound(), 1e300);
  EXPECT_FALSE(p.getLowerScaling().has_value());
  EXPECT_FALSE(p.getSensitivitiesInitialized());
  EXPECT_TRUE(p.isIndependent());

  DurationParameter d;
  EXPECT_EQ(d.getLowerBound(), 0.001);
  EXPECT_EQ(d.getUpperBound(), 1e300);
  EXPECT_EQ(d.getEsoIndex(), -2);
  EXPECT_EQ(DurationParameter(2.5).getValue(), 2.5);
  EXPECT_EQ(InitialValueParameter().getJacobianColumnIndex(), -1);
}

// Setting the decision-variable flag to true forces sensitivities on, and clearing it leaves them
// as they were. Traced: false then true gives true, false then false stays false, and true then
// false stays true.
TEST(Parameter, DecisionVariableImpliesSensitivities) {
  ControlParameter p;
  p.setWithSensitivity(false);
  p.setIsDecisionVariable(true);
  EXPECT_TRUE(p.getWithSensitivity());
  p.setWithSensitivity(false);
  p.setIsDecisionVariable(false);
  EXPECT_FALSE(p.getWithSensitivity());
  p.setWithSensitivity(true);
  p.setIsDecisionVariable(false);
  EXPECT_TRUE(p.getWithSensitivity());
}

TEST(DurationParameter, LowerBoundBelowMinimumIsRaisedWithWarning) {
  struct Case {
    double bound;
    double stored;
    bool warns;
  };
  // Anything below 0.001 is replaced by 0.001 with one warning, and exactly 0.001 is kept
  // silently. NaN is also replaced, so the minimum check must not be a plain `bound < 0.001`,
  // which is false for NaN.
  const Case cases[] = {{0.0005, 0.001, true},
                        {0.001, 0.001, false},
                        {3.0, 3.0, false},
                        {-1.0, 0.001, true},
                        {std::numeric_limits<double>::quiet_NaN(), 0.001, true}};
  for (const Case& c : cases) {
    // A fresh logger for each case, so the entry count reflects only this case's setLowerBound
    // call.
    auto logger = std::make_shared<RecordingLogger>();
    DurationParameter d(1.0);
    d.setLogger(logger);
    d.setLowerBound(c.bound);
    EXPECT_EQ(d.getLowerBound(), c.stored) << c.bound;
    // ASSERT rather than EXPECT, so entries[0] is never read from an empty log.
    ASSERT_EQ(logger->entries.size(), c.warns ? 1u : 0u) << c.bound;
    if (c.warns) {
      EXPECT_EQ(logger->entries[0].channel, 0);
      EXPECT_EQ(logger->entries[0].level, 1);
      EXPECT_EQ(logger->entries[0].message, kDurationWarning);
    }
  }
}

// resetToDefaults restores the generic lower bound (-1e300, not the 0.001 duration minimum), value
// 0, the active flag and index -1. The factor, flipped from 1 to -1 by invertFactor, and the
// initialized flag both survive; only resetFactor brings the factor back to 1.
TEST(DurationParameter, ResetToDefaultsKeepsFactorAndDropsMinimum) {
  DurationParameter d(4.0);
  d.invertFactor();
  d.setSensitivitiesInitialized(true);
  d.setIsActive(false);
  d.setSensitivityIndex(3);
  d.resetToDefaults();
  EXPECT_EQ(d.getLowerBound(), -1e300);
  EXPECT_EQ(d.getValue(), 0.0);
  EXPECT_TRUE(d.getIsActive());
  EXPECT_EQ(d.getSensitivityIndex(), -1);
  EXPECT_EQ(d.getFactor(), -1.0);
  EXPECT_TRUE(d.getSensitivitiesInitialized());
  d.resetFactor();
  EXPECT_EQ(d.getFactor(), 1.0);
}

// The copy constructor copies value, bounds, factor and scaling but starts with sensitivities
// uninitialized. It shares the logger pointer, so the copy's warning lands in the original's log
// (one entry).
TEST(DurationParameter, CopySharesLoggerCopiesFieldsButNotInitialization) {
  auto logger = std::make_shared<RecordingLogger>();
  DurationParameter d(4.0);
  d.setLogger(logger);
  d.invertFactor();
  d.setUpperBound(9.0);
  d.setSensitivitiesInitialized(true);
  d.setLowerScaling(1.0);
  DurationParameter copy(d);
  EXPECT_EQ(copy.getValue(), 4.0);
  EXPECT_EQ(copy.getUpperBound(), 9.0);
  EXPECT_EQ(copy.getFactor(), -1.0);
  EXPECT_EQ(copy.getLowerScaling(), std::optional<double>(1.0));
  EXPECT_FALSE(copy.getSensitivitiesInitialized());
  copy.setLowerBound(0.0); // warns on the shared logger
  EXPECT_EQ(logger->entries.size(), 1u);
}

// The scaled value maps linearly onto [lower, upper]: 2 + 0.5 * (6 - 2) = 4. makeScaling copies
// both ends into a Scaling.
TEST(Parameter, ScaledValueUsesTheParameterScaling) {
  ControlParameter p;
  p.setLowerScaling(2.0);
  p.setUpperScaling(6.0);
  p.setScaledValue(0.5);
  EXPECT_DOUBLE_EQ(p.getValue(), 4.0);
  const Scaling s = makeScaling(p);
  EXPECT_EQ(s.lowerScaling, std::optional<double>(2.0));
  EXPECT_EQ(s.upperScaling, std::optional<double>(6.0));
}

// The value is w * inner + (1 - w) * other with w = 0.25: 1 + 6 = 7. setValue writes only inner,
// so afterwards 0.25 * 1 + 0.75 * 8 = 6.25.
TEST(SubstituteParameter, WeightedMeanAndForwarding) {
  auto inner = std::make_shared<ControlParameter>();
  auto other = std::make_shared<ControlParameter>();
  inner->setValue(4.0);
  other->setValue(8.0);
  inner->setSensitivityIndex(5);
  SubstituteParameter s(inner, other, 0.25);
  EXPECT_DOUBLE_EQ(s.getValue(), 0.25 * 4.0 + 0.75 * 8.0);
  s.setValue(1.0);
  EXPECT_EQ(inner->getValue(), 1.0);
  EXPECT_DOUBLE_EQ(s.getValue(), 6.25);

  // flags, bounds and indices are those of inner
  EXPECT_EQ(s.getSensitivityIndex(), 5);
  EXPECT_TRUE(s.getIsActive());
  s.setUpperBound(3.0);
  EXPECT_EQ(inner->getUpperBound(), 3.0);
  s.setIsDecisionVariable(false);
  EXPECT_FALSE(inner->getIsDecisionVariable());
  EXPECT_EQ(s.getInnerParameter(), inner);
  EXPECT_FALSE(s.isIndependent());
  // its own isActive stays false: no explicit term, no basis
  EXPECT_EQ(s.getJacobianColumnIndex(), -3);
  FakeIntegratorMetaData stage;
  EXPECT_EQ(s.getBasisFunctionValue(stage), 0.0);
  // its own decision-variable index and multiplier
  s.setDecisionVariableIndex(7);
  EXPECT_EQ(inner->getDecisionVariableIndex(), -1);
}

// -1 orders before 2, and the reversed call is false, as a strict ordering for sorting needs.
TEST(Parameter, CompareBySensitivityIndex) {
  auto a = std::make_shared<ControlParameter>();
  auto b = std::make_shared<ControlParameter>();
  a->setSensitivityIndex(-1);
  b->setSensitivityIndex(2);
  EXPECT_TRUE(compareParametersBySensitivityIndex(a, b));
  EXPECT_FALSE(compareParametersBySensitivityIndex(b, a));
}

// out = 3 * A x, with the 9s overwritten rather than added to. Row 0: (-1)(1) + 0.5(-2) + 0 = -2,
// scaled to -6.
TEST(Parameter, ScaledJacobianProduct) {
  auto m = FakeIntegratorMetaData::denseToCsc(3, 3, kA);
  utils::Array<double> x = array({1.0, -2.0, 0.5});
  utils::Array<double> out = array({9.0, 9.0, 9.0}); // overwritten
  calculateScaledJacobianProduct(x, m, 3.0, out);
  for (unsigned i = 0; i < 3; ++i) {
    double expected = 0.0;
    for (unsigned j = 0; j < 3; ++j) expected += kA[i * 3 + j] * x[j];
    EXPECT_NEAR(out[i], 3.0 * expected, kTol);
  }
}

// Several columns in one pass give, column by column, the numbers of the
// one-column product to the last bit (the integrators' steps must not
// depend on how many sensitivity columns travel together).
TEST(Parameter, ScaledJacobianProductsOfSeveralColumns) {
  auto m = FakeIntegratorMetaData::denseToCsc(3, 3, kA);
  // The row structure is built once from the matrix and reused for every block count below.
  RowOrderedProduct rows;
  rows.build(*m);
  // 1 to 6 columns: every group size of the row products.
  for (int blocks = 1; blocks <= 6; ++blocks) {
    std::vector<double> x(3 * blocks);
    // Uneven sine values, so any difference in summation order would show in the last bits.
    for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(1.0 + 3.7 * k);
    std::vector<double> out(x.size(), 9.0);  // overwritten
    // Columns are stored one after another: column b occupies x[3b..3b+2], and out uses the same
    // layout.
    rows.multiply(*m, 0.3, x.data(), blocks, out.data());
    for (int b = 0; b < blocks; ++b) {
      utils::Array<double> column = array({x[3 * b], x[3 * b + 1], x[3 * b + 2]});
      utils::Array<double> single = array({0.0, 0.0, 0.0});
      calculateScaledJacobianProduct(column, m, 0.3, single);
      for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(out[3 * b + i], single[i]) << blocks << " blocks, " << b << ", " << i;
    }
  }
}

// A stage with one piecewise-constant control on model parameter u0 (variable
// index 3): grid points [0, 0.5, 1], duration 2, sensitivity indices 0 and 1.
class ControlTermTest : public ::testing::Test {
 protected:
  // With x = (1, -1, 2) and p = (0.5, -0.25), the residual is F = A x + B p = (-1, 6.5, -6.625).
  // The tests expect parameter 0 to have basis 1 and parameter 1 basis 0 at evaluation time 0.3.
  void SetUp() override {
    eso = makeEso();
    const double states[3] = {1.0, -1.0, 2.0};
    eso->setStateValues(3, states);
    const double params[2] = {0.5, -0.25};
    eso->setParameterValues(2, params);
    stage.eso = eso;
    stage.intervalDuration = 2.0;
    stage.evaluationTime = 0.3;
    // dF/d(variables) = [A B]
    std::vector<double> full;
    // Assembles [A B] row-major as 3x5. Column 3 is B[:, 0], the column the control on variable 3
    // reports as its Jacobian column.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) full.push_back(kA[i * 3 + j]);
      for (int j = 0; j < 2; ++j) full.push_back(kB[i * 2 + j]);
    }
    stage.jacobianFup = FakeIntegratorMetaData::denseToCsc(3, 5, full);
    jacobianFstates = FakeIntegratorMetaData::denseToCsc(3, 3, kA);

    // Two parameters on one grid. Their sensitivity indices 0 and 1 are set before
    // initializeForward runs.
    auto grid = std::make_shared<ParameterizationGrid>(2u, 1);
    grid->setDuration(2.0);
    grid->getParameter(0)->setSensitivityIndex(0);
    grid->getParameter(1)->setSensitivityIndex(1);
    control.setEsoIndex(3);
    control.setLowerBound(-10.0);
    control.setUpperBound(10.0);
    control.setParameterizationGrids({grid});
    control.initializeForward(); // parameter 0 active, owner set
    active = grid->getParameter(0);
    inactive = grid->getParameter(1);
  }

  // d * (A s) + d * B[:, 0] * basis
  std::vector<double> expectedColumn(const std::vector<double>& s, double basis) const {
    // The factor 2.0 is hard-coded and must match stage.intervalDuration set above.
    std::vector<double> out(3);
    for (int i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int j = 0; j < 3; ++j) sum += kA[i * 3 + j] * s[j];
      out[i] = 2.0 * sum + 2.0 * kB[i * 2 + 0] * basis;
    }
    return out;
  }

  std::shared_ptr<FakeLinearEso> eso;
  FakeIntegratorMetaData stage;
  std::shared_ptr<CsCscMatrix> jacobianFstates;
  Control control;
  std::shared_ptr<ControlParameter> active, inactive;
};

TEST_F(ControlTermTest, ActiveControlParameterAddsItsJacobianColumn) {
  const std::vector<double> s = {0.5, 1.0, -2.0};
  utils::Array<double> sArray = array(s), out(3);
  active->calculateSensitivityRhsColumn(sArray, jacobianFstates, stage, out);
  // For s = (0.5, 1, -2): A s = (0, -4, 6.125), doubled to (0, -8, 12.25). Adding 2 * B[:, 0]
  // gives (2, -8, 9.25).
  const std::vector<double> expected = expectedColumn(s, 1.0);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected[i], kTol) << i;
  EXPECT_EQ(active->getJacobianColumnIndex(), 3);
  EXPECT_EQ(active->getEsoIndex(), 3);
  EXPECT_EQ(active->getBasisFunctionValue(stage), 1.0);

  // gradient contribution: lambda . (d * B[:, 0])
  utils::Array<double> lambda = array({1.0, 2.0, -1.0});
  // With lambda = (1, 2, -1): 2 * (1 * 1 + 2 * 0 + (-1) * (-1.5)) = 5.
  double expectedGradient = 0.0;
  for (int i = 0; i < 3; ++i) expectedGradient += lambda[i] * 2.0 * kB[i * 2];
  EXPECT_NEAR(active->calculateGradientContribution(lambda, stage), expectedGradient, kTol);
}

TEST_F(ControlTermTest, ParameterWithZeroBasisAddsNothingEvenWhenActive) {
  inactive->setIsActive(true); // active flag, but not the control's active segment
  const std::vector<double> s = {0.5, 1.0, -2.0};
  utils::Array<double> sArray = array(s), out(3);
  // The active flag alone adds nothing while the basis is 0; only the state part (0, -8, 12.25)
  // remains.
  inactive->calculateSensitivityRhsColumn(sArray, jacobianFstates, stage, out);
  const std::vector<double> expected = expectedColumn(s, 0.0);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected[i], kTol) << i;
}

TEST_F(ControlTermTest, InactiveParameterHasOnlyTheStateTermAndNoGradient) {
  // Clearing the flag drops the explicit term, the gradient and the basis, and the column index
  // becomes -3.
  active->setIsActive(false);
  const std::vector<double> s = {0.5, 1.0, -2.0};
  utils::Array<double> sArray = array(s), out(3);
  active->calculateSensitivityRhsColumn(sArray, jacobianFstates, stage, out);
  const std::vector<double> expected = expectedColumn(s, 0.0);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected[i], kTol) << i;
  utils::Array<double> lambda = array({1.0, 2.0, -1.0});
  EXPECT_EQ(active->calculateGradientContribution(lambda, stage), 0.0);
  EXPECT_EQ(active->getJacobianColumnIndex(), -3);
  EXPECT_EQ(active->getBasisFunctionValue(stage), 0.0);
}

TEST_F(ControlTermTest, DurationTermIsTheResidual) {
  DurationParameter d(2.0);
  std::vector<double> term;
  // Expected term is the residual itself, (-1, 6.5, -6.625), independent of the duration's value
  // 2.0.
  d.getRhsSensitivityTerm(term, stage);
  ASSERT_EQ(term.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(term[i], eso->residual(i), kTol);

  // The term is d/dd of d * F: central differences of d * F in d give F.
  const derivative_check::Report report = derivative_check::checkDense(
      [this](const derivative_check::Vector& d) {
        derivative_check::Vector scaled(3);
        for (int i = 0; i < 3; ++i)
          scaled[i] = d[0] * eso->residual(i);
        return scaled;
      },
      {2.0}, term);
  EXPECT_TRUE(report.passed) << report;
  // An active duration reports column index -2, its eso index; clearing the active flag changes it
  // to -3 and zeroes the gradient.
  EXPECT_EQ(d.getJacobianColumnIndex(), -2);
  d.setIsActive(false);
  EXPECT_EQ(d.getJacobianColumnIndex(), -3);
  utils::Array<double> lambda = array({1.0, 1.0, 1.0});
  EXPECT_EQ(d.calculateGradientContribution(lambda, stage), 0.0);
}

TEST_F(ControlTermTest, SubstituteForwardsTheRightHandSideToInner) {
  // The weight 0.5 does not enter the right-hand side: the column is inner's (basis 1), not a mix
  // with the inactive parameter.
  SubstituteParameter sub(active, inactive, 0.5);
  const std::vector<double> s = {0.5, 1.0, -2.0};
  utils::Array<double> sArray = array(s), out(3);
  sub.calculateSensitivityRhsColumn(sArray, jacobianFstates, stage, out);
  const std::vector<double> expected = expectedColumn(s, 1.0);
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(out[i], expected[i], kTol) << i;
  EXPECT_EQ(sub.getInnerJacobianColumnIndex(), 3);
  EXPECT_EQ(sub.getInnerBasisFunctionValue(stage), 1.0);
}

TEST(InitialSensitivities, DurationIsZero) {
  auto eso = makeEso();
  DurationParameter d;
  // Ones on entry, so the test proves every entry is written with 0.
  utils::Array<double> out = array({1.0, 1.0, 1.0});
  d.getInitialSensitivities(out, eso);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(out[i], 0.0);
}

TEST(InitialSensitivities, InitialValueIsUnitColumnWithAlgebraicCorrection) {
  // State x2 is algebraic, so its row of the start sensitivity is not a unit-vector entry. The
  // test expects -A[2][0] = -0.25 there.
  auto eso = makeEso({2}); // x2 algebraic
  InitialValueParameter p;
  p.setEsoIndex(0);
  p.setStateIndex(0);
  utils::Array<double> out(3);
  p.getInitialSensitivities(out, eso);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_DOUBLE_EQ(out[2], -kA[2 * 3 + 0]); // -(A e0) on the algebraic variable
}

TEST(InitialSensitivities, InitialValueOfNoStateIsRejected) {
  auto eso = makeEso();
  InitialValueParameter p;
  p.setEsoIndex(3);
  // eso index 3 is u0, a parameter, and getInitialSensitivities must throw MetaDataException for
  // it.
  p.setStateIndex(eso->getStatePosition(3)); // a parameter: position == number of states
  utils::Array<double> out(3);
  EXPECT_THROW(p.getInitialSensitivities(out, eso), MetaDataException);
}

// A control moves no state itself, also where it enters the model's initial
// equations: the rows of the states the section derives from it come from
// the stage at its start, not from the control's initial column.
TEST(InitialSensitivities, ControlIsZeroAlsoThroughInitialEquations) {
  auto eso = makeEso();
  // initial equation 0: contains state x1 and control u0 (variable 3)
  eso->initialRows = {0, 0, 1};
  eso->initialCols = {1, 3, 2};
  eso->initialValues = {1.0, 2.5, 1.0};
  Control control;
  control.setEsoIndex(3);
  auto grid = std::make_shared<ParameterizationGrid>(1u, 1);
  grid->setDuration(1.0);
  control.setParameterizationGrids({grid});
  control.initializeForward();
  utils::Array<double> out = array({1.0, 1.0, 1.0});
  grid->getParameter(0)->getInitialSensitivities(out, eso);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(out[i], 0.0) << i;
}

// Two time points: one with variables x0, x1 and active parameters [3, 5];
// one with variables but without recorded sensitivities.
std::map<unsigned, TimePointData> makeRecords() {
  // Keys 2 and 4 are time-point indices. At point 2 the sensitivities are row-major, one row per
  // variable and one column per parameter: x0 → (1, 2) and x1 → (3, 4).
  std::map<unsigned, TimePointData> records;
  TimePointData& r = records[2];
  r.esoIndices = {0, 1};
  r.parameterIndices = {3, 5};
  r.numActiveParameters = 2;
  r.sensitivities = array({1.0, 2.0, 3.0, 4.0}); // row per variable
  TimePointData& empty = records[4];
  empty.esoIndices = {0};
  return records;
}

TEST(ParameterOutput, SensitivityTableSelectsTheWantedColumns) {
  auto eso = makeEso();
  // Wanted parameters 5, 7, 3: 7 is absent and dropped, and the others keep the wanted order.
  // Column 0 is parameter 5 with (2, 4) and column 1 is parameter 3 with (1, 3).
  auto tables = buildParameterOutputWithSensitivities(makeRecords(), eso, {5, 7, 3});
  ASSERT_EQ(tables.size(), 1u); // the record without sensitivities gives none
  const auto& t = tables[0];
  EXPECT_EQ(t.mapParamsCols, (std::map<int, int>{{0, 5}, {1, 3}}));
  EXPECT_EQ(t.mapConstrRows, (std::map<std::string, int>{{"x0", 0}, {"x1", 1}}));
  EXPECT_EQ(t.values, (std::vector<std::vector<double>>{{2.0, 1.0}, {4.0, 3.0}}));
}

TEST(ParameterOutput, FirstRowOfARepeatedNameStays) {
  auto eso = makeEso();
  std::map<unsigned, TimePointData> records;
  TimePointData& r = records[0];
  // Both rows name x1. The name map keeps the first row (0), while the values table still holds
  // both rows.
  r.esoIndices = {1, 1};
  r.parameterIndices = {0};
  r.sensitivities = array({7.0, 8.0});
  auto tables = buildParameterOutputWithSensitivities(records, eso, {0});
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].mapConstrRows.at("x1"), 0);
  EXPECT_EQ(tables[0].values.size(), 2u);
}

TEST(ParameterOutput, WrongNumberOfSensitivitiesIsMissingOutput) {
  auto eso = makeEso();
  auto records = makeRecords();
  // Three values cannot fill the 2x2 block of record 2, so the build throws
  // MissingOutputException.
  records[2].sensitivities = array({1.0, 2.0, 3.0});
  EXPECT_THROW(buildParameterOutputWithSensitivities(records, eso, {3}), MissingOutputException);
}

TEST(ParameterOutput, ParameterRecords) {
  auto eso = makeEso();
  ControlParameter withoutIndex;
  withoutIndex.setValue(2.0);
  // Without a sensitivity index, the output carries the value, eso index 0, an empty name and one
  // grid with no sensitivities.
  TevoOutput::ParameterOutput out = withoutIndex.getOutput(eso, makeRecords());
  EXPECT_EQ(out.value, 2.0);
  EXPECT_EQ(out.esoIndex, 0);
  EXPECT_TRUE(out.name.empty());
  ASSERT_EQ(out.grids.size(), 1u);
  EXPECT_TRUE(out.grids[0].firstSensitivities.empty());
  EXPECT_EQ(out.grids[0].approximation, 1);
  EXPECT_TRUE(out.grids[0].hasFreeDuration);

  InitialValueParameter initial;
  initial.setEsoIndex(1);
  initial.setSensitivityIndex(5);
  initial.setValue(-1.0);
  // Sensitivity index 5 selects column 1 of record 2, giving rows {2} and {4}. The name x1 comes
  // from eso index 1.
  out = initial.getOutput(eso, makeRecords());
  EXPECT_EQ(out.name, "x1");
  EXPECT_EQ(out.esoIndex, 1);
  ASSERT_EQ(out.grids.size(), 1u);
  ASSERT_EQ(out.grids[0].firstSensitivities.size(), 1u);
  EXPECT_EQ(out.grids[0].firstSensitivities[0].values,
            (std::vector<std::vector<double>>{{2.0}, {4.0}}));
}

} // namespace
