// What a unit's approx guess costs: FMI 2.0 gives no derivative of what a
// unit calculates in its initialization with respect to the guess of an
// approx state, so integrations that carry derivatives take it by central
// differences of the unit's initialization, two more initializations and a
// restart per given guess. A plain simulation carries none and pays none.
//
// cascade_approx_chain (tests/fixtures/fmu/cascade.c): h1 approx, kept at
// its guess, h2(0) = h1(0)^2 + q2 calculated from it; its library counts
// its fmi2EnterInitializationMode calls. A call after the first (which
// also reads the unit's start values) initializes the unit where the stage
// starts.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::JournalLogger;
using call_test::kMainLog;

constexpr long kCallInitializations = 1;    // where the stage starts
constexpr long kGuessInitializations = 3;   // up, down, restart

// The library of a unit unpacked beside its archive, kept loaded while the
// object lives so that its counter outlives the calls.
class HeldCascade {
 public:
  explicit HeldCascade(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {}
  ~HeldCascade() {
    if (handle != nullptr)
      dlclose(handle);
  }
  HeldCascade(const HeldCascade&) = delete;
  HeldCascade& operator=(const HeldCascade&) = delete;
  long initializations() const {
    auto count = handle ? reinterpret_cast<long (*)()>(dlsym(handle, "cascadeInitializations"))
                        : nullptr;
    return count ? count() : -1;
  }

 private:
  void* handle;
};

struct GuessCase {
  const char* label;
  UserInput::Input::RunningMode mode;
  UserInput::IntegratorInput::IntegratorType integrator;
  long initializations;  // in the call
};

void PrintTo(const GuessCase& c, std::ostream* os) {
  *os << c.label;
}

class GuessDifferences : public fmutest::FmuDirectoryTest,
                         public ::testing::WithParamInterface<GuessCase> {};

// The unit's initializations in a call of the chain with h1(0) = 1.5 given:
// only a sensitivity integration differentiates through the guess.
TEST_P(GuessDifferences, RunOnlyWhereDerivativesAreCarried) {
  const GuessCase& c = GetParam();
  const std::string path = copyFixture("cascade_approx_chain");
  const std::string unpacked =
      (directory / ("cascade_approx_chain_unzip_" + FmiLoader::hashFmuFile(path))).string();
  UserInput::StageInput stage = call_test::stageOver(path, true);
  stage.treatObjective = false;
  stage.integrator.parameters = {call_test::timeInvariant("q1", 0.25, 0.0, 100.0),
                                 call_test::timeInvariant("q2", 0.75, 0.0, 100.0),
                                 call_test::initialWithSensitivity("h1", 1.5)};
  stage.optimizer.constraints = {call_test::unboundedEndpoint("h2")};
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = c.mode;
  input.finalIntegration = false;
  input.integratorInput.type = c.integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-8"},
                                             {"absolute tolerance", "1e-8"}};
  // A first call unpacks the unit; the one counted runs with its library
  // held.
  auto logger = std::make_shared<JournalLogger>();
  ASSERT_EQ(runTevo(input, logger).stages.size(), 1u) << logger->journal->text(kMainLog);
  HeldCascade library(unpacked + "/binaries/linux64/cascade_approx_chain.so");
  const long before = library.initializations();
  ASSERT_GE(before, 0);
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_EQ(library.initializations() - before, c.initializations);
  // h2(1) from h2(0) = h1(0)^2 + q2 = 3 either way.
  EXPECT_NEAR(call_test::stateOf(result.stages[0], "h2").grid.values.front(), 3.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GuessDifferences,
    ::testing::Values(
        GuessCase{"SimulationLumo", UserInput::Input::SIMULATION, UserInput::IntegratorInput::LUMO,
                  kCallInitializations},
        GuessCase{"SimulationIdas", UserInput::Input::SIMULATION, UserInput::IntegratorInput::IDAS,
                  kCallInitializations},
        GuessCase{"SensitivitiesLumo", UserInput::Input::SENSITIVITY_INTEGRATION,
                  UserInput::IntegratorInput::LUMO, kCallInitializations + kGuessInitializations},
        GuessCase{"SensitivitiesIdas", UserInput::Input::SENSITIVITY_INTEGRATION,
                  UserInput::IntegratorInput::IDAS, kCallInitializations + kGuessInitializations}),
    [](const ::testing::TestParamInfo<GuessCase>& info) { return info.param.label; });

}  // namespace
