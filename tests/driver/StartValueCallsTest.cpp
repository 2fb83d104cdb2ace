// Whole calls of runTevo that must start every stage from the same values,
// whatever ran before on the stage's model object: the model's own start
// values, the call's INITIAL parameters and the mapping from the stage
// before. The models are cached in the input between calls, and one model
// object serves an optimization and its final integration, so a second call
// on the same input and the final integration of an optimization are where
// a start taken from the point a model was left at would show.
//
// Two chains of two stages, one over kit model libraries and one over FMUs:
//   Mavo: decay (x' = -p x, x(0) = 1, p a time-invariant parameter), x
//         continued as x1 of vanderpol (x1' = (1 - x2^2) x1 - x2 + u,
//         x2' = x1, J' = x1^2 + x2^2 + u^2; x2(0) = 1 and J(0) = 0 unmapped).
//   FMU:  tank (h' = q - h, h(0) = 1, input q), h continued as h1 of the
//         cascade (h1' = q1 - k h1, h2' = k h1 - k h2 + q2, k = 1/2,
//         q1 = 1/4, q2 = 3/4 at their start values, y1 = h1 h2,
//         y2 = 3 h2 + q2; h2(0) = 2 unmapped).
// In both the first stage's end state is e^-c for a constant c at the
// parameters used below (decay: x(1) = e^-p; tank with q = 1/2:
// h(1) = 1/2 + e^-1 / 2), which gives the mapped start of stage 2 exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::endpointAtLeast;
using call_test::expectSameTrajectories;
using call_test::initialValue;
using call_test::kTrajectoryTolerance;
using call_test::quietLogger;
using call_test::stageOver;
using call_test::stateOf;
using call_test::timeInvariant;
using Parameter = UserInput::ParameterInput;

// Two integrations of one problem at one point (the optimizer's last and the
// final integration) agree far inside the integration tolerance; the
// difference between them is the optimizer's last step, which Ipopt ends
// below its tolerance 1e-8.
constexpr double kSamePointTolerance = 1e-6;

