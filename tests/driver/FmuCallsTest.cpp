// Whole calls of runTevo on the tank unit (tests/fixtures/fmu/tank.c), as a
// host makes them: inputs that name the unit's variables in roles they
// cannot take are refused with their message on the host's logger, units
// whose files say why they cannot serve are refused at once, and a unit that
// cannot be unpacked beside its archive is refused naming the folder, while
// its unpacked folder given as the model path runs.
//
// The tank: h' = q - h, h(0) = 1, output y = 2 h, input q. With q = 1/2 held
// over [0, 1]: h(1) = 1/2 + e^-1 / 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "FmuTestSupport.hpp"
#include "ThreadProcessorTime.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "model/fmi/FmuArchive.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::JournalLogger;
using call_test::kMainLog;
using Parameter = UserInput::ParameterInput;

// Lumo's default tolerances (relative 1e-6) on a smooth one-state problem.
constexpr double kTrajectoryTolerance = 1e-5;

// How the input section reports a broken input rule.
constexpr const char* kInputRule = "exception thrown in input section\n";

Parameter tankParameter(const std::string& name, Parameter::ParameterType type) {
  Parameter p;
  p.name = name;
  p.paramType = type;
  p.lowerBound = 0.0;
  p.upperBound = 2.0;
  p.value = 0.5;
  UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = {0.5};
  p.grids = {grid};
  return p;
}

// One stage of duration 1 over the unit at `model`, its input q held at 1/2.
UserInput::StageInput tankStage(const std::string& model) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  stage.eso.type = UserInput::EsoInput::FMI;
  stage.eso.relativeFmuTolerance = 1e-8;
  stage.integrator.duration.value = 1.0;
  stage.integrator.parameters = {tankParameter("q", Parameter::PROFILE)};
  stage.treatObjective = false;
  return stage;
}

UserInput::Input simulation(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = std::move(stages);
  return input;
}

class RunTevoOnTheTankUnit : public fmutest::FmuDirectoryTest {
 protected:
  // Runs `input`, which the conversion must refuse: `message` is reported
  // on channel 0 (an input rule's after "exception thrown in input
  // section\n"), nothing runs, the result holds no stage.
  static void expectRefused(const UserInput::Input& input, const std::string& message) {
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    EXPECT_TRUE(result.stages.empty());
    EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
    const std::vector<std::pair<int, std::string>>& entries = logger->journal->entries;
    const auto refusal = std::make_pair(kMainLog, message);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), refusal), 1) << message;
    EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls"), 0);
  }
};

// The control case: the input q as the control, h(1) as computed.
TEST_F(RunTevoOnTheTankUnit, SimulatesWithItsInputAsTheControl) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(simulation({tankStage(copyFixture("tank"))}), logger);
  ASSERT_EQ(result.stages.size(), 1u);
  const double h1 = 0.5 + 0.5 * std::exp(-1.0);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "h"), h1, kTrajectoryTolerance);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "y"), 2.0 * h1, kTrajectoryTolerance);
}

// The least y(1) = 2 h(1) with h(1) >= 0.8, found by Ipopt from the unit's
// directional derivatives: h(1) = q + (1 - q) e^-1 on the bound, so
// q = (0.8 - e^-1) / (1 - e^-1) and y(1) = 1.6. A unit whose derivative or
// output leaves its dependencies open (FMI 2.0: it depends on every state
// and input) reaches the same optimum as one that lists them.
struct OptimumCase {
  const char* label;
  const char* fixture;
  UserInput::IntegratorInput::IntegrationOrder order;
};

void PrintTo(const OptimumCase& c, std::ostream* os) {
  *os << c.label;
}

class OptimumOfTheTankUnit : public RunTevoOnTheTankUnit,
                             public ::testing::WithParamInterface<OptimumCase> {};

TEST_P(OptimumOfTheTankUnit, IsReachedWithIpopt) {
  UserInput::StageInput stage = tankStage(copyFixture(GetParam().fixture));
  stage.treatObjective = true;
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::endpointAtLeast("h", 0.8)};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages = {stage};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  input.finalIntegration = false;
  input.integratorInput.order = GetParam().order;
  const UserOutput::Output result = runTevo(input);

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.6, kTrajectoryTolerance);
  ASSERT_EQ(result.stages.size(), 1u);
  const double e = std::exp(-1.0);
  const std::vector<UserOutput::ParameterOutput>& parameters =
      result.stages[0].integrator.parameters;
  const auto q = std::find_if(parameters.begin(), parameters.end(),
                              [](const UserOutput::ParameterOutput& p) { return p.name == "q"; });
  ASSERT_NE(q, parameters.end());
  ASSERT_EQ(q->grids.size(), 1u);
  ASSERT_EQ(q->grids[0].values.size(), 1u);
  // y(1) changes by 2 (1 - e^-1) per unit of q.
  EXPECT_NEAR(q->grids[0].values[0], (0.8 - e) / (1.0 - e),
              kTrajectoryTolerance / (2.0 * (1.0 - e)));
}

