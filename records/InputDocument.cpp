/*
 * Writes one UserInput::Input as a JSON document. writeInputJson first runs checkEnums over every
 * enum field, so an out-of-range value throws before any text is made; it then hands writeInput to
 * writeJsonDocument under "debug.input". Each writer fills a JsonObject whose dotted keys become
 * nested objects and whose members are written sorted by name, so the order of the set calls does
 * not fix the output order. Values are JsonValueWriter closures. Those built by numbers,
 * arrayOfArrays and entries, and the lambdas here, refer to the input's own fields, so the input
 * must stay unchanged until each object.write returns.
 */
#include "records/InputDocument.hpp"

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

void checkEnums(const UserInput::ParameterInput& parameter) {
  // A parameter fails on its own types before any of its grids is checked.
  JsonEnumName::parameterType(parameter.paramType);
  JsonEnumName::parameterSensitivityType(parameter.sensType);
  // Checks each grid's approximation type and adaptation type, in the order of parameter.grids. A
  // parameter without grids checks only its two own types.
  for (const UserInput::ParameterGridInput& grid : parameter.grids) {
    JsonEnumName::approximationType(grid.approximationType);
    enumToString(grid.adapt.adaptType);
  }
}

void checkEnums(const UserInput::ConstraintInput& constraint) {
  JsonEnumName::constraintType(constraint.type);
}

// The stage's duration is a ParameterInput and its objective a ConstraintInput, so they pass the
// same checks as the listed parameters and constraints, each before its list as in writeStage. The
// model type eso.type is not checked because esoType never throws.
void checkEnums(const UserInput::StageInput& stage) {
  checkEnums(stage.integrator.duration);
  for (const UserInput::ParameterInput& parameter : stage.integrator.parameters)
    checkEnums(parameter);
  checkEnums(stage.optimizer.objective);
  for (const UserInput::ConstraintInput& constraint : stage.optimizer.constraints)
    checkEnums(constraint);
}

// Stages come first, in list order, so a bad value in the first stage decides the exception even
// when a top-level field is also bad.
void checkEnums(const UserInput::Input& input) {
  for (const UserInput::StageInput& stage : input.stages) checkEnums(stage);
  JsonEnumName::runningMode(input.runningMode);
  const UserInput::IntegratorInput& integrator = input.integratorInput;
  JsonEnumName::integratorType(integrator.type);
  JsonEnumName::integrationOrder(integrator.order);
  // The results are discarded: these calls are made only for the EnumException an unknown value
  // raises.
  enumToString(integrator.lumoSensitivityStrategy);
  enumToString(integrator.daeInit.daeInitializationType);
  enumToString(integrator.daeInit.linSolver.solverType);
  enumToString(integrator.daeInit.nonLinSolver.solverType);
  const UserInput::OptimizerInput& optimizer = input.optimizerInput;
  JsonEnumName::optimizationMode(optimizer.optimizationMode);
  // The input-side overload, so a bad optimizer type names plain "OptimizerType" in the exception.
  enumToString(optimizer.type);
  JsonEnumName::adaptiveStrategy(optimizer.adaptationOptions.adaptiveStrategy);
  for (const UserInput::ConstraintInput& constraint : optimizer.globalConstraints)
    checkEnums(constraint);
}

// ---- the record writers --------------------------------------------------------
//
// Each writes the object of one record: its keys as the document's key
// lists name them, relative to the record's own key.

void writeParameter(JsonWriter& writer, const UserInput::ParameterInput& parameter);
void writeConstraint(JsonWriter& writer, const UserInput::ConstraintInput& constraint);
void writePenalty(JsonWriter& writer, const UserInput::PenaltyFunction& penalty);

// The name, bounds and scalings that parameters and constraints share.
template <class Record>
void setNameAndBounds(JsonObject& object, const Record& record) {
  // Shared by ParameterInput and ConstraintInput, which both carry these five fields. An unset
  // scaling is written as null rather than left out.
  object.set("name", text(record.name));
  object.set("lowerBound", number(record.lowerBound));
  object.set("upperBound", number(record.upperBound));
  object.set("lowerScaling", optionalNumber(record.lowerScaling));
  object.set("upperScaling", optionalNumber(record.upperScaling));
}

