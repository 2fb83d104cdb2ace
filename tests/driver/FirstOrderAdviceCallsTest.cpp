// After a first-order solve that Ipopt ends at its iteration limit, or with
// its restoration phase failed, channel 0 says what Ipopt worked with (a
// limited-memory Hessian of so many steps for so many decision variables)
// and what to try, most effective first. The message is the product, so the
// tests compare it whole. Where the exact Hessian ran, or max_iter 0 asked
// for an evaluation at the start only, there is nothing to advise.
//
// The model: the minimum-energy problem of EnergyInputs.hpp (u on 10
// intervals from 0.5, min y(1) with x(1) >= 1), stopped by a small max_iter;
// in multiple shooting two stages of 2 intervals each.

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using Flag = UserOutput::OptimizerOutput::ResultFlag;
using Order = UserInput::IntegratorInput::IntegrationOrder;

// Ipopt's status Restoration_Failed.
constexpr int kIpoptRestorationFailed = -2;

// The advice after `end`, IPOPT having kept `history` steps for
// `decisionVariables`; `otherwise` is what it offers after the exact
// Hessian, before accurate derivatives. Where `obstacle` names what keeps
// SECOND_REVERSE from the call, the exact Hessian is not offered, and the
// advice says why.
std::string advice(const std::string& end, int history, int decisionVariables,
                   const std::string& otherwise, const std::string& obstacle = "") {
  return end + " with first-order derivatives, which give it a limited-memory Hessian: the last " +
         std::to_string(history) +
         " of its steps (IPOPT option limited_memory_max_history) stand for the Hessian of " +
         std::to_string(decisionVariables) +
         " decision variables, and where they do not capture it IPOPT's steps approach an "
         "optimum slowly or stall before it. Try, most effective first" +
         (obstacle.empty()
              ? ": the exact Hessian (integratorInput.order SECOND_REVERSE, with Lumo); otherwise "
              : " (the exact Hessian, integratorInput.order SECOND_REVERSE, does not run with " +
                    obstacle + "): ") +
         otherwise +
         "derivatives accurate well below IPOPT's tol (tighter integrator tolerances; from a "
         "start at rest, integratorInput.lumoSensitivityStrategy "
         "ERROR_CONTROLLED_SENSITIVITIES or IDAS).\n";
}

const std::string kHistoryOf10 =
    "a history of at least 10 steps (limited_memory_max_history 10; its iterations cost more, "
    "and many may be needed) with ";
const std::string kHistoryOf7 =
    "a history of at least 7 steps (limited_memory_max_history 7; its iterations cost more, "
    "and many may be needed) with ";

// The energy problem in two stages joined by multiple shooting: 2 + 2
// control values and the second stage's starts of x, y and z.
UserInput::Input twoStageEnergy() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  UserInput::StageInput first = call_test::energyStage(0.5, 2, 0.5, false);
  first.mapping.fullStateMapping = true;
  UserInput::StageInput second = call_test::energyStage(0.5, 2, 0.5);
  second.optimizer.constraints.push_back(call_test::endpointAtLeast("x", 1.0));
  input.stages = {first, second};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.finalIntegration = false;
  return input;
}

enum class Entry { RUN_TEVO, FIRST_FORWARD_SECOND_ORDER_OUTPUT };

struct AdviceCase {
  const char* name;
  bool multipleShooting;
  Order order;
  Entry entry;
  std::map<std::string, std::string> options;
  int standInStatus;  // the Ipopt stand-in's status, or 0 for the real Ipopt
  Flag flag;
  std::string message;  // the advice channel 0 must hold, or empty for none
  // A penalty term on u in the stage's custom objective (penaltyFactor 0:
  // the problem stays the same), which SECOND_REVERSE does not run with.
  bool customObjective = false;
};

