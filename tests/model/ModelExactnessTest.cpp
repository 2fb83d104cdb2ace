// Every evaluation of a Mavo model against an independent truth, on every kit
// model at seeded random points:
//  - residuals against the model equations written out here;
//  - Jacobians recovered from the colouring against central finite
//    differences of the residuals;
//  - adjoints against tangents by the dot-product test;
//  - second-order adjoints against central differences of the adjoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "KitLibraries.hpp"
#include "model/MavoGenericEso.hpp"

namespace {

using Vector = std::vector<double>;
using Reference =
    std::function<Vector(const Vector& xdot, const Vector& x, const Vector& p, const int* c)>;

// The equations of the kit models, written out independently of the kit.
Vector decay(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // A single differential equation, x' = -p x.
  return {xd[0] + p[0] * x[0]};
}
Vector dae(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // No equation has an xd[1] term, so x[1] is algebraic while x[0] and x[2] are differential.
  return {x[1] - x[0] * x[2] - p[1], xd[0] + p[0] * x[1], xd[2] - x[0] + p[1] * std::sin(x[2])};
}
Vector cubic(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - x[1], x[1] * x[1] * x[1] + x[1] - p[0]};
}
// A nonzero c[0] picks x' + p0 x over x' + p1, and a nonzero c[1] picks x' - y over y - x^2. The
// case with conditions {1, 0} therefore expects xd0 + p0 x0 and x1 - x0^2.
Vector switched(const Vector& xd, const Vector& x, const Vector& p, const int* c) {
  return {c[0] ? xd[0] + p[0] * x[0] : xd[0] + p[1],
          c[1] ? xd[0] - x[1] : x[1] - x[0] * x[0]};
}
Vector notANumber(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // The square root needs x[1] >= 0, which the sampled range [0.5, 1.5] keeps.
  return {xd[0] + x[0], xd[1] + p[0] * std::sqrt(x[1])};
}
Vector car(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - x[1], xd[1] - p[0]};
}
// The car whose speed follows the control at once: v algebraic.
Vector carSpeedAlgebraic(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - x[1], x[1] - p[0]};
}
Vector carTimeEnergy(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - x[1], xd[1] - p[0], xd[2] - 1.0 - 0.5 * p[0] * p[0]};
}
// The same with its states listed as (v, J, x).
Vector carTimeEnergyReordered(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // The equations follow the state order (v, J, x), so xd[2] - x[0] integrates the speed x[0].
  return {xd[0] - p[0], xd[1] - 1.0 - 0.5 * p[0] * p[0], xd[2] - x[0]};
}
// The model of examples/ (x' = v, v' = u, J' = u^2 / 2), whose exports are
// written out by hand.
Vector exampleCar(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - x[1], xd[1] - p[0], xd[2] - 0.5 * p[0] * p[0]};
}
// The model of the fit to measurements in examples/ (A -> B -> C, the
// constants as states, the squared residual r), written out by hand.
Vector exampleReactions(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] + x[3] * x[0],
          xd[1] - x[3] * x[0] + x[4] * x[1],
          xd[2] - x[4] * x[1],
          xd[3],
          xd[4],
          x[5] - (x[0] - p[0]) * (x[0] - p[0]) - (x[1] - p[1]) * (x[1] - p[1]) -
              (x[2] - p[2]) * (x[2] - p[2])};
}
// Five species in first-order reactions, the constants k1..k5 as states,
// the squared residual r against the measurements.
Vector kinetics(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // States 0-4 are the concentrations c, states 5-9 the constants k, and state 10 the residual r;
  // the five parameters are the measurements.
  const double* c = x.data();
  const double* k = x.data() + 5;
  double sum = 0.0;
  for (int i = 0; i < 5; ++i)
    sum += (c[i] - p[i]) * (c[i] - p[i]);
  return {xd[0] + (k[0] + k[1]) * c[0],
          xd[1] - k[0] * c[0] + k[2] * c[1],
          xd[2] - k[1] * c[0] - k[2] * c[1] + k[3] * c[2],
          xd[3] - k[3] * c[2] + k[4] * c[3],
          xd[4] - k[4] * c[3],
          xd[5],
          xd[6],
          xd[7],
          xd[8],
          xd[9],
          x[10] - sum};
}
Vector daeTracking(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0] + x[1], x[1] * x[1] * x[1] + x[1] - x[0],
          xd[2] - (x[1] - 0.6) * (x[1] - 0.6) - 0.05 * p[0] * p[0]};
}
Vector energy(const Vector& xd, const Vector&, const Vector& p, const int*) {
  // The states do not enter; the parameter alone drives both equations.
  return {xd[0] - p[0], xd[1] - p[0] * p[0]};
}
Vector negatedEnergy(const Vector& xd, const Vector&, const Vector& p, const int*) {
  return {xd[0] - p[0], xd[1] + p[0] * p[0]};
}
Vector energyXyz(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], xd[1] - p[0] * p[0], xd[2] - x[0]};
}
Vector relay(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], xd[1] - x[0] * x[0] - p[0] * p[0]};
}
// The same behind a decaying input state, listed first: (P, x, y).
Vector relayInput(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] + x[0], xd[1] - p[0] - x[0], xd[2] - x[1] * x[1] - p[0] * p[0]};
}
// Two controls from rest (x, y; u, v), and a clock's weight (x, tau, y).
Vector restTwoControls(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0] - p[1], xd[1] - x[0] * x[0] - p[0] * p[0] - p[1] * p[1]};
}
Vector restClock(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], xd[1] - 1.0, xd[2] - std::exp(x[1]) * x[0] * x[0] - p[0] * p[0]};
}
Vector blowUp(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0] * x[0] * x[0]};
}
Vector relaxation(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0] + x[0], xd[1] - x[0] * x[0]};
}
Vector vanDerPol(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - (1 - x[1] * x[1]) * x[0] + x[1] - p[0], xd[1] - x[0],
          xd[2] - x[0] * x[0] - x[1] * x[1] - p[0] * p[0]};
}
Vector robertson(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] + p[0] * x[0] - p[2] * x[1] * x[2],
          xd[1] - p[0] * x[0] + p[2] * x[1] * x[2] + p[1] * x[1] * x[1], x[0] + x[1] + x[2] - 1};
}
// r is the one product term, and it is shared by equations 5, 6 and 7.
Vector hires(const Vector& xd, const Vector& y, const Vector& p, const int*) {
  const double r = p[0] * y[5] * y[7];
  return {xd[0] - (-1.71 * y[0] + 0.43 * y[1] + 8.32 * y[2] + 0.0007),
          xd[1] - (1.71 * y[0] - 8.75 * y[1]),
          xd[2] - (-10.03 * y[2] + 0.43 * y[3] + 0.035 * y[4]),
          xd[3] - (8.32 * y[1] + 1.71 * y[2] - 1.12 * y[3]),
          xd[4] - (-1.745 * y[4] + 0.43 * y[5] + 0.43 * y[6]),
          xd[5] - (-r + 0.69 * y[3] + 1.71 * y[4] - 0.43 * y[5] + 0.69 * y[6]),
          xd[6] - (r - 1.81 * y[6]),
          xd[7] - (-r + 1.81 * y[6])};
}
Vector brusselator(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // The grid size comes from the state count, so one reference serves both brusselator cases. With
  // 4 states, n = 2 and h2 = 9.
  const int n = static_cast<int>(x.size()) / 2;
  const double h2 = (n + 1.0) * (n + 1.0);
  Vector r(2 * n);
  for (int i = 0; i < n; ++i) {
    const double u = x[2 * i], v = x[2 * i + 1];
    const double ul = i > 0 ? x[2 * i - 2] : 1.0, ur = i < n - 1 ? x[2 * i + 2] : 1.0;
    const double vl = i > 0 ? x[2 * i - 1] : 3.0, vr = i < n - 1 ? x[2 * i + 3] : 3.0;
    // Neighbours outside the grid are held at u = 1 and v = 3. Interior terms use left - 2 centre
    // + right, scaled by h2 and p[2].
    r[2 * i] = xd[2 * i] - (p[0] + u * u * v - (p[1] + 1) * u + p[2] * h2 * (ul - 2 * u + ur));
    r[2 * i + 1] = xd[2 * i + 1] - (p[1] * u - u * u * v + p[2] * h2 * (vl - 2 * v + vr));
  }
  return r;
}
Vector mass(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  // The sqrt(x0) factor on xd[1] makes dF/dxdot depend on x, so the differential Jacobian changes
  // from point to point.
  return {p[0] * xd[0] + x[0], std::sqrt(x[0]) * xd[1] + x[1]};
}
Vector blocks(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] + x[0], x[3] - x[1], x[1] + x[2] - x[0], x[1] - x[2] - p[0]};
}