// A parameter's grids have no writer of their own in the key lists: the
// parameter writer names their keys below each grid's key.
void writeGrid(JsonWriter& writer, const UserInput::ParameterGridInput& grid) {
  // Dotted keys turn into nested objects: adapt, with adaptWave and swAdapt inside it. Every
  // object's members come out in byte order of their names, not in the order they are set here.
  JsonObject object;
  // count writes its value as an unsigned number, integer as a signed one.
  object.set("numIntervals", count(grid.numIntervals));
  object.set("pcresolution", integer(grid.pcresolution));
  object.set("duration", number(grid.duration));
  object.set("hasFreeDuration", flag(grid.hasFreeDuration));
  object.set("approximationType", text(JsonEnumName::approximationType(grid.approximationType)));
  // numbers refers to the grid's vectors instead of copying them. The grid must therefore stay
  // alive and unchanged until the object is written, which happens before this function returns.
  object.set("timePoints", numbers(grid.timePoints));
  object.set("values", numbers(grid.values));
  object.set("lowerBounds", numbers(grid.lowerBounds));
  object.set("upperBounds", numbers(grid.upperBounds));

  const UserInput::AdaptationInput& adapt = grid.adapt;
  object.set("adapt.adaptType", text(enumToString(adapt.adaptType)));
  object.set("adapt.maxAdaptSteps", count(adapt.maxAdaptSteps));
  object.set("adapt.adaptWave.maxRefinementLevel", integer(adapt.adaptWave.maxRefinementLevel));
  object.set("adapt.adaptWave.minRefinementLevel", integer(adapt.adaptWave.minRefinementLevel));
  object.set("adapt.adaptWave.horRefinementDepth", integer(adapt.adaptWave.horRefinementDepth));
  object.set("adapt.adaptWave.verRefinementDepth", integer(adapt.adaptWave.verRefinementDepth));
  object.set("adapt.adaptWave.etres", number(adapt.adaptWave.etres));
  object.set("adapt.adaptWave.epsilon", number(adapt.adaptWave.epsilon));
  object.set("adapt.swAdapt.maxRefinementLevel", integer(adapt.swAdapt.maxRefinementLevel));
  object.set("adapt.swAdapt.includeTol", number(adapt.swAdapt.includeTol));
  object.write(writer);
}

void writeParameter(JsonWriter& writer, const UserInput::ParameterInput& parameter) {
  JsonObject object;
  setNameAndBounds(object, parameter);
  object.set("value", number(parameter.value));
  // These are the same name lookups checkEnums already ran, so by the time text is made none of
  // them can throw.
  object.set("parameterType", text(JsonEnumName::parameterType(parameter.paramType)));
  object.set("parameterSensitivityType",
             text(JsonEnumName::parameterSensitivityType(parameter.sensType)));
  object.set("grids", records("grids", parameter.grids, writeGrid));
  object.write(writer);
}

// The stage objective is written by this writer too, so it has the same keys as every constraint.
void writeConstraint(JsonWriter& writer, const UserInput::ConstraintInput& constraint) {
  JsonObject object;
  setNameAndBounds(object, constraint);
  object.set("timePoint", number(constraint.timePoint));
  object.set("lagrangeMultiplier", number(constraint.lagrangeMultiplier));
  object.set("lagrangeMultiplierVector", numbers(constraint.lagrangeMultiplierVector));
  object.set("constraintType", text(JsonEnumName::constraintType(constraint.type)));
  object.set("excludeZero", flag(constraint.excludeZero));
  object.write(writer);
}

// A is written as an array holding one number array per row, in row order; an empty A gives [].
void writePenalty(JsonWriter& writer, const UserInput::PenaltyFunction& penalty) {
  JsonObject object;
  object.set("parameterName", text(penalty.parameterName));
  object.set("n", integer(penalty.n));
  object.set("A", arrayOfArrays(penalty.A));
  object.set("b", numbers(penalty.b));
  object.set("c", number(penalty.c));
  object.set("xRef", numbers(penalty.xRef));
  object.write(writer);
}

// The two surrogate lists have no writer of their own either.
void writeSurrogate(JsonWriter& writer, const UserInput::SurrogatePenaltyFunction& surrogate) {
  // Both surrogate writers hand their penalty lists to writePenalty, so the penalties have the
  // same keys in either list. The state surrogate adds only timePoints.
  JsonObject object;
  object.set("name", text(surrogate.name));
  object.set("penaltyFunctionList",
             records("penaltyFunctionList", surrogate.penaltyFunctionList, writePenalty));
  object.write(writer);
}

