// The messages a user meets first, each through a whole call of runTevo: a
// name the model lacks, a value count that does not fit the grid, a model
// path that does not exist (or a file that does not load), a stage without
// a duration, an FMU without inputs. Each message names what the user wrote
// and what would be right; the test compares the whole message that the
// host receives on channel 0, since the message is the product.
//
// Models: the kit's energy_xyz (states x, y, z; parameter u) and
// brusselator32 (64 states u1, v1, u2, v2, ...; parameters A, B, alpha),
// energy (x, J), car (x, v), car_speed_algebraic (x differential, v
// algebraic) and decay (x' = -p x), and the FMU fixture no_inputs.
//
// Several stages: the slips a user of a chain meets (an objective left
// counting on a stage that has none, bounds in the wrong order on a later
// stage, a sensitivity integration without constraints) name the stage and
// the field after the fixed text; so does a constraint on a stage's
// objective, with what works instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::energyProblem;
using call_test::energyStage;
using call_test::kMainLog;
using UserInput::ConstraintInput;
using UserInput::OptimizerInput;
using UserInput::ParameterGridInput;
using UserInput::ParameterInput;

const char* const kInputSection = "exception thrown in input section\n";

class FirstMessagesTest;

struct MessageCase {
  std::string name;
  std::function<UserInput::Input(FirstMessagesTest&)> input;
  // The whole message on channel 0, given the test (for its paths).
  std::function<std::string(FirstMessagesTest&)> message;
};

void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << c.name;
}

class FirstMessagesTest : public fmutest::FmuDirectoryTest,
                          public ::testing::WithParamInterface<MessageCase> {
 protected:
  // The library search adds the conda folders to the names it tries; the
  // messages below are those of a machine without them.
  void SetUp() override {
    fmutest::FmuDirectoryTest::SetUp();
    if (const char* prefix = std::getenv("CONDA_PREFIX")) {
      condaPrefix = prefix;
      unsetenv("CONDA_PREFIX");
    }
  }
  void TearDown() override {
    if (condaPrefix) setenv("CONDA_PREFIX", condaPrefix->c_str(), 1);
    fmutest::FmuDirectoryTest::TearDown();
  }

 public:
  std::string fmu(const std::string& fixture, const std::string& fileName = "") {
    return copyFixture(fixture, fileName);
  }
  const fmutest::fs::path& folder() const { return directory; }
  // A file of the test directory with `text` in it.
  std::string file(const std::string& name, const std::string& text) {
    const fmutest::fs::path path = directory / name;
    std::ofstream(path) << text;
    return path.string();
  }

 private:
  std::optional<std::string> condaPrefix;
};

std::string energy() {
  return kit_test::libraryPath("energy_xyz");
}

// u = 1 on 4 intervals of energy_xyz, simulated over one time unit.
UserInput::Input energySimulation() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {energyStage(1.0, 4, 1.0, false)};
  return input;
}

ParameterInput scalarParameter(const std::string& name, ParameterInput::ParameterType type,
                               double value) {
  ParameterInput parameter;
  parameter.name = name;
  parameter.paramType = type;
  parameter.sensType = ParameterInput::NO;
  parameter.value = value;
  return parameter;
}

UserInput::Input withParameter(UserInput::Input input, const ParameterInput& parameter) {
  input.stages.front().integrator.parameters.push_back(parameter);
  return input;
}

// Minimise y at the end of the second of two stages on energy_xyz, with the
// constraint `constraint` on the second stage.
UserInput::Input twoStageOptimization(const ConstraintInput& constraint) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages = {energyStage(0.5, 2, 1.0, false), energyStage(0.5, 2, 1.0)};
  input.stages[0].mapping.fullStateMapping = true;
  input.stages[1].optimizer.constraints = {constraint};
  input.optimizerInput.type = OptimizerInput::SLSQP;
  return input;
}