INSTANTIATE_TEST_SUITE_P(
    Units, OptimumOfTheTankUnit,
    ::testing::Values(OptimumCase{"Forward", "tank", UserInput::IntegratorInput::FIRST_FORWARD},
                      OptimumCase{"AdjointWithOpenDependencies", "derivative_dependencies_open",
                                  UserInput::IntegratorInput::FIRST_REVERSE},
                      OptimumCase{"ForwardWithOpenOutputDependencies", "output_dependencies_open",
                                  UserInput::IntegratorInput::FIRST_FORWARD},
                      OptimumCase{"AdjointWithOpenOutputDependencies", "output_dependencies_open",
                                  UserInput::IntegratorInput::FIRST_REVERSE}),
    [](const ::testing::TestParamInfo<OptimumCase>& info) {
      return std::string(info.param.label);
    });

// After first-order Ipopt stops at its iteration limit, the advice offers
// what the call can run: a unit gives no second derivatives, so it names
// the unit's stage instead of the exact Hessian (a Mavo model's call offers
// it, FirstOrderAdviceCallsTest.cpp). Forward and adjoint alike.
class AdviceOnTheTankUnit
    : public RunTevoOnTheTankUnit,
      public ::testing::WithParamInterface<UserInput::IntegratorInput::IntegrationOrder> {};

