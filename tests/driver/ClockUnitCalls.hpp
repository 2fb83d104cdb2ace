#pragma once

// Whole calls of runTevo over the clock units of
// tests/fixtures/fmu/clock.c (x(0) = 0, an input u), for the tests of what a
// unit says about its time and its events (FmuEventsCallsTest.cpp,
// FmuStageEventsCallsTest.cpp): a stage over a unit with u as a parameter,
// a call at tolerance 1e-9, the sensitivities a stage records at its end,
// and what the unit counted.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace clock_calls {

using Integrator = UserInput::IntegratorInput::IntegratorType;

constexpr auto kLumo = UserInput::IntegratorInput::LUMO;
constexpr auto kIdas = UserInput::IntegratorInput::IDAS;
// The integrators run at relative and absolute tolerance 1e-9; values and
// first-order sensitivities hold to this.
constexpr double kTolerance = 1e-6;

inline std::string integratorName(Integrator integrator) {
  return integrator == kLumo ? "Lumo" : "Idas";
}

// d(state)(end of the stage)/d(name) from the stage's record of the
// duration or parameter `name`: its own column, the first of its record.
inline double endSensitivity(const UserOutput::StageOutput& stage, const std::string& name,
                             const std::string& state) {
  for (const auto* list : {&stage.integrator.durations, &stage.integrator.parameters}) {
    for (const UserOutput::ParameterOutput& p : *list) {
      if (p.name != name || p.grids.empty() || p.grids.front().firstSensitivities.empty())
        continue;
      const UserOutput::FirstSensitivityOutput& end = p.grids.front().firstSensitivities.back();
      const auto row = end.mapConstrRows.find(state);
      if (row == end.mapConstrRows.end() || end.mapParamsCols.empty())
        continue;
      const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
      const auto column = static_cast<std::size_t>(end.mapParamsCols.begin()->first);
      if (column < values.size())
        return values[column];
    }
  }
  ADD_FAILURE() << "no sensitivity of " << state << " with respect to " << name;
  return std::nan("");
}

// Fixtures that copy a clock unit and read what it counted.
class ClockUnitTest : public fmutest::FmuDirectoryTest {
 protected:
  // A stage of `duration` over the fixture `unit`, u a parameter of value
  // `u` (with sensitivities where `withSensitivities`, as the duration).
  UserInput::StageInput stage(const std::string& unit, double duration, double u,
                              bool withSensitivities) {
    const std::string path = copyFixture(unit);
    unpacked = (directory / (unit + "_unzip_" + FmiLoader::hashFmuFile(path))).string();
    UserInput::StageInput s = call_test::stageOver(path, true);
    s.integrator.duration.value = duration;
    UserInput::ParameterInput parameter = call_test::timeInvariant("u", u, -10.0, 10.0);
    parameter.sensType =
        withSensitivities ? UserInput::ParameterInput::FULL : UserInput::ParameterInput::NO;
    s.integrator.parameters = {parameter};
    if (withSensitivities) {
      s.integrator.duration.sensType = UserInput::ParameterInput::FULL;
      s.integrator.duration.lowerBound = 0.1;
      s.integrator.duration.upperBound = 10.0;
    }
    s.treatObjective = false;
    s.optimizer.constraints = {call_test::unboundedEndpoint("x")};
    return s;
  }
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
  long calls(const std::string& library, int kind) const {
    return fmutest::clockCalls(unpacked, library, kind);
  }
  // The unit was asked only what FMI 2.0 allows, never past an announced
  // event, and never twice for the same answer.
  void expectCleanCalls(const std::string& library, const call_test::Journal& journal) const {
    EXPECT_EQ(calls(library, fmutest::kClockRefused), 0) << journal.text(call_test::kMainLog);
    EXPECT_EQ(calls(library, fmutest::kClockPassedEvent), 0);
    EXPECT_EQ(calls(library, fmutest::kClockRepeatedAnswers), 0);
  }

  std::string unpacked;
};

}  // namespace clock_calls
