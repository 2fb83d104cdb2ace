// The optimizer side of the conversion: the settings, the objective and
// constraint rules of the container, the stage records with their user
// grids, and the refusal of second order with custom objectives. Stages are
// over the fake linear model (ConverterTestSupport.hpp): objective x at the
// end, a path constraint on z, the control u.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "records/EnumException.hpp"

namespace {

using conversion_test::CapturedConverter;
using conversion_test::expectRaises;
using conversion_test::ScriptedConverter;
using conversion_test::userInput;
using conversion_test::userStage;
using Constraint = UserInput::ConstraintInput;

// Builds a POINT constraint for the named variable; the time is set after construction because the
// constructor only takes a name and a type.
Constraint pointAt(const std::string& name, double time) {
  Constraint c(name, Constraint::POINT);
  c.timePoint = time;
  return c;
}

// The integrator side first, as the conversion road does, then the optimizer.
FactoryInput::OptimizerInput convert(InputConverter& converter, const UserInput::Input& input,
                                     FactoryInput::IntegratorInput* integrator = nullptr) {
  // Runs the integrator side first and hands its result to the optimizer side, which is the order
  // the conversion needs. When asked, a copy of the integrator result goes to the caller before
  // the optimizer side runs, so a test can compare it with the stage records the optimizer side
  // returns.
  FactoryInput::IntegratorInput converted =
      converter.createIntegratorInput(input.runningMode, input.integratorInput, input);
  if (integrator != nullptr)
    *integrator = converted;
  return converter.createOptimizerInput(input.optimizerInput, converted, input);
}

// The point times 0.7, 0.3 and 0.3 (twice, on z and on w) reduce to the sorted grid {0.3, 0.7}:
// the repeated 0.3 appears once, and the path constraint on q adds no time. The constraints
// themselves keep their given order, so index 0 is z at 0.7 and index 2 is the path constraint.
TEST(OptimizerConversion, PointConstraintTimesBecomeTheStageGridOfTheOptimization) {
  UserInput::Input input = userInput({userStage()});
  input.stages[0].optimizer.constraints = {pointAt("z", 0.7), pointAt("w", 0.3),
                                           Constraint("q", Constraint::PATH), pointAt("z", 0.3)};
  ScriptedConverter converter;
  FactoryInput::IntegratorInput integrator;
  const FactoryInput::OptimizerInput converted = convert(converter, input, &integrator);
  ASSERT_EQ(converted.integratorInput.integratorMetaData.stages.size(), 1u);
  EXPECT_EQ(converted.integratorInput.integratorMetaData.stages[0].userGrid,
            (std::vector<double>{0.3, 0.7}));
  // The integrator input handed in keeps its own grid.
  EXPECT_TRUE(integrator.integratorMetaData.stages[0].userGrid.empty());

  // The objective is x at the end of the stage, so its time point is 1.0.
  const FactoryInput::OptimizerMetaDataInput& stage = converted.optimizerMetaData.stages.at(0);
  ASSERT_EQ(stage.constraints.size(), 4u);
  EXPECT_EQ(stage.constraints[0].esoIndex, conversion_test::zIndex);
  EXPECT_EQ(stage.constraints[0].timePoint, 0.7);
  EXPECT_EQ(stage.constraints[0].type, FactoryInput::POINT);
  EXPECT_EQ(stage.constraints[2].type, FactoryInput::PATH);
  EXPECT_EQ(stage.objective.esoIndex, conversion_test::xIndex);
  EXPECT_EQ(stage.objective.timePoint, 1.0);
}

// Each user setting is checked on the converted side; the enums arrive as integer codes, 8 for
// SLSQP and 3 for ADAPT_STRUCTURE, and Maximize turns into minimize being false.
TEST(OptimizerConversion, SettingsAreCopiedAndCoded) {
  UserInput::Input input = userInput({userStage(), userStage()});
  input.stages[1].treatObjective = false;
  input.stages[1].optimizer.structureDetection.maxStructureSteps = 2;
  input.stages[1].optimizer.structureDetection.createContinuousGrids = true;
  UserInput::OptimizerInput& in = input.optimizerInput;
  in.optimizerOptions = {{"max_iter", "30"}};
  in.type = UserInput::OptimizerInput::SLSQP;
  in.optimizationMode = UserInput::OptimizerInput::Maximize;
  in.adaptationOptions.adaptiveStrategy = UserInput::AdaptationOptionsInput::ADAPT_STRUCTURE;
  in.adaptationOptions.adaptationThreshold = 0.2;
  in.adaptationOptions.intermConstraintViolationTolerance = 0.05;
  in.adaptationOptions.numOfIntermPoints = 7;
  in.globalConstraints = {Constraint("y", Constraint::ENDPOINT)};
  ScriptedConverter converter;
  const FactoryInput::OptimizerInput converted = convert(converter, input);
  EXPECT_EQ(converted.optimizerOptions, in.optimizerOptions);
  EXPECT_EQ(converted.type, 8);
  EXPECT_FALSE(converted.minimize);
  EXPECT_EQ(converted.adaptiveStrategy, 3);
  EXPECT_EQ(converted.adaptationThreshold, 0.2);
  EXPECT_EQ(converted.intermConstraintViolationTolerance, 0.05);
  EXPECT_EQ(converted.numOfIntermPoints, 7);
  // Nothing in the input sets the output callback, so it stays off.
  EXPECT_FALSE(converted.outputCallback);

  // The global constraint on y is resolved to its model index and kept apart from the stage
  // constraints.
  const FactoryInput::OptimizerMetaDataInput& md = converted.optimizerMetaData;
  EXPECT_EQ(md.treatObjective, (std::vector<bool>{true, false}));
  ASSERT_EQ(md.constraints.size(), 1u);
  EXPECT_EQ(md.constraints[0].esoIndex, conversion_test::yIndex);
  ASSERT_EQ(md.stages.size(), 2u);
  // A stage that does not treat its objective keeps a default one at 1.0.
  EXPECT_EQ(md.stages[1].objective.esoIndex, 0);
  EXPECT_EQ(md.stages[1].objective.timePoint, 1.0);
  EXPECT_EQ(md.stages[1].maxStructureSteps, 2u);
  EXPECT_TRUE(md.stages[1].createContinuousGrids);
  // The first stage sets no structure steps, so it keeps 0.
  EXPECT_EQ(md.stages[0].maxStructureSteps, 0u);
}

// A value that matches no enumerator of OptimizationMode is refused during conversion, and the
// message names both the value and the enum.
TEST(OptimizerConversion, AnUnknownOptimizationModeIsRefused) {
  UserInput::Input input = userInput({userStage()});
  input.optimizerInput.optimizationMode =
      static_cast<UserInput::OptimizerInput::OptimizationMode>(2);
  ScriptedConverter converter;
  expectRaises<EnumException>([&] { convert(converter, input); },
                              "2 is no member of enum OptimizationMode");
}

// A stage with treatObjective false skips the lookup of its objective, so even an objective
// without a name passes and its index stays 0. Once the flag is on, the same nameless objective
// raises MissingVariableNameException.
TEST(OptimizerConversion, AnObjectiveThatDoesNotCountIsNotLookedUp) {
  UserInput::Input input = userInput({userStage(), userStage()});
  input.stages[1].treatObjective = false;
  input.stages[1].optimizer.objective = Constraint();  // no name at all
  ScriptedConverter converter;
  EXPECT_EQ(convert(converter, input).optimizerMetaData.stages[1].objective.esoIndex, 0);
  input.stages[1].treatObjective = true;
  EXPECT_THROW(convert(converter, input), MissingVariableNameException);
}

// When no stage treats its objective, an optimizer is refused; the sensitivity integration is the
// one type that accepts this.
TEST(OptimizerConversion, AnOptimizationNeedsAnObjectiveExceptForTheSensitivityIntegration) {
  UserInput::Input input = userInput({userStage()});
  input.stages[0].treatObjective = false;
  ScriptedConverter converter;
  expectRaises<NoObjectiveDefinedException>([&] { convert(converter, input); },
                                            "No objecivte defined for optimization problem.");
  input.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
  // With the sensitivity integration, the converted flags are all false, whatever the stage flags
  // say.
  EXPECT_EQ(convert(converter, input).optimizerMetaData.treatObjective, (std::vector<bool>{false}));
  // Every flag stays false for it, whatever the stages say.
  input.stages[0].treatObjective = true;
  EXPECT_EQ(convert(converter, input).optimizerMetaData.treatObjective, (std::vector<bool>{false}));
}

// Even the sensitivity integration needs at least one constraint. With every stage's list empty
// and no global constraints, conversion raises; a single global endpoint constraint is enough.
TEST(OptimizerConversion, EveryOptimizerNeedsAConstraintSomewhere) {
  UserInput::Input input = userInput({userStage(), userStage()});
  for (UserInput::StageInput& stage : input.stages)
    stage.optimizer.constraints.clear();
  input.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
  ScriptedConverter converter;
  EXPECT_THROW(convert(converter, input), NoConstraintDefinedException);
  input.optimizerInput.globalConstraints = {Constraint("y", Constraint::ENDPOINT)};
  EXPECT_EQ(convert(converter, input).optimizerMetaData.constraints.size(), 1u);
}

// Each refusal replaces the previous constraint list, so exactly one rule is broken at a time: a
// constraint on the objective variable x, then a constraint on the control u.
TEST(OptimizerConversion, StageRulesApply) {
  UserInput::Input input = userInput({userStage()});
  input.stages[0].optimizer.constraints = {Constraint("x", Constraint::PATH)};
  ScriptedConverter converter;
  EXPECT_THROW(convert(converter, input), DefinedConstraintForObjectiveException);
  input.stages[0].optimizer.constraints = {Constraint("u", Constraint::PATH)};
  EXPECT_THROW(convert(converter, input), DefinedConstraintForParameterException);
  // q follows u through the algebraic equations alone.
  input.stages[0].optimizer.constraints = {Constraint("z", Constraint::PATH)};
  input.stages[0].optimizer.objective = Constraint("q", Constraint::PATH);
  // With z as the constraint, the only rule left to break is the objective q, which depends
  // directly on the control.
  EXPECT_THROW(convert(converter, input), EndpointConstraintDirectlyDependsOnControlException);
}

// Second reverse order converts when no custom objective lists are set, so the refusal below comes
// from the lists alone. Each surrogate list is tried alone, and switching back to first reverse
// order accepts the same lists.
TEST(OptimizerConversion, SecondOrderIsRefusedWithAnySurrogateFunction) {
  UserInput::Input input = userInput({userStage(), userStage()});
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  ScriptedConverter converter;
  EXPECT_NO_THROW(convert(converter, input));

  const std::string refusal = "Second order is not supported together with custom objective.";
  UserInput::CustomObjectiveInput& custom = input.stages[1].optimizer.customObjectiveInformation;
  custom.penaltyFactor = 0.0;  // the lists count, whatever the factors
  custom.surrogatePenaltyFunctionList = {{"f", {}}};
  expectRaises<InputException>([&] { convert(converter, input); }, refusal);
  custom.surrogatePenaltyFunctionList.clear();
  custom.surrogateStatePenaltyFunctionList = {{"s", {}, {}}};
  expectRaises<InputException>([&] { convert(converter, input); }, refusal);

  input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
  EXPECT_NO_THROW(convert(converter, input));
}

// The state penalty term asks for z at 0.3. That time is in the stage grid only because the point
// constraint on z puts it there, and the request is then given as the position of 0.3 in that
// grid.
TEST(OptimizerConversion, TheCustomObjectiveSeesThePointConstraintTimes) {
  UserInput::Input input = userInput({userStage()});
  input.stages[0].optimizer.constraints = {pointAt("z", 0.3)};
  UserInput::CustomObjectiveInput& custom = input.stages[0].optimizer.customObjectiveInformation;
  custom.statePenaltyFactor = 2.0;
  UserInput::PenaltyFunction term;
  term.parameterName = "z";
  term.n = 1;
  term.A = {{1.0}};
  term.b = {0.0};
  term.xRef = {0.0};
  custom.surrogateStatePenaltyFunctionList = {{"at 0.3", {0.3}, {term}}};
  ScriptedConverter converter;
  const FactoryInput::OptimizerInput converted = convert(converter, input);
  // Stage grid {0, 0.3, 0.5, 1}: 0.3 is the second point.
  EXPECT_EQ(converted.optimizerMetaData.stages[0].customObjective.statePenaltyRequests,
            (std::vector<StatePenaltyRequest>{{"z", {1}}}));
}

// A default Input has no stages, so the optimizer side refuses it at once, even with an empty
// integrator input.
TEST(OptimizerConversion, AnInputWithoutStagesIsRefused) {
  UserInput::Input input;
  InputConverter converter;
  expectRaises<InputException>(
      [&] { converter.createOptimizerInput(input.optimizerInput, {}, input); },
      "The input has no stages; a problem needs at least one stage.");
}

// The integrator result comes from a separate ScriptedConverter, so the captured converter runs
// only the optimizer side and its channel holds that side's output alone. At level 1, second
// reverse order gives the warning for an optimizer, while the sensitivity integration writes
// nothing.
TEST(OptimizerConversion, SecondOrderOptimizationWarnsAtLevelOne) {
  UserInput::Input input = userInput({userStage()});
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  FactoryInput::IntegratorInput integrator;
  {
    ScriptedConverter loader;
    integrator = loader.createIntegratorInput(input.runningMode, input.integratorInput, input);
  }
  CapturedConverter verbose(1);
  verbose.converter.createOptimizerInput(input.optimizerInput, integrator, input);
  EXPECT_EQ(verbose.channel->text,
            "Warning: Second order integration selected without second reverse order.");
  // The text is cleared so the second check sees only the output of the second call.
  verbose.channel->text.clear();
  input.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
  verbose.converter.createOptimizerInput(input.optimizerInput, integrator, input);
  EXPECT_EQ(verbose.channel->text, "");
}

}  // namespace