TEST_P(AdviceOnTheTankUnit, OffersNoExactHessianAfterTheIterationLimit) {
  UserInput::StageInput stage = tankStage(copyFixture("tank"));
  stage.treatObjective = true;
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::endpointAtLeast("h", 0.8)};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages = {stage};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"max_iter", "1"}};
  input.finalIntegration = false;
  input.integratorInput.order = GetParam();
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::TOO_MANY_ITERATIONS);
  const std::string log = logger->journal->text(kMainLog);
  const std::string advice =
      "IPOPT stopped at its iteration limit (max_iter 1) with first-order derivatives, which "
      "give it a limited-memory Hessian: the last 6 of its steps (IPOPT option "
      "limited_memory_max_history) stand for the Hessian of 1 decision variables, and where "
      "they do not capture it IPOPT's steps approach an optimum slowly or stall before it. Try, "
      "most effective first (the exact Hessian, integratorInput.order SECOND_REVERSE, does not "
      "run with the FMU of stage 1): derivatives accurate well below IPOPT's tol (tighter "
      "integrator tolerances; from a start at rest, integratorInput.lumoSensitivityStrategy "
      "ERROR_CONTROLLED_SENSITIVITIES or IDAS).\n";
  EXPECT_NE(log.find(advice), std::string::npos) << log;
  EXPECT_EQ(log.find("SECOND_REVERSE, with Lumo"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, AdviceOnTheTankUnit,
    ::testing::Values(UserInput::IntegratorInput::FIRST_FORWARD,
                      UserInput::IntegratorInput::FIRST_REVERSE),
    [](const ::testing::TestParamInfo<UserInput::IntegratorInput::IntegrationOrder>& info) {
      return info.param == UserInput::IntegratorInput::FIRST_FORWARD ? std::string("Forward")
                                                                     : std::string("Adjoint");
    });

// Units whose files say why they cannot be used are refused at once, as a
// unit with a bad input is: no attempt after a pause could change what the
// files say. The model loading pauses 1 to 2000 ms between its attempts at a
// unit that may load later, five pauses in all, so a call that tried again
// would sleep for about 5 s (for less than 1 s in fewer than three calls in
// ten thousand: the sum of five uniform pauses). The bound is on the time
// the calling thread slept, not on the wall clock: a refusal takes tens of
// milliseconds, a few hundred under the sanitizers, and more on a loaded
// machine, but sleeps under a millisecond on any.
constexpr std::chrono::milliseconds kAtOnce{1000};

struct LastingRefusalCase {
  const char* label;
  const char* fixture;  // nullptr: a folder without modelDescription.xml
  // The message, given the model path and the folder it is unpacked into.
  std::function<std::string(const std::string& model, const std::string& unpacked)> message;
};

void PrintTo(const LastingRefusalCase& c, std::ostream* os) {
  *os << c.label;
}

const std::string kNotFmi2 =
    "Tevo FMI Loader : Only fmi version 2.0 is supported by this code. FMU path may be wrong.\n";

const LastingRefusalCase lastingRefusals[] = {
    {"MissingLibrary", "missing_library",
     [](const std::string&, const std::string& unpacked) {
       return "Tevo FMI Loader: Could not create the DLL loading mechanism (C-API test)!\nThe "
              "unit holds no library for 64-bit Linux: '" +
              unpacked + "/binaries/linux64/absent.so' does not exist.";
     }},
    {"MalformedModelDescription", "malformed_description",
     [](const std::string&, const std::string& unpacked) {
       return "Tevo FMI Loader: Error parsing XML, exiting!\n'" + unpacked +
              "/modelDescription.xml': not well-formed XML at line 18, column 51 (mismatched tag).";
     }},
    {"FolderWithoutModelDescription", nullptr,
     [](const std::string& model, const std::string&) {
       return "Tevo FMI Loader: Error parsing XML, exiting!\n'" + model +
              "/modelDescription.xml': cannot be opened (No such file or directory).";
     }},
    {"FmiVersion3", "fmi_version_3",
     [](const std::string& model, const std::string&) {
       return kNotFmi2 + "modelDescription.xml in '" + model + "': fmiVersion is '3.0'.";
     }},
    // The unit would refuse the count of states at its first evaluation,
    // naming nothing: refused at loading, before anything is integrated.
    {"DerivativeListedTwice", "derivative_listed_twice",
     [](const std::string& model, const std::string&) {
       return "Tevo FMI Loader: The FMU '" + model +
              "' lists the derivative 'der(h)' (variable 2) of the state 'h' (variable 1) twice "
              "under ModelStructure/Derivatives. FMI 2.0 lists the derivative of every "
              "continuous state there exactly once: Tevo counts the unit's states from that "
              "list, and the unit refuses any other count (fmi2GetDerivatives). Remove the "
              "repeated Unknown from that list in the unit's model description and export the "
              "unit again.";
     }},
    // The unit names the reason, which the message carries with the unit's
    // path.
    {"GuidNotAccepted", "wrong_guid",
     [](const std::string& model, const std::string&) {
       return "Tevo FMI Loader: Could not instantiate the FMU model. The FMU '" + model +
              "' returned no instance from fmi2Instantiate with the GUID of its model "
              "description, '{00000000-not-the-tank}'.\nThe unit logged: GUID "
              "'{00000000-not-the-tank}' does not match the unit's GUID "
              "'{7f3c0f5e-tevo-tank-0001}'.";
     }},
};

class LastingRefusalOfTheUnit : public RunTevoOnTheTankUnit,
                                public ::testing::WithParamInterface<LastingRefusalCase> {};

TEST_P(LastingRefusalOfTheUnit, ComesAtOnce) {
  const LastingRefusalCase& c = GetParam();
  std::string model = (directory / "empty").string();
  std::string unpacked;
  if (c.fixture != nullptr) {
    model = copyFixture(c.fixture);
    unpacked =
        (directory / (std::string(c.fixture) + "_unzip_" + FmiLoader::hashFmuFile(model))).string();
  } else {
    fs::create_directories(model);
  }
  const call_test::TimeAsleep asleep;
  expectRefused(simulation({tankStage(model)}), c.message(model, unpacked));
  const std::optional<std::chrono::nanoseconds> slept = asleep.elapsed();
  if (slept)
    EXPECT_LT(*slept, kAtOnce);
  else
    std::cout << "[          ] this kernel does not tell the time a thread sleeps\n";
}

INSTANTIATE_TEST_SUITE_P(Units, LastingRefusalOfTheUnit, ::testing::ValuesIn(lastingRefusals),
                         [](const ::testing::TestParamInfo<LastingRefusalCase>& info) {
                           return std::string(info.param.label);
                         });

// A unit gives no second derivatives: SECOND_REVERSE (as the README's fit
// example sets it) is refused by the conversion before the unit is loaded,
// where it used to integrate thousands of residuals before the first
// Hessian failed. The tank library, unpacked and held beforehand, counts
// every call it gets.
struct SecondOrderCase {
  const char* label;
  UserInput::Input::RunningMode mode;
};

void PrintTo(const SecondOrderCase& c, std::ostream* os) {
  *os << c.label;
}

class SecondOrderOnTheTankUnit : public RunTevoOnTheTankUnit,
                                 public ::testing::WithParamInterface<SecondOrderCase> {};

TEST_P(SecondOrderOnTheTankUnit, IsRefusedBeforeTheUnitIsCalled) {
  const std::string archive = copyFixture("tank");
  std::string unpacked;
  {
    FmiLoader loader(archive, 1e-6);
    unpacked = loader.getExtractionDirectory();
  }
  const fmutest::HeldTankLibrary tank(unpacked);
  UserInput::StageInput stage = tankStage(archive);
  stage.treatObjective = true;
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::endpointAtLeast("h", 0.8)};
  UserInput::Input input = simulation({stage});
  input.runningMode = GetParam().mode;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  const long callsBefore = tank.calls(fmutest::kAllTankCalls);
  expectRefused(input,
                std::string(kInputRule) +
                    "integratorInput.order is SECOND_REVERSE, but stage 1 (stages[0].eso) runs "
                    "on the FMU '" +
                    archive +
                    "': a unit gives first derivatives only (its directional derivatives), not "
                    "the second derivatives a SECOND_REVERSE integration needs, which would fail "
                    "after the work. With an FMU set integratorInput.order to FIRST_FORWARD or "
                    "FIRST_REVERSE, which run with a unit, and leave IPOPT's "
                    "hessian_approximation unset: "
                    "IPOPT then approximates the Hessian (limited-memory).");
  EXPECT_EQ(tank.calls(fmutest::kTankDerivatives), 0);
  EXPECT_EQ(tank.calls(fmutest::kAllTankCalls), callsBefore) << "the unit was called";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SecondOrderOnTheTankUnit,
    ::testing::Values(SecondOrderCase{"Optimization", UserInput::Input::SINGLE_SHOOTING},
                      SecondOrderCase{"Simulation", UserInput::Input::SIMULATION}),
    [](const ::testing::TestParamInfo<SecondOrderCase>& info) {
      return std::string(info.param.label);
    });

