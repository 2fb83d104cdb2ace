#include "records/InputDocument.hpp"

#include "records/EnumNames.hpp"
#include "records/JsonDocument.hpp"

namespace {

// Writes each element of a vector field with the writer of its record type.
auto recordWriter(nlohmann::json& document) {
  return [&document](const auto& record, const std::string& prefix) {
    addToJson(document, record, prefix);
  };
}

// The grids of a parameter have no writer of their own: the parameter writer
// writes their fields below each grid's key.
void addGridToJson(nlohmann::json& document, const UserInput::ParameterGridInput& grid,
                   const std::string& prefix) {
  setJsonPath(document, prefix + ".numIntervals", grid.numIntervals);
  setJsonPath(document, prefix + ".pcresolution", grid.pcresolution);
  setJsonPath(document, prefix + ".duration", grid.duration);
  setJsonPath(document, prefix + ".hasFreeDuration", grid.hasFreeDuration);
  setJsonPath(document, prefix + ".approximationType",
              JsonEnumName::approximationType(grid.approximationType));
  setJsonPath(document, prefix + ".timePoints", grid.timePoints);
  setJsonPath(document, prefix + ".values", grid.values);
  setJsonPath(document, prefix + ".lowerBounds", grid.lowerBounds);
  setJsonPath(document, prefix + ".upperBounds", grid.upperBounds);

  const UserInput::AdaptationInput& adapt = grid.adapt;
  setJsonPath(document, prefix + ".adapt.adaptType", enumToString(adapt.adaptType));
  setJsonPath(document, prefix + ".adapt.maxAdaptSteps", adapt.maxAdaptSteps);
  const std::string wave = prefix + ".adapt.adaptWave";
  setJsonPath(document, wave + ".maxRefinementLevel", adapt.adaptWave.maxRefinementLevel);
  setJsonPath(document, wave + ".minRefinementLevel", adapt.adaptWave.minRefinementLevel);
  setJsonPath(document, wave + ".horRefinementDepth", adapt.adaptWave.horRefinementDepth);
  setJsonPath(document, wave + ".verRefinementDepth", adapt.adaptWave.verRefinementDepth);
  setJsonPath(document, wave + ".etres", adapt.adaptWave.etres);
  setJsonPath(document, wave + ".epsilon", adapt.adaptWave.epsilon);
  const std::string sw = prefix + ".adapt.swAdapt";
  setJsonPath(document, sw + ".maxRefinementLevel", adapt.swAdapt.maxRefinementLevel);
  setJsonPath(document, sw + ".includeTol", adapt.swAdapt.includeTol);
}

void addCustomObjectiveToJson(nlohmann::json& document,
                              const UserInput::CustomObjectiveInput& custom,
                              const std::string& prefix) {
  setJsonPath(document, prefix + ".penaltyFactor", custom.penaltyFactor);
  setJsonPath(document, prefix + ".originalObjectiveFactor", custom.originalObjectiveFactor);
  setJsonPath(document, prefix + ".statePenaltyFactor", custom.statePenaltyFactor);
  addVectorToJson(
      document, prefix, "surrogatePenaltyFunctionList", custom.surrogatePenaltyFunctionList,
      [&](const UserInput::SurrogatePenaltyFunction& surrogate, const std::string& key) {
        setJsonPath(document, key + ".name", surrogate.name);
        addVectorToJson(document, key, "penaltyFunctionList", surrogate.penaltyFunctionList,
                        recordWriter(document));
      });
  addVectorToJson(
      document, prefix, "surrogateStatePenaltyFunctionList",
      custom.surrogateStatePenaltyFunctionList,
      [&](const UserInput::SurrogateStatePenaltyFunction& surrogate, const std::string& key) {
        setJsonPath(document, key + ".name", surrogate.name);
        setJsonPath(document, key + ".timePoints", surrogate.timePoints);
        addVectorToJson(document, key, "penaltyFunctionList", surrogate.penaltyFunctionList,
                        recordWriter(document));
      });
}

}  // namespace

