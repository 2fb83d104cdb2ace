// Sensitivities from IDAS through whole calls where every state stays flat:
// the commonest start of an optimization (at rest, the control off).
//
// The kit's car x' = v, v' = u from rest with u = 0 on one interval of
// duration T = 2, as a sensitivity integration with the end states x(T) and
// v(T) registered (objective and endpoint constraint). The states stay 0;
// the sensitivities grow: dx(T)/du = T^2 / 2 = 2 and dv(T)/du = T = 2.
// The gradients must be right to within a hundred times the integration
// tolerance, relative, with fewer than a hundred IDAS steps (the number of
// right-hand-side evaluations bounds them from above).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

constexpr double kDuration = 2.0;
constexpr double kDxDu = kDuration * kDuration / 2.0;
constexpr double kDvDu = kDuration;
// Global error in units of the tolerance, relative (seen: below 1 at 1e-8
// and 1e-10).
constexpr double kGlobalErrorFactor = 100.0;
// Every IDAS step evaluates the residual at least once; a run held back at
// order one takes tens of thousands.
constexpr long kMostResidualEvaluations = 1000;

struct FlatStartCase {
  const char* name;
  const char* tolerance;
};

// The car from rest at IDAS tolerance `tolerance`, with the integrator
// options `more` besides.
UserInput::Input carFromRest(const char* tolerance,
                             const std::map<std::string, std::string>& more = {}) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("car");
  stage.integrator.duration.value = kDuration;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = -1.0;
  control.upperBound = 1.0;
  UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = {0.0};
  control.grids = {grid};
  stage.integrator.parameters = {control};
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput v("v", UserInput::ConstraintInput::ENDPOINT);
  v.lowerBound = -10.0;
  v.upperBound = 10.0;
  stage.optimizer.constraints = {v};
  input.stages = {stage};
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"absolute tolerance", tolerance},
                                             {"relative tolerance", tolerance}};
  input.integratorInput.integratorOptions.insert(more.begin(), more.end());
  input.finalIntegration = false;
  return input;
}

// d(name)(T)/du from the control's sensitivity table at the stage end.
double endSensitivity(const UserOutput::Output& output, const std::string& name) {
  const UserOutput::ParameterOutput& u = output.stages.at(0).integrator.parameters.at(0);
  const auto& tables = u.grids.at(0).firstSensitivities;
  if (tables.empty()) {
    ADD_FAILURE() << "no sensitivities of u";
    return std::nan("");
  }
  const UserOutput::FirstSensitivityOutput& end = tables.back();
  const auto row = end.mapConstrRows.find(name);
  if (row == end.mapConstrRows.end() || end.mapParamsCols.empty()) {
    ADD_FAILURE() << "no sensitivity of " << name << " at the end";
    return std::nan("");
  }
  return end.values.at(static_cast<std::size_t>(row->second))
      .at(static_cast<std::size_t>(end.mapParamsCols.begin()->second));
}

class IdasFromRest : public ::testing::TestWithParam<FlatStartCase> {};

