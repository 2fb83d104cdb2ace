// What a call returns when it does not finish, in either shooting mode, in a
// sensitivity integration and through either entry point: the record that
// UserOutput.hpp (OptimizerOutput::resultFlag) describes, and never a state
// value that nothing computed.
//   - No run completed (the input is refused, Ipopt cannot be loaded or
//     cannot create its problem, or is given no decision variable, an
//     evaluation raises): NOT_OPTIMAL, no stages, no history, solution
//     time 0.
//   - The integration at the start fails (the first integration of an
//     optimization or of a sensitivity integration; under multiple shooting
//     the simulation that places the start values): FAILED, no stages, no
//     history, and no final integration follows.
//
// The chains, two stages of duration 1, the first handing every state on,
// a control on 2 intervals of each stage, the objective at the end of the
// second:
//   - energy (EnergyInputs.hpp): x' = u, y' = u^2, z' = x, min y; it
//     integrates from every point, so its runs fail only where the call
//     makes them;
//   - the kit model "nan": y' = -y, x' = -p sqrt(x) from x(0) = 1, min y
//     with x(end) constrained without bounds, p in [2.5, 4] starting at 3.
//     x(t) = (1 - p t / 2)^2 reaches 0 by t = 0.8 for every p in the bounds,
//     and the residual is not a number where x < 0: no integration reaches
//     the end of the first stage.
//   - "nan_at_start": the same model from x(0) = -1, whose residual is not
//     a number at its start values: the evaluation raises before any step.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using Mode = UserInput::Input::RunningMode;
using Optimizer = UserInput::OptimizerInput::OptimizerType;
using Flag = UserOutput::OptimizerOutput::ResultFlag;

// The records UserOutput.hpp describes for a call that does not finish.
enum class Record { NO_RUN_COMPLETED, FAILED_INTEGRATION };

enum class Entry { RUN_TEVO, SECOND_ORDER_OUTPUT };

enum class Failure {
  NONE,
  REFUSED_INPUT,
  INTEGRATION_FAILS,
  EVALUATION_RAISES,
  IPOPT_NOT_LOADED,
  IPOPT_CANNOT_CREATE,
  NO_DECISION_VARIABLE
};

struct FailedCallCase {
  std::string name;
  Mode mode;
  Entry entry;
  Failure failure;
  Optimizer optimizer;
  Record record;
  std::string says;  // what channel 0 holds about the failure
  UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy =
      UserInput::AdaptationOptionsInput::NOADAPTATION;
};

void PrintTo(const FailedCallCase& c, std::ostream* os) {
  *os << c.name;
}

UserInput::StageInput nanStage(const std::string& model, bool last) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  UserInput::ParameterInput p = call_test::piecewiseConstant("p", {3.0, 3.0});
  p.lowerBound = 2.5;
  p.upperBound = 4.0;
  stage.integrator.parameters = {p};
  stage.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  stage.treatObjective = last;
  if (last)
    stage.optimizer.objective =
        UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  else
    stage.mapping.fullStateMapping = true;
  return stage;
}

UserInput::Input chain(const FailedCallCase& c) {
  UserInput::Input input;
  if (c.failure == Failure::INTEGRATION_FAILS || c.failure == Failure::EVALUATION_RAISES) {
    const std::string model = c.failure == Failure::INTEGRATION_FAILS ? "nan" : "nan_at_start";
    input.stages = {nanStage(model, false), nanStage(model, true)};
  } else {
    input.stages = {call_test::energyStage(1.0, 2, 0.5, false),
                    call_test::energyStage(1.0, 2, 0.5, true)};
    input.stages[0].mapping.fullStateMapping = true;
    input.stages[1].optimizer.constraints = {call_test::endpointAtLeast("x", 1.0)};
  }
  if (c.failure == Failure::REFUSED_INPUT)
    input.stages[0].integrator.parameters[0].name = "no_such_control";
  if (c.failure == Failure::NO_DECISION_VARIABLE) {
    for (UserInput::StageInput& stage : input.stages)
      stage.integrator.parameters[0].sensType = UserInput::ParameterInput::NO;
  }
  input.runningMode = c.mode;
  input.optimizerInput.type = c.optimizer;
  input.optimizerInput.adaptationOptions.adaptiveStrategy = c.strategy;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  // A final integration would follow a run that finished.
  input.finalIntegration = true;
  if (c.entry == Entry::SECOND_ORDER_OUTPUT) {
    input.integratorInput.type = UserInput::IntegratorInput::LUMO;
    input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  }
  if (c.failure == Failure::IPOPT_NOT_LOADED)
    input.solverLibraryPaths = {{"ipopt", "/nonexistent/libipopt.so.1"}};
  if (c.failure == Failure::IPOPT_CANNOT_CREATE)
    input.solverLibraryPaths = {{"ipopt", ipopt_stand_in::path("3_14_0")}};
  return input;
}

