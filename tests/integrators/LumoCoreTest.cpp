// The Lumo core: the problem view over the metadata, one extrapolation
// column, the tableau update, the error norms, the step factor and the
// limits of a macro step. Problems come from the stand-in stage metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoErrors.hpp"
#include "integrators/LumoIntegrationState.hpp"
#include "integrators/LumoProblem.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"

namespace {

using SP = StandInStageMetaData::SensitivityParameter;

constexpr double kRoundOff = 1e-13;

std::shared_ptr<StandInStageMetaData> stage(const std::string& model, double duration,
                                            std::vector<SP> sensitivities = {}) {
  auto md = std::make_shared<StandInStageMetaData>(kit_test::loadModel(model), duration, 1,
                                                   std::vector<double>{0.0, 1.0},
                                                   std::move(sensitivities));
  md->initializeForwardIntegration();
  return md;
}

// The state as an integrate call prepares it, from time t toward tEnd.
void prepare(LumoIntegrationState& s, LumoProblem& problem, double t, double tEnd) {
  lumoSetUpWorkspace(s, 3);
  if (s.withSensitivities()) {
    problem.getInitialValues(s.workspace.currentStates, s.workspace.currentSensitivities);
  } else {
    problem.getInitialStates(s.workspace.currentStates);
  }
  problem.getMassMatrix(s.massMatrix);
  problem.getJacobianPattern(s.jacobian);
  lumoAnalyzePattern(s);
  s.startTime = s.time = t;
  s.endTime = tEnd;
  s.direction = tEnd > t ? 1.0 : -1.0;
  s.maxStepSize = std::abs(tEnd - t);
  s.stepSize = 1e-3;
  s.workPerUnitStep[0] = 1e30;
}

TEST(LumoProblem, NegatesTheMassMatrixAndScalesTheJacobian) {
  auto md = stage("decay", 2.0);
  LumoProblem problem(md, false);
  Eigen::SparseMatrix<double> B, P;
  problem.getMassMatrix(B);
  ASSERT_EQ(B.nonZeros(), 1);
  EXPECT_EQ(B.coeff(0, 0), -1.0);
  problem.getJacobianPattern(P);
  EXPECT_EQ(P.coeff(0, 0), 1.0);
  Eigen::VectorXd y(1);
  y << 0.7;
  // In place over the pattern: J = d * dF/dx = 2 * 0.5.
  problem.evaluateJacobian(0.3, y, P);
  EXPECT_DOUBLE_EQ(P.coeff(0, 0), 1.0);
  EXPECT_EQ(md->getEvaluationTime(), 0.3);
  // A matrix without the pattern's structure is rebuilt.
  Eigen::SparseMatrix<double> J;
  problem.evaluateJacobian(0.3, y, J);
  EXPECT_DOUBLE_EQ(J.coeff(0, 0), 1.0);
}

TEST(LumoProblem, MatchesTheMetadataOnALargerModel) {
  // Brusselator (16 states): the in-place Jacobian equals a fresh conversion
  // at a second point, and the right-hand side is the model's scaled one.
  auto md = stage("brusselator", 3.0);
  LumoProblem problem(md, false);
  Eigen::SparseMatrix<double> P, fresh;
  problem.getJacobianPattern(P);
  Eigen::VectorXd y;
  problem.getInitialStates(y);
  y *= 1.1;
  problem.evaluateJacobian(0.0, y, P);
  problem.evaluateJacobian(0.0, y, fresh);
  EXPECT_LT((Eigen::MatrixXd(P) - Eigen::MatrixXd(fresh)).norm(), kRoundOff);
  // f = d F(0, y) with F = u1' - (A + u^2 v - (B+1) u + alpha (N+1)^2 (1 - 2u + u2)).
  Eigen::VectorXd f;
  problem.evaluateRhs(0.0, y, f);
  const double u = y[0], v = y[1], u2 = y[2];
  const double expected = 3.0 * (1.0 + u * u * v - 4.0 * u + 0.02 * 81.0 * (1.0 - 2.0 * u + u2));
  EXPECT_NEAR(f[0], -expected, 1e-12 * std::abs(expected));
}

TEST(LumoProblem, MakesAlgebraicStartSensitivitiesConsistent) {
  // dae: z = x1 x2 + p1 with x1 = 1, x2 = 0.5. Parameters: p1, x1(0), p0.
  auto md = stage("dae", 1.0, {{SP::MODEL_PARAMETER, 1}, {SP::INITIAL_VALUE, 0},
                               {SP::MODEL_PARAMETER, 0}});
  LumoProblem problem(md, false);
  Eigen::VectorXd y;
  Eigen::MatrixXd S;
  problem.getInitialValues(y, S);
  ASSERT_EQ(S.rows(), 3);
  ASSERT_EQ(S.cols(), 3);
  // Row 1 is z: dz/dp1 = 1, dz/dx1(0) = x2 = 0.5, dz/dp0 = 0.
  EXPECT_NEAR(S(1, 0), 1.0, kRoundOff);
  EXPECT_NEAR(S(1, 1), 0.5, kRoundOff);
  EXPECT_NEAR(S(1, 2), 0.0, kRoundOff);
  // Differential rows stay as the metadata gave them.
  EXPECT_EQ(S(0, 1), 1.0);
  EXPECT_EQ(S(2, 1), 0.0);
  EXPECT_EQ(S(0, 0), 0.0);
}

TEST(LumoProblem, StoredStartValuesReplaceTheMetadataUntilCleared) {
  auto md = stage("dae", 1.0, {{SP::MODEL_PARAMETER, 1}});
  LumoProblem problem(md, false);
  Eigen::VectorXd y(3), yOut;
  y << 4.0, 5.0, 6.0;
  Eigen::MatrixXd S = Eigen::MatrixXd::Constant(3, 1, 7.0), SOut;
  problem.setStartValues(y, S);
  problem.getInitialValues(yOut, SOut);
  EXPECT_EQ(yOut, y);
  EXPECT_EQ(SOut, S);  // no algebraic correction
  // First order: any sensitivity shape is accepted.
  EXPECT_NO_THROW(problem.setStartValues(y, Eigen::MatrixXd(2, 5)));
  try {
    problem.setStartValues(Eigen::VectorXd(2), S);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Lumo checkpoint has an invalid state size");
  }
  problem.clearStartValues();
  problem.getInitialStates(yOut);
  EXPECT_EQ(yOut[0], 1.0);
  EXPECT_EQ(yOut[2], 0.5);
}

TEST(LumoProblem, RefusesSecondOrderWithoutSecondOrderMetadata) {
  try {
    LumoProblem problem(stage("decay", 1.0), true);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Second-order Lumo requires second-order integrator metadata");
  }
}

// The car x' = v, v' = u with a two-piece control and the stage duration as
// sensitivity parameters (q = 3), as second-order metadata.
std::shared_ptr<IntegratorSSMetaData2ndOrder> secondOrderCarStage() {
  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = kit_test::loadModel("car");
  FactoryInput::ParameterInput control;
  control.type = FactoryInput::PARAMETER_CONTROL;
  control.sensType = FactoryInput::SENSITIVITY_FULL;
  control.esoIndex = stage.eso->getVariableIndex("u");
  control.lowerBound = -10.0;
  control.upperBound = 10.0;
  FactoryInput::ParameterizationGridInput grid;
  grid.approximation = 1;
  grid.timePoints = {0.0, 0.5, 1.0};
  grid.values = {1.0, -1.0};
  grid.duration = 2.0;
  control.grids.push_back(grid);
  stage.controls.push_back(control);
  stage.duration.type = FactoryInput::PARAMETER_DURATION;
  stage.duration.sensType = FactoryInput::SENSITIVITY_FULL;
  stage.duration.value = 2.0;
  stage.duration.lowerBound = 0.1;
  stage.duration.upperBound = 10.0;
  return IntegratorMetaDataFactory().createIntegratorSSMetaData2ndOrder(stage);
}

TEST(LumoProblem, ServesSecondOrderMetadata) {
  auto md = secondOrderCarStage();
  md->initializeForwardIntegration();
  const int q = md->getNumSensitivityParameters();
  ASSERT_EQ(q, 3);
  LumoProblem first(md, false);
  EXPECT_EQ(first.getNumAdjointColumns(), 1);
  EXPECT_EQ(first.getGradientSize(), q);
  LumoProblem second(md, true);
  EXPECT_EQ(second.getNumAdjointColumns(), q + 1);
  EXPECT_EQ(second.getGradientSize(), q * (q + 1));
  // Second order checks the layout of stored sensitivities: n x p only.
  const int n = second.getNumStates();
  const int p = second.getNumActiveParameters();
  const Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  EXPECT_NO_THROW(second.setStartValues(y, Eigen::MatrixXd::Zero(n, p)));
  try {
    second.setStartValues(y, Eigen::MatrixXd::Zero(n, p + 1));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Lumo checkpoint has an invalid sensitivity layout");
  }
}

TEST(LumoStep, ColumnZeroIsTwoLinearlyImplicitEulerSteps) {
  // x' = -p d x in normalised time: each sub-step multiplies by 1/(1 + h p d).
  const double d = 2.0, p = 0.5, H = 0.1;
  auto md = stage("decay", d);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  prepare(s, problem, 0.0, 1.0);
  lumoPrepareMacroStep(s);
  s.stepSize = H;
  s.column = -1;
  lumoComputeColumn(s);
  ASSERT_FALSE(s.failed);
  const double h = H / 2.0;
  EXPECT_NEAR(s.workspace.tableau(0, 0), std::pow(1.0 + h * p * d, -2.0) - 1.0, kRoundOff);
  // Column 1 (three sub-steps) and its extrapolation toward the exact
  // exp(-p d H) - 1: the error estimate is the distance of the two columns.
  lumoComputeColumn(s);
  ASSERT_FALSE(s.failed);
  const double exact = std::exp(-p * d * H) - 1.0;
  const double implicitEuler3 = std::pow(1.0 + H / 3.0 * p * d, -3.0) - 1.0;
  EXPECT_NEAR(s.workspace.tableau(0, 1), implicitEuler3, kRoundOff);
  EXPECT_LT(std::abs(s.workspace.tableau(0, 0) - exact), std::abs(implicitEuler3 - exact));
  const double w = 1e-5 * 1.0 + 1e-5;
  EXPECT_NEAR(s.error, std::abs(s.workspace.tableau(0, 0) - s.workspace.tableau(0, 1)) / w,
              1e-9 * s.error);
}

TEST(LumoStep, WorkspaceTablesAndTargetColumn) {
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  lumoSetUpWorkspace(s, 3);
  const double work[12] = {10, 15, 22, 31, 42, 55, 70, 87, 106, 127, 150, 175};
  for (int j = 0; j < 12; ++j) {
    EXPECT_EQ(s.stepNumbers[j], j + 2);
    EXPECT_EQ(s.workPerColumn[j], work[j]);
  }
  EXPECT_EQ(s.targetColumn, 3);
  EXPECT_EQ(s.maxSteps, 1000);
  lumoSetUpWorkspace(s, 12);
  EXPECT_EQ(s.targetColumn, 9);
  lumoSetUpWorkspace(s, 0);
  EXPECT_EQ(s.targetColumn, 1);
}

TEST(LumoStep, TenFailedFactorisationsHalveTheStepTheEleventhThrows) {
  // A zero iteration matrix cannot be factorised.
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  prepare(s, problem, 0.0, 1.0);
  s.workspace.weights.setOnes();
  s.massMatrix.coeffRef(0, 0) = 0.0;
  s.jacobian.coeffRef(0, 0) = 0.0;
  s.stepSize = 0.5;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    s.column = -1;
    s.failed = false;
    lumoComputeColumn(s);
    EXPECT_TRUE(s.failed);
    EXPECT_EQ(s.luFailures, attempt);
    EXPECT_EQ(s.rejectedSteps, attempt);
    EXPECT_EQ(s.stepSize, 0.5 * std::pow(0.5, attempt));
    EXPECT_TRUE(s.lastStepRejected);
  }
  s.column = -1;
  try {
    lumoComputeColumn(s);
    FAIL();
  } catch (const Lumo::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Decomposition of iteration matrix repeatedly failed");
  }
}

