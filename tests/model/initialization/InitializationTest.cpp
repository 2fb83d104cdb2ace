// Consistent initialization on model-kit DAEs, checked against their
// analytic consistent points.
#include <gtest/gtest.h>

#include <cminpack.h>

#include <algorithm>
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
  // lands at a negative x, where the residual is not a number. The solver
  // shortens its steps into the domain and finds no root there either, and
  // reports the step that left the domain.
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
  // solver shortens its steps into the domain, finds no root there, and
  // ends where that step was taken, at x = 1. The block y then sees x = 1
  // and gets y = 2; the largest residual is |sqrt(1) + 1| = 2.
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

// Where hybrj's own first step bound converges, the solver is hybrj with
// that bound and nothing else: the same evaluations of the model, the same
// root. The reference drives hybrj straight from here, through the same
// model calls as the solver's callback (a residual that is not a number
// stops it), on the kit's start_guess models (equation 1 in z: z^2 = 4,
// roots +-2; sqrt(z) = 2, root 4; log(z) = 1, root e; exp(z) = 2, root
// ln 2); kit counters count the model's residual and derivative evaluations
// of both.
struct HybrjReference {
  std::shared_ptr<GenericEso> eso;
  int equation = 1;
  int variable = 1;
  int nonZero = -1;
};
HybrjReference* hybrjReference = nullptr;

int referenceCallback(void*, int, const double* x, double* fvec, double* fjac, int, int iflag) {
  GenericEso& eso = *hybrjReference->eso;
  eso.setIndependentVariable(0.0);
  eso.setVariableValues(1, x, &hybrjReference->variable);
  if (iflag == 1) return eso.getResiduals(1, fvec, &hybrjReference->equation) == 0 ? 1 : -1;
  if (iflag == 2) return eso.getJacobianValues(1, fjac, &hybrjReference->nonZero) == 0 ? 1 : -1;
  return 1;
}

// The position of z's entry in equation 1 among dF/d(x,p)'s nonzeros (the
// algebraic equation of the kit's start_guess and control_shape models).
int squareNonZero(GenericEso& eso) {
  const int n = eso.getNumNonZeroes();
  std::vector<int> rows(n), cols(n);
  eso.getJacobianStruct(n, rows.data(), cols.data());
  for (int k = 0; k < n; ++k)
    if (rows[k] == 1 && cols[k] == 1) return k;
  return -1;
}

// Model evaluations since the counters were last read: residuals and
// derivatives, however the model is asked for them.
struct Evaluations {
  int residuals = 0;
  int derivatives = 0;
  bool operator==(const Evaluations& other) const {
    return residuals == other.residuals && derivatives == other.derivatives;
  }
};

Evaluations countEvaluations(const char* model) {
  Evaluations e;
  for (const char* name : {"res", "res_block"}) e.residuals += kit_test::callCount(model, name);
  for (const char* name : {"t1_res", "t1_res_block"})
    e.derivatives += kit_test::callCount(model, name);
  return e;
}

Evaluations since(const Evaluations& before, const char* model) {
  const Evaluations now = countEvaluations(model);
  return {now.residuals - before.residuals, now.derivatives - before.derivatives};
}

std::ostream& operator<<(std::ostream& os, const Evaluations& e) {
  return os << e.residuals << " residuals, " << e.derivatives << " derivatives";
}

struct OwnBoundCase {
  const char* label;
  const char* model;
  double guess;
  double root;  // the one hybrj reaches from the guess
};

void PrintTo(const OwnBoundCase& c, std::ostream* os) {
  *os << c.label;
}

class OwnStepBound : public ::testing::TestWithParam<OwnBoundCase> {};