// x' = u, 0 = g(z) - u for the six shapes of g (u the parameter).
Vector controlShapeLinear(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], x[1] - p[0]};
}
Vector controlShapeSquare(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], x[1] * x[1] - p[0]};
}
Vector controlShapeSqrt(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], std::sqrt(x[1]) - p[0]};
}
Vector controlShapeExp(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], std::exp(x[1] - 1.0) - p[0]};
}
Vector controlShapeLog(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], 1.0 + std::log(x[1]) - p[0]};
}
Vector controlShapeCoupled(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  return {xd[0] - p[0], x[1] * x[2] - p[0], x[1] - x[2] * x[2]};
}
// The same with y' = z as the last equation and state.
template <Vector (*shape)(const Vector&, const Vector&, const Vector&, const int*)>
Vector withIntegral(const Vector& xd, const Vector& x, const Vector& p, const int* c) {
  // The shape's residuals come first; the appended one integrates z = x[1] into the last state,
  // whose derivative is xd.back().
  Vector r = shape(xd, x, p, c);
  r.push_back(xd.back() - x[1]);
  return r;
}
// The oscillator with its algebraic copies u x1, any number of them.
Vector oscillatorCopies(const Vector& xd, const Vector& x, const Vector& p, const int*) {
  Vector r = {xd[0] - p[0] * x[1], xd[1] + p[0] * x[0]};
  // Copies start at state 2; with no copies the loop does not run and only the two oscillator
  // equations remain.
  for (std::size_t i = 2; i < x.size(); ++i) r.push_back(x[i] - p[1] * x[0]);
  return r;
}
// x' = -x, a ring of two algebraic states and three of one equation each,
// the kit giving them one equation at a time.
Vector algebraicBlocks(const Vector& xd, const Vector& x, const Vector&, const int*) {
  // One source term drives equations 1 to 5, so an error in x[0] shows in each of them.
  const double source = x[0] + x[0] * x[0] * x[0];
  const auto cube = [](double v) { return v * v * v; };
  return {xd[0] + x[0],
          2.0 * x[1] + cube(x[1]) - x[2] - source,
          2.0 * x[2] + cube(x[2]) - x[1] - source,
          x[3] + cube(x[3]) - source,
          x[4] + cube(x[4]) - source,
          x[5] + cube(x[5]) - source};
}