TEST(LumoStep, ExtrapolationRemovesPowersOfTheSubStep) {
  // T(n) = c0 + c1/n + c2/n^2 + c3/n^3: columns 0..3 recover c0 exactly.
  const int n[12] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const double c[4] = {1.5, -0.7, 2.25, 0.4};
  Eigen::MatrixXd T = Eigen::MatrixXd::Zero(2, 12);
  for (int j = 0; j <= 3; ++j) {
    const double x = 1.0 / n[j];
    T(0, j) = c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
    T(1, j) = 2.0 * T(0, j);
    if (j > 0) lumoExtrapolate(T, j, n);
  }
  EXPECT_NEAR(T(0, 0), c[0], 1e-12);
  EXPECT_NEAR(T(1, 0), 2.0 * c[0], 1e-12);
}

TEST(LumoStep, ErrorNormsWeighTheStatesAndEachSensitivityBlock) {
  auto md = stage("decay", 1.0, {{SP::MODEL_PARAMETER, 0}, {SP::INITIAL_VALUE, 0}});
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem, ERROR_CONTROLLED_SENSITIVITIES);
  lumoSetUpWorkspace(s, 3);
  LumoWorkspace& w = s.workspace;
  w.weights << 0.5;
  w.sensitivityWeights << 0.1, 2.0;
  w.tableau(0, 0) = 1.0;
  w.tableau(0, 1) = 0.9;       // state: (0.1 / 0.5)^2 = 0.04
  w.sensitivityTableau(0, 0) = 0.3;
  w.sensitivityTableau(0, 1) = 0.0;  // p: (0.3 / 0.1)^2 = 9
  w.sensitivityTableau(1, 0) = 1.0;
  w.sensitivityTableau(1, 1) = 0.0;  // x(0): (1 / 2)^2 = 0.25
  EXPECT_NEAR(lumoErrorNorm(s), 0.2, kRoundOff);
  EXPECT_NEAR(lumoCombinedErrorNorm(s), 3.0, kRoundOff);
}

