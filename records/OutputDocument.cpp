#include "records/OutputDocument.hpp"

#include "records/EnumNames.hpp"
#include "records/JsonDocument.hpp"

namespace {

// Writes each element of a vector field with the writer of its record type.
auto recordWriter(nlohmann::json& document) {
  return [&document](const auto& record, const std::string& prefix) {
    addToJson(document, record, prefix);
  };
}

void addStateGridToJson(nlohmann::json& document, const UserOutput::StateGridOutput& grid,
                        const std::string& prefix) {
  setJsonPath(document, prefix + ".timePoints", grid.timePoints);
  setJsonPath(document, prefix + ".values", grid.values);
}

}  // namespace

void addToJson(nlohmann::json& document, const UserOutput::Output& output,
               const std::string& prefix) {
  addVectorToJson(document, prefix, "stages", output.stages, recordWriter(document));
  setJsonPath(document, prefix + ".totalEndTimeLowerBound", output.totalEndTimeLowerBound);
  setJsonPath(document, prefix + ".totalEndTimeUpperBound", output.totalEndTimeUpperBound);
  setJsonPath(document, prefix + ".runningMode", JsonEnumName::runningMode(output.runningMode));
  setJsonPath(document, prefix + ".finalIntegration", output.finalIntegration);
  setJsonPath(document, prefix + ".integratorOutput.integratorType",
              JsonEnumName::integratorType(output.integratorOutput.type));
  setJsonPath(document, prefix + ".integratorOutput.integrationOrder",
              JsonEnumName::integrationOrder(output.integratorOutput.order));
  setJsonPath(document, prefix + ".solutionTime", output.solutionTime);
  addToJson(document, output.optimizerOutput, prefix + ".optimizerOutput");

  // The entries sit beside the object that holds their count, not inside it.
  setJsonPath(document, prefix + ".solutionHistory.solutionHistorySize",
              output.solutionHistory.size());
  for (std::size_t i = 0; i < output.solutionHistory.size(); ++i) {
    addToJson(document, output.solutionHistory[i],
              prefix + ".solutionHistory_" + std::to_string(i));
  }
}

void addToJson(nlohmann::json& document, const UserOutput::StageOutput& stage,
               const std::string& prefix) {
  setJsonPath(document, prefix + ".treatObjective", stage.treatObjective);
  setJsonPath(document, prefix + ".mapping.fullStateMapping", stage.mapping.fullStateMapping);
  addMapToJson(document, prefix + ".mapping", "stateNameMapping", stage.mapping.stateNameMapping);

  setJsonPath(document, prefix + ".eso.model", stage.eso.model);
  if (stage.eso.type == JsonEnumName::kEsoTypeFmi) {
    setJsonPath(document, prefix + ".eso.relativeFmuTolerance", stage.eso.relativeFmuTolerance);
  }
  setJsonPath(document, prefix + ".eso.type", JsonEnumName::esoType(stage.eso.type));

  const UserOutput::IntegratorStageOutput& integrator = stage.integrator;
  const std::string integratorPrefix = prefix + ".integrator";
  addVectorToJson(document, integratorPrefix, "durations", integrator.durations,
                  recordWriter(document));
  addVectorToJson(document, integratorPrefix, "parameters", integrator.parameters,
                  recordWriter(document));
  addVectorToJson(document, integratorPrefix, "states", integrator.states, recordWriter(document));
  addVectorToJson(document, integratorPrefix, "adjoints", integrator.adjoints,
                  [&document](const UserOutput::StateGridOutput& grid, const std::string& key) {
                    addStateGridToJson(document, grid, key);
                  });
  addStateGridToJson(document, integrator.adjoints2ndOrder, integratorPrefix + ".adjoints2ndOrder");
  setJsonPath(document, prefix + ".stageGrid", stage.stageGrid);

  const UserOutput::OptimizerStageOutput& optimizer = stage.optimizer;
  const std::string optimizerPrefix = prefix + ".optimizer";
  addToJson(document, optimizer.objective, optimizerPrefix + ".objective");
  addVectorToJson(
      document, optimizerPrefix, "customObjectives", optimizer.customObjectives,
      [&document](const UserOutput::CustomObjectiveOutput& custom, const std::string& key) {
        setJsonPath(document, key + ".name", custom.name);
        setJsonPath(document, key + ".value", custom.value);
        addToJson(document, custom.firstSensitivity, key + ".firstSensitivity");
      });
  addVectorToJson(document, optimizerPrefix, "nonlinearConstraints", optimizer.nonlinearConstraints,
                  recordWriter(document));
  addVectorToJson(document, optimizerPrefix, "linearConstraints", optimizer.linearConstraints,
                  recordWriter(document));
}

