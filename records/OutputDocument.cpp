/*
 * Writes a result record as the "debug.output" JSON document. writeOutputJson first walks the
 * whole record through checkEnums, looking up every enum name that can raise, and only then starts
 * writeJsonDocument. Each record writer builds a JsonObject of its fields at dotted paths and
 * writes it at once; nested records are written by records() or a lambda calling the next writer,
 * from the result down through stages, parameters, grids and sensitivities. The history is written
 * by writeOutput calling itself for each entry.
 */
#include "records/OutputDocument.hpp"

#include <string>

#include "records/EnumNames.hpp"
#include "records/JsonDocument.hpp"

namespace {

using namespace json_value;

// ---- enum fields, in the writers' order ----------------------------------------
//
// Every enum name is looked up here once before any text is made, in the
// order in which the record writers below name their keys (the order of
// the document's key lists), so that the first field outside its enum
// decides the exception and nothing reaches the stream.

void checkEnums(const UserOutput::ParameterOutput& parameter) {
  // A parameter's own two enums come before its grids' approximation types, in the order
  // writeParameter and writeParameterGrid name them.
  JsonEnumName::parameterType(parameter.paramType);
  JsonEnumName::parameterSensitivityType(parameter.sensType);
  for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
    JsonEnumName::approximationType(grid.approximationType);
}

void checkEnums(const UserOutput::ConstraintOutput& constraint) {
  JsonEnumName::constraintType(constraint.type);
}

// The model type is not checked: esoType gives the empty string for an unknown value instead of
// raising.
void checkEnums(const UserOutput::StageOutput& stage) {
  for (const UserOutput::ParameterOutput& duration : stage.integrator.durations)
    checkEnums(duration);
  for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
    checkEnums(parameter);
  // The objective is a ConstraintOutput, so its constraint type is checked like any other
  // constraint's.
  checkEnums(stage.optimizer.objective);
  for (const UserOutput::ConstraintOutput& constraint : stage.optimizer.nonlinearConstraints)
    checkEnums(constraint);
  for (const UserOutput::ConstraintOutput& constraint : stage.optimizer.linearConstraints)
    checkEnums(constraint);
}

void checkEnums(const UserOutput::Output& output) {
  for (const UserOutput::StageOutput& stage : output.stages) checkEnums(stage);
  JsonEnumName::runningMode(output.runningMode);
  JsonEnumName::integratorType(output.integratorOutput.type);
  JsonEnumName::integrationOrder(output.integratorOutput.order);
  const UserOutput::OptimizerOutput& optimizer = output.optimizerOutput;
  // The result of enumToString is discarded; it is called only so that whatever it raises is
  // raised here, as writeOptimizer would raise it.
  enumToString(optimizer.type);
  for (const UserOutput::ConstraintOutput& constraint : optimizer.globalConstraints)
    checkEnums(constraint);
  for (const UserOutput::ConstraintOutput& constraint : optimizer.linearConstraints)
    checkEnums(constraint);
  enumToString(optimizer.resultFlag);
  // Each history entry is checked as a whole result, its own history included.
  for (const UserOutput::Output& entry : output.solutionHistory) checkEnums(entry);
}

// ---- the record writers --------------------------------------------------------
//
// Each writes the object of one record: its keys as the document's key
// lists name them, relative to the record's own key.

void writeOutput(JsonWriter& writer, const UserOutput::Output& output);

// Shared by ParameterOutput and ConstraintOutput. An unset scaling is written as null.
template <class Record>
void setNameAndBounds(JsonObject& object, const Record& record) {
  object.set("name", text(record.name));
  object.set("lowerBound", number(record.lowerBound));
  object.set("upperBound", number(record.upperBound));
  object.set("lowerScaling", optionalNumber(record.lowerScaling));
  object.set("upperScaling", optionalNumber(record.upperScaling));
}

void writeSensitivity(JsonWriter& writer, const UserOutput::FirstSensitivityOutput& sensitivity) {
  JsonObject object;
  // A map {2→5, 7→1} gives mapParamsColsSize 2, mapParamsCols_0 "2|5" and mapParamsCols_1 "7|1".
  object.set("mapParamsCols", entries("mapParamsCols", sensitivity.mapParamsCols));
  object.set("mapConstrRows", entries("mapConstrRows", sensitivity.mapConstrRows));
  object.set("values", rows("values", sensitivity.values));
  object.write(writer);
}

// A parameter's grids have no writer of their own in the key lists.
void writeParameterGrid(JsonWriter& writer, const UserOutput::ParameterGridOutput& grid) {
  JsonObject object;
  object.set("numIntervals", count(grid.numIntervals));
  object.set("duration", number(grid.duration));
  object.set("hasFreeDuration", flag(grid.hasFreeDuration));
  object.set("isFixed", flag(grid.isFixed));
  // The enum name is looked up when the member is set, not when it is written. By then the text is
  // already streaming, which is why checkEnums must run first.
  object.set("approximationType", text(JsonEnumName::approximationType(grid.approximationType)));
  object.set("timePoints", numbers(grid.timePoints));
  object.set("values", numbers(grid.values));
  object.set("lowerBounds", numbers(grid.lowerBounds));
  object.set("upperBounds", numbers(grid.upperBounds));
  object.set("lagrangeMultiplier", numbers(grid.lagrangeMultiplier));
  // With 12 sensitivities the members run firstSensitivities_0, _1, _10, _11, _2, and so on.
  object.set("firstSensitivities",
             records("firstSensitivities", grid.firstSensitivities, writeSensitivity));
  object.write(writer);
}

void writeParameter(JsonWriter& writer, const UserOutput::ParameterOutput& parameter) {
  JsonObject object;
  setNameAndBounds(object, parameter);
  object.set("isOptimizationParameter", flag(parameter.isOptimizationParameter));
  object.set("value", number(parameter.value));
  object.set("parameterType", text(JsonEnumName::parameterType(parameter.paramType)));
  object.set("parameterSensitivityType",
             text(JsonEnumName::parameterSensitivityType(parameter.sensType)));
  object.set("lagrangeMultiplier", number(parameter.lagrangeMultiplier));
  // A parameter without grids still gets the object {"gridsSize": 0}.
  object.set("grids", records("grids", parameter.grids, writeParameterGrid));
  object.write(writer);
}

void writeConstraintGrid(JsonWriter& writer, const UserOutput::ConstraintGridOutput& grid) {
  JsonObject object;
  object.set("timePoints", numbers(grid.timePoints));
  object.set("values", numbers(grid.values));
  object.set("lagrangeMultiplier", numbers(grid.lagrangeMultiplier));
  object.write(writer);
}

void writeConstraint(JsonWriter& writer, const UserOutput::ConstraintOutput& constraint) {
  JsonObject object;
  setNameAndBounds(object, constraint);
  object.set("constraintType", text(JsonEnumName::constraintType(constraint.type)));
  object.set("grids", records("grids", constraint.grids, writeConstraintGrid));
  object.write(writer);
}

void writeStateGrid(JsonWriter& writer, const UserOutput::StateGridOutput& grid) {
  JsonObject object;
  object.set("timePoints", numbers(grid.timePoints));
  object.set("values", numbers(grid.values));
  object.write(writer);
}

void writeState(JsonWriter& writer, const UserOutput::StateOutput& state) {
  JsonObject object;
  object.set("name", text(state.name));
  object.set("esoIndex", integer(state.esoIndex));
  // The grid is a single record, not a vector, so a lambda writes it. It captures the state by
  // reference, which holds because the object is written before writeState returns.
  object.set("grid", [&state](JsonWriter& w) { writeStateGrid(w, state.grid); });
  object.write(writer);
}

// A custom objective has no writer of its own in the key lists.
void writeCustomObjective(JsonWriter& writer, const UserOutput::CustomObjectiveOutput& custom) {
  JsonObject object;
  object.set("name", text(custom.name));
  object.set("value", number(custom.value));
  object.set("firstSensitivity",
             [&custom](JsonWriter& w) { writeSensitivity(w, custom.firstSensitivity); });
  object.write(writer);
}

void writeStage(JsonWriter& writer, const UserOutput::StageOutput& stage) {
  JsonObject object;
  object.set("treatObjective", flag(stage.treatObjective));
  // The dotted path makes an object "mapping" holding both members. The map object inside it holds
  // stateNameMappingSize and stateNameMapping_k.
  object.set("mapping.fullStateMapping", flag(stage.mapping.fullStateMapping));
  object.set("mapping.stateNameMapping",
             entries("stateNameMapping", stage.mapping.stateNameMapping));

  object.set("eso.model", text(stage.eso.model));
  // Only the FMI model type (kEsoTypeFmi) gets the tolerance member; for any other type the key is
  // absent, not null.
  if (stage.eso.type == JsonEnumName::kEsoTypeFmi)
    object.set("eso.relativeFmuTolerance", number(stage.eso.relativeFmuTolerance));
  object.set("eso.type", text(JsonEnumName::esoType(stage.eso.type)));

  const UserOutput::IntegratorStageOutput& integrator = stage.integrator;
  object.set("integrator.durations", records("durations", integrator.durations, writeParameter));
  object.set("integrator.parameters",
             records("parameters", integrator.parameters, writeParameter));
  object.set("integrator.states", records("states", integrator.states, writeState));
  // The adjoints are a vector of state grids, while adjoints2ndOrder below is a single grid
  // written by its own lambda.
  object.set("integrator.adjoints", records("adjoints", integrator.adjoints, writeStateGrid));
  object.set("integrator.adjoints2ndOrder",
             [&integrator](JsonWriter& w) { writeStateGrid(w, integrator.adjoints2ndOrder); });
  // Byte order places stageGrid after optimizer and before treatObjective, whatever order the
  // members are set in here.
  object.set("stageGrid", numbers(stage.stageGrid));

  const UserOutput::OptimizerStageOutput& optimizer = stage.optimizer;
  object.set("optimizer.objective",
             [&optimizer](JsonWriter& w) { writeConstraint(w, optimizer.objective); });
  object.set("optimizer.customObjectives",
             records("customObjectives", optimizer.customObjectives, writeCustomObjective));
  object.set("optimizer.nonlinearConstraints",
             records("nonlinearConstraints", optimizer.nonlinearConstraints, writeConstraint));
  object.set("optimizer.linearConstraints",
             records("linearConstraints", optimizer.linearConstraints, writeConstraint));
  object.write(writer);
}

void writeOptimizer(JsonWriter& writer, const UserOutput::OptimizerOutput& optimizer) {
  JsonObject object;
  // Optimizer type and result flag take their names from enumToString, not from JsonEnumName.
  object.set("optimizerType", text(enumToString(optimizer.type)));
  object.set("globalConstraints",
             records("globalConstraints", optimizer.globalConstraints, writeConstraint));
  object.set("linearConstraints",
             records("linearConstraints", optimizer.linearConstraints, writeConstraint));
  object.set("objVal", number(optimizer.objVal));
  object.set("resultFlag", text(enumToString(optimizer.resultFlag)));
  object.set("intermConstrVio", number(optimizer.intermConstrVio));

  const UserOutput::SecondOrderOutput& second = optimizer.secondOrder;
  // The object secondOrder holds the Hessian index map and three matrices, each as a Size count
  // plus one array per row.
  object.set("secondOrder.indicesHessian", entries("indicesHessian", second.indicesHessian));
  object.set("secondOrder.values", rows("values", second.values));
  object.set("secondOrder.constParamHessian", rows("constParamHessian", second.constParamHessian));
  object.set("secondOrder.compositeAdjoints", rows("compositeAdjoints", second.compositeAdjoints));
  object.write(writer);
}

void writeOutput(JsonWriter& writer, const UserOutput::Output& output) {
  JsonObject object;
  object.set("stages", records("stages", output.stages, writeStage));
  object.set("totalEndTimeLowerBound", number(output.totalEndTimeLowerBound));
  object.set("totalEndTimeUpperBound", number(output.totalEndTimeUpperBound));
  object.set("runningMode", text(JsonEnumName::runningMode(output.runningMode)));
  object.set("finalIntegration", flag(output.finalIntegration));
  object.set("integratorOutput.integratorType",
             text(JsonEnumName::integratorType(output.integratorOutput.type)));
  object.set("integratorOutput.integrationOrder",
             text(JsonEnumName::integrationOrder(output.integratorOutput.order)));
  object.set("solutionTime", number(output.solutionTime));
  object.set("optimizerOutput",
             [&output](JsonWriter& w) { writeOptimizer(w, output.optimizerOutput); });

  // The entries sit beside the object that holds their count, not inside
  // it; each is a whole result, its own history included.
  const std::vector<UserOutput::Output>& history = output.solutionHistory;
  // Only the count lives inside the solutionHistory object.
  object.set("solutionHistory.solutionHistorySize", count(history.size()));
  // The run's keys sort as "solutionHistory_" does: after "solutionHistory", since that is a
  // prefix, and before "solutionTime", since 'H' precedes 'T'.
  object.setMembers("solutionHistory_", [&history](JsonWriter& w) {
    forEachIndexInTextOrder(history.size(), [&](std::size_t i) {
      w.key("solutionHistory_" + std::to_string(i));
      // The recursion nests each entry's own history inside it, so the document's depth grows with
      // every level of history.
      writeOutput(w, history[i]);
    });
  });
  object.write(writer);
}

}  // namespace

void writeOutputJson(std::ostream& out, const UserOutput::Output& output) {
  // Run before any text is made, so an enum value outside its enum raises while the stream is
  // still empty.
  checkEnums(output);
  writeJsonDocument(out, "debug.output", [&output](JsonWriter& w) { writeOutput(w, output); });
}