struct Case {
  std::string model;
  Reference reference;
  std::vector<int> conditions;  // set before evaluating; empty for none
};

// Test names must be distinct, so the two switched cases become switched_c0_c0 and switched_c1_c0.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.model;
  for (int c : info.param.conditions) name += "_c" + std::to_string(c);
  return name;
}

// A model may appear more than once with different conditions. One reference may also serve
// several libraries when it sizes itself from its inputs, as brusselator and oscillatorCopies do.
const Case kCases[] = {
    {"decay", decay, {}},
    {"dae", dae, {}},
    {"cubic", cubic, {}},
    {"switched", switched, {0, 0}},
    {"switched", switched, {1, 0}},
    {"nan", notANumber, {}},
    {"car", car, {}},
    {"car_speed_algebraic", carSpeedAlgebraic, {}},
    {"car_time_energy", carTimeEnergy, {}},
    {"car_time_energy_reordered", carTimeEnergyReordered, {}},
    {"example_car", exampleCar, {}},
    {"example_reactions", exampleReactions, {}},
    {"kinetics", kinetics, {}},
    {"dae_tracking", daeTracking, {}},
    {"energy", energy, {}},
    {"energy_negated", negatedEnergy, {}},
    {"energy_xyz", energyXyz, {}},
    {"relay", relay, {}},
    {"relay_input", relayInput, {}},
    {"relaxation", relaxation, {}},
    {"rest_two_controls", restTwoControls, {}},
    {"rest_clock", restClock, {}},
    {"blow_up", blowUp, {}},
    {"vanderpol", vanDerPol, {}},
    {"robertson", robertson, {}},
    {"hires", hires, {}},
    {"brusselator", brusselator, {}},
    {"brusselator32", brusselator, {}},
    {"mass", mass, {}},
    {"blocks", blocks, {}},
    {"control_shape_linear", controlShapeLinear, {}},
    {"control_shape_square", controlShapeSquare, {}},
    {"control_shape_sqrt", controlShapeSqrt, {}},
    {"control_shape_exp", controlShapeExp, {}},
    {"control_shape_log", controlShapeLog, {}},
    {"control_shape_coupled", controlShapeCoupled, {}},
    {"control_integral_linear", withIntegral<controlShapeLinear>, {}},
    {"control_integral_square", withIntegral<controlShapeSquare>, {}},
    {"control_integral_sqrt", withIntegral<controlShapeSqrt>, {}},
    {"control_integral_exp", withIntegral<controlShapeExp>, {}},
    {"control_integral_log", withIntegral<controlShapeLog>, {}},
    {"control_integral_coupled", withIntegral<controlShapeCoupled>, {}},
    {"oscillator_copies_0", oscillatorCopies, {}},
    {"oscillator_copies_10", oscillatorCopies, {}},
    {"algebraic_blocks", algebraicBlocks, {}},
};

