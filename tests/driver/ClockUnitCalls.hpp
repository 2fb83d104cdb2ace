#pragma once

// Whole calls over one clock unit (tests/fixtures/fmu/clock.c) copied into
// a test's own directory, and what the unit counted of them, for the tests
// of a unit's time and events (FmuEventsCallsTest.cpp,
// FmuEventUnitsCallsTest.cpp).

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/UserInput.hpp"

namespace call_test {

using Integrator = UserInput::IntegratorInput::IntegratorType;
constexpr auto kLumo = UserInput::IntegratorInput::LUMO;
constexpr auto kIdas = UserInput::IntegratorInput::IDAS;
// The calls run at relative and absolute tolerance 1e-9; values and
// first-order sensitivities hold to this.
constexpr double kClockCallTolerance = 1e-6;

// "Lumo" or "Idas", for the names of test cases.
inline std::string integratorName(Integrator integrator) {
  return integrator == kLumo ? "Lumo" : "Idas";
}

class ClockUnitTest : public fmutest::FmuDirectoryTest {
 protected:
  // A stage of `duration` over the fixture `unit` (its copy's path in
  // `path`), reporting on x at its end; u a parameter of value `u`, with
  // sensitivities where `withSensitivities`, as the duration.
  UserInput::StageInput stage(const std::string& unit, double duration, double u,
                              bool withSensitivities) {
    path = copyFixture(unit);
    unpacked = (directory / (unit + "_unzip_" + FmiLoader::hashFmuFile(path))).string();
    UserInput::StageInput s = stageOver(path, true);
    s.integrator.duration.value = duration;
    UserInput::ParameterInput parameter = timeInvariant("u", u, -10.0, 10.0);
    parameter.sensType =
        withSensitivities ? UserInput::ParameterInput::FULL : UserInput::ParameterInput::NO;
    s.integrator.parameters = {parameter};
    if (withSensitivities) {
      s.integrator.duration.sensType = UserInput::ParameterInput::FULL;
      s.integrator.duration.lowerBound = 0.1;
      s.integrator.duration.upperBound = 10.0;
    }
    s.treatObjective = false;
    s.optimizer.constraints = {unboundedEndpoint("x")};
    return s;
  }
  // A simulation of the stages, or a sensitivity integration where
  // `withSensitivities`, at relative and absolute tolerance 1e-9.
  UserInput::Input call(std::vector<UserInput::StageInput> stages, Integrator integrator,
                        bool withSensitivities) {
    UserInput::Input input;
    input.runningMode = withSensitivities ? UserInput::Input::SENSITIVITY_INTEGRATION
                                          : UserInput::Input::SIMULATION;
    input.stages = std::move(stages);
    input.finalIntegration = false;
    input.integratorInput.type = integrator;
    input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                               {"absolute tolerance", "1e-9"}};
    return input;
  }
  // The stages' call in `mode` and `order` for the Ipopt stand-in at
  // `ipoptPath`, which evaluates it once, at the tolerances of call().
  UserInput::Input standInCall(std::vector<UserInput::StageInput> stages, Integrator integrator,
                               UserInput::Input::RunningMode mode,
                               UserInput::IntegratorInput::IntegrationOrder order,
                               const std::string& ipoptPath) {
    UserInput::Input input = call(std::move(stages), integrator, true);
    input.runningMode = mode;
    input.integratorInput.order = order;
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.solverLibraryPaths = {{"ipopt", ipoptPath}};
    return input;
  }
  // What the unit's library `library` counted of `kind`; -1 where it is not
  // loaded (the input whose model holds it is gone).
  long calls(const std::string& library, int kind) const {
    return fmutest::clockCalls(unpacked, library, kind);
  }
  // The unit was asked only what FMI 2.0 allows, never past an announced
  // event, and never twice for the same answer.
  void expectCleanCalls(const std::string& library, const Journal& journal) const {
    EXPECT_EQ(calls(library, fmutest::kClockRefused), 0) << journal.text(kMainLog);
    EXPECT_EQ(calls(library, fmutest::kClockPassedEvent), 0);
    EXPECT_EQ(calls(library, fmutest::kClockRepeatedAnswers), 0);
  }

  std::string path;      // the copy of the last stage's unit
  std::string unpacked;  // the folder it unpacks into
};

}  // namespace call_test
