// Consistent initialization on model-kit DAEs, checked against their
// analytic consistent points.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "core/CsTripletMatrix.hpp"
#include "core/StdoutCapture.hpp"
#include "KitLibraries.hpp"
#include "model/ESOException.hpp"
#include "model/factory/ModelFactory.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

namespace {

constexpr double kTolerance = 1e-10;

using kit_test::libraryPath;
using kit_test::loadModel;

std::unique_ptr<DaeInitialization> makeInitialization(int type) {
  FactoryInput::DaeInitializationInput input;
  input.type = type;
  return DaeInitializationFactory().createDaeInitialization(input);
}

std::vector<double> states(GenericEso& eso) {
  std::vector<double> x(eso.getNumStates());
  eso.getStateValues(static_cast<int>(x.size()), x.data());
  return x;
}

TEST(KLUSolver, SolvesASparseSystemToRoundOff) {
  // [4 1 0; 0 3 2; 1 0 5] x = b with x = (1, -2, 0.5).
  const int rows[] = {0, 0, 1, 1, 2, 2};
  const int cols[] = {0, 1, 1, 2, 0, 2};
  const double values[] = {4.0, 1.0, 3.0, 2.0, 1.0, 5.0};
  auto a = std::make_shared<CsTripletMatrix>(3, 3, 6, rows, cols, values);
  utils::Array<double> b(3);
  b[0] = 4.0 - 2.0;
  b[1] = -6.0 + 1.0;
  b[2] = 1.0 + 2.5;
  KLUSolver solver;
  ASSERT_EQ(solver.solve(a, b), 0);
  EXPECT_NEAR(b[0], 1.0, 1e-14);
  EXPECT_NEAR(b[1], -2.0, 1e-14);
  EXPECT_NEAR(b[2], 0.5, 1e-14);
}

TEST(KLUSolver, ReportsSingularMatrices) {
  KLUSolver solver;
  utils::Array<double> b(2);
  // Structurally singular: column 1 is empty.
  const int r1[] = {0, 1};
  const int c1[] = {0, 0};
  const double v1[] = {1.0, 2.0};
  EXPECT_EQ(solver.solve(std::make_shared<CsTripletMatrix>(2, 2, 2, r1, c1, v1), b), 1);
  // Numerically singular: two equal rows.
  const int r2[] = {0, 0, 1, 1};
  const int c2[] = {0, 1, 0, 1};
  const double v2[] = {1.0, 2.0, 1.0, 2.0};
  EXPECT_EQ(solver.solve(std::make_shared<CsTripletMatrix>(2, 2, 4, r2, c2, v2), b), 1);
}

TEST(CMinPackSolver, ScalesByPowersOfTen) {
  const double x[] = {0.003, 250.0, -7.0, 0.0, std::nan("")};
  double diag[5];
  cminpackScaling(5, x, diag);
  EXPECT_DOUBLE_EQ(diag[0], 1000.0);
  EXPECT_DOUBLE_EQ(diag[1], 0.01);
  EXPECT_DOUBLE_EQ(diag[2], 1.0);
  EXPECT_DOUBLE_EQ(diag[3], 1.0);
  EXPECT_DOUBLE_EQ(diag[4], 1.0);
  const double single[] = {0.003};
  cminpackScaling(1, single, diag);
  EXPECT_DOUBLE_EQ(diag[0], 1.0);
}

// The kit's index-1 DAE (states x1, z, x2; parameters p0, p1):
//   0 = z - x1 x2 - p1,  0 = x1' + p0 z,  0 = x2' - x1 + p1 sin(x2).
class IndexOneDae : public ::testing::TestWithParam<int> {};

TEST_P(IndexOneDae, InconsistentAlgebraicStartIsMadeConsistent) {
  auto eso = loadModel("dae");
  std::vector<double> x = states(*eso);
  double p[2];
  eso->getParameterValues(2, p);
  const double wrongZ = 5.0;
  eso->setAlgebraicVariableValues(1, &wrongZ);

  auto initialization = makeInitialization(GetParam());
  const DaeInitializationResult algebraic = initialization->initializeAlgebraicVariables(eso);
  EXPECT_EQ(algebraic.status, DaeInitializationResult::CONVERGED);
  EXPECT_LE(algebraic.maxResidual, kTolerance);
  const double z = states(*eso)[1];
  EXPECT_NEAR(z, x[0] * x[2] + p[1], 1e-12);

  const DaeInitializationResult derivatives = initialization->initializeDerivatives(eso);
  EXPECT_EQ(derivatives.status, DaeInitializationResult::CONVERGED);
  EXPECT_LE(derivatives.maxResidual, kTolerance);
  double xdot[2];
  eso->getDerivativeValues(2, xdot);  // x1', x2' in group order
  EXPECT_NEAR(xdot[0], -p[0] * z, 1e-12);
  EXPECT_NEAR(xdot[1], x[0] - p[1] * std::sin(x[2]), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(FullAndBlock, IndexOneDae, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Full" : "Block"; });

TEST(NoDaeInitialization, ReportsNotPerformedAndLeavesTheModel) {
  auto eso = loadModel("dae");
  const double wrongZ = 5.0;
  eso->setAlgebraicVariableValues(1, &wrongZ);
  auto none = makeInitialization(0);
  EXPECT_EQ(none->initializeAlgebraicVariables(eso).status, DaeInitializationResult::NOT_PERFORMED);
  EXPECT_EQ(none->initializeDerivatives(eso).status, DaeInitializationResult::NOT_PERFORMED);
  EXPECT_EQ(states(*eso)[1], wrongZ);
}

TEST(FullDaeInitialization, ConsistentStartIsLeftAlone) {
  auto eso = loadModel("dae");
  const std::vector<double> before = states(*eso);
  const DaeInitializationResult result = makeInitialization(1)->initializeAlgebraicVariables(eso);
  EXPECT_EQ(result.status, DaeInitializationResult::CONVERGED);
  EXPECT_EQ(states(*eso), before);
}

// Algebraic block z1 + z2 = x + 2, z1 = z2^3 + p1 at x = 1, p1 = 0:
// z2 is the real root of z2^3 + z2 - 3.
double blockRoot() {
  double low = 0.0, high = 2.0;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (low + high);
    (mid * mid * mid + mid - 3.0 > 0.0 ? high : low) = mid;
  }
  return 0.5 * (low + high);
}

TEST(BlockDaeInitialization, SolvesACoupledTwoByTwoBlock) {
  for (int type : {1, 2}) {
    auto eso = loadModel("dae_block");
    ASSERT_EQ(eso->getNumAlgebraicVariables(), 2);
    const DaeInitializationResult result = makeInitialization(type)->initializeAlgebraicVariables(eso);
    EXPECT_EQ(result.status, DaeInitializationResult::CONVERGED) << "type " << type;
    const std::vector<double> x = states(*eso);
    const double z2 = blockRoot();
    EXPECT_NEAR(x[2], z2, 1e-9) << "type " << type;
    EXPECT_NEAR(x[1], z2 * z2 * z2, 1e-9) << "type " << type;
  }
}

TEST(FullDaeInitialization, NotANumberDuringTheSolveIsASolverFailure) {
  // sqrt(x) = x0 with x0 = -1 has no solution; the Newton step from x = 1
  // lands at a negative x, where the residual is not a number.
  auto eso = loadModel("init_section_nan");
  const double x0 = -1.0;
  eso->setParameterValues(1, &x0);
  StdoutCapture capture;
  capture.start();
  const DaeInitializationResult result = makeInitialization(1)->initializeAlgebraicVariables(eso);
  capture.stop();
  EXPECT_EQ(result.status, DaeInitializationResult::SOLVER_FAILURE);
  EXPECT_NE(capture.getText().find(" *** Evaluation of residuals for CMinPack failed"),
            std::string::npos);
}

TEST(BlockDaeInitialization, LeavesEachBlockAtTheSolversFinalIterate) {
  // Both equations of init_section_nan are algebraic and form two 1 x 1
  // blocks: sqrt(x) = x0 first, then y = 2 x. With x0 = -1 the Newton step
  // from x = 1 lands at x = -3, where the residual is not a number; the
  // solver stops and keeps x = 1, its last accepted iterate. The block y then
  // sees x = 1 and gets y = 2; the largest residual is |sqrt(1) + 1| = 2.
  auto eso = loadModel("init_section_nan");
  const double x0 = -1.0;
  eso->setParameterValues(1, &x0);
  StdoutCapture capture;
  capture.start();
  const DaeInitializationResult result = makeInitialization(2)->initializeAlgebraicVariables(eso);
  capture.stop();
  EXPECT_EQ(result.status, DaeInitializationResult::SOLVER_FAILURE);
  EXPECT_DOUBLE_EQ(result.maxResidual, 2.0);
  const std::vector<double> x = states(*eso);  // y, x
  EXPECT_DOUBLE_EQ(x[1], 1.0);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
}

// Start guesses far from the solution, from which Newton's method converges:
// the solver's first step must be allowed to reach as far as Newton's.
//   fedbatch: 0 = mu (K_s + S) - mu_max S, linear in mu, at S = 5:
//             mu = 0.5 * 5 / 5.2 from every guess.
//   dae_block: z1 + z2 = x + 2, z1 = z2^3 + p1 (a 2 x 2 block), Newton from
//             z1 = z2 = 1e-12 steps to z2 = 3 and converges from there.
struct FarGuessCase {
  const char* label;
  const char* model;
  double guess;  // of every algebraic variable
  int type;      // 1 full, 2 block
};

void PrintTo(const FarGuessCase& c, std::ostream* os) {
  *os << c.label;
}

class FarGuess : public ::testing::TestWithParam<FarGuessCase> {};

TEST_P(FarGuess, ConvergesToTheConsistentPoint) {
  const FarGuessCase& c = GetParam();
  auto eso = loadModel(c.model);
  const int nA = eso->getNumAlgebraicVariables();
  const std::vector<double> guesses(nA, c.guess);
  eso->setAlgebraicVariableValues(nA, guesses.data());
  const DaeInitializationResult result =
      makeInitialization(c.type)->initializeAlgebraicVariables(eso);
  EXPECT_EQ(result.status, DaeInitializationResult::CONVERGED);
  EXPECT_LE(result.maxResidual, kTolerance);
  const std::vector<double> x = states(*eso);
  if (std::string(c.model) == "fedbatch") {
    EXPECT_NEAR(x[2], 0.5 * 5.0 / 5.2, 1e-10);
  } else {
    const double z2 = blockRoot();
    EXPECT_NEAR(x[2], z2, 1e-9);
    EXPECT_NEAR(x[1], z2 * z2 * z2, 1e-9);
  }
}

std::vector<FarGuessCase> farGuessCases() {
  std::vector<FarGuessCase> all;
  for (int type : {1, 2}) {
    const bool full = type == 1;
    all.push_back({full ? "TinyRateFull" : "TinyRateBlock", "fedbatch", 1e-12, type});
    all.push_back({full ? "SubnormalRateFull" : "SubnormalRateBlock", "fedbatch", 1e-310, type});
    all.push_back({full ? "HugeRateFull" : "HugeRateBlock", "fedbatch", 1e12, type});
    all.push_back({full ? "TinyBlockFull" : "TinyBlockBlock", "dae_block", 1e-12, type});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Guesses, FarGuess, ::testing::ValuesIn(farGuessCases()),
                         [](const ::testing::TestParamInfo<FarGuessCase>& info) {
                           return std::string(info.param.label);
                         });

// A solver that leaves the algebraic variable z of the kit's dae at a
// chosen distance from its consistent value x1 x2 + p1, so that the
// residual z - x1 x2 - p1 after the solve is that distance.
class SolverLeavingAResidual : public NonLinearSolver {
 public:
  explicit SolverLeavingAResidual(double residual) : residual(residual) {}
  int solve(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x, utils::Array<int>&,
            utils::Array<int>&, utils::Array<int>&) override {
    const std::vector<double> v = states(*eso);
    double p[2];
    eso->getParameterValues(2, p);
    x[0] = v[0] * v[2] + p[1] + residual;
    return 0;
  }

 private:
  double residual;
};

struct ResidualCase {
  const char* label;
  double tolerance;
  double residual;
  int status;
};

void PrintTo(const ResidualCase& c, std::ostream* os) {
  *os << c.label;
}

class ResidualAfterTheSolve : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ResidualAfterTheSolve, IsAWarningNearTheToleranceAndAFailureFarAboveIt) {
  const ResidualCase& c = GetParam();
  auto solver = std::make_shared<SolverLeavingAResidual>(c.residual);
  FullDaeInitialization full(std::make_shared<KLUSolver>(), solver, c.tolerance);
  BlockDaeInitialization block(std::make_shared<KLUSolver>(), solver, c.tolerance);
  for (DaeInitialization* initialization : {static_cast<DaeInitialization*>(&full),
                                            static_cast<DaeInitialization*>(&block)}) {
    auto eso = loadModel("dae");
    const double wrongZ = 5.0;
    eso->setAlgebraicVariableValues(1, &wrongZ);
    const DaeInitializationResult result = initialization->initializeAlgebraicVariables(eso);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NEAR(result.maxResidual, std::fabs(c.residual), 1e-15);
    EXPECT_EQ(result.tolerance, c.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Residuals, ResidualAfterTheSolve,
    ::testing::Values(
        ResidualCase{"WithinTheTolerance", 1e-10, 5e-11, DaeInitializationResult::CONVERGED},
        ResidualCase{"NearTheTolerance", 1e-10, -5e-10,
                     DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE},
        ResidualCase{"JustBelowTheFailureFactor", 1e-10, 9e-8,
                     DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE},
        ResidualCase{"FarAboveTheTolerance", 1e-10, 1e-6,
                     DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE},
        ResidualCase{"RoundOffAtAToleranceOfZero", 0.0, 1e-14,
                     DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE},
        ResidualCase{"FarAboveAToleranceOfZero", 0.0, -1e-9,
                     DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE}),
    [](const ::testing::TestParamInfo<ResidualCase>& info) {
      return std::string(info.param.label);
    });

TEST(ResidualFarAboveTolerance, MessageNamesTheResidualAndTheTolerance) {
  DaeInitializationResult result;
  result.status = DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE;
  result.maxResidual = 2.5;
  result.tolerance = 1e-10;
  EXPECT_EQ(describeResidualFarAboveTolerance(result),
            "The largest residual of the algebraic equations, 2.5, stays far above the "
            "tolerance 1e-10: no consistent values of the algebraic variables were found from "
            "their start values. Start them closer to a solution, or check that the algebraic "
            "equations have one.");
}

TEST(DaeInitializationFactory, BuildsEachKindAndRefusesUnknownOnes) {
  EXPECT_NE(dynamic_cast<NoDaeInitialization*>(makeInitialization(0).get()), nullptr);
  auto full = makeInitialization(1);
  EXPECT_NE(dynamic_cast<FullDaeInitialization*>(full.get()), nullptr);
  EXPECT_EQ(dynamic_cast<BlockDaeInitialization*>(full.get()), nullptr);
  EXPECT_NE(dynamic_cast<BlockDaeInitialization*>(makeInitialization(2).get()), nullptr);
  EXPECT_NE(dynamic_cast<FmiDaeInitialization*>(makeInitialization(3).get()), nullptr);
  EXPECT_NE(dynamic_cast<BlockDaeInitialization*>(
                DaeInitializationFactory().createDaeInitialization({}).get()),
            nullptr);  // the default is the block method
  EXPECT_THROW(makeInitialization(4), std::invalid_argument);
}

TEST(LargestAbsoluteResidual, TakesTheMagnitude) {
  const double r[] = {0.5, -2.0, 1.0};
  EXPECT_EQ(largestAbsoluteResidual(3, r), 2.0);
  EXPECT_EQ(largestAbsoluteResidual(0, r), 0.0);
}

}  // namespace

namespace {

// init_main: x' = -k x, y' = x - y with parameters k and x0; its initial
// section (states y, x; parameter x0): x^3 = x0 and y = 2 x.
TEST(MavoGenericEsoWithInitialization, SolvesTheInitialSectionEquationByEquation) {
  MavoGenericEsoWithInitialization eso(libraryPath("init_main"), libraryPath("init_section"));
  EXPECT_EQ(eso.getNumInitialNonZeroes(), 4);
  // x0 = 8: x = 2, y = 4.
  ASSERT_EQ(eso.setInitialValues(0, nullptr, nullptr, 0, nullptr), 0);
  double x[2];
  eso.getStateValues(2, x);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 4.0, 1e-12);

  // A given initial value of y fixes it: the second equation then leaves
  // nothing free and is over-determined.
  const int yIndex = 1;
  const double y = 7.0;
  EXPECT_EQ(eso.setInitialValues(1, &yIndex, &y, 0, nullptr), 1);
}

TEST(MavoGenericEsoWithInitialization, InitialJacobianUsesMainModelColumns) {
  MavoGenericEsoWithInitialization eso(libraryPath("init_main"), libraryPath("init_section"));
  const int n = eso.getNumInitialNonZeroes();
  std::vector<int> rows(n), cols(n);
  std::vector<double> values(n);
  ASSERT_EQ(eso.getInitialJacobianStruct(n, rows.data(), cols.data(), values.data()), 0);
  // At the initial model's start (x = 1, y = 1): d(x^3 - x0)/dx = 3,
  // d/dx0 = -1; d(y - 2x)/dy = 1, d/dx = -2. Main columns: x 0, y 1, x0 3.
  std::map<std::pair<int, int>, double> entries;
  for (int k = 0; k < n; ++k) entries[{rows[k], cols[k]}] = values[k];
  const std::map<std::pair<int, int>, double> expected = {
      {{0, 0}, 3.0}, {{0, 3}, -1.0}, {{1, 1}, 1.0}, {{1, 0}, -2.0}};
  EXPECT_EQ(entries, expected);
}

TEST(MavoGenericEsoWithInitialization, NotANumberEndsTheScalarIterationAsAFailure) {
  MavoGenericEsoWithInitialization eso(libraryPath("init_main"), libraryPath("init_section_nan"));
  // sqrt(x) = x0 = -1: Newton steps to x < 0, where the residual is NaN.
  const double x0 = -1.0;
  const int x0Index = 3;
  eso.setVariableValues(1, &x0, &x0Index);
  EXPECT_EQ(eso.setInitialValues(0, nullptr, nullptr, 0, nullptr), 1);
  // With x0 = 3 the section is solvable from the start x = 1: x = 9, y = 18.
  MavoGenericEsoWithInitialization solvable(libraryPath("init_main"), libraryPath("init_section_nan"));
  const double three = 3.0;
  solvable.setVariableValues(1, &three, &x0Index);
  ASSERT_EQ(solvable.setInitialValues(0, nullptr, nullptr, 0, nullptr), 0);
  double x[2];
  solvable.getStateValues(2, x);
  EXPECT_NEAR(x[0], 9.0, 1e-9);
  EXPECT_NEAR(x[1], 18.0, 1e-9);
}

TEST(MavoGenericEsoWithInitialization, RefusesAnInitialModelWithUnknownNames) {
  try {
    MavoGenericEsoWithInitialization eso(libraryPath("init_main"), libraryPath("init_section_alien"));
    FAIL() << "an initial model with a name the main model lacks must be refused";
  } catch (const ESOException& e) {
    EXPECT_STREQ(e.what(),
                 "Main model and initial model are incompatible. Did not find x_start in main "
                 "model.\n");
  }
}

}  // namespace

namespace {

TEST(ModelFactory, EmptyModelNameIsRefusedForEveryType) {
  for (int type : {int(MAVO), int(MAVO2), int(FMI), 7}) {
    FactoryInput::EsoInput input;
    input.type = type;
    input.initialModel = libraryPath("init_section");
    try {
      createGenericEso(input);
      FAIL() << "type " << type;
    } catch (const MissingModelNameException& e) {
      EXPECT_STREQ(e.what(), "A model name has not been provided for an EsoInput struct.");
    }
  }
}

TEST(ModelFactory, BuildsTheMavoKinds) {
  FactoryInput::EsoInput input;
  input.model = libraryPath("init_main");
  input.type = MAVO;
  input.relativeFmuTolerance = -1.0;  // never read for Mavo models
  auto plain = createGenericEso(input);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getType(), MAVO);
  EXPECT_EQ(dynamic_cast<MavoGenericEsoWithInitialization*>(plain.get()), nullptr);
  EXPECT_EQ(plain->getNumInitialNonZeroes(), 0);

  input.initialModel = libraryPath("init_section");
  auto withInitialization = createGenericEso(input);
  ASSERT_NE(dynamic_cast<MavoGenericEsoWithInitialization*>(withInitialization.get()), nullptr);
  EXPECT_EQ(withInitialization->getNumInitialNonZeroes(), 4);

  input.type = MAVO2;  // accepted by the records, but nothing is built for it
  EXPECT_EQ(createGenericEso(input), nullptr);
}

}  // namespace
