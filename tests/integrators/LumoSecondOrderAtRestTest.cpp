// The second-order reverse Lumo integrator where a stage starts at rest:
// its exact Hessian against the closed form of RestCostHessian.hpp, every
// entry, at several tolerances and with both sensitivity strategies, from
// rest and from a point where the states move, with the work counted.
//
// Models (x(0) = 0, u piecewise constant on equal intervals, Phi = y(T)):
//   relay:      x' = u, y' = x^2 + u^2;
//   rest_clock: x' = u, tau' = 1, y' = e^tau x^2 + u^2.
// At u = 0 every state stands still or moves linearly: the forward error
// test sees no error and takes long steps at a low column, while the
// second-order terms 2 w S_i S_k along them are quadratics (relay) or
// e^t times quadratics (rest_clock). On 4 intervals of [0, 1] the diagonal
// of relay's Hessian came out 6.16e-4 low at every tolerance (0.603551
// for 0.604167), its off-diagonal entries exact; from u = 0.11 it was
// right.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ChainProblems.hpp"
#include "RestCostHessian.hpp"
#include "TestSupport.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"

using namespace ms_test;

namespace {

constexpr int kBlockInitialization = 2;
// A step's second-order adjoint is halved at most 8 levels deep: at most
// 2^8 - 1 halvings per recorded step.
constexpr long kMostHalvingsPerStep = 255;
// The first-order gradients of the two sweeps take the same steps and
// columns; they differ by rounding only.
constexpr double kRounding = 1e-12;

struct RestCase {
  const char* name;
  const char* model;  // relay or rest_clock
  double duration;
  unsigned intervals;
  double control;  // every piece of u
  double tolerance;
  LumoSensitivityStrategy strategy;
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << c.name;
}

bool isClock(const RestCase& c) {
  return std::string(c.model) == "rest_clock";
}

// The stage with u on its pieces (theta) and x(0) = 0, Phi = y(T).
Problem restProblem(const RestCase& c) {
  Problem problem;
  problem.theta.assign(c.intervals, c.control);
  const std::string model = c.model;
  const int u = loadModel(c.model)->getVariableIndex("u");
  const double T = c.duration;
  problem.build = [model, u, T](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    // relay starts x at 1 of its own; rest_clock at 0.
    std::vector<FactoryInput::ParameterInput> starts;
    if (model == "relay")
      starts = {initialValueRecord(0, 0.0, FactoryInput::SENSITIVITY_NONE)};
    container.stages = {
        stage(loadModel(model.c_str()), {piecewiseControl(u, theta, T)}, starts, durationRecord(T))};
    return container;
  };
  const int y = isClock(c) ? 2 : 1;
  problem.objective = {{0, y, 1.0}};
  return problem;
}

struct SecondOrderRun {
  std::vector<double> gradient;  // q first-order entries, then the q x q block
  LumoStatistics counts;
};

SecondOrderRun secondOrderRun(const RestCase& c) {
  SecondOrderRun run;
  const ReverseSolve solve = [&](const std::shared_ptr<IntegratorMetaData>& md, bool) {
    Rev2ndOrdIntegratorLumo integrator(std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(md),
                                       testsupport::tolerances(c.tolerance, c.strategy),
                                       testsupport::makeInitialization(kBlockInitialization));
    integrator.setLogger(std::make_shared<Logger>());
    ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
    run.counts = integrator.getStatistics();
  };
  run.gradient = secondOrderGradient(restProblem(c), solve);
  return run;
}

// The first-order gradient of the same stage from the first-order sweep.
std::vector<double> firstOrderGradient(const RestCase& c) {
  const Problem problem = restProblem(c);
  const ReverseSolve solve = [&](const std::shared_ptr<IntegratorMetaData>& md, bool) {
    ReverseIntegratorLumo integrator(md, testsupport::tolerances(c.tolerance, c.strategy),
                                     testsupport::makeInitialization(kBlockInitialization));
    integrator.setLogger(std::make_shared<Logger>());
    ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  };
  return firstOrderSweep(problem, problem.theta, solve).metaData->getGradient();
}

class SecondOrderAtRest : public ::testing::TestWithParam<RestCase> {};

// Every entry of the second-order block within the tolerance of the
// integration (relative to the entry's size, of order one): the Hessian
// converges with the tolerance from rest as from a point where the states
// move. The first-order part stays the discrete adjoint of the forward
// steps, as the first-order sweep gives it (to rounding).
TEST_P(SecondOrderAtRest, IsTheClosedFormToTheTolerance) {
  const RestCase& c = GetParam();
  const SecondOrderRun run = secondOrderRun(c);
  const std::vector<std::vector<double>> exact = rest_cost::hessian(
      rest_cost::equalPieces(c.intervals, c.duration), c.duration,
      isClock(c) ? rest_cost::Weight::ClockExponential : rest_cost::Weight::One);
  const std::size_t q = c.intervals;
  ASSERT_EQ(run.gradient.size(), q * (q + 1));
  for (std::size_t i = 0; i < q; ++i)
    for (std::size_t k = 0; k < q; ++k)
      EXPECT_NEAR(run.gradient[(1 + i) * q + k], exact[k][i],
                  c.tolerance * (1.0 + std::abs(exact[k][i])))
          << "d2y/du" << k << "du" << i;

  const std::vector<double> first = firstOrderGradient(c);
  ASSERT_EQ(first.size(), q);
  for (std::size_t k = 0; k < q; ++k)
    EXPECT_NEAR(run.gradient[k], first[k], kRounding * (1.0 + std::abs(first[k])))
        << "dy/du" << k;
}

// The forward steps stay those of the error test of the states: the sweeps
// repeat them. Where the second-order terms are quadratics (relay) further
// columns at the recorded steps integrate them, at rest some and at most
// two per step, no step halved; the clock's e^t needs halves of the long
// steps at rest, at most 2^8 parts per step.
TEST_P(SecondOrderAtRest, WorkStaysBounded) {
  const RestCase& c = GetParam();
  const SecondOrderRun run = secondOrderRun(c);
  const LumoStatistics& n = run.counts;
  EXPECT_EQ(n.sweepSteps, n.acceptedSteps);
  EXPECT_EQ(n.adjointSteps, n.acceptedSteps);
  const bool atRest = c.control == 0.0;
  if (!isClock(c)) {
    if (atRest) {
      EXPECT_GT(n.secondOrderExtraColumns, 0);
    }
    EXPECT_LE(n.secondOrderExtraColumns, 2 * n.adjointSteps);
    EXPECT_EQ(n.secondOrderSplits, 0);
  } else {
    if (atRest) {
      EXPECT_GT(n.secondOrderSplits, 0);
    }
    EXPECT_LE(n.secondOrderSplits, n.adjointSteps * kMostHalvingsPerStep);
  }
}

const RestCase kCases[] = {
    {"RelayAtRestFast1e6", "relay", 1.0, 4, 0.0, 1e-6, FAST_SENSITIVITIES},
    {"RelayAtRestFast1e9", "relay", 1.0, 4, 0.0, 1e-9, FAST_SENSITIVITIES},
    {"RelayAtRestFast1e12", "relay", 1.0, 4, 0.0, 1e-12, FAST_SENSITIVITIES},
    {"RelayAtRestErrorControlled1e6", "relay", 1.0, 4, 0.0, 1e-6, ERROR_CONTROLLED_SENSITIVITIES},
    {"RelayAtRestErrorControlled1e9", "relay", 1.0, 4, 0.0, 1e-9, ERROR_CONTROLLED_SENSITIVITIES},
    {"RelayMovingFast1e6", "relay", 1.0, 4, 0.11, 1e-6, FAST_SENSITIVITIES},
    {"RelayMovingFast1e9", "relay", 1.0, 4, 0.11, 1e-9, FAST_SENSITIVITIES},
    {"RelayMovingErrorControlled1e9", "relay", 1.0, 4, 0.11, 1e-9,
     ERROR_CONTROLLED_SENSITIVITIES},
    {"ClockAtRestFast1e6", "rest_clock", 3.0, 2, 0.0, 1e-6, FAST_SENSITIVITIES},
    {"ClockAtRestFast1e9", "rest_clock", 3.0, 2, 0.0, 1e-9, FAST_SENSITIVITIES},
    {"ClockAtRestErrorControlled1e9", "rest_clock", 3.0, 2, 0.0, 1e-9,
     ERROR_CONTROLLED_SENSITIVITIES},
    {"ClockMovingFast1e9", "rest_clock", 3.0, 2, 0.11, 1e-9, FAST_SENSITIVITIES},
};

INSTANTIATE_TEST_SUITE_P(Stages, SecondOrderAtRest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RestCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