// The two stages over car (x' = v, v' = u) and car_speed_algebraic
// (x' = v, 0 = v - u), the first handing over by `mapping`; minimise x at
// the end, with |v| <= 10 on the second stage's path.
UserInput::Input carThenAlgebraicSpeed(const std::map<std::string, std::string>& mapping) {
  ConstraintInput speed("v", ConstraintInput::PATH);
  speed.lowerBound = -10.0;
  speed.upperBound = 10.0;
  UserInput::Input input = twoStageOptimization(speed);
  input.stages[0].eso.model = kit_test::libraryPath("car");
  input.stages[0].mapping.fullStateMapping = false;
  input.stages[0].mapping.stateNameMapping = mapping;
  input.stages[1].eso.model = kit_test::libraryPath("car_speed_algebraic");
  input.stages[1].optimizer.objective = ConstraintInput("x", ConstraintInput::ENDPOINT);
  return input;
}

UserInput::Input withValues(ParameterGridInput::ApproximationType approximation,
                            std::size_t values) {
  UserInput::Input input = energySimulation();
  ParameterGridInput grid(4, approximation);
  grid.values.assign(values, 1.0);
  input.stages.front().integrator.parameters.front().grids = {grid};
  return input;
}

UserInput::Input withModel(const std::string& model) {
  UserInput::Input input = energySimulation();
  input.stages.front().eso.model = model;
  return input;
}

std::string refusal(const std::string& message) {
  return kInputSection + message;
}

// The refusal of a multiple-shooting call without a constraint, where it
// joins nothing for the reason `why`.
std::string noConstraintToJoin(const std::string& why) {
  return refusal(
      "No constraint defined for optimization problem. Some optimizers need at least 1 defined "
      "constraint to run. If the problem is unconstrained, define an unbounded dummy constraint "
      "to optimize. Multiple shooting adds a constraint for each state that a mapping hands over "
      "to the next stage (its join at the stage boundary), but this call has none: " +
      why);
}

std::string notInTheModel(const std::string& name, const std::string& facts) {
  return refusal("The variable name '" + name + "' could not be found in the ESO. " + facts);
}

