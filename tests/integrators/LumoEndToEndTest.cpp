// The forward Lumo integrator over the real single-stage integration
// metadata and model-kit models, against analytic solutions and published
// reference values.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KitStage.hpp"
#include "TestSupport.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"

namespace {

using testsupport::tolerances;

struct Solved {
  std::shared_ptr<IntegratorSingleStageMetaData> md;
  std::vector<double> states;
  std::vector<double> sensitivities;  // one block of n states per active parameter
  std::string log;
};

Solved solve(const KitStageSpec& spec, const LumoOptions& options, bool withSensitivities,
             int initialization = 1) {
  Solved result;
  result.md = makeKitStage(spec);
  ForwardIntegratorLumo integrator(result.md, options,
                                   testsupport::makeInitialization(initialization),
                                   withSensitivities);
  testsupport::CapturingLogger log;
  integrator.setLogger(log.logger);
  EXPECT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << log.text();
  result.log = log.text();
  const int n = spec.model->getNumStates();
  result.states.resize(static_cast<size_t>(n));
  spec.model->getStateValues(n, result.states.data());
  result.sensitivities = result.md->getSensitivities();
  return result;
}

// x' = -p x, x(0) = 1, p = 2 on [0, 1]: x(1) = e^-2, dx(1)/dp = -e^-2.
// With p piecewise constant on two halves, each half contributes -e^-2 / 2,
// and dx(1)/dx(0) = e^-2.
class DecayThroughTheMetadata : public ::testing::TestWithParam<LumoSensitivityStrategy> {};

TEST_P(DecayThroughTheMetadata, MatchesTheAnalyticSolution) {
  constexpr double kTolerance = 1e-8;
  constexpr double kAccuracy = 1e-6;
  const double e = std::exp(-2.0);
  {
    KitStageSpec spec;
    spec.model = testsupport::loadKit("decay");
    spec.gridPoints = {0.0, 0.25, 0.5, 1.0};
    spec.parameters = {{"p", 2.0, 0}};
    const Solved r = solve(spec, tolerances(kTolerance, GetParam()), true);
    EXPECT_NEAR(r.states[0], e, kAccuracy);
    ASSERT_EQ(r.sensitivities.size(), 1u);
    EXPECT_NEAR(r.sensitivities[0], -e, kAccuracy);
    EXPECT_EQ(r.log, "...\n");
  }
  {
    KitStageSpec spec;
    spec.model = testsupport::loadKit("decay");
    spec.parameters = {{"p", 2.0, 2}};
    spec.initialValueSensitivities = {"x"};
    const Solved r = solve(spec, tolerances(kTolerance, GetParam()), true);
    EXPECT_NEAR(r.states[0], e, kAccuracy);
    // Columns: x(0), then the two halves' values of p.
    ASSERT_EQ(r.sensitivities.size(), 3u);
    EXPECT_NEAR(r.sensitivities[0], e, kAccuracy);
    EXPECT_NEAR(r.sensitivities[1], -0.5 * e, kAccuracy);
    EXPECT_NEAR(r.sensitivities[2], -0.5 * e, kAccuracy);
    EXPECT_EQ(r.log, "..\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, DecayThroughTheMetadata,
                         ::testing::Values(FAST_SENSITIVITIES, ERROR_CONTROLLED_SENSITIVITIES),
                         [](const ::testing::TestParamInfo<LumoSensitivityStrategy>& info) {
                           return info.param == FAST_SENSITIVITIES ? "fast" : "error_controlled";
                         });

// FAST_SENSITIVITIES carries the sensitivities along the steps that the
// state error control chooses: the states and the step sequence are exactly
// those of the run without sensitivities.
TEST(LumoThroughTheMetadata, FastSensitivitiesLeaveTheStateIntegrationUnchanged) {
  KitStageSpec spec;
  spec.model = testsupport::loadKit("brusselator");
  spec.duration = 10.0;
  spec.gridPoints = {0.0, 0.5, 1.0};
  spec.parameters = {{"A", 1.0, 0}, {"B", 3.0, 0}, {"alpha", 0.02, 0}};
  std::vector<std::vector<double>> states;
  std::vector<long> accepted, rhs;
  for (bool withSensitivities : {false, true}) {
    spec.model = testsupport::loadKit("brusselator");
    auto md = makeKitStage(spec);
    ForwardIntegratorLumo integrator(md, tolerances(1e-7), testsupport::makeInitialization(1),
                                     withSensitivities);
    integrator.setLogger(std::make_shared<Logger>());
    ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
    std::vector<double> y(static_cast<size_t>(spec.model->getNumStates()));
    spec.model->getStateValues(static_cast<int>(y.size()), y.data());
    states.push_back(y);
    accepted.push_back(integrator.getStatistics().acceptedSteps);
    rhs.push_back(integrator.getStatistics().rhsEvaluations);
  }
  EXPECT_EQ(accepted[0], accepted[1]);
  EXPECT_EQ(rhs[0], rhs[1]);
  EXPECT_EQ(states[0], states[1]);
}

// The kit's index-1 DAE: 0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin x2.
// Along every solution z = x1 x2 + p1, so at the end the algebraic state and
// its sensitivities satisfy dz/dq = x2 dx1/dq + x1 dx2/dq + dp1/dq.
TEST(LumoThroughTheMetadata, KeepsTheAlgebraicStateAndItsSensitivitiesConsistent) {
  KitStageSpec spec;
  spec.model = testsupport::loadKit("dae");
  spec.duration = 2.0;
  spec.gridPoints = {0.0, 0.3, 0.6, 1.0};
  spec.parameters = {{"p0", 0.3, 0}, {"p1", 0.2, 0}};
  spec.initialValueSensitivities = {"x1"};
  const Solved r = solve(spec, tolerances(1e-9), true);
  const double x1 = r.states[0], z = r.states[1], x2 = r.states[2];
  EXPECT_NEAR(z, x1 * x2 + 0.2, 1e-10);
  ASSERT_EQ(r.sensitivities.size(), 9u);
  std::vector<std::shared_ptr<Parameter>> parameters;
  r.md->getSensitivityParameters(parameters);
  ASSERT_EQ(parameters.size(), 3u);
  const int p1Index = spec.model->getVariableIndex("p1");
  for (size_t k = 0; k < 3; ++k) {
    const double* s = &r.sensitivities[3 * k];
    const double direct = parameters[k]->getEsoIndex() == p1Index ? 1.0 : 0.0;
    EXPECT_NEAR(s[1], x2 * s[0] + x1 * s[2] + direct, 1e-8) << "parameter " << k;
  }
}

TEST(LumoThroughTheMetadata, ReachesTheRobertsonReferenceAtTimeForty) {
  KitStageSpec spec;
  spec.model = testsupport::loadKit("robertson");
  spec.duration = 40.0;
  const Solved r = solve(spec, tolerances(1e-8), false);
  EXPECT_NEAR(r.states[0], 0.7158270687, 1e-5 * 0.7158270687);
  EXPECT_NEAR(r.states[0] + r.states[1] + r.states[2], 1.0, 1e-12);
}

}  // namespace