TEST_P(OwnStepBound, WhereItConvergesTheSolverIsHybrjAlone) {
  const OwnBoundCase& c = GetParam();
  auto eso = loadModel(c.model);
  HybrjReference reference{eso, 1, 1, squareNonZero(*eso)};
  ASSERT_GE(reference.nonZero, 0);
  hybrjReference = &reference;

  double z = c.guess;
  double fvec = 0.0, fjac = 0.0, diag = 1.0, r = 0.0, qtf = 0.0, w1 = 0.0, w2 = 0.0, w3 = 0.0,
         w4 = 0.0;
  int nfev = 0, njev = 0;
  Evaluations before = countEvaluations(c.model);
  const int info = hybrj(referenceCallback, nullptr, 1, &z, &fvec, &fjac, 1, kTolerance, 200,
                         &diag, 2, 100.0, 0, &nfev, &njev, &r, 1, &qtf, &w1, &w2, &w3, &w4);
  const Evaluations hybrjAlone = since(before, c.model);
  hybrjReference = nullptr;
  ASSERT_EQ(info, 1);
  ASSERT_NEAR(z, c.root, 1e-12 * std::fabs(c.root));

  utils::Array<double> x(1);
  x[0] = c.guess;
  utils::Array<int> equations(1), variables(1), nonZeros(1);
  equations[0] = 1;
  variables[0] = 1;
  nonZeros[0] = reference.nonZero;
  before = countEvaluations(c.model);
  ASSERT_EQ(CMinPackSolver(kTolerance).solve(eso, x, equations, variables, nonZeros), 0);
  EXPECT_EQ(since(before, c.model), hybrjAlone);
  EXPECT_EQ(x[0], z);
}

INSTANTIATE_TEST_SUITE_P(
    Guesses, OwnStepBound,
    ::testing::Values(OwnBoundCase{"Micro", "start_guess_square", 1e-6, 2.0},
                      OwnBoundCase{"TenThousandth", "start_guess_square", 1e-4, 2.0},
                      OwnBoundCase{"One", "start_guess_square", 1.0, 2.0},
                      OwnBoundCase{"Million", "start_guess_square", 1e6, 2.0},
                      OwnBoundCase{"MinusMillion", "start_guess_square", -1e6, -2.0},
                      OwnBoundCase{"SquareRootFromOne", "start_guess_sqrt", 1.0, 4.0},
                      OwnBoundCase{"SquareRootFromTen", "start_guess_sqrt", 10.0, 4.0},
                      OwnBoundCase{"LogarithmFromOne", "start_guess_log", 1.0, std::exp(1.0)},
                      OwnBoundCase{"LogarithmFromFour", "start_guess_log", 4.0, std::exp(1.0)},
                      OwnBoundCase{"ExponentialFromZero", "start_guess_exp", 0.0, std::log(2.0)},
                      OwnBoundCase{"ExponentialFromThree", "start_guess_exp", 3.0, std::log(2.0)}),
    [](const ::testing::TestParamInfo<OwnBoundCase>& info) {
      return std::string(info.param.label);
    });

// From z = 1e-12 hybrj's own bound, 1e-10, at most doubling per step, stops
// short of 2 for want of progress; the solver's second attempt starts with
// the longest halving of the Newton step (2e12) that lowers the residual.
TEST(OwnStepBound, WhereItStopsShortASecondAttemptReachesTheRoot) {
  auto eso = loadModel("start_guess_square");
  utils::Array<double> x(1);
  x[0] = 1e-12;
  utils::Array<int> equations(1), variables(1), nonZeros(1);
  equations[0] = 1;
  variables[0] = 1;
  nonZeros[0] = squareNonZero(*eso);
  ASSERT_EQ(CMinPackSolver(kTolerance).solve(eso, x, equations, variables, nonZeros), 0);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
}

// A control step through an algebraic equation of the kit's control_shape
// models (0 = g(z) - u, z the only algebraic state, u the parameter): z
// starts at the root of the control value before the step, g^-1(u0), and
// must end at g^-1(u1), which a Newton method reaches when it shortens its
// steps where they leave the equation's domain or overshoot:
//   sqrt(z) = u   z = u^2:        from z = 1 (or 100) to 0.1 the Newton
//                                 step lands at z = -0.8 (or -98);
//   1 + ln z = u  z = e^(u - 1):  from z = e^3 to 2 at z = e^3 - 2 e^3 < 0,
//                                 from e^9 to 0.1 at e^9 (1 - 9.9) < 0;
//   exp(z - 1) = u  z = 1 + ln u: from u = 0.1 to 10 the step goes to
//                                 z = 97.7, where hybrj's update takes the
//                                 overshoot for the slope and its step bound
//                                 collapses at the start (it reported
//                                 convergence there); from z = -20 to 10 the
//                                 step of 1.3e10 overflows the exponential.
struct ControlStepCase {
  const char* label;
  const char* model;
  double before, after;  // u
  double (*inverse)(double);
};

