// IDAS at the start of a later stage behind a free duration, in whole calls
// of runTevo, over the heated room of tests/fixtures/fmu/room.c:
//   1.5 Ta' = 0.8 (Tw - Ta) + 0.05 (To - Ta) + u,
//    15 Tw' = 0.8 (Ta - Tw) + 0.08 (To - Tw),
//        J' = price(t) u,
//   To = 2 + 5 cos(2 pi (t - 15) / 24), price stepping at 6, 10, 17 and 21 h
//   (time events the unit announces), Ta(0) = 18.0200216,
//   Tw(0) = 16.2422439, J(0) = 0, u = 2.4 held.
// Two stages over the unit, the first of free duration T1 (sensitivities
// FULL), the second of fixed duration (1 h, or 6.5 h across price steps),
// handing every state on; sensitivities integrated forward (FIRST_FORWARD)
// at relative and absolute tolerance 1e-10. The second stage's right-hand
// side depends on T1 through its time, t = T1 + tau T2, so its start's
// sensitivities with respect to T1 move with its time; the output To, an
// algebraic state, has the sensitivity dTo/dt, whose residual takes the
// unit's time derivative as a difference quotient (one-sided near the
// stage's start), with a round-off of some 1e-7 of it that differs from
// one time to the next. IDAS judged its first step of the second stage by
// the error weights of its consistent start, in which that sensitivity
// still counted, and failed there ("the error test failed repeatedly", h
// 2e-15, at 15 of 191 durations from 1 to 20 h). Every
// duration of the sweep runs with IDAS, and its states and sensitivities at
// the end equal Lumo's (a second method). Under single shooting, at
// durations where IDAS failed, the gradient of J at the end that the solver
// gets (the Ipopt stand-in evaluates the problem once) is Lumo's. (Multiple
// shooting refuses the chain before integrating, with either integrator:
// its records carry no derivatives with respect to an earlier stage's
// duration, which moves the time this unit reads.)

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuTestSupport.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using Integrator = UserInput::IntegratorInput::IntegratorType;
constexpr auto kLumo = UserInput::IntegratorInput::LUMO;
constexpr auto kIdas = UserInput::IntegratorInput::IDAS;

constexpr double kIntegrationTolerance = 1e-10;
// IDAS's and Lumo's end states, each within some ten tolerances of the
// truth over up to a day of values up to about 20, agree to this (3e-9
// measured over 191 durations).
constexpr double kValueAgreement = 100.0 * kIntegrationTolerance;
// Their sensitivities with respect to T1 rest on the unit's derivatives
// with respect to the time, which are difference quotients: one-sided
// (sqrt(eps) ~ 1.5e-8 of the time derivative) at a stage's start and near
// an event, central inside. They agree to this (1.2e-6 measured).
constexpr double kSensitivityAgreement = 1e5 * kIntegrationTolerance;

const std::vector<std::string> kStates = {"Ta", "Tw", "J"};

// The durations of the first stage: the 15 of 191 from 1 to 20 h at which
// IDAS failed on this unit with either second stage, those at which it
// failed on a user's room, and others spread over the day, before, between
// and after the price steps.
const std::vector<double> kFirstDurations = {
    1.0, 1.2, 1.3, 2.8, 4.1, 4.2, 4.6,  4.7,  4.8,  5.4,  5.5,  5.6,  5.9,  6.1, 6.7,
    7.5, 8.0, 9.1, 9.2, 9.3, 9.5, 9.9, 10.5, 12.3, 13.4, 15.6, 16.7, 18.3, 20.0};

struct RoomCase {
  double secondDuration;
  const char* label;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.label; }

struct End {
  bool ran = false;
  std::vector<double> values;         // Ta, Tw, J at the end
  std::vector<double> sensitivities;  // their derivatives with respect to T1
  std::string log;
};

// d(state)(end)/dT1 from the last stage's record of the durations, which
// carries the first stage's free duration as its one column; NaN, with a
// failure of the test, where it records none.
double firstDurationSensitivity(const UserOutput::StageOutput& last, const std::string& state) {
  for (const UserOutput::ParameterOutput& p : last.integrator.durations) {
    if (p.grids.empty() || p.grids.front().firstSensitivities.empty())
      continue;
    const UserOutput::FirstSensitivityOutput& end = p.grids.front().firstSensitivities.back();
    const auto row = end.mapConstrRows.find(state);
    if (row == end.mapConstrRows.end() || end.mapParamsCols.size() != 1u)
      continue;
    const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
    const auto column = static_cast<std::size_t>(end.mapParamsCols.begin()->first);
    if (column < values.size())
      return values[column];
  }
  ADD_FAILURE() << "no sensitivity of " << state << " with respect to the first duration";
  return std::nan("");
}

// Stages over a copy of the room unit.
class RoomStages : public fmutest::FmuDirectoryTest {
 protected:
  void SetUp() override {
    fmutest::FmuDirectoryTest::SetUp();
    path = copyFixture("room");
  }