TEST(LumoStepControl, StepFactorIsClampedByTheOrderDependentBounds) {
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  EXPECT_NEAR(1.0 / lumoStepFactor(s, 1, 0.0), 12.649, 1e-3);
  EXPECT_NEAR(lumoStepFactor(s, 1, 0.5196), 1.0, 1e-4);
  EXPECT_NEAR(1.0 / lumoStepFactor(s, 10, 0.0), 4.931, 1e-3);
  EXPECT_NEAR(lumoStepFactor(s, 1, 1e10), 12.649, 1e-3);
  s.orderIndependentSafety = 2.0;
  EXPECT_NEAR(lumoStepFactor(s, 1, 0.25), 2.0 * std::sqrt(1.65 * 0.25), kRoundOff);
}

TEST(LumoStepControl, AMacroStepAtTheEndTimeOnlyFinishes) {
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoStatistics stats;
  problem.setStatistics(&stats);
  LumoIntegrationState s(problem);
  prepare(s, problem, 1.0, 1.0 + 1e-15);
  lumoMacroStep(s);
  EXPECT_TRUE(s.finished);
  EXPECT_EQ(s.acceptedSteps, 0);
  EXPECT_EQ(stats.jacobianEvaluations, 0);
}

TEST(LumoStepControl, StopsWhenTheStepVanishesOrTheStepsRunOut) {
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoStatistics stats;
  problem.setStatistics(&stats);
  {
    LumoIntegrationState s(problem);
    s.statistics = &stats;
    prepare(s, problem, 0.5, 1.0);
    s.stepSize = 0.0;
    try {
      lumoMacroStep(s);
      FAIL();
    } catch (const Lumo::StepSizeTooSmallError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error at time = 5.0000000000000000e-01 : \nstep size H = "
                "0.0000000000000000e+00 too small:  time + H == time");
    }
    EXPECT_EQ(stats.factorizations, 0);
  }
  {
    LumoIntegrationState s(problem);
    prepare(s, problem, 0.25, 1.0);
    s.acceptedSteps = 600;
    s.rejectedSteps = 400;
    try {
      lumoMacroStep(s);
      FAIL();
    } catch (const Lumo::TooManyStepsError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Error at time = 0.25 : \nexceeded maximal number of allowed steps 1000");
    }
    // The 1000th attempt is still made.
    s.rejectedSteps = 399;
    EXPECT_NO_THROW(lumoMacroStep(s));
  }
}

