// Whole calls with IDAS where a control steps an algebraic state through a
// nonlinear equation, and where algebraic states outnumber the differential
// ones.
//
// Control steps (kit control_shape_square):
//   x' = u,  0 = z^2 - u,  x(0) = 0,  z(0) = 1,
// u piecewise constant on 4 intervals of a stage of duration 1, so on
// interval i z = sqrt(u_i), and at the end
//   x(1) = sum_i u_i / 4,  dx(1)/du_i = 1/4,
//   z(1) = sqrt(u_4),  dz(1)/du_4 = 1 / (2 sqrt(u_4)),  dz(1)/du_i = 0 (i < 4).
// Every control step moves z to a new root that Newton's method reaches
// from the last one (in a few steps, or, down to z = 1e-4, in about
// eighteen), and that Tevo's consistent initialization (Lumo's at a grid
// point) reaches; IDAS must make the start of each interval consistent, in
// a simulation and in a sensitivity integration with the sensitivities in
// its error test and out of it. IDACalcIC's iteration keeps the matrix of
// its first iterate, which does not converge for a root twice the last (u
// from 1 to 4: 2,368 residual calls, then a failed call), and a Newton
// iteration of the adapter's own for the sensitivities in the error test
// failed the step after such a grid point.
//
// Many algebraic states (kit oscillator_copies_<K>, its control u = 1):
//   x1' = x2,  x2' = -x1,  0 = z_i - u x1  (i = 1 .. K),  x1(0) = a = 1e-3,
// the sensitivities to a at T = 20 are dx1/da = cos 20, dx2/da = -sin 20.
// The copies' sensitivities follow from dx1/da; they must not loosen the
// error test of the differential sensitivities, so the largest error over
// the tolerance may not grow with K.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using call_test::endSensitivity;

// ------------------------------------------------------------ control steps

enum class Mode { SIMULATION, ERROR_TEST_ON, ERROR_TEST_OFF };

const char* nameOf(Mode mode) {
  switch (mode) {
    case Mode::SIMULATION:
      return "Simulation";
    case Mode::ERROR_TEST_ON:
      return "ErrorTestOn";
    case Mode::ERROR_TEST_OFF:
      return "ErrorTestOff";
  }
  return "";
}

// The errors allowed, in units of the tolerance asked (relative to 1 plus
// the value).
constexpr double kErrorPerTolerance = 10.0;

struct ControlSteps {
  const char* name;
  std::vector<double> values;  // u on the 4 intervals
};

const std::vector<ControlSteps>& controlSteps() {
  static const std::vector<ControlSteps> steps = {{"Rising", {1.0, 4.0, 2.0, 9.0}},
                                                   {"RisingTwice", {1.0, 4.0, 4.5, 9.0}},
                                                   {"Falling", {4.0, 2.0, 1.5, 1.0}},
                                                   {"Small", {1.0, 1.1, 1.05, 1.2}},
                                                   // z = 1e-4 on the second interval:
                                                   // Newton's method halves z about
                                                   // fourteen times to get there.
                                                   {"Tiny", {1.0, 1e-8, 1.0, 2.0}}};
  return steps;
}

struct ControlStepCase {
  ControlSteps steps;
  const char* tolerance;
  Mode mode;
};

std::ostream& operator<<(std::ostream& os, const ControlStepCase& c) {
  return os << c.steps.name << " at " << c.tolerance << ", " << nameOf(c.mode);
}

UserInput::Input controlStepCall(const ControlStepCase& c) {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("control_shape_square"), false);
  stage.integrator.parameters = {call_test::piecewiseConstant("u", c.steps.values)};
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput path("z", UserInput::ConstraintInput::PATH);
  path.lowerBound = -1e3;
  path.upperBound = 1e3;
  stage.optimizer.constraints = {path};
  stage.integrator.parameters.front().lowerBound = 0.0;
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = c.mode == Mode::SIMULATION ? UserInput::Input::SIMULATION
                                                 : UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"absolute tolerance", c.tolerance},
                                             {"relative tolerance", c.tolerance}};
  if (c.mode == Mode::ERROR_TEST_OFF)
    input.integratorInput.integratorOptions["sensitivity error control"] = "off";
  input.finalIntegration = false;
  return input;
}

// The values of a state at the stage's grid points 0, 1/4, .., 1 (the value
// at a grid point is the one the interval ending there reached).
std::vector<double> gridValues(const UserOutput::Output& output, const std::string& name) {
  for (const UserOutput::StateOutput& state : output.stages.back().integrator.states)
    if (state.name == name)
      return state.grid.values;
  return {};
}

class IdasControlStep : public ::testing::TestWithParam<ControlStepCase> {};