// Each test adds its own offset to this seed, so the tests draw different points while every run
// draws the same ones.
constexpr unsigned kSeed = 20261214;
constexpr int kPoints = 3;
// Central differences: truncation ~ h^2 and cancellation ~ eps / h, both
// about 1e-10 relative to the entries' scale; 1e-6 leaves room for the
// curvature of the models.
constexpr double kFiniteDifferenceStep = 1e-6;
// The same tolerance serves both the Jacobian checks and the second-order check.
constexpr double kFiniteDifferenceTolerance = 1e-6;
// Exact identities evaluated in floating point.
constexpr double kRoundOff = 1e-12;

class ModelExactness : public ::testing::TestWithParam<Case> {
 protected:
  // Conditions are set before anything is read, then read back into conditions. This way the
  // reference equations see exactly the branches that the model holds.
  void SetUp() override {
    eso = std::make_unique<MavoGenericEso>(kit_test::libraryPath(GetParam().model));
    if (!GetParam().conditions.empty()) {
      eso->setConditions(static_cast<int>(GetParam().conditions.size()),
                         GetParam().conditions.data());
    }
    // The sizes are read once here, and every helper below relies on them.
    nx = eso->getNumStates();
    np = eso->getNumParameters();
    neq = eso->getNumEquations();
    nDiff = eso->getNumDifferentialVariables();
    diffIndices.resize(nDiff);
    eso->getDifferentialIndices(nDiff, diffIndices.data());
    // The vector holds at least one element, so data() points to storage even for a model without
    // conditions.
    conditions.assign(std::max(eso->getNumConditions(), 1), 0);
    eso->getConditions(eso->getNumConditions(), conditions.data());
  }

  /// A random point; states, parameters in [0.5, 1.5] (inside every model's
  /// domain), derivatives of the differential variables in [-1, 1].
  void randomPoint(std::mt19937& engine) {
    // Values stay away from 0, where sqrt and log would lose their derivatives and log its value.
    std::uniform_real_distribution<double> value(0.5, 1.5), rate(-1.0, 1.0);
    vars.resize(nx + np);
    for (double& v : vars) v = value(engine);
    // xdot is indexed by state, but only the entries in diffIndices are drawn; the others stay 0.
    xdot.assign(nx, 0.0);
    for (int d : diffIndices) xdot[d] = rate(engine);
    apply();
  }

