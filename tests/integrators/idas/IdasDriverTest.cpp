// The IDAS adapter under the forward stage driver: whole stages with roots
// and failures, sensitivities against finite differences, and IDAS against
// the Lumo integrator on the kit's DAE and on Robertson's kinetics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "IdasTestSupport.hpp"

namespace {

using idas_test::idasOptions;
using kit_test::loadModel;
using idas_test::lumoOptions;

constexpr double kTight = 1e-10;
constexpr double kAccuracy = 1e-6;
const double kRootTime = std::log(2.0) / 2.0;

const std::vector<double> kQuarterGrid = {0.0, 0.25, 0.5, 0.75, 1.0};

// x' = -2x until x = 0.5 at ln 2 / 2, then x' = -x; the driver locks the
// condition at the start, stops at the root, switches and goes on.
TEST(IdasDriver, SolvesAStageThroughARootOfItsSwitchingFunction) {
  auto md = idas_test::stage(loadModel("idas_decay_switch"), 1.0, kQuarterGrid);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  idas_test::RecordingLogger log;
  idas.setLogger(log.logger);
  ASSERT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << log.channel->text();
  EXPECT_EQ(md->switchedRoots, 1);

  // Records: start, 0.25, the root, 0.5, 0.75, 1.
  const std::vector<StandInStageMetaData::Record>& records = md->getRecords();
  ASSERT_EQ(records.size(), 6u);
  EXPECT_NEAR(records[2].normalizedTime, kRootTime, kAccuracy);
  EXPECT_NEAR(records[2].states[0], 0.5, kAccuracy);
  for (const StandInStageMetaData::Record& record : records) {
    const double t = record.normalizedTime;
    const double exact = t <= kRootTime + 1e-9 ? std::exp(-2.0 * t)
                                               : 0.5 * std::exp(-(t - kRootTime));
    EXPECT_NEAR(record.states[0], exact, kAccuracy) << "at t = " << t;
  }
  EXPECT_EQ(records.back().normalizedTime, 1.0);
  EXPECT_EQ(idas.getStatistics().integrateCalls, 5);
}

TEST(IdasDriver, ACallbackExceptionFailsTheStageWithItsTextLogged) {
  auto md = idas_test::stage(loadModel("dae"), 1.0, kQuarterGrid, std::vector<int>{0});
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), idasOptions(1e-8));
  idas_test::RecordingLogger log;
  idas.setLogger(log.logger);
  int calls = 0;
  md->evaluationHook = [&](const std::string& where) {
    if (where == "rhs" && ++calls == 60) throw std::runtime_error("model evaluation refused");
  };
  EXPECT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_FAILED);
  const std::string text = log.channel->text();
  const std::size_t message = text.find("model evaluation refused\n");
  ASSERT_NE(message, std::string::npos) << text;
  EXPECT_NE(text.find("Failed on first stage. \n", message), std::string::npos) << text;

  // The same integrator solves the stage once the model behaves.
  md->evaluationHook = nullptr;
  EXPECT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
}

TEST(IdasDriver, RepeatedSolvesGiveTheSameResultAndFreshStatistics) {
  auto md = idas_test::stage(loadModel("robertson"), 40.0, kQuarterGrid, std::vector<int>{0, 2});
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), idasOptions(1e-8));
  idas_test::RecordingLogger log;
  idas.setLogger(log.logger);
  ASSERT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  const std::vector<double> first = md->finalRecord().states;
  const std::vector<double> firstSensitivities = md->finalRecord().sensitivities;
  const IdasStatistics firstStatistics = idas.getStatistics();
  EXPECT_EQ(firstStatistics.residualEvaluations, md->rhsEvaluations);
  EXPECT_EQ(firstStatistics.jacobianEvaluations, md->jacobianEvaluations);
  EXPECT_EQ(firstStatistics.sensitivityEvaluations, md->sensitivityEvaluations);
  EXPECT_GT(firstStatistics.steps, 0);

  ASSERT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(md->finalRecord().states, first);
  EXPECT_EQ(md->finalRecord().sensitivities, firstSensitivities);
  EXPECT_EQ(idas.getStatistics().steps, firstStatistics.steps);
  EXPECT_EQ(idas.getStatistics().residualEvaluations, firstStatistics.residualEvaluations);
}

// ------------------------------------------- sensitivities by differences