void addToJson(nlohmann::json& document, const UserInput::StageInput& stage,
               const std::string& prefix) {
  setJsonPath(document, prefix + ".treatObjective", stage.treatObjective);
  setJsonPath(document, prefix + ".mapping.fullStateMapping", stage.mapping.fullStateMapping);
  addMapToJson(document, prefix + ".mapping", "stateNameMapping", stage.mapping.stateNameMapping);

  setJsonPath(document, prefix + ".eso.model", stage.eso.model);
  setJsonPath(document, prefix + ".eso.initialModel", stage.eso.initialModel);
  setJsonPath(document, prefix + ".eso.type", JsonEnumName::esoType(stage.eso.type));
  if (stage.eso.type == JsonEnumName::kEsoTypeFmi) {
    setJsonPath(document, prefix + ".eso.relativeFmuTolerance", stage.eso.relativeFmuTolerance);
  }

  const UserInput::IntegratorStageInput& integrator = stage.integrator;
  addToJson(document, integrator.duration, prefix + ".integrator.duration");
  addVectorToJson(document, prefix + ".integrator", "parameters", integrator.parameters,
                  recordWriter(document));
  setJsonPath(document, prefix + ".integrator.explicitPlotGrid", integrator.explicitPlotGrid);
  setJsonPath(document, prefix + ".integrator.plotGridResolution", integrator.plotGridResolution);

  const UserInput::OptimizerStageInput& optimizer = stage.optimizer;
  addToJson(document, optimizer.objective, prefix + ".optimizer.objective");
  addVectorToJson(document, prefix + ".optimizer", "constraints", optimizer.constraints,
                  recordWriter(document));
  addCustomObjectiveToJson(document, optimizer.customObjectiveInformation,
                           prefix + ".optimizer.customObjectiveInformation");
  setJsonPath(document, prefix + ".optimizer.structureDetection.maxStructureSteps",
              optimizer.structureDetection.maxStructureSteps);
  setJsonPath(document, prefix + ".optimizer.structureDetection.createContinuousGrids",
              optimizer.structureDetection.createContinuousGrids);
}

void addToJson(nlohmann::json& document, const UserInput::ParameterInput& parameter,
               const std::string& prefix) {
  addNameAndBoundsToJson(document, prefix, parameter);
  setJsonPath(document, prefix + ".value", parameter.value);
  setJsonPath(document, prefix + ".parameterType",
              JsonEnumName::parameterType(parameter.paramType));
  setJsonPath(document, prefix + ".parameterSensitivityType",
              JsonEnumName::parameterSensitivityType(parameter.sensType));
  addVectorToJson(document, prefix, "grids", parameter.grids,
                  [&document](const UserInput::ParameterGridInput& grid, const std::string& key) {
                    addGridToJson(document, grid, key);
                  });
}

void addToJson(nlohmann::json& document, const UserInput::ConstraintInput& constraint,
               const std::string& prefix) {
  addNameAndBoundsToJson(document, prefix, constraint);
  setJsonPath(document, prefix + ".timePoint", constraint.timePoint);
  setJsonPath(document, prefix + ".lagrangeMultiplier", constraint.lagrangeMultiplier);
  setJsonPath(document, prefix + ".lagrangeMultiplierVector", constraint.lagrangeMultiplierVector);
  setJsonPath(document, prefix + ".constraintType", JsonEnumName::constraintType(constraint.type));
  setJsonPath(document, prefix + ".excludeZero", constraint.excludeZero);
}

