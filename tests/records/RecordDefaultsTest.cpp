// Defaults of the public records and their two checking constructors.
//
// The result records' defaults are the library's contract (a result that no
// run filled says FAILED). The input records' defaults are this library's
// choices for values a host leaves out; they are checked here so that no
// member is left without one.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

// The tests below compare the default bounds against these two values exactly with EXPECT_EQ, so a
// header default that moves by any amount fails here.
constexpr double kNoLowerBound = -1e300;
constexpr double kNoUpperBound = 1e300;

// With one interval and PIECEWISE_LINEAR, the constructor must keep both arguments and give every
// other member its default. That includes the two adaptation records nested in adapt, which are
// checked one member at a time.
TEST(ParameterGridInputConstructor, SetsTheArgumentsAndTheDefaults) {
  const UserInput::ParameterGridInput grid(1, UserInput::ParameterGridInput::PIECEWISE_LINEAR);
  EXPECT_EQ(grid.numIntervals, 1u);
  EXPECT_EQ(grid.approximationType, UserInput::ParameterGridInput::PIECEWISE_LINEAR);
  // pcresolution is compared with a plain int literal, while numIntervals and maxAdaptSteps are
  // compared with unsigned literals to match their types.
  EXPECT_EQ(grid.pcresolution, 1);
  EXPECT_TRUE(grid.timePoints.empty());
  EXPECT_TRUE(grid.values.empty());
  EXPECT_TRUE(grid.lowerBounds.empty());
  EXPECT_TRUE(grid.upperBounds.empty());
  EXPECT_EQ(grid.duration, 0.0);
  EXPECT_FALSE(grid.hasFreeDuration);
  EXPECT_EQ(grid.adapt.adaptType, UserInput::AdaptationInput::WAVELET);
  EXPECT_EQ(grid.adapt.maxAdaptSteps, 1u);
  EXPECT_EQ(grid.adapt.adaptWave.maxRefinementLevel, 10);
  EXPECT_EQ(grid.adapt.adaptWave.minRefinementLevel, 3);
  EXPECT_EQ(grid.adapt.adaptWave.horRefinementDepth, 1);
  EXPECT_EQ(grid.adapt.adaptWave.verRefinementDepth, 1);
  // EXPECT_EQ on doubles is exact, so these literals must equal the header's initialisers to the
  // last bit.
  EXPECT_EQ(grid.adapt.adaptWave.etres, 1e-8);
  EXPECT_EQ(grid.adapt.adaptWave.epsilon, 0.9);
  EXPECT_EQ(grid.adapt.swAdapt.maxRefinementLevel, 10);
  EXPECT_EQ(grid.adapt.swAdapt.includeTol, 0.001);
}

// Each approximation type is tried, so the check against zero intervals cannot depend on the type
// the constructor is given.
TEST(ParameterGridInputConstructor, RefusesZeroIntervalsWhateverTheApproximation) {
  for (auto approximation : {UserInput::ParameterGridInput::PIECEWISE_CONSTANT,
                             UserInput::ParameterGridInput::PIECEWISE_LINEAR}) {
    try {
      // If construction succeeds, ADD_FAILURE records a failure and the loop goes on to the next
      // type. Any exception that is not std::invalid_argument escapes the catch and fails the
      // test.
      UserInput::ParameterGridInput grid(0, approximation);
      ADD_FAILURE() << "no exception for approximation " << approximation;
    } catch (const std::invalid_argument& error) {
      // The message is compared as an exact C string, so rewording it in the constructor breaks
      // this test.
      EXPECT_STREQ(error.what(), "ParameterGridInput requires at least one interval");
    }
  }
}

// A constraint built from a name and a type keeps both. It starts with the sentinel bounds, no
// scaling, time point zero and no multipliers.
TEST(ConstraintInputConstructor, SetsTheArgumentsAndTheDefaults) {
  const UserInput::ConstraintInput constraint("x", UserInput::ConstraintInput::POINT);
  EXPECT_EQ(constraint.name, "x");
  EXPECT_EQ(constraint.type, UserInput::ConstraintInput::POINT);
  EXPECT_EQ(constraint.lowerBound, kNoLowerBound);
  EXPECT_EQ(constraint.upperBound, kNoUpperBound);
  // Both scalings are optionals. has_value false means no scaling was given, which is not the same
  // as a scaling of zero.
  EXPECT_FALSE(constraint.lowerScaling.has_value());
  EXPECT_FALSE(constraint.upperScaling.has_value());
  EXPECT_EQ(constraint.timePoint, 0.0);
  EXPECT_EQ(constraint.lagrangeMultiplier, 0.0);
  EXPECT_TRUE(constraint.lagrangeMultiplierVector.empty());
  EXPECT_FALSE(constraint.excludeZero);
}

