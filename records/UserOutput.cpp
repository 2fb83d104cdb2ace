// Equality operators of the result records. The standard containers' ==
// compares sizes first, then elements (or map entries, key and value) in
// order with each element's own ==, which is the comparison the records
// promise.
#include "tevo/UserOutput.hpp"

namespace UserOutput {

// Both index maps must hold the same keys with the same numbers, and the value matrices must match
// in shape and in every entry.
bool FirstSensitivityOutput::operator==(const FirstSensitivityOutput& other) const {
  return mapParamsCols == other.mapParamsCols && mapConstrRows == other.mapConstrRows &&
         values == other.values;
}

// Doubles compare exactly here and in every record below: 0.1 and 0.1000000001 differ, and a NaN
// anywhere in the values makes a record unequal even to its own copy.
bool ConstraintGridOutput::operator==(const ConstraintGridOutput& other) const {
  return timePoints == other.timePoints && values == other.values &&
         lagrangeMultiplier == other.lagrangeMultiplier;
}

bool ConstraintOutput::operator==(const ConstraintOutput& other) const {
  // The grids vector compares element by element with ConstraintGridOutput::operator== above, so
  // the grids must match in count and in order.
  return name == other.name && lowerBound == other.lowerBound &&
         upperBound == other.upperBound && grids == other.grids && type == other.type;
}

bool CustomObjectiveOutput::operator==(const CustomObjectiveOutput& other) const {
  return name == other.name && value == other.value &&
         firstSensitivity == other.firstSensitivity;
}

// The ten members are compared in the order listed, and the comparison stops at the first
// difference; firstSensitivities uses FirstSensitivityOutput::operator== on each element.
bool ParameterGridOutput::operator==(const ParameterGridOutput& other) const {
  return numIntervals == other.numIntervals && timePoints == other.timePoints &&
         values == other.values && lowerBounds == other.lowerBounds &&
         upperBounds == other.upperBounds && duration == other.duration &&
         hasFreeDuration == other.hasFreeDuration &&
         approximationType == other.approximationType &&
         firstSensitivities == other.firstSensitivities && isFixed == other.isFixed;
}

// The grids go through ParameterGridOutput::operator==, so one different entry deep in a
// sensitivity matrix makes two parameters unequal.
bool ParameterOutput::operator==(const ParameterOutput& other) const {
  return name == other.name && isOptimizationParameter == other.isOptimizationParameter &&
         lowerBound == other.lowerBound && upperBound == other.upperBound &&
         value == other.value && grids == other.grids && paramType == other.paramType &&
         sensType == other.sensType;
}

bool StateGridOutput::operator==(const StateGridOutput& other) const {
  return timePoints == other.timePoints && values == other.values;
}

bool StateOutput::operator==(const StateOutput& other) const {
  return name == other.name && esoIndex == other.esoIndex && grid == other.grid;
}

// Order matters in every vector: the same parameters or states in a different order make two
// stages unequal.
bool IntegratorStageOutput::operator==(const IntegratorStageOutput& other) const {
  return durations == other.durations && parameters == other.parameters &&
         states == other.states && adjoints == other.adjoints &&
         adjoints2ndOrder == other.adjoints2ndOrder;
}

bool OptimizerStageOutput::operator==(const OptimizerStageOutput& other) const {
  return objective == other.objective && customObjectives == other.customObjectives &&
         nonlinearConstraints == other.nonlinearConstraints &&
         linearConstraints == other.linearConstraints;
}

bool MappingOutput::operator==(const MappingOutput& other) const {
  return fullStateMapping == other.fullStateMapping &&
         stateNameMapping == other.stateNameMapping;
}

bool EsoOutput::operator==(const EsoOutput& other) const {
  return model == other.model && type == other.type;
}

// The nested mapping, eso, integrator and optimizer records each use their own == above, in that
// order.
bool StageOutput::operator==(const StageOutput& other) const {
  return treatObjective == other.treatObjective && mapping == other.mapping &&
         eso == other.eso && integrator == other.integrator && optimizer == other.optimizer;
}

bool IntegratorOutput::operator==(const IntegratorOutput& other) const {
  return type == other.type && order == other.order;
}

bool SecondOrderOutput::operator==(const SecondOrderOutput& other) const {
  return indicesHessian == other.indicesHessian && values == other.values &&
         compositeAdjoints == other.compositeAdjoints;
}

bool OptimizerOutput::operator==(const OptimizerOutput& other) const {
  return type == other.type && resultFlag == other.resultFlag &&
         globalConstraints == other.globalConstraints &&
         linearConstraints == other.linearConstraints && secondOrder == other.secondOrder;
}

// solutionTime is not compared, so two runs that differ only in time are equal; a copy with one
// more stage differs at the size check of stages before any element is compared.
bool Output::operator==(const Output& other) const {
  return stages == other.stages && totalEndTimeLowerBound == other.totalEndTimeLowerBound &&
         totalEndTimeUpperBound == other.totalEndTimeUpperBound &&
         runningMode == other.runningMode && integratorOutput == other.integratorOutput &&
         optimizerOutput == other.optimizerOutput && solutionHistory == other.solutionHistory;
}

}  // namespace UserOutput
