// Whole calls of runTevo on a stage without controls (its parameters, if
// any, INITIAL values): its grid is its start and end and the times of its
// point constraints, so that a path constraint acts at its start and end and
// a point constraint inside the stage is recorded. Before, such a stage had
// no grid: a path constraint was dropped without a word (an optimization
// reported OK at a point that violates it), and a point constraint inside
// the stage failed the call ("it is no point of the stage grid").
//
// Models (duration 1):
//   dae:   0 = z - x1 x2 - p1,  x1' = -p0 z,  x2' = x1 - p1 sin(x2), with
//          x2(0) = 0.5, p0 = 0.3, p1 = 0.2: z(0) = 0.5 x1(0) + 0.2.
//   decay: x' = -p x, p = 0.5: x(t) = x(0) e^(-t/2).
// Cases:
//   PathConstraint: min x1(1) over x1(0) in [0, 5] s.t. z >= 0.6 on the
//     path; x1(1) grows with x1(0) and z grows along the path, so the
//     constraint holds at the start: x1(0)* = 0.8. Without it the optimum is
//     x1(0) = 0.
//   InnerPoint: a sensitivity integration of decay with x(0) = 2 INITIAL and
//     x >= 0 at t = 1/2: x(1/2) = 2 e^-1/4, dx(1/2)/dx(0) = e^-1/4.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Integrator = UserInput::IntegratorInput::IntegratorType;

const char* const kIntegrationTolerance = "1e-9";
// Values and sensitivities of unit scale integrated at 1e-9.
constexpr double kValueTolerance = 1e-7;
// SLSQP's own stopping tolerance bounds an optimum it reports.
constexpr double kOptimumTolerance = 1e-6;

struct Case {
  const char* label;
  Integrator integrator;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

class StageWithoutControls : public ::testing::TestWithParam<Case> {
 protected:
  UserInput::Input inputOver(UserInput::StageInput stage, UserInput::Input::RunningMode mode) {
    UserInput::Input input;
    input.stages = {stage};
    input.integratorInput.type = GetParam().integrator;
    input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                               {"absolute tolerance", kIntegrationTolerance}};
    input.runningMode = mode;
    input.finalIntegration = false;
    return input;
  }
};

TEST_P(StageWithoutControls, PathConstraintIsMet) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("dae"), false);
  UserInput::ParameterInput start = call_test::initialWithSensitivity("x1", 1.0);
  start.lowerBound = 0.0;
  start.upperBound = 5.0;
  stage.integrator.parameters = {start};
  UserInput::ConstraintInput path("z", UserInput::ConstraintInput::PATH);
  path.lowerBound = 0.6;
  path.upperBound = 100.0;
  stage.optimizer.constraints = {path};
  stage.optimizer.objective =
      UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input = inputOver(stage, UserInput::Input::SINGLE_SHOOTING);
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;

  const UserOutput::Output result = call_test::runOrThrow(input);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const UserOutput::StageOutput& out = result.stages.front();
  ASSERT_EQ(out.integrator.parameters.size(), 1u);
  EXPECT_NEAR(out.integrator.parameters.front().value, 0.8, kOptimumTolerance);
  ASSERT_EQ(out.optimizer.nonlinearConstraints.size(), 1u);
  ASSERT_EQ(out.optimizer.nonlinearConstraints.front().grids.size(), 1u);
  const UserOutput::ConstraintGridOutput& grid =
      out.optimizer.nonlinearConstraints.front().grids[0];
  EXPECT_EQ(grid.timePoints, (std::vector<double>{0.0, 1.0}));
  ASSERT_EQ(grid.values.size(), 2u);
  EXPECT_NEAR(grid.values.front(), 0.6, kOptimumTolerance);
}

TEST_P(StageWithoutControls, InnerPointConstraintIsRecorded) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("decay"), false);
  stage.integrator.parameters = {call_test::initialWithSensitivity("x", 2.0)};
  UserInput::ConstraintInput middle("x", UserInput::ConstraintInput::POINT);
  middle.timePoint = 0.5;
  middle.lowerBound = 0.0;
  middle.upperBound = 100.0;
  stage.optimizer.constraints = {middle};
  stage.treatObjective = false;
  const UserOutput::Output result =
      call_test::runOrThrow(inputOver(stage, UserInput::Input::SENSITIVITY_INTEGRATION));

  const UserOutput::StageOutput& out = result.stages.front();
  ASSERT_EQ(out.optimizer.nonlinearConstraints.size(), 1u);
  const UserOutput::ConstraintGridOutput& grid =
      out.optimizer.nonlinearConstraints.front().grids.at(0);
  ASSERT_EQ(grid.timePoints, (std::vector<double>{0.5}));
  EXPECT_NEAR(grid.values.at(0), 2.0 * std::exp(-0.25), kValueTolerance);
  // The record of x(0): its tables at the recorded time points 1/2 and 1 (the
  // end); at 1/2, dx/dx(0) = e^-1/4.
  ASSERT_EQ(out.integrator.parameters.size(), 1u);
  const UserOutput::ParameterOutput& record = out.integrator.parameters.front();
  ASSERT_EQ(record.grids.size(), 1u);
  const std::vector<UserOutput::FirstSensitivityOutput>& tables =
      record.grids.front().firstSensitivities;
  ASSERT_GE(tables.size(), 1u);
  const UserOutput::FirstSensitivityOutput& atMiddle = tables.front();
  ASSERT_EQ(atMiddle.mapParamsCols.size(), 1u);
  const int row = atMiddle.mapConstrRows.at("x");
  const int column = atMiddle.mapParamsCols.begin()->first;
  EXPECT_NEAR(
      atMiddle.values.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)),
      std::exp(-0.25), kValueTolerance);
}

INSTANTIATE_TEST_SUITE_P(Integrators, StageWithoutControls,
                         ::testing::Values(Case{"Lumo", UserInput::IntegratorInput::LUMO},
                                           Case{"Idas", UserInput::IntegratorInput::IDAS}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