void writeStateSurrogate(JsonWriter& writer,
                         const UserInput::SurrogateStatePenaltyFunction& surrogate) {
  JsonObject object;
  object.set("name", text(surrogate.name));
  object.set("timePoints", numbers(surrogate.timePoints));
  object.set("penaltyFunctionList",
             records("penaltyFunctionList", surrogate.penaltyFunctionList, writePenalty));
  object.write(writer);
}

void writeStage(JsonWriter& writer, const UserInput::StageInput& stage) {
  JsonObject object;
  object.set("treatObjective", flag(stage.treatObjective));
  object.set("mapping.fullStateMapping", flag(stage.mapping.fullStateMapping));
  // The mapping's entries come out as stateNameMappingSize plus stateNameMapping_k members holding
  // key|value text, as entries in JsonDocument.cpp spells them.
  object.set("mapping.stateNameMapping",
             entries("stateNameMapping", stage.mapping.stateNameMapping));

  object.set("eso.model", text(stage.eso.model));
  object.set("eso.initialModel", text(stage.eso.initialModel));
  object.set("eso.type", text(JsonEnumName::esoType(stage.eso.type)));
  // For any other model type the key is absent, not null.
  if (stage.eso.type == JsonEnumName::kEsoTypeFmi)
    object.set("eso.relativeFmuTolerance", number(stage.eso.relativeFmuTolerance));

  const UserInput::IntegratorStageInput& integrator = stage.integrator;
  // The value of this one key is a whole record. The lambda writes the duration's full object in
  // place and refers to the stage, so nothing is copied.
  object.set("integrator.duration", [&integrator](JsonWriter& w) {
    writeParameter(w, integrator.duration);
  });
  object.set("integrator.parameters",
             records("parameters", integrator.parameters, writeParameter));
  object.set("integrator.explicitPlotGrid", numbers(integrator.explicitPlotGrid));
  object.set("integrator.plotGridResolution", count(integrator.plotGridResolution));

  const UserInput::OptimizerStageInput& optimizer = stage.optimizer;
  object.set("optimizer.objective",
             [&optimizer](JsonWriter& w) { writeConstraint(w, optimizer.objective); });
  object.set("optimizer.constraints",
             records("constraints", optimizer.constraints, writeConstraint));
  const UserInput::CustomObjectiveInput& custom = optimizer.customObjectiveInformation;
  // The customObjectiveInformation keys and the structureDetection keys gather under one optimizer
  // object, together with objective and constraints.
  object.set("optimizer.customObjectiveInformation.penaltyFactor", number(custom.penaltyFactor));
  object.set("optimizer.customObjectiveInformation.originalObjectiveFactor",
             number(custom.originalObjectiveFactor));
  object.set("optimizer.customObjectiveInformation.statePenaltyFactor",
             number(custom.statePenaltyFactor));
  object.set("optimizer.customObjectiveInformation.surrogatePenaltyFunctionList",
             records("surrogatePenaltyFunctionList", custom.surrogatePenaltyFunctionList,
                     writeSurrogate));
  object.set("optimizer.customObjectiveInformation.surrogateStatePenaltyFunctionList",
             records("surrogateStatePenaltyFunctionList",
                     custom.surrogateStatePenaltyFunctionList, writeStateSurrogate));
  object.set("optimizer.structureDetection.maxStructureSteps",
             count(optimizer.structureDetection.maxStructureSteps));
  object.set("optimizer.structureDetection.createContinuousGrids",
             flag(optimizer.structureDetection.createContinuousGrids));
  object.write(writer);
}

