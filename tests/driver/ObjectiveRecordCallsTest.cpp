// The objective of a call that runs no optimizer (a sensitivity integration,
// the final-integration pseudo-optimizer chosen as the optimizer, a
// second-order simulation): its stage record holds the objective's value
// beside its sensitivities, and optimizerOutput.objVal the value an
// optimizer would have minimised (negated under Maximize).
//
// Model: the kit's car_clock_cost, x' = v, v' = u, t' = 1, J' = u^2 / 2, all
// starting at 0, with u = 1 on two equal intervals of a free duration T = 2:
//   J(T) = T u^2 / 2 = 1,   dJ(T)/dT = u^2 / 2 = 0.5,   dJ(T)/du_k = T / 2 = 1.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

constexpr double kDuration = 2.0;
constexpr double kObjective = 1.0;     // J(T) = T / 2
constexpr double kObjectiveByT = 0.5;  // dJ(T)/dT = u^2 / 2
// Lumo and IDAS at relative and absolute tolerance 1e-8 on a problem of
// unit scale whose states are polynomials in t.
constexpr double kTolerance = 1e-6;

struct ObjectiveCase {
  const char* name;
  UserInput::Input::RunningMode mode;
  UserInput::OptimizerInput::OptimizerType optimizer;
  UserInput::IntegratorInput::IntegrationOrder order;
  UserInput::OptimizerInput::OptimizationMode sense;
};

const ObjectiveCase kCases[] = {
    {"SensitivityIntegration", UserInput::Input::SENSITIVITY_INTEGRATION,
     UserInput::OptimizerInput::IPOPT, UserInput::IntegratorInput::FIRST_FORWARD,
     UserInput::OptimizerInput::Minimize},
    {"SensitivityIntegrationMaximize", UserInput::Input::SENSITIVITY_INTEGRATION,
     UserInput::OptimizerInput::IPOPT, UserInput::IntegratorInput::FIRST_FORWARD,
     UserInput::OptimizerInput::Maximize},
    {"SensitivityIntegrationAdjoint", UserInput::Input::SENSITIVITY_INTEGRATION,
     UserInput::OptimizerInput::IPOPT, UserInput::IntegratorInput::FIRST_REVERSE,
     UserInput::OptimizerInput::Minimize},
    {"PseudoOptimizer", UserInput::Input::SINGLE_SHOOTING,
     UserInput::OptimizerInput::SENSITIVITY_INTEGRATION, UserInput::IntegratorInput::FIRST_FORWARD,
     UserInput::OptimizerInput::Minimize},
    {"SecondOrderSimulationMaximize", UserInput::Input::SIMULATION,
     UserInput::OptimizerInput::IPOPT, UserInput::IntegratorInput::SECOND_REVERSE,
     UserInput::OptimizerInput::Maximize},
};

UserInput::Input carWithFreeDuration(const ObjectiveCase& c) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("car_clock_cost");
  stage.integrator.duration.value = kDuration;
  stage.integrator.duration.sensType = UserInput::ParameterInput::FULL;
  stage.integrator.duration.lowerBound = 1.0;
  stage.integrator.duration.upperBound = 3.0;
  stage.integrator.parameters = {call_test::piecewiseConstant("u", {1.0, 1.0})};
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = c.mode;
  input.optimizerInput.type = c.optimizer;
  input.optimizerInput.optimizationMode = c.sense;
  input.integratorInput.order = c.order;
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-8"},
                                             {"absolute tolerance", "1e-8"}};
  return input;
}

class ObjectiveRecord : public ::testing::TestWithParam<ObjectiveCase> {};

TEST_P(ObjectiveRecord, HoldsTheValueBesideItsSensitivities) {
  const ObjectiveCase& c = GetParam();
  const UserOutput::Output result = call_test::runOrThrow(carWithFreeDuration(c));
  ASSERT_EQ(result.stages.size(), 1u);
  const UserOutput::StageOutput& stage = result.stages.front();

  // The record: one grid with one value, J(T).
  const std::vector<UserOutput::ConstraintGridOutput>& grids = stage.optimizer.objective.grids;
  ASSERT_EQ(grids.size(), 1u);
  ASSERT_EQ(grids.front().values.size(), 1u);
  EXPECT_NEAR(grids.front().values.front(), kObjective, kTolerance);

  // Its sensitivity with respect to the free duration, beside it.
  ASSERT_FALSE(stage.integrator.durations.empty());
  EXPECT_NEAR(call_test::stageEndSensitivity(stage, stage.integrator.durations.front().name, "J"),
              kObjectiveByT, kTolerance);

  // The call's objective, as an optimizer would have minimised it.
  const double sign = c.sense == UserInput::OptimizerInput::Maximize ? -1.0 : 1.0;
  EXPECT_NEAR(result.optimizerOutput.objVal, sign * kObjective, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(CallsWithoutOptimizer, ObjectiveRecord, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ObjectiveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
