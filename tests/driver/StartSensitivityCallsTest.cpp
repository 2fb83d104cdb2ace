// Whole calls of runTevo that report the sensitivities of values a stage
// derives at its start: from a value the stage before handed over, or from
// the stage's own parameters, through the model's initial section, the
// consistent initialization of its algebraic states, or an FMU's own
// initialization. Each sensitivity is checked against its analytic value,
// where there is one, and against central differences of the same call as a
// simulation, with both integrators; the same input twice gives the same
// sensitivities.
//
// Models (each stage of duration 1):
//   decay:     x' = -p x, x(0) = 1.
//   init_main: x' = -k x, y' = x - y, k = 1/2, with its initial section
//              init_section: x^3 = x0, y = 2 x.
//   dae:       0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin(x2).
//   tank:      FMU, h' = q - h, h(0) = 1, output y = 2 h.
//   tank_calculated: the same tank, whose start level the unit calculates
//              from its input in its initialization: h(0) = 2 q.
//
// Chains and their analytic sensitivities, with a = e^-p handed over:
//   decay -> init_main (x handed over, y(0) = 2 a from the section):
//     x(1) = a e^-1/2, y(1) = 2 a e^-1/2: dx(1)/dp = -e^-1, dy(1)/dp = -2 e^-1.
//   tank (q) -> tank (h handed over, y = 2 h an output): with m = h(1) of the
//     first stage = q + (1 - q) e^-1 and h(1) = 1/2 + (m - 1/2) e^-1 in the
//     second (q = 1/2 held there): dy(1)/dq = 2 e^-1 (1 - e^-1).
//   decay -> dae (x handed over as x1, z made consistent): no closed form;
//     central differences only.
//   tank_calculated (q) -> tank (h handed over): h(1) of the first stage is
//     q + q e^-1, so dh(1)/dq = e^-1 (1 + e^-1) in the second.
// The stage's own parameters of tank_calculated alone: h(1) = q + (2 q - q)
//   e^-1, so dh(1)/dq = 1 + e^-1 (of which e^-1 through h(0) = 2 q). The
//   same for tank_no_initial (h without `initial` and start value, which FMI
//   2.0 reads as calculated) and tank_approx (h initial="approx", solved
//   for h(0) = 2 q in the unit's initialization).
// A start value h0 given to such a unit (INITIAL) replaces the unit's: h(1)
//   = q + (h0 - q) e^-1, so dh(1)/dh0 = e^-1 and dh(1)/dq = 1 - e^-1 (none
//   through the start the unit would have calculated from q). Handed over
//   from tank (q) with the unit's q = 1/2: m = q + (1 - q) e^-1 and h(1) =
//   1/2 + (m - 1/2) e^-1, so dh(1)/dq = e^-1 (1 - e^-1).
// cascade_calculated (h1' = q1 - h1/2, h2' = h1/2 - h2/2 + q2; the unit
//   calculates h1(0) = 2 q1 and h2(0) = 2 q2) with h1(0) given: dh1(1)/dq1
//   = 2 (1 - e^-1/2) (none through h1(0)); dh2(1)/dq2 = s(1) with s' = 1 -
//   s/2, s(0) = dh2(0)/dq2 = 2, so 2; dh2(1)/dh1(0) = 1/2 e^-1/2 (s1 =
//   e^-t/2, s2' = s1/2 - s2/2, s2(0) = 0).
// cascade_approx_chain (the same tanks; h1 approx, kept at the value it is
//   guessed at, h2(0) = h1(0)^2 + q2 calculated from it) with h1(0) = 3/2
//   given: dh2(1)/dh1(0) = s2(1) with s2(0) = 2 h1(0) = 3, s2 = e^-t/2 (3 +
//   t/2), so 7/2 e^-1/2 (1/2 e^-1/2 without the path through the guess,
//   which FMI 2.0 gives no derivative for); dh2(1)/dq2 = s(1) with s(0) = 1,
//   s = 2 - e^-t/2, so 2 - e^-1/2.
// The stage's own parameters of init_main alone:
//   x(0) given (INITIAL): x(1) = x(0) e^-1/2, y(1) = 2 x(0) e^-1/2, so
//     dy(1)/dx(0) = 2 e^-1/2.
//   x0 (TIME_INVARIANT, 8): x(0) = x0^(1/3) = 2, dx(0)/dx0 = 1/(3 x(0)^2)
//     = 1/12, so dx(1)/dx0 = e^-1/2 / 12 and dy(1)/dx0 = e^-1/2 / 6.
//   x0 a control on two intervals: only its value on the first enters the
//     start, dx(1)/dx0 = e^-1/2 / 12 there; the second's is 0 (x0 is in no
//     equation of the model after the start).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CallJournal.hpp"
#include "DerivativeChecker.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::endSensitivity;
using call_test::finalValue;
using call_test::initialWithSensitivity;
using call_test::stageOver;
using Parameter = UserInput::ParameterInput;
using Integrator = UserInput::IntegratorInput::IntegratorType;

