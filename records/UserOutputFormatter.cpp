/*
 * Renders a UserOutput result tree as indented text, with one formatter per kind of record. Each
 * format() writes its own lines through out(), indentation() and endLine(), then hands nested
 * records to insertBlock for a single record or to insertNumberedBlocks for a vector, passing a
 * deeper indent so the text nests the way the records do. UserOutputFormatter::format is the root:
 * it writes the run header, then the integrator, optimizer and stage sections in that order. Each
 * stage then goes through eso, mapping, integrator data and optimizer data. Enum members become
 * text by their position in the tables below, except the optimizer type, which is written by its
 * enum name.
 */
#include "records/UserOutputFormatter.hpp"

#include <string>

#include "records/EnumNames.hpp"

namespace {

// Display texts of the enum values, indexed by value. Apart from the
// optimizer type, which is written by its enum name, they are longer than the
// names the JSON document writes.
const char* const kIntegratorTypeTexts[] = {"Lumo", "LIMEX", "IDAS"};
// Each table is read by position: the entry at index i is printed for the enum value i. A new enum
// member needs its text inserted at the same position, or it prints as empty.
const char* const kIntegrationOrderTexts[] = {"no sensitivities", "first order forward",
                                              "first order reverse", "second order reverse"};
const char* const kResultFlagTexts[] = {
    "optimal solution found", "not optimal because of too many iterations",
    "solution infeasible",    "wrong gradients",
    "solution not optimal",   "optimization failed"};
const char* const kEsoTypeTexts[] = {"MAVO", "MAVO2", "FMI"};
const char* const kParameterTypeTexts[] = {
    "initial value parameter", "time invariant control parameter", "control parameter", "duration"};
const char* const kSensitivityTexts[] = {
    "all sensitivity information collected",
    "only mixed Lagrange derivatives and constraint derivatives collected",
    "no sensitivity information collected"};
const char* const kApproximationTexts[] = {"piecewise constant", "piecewise linear"};
const char* const kConstraintTypeTexts[] = {"Path constraint", "Point constraint",
                                            "Endpoint constraint", "Multiple shooting constraint"};

// Appended after a parameter's name when it is an optimization parameter, and after a grid's
// duration when that duration is free.
const char* const kWithSensitivities = " (with sensitivity information)";

}  // namespace

// ---- UserOutputFormatter ----------------------------------------------------

void UserOutputFormatter::printRunningMode() {
  // The indentation is written before the mode is known, so it is written even when no text
  // follows.
  out() << indentation();
  switch (output->runningMode) {
    case UserOutput::Output::SIMULATION:
      out() << "Simulated problem";
      endLine();
      break;
    case UserOutput::Output::SINGLE_SHOOTING:
      out() << "Optimized problem using single shooting";
      endLine();
      break;
    // For other modes the line stays open with only the indentation; the next heading in format()
    // continues that same line.
    default:
      break;
  }
}

void UserOutputFormatter::format() {
  printRunningMode();
  // Printed when at least one bound is tighter than the open sentinel. For example, a lower bound
  // of noLowerBound and an upper bound of 10 still give the line, with both values passed to
  // writeBoundValues.
  if (output->totalEndTimeLowerBound > noLowerBound ||
      output->totalEndTimeUpperBound < noUpperBound) {
    out() << indentation() << "Total end time constraint: [";
    writeBoundValues(output->totalEndTimeLowerBound, output->totalEndTimeUpperBound);
    out() << "]";
    endLine();
  }
  out() << indentation() << "Integrator information:";
  endLine();
  // Each section's record is nested two spaces deeper than its heading.
  insertBlock<IntegratorOutputFormatter>(indent + 2, output->integratorOutput);
  endLine();
  out() << indentation() << "Optimizer information:";
  endLine();
  insertBlock<OptimizerOutputFormatter>(indent + 2, output->optimizerOutput);
  endLine();
  out() << indentation() << output->stages.size() << " Stages";
  endLine();
  // Each stage gets a numbered "Stage " heading, and a line end follows each block.
  insertNumberedBlocks<StageOutputFormatter>(output->stages, "Stage ", 2, 4, AfterBlock::kLineEnd);
}

// ---- IntegratorOutputFormatter ---------------------------------------------

void IntegratorOutputFormatter::printIntegratorType() {
  // enumTextOrEmpty looks the value up in the table, so an out-of-range type prints "Integrator: "
  // followed by nothing.
  out() << indentation() << "Integrator: " << enumTextOrEmpty(integrator->type, kIntegratorTypeTexts);
  endLine();
}