  UserInput::StageInput roomStage(double duration, bool free) const {
    UserInput::StageInput s = call_test::stageOver(path, true);
    s.integrator.duration.value = duration;
    if (free) {
      s.integrator.duration.sensType = UserInput::ParameterInput::FULL;
      s.integrator.duration.lowerBound = 0.5;
      s.integrator.duration.upperBound = 24.0;
    }
    UserInput::ParameterInput u = call_test::timeInvariant("u", 2.4, 0.0, 10.0);
    u.sensType = UserInput::ParameterInput::NO;
    s.integrator.parameters = {u};
    s.treatObjective = false;
    for (const std::string& state : kStates)
      s.optimizer.constraints.push_back(call_test::unboundedEndpoint(state));
    return s;
  }

  // The two stages, FIRST_FORWARD at kIntegrationTolerance.
  UserInput::Input twoStages(Integrator integrator, double firstDuration,
                             double secondDuration) const {
    UserInput::StageInput first = roomStage(firstDuration, true);
    first.mapping.fullStateMapping = true;
    UserInput::Input input;
    input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
    input.stages = {first, roomStage(secondDuration, false)};
    input.finalIntegration = false;
    input.integratorInput.type = integrator;
    input.integratorInput.order = UserInput::IntegratorInput::FIRST_FORWARD;
    input.integratorInput.integratorOptions = {{"relative tolerance", "1e-10"},
                                               {"absolute tolerance", "1e-10"}};
    return input;
  }

  End run(Integrator integrator, double firstDuration, double secondDuration) const {
    const UserInput::Input input = twoStages(integrator, firstDuration, secondDuration);
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    End end;
    end.log = logger->journal->text(kMainLog);
    end.ran = result.stages.size() == 2u;
    if (!end.ran)
      return end;
    const UserOutput::StageOutput& last = result.stages.back();
    for (const std::string& state : kStates) {
      end.values.push_back(finalValue(last, state));
      end.sensitivities.push_back(firstDurationSensitivity(last, state));
    }
    return end;
  }

  std::string path;
};

class IdasLaterStageStart : public RoomStages,
                            public ::testing::WithParamInterface<RoomCase> {};

TEST_P(IdasLaterStageStart, RunsAtEveryFirstDurationAndEqualsLumo) {
  const double secondDuration = GetParam().secondDuration;
  for (double firstDuration : kFirstDurations) {
    SCOPED_TRACE("T1 = " + std::to_string(firstDuration));
    const End lumo = run(kLumo, firstDuration, secondDuration);
    const End idas = run(kIdas, firstDuration, secondDuration);
    ASSERT_TRUE(lumo.ran) << lumo.log;
    EXPECT_TRUE(idas.ran) << idas.log;
    if (!idas.ran)
      continue;
    // A first step taken again is no failure of the call.
    EXPECT_EQ(idas.log.find("IDAS ERROR"), std::string::npos) << idas.log;
    for (std::size_t i = 0; i < kStates.size(); ++i) {
      EXPECT_NEAR(idas.values[i], lumo.values[i], kValueAgreement) << kStates[i];
      EXPECT_NEAR(idas.sensitivities[i], lumo.sensitivities[i], kSensitivityAgreement)
          << "d" << kStates[i] << "/dT1";
    }
  }
}

class IdasLaterStageStartShooting : public RoomStages {
 protected:
  // The gradient of J at the second stage's end that the Ipopt stand-in
  // gets in its one evaluation under single shooting, T1 the decision
  // variable; empty where the call gave no stages or the solver no
  // gradient.
  std::vector<double> gradient(Integrator integrator, double firstDuration, std::string& log) {
    UserInput::Input input = twoStages(integrator, firstDuration, kShootingSecondDuration);
    // (The first stage's unbounded end constraints stay: the solver needs
    // one.)
    input.stages.back().optimizer.constraints.clear();
    input.stages.back().treatObjective = true;
    input.stages.back().optimizer.objective =
        UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
    input.runningMode = UserInput::Input::SINGLE_SHOOTING;
    ipopt_stand_in::Runtime ipopt("3_14_0");
    ipopt.configure(0);
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
    auto logger = std::make_shared<JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    log = logger->journal->text(kMainLog);
    if (result.stages.size() != 2u || !ipopt.evaluation(ipopt_stand_in::GRAD_F))
      return {};
    const int n = ipopt.count("n");
    return ipopt.values("gradient", n);
  }

  static constexpr double kShootingSecondDuration = 6.5;
};

// Durations at which IDAS failed.
const std::vector<double> kShootingFirstDurations = {1.2, 4.2, 9.3, 15.6};

TEST_F(IdasLaterStageStartShooting, GivesTheSolverLumosGradient) {
  for (double firstDuration : kShootingFirstDurations) {
    SCOPED_TRACE("T1 = " + std::to_string(firstDuration));
    std::string lumoLog, idasLog;
    const std::vector<double> lumo = gradient(kLumo, firstDuration, lumoLog);
    const std::vector<double> idas = gradient(kIdas, firstDuration, idasLog);
    ASSERT_EQ(lumo.size(), 1u) << lumoLog;
    ASSERT_EQ(idas.size(), 1u) << idasLog;
    EXPECT_NEAR(idas.front(), lumo.front(), kSensitivityAgreement);
  }
}

INSTANTIATE_TEST_SUITE_P(SecondStages, IdasLaterStageStart,
                         ::testing::Values(RoomCase{1.0, "OneHour"},
                                           RoomCase{6.5, "SixAndAHalfHours"}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