void addToJson(nlohmann::json& document, const UserOutput::ParameterOutput& parameter,
               const std::string& prefix) {
  addNameAndBoundsToJson(document, prefix, parameter);
  setJsonPath(document, prefix + ".isOptimizationParameter", parameter.isOptimizationParameter);
  setJsonPath(document, prefix + ".value", parameter.value);
  setJsonPath(document, prefix + ".parameterType",
              JsonEnumName::parameterType(parameter.paramType));
  setJsonPath(document, prefix + ".parameterSensitivityType",
              JsonEnumName::parameterSensitivityType(parameter.sensType));
  setJsonPath(document, prefix + ".lagrangeMultiplier", parameter.lagrangeMultiplier);
  // The grids have no writer of their own.
  addVectorToJson(document, prefix, "grids", parameter.grids,
                  [&document](const UserOutput::ParameterGridOutput& grid, const std::string& key) {
                    setJsonPath(document, key + ".numIntervals", grid.numIntervals);
                    setJsonPath(document, key + ".duration", grid.duration);
                    setJsonPath(document, key + ".hasFreeDuration", grid.hasFreeDuration);
                    setJsonPath(document, key + ".isFixed", grid.isFixed);
                    setJsonPath(document, key + ".approximationType",
                                JsonEnumName::approximationType(grid.approximationType));
                    setJsonPath(document, key + ".timePoints", grid.timePoints);
                    setJsonPath(document, key + ".values", grid.values);
                    setJsonPath(document, key + ".lowerBounds", grid.lowerBounds);
                    setJsonPath(document, key + ".upperBounds", grid.upperBounds);
                    setJsonPath(document, key + ".lagrangeMultiplier", grid.lagrangeMultiplier);
                    addVectorToJson(document, key, "firstSensitivities", grid.firstSensitivities,
                                    recordWriter(document));
                  });
}

void addToJson(nlohmann::json& document, const UserOutput::ConstraintOutput& constraint,
               const std::string& prefix) {
  addNameAndBoundsToJson(document, prefix, constraint);
  setJsonPath(document, prefix + ".constraintType", JsonEnumName::constraintType(constraint.type));
  addVectorToJson(
      document, prefix, "grids", constraint.grids,
      [&document](const UserOutput::ConstraintGridOutput& grid, const std::string& key) {
        setJsonPath(document, key + ".timePoints", grid.timePoints);
        setJsonPath(document, key + ".values", grid.values);
        setJsonPath(document, key + ".lagrangeMultiplier", grid.lagrangeMultiplier);
      });
}

void addToJson(nlohmann::json& document, const UserOutput::OptimizerOutput& optimizer,
               const std::string& prefix) {
  setJsonPath(document, prefix + ".optimizerType", enumToString(optimizer.type));
  addVectorToJson(document, prefix, "globalConstraints", optimizer.globalConstraints,
                  recordWriter(document));
  addVectorToJson(document, prefix, "linearConstraints", optimizer.linearConstraints,
                  recordWriter(document));
  setJsonPath(document, prefix + ".objVal", optimizer.objVal);
  setJsonPath(document, prefix + ".resultFlag", enumToString(optimizer.resultFlag));
  setJsonPath(document, prefix + ".intermConstrVio", optimizer.intermConstrVio);

  const UserOutput::SecondOrderOutput& second = optimizer.secondOrder;
  const std::string secondPrefix = prefix + ".secondOrder";
  addMapToJson(document, secondPrefix, "indicesHessian", second.indicesHessian);
  addMatrixToJson(document, secondPrefix, "values", second.values);
  addMatrixToJson(document, secondPrefix, "constParamHessian", second.constParamHessian);
  addMatrixToJson(document, secondPrefix, "compositeAdjoints", second.compositeAdjoints);
}

void addToJson(nlohmann::json& document, const UserOutput::StateOutput& state,
               const std::string& prefix) {
  setJsonPath(document, prefix + ".name", state.name);
  setJsonPath(document, prefix + ".esoIndex", state.esoIndex);
  addStateGridToJson(document, state.grid, prefix + ".grid");
}

void addToJson(nlohmann::json& document, const UserOutput::FirstSensitivityOutput& sensitivity,
               const std::string& prefix) {
  addMapToJson(document, prefix, "mapParamsCols", sensitivity.mapParamsCols);
  addMapToJson(document, prefix, "mapConstrRows", sensitivity.mapConstrRows);
  addMatrixToJson(document, prefix, "values", sensitivity.values);
}

void writeOutputJson(std::ostream& out, const UserOutput::Output& output) {
  nlohmann::json document;
  addToJson(document, output, "debug.output");
  writeJsonDocument(out, document);
}