  void apply() {
    // The model takes states and parameters as one array, with the states first.
    eso->setAllVariableValues(nx + np, vars.data());
    Vector ders(nDiff);
    // Only differential derivatives are passed, in the order of diffIndices. With diffIndices {0,
    // 2}, ders is {xdot[0], xdot[2]}.
    for (int i = 0; i < nDiff; ++i) ders[i] = xdot[diffIndices[i]];
    eso->setDerivativeValues(nDiff, ders.data());
  }

  Vector referenceResidual(const Vector& xd, const Vector& v) const {
    // The first nx values are the states and the rest are the parameters.
    const Vector x(v.begin(), v.begin() + nx), p(v.begin() + nx, v.end());
    return GetParam().reference(xd, x, p, conditions.data());
  }

  Vector residualAt(const Vector& xd, const Vector& v) {
    // The current point is saved and restored, so a finite-difference probe leaves the model where
    // the test put it.
    Vector saveVars = vars, saveXdot = xdot;
    vars = v;
    xdot = xd;
    apply();
    Vector r(neq);
    EXPECT_EQ(eso->getAllResiduals(neq, r.data()), 0);
    vars = saveVars;
    xdot = saveXdot;
    apply();
    return r;
  }

  /// A structured Jacobian of the residuals (entries at rows, cols) against
  /// central differences: dF/d(x, p) (derivative false) or dF/dxdot (true;
  /// derivatives of algebraic variables never enter, so their columns are 0).
  void expectJacobian(const std::vector<int>& rows, const std::vector<int>& cols,
                      const Vector& values, bool derivative) {
    // With derivative set, the probe moves xdot and keeps vars fixed; otherwise it moves vars and
    // keeps xdot fixed.
    const auto residual = [this, derivative](const Vector& at) {
      return derivative ? residualAt(at, vars) : residualAt(xdot, at);
    };
    derivative_check::Options options;
    options.step = kFiniteDifferenceStep;
    options.tolerance = kFiniteDifferenceTolerance;
    // Each triplet (row, column, value) is compared with the central difference of that residual
    // along that column, taken around xdot or vars.
    const derivative_check::Report report = derivative_check::checkTriplets(
        residual, derivative ? xdot : vars,
        derivative_check::entriesFromArrays(static_cast<int>(values.size()), rows.data(),
                                            cols.data(), values.data()),
        options);
    EXPECT_TRUE(report.passed) << (derivative ? "dF/dxdot: " : "dF/d(x, p): ") << report;
  }

  std::unique_ptr<MavoGenericEso> eso;
  int nx = 0, np = 0, neq = 0, nDiff = 0;
  std::vector<int> diffIndices, conditions;
  Vector vars, xdot;
};

TEST_P(ModelExactness, ResidualsEqualTheModelEquations) {
  std::mt19937 engine(kSeed);
  for (int point = 0; point < kPoints; ++point) {
    randomPoint(engine);
    // The reference receives the same xdot, vars and condition branches as the model.
    const Vector expected = referenceResidual(xdot, vars);
    Vector r(neq);
    ASSERT_EQ(eso->getAllResiduals(neq, r.data()), 0);
    // The tolerance is absolute for residuals near zero and relative for large ones.
    for (int e = 0; e < neq; ++e) EXPECT_NEAR(r[e], expected[e], kRoundOff * (1 + std::abs(expected[e])));

    // The differential and algebraic residuals in list order.
    Vector diff(eso->getNumDifferentialEquations()), alg(eso->getNumAlgebraicEquations());
    std::vector<int> diffEq(diff.size()), algEq(alg.size());
    // These index lists map the split residual arrays back to equation numbers.
    eso->getDifferentialEquationIndices(static_cast<int>(diff.size()), diffEq.data());
    eso->getAlgebraicEquationIndices(static_cast<int>(alg.size()), algEq.data());
    ASSERT_EQ(eso->getDifferentialResiduals(0, diff.data()), 0);
    ASSERT_EQ(eso->getAlgebraicResiduals(0, alg.data()), 0);
    // The split evaluations must return exactly the numbers of the full evaluation, not merely
    // numbers within round-off.
    for (std::size_t i = 0; i < diff.size(); ++i) EXPECT_EQ(diff[i], r[diffEq[i]]);
    for (std::size_t i = 0; i < alg.size(); ++i) EXPECT_EQ(alg[i], r[algEq[i]]);

    // A block of listed equations (reversed, so the order is the list's).
    std::vector<int> listed;
    // Every other equation is taken, counting down from the last. With neq = 5 the list is {4, 2,
    // 0}.
    for (int e = neq - 1; e >= 0; e -= 2) listed.push_back(e);
    Vector block(listed.size());
    ASSERT_EQ(eso->getResiduals(static_cast<int>(listed.size()), block.data(), listed.data()), 0);
    // Each block entry must equal the full evaluation exactly.
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(block[i], r[listed[i]]);
  }
}