TEST_P(IdasFromRest, SensitivityIntegrationGivesExactGradientsInFewSteps) {
  const FlatStartCase& c = GetParam();
  auto logger = std::make_shared<Logger>();
  const UserInput::Input input = carFromRest(c.tolerance);
  // The same input twice: the second call must give the same numbers.
  for (int call = 0; call < 2; ++call) {
    const long residualsBefore = logger->getRhsCalls();
    const UserOutput::Output output = runTevo(input, logger);
    // A sensitivity integration that ran through reports NOT_OPTIMAL (nothing
    // was optimised), one whose integration failed FAILED.
    ASSERT_EQ(output.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL)
        << "call " << call;
    const double tolerance = std::stod(c.tolerance);
    EXPECT_NEAR(endSensitivity(output, "x"), kDxDu, kGlobalErrorFactor * tolerance * kDxDu)
        << "call " << call;
    EXPECT_NEAR(endSensitivity(output, "v"), kDvDu, kGlobalErrorFactor * tolerance * kDvDu)
        << "call " << call;
    EXPECT_LT(logger->getRhsCalls() - residualsBefore, kMostResidualEvaluations) << "call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(Tolerances, IdasFromRest,
                         ::testing::Values(FlatStartCase{"Tol1em8", "1e-8"},
                                           FlatStartCase{"Tol1em10", "1e-10"}),
                         [](const ::testing::TestParamInfo<FlatStartCase>& info) {
                           return std::string(info.param.name);
                         });

// "forward sensitivity method" chooses the corrector of IDAS's sensitivity
// module, which carries the sensitivities only with "sensitivity error
// control" off. With it on (the default) either value is read, checked and
// without effect: the same gradients, bit for bit, at the same cost.
TEST(IdasForwardSensitivityMethod, ChangesNothingWhileTheSensitivitiesAreInTheErrorTest) {
  struct Result {
    double dxdu, dvdu;
    long residualCalls;
  };
  const auto call = [](const std::map<std::string, std::string>& more) {
    auto logger = std::make_shared<Logger>();
    const UserOutput::Output output = runTevo(carFromRest("1e-10", more), logger);
    EXPECT_EQ(output.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
    return Result{endSensitivity(output, "x"), endSensitivity(output, "v"), logger->getRhsCalls()};
  };
  const Result byDefault = call({});
  for (const char* method : {"simultaneous", "staggered"}) {
    SCOPED_TRACE(method);
    const Result given = call({{"forward sensitivity method", method}});
    EXPECT_EQ(given.dxdu, byDefault.dxdu);
    EXPECT_EQ(given.dvdu, byDefault.dvdu);
    EXPECT_EQ(given.residualCalls, byDefault.residualCalls);
  }
}

// IDAS integrates forward sensitivities for every order. Asked for
// FIRST_REVERSE, it gives the same exact gradients, computes no adjoint and
// says so once on channel 0; the result carries no adjoint records (zeros
// would read as adjoints). Lumo under FIRST_REVERSE computes them: one
// record per state.
TEST(IdasUnderFirstReverse, GivesForwardGradientsNoAdjointRecordsAndSaysSoOnce) {
  const std::string notice = "IDAS computes forward sensitivities only";
  UserInput::Input input = carFromRest("1e-8");
  input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output idas = runTevo(input, logger);
  ASSERT_EQ(idas.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  EXPECT_EQ(idas.integratorOutput.order, UserOutput::IntegratorOutput::FIRST_REVERSE);
  EXPECT_NEAR(endSensitivity(idas, "x"), kDxDu, kGlobalErrorFactor * 1e-8 * kDxDu);
  EXPECT_NEAR(endSensitivity(idas, "v"), kDvDu, kGlobalErrorFactor * 1e-8 * kDvDu);
  ASSERT_EQ(idas.stages.size(), 1u);
  EXPECT_TRUE(idas.stages[0].integrator.adjoints.empty());
  EXPECT_EQ(logger->journal->count(call_test::kMainLog, notice), 1);

  // The same with Lumo: adjoint records, and no notice.
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.integratorOptions.clear();
  auto lumoLogger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output lumo = runTevo(input, lumoLogger);
  ASSERT_EQ(lumo.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  ASSERT_EQ(lumo.stages.size(), 1u);
  const std::vector<UserOutput::StateGridOutput>& adjoints = lumo.stages[0].integrator.adjoints;
  ASSERT_FALSE(adjoints.empty());
  EXPECT_EQ(adjoints.size(), lumo.stages[0].integrator.states.size());
  EXPECT_EQ(adjoints[0].values.size(), adjoints[0].timePoints.size());
  EXPECT_FALSE(adjoints[0].values.empty());
  EXPECT_EQ(lumoLogger->journal->count(call_test::kMainLog, notice), 0);
}

}  // namespace