// The kit's DAE: sensitivities of the end state with respect to p0, p1 and
// the initial value of x1 against central differences of IDAS end states.
// The algebraic state z = x1 x2 + p1 makes the start sensitivities
// inconsistent (dz/dp1 = 1), which IDAS's initial-value calculation repairs.
TEST(IdasSensitivities, MatchCentralDifferencesOnTheKitDae) {
  // Columns p0, p1, x1(0); central differences of the end states of IDAS
  // runs without sensitivities. Step 1e-4: truncation ~1e-8, rounding of the
  // 1e-10 tolerance ~1e-6.
  derivative_check::Options options;
  options.step = 1e-4;
  options.tolerance = 1e-5;
  for (const idas_test::SensitivityPath& path : idas_test::kSensitivityPaths) {
    SCOPED_TRACE(path.name);
    auto md = idas_test::stage(loadModel("dae"), 2.0, kQuarterGrid, std::vector<int>{0, 1},
                               std::vector<int>{0});
    ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(),
                               idasOptions(kTight, path));
    idas_test::RecordingLogger log;
    idas.setLogger(log.logger);
    ASSERT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << log.channel->text();
    const derivative_check::Report report = derivative_check::checkDense(
        [](const derivative_check::Vector& q) {
          auto perturbed = idas_test::stage(loadModel("dae"), 2.0, kQuarterGrid);
          perturbed->setParameter(0, q[0]);
          perturbed->setParameter(1, q[1]);
          perturbed->initialStates[0] = q[2];
          ForwardIntegratorIdas plain(perturbed, false, idas_test::blockInitialization(),
                                      idasOptions(kTight));
          idas_test::RecordingLogger quiet;
          plain.setLogger(quiet.logger);
          EXPECT_EQ(plain.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
          return perturbed->finalRecord().states;
        },
        {md->parameters[0], md->parameters[1], md->initialStates[0]},
        derivative_check::rowMajor(3, 3, md->finalRecord().sensitivities.data()), options);
    EXPECT_TRUE(report.passed) << report;
  }
}

// ---------------------------------------------------- IDAS against Lumo

// Both integrators on the same stage at the same tolerance; their end states
// (and sensitivities) agree to a small multiple of that tolerance, scaled by
// the size of each value.
struct ComparisonCase {
  const char* name;
  const char* model;
  double duration;
  double tolerance;
  std::vector<int> parameters;
};

class IdasAgainstLumo : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(IdasAgainstLumo, EndStatesAgreeToTheTolerance) {
  const ComparisonCase& c = GetParam();
  auto idasStage = idas_test::stage(loadModel(c.model), c.duration, kQuarterGrid, c.parameters);
  auto lumoStage = idas_test::stage(loadModel(c.model), c.duration, kQuarterGrid, c.parameters);
  const bool sensitivities = !c.parameters.empty();
  ForwardIntegratorIdas idas(idasStage, sensitivities, idas_test::blockInitialization(),
                             idasOptions(c.tolerance));
  ForwardIntegratorLumo lumo(lumoStage, lumoOptions(c.tolerance), idas_test::blockInitialization(),
                             sensitivities);
  idas_test::RecordingLogger idasLog, lumoLog;
  idas.setLogger(idasLog.logger);
  lumo.setLogger(lumoLog.logger);
  ASSERT_EQ(idas.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << idasLog.channel->text();
  ASSERT_EQ(lumo.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << lumoLog.channel->text();

  // Global errors of both stay within a few tens of local tolerances here.
  constexpr double kAgreement = 50.0;
  const std::vector<double>& yIdas = idasStage->finalRecord().states;
  const std::vector<double>& yLumo = lumoStage->finalRecord().states;
  ASSERT_EQ(yIdas.size(), yLumo.size());
  for (std::size_t i = 0; i < yIdas.size(); ++i) {
    const double bound = kAgreement * c.tolerance * (1.0 + std::abs(yLumo[i]));
    EXPECT_NEAR(yIdas[i], yLumo[i], bound) << "state " << i;
  }
  if (sensitivities) {
    const std::vector<double>& sIdas = idasStage->finalRecord().sensitivities;
    const std::vector<double>& sLumo = lumoStage->finalRecord().sensitivities;
    ASSERT_EQ(sIdas.size(), sLumo.size());
    for (std::size_t k = 0; k < sIdas.size(); ++k) {
      const double bound = kAgreement * c.tolerance * (1.0 + std::abs(sLumo[k]));
      EXPECT_NEAR(sIdas[k], sLumo[k], bound) << "sensitivity entry " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasAgainstLumo,
    ::testing::Values(ComparisonCase{"Dae_1e6", "dae", 2.0, 1e-6, {}},
                      ComparisonCase{"Dae_1e8_sensitivities", "dae", 2.0, 1e-8, {0, 1}},
                      ComparisonCase{"Robertson_1e6", "robertson", 40.0, 1e-6, {}},
                      ComparisonCase{"Robertson_1e8", "robertson", 40.0, 1e-8, {}}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
