// IDAS across many restarts, in whole calls of runTevo: the cascade unit
// cascade_nudge (tests/fixtures/fmu/cascade.c) asks for an event after every
// step it is told of and adds 1e-9 to h2 there, so that every step ends a
// run and the next starts from new states. h1, which no event touches,
//   h1' = q1 - k h1,  h1(0) = 1,  q1 = 0.25,  k = 0.5:
//   h1(t) = 0.5 + 0.5 e^(-t/2),  h1(1) = 0.5 + 0.5 e^(-1/2).
// Simulated over [0, 1] at relative and absolute tolerance tol, h1(1) holds
// to 100 tol with IDAS as with Lumo: a restart that began at order one again
// would take one first-order step at about the tolerance per event, and the
// errors of tens of thousands of them add up (8.9e-5 at 1e-6, 9.0e-7 at
// 1e-10). The work is bounded by the unit's counts: its events (one per
// step) and its right-hand sides, against Lumo's on the same call.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "model/fmi/FmiLoader.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::JournalLogger;
using call_test::kMainLog;
using Integrator = UserInput::IntegratorInput::IntegratorType;
constexpr auto kLumo = UserInput::IntegratorInput::LUMO;
constexpr auto kIdas = UserInput::IntegratorInput::IDAS;

const std::string kUnit = "cascade_nudge";

// h1(1) in closed form (see the header).
double h1AtOne() { return 0.5 + 0.5 * std::exp(-0.5); }

// How far h1(1) may lie from its closed form, in integration tolerances.
constexpr double kErrorInTolerances = 100.0;
// IDAS's events and right-hand sides against Lumo's on the same call. A
// multistep method takes more, smaller steps than an extrapolation method
// (one event each; 87 against 8 at 1e-10), but with few right-hand sides
// each (187 against 160); restarted at order one after every event it took
// 45,862 events and 137,579 right-hand sides.
constexpr double kEventsAgainstLumo = 20.0;
constexpr double kDerivativesAgainstLumo = 4.0;

struct Work {
  double h1 = 0.0;
  long events = 0;
  long derivatives = 0;
};

// A relative and absolute integration tolerance, as a number and as the
// option's text.
struct ToleranceCase {
  double value;
  const char* text;
};

void PrintTo(const ToleranceCase& c, std::ostream* os) { *os << c.text; }

class IdasRestarts : public fmutest::FmuDirectoryTest,
                     public ::testing::WithParamInterface<ToleranceCase> {
 protected:
  Work run(Integrator integrator, const ToleranceCase& tolerance) {
    const std::string path = copyFixture(kUnit, kUnit + "_" + std::to_string(runs++) + ".fmu");
    const std::string unpacked =
        (directory / (kUnit + "_" + std::to_string(runs - 1) + "_unzip_" +
                      FmiLoader::hashFmuFile(path)))
            .string();
    UserInput::StageInput stage = call_test::stageOver(path, true);
    stage.treatObjective = false;
    stage.optimizer.constraints = {call_test::unboundedEndpoint("h1")};
    UserInput::Input input;
    input.runningMode = UserInput::Input::SIMULATION;
    input.stages = {stage};
    input.finalIntegration = false;
    input.integratorInput.type = integrator;
    input.integratorInput.integratorOptions = {{"relative tolerance", tolerance.text},
                                               {"absolute tolerance", tolerance.text}};
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    Work work;
    EXPECT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
    if (result.stages.size() != 1u)
      return work;
    work.h1 = call_test::finalValue(result.stages[0], "h1");
    work.events = fmutest::cascadeCalls(unpacked, kUnit, fmutest::kCascadeEvents);
    work.derivatives = fmutest::cascadeCalls(unpacked, kUnit, fmutest::kCascadeDerivatives);
    return work;
  }

 private:
  int runs = 0;
};

TEST_P(IdasRestarts, KeepTheirAccuracyAcrossAnEventAfterEveryStep) {
  const double tolerance = GetParam().value;
  const Work lumo = run(kLumo, GetParam());
  const Work idas = run(kIdas, GetParam());
  EXPECT_NEAR(lumo.h1, h1AtOne(), kErrorInTolerances * tolerance);
  EXPECT_NEAR(idas.h1, h1AtOne(), kErrorInTolerances * tolerance);
  // Every step ends in an event.
  EXPECT_GE(lumo.events, 2);
  EXPECT_GE(idas.events, 2);
  EXPECT_LE(idas.events, kEventsAgainstLumo * lumo.events);
  EXPECT_LE(idas.derivatives, kDerivativesAgainstLumo * lumo.derivatives);
}

INSTANTIATE_TEST_SUITE_P(Tolerances, IdasRestarts,
                         ::testing::Values(ToleranceCase{1e-6, "1e-6"}, ToleranceCase{1e-8, "1e-8"},
                                           ToleranceCase{1e-10, "1e-10"}),
                         [](const ::testing::TestParamInfo<ToleranceCase>& info) {
                           std::string name = std::string("Tolerance") + info.param.text;
                           for (char& c : name)
                             if (c == '-')
                               c = 'm';
                           return name;
                         });

}  // namespace