void addToJson(nlohmann::json& document, const UserInput::IntegratorInput& integrator,
               const std::string& prefix) {
  addMapToJson(document, prefix, "integratorOptions", integrator.integratorOptions);
  setJsonPath(document, prefix + ".integratorType", JsonEnumName::integratorType(integrator.type));
  setJsonPath(document, prefix + ".integrationOrder",
              JsonEnumName::integrationOrder(integrator.order));
  setJsonPath(document, prefix + ".lumoSensitivityStrategy",
              enumToString(integrator.lumoSensitivityStrategy));

  const UserInput::LumoStepControlInput& step = integrator.lumoStepControl;
  const std::string stepPrefix = prefix + ".lumoStepControl";
  setJsonPath(document, stepPrefix + ".orderDependentDivisor",
              optionalToJson(step.orderDependentDivisor));
  setJsonPath(document, stepPrefix + ".orderIndependentDivisor",
              optionalToJson(step.orderIndependentDivisor));
  setJsonPath(document, stepPrefix + ".orderDependentSafety",
              optionalToJson(step.orderDependentSafety));
  setJsonPath(document, stepPrefix + ".orderIndependentSafety",
              optionalToJson(step.orderIndependentSafety));

  const UserInput::DaeInitializationInput& init = integrator.daeInit;
  setJsonPath(document, prefix + ".daeInit.daeInitializationType",
              enumToString(init.daeInitializationType));
  setJsonPath(document, prefix + ".daeInit.linSolver.solverType",
              enumToString(init.linSolver.solverType));
  setJsonPath(document, prefix + ".daeInit.nonLinSolver.solverType",
              enumToString(init.nonLinSolver.solverType));
  setJsonPath(document, prefix + ".daeInit.nonLinSolver.tolerance", init.nonLinSolver.tolerance);
  setJsonPath(document, prefix + ".daeInit.maximumErrorTolerance", init.maximumErrorTolerance);
}

void addToJson(nlohmann::json& document, const UserInput::OptimizerInput& optimizer,
               const std::string& prefix) {
  addMapToJson(document, prefix, "optimizerOptions", optimizer.optimizerOptions);
  setJsonPath(document, prefix + ".optimizationMode",
              JsonEnumName::optimizationMode(optimizer.optimizationMode));
  setJsonPath(document, prefix + ".optimizerType", enumToString(optimizer.type));

  const UserInput::AdaptationOptionsInput& adaptation = optimizer.adaptationOptions;
  setJsonPath(document, prefix + ".adaptationOptions.adaptationThreshold",
              adaptation.adaptationThreshold);
  setJsonPath(document, prefix + ".adaptationOptions.intermConstraintViolationTolerance",
              adaptation.intermConstraintViolationTolerance);
  setJsonPath(document, prefix + ".adaptationOptions.numOfIntermPoints",
              adaptation.numOfIntermPoints);
  setJsonPath(document, prefix + ".adaptationOptions.adaptiveStrategy",
              JsonEnumName::adaptiveStrategy(adaptation.adaptiveStrategy));
  addVectorToJson(document, prefix, "globalConstraints", optimizer.globalConstraints,
                  recordWriter(document));
}

void addToJson(nlohmann::json& document, const UserInput::PenaltyFunction& penalty,
               const std::string& prefix) {
  setJsonPath(document, prefix + ".parameterName", penalty.parameterName);
  setJsonPath(document, prefix + ".n", penalty.n);
  setJsonPath(document, prefix + ".A", matrixToJson(penalty.A));
  setJsonPath(document, prefix + ".b", penalty.b);
  setJsonPath(document, prefix + ".c", penalty.c);
  setJsonPath(document, prefix + ".xRef", penalty.xRef);
}

void writeInputJson(std::ostream& out, const UserInput::Input& input) {
  const std::string root = "debug.input";
  nlohmann::json document;
  addVectorToJson(document, root, "stages", input.stages, recordWriter(document));
  setJsonPath(document, root + ".totalEndTimeLowerBound", input.totalEndTimeLowerBound);
  setJsonPath(document, root + ".totalEndTimeUpperBound", input.totalEndTimeUpperBound);
  setJsonPath(document, root + ".runningMode", JsonEnumName::runningMode(input.runningMode));
  setJsonPath(document, root + ".finalIntegration", input.finalIntegration);

  // One member per entry under the whole key: these keys are library names
  // or paths and may hold dots, so they are members, not key paths.
  nlohmann::json libraryPaths = nlohmann::json::object();
  for (const auto& [key, path] : input.solverLibraryPaths) {
    libraryPaths[key] = path;
  }
  setJsonPath(document, root + ".solverLibraryPaths", std::move(libraryPaths));

  setJsonPath(document, root + ".callback.logFullOutput", input.callback.logFullOutput);
  setJsonPath(document, root + ".callback.path", input.callback.path);
  addToJson(document, input.integratorInput, root + ".integratorInput");
  addToJson(document, input.optimizerInput, root + ".optimizerInput");
  writeJsonDocument(out, document);
}