TEST_P(IdasControlStep, FollowsTheClosedForm) {
  const ControlStepCase& c = GetParam();
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output output = runTevo(controlStepCall(c), logger);
  const std::string log = logger->journal->text(call_test::kMainLog);
  ASSERT_EQ(output.stages.size(), 1u) << log;
  if (c.mode != Mode::SIMULATION) {
    ASSERT_EQ(output.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL) << log;
  }

  const std::vector<double>& u = c.steps.values;
  const double tolerance = std::stod(c.tolerance);
  const std::vector<double> x = gridValues(output, "x");
  const std::vector<double> z = gridValues(output, "z");
  ASSERT_EQ(x.size(), u.size() + 1);
  ASSERT_EQ(z.size(), u.size() + 1);
  double integral = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) {
    integral += u[i] / u.size();
    EXPECT_NEAR(x[i + 1], integral, kErrorPerTolerance * tolerance * (1.0 + integral))
        << "x at grid point " << i + 1;
    const double root = std::sqrt(u[i]);
    EXPECT_NEAR(z[i + 1], root, kErrorPerTolerance * tolerance * (1.0 + root))
        << "z at grid point " << i + 1;
  }
  if (c.mode == Mode::SIMULATION)
    return;
  const double lastRoot = std::sqrt(u.back());
  for (unsigned i = 0; i < u.size(); ++i) {
    EXPECT_NEAR(endSensitivity(output, "u", i, "x"), 1.0 / u.size(), kErrorPerTolerance * tolerance)
        << "dx(1)/du_" << i + 1;
    const double dz = i + 1 == u.size() ? 0.5 / lastRoot : 0.0;
    EXPECT_NEAR(endSensitivity(output, "u", i, "z"), dz, kErrorPerTolerance * tolerance * (1.0 + dz))
        << "dz(1)/du_" << i + 1;
  }
}

std::vector<ControlStepCase> controlStepCases() {
  std::vector<ControlStepCase> cases;
  for (const ControlSteps& steps : controlSteps())
    for (const char* tolerance : {"1e-6", "1e-8", "1e-9", "1e-10"})
      for (Mode mode : {Mode::SIMULATION, Mode::ERROR_TEST_ON, Mode::ERROR_TEST_OFF})
        cases.push_back({steps, tolerance, mode});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Square, IdasControlStep, ::testing::ValuesIn(controlStepCases()),
                         [](const ::testing::TestParamInfo<ControlStepCase>& info) {
                           std::string tolerance = info.param.tolerance;
                           std::replace(tolerance.begin(), tolerance.end(), '-', 'm');
                           return std::string(info.param.steps.name) + "_" + tolerance + "_" +
                                  nameOf(info.param.mode);
                         });

// ------------------------------------------------------ many algebraic states

constexpr double kOscillatorEnd = 20.0;
constexpr const char* kOscillatorTolerance = "1e-8";

// The largest error of the end sensitivities to x1(0) against cos and -sin,
// over the tolerance.
double oscillatorErrorOverTolerance(int copies) {
  UserInput::StageInput stage = call_test::stageOver(
      kit_test::libraryPath("oscillator_copies_" + std::to_string(copies)), false);
  stage.integrator.duration.value = kOscillatorEnd;
  stage.integrator.parameters = {call_test::initialWithSensitivity("x1", 1e-3)};
  stage.optimizer.objective = UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::unboundedEndpoint("x2")};
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"absolute tolerance", kOscillatorTolerance},
                                             {"relative tolerance", kOscillatorTolerance}};
  input.finalIntegration = false;
  const UserOutput::Output output = call_test::runOrThrow(input);
  if (output.optimizerOutput.resultFlag != UserOutput::OptimizerOutput::NOT_OPTIMAL)
    return std::nan("");
  const double e1 = std::fabs(endSensitivity(output, "x1", 0, "x1") - std::cos(kOscillatorEnd));
  const double e2 = std::fabs(endSensitivity(output, "x1", 0, "x2") + std::sin(kOscillatorEnd));
  return std::max(e1, e2) / std::stod(kOscillatorTolerance);
}

// The largest error over the tolerance with K copies may exceed that
// without copies by this factor at most. Without copies it is 66.6; with the
// algebraic sensitivities out of the error test but every block's norm still
// divided by all n states, it grew to 702 at K = 98 and 1,178 at K = 398.
constexpr double kErrorGrowthWithCopies = 1.5;

TEST(IdasManyAlgebraicStates, DifferentialSensitivitiesHoldTheirTolerance) {
  const double none = oscillatorErrorOverTolerance(0);
  ASSERT_TRUE(std::isfinite(none));
  for (int copies : {98, 398}) {
    const double many = oscillatorErrorOverTolerance(copies);
    EXPECT_LE(many, kErrorGrowthWithCopies * none)
        << copies << " copies: " << many << " tolerances, without copies " << none;
  }
}

}  // namespace