void IntegratorOutputFormatter::printIntegrationOrder() {
  out() << indentation() << "Order: " << enumTextOrEmpty(integrator->order, kIntegrationOrderTexts);
  endLine();
}

void IntegratorOutputFormatter::format() {
  printIntegratorType();
  printIntegrationOrder();
}

// ---- OptimizerOutputFormatter ----------------------------------------------

void OptimizerOutputFormatter::printOptimizerType() {
  // The optimizer type has no text table; enumNameOrEmpty writes the enum member's own name
  // instead.
  out() << indentation() << "Optimizer: " << enumNameOrEmpty(optimizer->type);
  endLine();
}

void OptimizerOutputFormatter::printResultFlag() {
  out() << indentation()
         << "Optimization result: " << enumTextOrEmpty(optimizer->resultFlag, kResultFlagTexts);
  endLine();
}

void OptimizerOutputFormatter::format() {
  printOptimizerType();
  printResultFlag();
  // Only the values decide: with empty values the whole second-order section is skipped, even when
  // the index map or the composite adjoints hold data.
  if (!optimizer->secondOrder.values.empty()) {
    out() << indentation() << "Second order output:";
    endLine();
    // The block is inserted at this formatter's own indent, not two deeper like the other
    // sections.
    insertBlock<SecondOrderOutputFormatter>(indent, optimizer->secondOrder);
    endLine();
  }
}

// ---- SecondOrderOutputFormatter --------------------------------------------

void SecondOrderOutputFormatter::format() {
  out() << indentation() << "Hessian indices map:";
  endLine();
  insertBlock<MapFormatter<std::string, int>>(indent + 2, secondOrder->indicesHessian);
  endLine();
  out() << indentation() << "Second order derivatives:";
  endLine();
  insertBlock<DoubleVectorMatrixFormatter>(indent + 2, secondOrder->values);
  endLine();
  out() << indentation() << "Composite adjoints:";
  endLine();
  insertBlock<DoubleVectorMatrixFormatter>(indent + 2, secondOrder->compositeAdjoints);
  endLine();
}

// ---- StageOutputFormatter --------------------------------------------------

void StageOutputFormatter::format() {
  if (!stage->treatObjective) {
    // At column 0 on purpose: the warning stands out of the indented text.
    out() << "Stage objective is not taken into account for global objective!";
    endLine();
  }
  out() << indentation() << "Eso:";
  endLine();
  insertBlock<EsoOutputFormatter>(indent + 2, stage->eso);
  // EsoOutputFormatter leaves its type line open, so this endLine is what ends it; without it,
  // "Integrator data:" would run onto that line.
  endLine();
  // A mapping section appears only for a full mapping or at least one name pair; otherwise the
  // stage text has no "Mapping:" heading at all.
  if (stage->mapping.fullStateMapping || !stage->mapping.stateNameMapping.empty()) {
    out() << indentation() << "Mapping:";
    endLine();
    insertBlock<MappingOutputFormatter>(indent + 2, stage->mapping);
    endLine();
  }
  out() << indentation() << "Integrator data:";
  endLine();
  insertBlock<IntegratorStageOutputFormatter>(indent + 2, stage->integrator);
  endLine();
  out() << indentation() << "Optimizer data:";
  endLine();
  insertBlock<OptimizerStageOutputFormatter>(indent + 2, stage->optimizer);
  endLine();
}

// ---- EsoOutputFormatter ----------------------------------------------------

void EsoOutputFormatter::printEsoType() {
  // No indentation and no line end are written here: format() writes the indentation first, and
  // the stage formatter ends the line.
  out() << "Eso type :" << enumTextOrEmpty(eso->type, kEsoTypeTexts);
}

void EsoOutputFormatter::format() {
  out() << indentation() << "Model: " << eso->model;
  endLine();
  out() << indentation();
  printEsoType();
}

// ---- MappingOutputFormatter ------------------------------------------------

void MappingOutputFormatter::printStateNameMapping() {
  insertBlock<MapFormatter<std::string, std::string>>(indent + 2, mapping->stateNameMapping);
}

void MappingOutputFormatter::format() {
  // A full mapping takes precedence: the name map is not printed even when it holds entries.
  if (mapping->fullStateMapping) {
    out() << indentation() << "Full state mapping";
    endLine();
    return;
  }
  out() << indentation() << "State name mapping: ";
  endLine();
  printStateNameMapping();
}