TEST_P(ModelExactness, CompressedJacobiansEqualFiniteDifferences) {
  std::mt19937 engine(kSeed + 1);
  for (int point = 0; point < kPoints; ++point) {
    randomPoint(engine);
    const int nnz = eso->getNumNonZeroes();
    std::vector<int> rows(nnz), cols(nnz);
    Vector values(nnz);
    eso->getJacobianStruct(nnz, rows.data(), cols.data());
    ASSERT_EQ(eso->getAllJacobianValues(nnz, values.data()), 0);
    // dF/d(x, p) is checked first, then dF/dxdot, each from its own structure and values.
    expectJacobian(rows, cols, values, false);

    const int dnnz = eso->getNumDifferentialNonZeroes();
    std::vector<int> drows(dnnz), dcols(dnnz);
    Vector dvalues(dnnz);
    eso->getDifferentialJacobianStruct(dnnz, drows.data(), dcols.data());
    ASSERT_EQ(eso->getDifferentialJacobianValues(dnnz, dvalues.data()), 0);
    expectJacobian(drows, dcols, dvalues, true);

    // Listed nonzeros, one at a time through single-equation tangents, and
    // every other one; both agree with the full evaluation to round-off.
    for (int stride : {1, 2}) {
      std::vector<int> listed;
      // Stride 1 lists every nonzero backwards and stride 2 every other one. With nnz = 5 they are
      // {4, 3, 2, 1, 0} and {4, 2, 0}.
      for (int k = nnz - 1; k >= 0; k -= stride) listed.push_back(k);
      Vector some(listed.size(), 0.0);
      ASSERT_EQ(eso->getJacobianValues(static_cast<int>(listed.size()), some.data(),
                                       listed.data()),
                0);
      for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_NEAR(some[i], values[listed[i]], kRoundOff * (1 + std::abs(values[listed[i]])));
    }
    // Each nonzero is also requested alone, with k passed as a one-element list.
    for (int k = 0; k < nnz; ++k) {
      double one = 0.0;
      ASSERT_EQ(eso->getJacobianValues(1, &one, &k), 0);
      EXPECT_NEAR(one, values[k], kRoundOff * (1 + std::abs(values[k])));
    }
  }
}

TEST_P(ModelExactness, ColouringNeedsNoMoreColoursThanTheWidestRow) {
  for (const SparseJacobian* J : {&eso->getJacobianXP(), &eso->getJacobianXdot()}) {
    std::vector<int> perRow(neq, 0);
    for (int r : J->getRows()) ++perRow[r];
    // When neq = 0, perRow is empty and max_element's result may not be dereferenced.
    const int widest = neq > 0 ? *std::max_element(perRow.begin(), perRow.end()) : 0;
    // A row with w nonzeros needs w distinct colours, so widest is a lower bound, and the
    // colouring must reach it exactly.
    EXPECT_EQ(J->getNumColours(), widest);
    // Columns of one colour never share a row.
    const std::vector<int>& colour = J->getColumnColours();
    // Every pair of entries is compared, which is quadratic in the number of nonzeros.
    for (std::size_t a = 0; a < J->getRows().size(); ++a) {
      for (std::size_t b = a + 1; b < J->getRows().size(); ++b) {
        if (J->getRows()[a] == J->getRows()[b]) {
          EXPECT_NE(colour[J->getCols()[a]], colour[J->getCols()[b]]);
        }
      }
    }
  }
}