Parameter control(const std::string& name, unsigned intervals, double value, double lower,
                  double upper) {
  Parameter p;
  p.name = name;
  p.paramType = Parameter::PROFILE;
  p.lowerBound = lower;
  p.upperBound = upper;
  UserInput::ParameterGridInput grid(intervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values.assign(intervals, value);
  p.grids = {grid};
  return p;
}

// A chain of two stages over one model kind, and what is known of it.
struct Chain {
  const char* label;
  bool fmu;
  // Stage 1's end state at the chain's start parameters, continued in
  // stage 2 as `mapped`.
  double mappedStart;
  const char* mapped;
  // Stage 2's state that no mapping reaches, and its model start value.
  const char* unmapped;
  double unmappedStart;
};

void PrintTo(const Chain& c, std::ostream* os) {
  *os << c.label;
}

const Chain kChains[] = {
    {"Mavo", false, std::exp(-0.5), "x1", "x2", 1.0},
    {"Fmu", true, 0.5 + 0.5 * std::exp(-1.0), "h1", "h2", 2.0},
};

class StartOfEveryStage : public fmutest::FmuDirectoryTest,
                          public ::testing::WithParamInterface<Chain> {
 protected:
  // The chain as a simulation: stage 1's parameter at its start value,
  // stage 2 without objective.
  UserInput::Input simulation() const {
    UserInput::Input input = optimization();
    input.runningMode = UserInput::Input::SIMULATION;
    return input;
  }

  // The chain as a single-shooting problem for Ipopt. Mavo: minimise J(1)
  // over p in [0.1, 2] and u in [-0.3, 1] on two intervals with
  // x1(1) >= -0.5. FMU: minimise y2(1) over q in [0, 2] with h1(1) >= 0.8.
  UserInput::Input optimization() const {
    UserInput::StageInput first, second;
    if (GetParam().fmu) {
      first = stageOver(copyFixture("tank"), true);
      first.integrator.parameters = {control("q", 1, 0.5, 0.0, 2.0)};
      first.mapping.stateNameMapping = {{"h", "h1"}};
      second = stageOver(copyFixture("cascade"), true);
      second.optimizer.objective =
          UserInput::ConstraintInput("y2", UserInput::ConstraintInput::ENDPOINT);
      second.optimizer.constraints = {endpointAtLeast("h1", 0.8)};
    } else {
      first = stageOver(kit_test::libraryPath("decay"), false);
      first.integrator.parameters = {timeInvariant("p", 0.5, 0.1, 2.0)};
      first.mapping.stateNameMapping = {{"x", "x1"}};
      second = stageOver(kit_test::libraryPath("vanderpol"), false);
      second.integrator.parameters = {control("u", 2, 0.0, -0.3, 1.0)};
      second.optimizer.objective =
          UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
      second.optimizer.constraints = {endpointAtLeast("x1", -0.5)};
    }
    first.treatObjective = false;
    second.treatObjective = true;
    UserInput::Input input;
    input.runningMode = UserInput::Input::SINGLE_SHOOTING;
    input.stages = {first, second};
    input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
    return input;
  }

  // Stage 2 of `result` starts where the chain's start says.
  void expectSecondStageStart(const UserOutput::Output& result, double mappedStart,
                              const std::string& call) const {
    ASSERT_EQ(result.stages.size(), 2u) << call;
    const UserOutput::StageOutput& second = result.stages[1];
    EXPECT_EQ(stateOf(second, GetParam().unmapped).grid.values.front(), GetParam().unmappedStart)
        << call;
    EXPECT_NEAR(stateOf(second, GetParam().mapped).grid.values.front(), mappedStart,
                kTrajectoryTolerance)
        << call;
  }
};

// The single value of an endpoint objective or constraint record.
double endpointValue(const UserOutput::ConstraintOutput& record) {
  if (record.grids.size() != 1 || record.grids[0].values.size() != 1)
    throw std::runtime_error("the record " + record.name + " holds no single endpoint value");
  return record.grids[0].values[0];
}

TEST_P(StartOfEveryStage, IsTheSameOnASecondCallWithTheSameInput) {
  const UserInput::Input input = simulation();
  const UserOutput::Output first = runTevo(input, quietLogger());
  expectSecondStageStart(first, GetParam().mappedStart, "first call");
  const UserOutput::Output second = runTevo(input, quietLogger());
  expectSecondStageStart(second, GetParam().mappedStart, "second call");
  expectSameTrajectories(first, second);
}

// The record of an optimization with its final integration holds the
// optimum the optimizer reported: the same objective and constraint values
// as the same optimization without the final integration.
TEST_P(StartOfEveryStage, OfTheFinalIntegrationIsThatOfTheOptimization) {
  UserInput::Input withoutFinal = optimization();
  withoutFinal.finalIntegration = false;
  const UserOutput::Output optimum = runTevo(withoutFinal, quietLogger());
  ASSERT_EQ(optimum.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);

  UserInput::Input withFinal = optimization();
  withFinal.finalIntegration = true;
  const UserOutput::Output recorded = runTevo(withFinal, quietLogger());
  ASSERT_EQ(recorded.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  ASSERT_EQ(recorded.stages.size(), 2u);
  const UserOutput::OptimizerStageOutput& stage = recorded.stages[1].optimizer;
  const UserOutput::OptimizerStageOutput& optimal = optimum.stages[1].optimizer;
  EXPECT_NEAR(recorded.optimizerOutput.objVal, optimum.optimizerOutput.objVal,
              kSamePointTolerance);
  EXPECT_NEAR(endpointValue(stage.objective), endpointValue(optimal.objective),
              kSamePointTolerance);
  ASSERT_EQ(stage.nonlinearConstraints.size(), 1u);
  EXPECT_NEAR(endpointValue(stage.nonlinearConstraints[0]),
              endpointValue(optimal.nonlinearConstraints[0]), kSamePointTolerance);
  EXPECT_EQ(stateOf(recorded.stages[1], GetParam().unmapped).grid.values.front(),
            GetParam().unmappedStart);
}

// The same optimization, final integration included, run twice on one input
// (its models cached from the first call) ends at the same optimum.
TEST_P(StartOfEveryStage, OfARepeatedOptimizationIsThatOfTheFirst) {
  UserInput::Input input = optimization();
  input.finalIntegration = true;
  const UserOutput::Output first = runTevo(input, quietLogger());
  ASSERT_EQ(first.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const UserOutput::Output second = runTevo(input, quietLogger());
  ASSERT_EQ(second.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_EQ(second.optimizerOutput.objVal, first.optimizerOutput.objVal);
  ASSERT_EQ(second.stages.size(), 2u);
  EXPECT_EQ(endpointValue(second.stages[1].optimizer.nonlinearConstraints.at(0)),
            endpointValue(first.stages[1].optimizer.nonlinearConstraints.at(0)));
  expectSameTrajectories(first, second);
}

// A stage whose objective does not count still names one in its input. Its
// objective is never evaluated, so its record holds the name and one grid
// without a point: no value under that name at all, and so none of another
// variable (the model's first one, which the record held once). Stage 1 of
// the chain names the tank's output y = 2 h (FMU) or the decay's parameter p
// (Mavo), neither of them the model's first variable.
TEST_P(StartOfEveryStage, ObjectiveThatDoesNotCountIsNotRecordedAsAnotherVariable) {
  UserInput::Input input = optimization();
  const bool fmu = GetParam().fmu;
  const std::string named = fmu ? "y" : "p";
  input.stages[0].optimizer.objective =
      UserInput::ConstraintInput(named, UserInput::ConstraintInput::ENDPOINT);
  for (bool finalIntegration : {false, true}) {
    input.finalIntegration = finalIntegration;
    const std::string call = finalIntegration ? "with final integration" : "without";
    const UserOutput::Output result = runTevo(input, quietLogger());
    ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK) << call;
    ASSERT_EQ(result.stages.size(), 2u) << call;
    const UserOutput::ConstraintOutput& objective = result.stages[0].optimizer.objective;
    EXPECT_EQ(objective.name, named) << call;
    ASSERT_EQ(objective.grids.size(), 1u) << call;
    const UserOutput::ConstraintGridOutput& grid = objective.grids[0];
    EXPECT_TRUE(grid.timePoints.empty()) << call;
    EXPECT_TRUE(grid.values.empty()) << call << ": " << grid.values.size() << " values";
    EXPECT_TRUE(grid.lagrangeMultiplier.empty()) << call;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, StartOfEveryStage, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<Chain>& info) {
                           return std::string(info.param.label);
                         });

// What one call gives a model stays with that call: a value that the next
// call's input no longer sets starts from the model's own value again.
// Single stages of duration 1:
//   decay: x' = -p x, model start x(0) = 1, p = 1/2: x(1) = x(0) e^-p.
//   tank:  h' = q - h, model start h(0) = 1, input q = 1/2 held:
//          h(1) = 1/2 + (h(0) - 1/2) e^-1.
//   init_main with its initial section init_section: x' = -k x, y' = x - y,
//          k = 1/2, x(0) from x^3 = x0 = 8 unless given (x(0) = 2), y(0) =
//          2 x(0): x(1) = x(0) e^-k. The section is solved by Newton's method
//          from the initial model's point, which must not be the last call's.
struct Leftover {
  const char* label;
  bool fmu;
  // The parameter of the first call, removed from the input for the second.
  Parameter given;
  // The state to look at, and its value at the end of the stage in a call
  // without `given`.
  const char* state;
  double start;
  double end;
  // The Mavo model and its initial model (none when empty).
  const char* model = "decay";
  const char* initialModel = "";
};

void PrintTo(const Leftover& c, std::ostream* os) {
  *os << c.label;
}

const Leftover kLeftovers[] = {
    {"MavoInitialValue", false, initialValue("x", 2.0), "x", 1.0, std::exp(-0.5)},
    {"MavoTimeInvariantParameter", false, timeInvariant("p", 2.0, 0.0, 4.0), "x", 1.0,
     std::exp(-0.5)},
    {"FmuInitialValue", true, initialValue("h", 2.0), "h", 1.0, 0.5 + 0.5 * std::exp(-1.0)},
    {"FmuInputAsTimeInvariantParameter", true, timeInvariant("q", 2.0, 0.0, 4.0), "h", 1.0,
     0.5 + 0.5 * std::exp(-1.0)},
    {"MavoInitialValueThroughInitialSection", false, initialValue("x", 3.0), "x", 2.0,
     2.0 * std::exp(-0.5), "init_main", "init_section"},
    {"MavoParameterOfInitialSection", false, timeInvariant("x0", 27.0, 0.0, 100.0), "x", 2.0,
     2.0 * std::exp(-0.5), "init_main", "init_section"},
};

class ValueOfOneCall : public fmutest::FmuDirectoryTest,
                       public ::testing::WithParamInterface<Leftover> {};

TEST_P(ValueOfOneCall, DoesNotReachTheNextCall) {
  const Leftover& c = GetParam();
  UserInput::StageInput stage = c.fmu ? stageOver(copyFixture("tank"), true)
                                       : stageOver(kit_test::libraryPath(c.model), false);
  if (*c.initialModel != '\0')
    stage.eso.initialModel = kit_test::libraryPath(c.initialModel);
  // The tank's input q is held at its start value 1/2 by the unit itself.
  stage.integrator.parameters = {c.given};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};

  const UserOutput::Output withGiven = runTevo(input, quietLogger());
  ASSERT_EQ(withGiven.stages.size(), 1u);
  EXPECT_GT(std::abs(call_test::finalValue(withGiven.stages[0], c.state) - c.end),
            100 * kTrajectoryTolerance)
      << "the given value must change the first call's result";

  input.stages[0].integrator.parameters.clear();
  const UserOutput::Output without = runTevo(input, quietLogger());
  ASSERT_EQ(without.stages.size(), 1u);
  EXPECT_NEAR(stateOf(without.stages[0], c.state).grid.values.front(), c.start,
              kTrajectoryTolerance);
  EXPECT_NEAR(call_test::finalValue(without.stages[0], c.state), c.end, kTrajectoryTolerance);

  // A fresh input, whose model is loaded anew, gives the same to the bit.
  UserInput::Input fresh = input;
  fresh.stages[0].esoPtr.reset();
  const UserOutput::Output loadedAnew = runTevo(fresh, quietLogger());
  expectSameTrajectories(loadedAnew, without);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueOfOneCall, ::testing::ValuesIn(kLeftovers),
                         [](const ::testing::TestParamInfo<Leftover>& info) {
                           return std::string(info.param.label);
                         });


// A host that builds a chain by copying a stage it has already run copies
// the stage's cached model with it. Each stage must still run on a model of
// its own: one that the stage before it set a parameter in, or integrated,
// must not be the later stage's. Two stages of duration 1, the second a
// copy of the first after a call, without the first's parameter and with
// the state handed over:
//   decay: x' = -p x, x(0) = 1, p = 2 given in stage 1, the model's 1/2 in
//          stage 2: x(2) = e^-2 e^-1/2.
//   tank:  h' = q - h, h(0) = 1, q = 2 given in stage 1, the unit's 1/2 in
//          stage 2: h(1) = 2 - e^-1, h(2) = 1/2 + (h(1) - 1/2) e^-1.
struct CopiedStage {
  const char* label;
  bool fmu;
  Parameter given;
  const char* state;
  double end;
};

void PrintTo(const CopiedStage& c, std::ostream* os) {
  *os << c.label;
}

const CopiedStage kCopiedStages[] = {
    {"Mavo", false, timeInvariant("p", 2.0, 0.0, 4.0), "x", std::exp(-2.5)},
    {"Fmu", true, timeInvariant("q", 2.0, 0.0, 4.0), "h",
     0.5 + (1.5 - std::exp(-1.0)) * std::exp(-1.0)},
};

class StageCopiedAfterACall : public fmutest::FmuDirectoryTest,
                              public ::testing::WithParamInterface<CopiedStage> {};

TEST_P(StageCopiedAfterACall, RunsOnAModelOfItsOwn) {
  const CopiedStage& c = GetParam();
  UserInput::StageInput stage = c.fmu ? stageOver(copyFixture("tank"), true)
                                       : stageOver(kit_test::libraryPath("decay"), false);
  stage.integrator.parameters = {c.given};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  ASSERT_EQ(runTevo(input, quietLogger()).stages.size(), 1u);
  ASSERT_TRUE(input.stages[0].esoPtr) << "the call caches the stage's model";

  UserInput::StageInput copy = input.stages[0];
  copy.integrator.parameters.clear();
  input.stages[0].mapping.stateNameMapping = {{c.state, c.state}};
  input.stages.push_back(copy);
  const UserOutput::Output chain = runTevo(input, quietLogger());
  ASSERT_EQ(chain.stages.size(), 2u);
  EXPECT_NEAR(call_test::finalValue(chain.stages[1], c.state), c.end, kTrajectoryTolerance);

  // The same chain again, and one whose models are all loaded anew.
  expectSameTrajectories(chain, runTevo(input, quietLogger()));
  UserInput::Input fresh = input;
  for (UserInput::StageInput& s : fresh.stages)
    s.esoPtr.reset();
  expectSameTrajectories(runTevo(fresh, quietLogger()), chain);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StageCopiedAfterACall, ::testing::ValuesIn(kCopiedStages),
                         [](const ::testing::TestParamInfo<CopiedStage>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
