// What a call cannot do is refused alike in single and in multiple
// shooting and at both entry points: at the conversion, before a residual
// is evaluated, with no stages in the result and the same message on
// channel 0. Multiple shooting used to simulate its stages for their start
// values first (SECOND_REVERSE with IDAS: some hundred residual calls, then
// a record with every stage filled), and
// optimizeFirstForwardWithSecondOrderOutput optimized with first-order
// sensitivities first (an FMU: flag OK, "Hessian is not implemented yet for
// fmu.", no second-order output).
//
// The calls: two stages over the kit's energy_xyz (x' = u, y' = u^2),
// the first handing its states on, min y(end) with x(end) >= 1; or one
// stage over the FMU fixture tank (h' = q - h, output y = 2 h), min y(1)
// with h(1) >= 0.8.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using Mode = UserInput::Input::RunningMode;
using Integrator = UserInput::IntegratorInput;

const char* const kInputSection = "exception thrown in input section\n";

class RefusedAlike;

struct RefusalCase {
  const char* name;
  std::function<UserInput::Input(RefusedAlike&)> input;
  std::function<std::string(RefusedAlike&)> message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedAlike : public fmutest::FmuDirectoryTest,
                     public ::testing::WithParamInterface<RefusalCase> {
 public:
  // The tank unit, copied into the test directory once per test.
  const std::string& tank() {
    if (tankArchive.empty())
      tankArchive = copyFixture("tank");
    return tankArchive;
  }

 private:
  std::string tankArchive;
};

// Two stages over energy_xyz, Ipopt, of the integration order `order`.
UserInput::Input energyChain(Integrator::IntegrationOrder order) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages = {call_test::energyStage(0.5, 2, 1.0, false), call_test::energyStage(0.5, 2, 1.0)};
  input.stages[0].mapping.fullStateMapping = true;
  input.stages[1].optimizer.constraints = {call_test::endpointAtLeast("x", 1.0)};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  input.integratorInput.order = order;
  input.finalIntegration = false;
  return input;
}

// One stage over the tank unit at `archive`, its input q held at 1/2.
UserInput::Input tankCall(const std::string& archive, Integrator::IntegrationOrder order) {
  UserInput::Input input = energyChain(order);
  UserInput::StageInput stage = call_test::stageOver(archive, true);
  UserInput::ParameterInput q = call_test::piecewiseConstant("q", {0.5});
  q.lowerBound = 0.0;
  q.upperBound = 2.0;
  stage.integrator.parameters = {q};
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::endpointAtLeast("h", 0.8)};
  input.stages = {stage};
  return input;
}

const char* const kSecondOrderWithIdas =
    "integratorInput.order is SECOND_REVERSE, but integratorInput.type is IDAS: SECOND_REVERSE "
    "requires LUMO, which alone integrates second-order sensitivities (IDAS integrates forward "
    "ones). Set integratorInput.type to LUMO for the exact Hessian, or integratorInput.order to "
    "FIRST_FORWARD or FIRST_REVERSE (IDAS runs both with forward sensitivities) to keep IDAS, "
    "and leave IPOPT's hessian_approximation unset: IPOPT then "
    "approximates the Hessian (limited-memory).";

std::string withoutStrategy(const std::string& order, bool raised) {
  return "integratorInput.lumoSensitivityStrategy is NO_SENSITIVITIES, but this call integrates "
         "with sensitivities, of the order " +
         order +
         (raised ? " (integratorInput.order is ZEROTH, which an optimization or a sensitivity "
                   "integration raises to FIRST_FORWARD)"
                 : "") +
         ": " + order +
         " requires a Lumo sensitivity strategy. Set lumoSensitivityStrategy to "
         "FAST_SENSITIVITIES or ERROR_CONTROLLED_SENSITIVITIES; NO_SENSITIVITIES serves a "
         "simulation of the order ZEROTH only.";
}

