// What ends a call that a limit on its time or its iterations stops, each
// through a whole call of runTevo on the minimum-energy problem of
// EnergyInputs.hpp (optimum y(1) = 1 at u = 1): the result flag, and for
// Lumo's "timeout", which fails an integration step, the line on channel 0
// that names it (compared whole: the message is the product).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using Flag = UserOutput::OptimizerOutput::ResultFlag;
using Optimizer = UserInput::OptimizerInput::OptimizerType;

const std::string kLumoTimeout =
    "Lumo: an integration step took longer than the integrator option \"timeout\" allows "
    "(1e-12 s of wall-clock time per step between two grid points), so the step fails.\n";

struct LimitCase {
  const char* name;
  Optimizer optimizer;
  std::map<std::string, std::string> optimizerOptions;
  std::map<std::string, std::string> integratorOptions;
  Flag flag;
  std::string line;  // a line channel 0 must hold, or empty
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

const LimitCase kCases[] = {
    {"IpoptMaxIter", Optimizer::IPOPT, {{"max_iter", "1"}}, {}, Flag::TOO_MANY_ITERATIONS, ""},
    {"IpoptMaxCpuTime", Optimizer::IPOPT, {{"max_cpu_time", "1e-9"}}, {}, Flag::FAILED, ""},
    {"SlsqpMaxEval", Optimizer::SLSQP, {{"maxeval", "2"}}, {}, Flag::TOO_MANY_ITERATIONS, ""},
    {"SlsqpMaxTime", Optimizer::SLSQP, {{"maxtime", "1e-9"}}, {}, Flag::TOO_MANY_ITERATIONS, ""},
    {"LumoTimeoutIpopt", Optimizer::IPOPT, {}, {{"timeout", "1e-12"}}, Flag::FAILED, kLumoTimeout},
    {"LumoTimeoutSlsqp", Optimizer::SLSQP, {}, {{"timeout", "1e-12"}}, Flag::FAILED, kLumoTimeout},
};

class CallTimeLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CallTimeLimits, EndTheCallWithTheirFlag) {
  const LimitCase& c = GetParam();
  UserInput::Input input = call_test::energyProblem(c.optimizer);
  input.optimizerInput.optimizerOptions = c.optimizerOptions;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  input.integratorInput.integratorOptions = c.integratorOptions;
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, c.flag);
  if (!c.line.empty()) {
    EXPECT_NE(logger->journal->text(kMainLog).find(c.line), std::string::npos)
        << logger->journal->text(kMainLog);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, CallTimeLimits, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