std::vector<MessageCase> messageCases() {
  return {
      // A name the model lacks: what the input uses it for, on which stage,
      // and the model's names of the kind that would fit.
      {"ObjectiveNotInTheModel",
       [](FirstMessagesTest&) {
         UserInput::Input input = energyProblem(OptimizerInput::SLSQP, 4);
         input.stages[0].optimizer.objective = ConstraintInput("Vol", ConstraintInput::ENDPOINT);
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("Vol",
                              "It names the objective of stage 1 "
                              "(stages[0].optimizer.objective). The variables of the model '" +
                                  energy() + "' are: x, y, z, u.");
       }},
      {"ConstraintOfTheSecondStageNotInTheModel",
       [](FirstMessagesTest&) {
         return twoStageOptimization(ConstraintInput("X", ConstraintInput::ENDPOINT));
       },
       [](FirstMessagesTest&) {
         return notInTheModel("X",
                              "It names a constraint of stage 2 "
                              "(stages[1].optimizer.constraints[0]). The variables of the model '" +
                                  energy() + "' are: x, y, z, u.");
       }},
      {"GlobalConstraintNotInTheModel",
       [](FirstMessagesTest&) {
         UserInput::Input input = energyProblem(OptimizerInput::SLSQP, 4);
         input.optimizerInput.globalConstraints = {ConstraintInput("Y", ConstraintInput::ENDPOINT)};
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("Y",
                              "It names a global constraint (optimizerInput.globalConstraints[0]), "
                              "a variable of the model of stage 1. The variables of the model '" +
                                  energy() + "' are: x, y, z, u.");
       }},
      {"ControlNotInTheModel",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.stages[0].integrator.parameters[0].name = "U";
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("U",
                              "It names a control of stage 1 (stages[0].integrator.parameters[0]): "
                              "a control must name a parameter of the model (an input of an FMU). "
                              "The parameters of the model '" +
                                  energy() + "' are: u.");
       }},
      // A NUL byte in a name is shown as "\0", and the message goes on past
      // it: the reason and the model's names are not lost.
      {"ControlNameWithANulByte",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.stages[0].integrator.parameters[0].name = std::string("u\0x", 3);
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("u\\0x",
                              "It names a control of stage 1 (stages[0].integrator.parameters[0]): "
                              "a control must name a parameter of the model (an input of an FMU). "
                              "The parameters of the model '" +
                                  energy() + "' are: u.");
       }},
      {"TimeInvariantParameterNotInTheModel",
       [](FirstMessagesTest&) {
         return withParameter(energySimulation(),
                              scalarParameter("k", ParameterInput::TIME_INVARIANT, 1.0));
       },
       [](FirstMessagesTest&) {
         return notInTheModel(
             "k",
             "It names a time-invariant parameter of stage 1 "
             "(stages[0].integrator.parameters[1]), which must name a parameter of the model (an "
             "input of an FMU). The parameters of the model '" +
                 energy() + "' are: u.");
       }},
      {"InitialValueNotInTheModel",
       [](FirstMessagesTest&) {
         return withParameter(energySimulation(),
                              scalarParameter("x0", ParameterInput::INITIAL, 1.0));
       },
       [](FirstMessagesTest&) {
         return notInTheModel("x0",
                              "It names an initial value of stage 1 "
                              "(stages[0].integrator.parameters[1]), which must name a state of "
                              "the model. The states of the model '" +
                                  energy() + "' are: x, y, z.");
       }},
      // Of a long list, the nearest names: case ignored, then the model's
      // order among equally near ones.
      {"InitialValueNotInAModelOfManyStates",
       [](FirstMessagesTest&) {
         UserInput::Input input;
         input.runningMode = UserInput::Input::SIMULATION;
         UserInput::StageInput stage;
         stage.eso.model = kit_test::libraryPath("brusselator32");
         stage.integrator.duration.value = 1.0;
         stage.integrator.parameters = {scalarParameter("U1", ParameterInput::INITIAL, 1.0)};
         input.stages = {stage};
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("U1",
                              "It names an initial value of stage 1 "
                              "(stages[0].integrator.parameters[0]), which must name a state of "
                              "the model. The model '" +
                                  kit_test::libraryPath("brusselator32") +
                                  "' has 64 states; the nearest to 'U1' are: u1, v1, u2, u3, u4.");
       }},
      {"MappedStateNotInTheNextStagesModel",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.stages.push_back(energyStage(1.0, 4, 1.0, false));
         input.stages[0].mapping.stateNameMapping = {{"x", "w"}};
         return input;
       },
       [](FirstMessagesTest&) {
         return notInTheModel("w",
                              "It names the state of stage 2 onto which the entry 'x' -> 'w' of "
                              "the stateNameMapping of stage 1 "
                              "(stages[0].mapping.stateNameMapping) maps. The states of the model "
                              "'" +
                                  energy() + "' are: x, y, z.");
       }},
      // Multiple shooting joins what the mappings hand over; a
      // MULTIPLE_SHOOTING constraint of the host's asks for a join of its
      // variable at every later stage, which the second stage's model
      // (energy: x, J) cannot give y ...
      {"ShootingStateNotInALaterStagesModel",
       [](FirstMessagesTest&) {
         UserInput::Input input =
             twoStageOptimization(ConstraintInput("x", ConstraintInput::ENDPOINT));
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.stages[0].mapping.fullStateMapping = false;
         input.stages[0].mapping.stateNameMapping = {{"x", "x"}};
         input.stages[1].eso.model = kit_test::libraryPath("energy");
         input.stages[1].optimizer.objective = ConstraintInput("x", ConstraintInput::ENDPOINT);
         input.optimizerInput.globalConstraints = {
             ConstraintInput("y", ConstraintInput::MULTIPLE_SHOOTING)};
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "The multiple-shooting constraint optimizerInput.globalConstraints[0] joins y at the "
             "start of every later stage, but the model of stage 2 (stages[1].eso) has no "
             "variable y, so multiple shooting joins nothing onto it at the start of stage 2. "
             "Multiple shooting joins every start that the mappings hand over by itself: leave "
             "the constraint out.");
       }},
      // ... nor v, which the second stage's model (car_speed_algebraic:
      // x' = v, 0 = v - u) has, but algebraic.
      {"ShootingStateAlgebraicInALaterStagesModel",
       [](FirstMessagesTest&) {
         UserInput::Input input = carThenAlgebraicSpeed({{"x", "x"}, {"v", "v"}});
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.optimizerInput.globalConstraints = {
             ConstraintInput("v", ConstraintInput::MULTIPLE_SHOOTING)};
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "The multiple-shooting constraint optimizerInput.globalConstraints[0] joins v at the "
             "start of every later stage, but in stage 2 v is an algebraic state of its model, "
             "which the stage derives at its start, so multiple shooting joins nothing onto it at "
             "the start of stage 2. Multiple shooting joins every start that the mappings hand "
             "over by itself: leave the constraint out.");
       }},

      // A start value for what takes none: the stage, the field, what the
      // variable is and what to do.
      {"InitialValueOfAnAlgebraicStateOfALaterStage",
       [](FirstMessagesTest&) {
         UserInput::Input input = carThenAlgebraicSpeed({{"x", "x"}});
         input.stages[1].integrator.parameters.push_back(
             scalarParameter("v", ParameterInput::INITIAL, 1.0));
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "The INITIAL parameter of stage 2 (stages[1].integrator.parameters[1]) names 'v', an "
             "algebraic state of the model: the stage derives it at its start from its "
             "differential states and parameters, and an INITIAL parameter gives the start value "
             "of a differential state only. Remove the parameter, or give the start values of "
             "the differential states that 'v' follows from.");
       }},
      {"InitialValueOfAParameter",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.stages[0].eso.model = kit_test::libraryPath("decay");
         input.stages[0].integrator.parameters = {
             scalarParameter("p", ParameterInput::INITIAL, 1.0)};
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "The INITIAL parameter of stage 1 (stages[0].integrator.parameters[0]) names 'p', a "
             "parameter of the model: a PROFILE or TIME_INVARIANT parameter sets it, and an "
             "INITIAL parameter gives the start value of a differential state only. Remove the "
             "parameter, or make it a TIME_INVARIANT parameter to set 'p'.");
       }},
      // A join among a stage's own constraints, where it joins nothing.
      {"ShootingConstraintAmongAStagesConstraints",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         input.stages[1].optimizer.constraints.push_back(
             ConstraintInput("x", ConstraintInput::MULTIPLE_SHOOTING));
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "The constraint of stage 2 (stages[1].optimizer.constraints[1]) on x has the type "
             "MULTIPLE_SHOOTING, which joins the end of one stage to the start of the next and "
             "so belongs to no one stage: a stage's constraints are of the types PATH, POINT and "
             "ENDPOINT. Give it one of those to bound x in stage 2, or leave it out: multiple "
             "shooting (runningMode MULTIPLE_SHOOTING) joins every state the mappings hand over "
             "by itself.");
       }},

      // Slips on one stage of several: the fixed text, then the stage and
      // the field.
      {"ObjectiveThatCountsButNamesNothing",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         input.stages[0].treatObjective = true;  // the default, left on the first stage
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "A variable name was expected, but none was given. It is the objective of stage 1 "
             "(stages[0].optimizer.objective), which names no variable, while treatObjective is "
             "on for that stage (stages[0].treatObjective, true unless set): its objective takes "
             "part in the problem's objective. Name the objective's variable, or set "
             "treatObjective to false on a stage whose objective does not count.");
       }},
      {"ConstraintThatNamesNothing",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         UserInput::ConstraintInput unnamed = call_test::endpointAtLeast("x", 0.0);
         unnamed.name.clear();
         input.stages[1].optimizer.constraints.push_back(unnamed);
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "A variable name was expected, but none was given. It is constraint 2 of stage 2 "
             "(stages[1].optimizer.constraints[1]), which names no variable. Name the variable "
             "it bounds, or leave the constraint out.");
       }},
      {"ReversedBoundsOfAControlOfTheSecondStage",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         input.stages[1].integrator.parameters[0].lowerBound = 2.0;
         input.stages[1].integrator.parameters[0].upperBound = 1.0;
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "For parameter: u\nParameterInput.lowerBound = 2 is greater than "
             "ParameterInput.upperBound = 1. It is a control of stage 2 "
             "(stages[1].integrator.parameters[0]).");
       }},
      {"ReversedBoundsOfTheSecondStagesDuration",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         ParameterInput& duration = input.stages[1].integrator.duration;
         duration.name = "tf";
         duration.sensType = ParameterInput::FULL;
         duration.lowerBound = 2.0;
         duration.upperBound = 0.5;
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "For parameter: tf\nIntegratorStageInput.duration.lowerBound = 2 is greater than "
             "IntegratorStageInput.duration.upperBound = 0.5. It is the duration of stage 2 "
             "(stages[1].integrator.duration).");
       }},
      // A run without an optimizer still needs a constraint, and says why;
      // an optimization keeps the fixed text.
      {"SensitivityIntegrationWithoutConstraints",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "No constraint defined for optimization problem. Some optimizers need at least 1 "
             "defined constraint to run. If the problem is unconstrained, define an unbounded "
             "dummy constraint to optimize. A sensitivity integration (runningMode "
             "SENSITIVITY_INTEGRATION) runs no optimizer, but it needs a constraint too: it "
             "records the sensitivities of the variables that its constraints name, at their "
             "time points. Name each variable whose sensitivities you want in a constraint of "
             "its stage; without bounds it constrains nothing (ENDPOINT for the end value, PATH "
             "for every point of the stage grid).");
       }},
      {"OptimizationWithoutConstraints",
       [](FirstMessagesTest&) {
         UserInput::Input input = energyProblem(OptimizerInput::SLSQP, 4);
         input.stages[0].optimizer.constraints.clear();
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "No constraint defined for optimization problem. Some optimizers need at least 1 "
             "defined constraint to run. If the problem is unconstrained, define an unbounded "
             "dummy constraint to optimize.");
       }},

      // Multiple shooting with nothing to join has no constraint either,
      // and gets the answer single shooting gives.
      {"MultipleShootingThatJoinsNothingWithoutConstraints",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.stages[0].mapping.fullStateMapping = false;
         input.stages[1].optimizer.constraints.clear();
         return input;
       },
       [](FirstMessagesTest&) {
         return noConstraintToJoin(
             "no mapping hands over a state that the next stage does not start from an INITIAL "
             "parameter of its own.");
       }},
      {"MultipleShootingOfOneStageWithoutConstraints",
       [](FirstMessagesTest&) {
         UserInput::Input input = energyProblem(OptimizerInput::SLSQP, 4);
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.stages[0].optimizer.constraints.clear();
         return input;
       },
       [](FirstMessagesTest&) { return noConstraintToJoin("it has one stage."); }},

      // A variable that is both a stage's objective and one of its
      // constraints: the fixed text, then the stage, the variable and what
      // works instead, which depends on whether the objective counts.
      {"SensitivityIntegrationWhoseConstraintIsItsObjective",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
         input.stages[0].optimizer.objective = ConstraintInput("y", ConstraintInput::ENDPOINT);
         input.stages[0].optimizer.constraints = {ConstraintInput("y", ConstraintInput::ENDPOINT)};
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "Constraint defined that is already an objective: 'y' is the objective of stage 1 "
             "(stages[0].optimizer.objective) and the variable of its constraint "
             "stages[0].optimizer.constraints[0]; a variable of a stage may be the one or the "
             "other, not both. A sensitivity integration (runningMode SENSITIVITY_INTEGRATION) "
             "counts no objective, but records the sensitivities of the objective's variable at "
             "the stage's end as it records those of a constraint's: name 'y' once. Leave the "
             "objective unnamed and keep the constraint, or keep the objective alone where the "
             "call has a constraint elsewhere (on another variable or in another stage; one "
             "without bounds constrains nothing): a call needs at least one.");
       }},
      {"OptimizationThatBoundsItsObjective",
       [](FirstMessagesTest&) {
         UserInput::Input input = energyProblem(OptimizerInput::SLSQP, 4);
         ConstraintInput most("y", ConstraintInput::ENDPOINT);
         most.upperBound = 2.0;
         input.stages[0].optimizer.constraints.push_back(most);
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "Constraint defined that is already an objective: 'y' is the objective of stage 1 "
             "(stages[0].optimizer.objective) and the variable of its constraint "
             "stages[0].optimizer.constraints[1]; a variable of a stage may be the one or the "
             "other, not both. The optimizer already minimises or maximises that value at the "
             "stage's end; to bound it as well, constrain another variable of the model that "
             "equals it (an algebraic state that copies 'y', say) and keep 'y' as the "
             "objective.");
       }},
      {"UncountedObjectiveThatIsAlsoAConstraint",
       [](FirstMessagesTest&) {
         UserInput::Input input = twoStageOptimization(call_test::endpointAtLeast("x", 1.0));
         input.stages[0].optimizer.objective = ConstraintInput("x", ConstraintInput::ENDPOINT);
         input.stages[0].optimizer.constraints = {ConstraintInput("x", ConstraintInput::ENDPOINT)};
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal(
             "Constraint defined that is already an objective: 'x' is the objective of stage 1 "
             "(stages[0].optimizer.objective) and the variable of its constraint "
             "stages[0].optimizer.constraints[0]; a variable of a stage may be the one or the "
             "other, not both. The objective of that stage does not count "
             "(stages[0].treatObjective is false): leave it unnamed and keep the constraint.");
       }},

      // A value count that does not fit the grid: the count given and the
      // count needed, after the fixed text.
      {"TooManyValuesOnAPiecewiseConstantGrid",
       [](FirstMessagesTest&) { return withValues(ParameterGridInput::PIECEWISE_CONSTANT, 10); },
       [](FirstMessagesTest&) {
         return refusal(
             "For parameter: u\nFor ParameterGridInput::ApproximationType: PIECEWISE_CONSTANT: "
             "values.size() == 10does not match convertedInput.timePoints.size(). The grid has 10 "
             "values, but a PIECEWISE_CONSTANT grid of 4 intervals needs 4, one per interval.");
       }},
      {"TooFewValuesOnAPiecewiseLinearGrid",
       [](FirstMessagesTest&) { return withValues(ParameterGridInput::PIECEWISE_LINEAR, 4); },
       [](FirstMessagesTest&) {
         return refusal(
             "For parameter: u\nFor ParameterGridInput::ApproximationType: PIECEWISE_LINEAR: "
             "values.size() == 4does not match convertedInput.timePoints.size(). The grid has 4 "
             "values, but a PIECEWISE_LINEAR grid of 4 intervals needs 5, one per grid point.");
       }},

      // A model path that does not exist is said to be so; the hint about
      // dependencies is for a file that exists and still does not load.
      {"ModelPathThatDoesNotExist",
       [](FirstMessagesTest&) { return withModel("../build/libnothere.so"); },
       [](FirstMessagesTest&) {
         return "Unable to load ../build/libnothere.so. Errorcode: ../build/libnothere.so: cannot "
                "open shared object file: No such file or directory. The file "
                "'../build/libnothere.so' does not exist (a relative path is read from the "
                "working directory '" +
                std::filesystem::current_path().string() +
                "'), nor do '../build/libnothere.so.so' and '../build/liblibnothere.so.so'.";
       }},
      {"AbsoluteModelPathThatDoesNotExist",
       [](FirstMessagesTest& test) { return withModel((test.folder() / "libm.so").string()); },
       [](FirstMessagesTest& test) {
         const std::string path = (test.folder() / "libm.so").string();
         const std::string folder = test.folder().string();
         return "Unable to load " + path + ". Errorcode: " + path +
                ": cannot open shared object file: No such file or directory. The file '" + path +
                "' does not exist, nor do '" + path + ".so' and '" + folder + "/liblibm.so.so'.";
       }},
      {"ModelFileThatIsNoLibrary",
       [](FirstMessagesTest& test) {
         return withModel(test.file("libtext.so", std::string(200, 'x') + "\n"));
       },
       [](FirstMessagesTest& test) {
         const std::string path = (test.folder() / "libtext.so").string();
         return "Unable to load " + path + ". Errorcode: " + path +
                ": invalid ELF header. Please check for unsolved dependecies.";
       }},
      // An FMU left at eso.type MAVO (the default) fails to load as a
      // library; what the file is and the fix follow the loader's text.
      // It is known by its zip header, whatever its name, or by its name.
      {"FmuGivenAsAModelLibrary",
       [](FirstMessagesTest& test) { return withModel(test.fmu("tank")); },
       [](FirstMessagesTest& test) {
         const std::string path = (test.folder() / "tank.fmu").string();
         return "Unable to load " + path + ". Errorcode: " + path +
                ": invalid ELF header. Please check for unsolved dependecies. The file '" + path +
                "' is a zip archive, as an FMU is, not a model library: eso.type is MAVO, which "
                "loads a model library; for an FMU set eso.type to FMI.";
       }},
      {"FmuUnderALibrarysNameGivenAsAModelLibrary",
       [](FirstMessagesTest& test) { return withModel(test.fmu("tank", "libtank.so")); },
       [](FirstMessagesTest& test) {
         const std::string path = (test.folder() / "libtank.so").string();
         return "Unable to load " + path + ". Errorcode: " + path +
                ": invalid ELF header. Please check for unsolved dependecies. The file '" + path +
                "' is a zip archive, as an FMU is, not a model library: eso.type is MAVO, which "
                "loads a model library; for an FMU set eso.type to FMI.";
       }},
      {"FileNamedAsAnFmuGivenAsAModelLibrary",
       [](FirstMessagesTest& test) {
         return withModel(test.file("unit.fmu", std::string(200, 'x') + "\n"));
       },
       [](FirstMessagesTest& test) {
         const std::string path = (test.folder() / "unit.fmu").string();
         return "Unable to load " + path + ". Errorcode: " + path +
                ": invalid ELF header. Please check for unsolved dependecies. The file '" + path +
                "' is named as an FMU is (.fmu), not a model library: eso.type is MAVO, which "
                "loads a model library; for an FMU set eso.type to FMI.";
       }},

      // A stage without a duration: the rule alone, without an empty
      // "For parameter: " line for the unnamed duration.
      {"StageWithoutADuration",
       [](FirstMessagesTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().integrator.duration.value = 0.0;
         return input;
       },
       [](FirstMessagesTest&) {
         return refusal("The stage duration must be greater than 0, but it is 0.");
       }},

      {"FmuWithoutInputs",
       [](FirstMessagesTest& test) {
         UserInput::Input input = withModel(test.fmu("no_inputs"));
         input.stages.front().eso.type = UserInput::EsoInput::FMI;
         input.stages.front().eso.relativeFmuTolerance = 1e-8;
         return input;
       },
       [](FirstMessagesTest&) {
         return std::string(
             "No variable has causality=input in the FMU's model description xml! Tevo needs at "
             "least one input: the inputs are the model's parameters, which the PROFILE and "
             "TIME_INVARIANT parameters of a stage set. Declare each quantity to be optimised or "
             "set (a control u, say) as a variable of type Real with causality=\"input\", and "
             "export the unit again.");
       }},
  };
}

TEST_P(FirstMessagesTest, NamesWhatWasWrittenAndWhatWouldBeRight) {
  const MessageCase& c = GetParam();
  const UserInput::Input input = c.input(*this);
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  const std::string expected = c.message(*this);
  std::vector<std::string> mainLog;
  for (const auto& entry : logger->journal->entries)
    if (entry.first == kMainLog) mainLog.push_back(entry.second);
  EXPECT_NE(std::find(mainLog.begin(), mainLog.end(), expected), mainLog.end())
      << "expected on channel 0:\n" << expected << "\nchannel 0:\n"
      << ::testing::PrintToString(mainLog);
  // Refused before any run.
  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(logger->getRhsCalls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FirstMessagesTest, ::testing::ValuesIn(messageCases()),
                         [](const ::testing::TestParamInfo<MessageCase>& info) {
                           return info.param.name;
                         });

}  // namespace