std::vector<RefusalCase> refusalCases() {
  return {
      {"SecondOrderWithIdas",
       [](RefusedAlike&) {
         UserInput::Input input = energyChain(Integrator::SECOND_REVERSE);
         input.integratorInput.type = Integrator::IDAS;
         return input;
       },
       [](RefusedAlike&) { return std::string(kSecondOrderWithIdas); }},
      {"SecondOrderOnAUnit",
       [](RefusedAlike& test) { return tankCall(test.tank(), Integrator::SECOND_REVERSE); },
       [](RefusedAlike& test) {
         return "integratorInput.order is SECOND_REVERSE, but stage 1 (stages[0].eso) runs on "
                "the FMU '" +
                test.tank() +
                "': a unit gives first derivatives only (its directional derivatives), not the "
                "second derivatives a SECOND_REVERSE integration needs, which would fail after "
                "the work. With an FMU set integratorInput.order to FIRST_FORWARD or "
                "FIRST_REVERSE, which run with a unit, and leave IPOPT's hessian_approximation "
                "unset: IPOPT then "
                "approximates the Hessian (limited-memory).";
       }},
      {"SecondOrderWithACustomObjective",
       [](RefusedAlike&) {
         UserInput::Input input = energyChain(Integrator::SECOND_REVERSE);
         UserInput::PenaltyFunction onU;
         onU.parameterName = "u";
         onU.n = 2;
         onU.A = {{1.0, 0.0}, {0.0, 1.0}};
         onU.b = {0.0, 0.0};
         onU.xRef = {1.0, 1.0};
         input.stages[1].optimizer.customObjectiveInformation.surrogatePenaltyFunctionList = {
             {"smooth", {onU}}};
         return input;
       },
       [](RefusedAlike&) {
         return std::string("Second order is not supported together with custom objective.");
       }},
      {"SecondOrderWithoutASensitivityStrategy",
       [](RefusedAlike&) {
         UserInput::Input input = energyChain(Integrator::SECOND_REVERSE);
         input.integratorInput.lumoSensitivityStrategy = Integrator::NO_SENSITIVITIES;
         return input;
       },
       [](RefusedAlike&) { return withoutStrategy("SECOND_REVERSE", false); }},
      {"OptimizationWithoutASensitivityStrategy",
       [](RefusedAlike&) {
         UserInput::Input input = energyChain(Integrator::ZEROTH);
         input.integratorInput.lumoSensitivityStrategy = Integrator::NO_SENSITIVITIES;
         return input;
       },
       [](RefusedAlike&) { return withoutStrategy("FIRST_FORWARD", true); }},
  };
}

// The calls a case is made through: runTevo, and the second-order entry
// point where the input asks for second-order sensitivities (it refuses
// every other input with a text of its own).
struct Call {
  const char* name;
  bool secondOrderEntry;
};

const Call kCalls[] = {{"runTevo", false}, {"optimizeFirstForwardWithSecondOrderOutput", true}};

TEST_P(RefusedAlike, InEveryModeAndAtEveryEntryPoint) {
  const RefusalCase& c = GetParam();
  for (const Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING}) {
    for (const Call& call : kCalls) {
      UserInput::Input input = c.input(*this);
      input.runningMode = mode;
      if (call.secondOrderEntry && input.integratorInput.order != Integrator::SECOND_REVERSE)
        continue;
      SCOPED_TRACE(std::string(call.name) +
                   (mode == UserInput::Input::SINGLE_SHOOTING ? ", single shooting"
                                                              : ", multiple shooting"));
      auto logger = std::make_shared<call_test::JournalLogger>();
      const UserOutput::Output result =
          call.secondOrderEntry ? optimizeFirstForwardWithSecondOrderOutput(input, logger)
                                : runTevo(input, logger);

      const call_test::Journal& journal = *logger->journal;
      const std::string expected = kInputSection + c.message(*this);
      EXPECT_EQ(journal.count(kMainLog, expected), 1) << journal.text(kMainLog);
      // Nothing evaluated, nothing run, nothing in the record.
      EXPECT_EQ(logger->getRhsCalls(), 0);
      EXPECT_EQ(logger->getJacCalls(), 0);
      EXPECT_EQ(journal.count(kMainLog, "Rhs calls (cumulative): "), 0);
      EXPECT_TRUE(result.stages.empty());
      EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedAlike, ::testing::ValuesIn(refusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