void PrintTo(const AdviceCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kAtOneIteration = "IPOPT stopped at its iteration limit (max_iter 1)";

const AdviceCase kCases[] = {
    {"ForwardAtItsIterationLimit",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 10, kHistoryOf10)},
    {"ReverseAtItsIterationLimit",
     false,
     Order::FIRST_REVERSE,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 10, kHistoryOf10)},
    {"TheHostsShorterHistoryIsNamed",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}, {" limited_memory_max_history ", " 4 "}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 4, 10, kHistoryOf10)},
    // A history as long as the decision variables are many is not advised
    // again.
    {"AHistoryOfEveryDecisionVariable",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}, {"limited_memory_max_history", "30"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 30, 10, "")},
    {"AHistoryIpoptSkipsIsNotNamed",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}, {"limited_memory_max_history", "-3"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 10, kHistoryOf10)},
    {"MultipleShootingAtItsIterationLimit",
     true,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 7, kHistoryOf7)},
    {"FirstForwardOptimizationWithSecondOrderOutput",
     false,
     Order::SECOND_REVERSE,
     Entry::FIRST_FORWARD_SECOND_ORDER_OUTPUT,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 10, kHistoryOf10)},
    // What the call cannot run is not offered.
    {"CustomObjectiveAtItsIterationLimit",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     advice(kAtOneIteration, 6, 10, kHistoryOf10, "the custom objective of stage 1"),
     true},
    {"RestorationFailed",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {},
     kIpoptRestorationFailed,
     Flag::FAILED,
     advice("IPOPT's restoration phase failed", 6, 10, kHistoryOf10)},
    // Nothing to advise.
    {"ExactHessianAtItsIterationLimit",
     false,
     Order::SECOND_REVERSE,
     Entry::RUN_TEVO,
     {{"max_iter", "1"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     ""},
    {"EvaluationAtTheStart",
     false,
     Order::FIRST_FORWARD,
     Entry::RUN_TEVO,
     {{"max_iter", "0"}},
     0,
     Flag::TOO_MANY_ITERATIONS,
     ""},
    {"Optimum", false, Order::FIRST_FORWARD, Entry::RUN_TEVO, {}, 0, Flag::OK, ""},
};

class FirstOrderAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(FirstOrderAdvice, FollowsTheEndsItHelpsWith) {
  const AdviceCase& c = GetParam();
  UserInput::Input input = c.multipleShooting
                               ? twoStageEnergy()
                               : call_test::energyProblem(UserInput::OptimizerInput::IPOPT);
  input.integratorInput.order = c.order;
  if (c.customObjective) {
    UserInput::PenaltyFunction onU;
    onU.parameterName = "u";
    onU.n = 10;
    onU.A.assign(10, std::vector<double>(10, 0.0));
    for (int i = 0; i < onU.n; ++i)
      onU.A[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1.0;
    onU.b.assign(10, 0.0);
    onU.xRef.assign(10, 1.0);
    input.stages[0].optimizer.customObjectiveInformation.surrogatePenaltyFunctionList = {
        {"smooth", {onU}}};
  }
  input.optimizerInput.optimizerOptions = c.options;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  std::unique_ptr<ipopt_stand_in::Runtime> standIn;
  if (c.standInStatus != 0) {
    standIn = std::make_unique<ipopt_stand_in::Runtime>("3_14_0");
    standIn->configure(c.standInStatus);
    input.solverLibraryPaths = {{"ipopt", standIn->libraryPath()}};
  }
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = c.entry == Entry::RUN_TEVO
                                        ? runTevo(input, logger)
                                        : optimizeFirstForwardWithSecondOrderOutput(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, c.flag);
  const std::string log = logger->journal->text(kMainLog);
  const std::size_t at = log.find(" with first-order derivatives, which give it");
  if (c.message.empty()) {
    EXPECT_EQ(at, std::string::npos) << log;
  } else {
    const std::size_t start = log.rfind('\n', at) + 1;
    EXPECT_EQ(log.substr(start, log.find('\n', start) + 1 - start), c.message) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, FirstOrderAdvice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AdviceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