// Both integrators run at these tolerances: the sensitivities and the
// central differences of two simulations then agree far inside
// kSensitivityTolerance (integration error 1e-8 divided by the step 1e-3).
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kSensitivityTolerance = 1e-4;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Parameter timeInvariant(const std::string& name, double value) {
  return call_test::timeInvariant(name, value, 0.0, 100.0);
}

// A control on two equal piecewise-constant intervals.
Parameter twoIntervals(const std::string& name, double first, double second) {
  Parameter p = timeInvariant(name, first);
  p.paramType = Parameter::PROFILE;
  UserInput::ParameterGridInput grid(2, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = {first, second};
  p.grids = {grid};
  return p;
}

// The path of a copy of an FMU fixture in the test's own directory.
using Units = std::function<std::string(const std::string&)>;

// One sensitivity to check: d(state at the end of the last stage)/d(parameter),
// with the parameter's value as the input's builder's argument.
struct Case {
  std::string label;
  Integrator integrator;
  // The input, with the parameter at the given value.
  std::function<UserInput::Input(const Units&, double)> build;
  const char* parameter;
  // Which of the parameter's columns, in the order of their numbering (a
  // control's grid parameters, or parameters of one name in several stages).
  unsigned column;
  double value;
  const char* state;
  // Another variable of the last stage, its objective: a sensitivity
  // integration reports on the objective and the constraints.
  const char* objective;
  double exact;  // NaN: no closed form
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

UserInput::Input withIntegrator(UserInput::Input input, Integrator integrator) {
  input.integratorInput.type = integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.runningMode = UserInput::Input::SIMULATION;
  input.finalIntegration = false;
  return input;
}

UserInput::StageInput kitStage(const char* model) {
  UserInput::StageInput stage = stageOver(kit_test::libraryPath(model), false);
  stage.treatObjective = false;
  return stage;
}

// The last stage reports on `state` at its end, as an unbounded constraint.
void reportOn(UserInput::Input& input, const std::string& state, const std::string& objective) {
  UserInput::StageInput& last = input.stages.back();
  last.treatObjective = true;
  last.optimizer.objective =
      UserInput::ConstraintInput(objective, UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput reported(state, UserInput::ConstraintInput::ENDPOINT);
  reported.lowerBound = -1e3;
  reported.upperBound = 1e3;
  last.optimizer.constraints = {reported};
}

UserInput::Input sectionChain(double p) {
  UserInput::StageInput first = kitStage("decay");
  first.integrator.parameters = {timeInvariant("p", p)};
  first.mapping.stateNameMapping = {{"x", "x"}};
  UserInput::StageInput second = kitStage("init_main");
  second.eso.initialModel = kit_test::libraryPath("init_section");
  // A stage reports the earlier stages' parameters beside its own: k at its
  // model value.
  second.integrator.parameters = {timeInvariant("k", 0.5)};
  UserInput::Input input;
  input.stages = {first, second};
  return input;
}

UserInput::Input algebraicChain(double p) {
  UserInput::StageInput first = kitStage("decay");
  first.integrator.parameters = {timeInvariant("p", p)};
  first.mapping.stateNameMapping = {{"x", "x1"}};
  UserInput::StageInput second = kitStage("dae");
  second.integrator.parameters = {timeInvariant("p0", 0.3)};
  UserInput::Input input;
  input.stages = {first, second};
  return input;
}

UserInput::Input sectionOwn(Parameter given) {
  UserInput::StageInput stage = kitStage("init_main");
  stage.eso.initialModel = kit_test::libraryPath("init_section");
  stage.integrator.parameters = {given};
  UserInput::Input input;
  input.stages = {stage};
  return input;
}

UserInput::StageInput unitStage(const Units& units, const char* unit) {
  UserInput::StageInput stage = stageOver(units(unit), true);
  stage.treatObjective = false;
  return stage;
}

UserInput::Input outputChain(const Units& units, double q) {
  UserInput::StageInput first = unitStage(units, "tank");
  first.integrator.parameters = {timeInvariant("q", q)};
  first.mapping.stateNameMapping = {{"h", "h"}};
  UserInput::StageInput second = unitStage(units, "tank");
  second.integrator.parameters = {timeInvariant("q", 0.5)};
  UserInput::Input input;
  input.stages = {first, second};
  return input;
}

// A unit that starts h itself, alone, with q and the stage's start value of
// h, if any (`h0` NaN: none).
UserInput::Input unitStartOf(const Units& units, const char* unit, double q, double h0) {
  UserInput::StageInput stage = unitStage(units, unit);
  stage.integrator.parameters = {timeInvariant("q", q)};
  if (!std::isnan(h0))
    stage.integrator.parameters.push_back(initialWithSensitivity("h", h0));
  UserInput::Input input;
  input.stages = {stage};
  return input;
}

UserInput::Input calculatedStart(const Units& units, double q) {
  return unitStartOf(units, "tank_calculated", q, kNaN);
}

UserInput::Input calculatedStartHandedOver(const Units& units, double q) {
  UserInput::Input input = calculatedStart(units, q);
  input.stages[0].mapping.stateNameMapping = {{"h", "h"}};
  UserInput::StageInput second = unitStage(units, "tank");
  second.integrator.parameters = {timeInvariant("q", 0.5)};
  input.stages.push_back(second);
  return input;
}

// tank (q) -> a unit that starts h itself (h handed over, q = 1/2 held).
UserInput::Input handedOverOntoAUnitStart(const Units& units, const char* unit, double q) {
  UserInput::Input input = outputChain(units, q);
  input.stages[1] = unitStage(units, unit);
  input.stages[1].integrator.parameters = {timeInvariant("q", 0.5)};
  return input;
}

// cascade_calculated with q1, q2 and h1 given (INITIAL): the unit
// calculates h2 only.
UserInput::Input cascadeWithOneGiven(const Units& units, double q1, double q2, double h1) {
  UserInput::StageInput stage = unitStage(units, "cascade_calculated");
  stage.integrator.parameters = {timeInvariant("q1", q1), timeInvariant("q2", q2),
                                 initialWithSensitivity("h1", h1)};
  UserInput::Input input;
  input.stages = {stage};
  return input;
}

// cascade_approx_chain with q1, q2 and h1 given (INITIAL): the unit takes
// h1 as its guess and calculates h2 from it.
UserInput::Input guessChain(const Units& units, double q2, double h1) {
  UserInput::StageInput stage = unitStage(units, "cascade_approx_chain");
  stage.integrator.parameters = {timeInvariant("q1", 0.25), timeInvariant("q2", q2),
                                 initialWithSensitivity("h1", h1)};
  UserInput::Input input;
  input.stages = {stage};
  return input;
}

// The input of a case: built, its integrator chosen, the state reported on.
UserInput::Input inputOf(const Case& c, const Units& units, double value) {
  UserInput::Input input = withIntegrator(c.build(units, value), c.integrator);
  reportOn(input, c.state, c.objective);
  return input;
}

const double kEm1 = std::exp(-1.0);
const double kEmHalf = std::exp(-0.5);

std::vector<Case> cases() {
  std::vector<Case> all;
  for (Integrator integrator : {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS}) {
    const std::string suffix = integrator == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas";
    auto addColumn = [&](const std::string& label, auto build, const char* parameter,
                         unsigned column, double value, const char* state, const char* objective,
                         double exact) {
      all.push_back(Case{label + suffix, integrator, build, parameter, column, value, state,
                         objective, exact});
    };
    auto add = [&](const std::string& label, auto build, const char* parameter, double value,
                   const char* state, const char* objective, double exact) {
      addColumn(label, build, parameter, 0, value, state, objective, exact);
    };
    auto section = [](const Units&, double p) { return sectionChain(p); };
    auto algebraic = [](const Units&, double p) { return algebraicChain(p); };
    auto output = [](const Units& units, double q) { return outputChain(units, q); };
    auto givenX = [](const Units&, double v) {
      return sectionOwn(initialWithSensitivity("x", v));
    };
    auto sectionParameter = [](const Units&, double v) {
      return sectionOwn(timeInvariant("x0", v));
    };
    add("HandedOverStateThroughSection", section, "p", 0.5, "x", "y", -kEm1);
    add("SectionStateOfALaterStage", section, "p", 0.5, "y", "x", -2.0 * kEm1);
    add("AlgebraicStateOfALaterStage", algebraic, "p", 0.5, "z", "x1", kNaN);
    add("UnitOutputOfALaterStage", output, "q", 0.5, "y", "h", 2.0 * kEm1 * (1.0 - kEm1));
    add("UnitStartCalculatedFromAnInput", calculatedStart, "q", 0.5, "h", "y", 1.0 + kEm1);
    add("UnitStartCalculatedInAnEarlierStage", calculatedStartHandedOver, "q", 0.5, "h", "y",
        kEm1 * (1.0 + kEm1));
    const struct {
      const char* unit;
      const char* label;
    } startingUnits[] = {{"tank_calculated", "Calculated"},
                         {"tank_no_initial", "NoInitial"},
                         {"tank_approx", "Approx"}};
    for (const auto& starting : startingUnits) {
      const char* unit = starting.unit;
      const std::string name = starting.label;
      auto own = [unit](const Units& units, double q) { return unitStartOf(units, unit, q, kNaN); };
      auto given = [unit](const Units& units, double h0) {
        return unitStartOf(units, unit, 0.5, h0);
      };
      auto inputBesideGiven = [unit](const Units& units, double q) {
        return unitStartOf(units, unit, q, 1.7);
      };
      auto handedOver = [unit](const Units& units, double q) {
        return handedOverOntoAUnitStart(units, unit, q);
      };
      if (std::string(unit) != "tank_calculated")  // UnitStartCalculatedFromAnInput above
        add("Unit" + name + "StartOfAnInput", own, "q", 0.5, "h", "y", 1.0 + kEm1);
      add("Unit" + name + "StartGiven", given, "h", 1.7, "h", "y", kEm1);
      add("Unit" + name + "StartGivenBesideAnInput", inputBesideGiven, "q", 0.5, "h", "y",
          1.0 - kEm1);
      add("Unit" + name + "StartHandedOver", handedOver, "q", 0.5, "h", "y", kEm1 * (1.0 - kEm1));
    }
    // One state given, the other left to the unit.
    auto cascadeQ1 = [](const Units& units, double q1) {
      return cascadeWithOneGiven(units, q1, 0.75, 1.5);
    };
    auto cascadeQ2 = [](const Units& units, double q2) {
      return cascadeWithOneGiven(units, 0.25, q2, 1.5);
    };
    auto cascadeH1 = [](const Units& units, double h1) {
      return cascadeWithOneGiven(units, 0.25, 0.75, h1);
    };
    add("UnitStartGivenBesideOneItCalculatesOfTheOthersInput", cascadeQ1, "q1", 0.25, "h1", "y2",
        2.0 * (1.0 - kEmHalf));
    add("UnitStartItCalculatesBesideAGivenOne", cascadeQ2, "q2", 0.75, "h2", "y2", 2.0);
    add("UnitStartGivenBesideOneItCalculates", cascadeH1, "h1", 1.5, "h2", "y2", 0.5 * kEmHalf);
    auto guessH1 = [](const Units& units, double h1) { return guessChain(units, 0.75, h1); };
    auto guessQ2 = [](const Units& units, double q2) { return guessChain(units, q2, 1.5); };
    add("UnitStartCalculatedFromAGivenGuess", guessH1, "h1", 1.5, "h2", "y2", 3.5 * kEmHalf);
    add("UnitStartCalculatedFromAGuessAndAnInput", guessQ2, "q2", 0.75, "h2", "y2",
        2.0 - kEmHalf);
    add("SectionStateOfAGivenStart", givenX, "x", 2.0, "y", "x", 2.0 * kEmHalf);
    add("SectionStartOfAParameter", sectionParameter, "x0", 8.0, "x", "y", kEmHalf / 12.0);
    add("SectionStateOfAParameter", sectionParameter, "x0", 8.0, "y", "x", kEmHalf / 6.0);
    auto firstInterval = [](const Units&, double v) {
      return sectionOwn(twoIntervals("x0", v, 8.0));
    };
    auto secondInterval = [](const Units&, double v) {
      return sectionOwn(twoIntervals("x0", 8.0, v));
    };
    addColumn("SectionStartOfAControlsFirstValue", firstInterval, "x0", 0, 8.0, "x", "y",
              kEmHalf / 12.0);
    addColumn("SectionStartOfAControlsLaterValue", secondInterval, "x0", 1, 8.0, "x", "y", 0.0);
  }
  return all;
}

class StartSensitivity : public fmutest::FmuDirectoryTest,
                         public ::testing::WithParamInterface<Case> {};

TEST_P(StartSensitivity, FollowsFromTheStartItDerives) {
  const Case& c = GetParam();
  const Units units = [this](const std::string& unit) { return copyFixture(unit); };
  UserInput::Input sensitivities = inputOf(c, units, c.value);
  sensitivities.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;

  auto end = [&](const std::vector<double>& v) {
    const UserOutput::Output simulated = call_test::runOrThrow(inputOf(c, units, v[0]));
    return std::vector<double>{finalValue(simulated.stages.back(), c.state)};
  };
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kSensitivityTolerance;

  // The same input twice (its models cached by the first call): the same
  // sensitivity, bit for bit.
  std::vector<double> reported;
  for (const char* call : {"first call", "second call"}) {
    const UserOutput::Output result = call_test::runOrThrow(sensitivities);
    reported.push_back(endSensitivity(result, c.parameter, c.column, c.state));
    if (!std::isnan(c.exact)) {
      EXPECT_NEAR(reported.back(), c.exact, kSensitivityTolerance) << call;
    }
    const derivative_check::Report report =
        derivative_check::checkDense(end, {c.value}, {reported.back()}, options);
    EXPECT_TRUE(report.passed) << call << ": " << report;
  }
  EXPECT_EQ(reported[0], reported[1]);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartSensitivity, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.label;
                         });

// The gradient an optimizer gets of h2(1) of cascade_approx_chain with
// respect to h1(0), a decision variable the unit takes as its guess: 7/2
// e^-1/2 by Lumo's forward sensitivities and by its adjoints, as by IDAS's
// forward sensitivities, each evaluated once by the Ipopt stand-in.
class GuessGradient
    : public fmutest::FmuDirectoryTest,
      public ::testing::WithParamInterface<
          std::pair<Integrator, UserInput::IntegratorInput::IntegrationOrder>> {
 protected:
  ipopt_stand_in::Runtime ipopt{"3_14_0"};
};

TEST_P(GuessGradient, CarriesThePathThroughTheGuess) {
  const Units units = [this](const std::string& unit) { return copyFixture(unit); };
  UserInput::Input input = withIntegrator(guessChain(units, 0.75, 1.5), GetParam().first);
  input.integratorInput.order = GetParam().second;
  reportOn(input, "y2", "h2");
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
  ipopt.configure(0);
  call_test::runOrThrow(input);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F));
  // The decision variables q1 = 1/4, q2 = 3/4 and h1(0) = 3/2, in the
  // order of their numbering.
  const std::vector<double> x = ipopt.values("x", ipopt.count("n"));
  const std::vector<double> gradient = ipopt.values("gradient", ipopt.count("n"));
  ASSERT_EQ(x.size(), 3u);
  ASSERT_EQ(gradient.size(), 3u);
  const auto h1 = std::find(x.begin(), x.end(), 1.5);
  ASSERT_NE(h1, x.end());
  EXPECT_NEAR(gradient[static_cast<std::size_t>(h1 - x.begin())], 3.5 * kEmHalf,
              kSensitivityTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Integrators, GuessGradient,
    ::testing::Values(std::make_pair(UserInput::IntegratorInput::LUMO,
                                     UserInput::IntegratorInput::FIRST_FORWARD),
                      std::make_pair(UserInput::IntegratorInput::LUMO,
                                     UserInput::IntegratorInput::FIRST_REVERSE),
                      std::make_pair(UserInput::IntegratorInput::IDAS,
                                     UserInput::IntegratorInput::FIRST_FORWARD)),
    [](const auto& info) {
      return std::string(info.param.first == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas") +
             (info.param.second == UserInput::IntegratorInput::FIRST_REVERSE ? "Adjoints"
                                                                              : "Forward");
    });

}  // namespace