TEST(LumoStepControl, ANearlyCompleteStepIsStretchedToTheEnd) {
  // 99.5% of the distance: stretched, one accepted step ends exactly at tEnd.
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  prepare(s, problem, 0.0, 1e-3);
  s.stepSize = 0.995e-3;
  s.firstStep = false;
  lumoMacroStep(s);
  EXPECT_EQ(s.time, 1e-3);
  EXPECT_TRUE(s.finalStep);
  // 99%: not stretched.
  LumoIntegrationState r(problem);
  prepare(r, problem, 0.0, 1e-3);
  r.stepSize = 0.99e-3;
  r.firstStep = false;
  lumoMacroStep(r);
  EXPECT_FALSE(r.finalStep);
  EXPECT_LT(r.time, 1e-3);
}

// The choice of the next column and step after an accepted step, and after a
// reduction, for hand-set work figures W_j and step proposals Hopt_j (the
// work per column A_j is the fixed table 10, 15, 22, 31, 42, ...).
struct SelectionCase {
  const char* name;
  int column;       // j, the column that converged (or the last computed one)
  int target;       // k before the decision
  bool rejected;    // lastStepRejected before the decision
  double direction;
  std::vector<double> work;  // W_0 .. W_j (W_0 = 1e30 as in a call)
  int expectedTarget;
  double expectedStep;       // signed
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

constexpr double kStep = 0.1;                                   // H before the decision
const double kHopt[] = {0.0, 0.05, 0.07, 0.09, 0.11, 0.13};     // Hopt_j

class LumoSelection : public ::testing::TestWithParam<SelectionCase> {
 protected:
  void set(LumoIntegrationState& s, const SelectionCase& c) {
    lumoSetUpWorkspace(s, c.target);
    s.targetColumn = c.target;
    s.column = c.column;
    s.lastStepRejected = c.rejected;
    s.direction = c.direction;
    s.stepSize = c.direction * kStep;
    for (std::size_t j = 0; j < c.work.size(); ++j) s.workPerUnitStep[j] = c.work[j];
    for (int j = 0; j < 6; ++j) s.optimalStepSizes[j] = kHopt[j];
  }
};

TEST_P(LumoSelection, AfterAnAcceptedStep) {
  const SelectionCase& c = GetParam();
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  set(s, c);
  lumoSelectOrderAndStep(s);
  EXPECT_EQ(s.targetColumn, c.expectedTarget);
  EXPECT_NEAR(s.stepSize, c.expectedStep, kRoundOff);
  EXPECT_EQ(s.lastStepSize, c.direction * kStep);
  EXPECT_FALSE(s.lastStepRejected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LumoSelection,
    ::testing::Values(
        // After a rejection, convergence in column 1 keeps column 1 and never
        // enlarges H beyond Hopt_1 (nor beyond H itself).
        SelectionCase{"rejected_column1", 1, 3, true, 1.0, {1e30, 1.0}, 1, 0.05},
        // Column 1 without a rejection aims at column 2 with the work ratio
        // A_3 / A_1 (W_1 is far below W_0).
        SelectionCase{"column1_up", 1, 3, false, 1.0, {1e30, 1.0}, 2, 0.05 * 31.0 / 15.0},
        SelectionCase{"column1_up_backward", 1, 3, false, -1.0, {1e30, 1.0}, 2,
                      -0.05 * 31.0 / 15.0},
        // j <= k: the cheaper column below wins.
        SelectionCase{"down", 2, 3, false, 1.0, {1e30, 1.0, 2.0}, 1, 0.05},
        // j < k and the column above pays: Hopt_2 A_4 / A_2.
        SelectionCase{"up_below_target", 2, 3, false, 1.0, {1e30, 2.0, 1.0}, 3,
                      0.07 * 42.0 / 22.0},
        // j = k: Hopt_2 A_3 / A_2.
        SelectionCase{"up_at_target", 2, 2, false, 1.0, {1e30, 2.0, 1.0}, 3, 0.07 * 31.0 / 22.0},
        // After a rejection the column does not rise above j and H does not grow.
        SelectionCase{"up_after_rejection", 2, 2, true, 1.0, {1e30, 2.0, 1.0}, 2, 0.07},
        // j > k: one below, or two below when that is cheaper ...
        SelectionCase{"beyond_two_down", 3, 2, false, 1.0, {1e30, 1.0, 2.0, 3.0}, 1, 0.05},
        // ... or j itself when the extra column paid off.
        SelectionCase{"beyond_stays", 3, 2, false, 1.0, {1e30, 3.0, 2.0, 1.0}, 3, 0.09}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(LumoStepControl, AReductionTakesTheCheaperOfTheLastTwoColumns) {
  auto md = stage("decay", 1.0);
  LumoProblem problem(md, false);
  LumoIntegrationState s(problem);
  lumoSetUpWorkspace(s, 3);
  for (int j = 0; j < 6; ++j) s.optimalStepSizes[j] = kHopt[j];
  s.workPerUnitStep[0] = 1e30;
  s.direction = -1.0;
  s.finalStep = true;
  // Column 3 computed, target 3, W_2 < 0.7 W_3: column 2 with Hopt_2.
  s.column = 3;
  s.targetColumn = 3;
  s.workPerUnitStep[1] = 5.0;
  s.workPerUnitStep[2] = 1.0;
  s.workPerUnitStep[3] = 2.0;
  lumoReduceStep(s);
  EXPECT_EQ(s.targetColumn, 2);
  EXPECT_EQ(s.stepSize, -0.07);
  EXPECT_EQ(s.rejectedSteps, 1);
  EXPECT_TRUE(s.lastStepRejected);
  EXPECT_FALSE(s.finalStep);
  // The target bounds the column (min(c, 10, k)); W_1 is not cheap enough.
  s.column = 3;
  s.targetColumn = 2;
  lumoReduceStep(s);
  EXPECT_EQ(s.targetColumn, 2);
  EXPECT_EQ(s.stepSize, -0.07);
  EXPECT_EQ(s.rejectedSteps, 2);
}

}  // namespace
