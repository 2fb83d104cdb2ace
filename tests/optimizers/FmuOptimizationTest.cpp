// A single-stage problem on the tank unit (tests/fixtures/fmu/tank.c),
// optimised end to end with the installed Ipopt runtime through the FMI
// layer, the metadata and the Lumo integrator.
//
// The tank: h' = q - h, h(0) = 1, output y = 2 h (an algebraic variable of
// the model). q piecewise constant on [0, 1/2) and [1/2, 1] within [0, 2];
// h(1/2) = c = 1.2; minimise y(1). With e = exp(-1/2):
//   h(1/2) = e + q1 (1 - e)      so q1 = (c - e) / (1 - e) ~ 1.508,
//   y(1) = 2 (c e + q2 (1 - e))  least at the bound q2 = 0: y(1) = 2 c e.
// Stationarity in q1: 2 e (1 - e) + lambda (1 - e) = 0, lambda = -2 e; in q2
// the bound multiplier (lower minus upper) is dy(1)/dq2 = 2 (1 - e).

#include <gtest/gtest.h>

#include <cmath>

#include "FmuTestSupport.hpp"
#include "OptimizerProblems.hpp"
#include "model/fmi/FMIGenericEso.hpp"
#include "optimizers/IpoptWrapper.hpp"

using namespace optimizers_test;

namespace {

constexpr int kH = 0, kY = 1, kQ = 2;  // model indices of the tank
constexpr double kTarget = 1.2;
// Lumo at 1e-10 and Ipopt's tolerance of 1e-8 leave the optimum well inside.
constexpr double kAccuracy = 1e-6;

class TankOnIpopt : public fmutest::FmuDirectoryTest {};

TEST_F(TankOnIpopt, OptimisedThroughTheUnit) {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = std::make_shared<FMIGenericEso>(copyFixture("tank"), 1e-10);
  FactoryInput::ParameterInput q = stage_records::piecewiseControl(kQ, {0.5, 0.5}, 1.0);
  q.lowerBound = 0.0;
  q.upperBound = 2.0;
  input.controls = {q};
  input.duration = stage_records::durationRecord(1.0);
  optimizer_test::Stage stage = optimizer_test::buildStage(input);
  auto md = optimizer_test::buildOptimizerMetaData(
      stage, {optimizer_test::constraintRecord(FactoryInput::POINT, kH, kTarget, kTarget, 0.5)},
      optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kY, 0.0, 0.0));
  auto problem = std::make_shared<FirstOrderOptimizationProblem>(
      optimizer_test::lumoIntegrator(stage.metaData), md, true);
  IpoptWrapper ipopt(problem, {{"print_level", "0"}});
  const TevoOutput::OptimizerOutput output = ipopt.solve();

  const double e = std::exp(-0.5);
  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::OK);
  EXPECT_NEAR(output.objectiveValue, 2.0 * kTarget * e, kAccuracy);
  ASSERT_EQ(output.decisionVariableValues.size(), 2u);
  EXPECT_NEAR(output.decisionVariableValues[0], (kTarget - e) / (1.0 - e), kAccuracy);
  EXPECT_NEAR(output.decisionVariableValues[1], 0.0, kAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0 * e, kAccuracy);
  const std::vector<TevoOutput::StageOutput> stages = ipopt.getStageOutputs();
  const std::vector<double>& z =
      stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  ASSERT_EQ(z.size(), 2u);
  EXPECT_NEAR(z[0], 0.0, kAccuracy);
  EXPECT_NEAR(z[1], 2.0 * (1.0 - e), kAccuracy);
}

}  // namespace