const char* modeName(Mode mode) {
  switch (mode) {
    case UserInput::Input::SINGLE_SHOOTING:
      return "SingleShooting";
    case UserInput::Input::MULTIPLE_SHOOTING:
      return "MultipleShooting";
    case UserInput::Input::SENSITIVITY_INTEGRATION:
      return "SensitivityIntegration";
    default:
      return "Simulation";
  }
}

// Every case: the failures of an optimization in both shooting modes,
// through both entry points and in the iterative runs, those of a
// sensitivity integration.
std::vector<FailedCallCase> failedCallCases() {
  const char* const refused = "exception thrown in input section\n";
  const char* const integration = "MetaDataException: Eso evaluation failed.";
  const char* const raises = "is not finite (nan) at the model's start values";
  const char* const notLoaded = "Unable to load the Ipopt runtime";
  const char* const notCreated = "IPOPT could not create the optimization problem";
  const char* const iterationWithoutPoint =
      "Iterative run: the optimization of iteration 1 computed no point (none of its "
      "integrations completed), so the iterative run ends with it.\n";
  std::vector<FailedCallCase> cases;
  for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING}) {
    const std::string m = modeName(mode);
    const auto add = [&](const std::string& name, Entry entry, Failure failure, Optimizer optimizer,
                         Record record, const char* says) {
      cases.push_back({name + "_" + m, mode, entry, failure, optimizer, record, says});
    };
    add("RefusedInput", Entry::RUN_TEVO, Failure::REFUSED_INPUT, Optimizer::IPOPT,
        Record::NO_RUN_COMPLETED, refused);
    add("IntegrationFailsIpopt", Entry::RUN_TEVO, Failure::INTEGRATION_FAILS, Optimizer::IPOPT,
        Record::FAILED_INTEGRATION, integration);
    add("IntegrationFailsSlsqp", Entry::RUN_TEVO, Failure::INTEGRATION_FAILS, Optimizer::SLSQP,
        Record::FAILED_INTEGRATION, integration);
    add("EvaluationRaises", Entry::RUN_TEVO, Failure::EVALUATION_RAISES, Optimizer::IPOPT,
        Record::NO_RUN_COMPLETED, raises);
    add("IpoptNotLoaded", Entry::RUN_TEVO, Failure::IPOPT_NOT_LOADED, Optimizer::IPOPT,
        Record::NO_RUN_COMPLETED, notLoaded);
    add("IpoptCannotCreate", Entry::RUN_TEVO, Failure::IPOPT_CANNOT_CREATE, Optimizer::IPOPT,
        Record::NO_RUN_COMPLETED, notCreated);
    // The iterative runs end with the record of an iteration that computed
    // no point (in multiple shooting the start-value simulation fails
    // first).
    using Adaptation = UserInput::AdaptationOptionsInput;
    for (const auto& [strategy, name] :
         {std::make_pair(Adaptation::ADAPTATION, "GridAdaptation"),
          std::make_pair(Adaptation::STRUCTURE_DETECTION, "StructureDetection"),
          std::make_pair(Adaptation::ADAPT_STRUCTURE, "AdaptStructure")}) {
      add(std::string(name) + "IntegrationFails", Entry::RUN_TEVO, Failure::INTEGRATION_FAILS,
          Optimizer::IPOPT, Record::FAILED_INTEGRATION,
          mode == UserInput::Input::SINGLE_SHOOTING ? iterationWithoutPoint : integration);
      cases.back().strategy = strategy;
    }
    add("SecondOrderOutputRefusedInput", Entry::SECOND_ORDER_OUTPUT, Failure::REFUSED_INPUT,
        Optimizer::IPOPT, Record::NO_RUN_COMPLETED, refused);
    add("SecondOrderOutputIntegrationFails", Entry::SECOND_ORDER_OUTPUT, Failure::INTEGRATION_FAILS,
        Optimizer::IPOPT, Record::FAILED_INTEGRATION, integration);
    add("SecondOrderOutputIpoptCannotCreate", Entry::SECOND_ORDER_OUTPUT,
        Failure::IPOPT_CANNOT_CREATE, Optimizer::IPOPT, Record::NO_RUN_COMPLETED, notCreated);
  }
  // Every value held, in single shooting: no decision variable at all
  // (multiple shooting has the start values of the second stage).
  cases.push_back({"NoDecisionVariable_SingleShooting", UserInput::Input::SINGLE_SHOOTING,
                   Entry::RUN_TEVO, Failure::NO_DECISION_VARIABLE, Optimizer::IPOPT,
                   Record::NO_RUN_COMPLETED, "IPOPT requires at least one decision variable"});
  const Mode sensitivities = UserInput::Input::SENSITIVITY_INTEGRATION;
  cases.push_back({"RefusedInput_SensitivityIntegration", sensitivities, Entry::RUN_TEVO,
                   Failure::REFUSED_INPUT, Optimizer::IPOPT, Record::NO_RUN_COMPLETED, refused});
  cases.push_back({"IntegrationFails_SensitivityIntegration", sensitivities, Entry::RUN_TEVO,
                   Failure::INTEGRATION_FAILS, Optimizer::IPOPT, Record::FAILED_INTEGRATION,
                   integration});
  cases.push_back({"EvaluationRaises_SensitivityIntegration", sensitivities, Entry::RUN_TEVO,
                   Failure::EVALUATION_RAISES, Optimizer::IPOPT, Record::NO_RUN_COMPLETED, raises});
  return cases;
}