// All four constraint types are tried with an empty name, and each must throw the same
// invalid_argument with the exact message below.
TEST(ConstraintInputConstructor, RefusesAnEmptyNameWhateverTheType) {
  for (auto type : {UserInput::ConstraintInput::PATH, UserInput::ConstraintInput::POINT,
                    UserInput::ConstraintInput::ENDPOINT,
                    UserInput::ConstraintInput::MULTIPLE_SHOOTING}) {
    try {
      UserInput::ConstraintInput constraint("", type);
      ADD_FAILURE() << "no exception for type " << type;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "ConstraintInput requires a variable name");
    }
  }
}

// A default-constructed Output reports FAILED, so a result that no run wrote into cannot pass for
// a success. Its other members are checked too, so the whole default is fixed.
TEST(OutputDefaults, ResultThatNoRunFilledSaysFailed) {
  const UserOutput::Output output;
  EXPECT_TRUE(output.solutionHistory.empty());
  EXPECT_TRUE(output.stages.empty());
  EXPECT_EQ(output.totalEndTimeLowerBound, kNoLowerBound);
  EXPECT_EQ(output.totalEndTimeUpperBound, kNoUpperBound);
  // finalIntegration is true by default here, as it is on the default Input checked in the last
  // test.
  EXPECT_TRUE(output.finalIntegration);
  EXPECT_EQ(output.runningMode, UserOutput::Output::SINGLE_SHOOTING);
  EXPECT_EQ(output.integratorOutput.type, UserOutput::IntegratorOutput::LUMO);
  EXPECT_EQ(output.integratorOutput.order, UserOutput::IntegratorOutput::ZEROTH);
  EXPECT_EQ(output.optimizerOutput.type, UserOutput::OptimizerOutput::SNOPT);
  EXPECT_EQ(output.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  EXPECT_TRUE(output.optimizerOutput.globalConstraints.empty());
  EXPECT_TRUE(output.optimizerOutput.linearConstraints.empty());
  EXPECT_EQ(output.optimizerOutput.objVal, 0.0);
  EXPECT_EQ(output.optimizerOutput.intermConstrVio, 0.0);
  EXPECT_TRUE(output.optimizerOutput.secondOrder.indicesHessian.empty());
  EXPECT_TRUE(output.optimizerOutput.secondOrder.values.empty());
  EXPECT_TRUE(output.optimizerOutput.secondOrder.constParamHessian.empty());
  EXPECT_TRUE(output.optimizerOutput.secondOrder.compositeAdjoints.empty());
}

// A default stage treats its objective and holds no model pointer. Its objective is a nameless
// PATH constraint with the sentinel bounds.
TEST(OutputDefaults, StageHasAnUnboundedPathObjective) {
  const UserOutput::StageOutput stage;
  EXPECT_TRUE(stage.treatObjective);
  EXPECT_FALSE(stage.mapping.fullStateMapping);
  EXPECT_TRUE(stage.mapping.stateNameMapping.empty());
  EXPECT_TRUE(stage.eso.model.empty());
  EXPECT_EQ(stage.eso.type, UserOutput::EsoOutput::MAVO);
  EXPECT_EQ(stage.eso.relativeFmuTolerance, 0.0);
  // esoPtr is tested through its boolean conversion, which is false while it points to nothing.
  EXPECT_FALSE(stage.esoPtr);
  EXPECT_TRUE(stage.stageGrid.empty());
  const UserOutput::ConstraintOutput& objective = stage.optimizer.objective;
  EXPECT_TRUE(objective.name.empty());
  EXPECT_EQ(objective.lowerBound, kNoLowerBound);
  EXPECT_EQ(objective.upperBound, kNoUpperBound);
  EXPECT_FALSE(objective.lowerScaling.has_value());
  EXPECT_FALSE(objective.upperScaling.has_value());
  EXPECT_TRUE(objective.grids.empty());
  EXPECT_EQ(objective.type, UserOutput::ConstraintOutput::PATH);
}

// A default output parameter is an optimisation parameter of type PROFILE with sensitivity FULL.
// These type and sensitivity defaults match those of ParameterInput in the last test.
TEST(OutputDefaults, ParameterIsAFullySensitiveProfile) {
  const UserOutput::ParameterOutput parameter;
  EXPECT_TRUE(parameter.isOptimizationParameter);
  EXPECT_EQ(parameter.lowerBound, kNoLowerBound);
  EXPECT_EQ(parameter.upperBound, kNoUpperBound);
  EXPECT_FALSE(parameter.lowerScaling.has_value());
  EXPECT_FALSE(parameter.upperScaling.has_value());
  EXPECT_EQ(parameter.value, 0.0);
  EXPECT_EQ(parameter.paramType, UserOutput::ParameterOutput::PROFILE);
  EXPECT_EQ(parameter.sensType, UserOutput::ParameterOutput::FULL);
  EXPECT_EQ(parameter.lagrangeMultiplier, 0.0);

  // Unlike ParameterGridInput, an output grid is default-constructible and starts with zero
  // intervals. The input grid's constructor refuses zero intervals.
  const UserOutput::ParameterGridOutput grid;
  EXPECT_EQ(grid.numIntervals, 0u);
  EXPECT_FALSE(grid.isFixed);
  EXPECT_EQ(grid.duration, 0.0);
  EXPECT_FALSE(grid.hasFreeDuration);
  EXPECT_EQ(grid.approximationType, UserOutput::ParameterGridOutput::PIECEWISE_CONSTANT);
}

// A default input is a complete single-shooting problem description apart
// from what only the host can know (models, variables, durations).
TEST(InputDefaults, LeaveNoMemberUnset) {
  // The top-level input holds no stages. Its integrator and optimizer records are reached below
  // through references, so each nested default is checked in place.
  const UserInput::Input input;
  EXPECT_TRUE(input.stages.empty());
  EXPECT_EQ(input.totalEndTimeLowerBound, kNoLowerBound);
  EXPECT_EQ(input.totalEndTimeUpperBound, kNoUpperBound);
  EXPECT_EQ(input.runningMode, UserInput::Input::SINGLE_SHOOTING);
  EXPECT_TRUE(input.finalIntegration);
  EXPECT_FALSE(input.callback.logFullOutput);

  const UserInput::IntegratorInput& integrator = input.integratorInput;
  EXPECT_EQ(integrator.type, UserInput::IntegratorInput::LUMO);
  EXPECT_EQ(integrator.order, UserInput::IntegratorInput::ZEROTH);
  EXPECT_EQ(integrator.lumoSensitivityStrategy, UserInput::IntegratorInput::FAST_SENSITIVITIES);
  // orderDependentDivisor is an optional that stays unset by default.
  EXPECT_FALSE(integrator.lumoStepControl.orderDependentDivisor.has_value());
  EXPECT_EQ(integrator.daeInit.daeInitializationType, UserInput::DaeInitializationInput::BLOCK);
  EXPECT_EQ(integrator.daeInit.linSolver.solverType, UserInput::LinearSolverInput::KLU);
  EXPECT_EQ(integrator.daeInit.nonLinSolver.solverType, UserInput::NonLinearSolverInput::CMINPACK);
  EXPECT_EQ(integrator.daeInit.nonLinSolver.tolerance, 1e-10);
  EXPECT_EQ(integrator.daeInit.maximumErrorTolerance, 1e-10);

  const UserInput::OptimizerInput& optimizer = input.optimizerInput;
  // The default Input names IPOPT, while a default Output reports SNOPT, so the two records'
  // defaults differ on the optimizer type.
  EXPECT_EQ(optimizer.type, UserInput::OptimizerInput::IPOPT);
  EXPECT_EQ(optimizer.optimizationMode, UserInput::OptimizerInput::Minimize);
  EXPECT_EQ(optimizer.adaptationOptions.adaptationThreshold, 0.01);
  EXPECT_EQ(optimizer.adaptationOptions.intermConstraintViolationTolerance, 0.1);
  EXPECT_EQ(optimizer.adaptationOptions.numOfIntermPoints, 4u);
  EXPECT_EQ(optimizer.adaptationOptions.adaptiveStrategy,
            UserInput::AdaptationOptionsInput::NOADAPTATION);

  // StageInput, ParameterInput and PenaltyFunction are built on their own because a default Input
  // has no stage to read them from.
  const UserInput::StageInput stage;
  EXPECT_TRUE(stage.treatObjective);
  EXPECT_FALSE(stage.mapping.fullStateMapping);
  EXPECT_EQ(stage.eso.type, UserInput::EsoInput::MAVO);
  EXPECT_EQ(stage.eso.relativeFmuTolerance, 0.0);
  EXPECT_EQ(stage.integrator.plotGridResolution, 1u);
  // The stage duration is a DURATION parameter, fixed until the host frees it.
  EXPECT_EQ(stage.integrator.duration.paramType, UserInput::ParameterInput::DURATION);
  // This sensitivity type is NO, while a default ParameterInput, checked below, has sensType FULL.
  EXPECT_EQ(stage.integrator.duration.sensType, UserInput::ParameterInput::NO);
  EXPECT_EQ(stage.optimizer.structureDetection.maxStructureSteps, 0u);
  EXPECT_FALSE(stage.optimizer.structureDetection.createContinuousGrids);
  // The original objective factor defaults to one, and both penalty factors default to zero.
  EXPECT_EQ(stage.optimizer.customObjectiveInformation.originalObjectiveFactor, 1.0);
  EXPECT_EQ(stage.optimizer.customObjectiveInformation.penaltyFactor, 0.0);
  EXPECT_EQ(stage.optimizer.customObjectiveInformation.statePenaltyFactor, 0.0);

  const UserInput::ParameterInput parameter;
  EXPECT_EQ(parameter.lowerBound, kNoLowerBound);
  EXPECT_EQ(parameter.upperBound, kNoUpperBound);
  EXPECT_EQ(parameter.value, 0.0);
  EXPECT_EQ(parameter.paramType, UserInput::ParameterInput::PROFILE);
  EXPECT_EQ(parameter.sensType, UserInput::ParameterInput::FULL);

  // Both members of PenaltyFunction start at zero.
  const UserInput::PenaltyFunction penalty;
  EXPECT_EQ(penalty.n, 0);
  EXPECT_EQ(penalty.c, 0.0);
}

}  // namespace