// Unset step-control divisors and safeties are written as null.
void writeIntegrator(JsonWriter& writer, const UserInput::IntegratorInput& integrator) {
  JsonObject object;
  object.set("integratorOptions", entries("integratorOptions", integrator.integratorOptions));
  object.set("integratorType", text(JsonEnumName::integratorType(integrator.type)));
  object.set("integrationOrder", text(JsonEnumName::integrationOrder(integrator.order)));
  object.set("lumoSensitivityStrategy", text(enumToString(integrator.lumoSensitivityStrategy)));

  const UserInput::LumoStepControlInput& step = integrator.lumoStepControl;
  object.set("lumoStepControl.orderDependentDivisor", optionalNumber(step.orderDependentDivisor));
  object.set("lumoStepControl.orderIndependentDivisor",
             optionalNumber(step.orderIndependentDivisor));
  object.set("lumoStepControl.orderDependentSafety", optionalNumber(step.orderDependentSafety));
  object.set("lumoStepControl.orderIndependentSafety",
             optionalNumber(step.orderIndependentSafety));

  // The dotted daeInit keys build one daeInit object, which holds a linSolver object and a
  // nonLinSolver object.
  const UserInput::DaeInitializationInput& init = integrator.daeInit;
  object.set("daeInit.daeInitializationType", text(enumToString(init.daeInitializationType)));
  object.set("daeInit.linSolver.solverType", text(enumToString(init.linSolver.solverType)));
  object.set("daeInit.nonLinSolver.solverType", text(enumToString(init.nonLinSolver.solverType)));
  object.set("daeInit.nonLinSolver.tolerance", number(init.nonLinSolver.tolerance));
  object.set("daeInit.maximumErrorTolerance", number(init.maximumErrorTolerance));
  object.write(writer);
}

void writeOptimizer(JsonWriter& writer, const UserInput::OptimizerInput& optimizer) {
  JsonObject object;
  object.set("optimizerOptions", entries("optimizerOptions", optimizer.optimizerOptions));
  object.set("optimizationMode", text(JsonEnumName::optimizationMode(optimizer.optimizationMode)));
  object.set("optimizerType", text(enumToString(optimizer.type)));

  // Each adaptationOptions key lands in a single adaptationOptions object, beside
  // globalConstraints, optimizationMode, optimizerOptions and optimizerType.
  const UserInput::AdaptationOptionsInput& adaptation = optimizer.adaptationOptions;
  object.set("adaptationOptions.adaptationThreshold", number(adaptation.adaptationThreshold));
  object.set("adaptationOptions.intermConstraintViolationTolerance",
             number(adaptation.intermConstraintViolationTolerance));
  object.set("adaptationOptions.numOfIntermPoints", count(adaptation.numOfIntermPoints));
  object.set("adaptationOptions.adaptiveStrategy",
             text(JsonEnumName::adaptiveStrategy(adaptation.adaptiveStrategy)));
  object.set("globalConstraints",
             records("globalConstraints", optimizer.globalConstraints, writeConstraint));
  object.write(writer);
}

void writeInput(JsonWriter& writer, const UserInput::Input& input) {
  JsonObject object;
  // The members are set in this order but still come out sorted: callback, finalIntegration,
  // integratorInput, optimizerInput, runningMode, solverLibraryPaths, stages, then the two
  // totalEndTime bounds.
  object.set("stages", records("stages", input.stages, writeStage));
  object.set("totalEndTimeLowerBound", number(input.totalEndTimeLowerBound));
  object.set("totalEndTimeUpperBound", number(input.totalEndTimeUpperBound));
  object.set("runningMode", text(JsonEnumName::runningMode(input.runningMode)));
  object.set("finalIntegration", flag(input.finalIntegration));
  // One member per entry under the whole key: these keys are library names
  // or paths and may hold dots, so they are members, not key paths. The map
  // is in byte order of its keys already.
  object.set("solverLibraryPaths", [&input](JsonWriter& w) {
    // Unlike the entries fields there is no Size member and no numbering. Each entry is written as
    // key: path, and an empty map gives {}.
    w.beginObject();
    for (const auto& [key, path] : input.solverLibraryPaths) {
      w.key(key);
      w.string(path);
    }
    w.endObject();
  });
  // The two callback keys share one callback object.
  object.set("callback.logFullOutput", flag(input.callback.logFullOutput));
  object.set("callback.path", text(input.callback.path));
  object.set("integratorInput",
             [&input](JsonWriter& w) { writeIntegrator(w, input.integratorInput); });
  object.set("optimizerInput",
             [&input](JsonWriter& w) { writeOptimizer(w, input.optimizerInput); });
  object.write(writer);
}

}  // namespace

// checkEnums has to run before writeJsonDocument. The writer flushes text to out whenever its
// buffer fills, so an EnumException raised midway would leave a partial document in the stream.
void writeInputJson(std::ostream& out, const UserInput::Input& input) {
  checkEnums(input);
  // writeJsonDocument splits "debug.input" on its dot, so the text is {"debug": {"input": {...}}}.
  writeJsonDocument(out, "debug.input", [&input](JsonWriter& w) { writeInput(w, input); });
}