TEST_P(ModelExactness, AdjointPassesTheDotProductTest) {
  std::mt19937 engine(kSeed + 2);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int point = 0; point < kPoints; ++point) {
    randomPoint(engine);
    // vxdot gets directions only on differential states, matching the zeros in xdot.
    Vector vx(nx), vxdot(nx, 0.0), vp(np), lambda(neq);
    for (double& v : vx) v = unit(engine);
    for (int d : diffIndices) vxdot[d] = unit(engine);
    for (double& v : vp) v = unit(engine);
    for (double& v : lambda) v = unit(engine);

    // Through the Jacobian product (x and p directions) ...
    Vector Jv(neq);
    // The call receives copies, so vx and vp stay as drawn for the sums below whatever the call
    // does with its inputs.
    Vector vxCopy = vx, vpCopy = vp;
    eso->evaluateJacobianProduct(false, nx, vxCopy.data(), np, vpCopy.data(), neq, Jv.data());
    // Prefilling the adjoint outputs with 7 makes the test fail if the call adds to them instead
    // of overwriting them.
    Vector ax(nx, 7.0), ap(np, 7.0), lambdaCopy = lambda;
    eso->evaluateJacobianProduct(true, nx, ax.data(), np, ap.data(), neq, lambdaCopy.data());
    // This is the dot-product test: lambda . (J v) must equal (J^T lambda) . v. scale sums the
    // magnitudes, so the tolerance follows the size of the terms.
    double lhs = 0.0, rhs = 0.0, scale = 0.0;
    for (int e = 0; e < neq; ++e) lhs += lambda[e] * Jv[e], scale += std::abs(lambda[e] * Jv[e]);
    for (int i = 0; i < nx; ++i) rhs += ax[i] * vx[i], scale += std::abs(ax[i] * vx[i]);
    for (int j = 0; j < np; ++j) rhs += ap[j] * vp[j], scale += std::abs(ap[j] * vp[j]);
    EXPECT_NEAR(lhs, rhs, kRoundOff * (1 + scale));

    // ... and through the tangent and the first-order part of the
    // second-order adjoint, derivatives included.
    Vector t1(neq);
    eso->evaluateFirstOrderTangent(nx, vx.data(), nx, vxdot.data(), np, vp.data(), neq, t1.data());
    Vector zx(nx, 0.0), zp(np, 0.0), zres(neq, 0.0);
    Vector a1x(nx), a1xdot(nx), a1p(np), t2x(nx), t2xdot(nx), t2p(np);
    // Zero second-order directions are passed for x, xdot, p and the residual seed, with lambda as
    // the first-order seed. Only a1x, a1xdot and a1p then carry values to compare with the
    // tangent.
    eso->evaluateSecondOrderAdjoint(nx, zx.data(), nx, zx.data(), np, zp.data(), nx, a1x.data(),
                                    nx, a1xdot.data(), np, a1p.data(), nx, t2x.data(), nx,
                                    t2xdot.data(), np, t2p.data(), neq, lambda.data(), neq,
                                    zres.data());
    lhs = rhs = scale = 0.0;
    for (int e = 0; e < neq; ++e) lhs += lambda[e] * t1[e], scale += std::abs(lambda[e] * t1[e]);
    for (int i = 0; i < nx; ++i)
      rhs += a1x[i] * vx[i] + a1xdot[i] * vxdot[i],
          scale += std::abs(a1x[i] * vx[i]) + std::abs(a1xdot[i] * vxdot[i]);
    for (int j = 0; j < np; ++j) rhs += a1p[j] * vp[j], scale += std::abs(a1p[j] * vp[j]);
    EXPECT_NEAR(lhs, rhs, kRoundOff * (1 + scale));
    // With zero directions the second-order parts vanish.
    for (double v : t2x) EXPECT_EQ(v, 0.0);
    for (double v : t2p) EXPECT_EQ(v, 0.0);
  }
}

