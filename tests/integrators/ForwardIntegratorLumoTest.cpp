// The forward Lumo integrator end to end through the stage driver, against
// analytic solutions, published reference values and finite differences of
// the same code path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "TestSupport.hpp"
#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoProblem.hpp"

namespace {

using SP = StandInStageMetaData::SensitivityParameter;
using testsupport::CapturingLogger;
using testsupport::tolerances;

struct Run {
  std::shared_ptr<StandInStageMetaData> md;
  std::shared_ptr<ForwardIntegratorLumo> integrator;
  CapturingLogger log;
};

std::unique_ptr<Run> makeRun(const std::string& model, double duration, int intervals,
                             std::vector<double> grid, std::vector<SP> sensitivities,
                             LumoOptions options, bool withSensitivities,
                             const std::vector<double>& parameterValues = {},
                             int initialization = 1) {
  auto run = std::make_unique<Run>();
  auto eso = kit_test::loadModel(model);
  if (!parameterValues.empty()) {
    eso->setParameterValues(static_cast<int>(parameterValues.size()), parameterValues.data());
  }
  run->md = std::make_shared<StandInStageMetaData>(eso, duration, intervals, std::move(grid),
                                                   std::move(sensitivities));
  run->integrator = std::make_shared<ForwardIntegratorLumo>(
      run->md, options, testsupport::makeInitialization(initialization), withSensitivities);
  run->integrator->setLogger(run->log.logger);
  return run;
}

// x' = -p x, x(0) = 1, p = 2: x(1) = e^-2, dx/dp(1) = -e^-2, dx/dx0(1) = e^-2.
class DecaySensitivities : public ::testing::TestWithParam<LumoSensitivityStrategy> {};

TEST_P(DecaySensitivities, MatchTheAnalyticSolution) {
  const double tolerance = 1e-8;
  const double accuracy = 1e-6;
  auto run = makeRun("decay", 1.0, 2, {0.0, 0.25, 0.5, 1.0},
                     {{SP::MODEL_PARAMETER, 0}, {SP::INITIAL_VALUE, 0}},
                     tolerances(tolerance, GetParam()), true, {2.0});
  ASSERT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << run->log.text();
  const auto& end = run->md->finalRecord();
  const double e = std::exp(-2.0);
  EXPECT_NEAR(end.states[0], e, accuracy);
  ASSERT_EQ(end.sensitivities.size(), 2u);
  EXPECT_NEAR(end.sensitivities[0], -e, accuracy);
  EXPECT_NEAR(end.sensitivities[1], e, accuracy);
  // Every grid point on the way as well.
  for (const auto& record : run->md->getRecords()) {
    const double t = 0.5 * (record.interval + record.normalizedTime);
    EXPECT_NEAR(record.states[0], std::exp(-2.0 * t), accuracy) << "t = " << t;
  }
  EXPECT_EQ(run->log.text(), "......\n");
}

INSTANTIATE_TEST_SUITE_P(Strategies, DecaySensitivities,
                         ::testing::Values(FAST_SENSITIVITIES, ERROR_CONTROLLED_SENSITIVITIES),
                         [](const ::testing::TestParamInfo<LumoSensitivityStrategy>& info) {
                           return info.param == FAST_SENSITIVITIES ? "fast" : "error_controlled";
                         });

// x' = -p x, p = 2, over 5 with x(0) = 0 as the parameter: the state stays
// 0, so its error test passes any step, while the sensitivity s = dx/dx(0)
// follows s' = -p s, s(0) = 1, to s(5) = e^-10. Only error control of the
// sensitivities keeps them accurate.
TEST(ForwardIntegratorLumo, ErrorControlledSensitivitiesAreAccurateWhereFastOnesNeedNotBe) {
  constexpr double kTolerance = 1e-8;
  constexpr double kRelativeAccuracy = 1e-4;
  const double exact = std::exp(-10.0);
  std::vector<double> relativeErrors;
  for (LumoSensitivityStrategy strategy : {ERROR_CONTROLLED_SENSITIVITIES, FAST_SENSITIVITIES}) {
    auto eso = kit_test::loadModel("decay");
    const double p = 2.0, x0 = 0.0;
    eso->setParameterValues(1, &p);
    eso->setStateValues(1, &x0);
    auto md = std::make_shared<StandInStageMetaData>(eso, 5.0, 1, std::vector<double>{0.0, 1.0},
                                                     std::vector<SP>{{SP::INITIAL_VALUE, 0}});
    ForwardIntegratorLumo integrator(md, tolerances(kTolerance, strategy),
                                     testsupport::makeInitialization(1), true);
    integrator.setLogger(std::make_shared<Logger>());
    ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
    EXPECT_EQ(md->finalRecord().states[0], 0.0);
    relativeErrors.push_back(std::abs(md->finalRecord().sensitivities[0] - exact) / exact);
  }
  EXPECT_LT(relativeErrors[0], kRelativeAccuracy);
  // The documented difference: without error control the sensitivity
  // follows the steps that the state allows, here few and long ones (seen:
  // off by a factor of 19).
  EXPECT_GT(relativeErrors[1], kRelativeAccuracy);
}

TEST(ForwardIntegratorLumo, WithoutSensitivitiesLeavesTheSensitivityArrayUntouched) {
  for (bool withSensitivities : {false, true}) {
    auto run = makeRun("decay", 1.0, 1, {0.0, 1.0}, {{SP::MODEL_PARAMETER, 0}},
                       tolerances(1e-8, withSensitivities ? NO_SENSITIVITIES : FAST_SENSITIVITIES),
                       withSensitivities, {2.0});
    run->md->initializeForwardIntegration();
    double t = 0.0;
    utils::Array<double> states(1), sensitivities(1);
    sensitivities[0] = 42.0;
    ASSERT_EQ(run->integrator->integrate(t, 1.0, states, sensitivities),
              GenericIntegratorForward::TARGET_REACHED);
    EXPECT_NEAR(t, 1.0, 1e-14);
    EXPECT_NEAR(states[0], std::exp(-2.0), 1e-6);
    EXPECT_EQ(sensitivities[0], 42.0);
  }
}

TEST(ForwardIntegratorLumo, RefusesWronglySizedArrays) {
  auto run = makeRun("decay", 1.0, 1, {0.0, 1.0}, {{SP::MODEL_PARAMETER, 0}}, tolerances(1e-6),
                     true, {2.0});
  run->md->initializeForwardIntegration();
  double t = 0.0;
  utils::Array<double> wrongStates(2), states(1), wrongSensitivities(3);
  EXPECT_EQ(run->integrator->integrate(t, 1.0, wrongStates, wrongSensitivities),
            GenericIntegratorForward::STEP_FAILED);
  EXPECT_EQ(t, 0.0);
  // The failed call left its last evaluation point in the model: rewind.
  run->md->reset();
  run->md->initializeForwardIntegration();
  EXPECT_EQ(run->integrator->integrate(t, 1.0, states, wrongSensitivities),
            GenericIntegratorForward::STEP_FAILED);
  EXPECT_EQ(t, 0.0);
  EXPECT_NEAR(states[0], std::exp(-2.0), 1e-5);
}

TEST(ForwardIntegratorLumo, IntegratesBackwardInTime) {
  auto run = makeRun("decay", 1.0, 1, {0.0, 1.0}, {}, tolerances(1e-8), false, {2.0});
  run->md->initializeForwardIntegration();
  double t = 1.0;
  utils::Array<double> states(1), sensitivities(0);
  ASSERT_EQ(run->integrator->integrate(t, 0.5, states, sensitivities),
            GenericIntegratorForward::TARGET_REACHED);
  EXPECT_NEAR(t, 0.5, 1e-14);
  EXPECT_NEAR(states[0], std::exp(1.0), 1e-6 * std::exp(1.0));
}

// The kit's index-1 DAE: 0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin x2.
// At the end the algebraic state and its sensitivities must satisfy the
// algebraic equation and its derivative; the sensitivities must match central
// differences of integrations at perturbed parameters.
TEST(ForwardIntegratorLumo, KeepsTheAlgebraicStateAndItsSensitivitiesConsistent) {
  const double tolerance = 1e-9;
  const std::vector<double> p{0.3, 0.2};
  const std::vector<SP> sens{{SP::MODEL_PARAMETER, 0}, {SP::MODEL_PARAMETER, 1},
                             {SP::INITIAL_VALUE, 0}};
  auto run = makeRun("dae", 2.0, 2, {0.0, 0.5, 1.0}, sens, tolerances(tolerance), true, p);
  ASSERT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << run->log.text();
  const auto end = run->md->finalRecord();
  const double x1 = end.states[0], z = end.states[1], x2 = end.states[2];
  EXPECT_NEAR(z, x1 * x2 + p[1], 1e-10);
  for (int k = 0; k < 3; ++k) {
    const double* s = &end.sensitivities[static_cast<size_t>(3 * k)];
    const double direct = k == 1 ? 1.0 : 0.0;
    EXPECT_NEAR(s[1], x2 * s[0] + x1 * s[2] + direct, 1e-8) << "parameter " << k;
  }
  // Central differences of the same integrator's end states (no
  // sensitivities, a tighter tolerance) in q = (p0, p1, x1(0)).
  derivative_check::Options options;
  options.step = 1e-5;
  options.tolerance = 1e-6;
  const derivative_check::Report report = derivative_check::checkDense(
      [](const derivative_check::Vector& q) {
        auto md = std::make_shared<StandInStageMetaData>(kit_test::loadModel("dae"), 2.0, 2,
                                                         std::vector<double>{0.0, 0.5, 1.0});
        md->setParameter(0, q[0]);
        md->setParameter(1, q[1]);
        md->initialStates[0] = q[2];
        ForwardIntegratorLumo integrator(md, tolerances(1e-11), testsupport::makeInitialization(1),
                                         false);
        integrator.setLogger(std::make_shared<Logger>());
        EXPECT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
        return md->finalRecord().states;
      },
      {p[0], p[1], 1.0}, derivative_check::rowMajor(3, 3, end.sensitivities.data()), options);
  EXPECT_TRUE(report.passed) << report;
}

TEST(ForwardIntegratorLumo, ReachesTheRobertsonReferenceAtTimeForty) {
  // Reference from the IVP test set: y1(40) = 0.7158270687.
  auto run = makeRun("robertson", 40.0, 1, {0.0, 1.0}, {}, tolerances(1e-8), false);
  ASSERT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << run->log.text();
  const auto& y = run->md->finalRecord().states;
  EXPECT_NEAR(y[0], 0.7158270687, 1e-5 * 0.7158270687);
  EXPECT_NEAR(y[0] + y[1] + y[2], 1.0, 1e-12);
}

TEST(ForwardIntegratorLumo, FailsTheIntervalWhereTheModelThrows) {
  auto run = makeRun("decay", 1.0, 3, {0.0, 1.0}, {}, tolerances(1e-6), false, {2.0});
  run->md->failInInterval(2);
  EXPECT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(run->log.text(),
            "..injected failure in interval 2\nFailed stage 2. \n"
            "It failed in stage 1 (stages[0]) of 1, in its interval 3 of 3.\n");
}

TEST(ForwardIntegratorLumo, FailsAStepWhoseAlgebraicReinitialisationFails) {
  // The stage start is consistent; the re-initialisation before the second
  // grid step reports a solver failure.
  auto dae = std::make_shared<testsupport::ScriptedInitialization>(
      std::vector<int>{testsupport::kConverged, testsupport::kSolverFailure},
      std::vector<int>{testsupport::kConverged});
  auto eso = kit_test::loadModel("decay");
  auto md = std::make_shared<StandInStageMetaData>(eso, 1.0, 1, std::vector<double>{0.0, 0.5, 1.0},
                                                   std::vector<SP>{});
  ForwardIntegratorLumo integrator(md, tolerances(1e-6), dae, false);
  CapturingLogger log;
  integrator.setLogger(log.logger);
  EXPECT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(dae->algebraicCalls, 2);
  EXPECT_EQ(log.text(),
            ".Lumo: consistent initialization of the algebraic states failed.\n"
            ".Solution step failed!!!\nFailed on first stage. \n"
            "It failed in stage 1 (stages[0]) of 1, in its interval 1 of 1.\n");
  // Only the first grid step was recorded after the initial states.
  EXPECT_EQ(md->getRecords().size(), 2u);
}

// The switched model: x' = -0.7 x while x > 0.5 (switching function
// x - 0.5), x(0) = 1, so the function changes sign at t = ln 2 / 0.7 =
// 0.990. Lumo locates no roots: a step over the switch fails with the
// function named, and a stage that ends before it integrates normally.
TEST(ForwardIntegratorLumo, FailsAStepOverWhichASwitchingFunctionChangesSign) {
  auto over = makeRun("switched", 2.0, 1, {0.0, 0.25, 0.5, 0.75, 1.0}, {}, tolerances(1e-8), false);
  EXPECT_EQ(over->integrator->solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(over->log.text(),
            ".Lumo: switching function 0 changed its sign between t = 0.25 and t = 0.5 "
            "(normalised time of the interval), from 0.204688 to -0.0034147. Lumo does not "
            "locate roots of switching functions, so the model's conditions stayed as they "
            "were; IDAS locates such roots and switches the conditions there.\n"
            ".Solution step failed!!!\nFailed on first stage. \n"
            "It failed in stage 1 (stages[0]) of 1, in its interval 1 of 1.\n");
  EXPECT_EQ(over->md->getRecords().size(), 2u);  // the start and the first grid point

  auto before = makeRun("switched", 0.9, 1, {0.0, 0.5, 1.0}, {}, tolerances(1e-8), false);
  ASSERT_EQ(before->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED)
      << before->log.text();
  EXPECT_NEAR(before->md->finalRecord().states[0], std::exp(-0.7 * 0.9), 1e-7);
}

TEST(ForwardIntegratorLumo, ReportsItsWorkAndRestartsTheCountsPerSolve) {
  auto run = makeRun("brusselator", 10.0, 1, {0.0, 0.5, 1.0}, {}, tolerances(1e-6), false);
  ASSERT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  const LumoStatistics first = run->integrator->getStatistics();
  EXPECT_GT(first.acceptedSteps, 0);
  EXPECT_GT(first.rhsEvaluations, first.jacobianEvaluations);
  EXPECT_GE(first.factorizations, first.acceptedSteps);
  ASSERT_EQ(run->integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(run->integrator->getStatistics().acceptedSteps, first.acceptedSteps);
  EXPECT_EQ(run->integrator->getStatistics().rhsEvaluations, first.rhsEvaluations);
}

TEST(ForwardIntegratorLumo, TheTimeoutFailsAFinishedCallOnlyWhenPositive) {
  for (double timeout : {0.0, -1.0, 1e-300}) {
    LumoOptions options = tolerances(1e-8);
    options.timeout = timeout;
    auto run = makeRun("robertson", 40.0, 1, {0.0, 1.0}, {}, options, false);
    const auto result = run->integrator->solve();
    EXPECT_EQ(result, timeout > 0.0 ? GenericIntegrator::INTEGRATION_FAILED
                                    : GenericIntegrator::INTEGRATION_SUCCEEDED)
        << "timeout " << timeout;
  }
}

}  // namespace