void PrintTo(const ControlStepCase& c, std::ostream* os) {
  *os << c.label;
}

double squareOf(double u) {
  return u * u;
}
double exponentialOfLess1(double u) {
  return std::exp(u - 1.0);
}
double onePlusLogarithm(double u) {
  return 1.0 + std::log(u);
}

class ControlStep : public ::testing::TestWithParam<ControlStepCase> {};

TEST_P(ControlStep, ReachesTheRootThatADampedNewtonMethodReaches) {
  const ControlStepCase& c = GetParam();
  for (int type : {1, 2}) {
    auto eso = loadModel(c.model);
    ASSERT_EQ(eso->getNumAlgebraicVariables(), 1);
    const double start = c.inverse(c.before);
    eso->setAlgebraicVariableValues(1, &start);
    eso->setParameterValues(1, &c.after);
    const DaeInitializationResult result =
        makeInitialization(type)->initializeAlgebraicVariables(eso);
    EXPECT_EQ(result.status, DaeInitializationResult::CONVERGED) << "type " << type;
    double z = 0.0;
    eso->getAlgebraicVariableValues(1, &z);
    const double root = c.inverse(c.after);
    EXPECT_NEAR(z, root, 1e-12 * std::max(1.0, std::fabs(root))) << "type " << type;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ControlStep,
    ::testing::Values(
        ControlStepCase{"SquareRootFromOne", "control_shape_sqrt", 1.0, 0.1, squareOf},
        ControlStepCase{"SquareRootFromTen", "control_shape_sqrt", 10.0, 0.1, squareOf},
        ControlStepCase{"LogarithmFromFour", "control_shape_log", 4.0, 2.0, exponentialOfLess1},
        ControlStepCase{"LogarithmFromTen", "control_shape_log", 10.0, 0.1, exponentialOfLess1},
        ControlStepCase{"ExponentialFromATenth", "control_shape_exp", 0.1, 10.0, onePlusLogarithm},
        ControlStepCase{"ExponentialFromAHundredth", "control_shape_exp", 0.01, 100.0,
                        onePlusLogarithm},
        ControlStepCase{"ExponentialPastOverflow", "control_shape_exp", std::exp(-21.0), 10.0,
                        onePlusLogarithm}),
    [](const ::testing::TestParamInfo<ControlStepCase>& info) {
      return std::string(info.param.label);
    });

// Where the shortened steps need more than hybrj's 100 (n + 1) evaluations
// (1 + ln z = 2 from z = 1e30: a step that stays in the domain takes z down
// by a bounded factor), or the equation's slope lies below the round-off of
// its residual (exp(z - 1) = 10 from z = -40, slope e^-41 against a
// residual of 10), the start is not made consistent, and the failure says
// so rather than passing the start on.
TEST(ControlStep, BeyondTheSolversReachTheStartFails) {
  struct Limit {
    const char* model;
    double start, after;  // z, u
  };
  for (const Limit& c :
       {Limit{"control_shape_log", 1e30, 2.0}, Limit{"control_shape_exp", -40.0, 10.0}}) {
    for (int type : {1, 2}) {
      auto eso = loadModel(c.model);
      eso->setAlgebraicVariableValues(1, &c.start);
      eso->setParameterValues(1, &c.after);
      const DaeInitializationResult result =
          makeInitialization(type)->initializeAlgebraicVariables(eso);
      EXPECT_TRUE(result.status == DaeInitializationResult::SOLVER_FAILURE ||
                  result.status == DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE)
          << c.model << ", type " << type << ": status " << result.status << ", "
          << result.maxResidual;
      EXPECT_FALSE(result.failure.empty()) << c.model << ", type " << type;
    }
  }
}

// A block handed over with the places of its nonzeros: the kit's blocks
// model, its 2 x 2 block 0 = y1 + y2 - x, 0 = y1 - y2 - p (equations 2 and
// 3 in y1 and y2) at x = 1, p = 0.5, whose solution is y1 = 0.75, y2 =
// 0.25. From 0 solveBlock reaches it as solve() does with the lists alone;
// a block whose places do not fit it is refused untouched.
EquationBlock yBlock(GenericEso& eso) {
  EquationBlock block;
  block.equations = {2, 3};
  block.variables = {1, 2};
  const int numStructure = eso.getNumNonZeroes();
  std::vector<int> rows(numStructure), cols(numStructure);
  eso.getJacobianStruct(numStructure, rows.data(), cols.data());
  for (int k = 0; k < numStructure; ++k) {
    if (rows[k] >= 2 && cols[k] >= 1 && cols[k] <= 2) {
      block.nonZeros.push_back(k);
      block.rows.push_back(rows[k] - 2);
      block.columns.push_back(cols[k] - 1);
    }
  }
  return block;
}

TEST(CMinPackSolver, SolvesABlockGivenWithThePlacesOfItsNonzeros) {
  auto eso = loadModel("blocks");
  const EquationBlock block = yBlock(*eso);
  ASSERT_EQ(block.nonZeros.size(), 4u);
  utils::Array<double> x(2);
  ASSERT_EQ(CMinPackSolver(kTolerance).solveBlock(eso, x, block), 0);
  EXPECT_NEAR(x[0], 0.75, 1e-14);
  EXPECT_NEAR(x[1], 0.25, 1e-14);

  auto again = loadModel("blocks");
  utils::Array<double> y(2);
  utils::Array<int> equations(2), variables(2), nonZeros(4);
  std::copy(block.equations.begin(), block.equations.end(), equations.data);
  std::copy(block.variables.begin(), block.variables.end(), variables.data);
  std::copy(block.nonZeros.begin(), block.nonZeros.end(), nonZeros.data);
  ASSERT_EQ(CMinPackSolver(kTolerance).solve(again, y, equations, variables, nonZeros), 0);
  EXPECT_EQ(y[0], x[0]);
  EXPECT_EQ(y[1], x[1]);
}

TEST(CMinPackSolver, RefusesABlockWhosePlacesDoNotFitIt) {
  auto eso = loadModel("blocks");
  EquationBlock outside = yBlock(*eso);
  outside.columns.back() = 2;
  EquationBlock shortList = yBlock(*eso);
  shortList.rows.pop_back();
  for (const EquationBlock& block : {outside, shortList}) {
    utils::Array<double> x(2);
    x[0] = 0.5;
    x[1] = 0.5;
    EXPECT_EQ(CMinPackSolver(kTolerance).solveBlock(eso, x, block), 1);
    EXPECT_EQ(x[0], 0.5);
    EXPECT_EQ(x[1], 0.5);
  }
}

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

TEST(ResidualFarAboveTolerance, FailureNamesTheEquationItsResidualAndPoint) {
  auto solver = std::make_shared<SolverLeavingAResidual>(1e-6);
  FullDaeInitialization full(std::make_shared<KLUSolver>(), solver, 1e-10);
  auto eso = loadModel("dae");
  const double wrongZ = 5.0;
  eso->setAlgebraicVariableValues(1, &wrongZ);
  const DaeInitializationResult result = full.initializeAlgebraicVariables(eso);
  ASSERT_EQ(result.status, DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE);
  EXPECT_EQ(result.failure,
            "No consistent values of the algebraic variables were found from their start "
            "values: the residual of equation 0 (counted from 0), 1e-06 at x1 = 1, z = 0.700001, "
            "x2 = 0.5, p1 = 0.2, stays far above the tolerance 1e-10. Start them closer to a "
            "solution, or check that the algebraic equations have one.");
}

// A solver that leaves the algebraic variable z of a start_guess model at a
// chosen value.
class SolverSettingTheValue : public NonLinearSolver {
 public:
  explicit SolverSettingTheValue(double value) : value(value) {}
  int solve(std::shared_ptr<GenericEso>&, utils::Array<double>& x, utils::Array<int>&,
            utils::Array<int>&, utils::Array<int>&) override {
    x[0] = value;
    return 0;
  }

 private:
  double value;
};

// 0 = S (z^2 - x) at x = 2 (start_guess_square with x set): no double z
// makes z^2 - 2 smaller than fl(sqrt 2)^2 - 2 = 4.4e-16, so in large units
// (S = 1e9, 1e12, a balance in Pa or J) the exact root leaves a residual of
// 4.4e-7 or 4.4e-4, far above the tolerance 1e-10 and within the round-off
// of the equation's terms, eps (|2 S z| |z| + |S| |x|) = 1.3e-6 and 1.3e-3.
// A z off the root by a relative 1e-10 leaves a residual of about 4e-10 S,
// beyond anything round-off explains.
struct LargeUnitsCase {
  const char* label;
  double scale;
  double z;
  int status;
};

void PrintTo(const LargeUnitsCase& c, std::ostream* os) {
  *os << c.label;
}

class LargeUnits : public ::testing::TestWithParam<LargeUnitsCase> {};

TEST_P(LargeUnits, TheRootIsAPrecisionWarningAndAPointOffItAFailure) {
  const LargeUnitsCase& c = GetParam();
  auto solver = std::make_shared<SolverSettingTheValue>(c.z);
  FullDaeInitialization full(std::make_shared<KLUSolver>(), solver, kTolerance);
  BlockDaeInitialization block(std::make_shared<KLUSolver>(), solver, kTolerance);
  for (DaeInitialization* initialization : {static_cast<DaeInitialization*>(&full),
                                            static_cast<DaeInitialization*>(&block)}) {
    auto eso = loadModel("start_guess_square");
    const double x = 2.0;
    const int xIndex = 0;
    eso->setVariableValues(1, &x, &xIndex);
    eso->setParameterValues(1, &c.scale);
    const DaeInitializationResult result = initialization->initializeAlgebraicVariables(eso);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.maxResidual, std::fabs(c.scale * (c.z * c.z - x)));
    EXPECT_EQ(result.failure.empty(),
              c.status != DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Residuals, LargeUnits,
    ::testing::Values(
        LargeUnitsCase{"RootInUnitsOf1e9", 1e9, std::sqrt(2.0),
                       DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE},
        LargeUnitsCase{"RootInUnitsOf1e12", 1e12, std::sqrt(2.0),
                       DaeInitializationResult::RESIDUAL_ABOVE_TOLERANCE},
        LargeUnitsCase{"OffTheRootInUnitsOf1e9", 1e9, std::sqrt(2.0) * (1.0 + 1e-10),
                       DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE},
        LargeUnitsCase{"OffTheRootInUnitsOf1e12", 1e12, std::sqrt(2.0) * (1.0 + 1e-10),
                       DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE},
        LargeUnitsCase{"RootInUnitsOf1", 1.0, std::sqrt(2.0),
                       DaeInitializationResult::CONVERGED}),
    [](const ::testing::TestParamInfo<LargeUnitsCase>& info) {
      return std::string(info.param.label);
    });

// The kit's mass: 0 = p x' + x, 0 = sqrt(x) y' + y. With p = 0 dF/dx' is
// singular and KLU fails; the derivatives stay at x' = -x, y' = -y (the
// right-hand side of the solve), which leaves the first residual at x = 1.
TEST(DerivativeFailure, NamesTheEquationItsResidualAndPoint) {
  auto eso = loadModel("mass");
  const double p = 0.0;
  eso->setParameterValues(1, &p);
  const DaeInitializationResult result = makeInitialization(2)->initializeDerivatives(eso);
  ASSERT_EQ(result.status, DaeInitializationResult::SOLVER_FAILURE);
  EXPECT_EQ(result.failure,
            "The derivatives of the differential variables could not be solved for, since "
            "dF/dx' of the differential equations is singular here: the largest residual is "
            "that of equation 0 (counted from 0), 1 at x = 1, p = 0.");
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