// A PROFILE or TIME_INVARIANT parameter on the unit's state or output would
// overwrite it at every interval while the call reports success.
struct NamedAfterStateCase {
  const char* label;
  const char* variable;
  Parameter::ParameterType type;
  const char* typeName;
  const char* role;
};

void PrintTo(const NamedAfterStateCase& c, std::ostream* os) {
  *os << c.label;
}

class ParameterNamedAfterAState : public RunTevoOnTheTankUnit,
                                  public ::testing::WithParamInterface<NamedAfterStateCase> {};

TEST_P(ParameterNamedAfterAState, IsRefusedOnTheHostsLogger) {
  const NamedAfterStateCase& c = GetParam();
  UserInput::StageInput stage = tankStage(copyFixture("tank"));
  stage.integrator.parameters.push_back(tankParameter(c.variable, c.type));
  expectRefused(simulation({stage}),
                std::string(kInputRule) + "The " + c.typeName + " parameter '" + c.variable +
                    "' is " + c.role +
                    ", which the model computes; a PROFILE or TIME_INVARIANT parameter must name "
                    "a parameter of the model (an input of an FMU). A state's start value is "
                    "given by an INITIAL parameter.");
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ParameterNamedAfterAState,
    ::testing::Values(NamedAfterStateCase{"ProfileOnTheState", "h", Parameter::PROFILE, "PROFILE",
                                          "a continuous state of the FMU"},
                      NamedAfterStateCase{"TimeInvariantOnTheOutput", "y",
                                          Parameter::TIME_INVARIANT, "TIME_INVARIANT",
                                          "an output of the FMU"}),
    [](const ::testing::TestParamInfo<NamedAfterStateCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(RunTevoOnTheTankUnit, AStateNameMappingOntoAnInputIsRefused) {
  UserInput::StageInput first = tankStage(copyFixture("tank"));
  first.mapping.stateNameMapping = {{"h", "q"}};
  expectRefused(
      simulation({first, tankStage(copyFixture("tank", "second.fmu"))}),
      std::string(kInputRule) +
          "The stateNameMapping entry 'h' -> 'q' names 'q', which is an input of the later "
          "stage's FMU; a state name mapping carries states of one stage over to states of "
          "the next.");
}

// The folder beside the archive cannot take the unpacked unit (a name longer
// than the file system allows stands in for a read-only folder, which does
// not stop root); the refusal names it and the way out, and the way out
// runs.
TEST_F(RunTevoOnTheTankUnit, AnArchiveThatCannotBeUnpackedBesideItNamesTheWayOut) {
  const std::string fixture = copyFixture("tank");
  const std::string key = FmiLoader::hashFmuFile(fixture);
  const std::string stem(260 - std::string("_unzip_").size() - key.size(), 't');
  const fs::path archive = directory / (stem + ".fmu");
  fs::rename(fixture, archive);
  expectRefused(simulation({tankStage(archive.string())}),
                "Tevo FMI Loader: Could not create the folder '" +
                    (directory / (stem + "_unzip_" + key)).string() +
                    "' to unpack the FMU into (File name too long): the folder '" +
                    directory.string() +
                    "' beside the FMU must be writable. Otherwise unzip the FMU into a folder "
                    "of your own and give that folder as the model path.");

  const fs::path unpacked = directory / "unpacked";
  fs::create_directories(unpacked);
  FmuArchive::extract(archive.string(), unpacked.string());
  const UserOutput::Output result = runTevo(simulation({tankStage(unpacked.string())}));
  ASSERT_EQ(result.stages.size(), 1u);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "h"), 0.5 + 0.5 * std::exp(-1.0),
              kTrajectoryTolerance);
}

}  // namespace