TEST_P(ModelExactness, SecondOrderEqualsFiniteDifferencesOfTheAdjoint) {
  std::mt19937 engine(kSeed + 3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int point = 0; point < kPoints; ++point) {
    randomPoint(engine);
    Vector dx(nx), dxdot(nx, 0.0), dp(np), lambda(neq), dlambda(neq);
    for (double& v : dx) v = unit(engine);
    for (int d : diffIndices) dxdot[d] = unit(engine);
    for (double& v : dp) v = unit(engine);
    for (double& v : lambda) v = unit(engine);
    for (double& v : dlambda) v = unit(engine);

    // All adjoints at the point shifted by s along the directions.
    struct Adjoints {
      Vector x, xdot, p;
    };
    // Shifts the point and the seed by s along the random directions, evaluates the second-order
    // adjoint there, and restores the point. It returns the first-order adjoints, and at s = 0 it
    // also hands back the second-order outputs.
    auto adjointsAt = [&](double s, Vector* t2x, Vector* t2xdot, Vector* t2p) {
      Vector saveVars = vars, saveXdot = xdot;
      for (int i = 0; i < nx; ++i) vars[i] += s * dx[i], xdot[i] += s * dxdot[i];
      for (int j = 0; j < np; ++j) vars[nx + j] += s * dp[j];
      apply();
      Vector seed(neq);
      // The seed moves with s too, so the difference quotient includes the dlambda term that the
      // second-order call receives as tl.
      for (int e = 0; e < neq; ++e) seed[e] = lambda[e] + s * dlambda[e];
      // Outputs are prefilled with 3, so adding to them instead of overwriting them shows as a
      // mismatch.
      Adjoints a{Vector(nx, 3.0), Vector(nx, 3.0), Vector(np, 3.0)};
      Vector ox(nx, 3.0), oxdot(nx, 3.0), op(np, 3.0);
      // The directions are passed as copies, so dx, dxdot, dp and dlambda stay the same across all
      // the probes.
      Vector tx = dx, txdot = dxdot, tp = dp, tl = dlambda;
      eso->evaluateSecondOrderAdjoint(nx, tx.data(), nx, txdot.data(), np, tp.data(), nx,
                                      a.x.data(), nx, a.xdot.data(), np, a.p.data(), nx,
                                      ox.data(), nx, oxdot.data(), np, op.data(), neq,
                                      seed.data(), neq, tl.data());
      if (t2x) *t2x = ox, *t2xdot = oxdot, *t2p = op;
      vars = saveVars;
      xdot = saveXdot;
      apply();
      return a;
    };
    // The second-order adjoints are the derivatives in s of the first-order
    // ones, x, xdot and p after one another.
    Vector t2x, t2xdot, t2p;
    adjointsAt(0.0, &t2x, &t2xdot, &t2p);
    // The claimed derivative is laid out as x, xdot, p to match the stacking in the function
    // checked below.
    Vector claimed = t2x;
    claimed.insert(claimed.end(), t2xdot.begin(), t2xdot.end());
    claimed.insert(claimed.end(), t2p.begin(), t2p.end());
    derivative_check::Options options;
    options.step = kFiniteDifferenceStep;
    options.tolerance = kFiniteDifferenceTolerance;
    // checkDense differentiates the stacked adjoints in the one variable s around 0 and compares
    // that column with claimed.
    const derivative_check::Report report = derivative_check::checkDense(
        [&](const Vector& s) {
          // Null pointers skip the second-order outputs, which the probes do not need.
          const Adjoints a = adjointsAt(s[0], nullptr, nullptr, nullptr);
          Vector all = a.x;
          all.insert(all.end(), a.xdot.begin(), a.xdot.end());
          all.insert(all.end(), a.p.begin(), a.p.end());
          return all;
        },
        {0.0}, claimed, options);
    EXPECT_TRUE(report.passed) << "rows: t2_a1_x, t2_a1_xdot, t2_a1_p; " << report;
  }
}

INSTANTIATE_TEST_SUITE_P(KitModels, ModelExactness, ::testing::ValuesIn(kCases), caseName);

}  // namespace
