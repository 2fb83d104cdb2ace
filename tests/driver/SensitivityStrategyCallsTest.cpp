// What Lumo's two sensitivity strategies give where a stage starts at rest,
// through a sensitivity integration by runTevo, against the closed form.
// The README quotes these errors; the test keeps them true.
//
// The model: the kit's relaxation, x' = u - x, J' = x^2, x(0) = 1, u = 1 a
// time-invariant parameter, one stage of duration 1. At u = 1 the state
// does not move (x(t) = 1), while its sensitivity does:
//   dx(t)/du = 1 - e^-t, so dx(1)/du = 1 - 1/e = 0.6321205588.
// FAST_SENSITIVITIES (the default) lets the sensitivities follow the steps
// that the states' error test chooses; the states see no error, the steps
// grow to the whole stage, and dx(1)/du comes out 0.628152 at every
// tolerance. ERROR_CONTROLLED_SENSITIVITIES holds the sensitivities to the
// tolerance too; IDAS has them in its error test by default.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Integrator = UserInput::IntegratorInput;

// The README's figure of each run and the interval that rounds to it: the
// relative error of dx(1)/du lies in [lowest, highest).
struct StrategyCase {
  const char* name;
  Integrator::IntegratorType integrator;
  Integrator::LumoSensitivityStrategy strategy;
  const char* tolerance;  // relative and absolute
  double lowest;
  double highest;
};

void PrintTo(const StrategyCase& c, std::ostream* os) {
  *os << c.name;
}

const StrategyCase kCases[] = {
    // 6.3e-3 whatever the tolerance: the states' error test sees nothing.
    {"FastAtLooseTolerance", Integrator::LUMO, Integrator::FAST_SENSITIVITIES, "1e-5", 6.25e-3,
     6.35e-3},
    {"FastAtTightTolerance", Integrator::LUMO, Integrator::FAST_SENSITIVITIES, "1e-10", 6.25e-3,
     6.35e-3},
    // 9e-11 and 3e-9 at 1e-9.
    {"ErrorControlled", Integrator::LUMO, Integrator::ERROR_CONTROLLED_SENSITIVITIES, "1e-9",
     8.5e-11, 9.5e-11},
    {"Idas", Integrator::IDAS, Integrator::FAST_SENSITIVITIES, "1e-9", 2.5e-9, 3.5e-9},
};

UserInput::Input relaxation(const StrategyCase& c) {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("relaxation"), /*fmu=*/false);
  stage.integrator.parameters = {call_test::timeInvariant("u", 1.0, -10.0, 10.0)};
  stage.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = c.integrator;
  input.integratorInput.lumoSensitivityStrategy = c.strategy;
  input.integratorInput.integratorOptions = {{"relative tolerance", c.tolerance},
                                             {"absolute tolerance", c.tolerance}};
  return input;
}

class SensitivityAtRest : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(SensitivityAtRest, GivesTheErrorTheReadmeQuotes) {
  const StrategyCase& c = GetParam();
  const UserOutput::Output result = call_test::runOrThrow(relaxation(c));
  const double exact = 1.0 - std::exp(-1.0);
  const double computed = call_test::endSensitivity(result, "u", 0, "x");
  const double error = std::abs(computed - exact) / exact;
  EXPECT_GE(error, c.lowest) << "dx(1)/du = " << computed;
  EXPECT_LT(error, c.highest) << "dx(1)/du = " << computed;
}

INSTANTIATE_TEST_SUITE_P(Strategies, SensitivityAtRest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StrategyCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