class FailedCall : public ::testing::TestWithParam<FailedCallCase> {
 protected:
  void SetUp() override {
    if (GetParam().failure == Failure::IPOPT_CANNOT_CREATE) {
      ipopt.emplace("3_14_0");
      ipopt->configure(0, false, true);
    }
  }
  // Lives for the call, so that the loader finds it configured.
  std::optional<ipopt_stand_in::Runtime> ipopt;
};

TEST_P(FailedCall, ReturnsTheRecordOfWhatHappened) {
  const FailedCallCase& c = GetParam();
  const UserInput::Input input = chain(c);
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = c.entry == Entry::RUN_TEVO
                                        ? runTevo(input, logger)
                                        : optimizeFirstForwardWithSecondOrderOutput(input, logger);
  const call_test::Journal& journal = *logger->journal;
  const std::string log = journal.text(kMainLog);

  EXPECT_TRUE(result.stages.empty()) << result.stages.size() << " stages\n" << log;
  EXPECT_TRUE(result.solutionHistory.empty());
  EXPECT_EQ(result.runningMode, static_cast<UserOutput::Output::RunningMode>(c.mode));
  if (c.record == Record::NO_RUN_COMPLETED) {
    EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::NOT_OPTIMAL) << log;
    EXPECT_EQ(result.solutionTime, 0.0);
  } else {
    EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::FAILED) << log;
    EXPECT_EQ(journal.count(kMainLog, "Performing final integration"), 0) << log;
  }
  EXPECT_NE(log.find(c.says), std::string::npos) << log;
  if (ipopt) {
    EXPECT_EQ(ipopt->count("solved"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailedCall, ::testing::ValuesIn(failedCallCases()),
                         [](const ::testing::TestParamInfo<FailedCallCase>& info) {
                           return info.param.name;
                         });

// The same chains where nothing fails: the energy chain ends OK, and the
// records above are those of failures, not of every call.
TEST(FailedCallChains, TheEnergyChainFinishesInBothModes) {
  for (Mode mode : {UserInput::Input::SINGLE_SHOOTING, UserInput::Input::MULTIPLE_SHOOTING}) {
    FailedCallCase healthy;
    healthy.mode = mode;
    healthy.entry = Entry::RUN_TEVO;
    healthy.failure = Failure::NONE;
    healthy.optimizer = Optimizer::IPOPT;
    const UserInput::Input input = chain(healthy);
    auto logger = std::make_shared<call_test::JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::OK) << modeName(mode);
    EXPECT_EQ(result.stages.size(), 2u) << modeName(mode);
  }
}

}  // namespace