// ---- IntegratorStageOutputFormatter ----------------------------------------

void IntegratorStageOutputFormatter::format() {
  // The first entry is the stage duration; the heading counts the others.
  const std::size_t durationCount = integrator->durations.size();
  // The guard keeps the unsigned subtraction from wrapping when there are no durations. With 3
  // entries the heading reads "2 Stage duration parameters:", followed by "Global final time",
  // "Stage duration 1" and "Stage duration 2".
  out() << indentation() << (durationCount > 0 ? durationCount - 1 : 0)
         << " Stage duration parameters:";
  endLine();
  for (std::size_t p = 0; p < durationCount; ++p) {
    out() << indentation();
    // Index 0 is the global final time, and the rest are numbered from 1 by their index.
    if (p == 0) {
      out() << "Global final time ";
    } else {
      out() << "Stage duration " << p;
    }
    endLine();
    insertBlock<ParameterOutputFormatter>(indent + 2, integrator->durations[p]);
  }
  out() << indentation() << integrator->parameters.size() << " Parameters:";
  endLine();
  // The parameters and states are numbered blocks with nothing written after each, so consecutive
  // blocks follow each other directly.
  insertNumberedBlocks<ParameterOutputFormatter>(integrator->parameters, "Parameter ", 2, 4,
                                                 AfterBlock::kNothing);
  out() << indentation() << integrator->states.size() << " States:";
  endLine();
  insertNumberedBlocks<StateOutputFormatter>(integrator->states, "State ", 2, 4,
                                             AfterBlock::kNothing);
}

// ---- ParameterOutputFormatter ----------------------------------------------

void ParameterOutputFormatter::printParameterType() {
  out() << indentation()
         << "Parameter type: " << enumTextOrEmpty(parameter->paramType, kParameterTypeTexts);
  endLine();
}

void ParameterOutputFormatter::printSensitivityInfo() {
  out() << indentation() << enumTextOrEmpty(parameter->sensType, kSensitivityTexts);
  endLine();
}

void ParameterOutputFormatter::format() {
  out() << indentation();
  // A parameter without a name is shown as a duration parameter, and the same empty name also
  // selects the multiplier branch below.
  if (parameter->name.empty()) {
    out() << "Duration parameter";
  } else {
    out() << "Parameter name: " << parameter->name;
  }
  if (parameter->isOptimizationParameter) {
    out() << kWithSensitivities;
  }
  endLine();
  out() << indentation();
  writeBoundPair(parameter->lowerBound, parameter->upperBound);
  endLine();
  printParameterType();
  printSensitivityInfo();
  // A PROFILE parameter gets no "Value:" line; every other parameter type prints its scalar value.
  if (parameter->paramType != UserOutput::ParameterOutput::PROFILE) {
    out() << indentation() << "Value: " << parameter->value;
    endLine();
  }
  // A decision variable of its own (no grids, or a duration): its
  // multiplier is the one that matters.
  if (parameter->isOptimizationParameter && (parameter->grids.empty() || parameter->name.empty())) {
    out() << indentation() << "Lagrange multiplier: " << parameter->lagrangeMultiplier;
    endLine();
    // Returning here skips the grids: a parameter that is itself the decision variable shows its
    // multiplier instead of grid blocks.
    return;
  }
  // When no sensitivity information was collected, the grids are not printed at all.
  if (parameter->sensType == UserOutput::ParameterOutput::NO) {
    return;
  }
  insertNumberedBlocks<ParameterGridOutputFormatter>(parameter->grids, "Grid ", 0, 2,
                                                     AfterBlock::kNothing);
}

// ---- ParameterGridOutputFormatter ------------------------------------------

void ParameterGridOutputFormatter::printApproximationType() {
  out() << indentation()
         << "Approximation type: " << enumTextOrEmpty(grid->approximationType, kApproximationTexts);
  endLine();
}

void ParameterGridOutputFormatter::format() {
  out() << indentation() << "number of intervals: " << grid->numIntervals;
  endLine();
  out() << indentation() << "Time points: " << field(grid->timePoints);
  endLine();
  out() << indentation() << "Values: " << field(grid->values);
  endLine();
  // The multiplier line is left out for an empty vector; the constraint grid below prints its
  // multipliers even when they are empty.
  if (!grid->lagrangeMultiplier.empty()) {
    out() << indentation() << "Lagrange multiplier: " << field(grid->lagrangeMultiplier);
    endLine();
  }
  // The duration has no colon and takes the same suffix as a parameter name when the duration is
  // free.
  out() << indentation() << "Duration " << grid->duration;
  if (grid->hasFreeDuration) {
    out() << kWithSensitivities;
  }
  endLine();
  printApproximationType();
  out() << indentation() << "First order sensitivities:";
  endLine();
  insertNumberedBlocks<FirstSensitivityOutputFormatter>(
      grid->firstSensitivities, "Sensitivities on interval ", 2, 2, AfterBlock::kNothing);
}

// ---- FirstSensitivityOutputFormatter ---------------------------------------

void FirstSensitivityOutputFormatter::format() {
  out() << indentation() << "RowMap :";
  endLine();
  // Both maps and the matrix are inserted at this formatter's own indent, right under their
  // headings; only the matrix gets a line end after it.
  insertBlock<MapFormatter<std::string, int>>(indent, sensitivity->mapConstrRows);
  out() << indentation() << "ColMap :";
  endLine();
  insertBlock<MapFormatter<int, int>>(indent, sensitivity->mapParamsCols);
  out() << indentation() << "Sensitivity matrix: ";
  endLine();
  insertBlock<DoubleVectorMatrixFormatter>(indent, sensitivity->values);
  endLine();
}

// ---- StateOutputFormatter and StateGridOutputFormatter ---------------------

void StateOutputFormatter::format() {
  out() << indentation() << "State name: " << state->name;
  endLine();
  out() << indentation() << "Eso index: " << state->esoIndex;
  endLine();
  out() << indentation() << "Grid: ";
  endLine();
  insertBlock<StateGridOutputFormatter>(indent + 2, state->grid);
  endLine();
}

void StateGridOutputFormatter::format() {
  out() << indentation() << "Time points: " << field(grid->timePoints);
  endLine();
  out() << indentation() << "Values: " << field(grid->values);
  endLine();
}

// ---- OptimizerStageOutputFormatter -----------------------------------------

void OptimizerStageOutputFormatter::format() {
  out() << indentation() << "Objective:";
  endLine();
  insertBlock<ConstraintOutputFormatter>(indent + 2, optimizer->objective);
  // The objective is always printed; each constraint section appears only when it has at least one
  // constraint.
  if (!optimizer->nonlinearConstraints.empty()) {
    out() << indentation() << optimizer->nonlinearConstraints.size() << " nonlinear constraints:";
    endLine();
    insertNumberedBlocks<ConstraintOutputFormatter>(optimizer->nonlinearConstraints, "Constraint ",
                                                    2, 4, AfterBlock::kNothing);
  }
  if (!optimizer->linearConstraints.empty()) {
    // The indentation on both sides of the count is what readers of this
    // text have always seen; kept as it is.
    out() << indentation() << optimizer->linearConstraints.size() << indentation()
           << " linear constraints";
    endLine();
    insertNumberedBlocks<ConstraintOutputFormatter>(optimizer->linearConstraints, "Constraint ", 2,
                                                    4, AfterBlock::kNothing);
  }
}

// ---- ConstraintOutputFormatter and ConstraintGridOutputFormatter -----------

void ConstraintOutputFormatter::printConstraintType() {
  out() << indentation() << enumTextOrEmpty(constraint->type, kConstraintTypeTexts);
  endLine();
}

void ConstraintOutputFormatter::format() {
  out() << indentation() << "Constraint " << constraint->name;
  endLine();
  printConstraintType();
  out() << indentation();
  writeBoundPair(constraint->lowerBound, constraint->upperBound);
  endLine();
  out() << indentation() << constraint->grids.size() << " Grids:";
  endLine();
  // Each constraint grid is followed by a line end, so the grids of one constraint are separated
  // by blank lines.
  insertNumberedBlocks<ConstraintGridOutputFormatter>(constraint->grids, "Grid ", 2, 4,
                                                      AfterBlock::kLineEnd);
}

void ConstraintGridOutputFormatter::format() {
  out() << indentation() << "Time points: " << field(grid->timePoints);
  endLine();
  out() << indentation() << "Values: " << field(grid->values);
  endLine();
  // The multipliers line is written unconditionally, so an empty vector still gives the heading
  // with an empty field.
  out() << indentation() << "Lagrange multipliers: " << field(grid->lagrangeMultiplier);
  endLine();
}
