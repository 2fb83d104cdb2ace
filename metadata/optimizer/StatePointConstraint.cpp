/*
 * Copies a constraint's index, time, multiplier and bounds into an output record, and names it by
 * asking the model for the name at esoIndex.
 */
#include "metadata/optimizer/StatePointConstraint.hpp"

#include "model/GenericEso.hpp"

TevoOutput::ConstraintOutput StatePointConstraint::getOutput(
    const std::shared_ptr<GenericEso>& model) const {
  TevoOutput::ConstraintOutput output;
  output.name = model->getVariableName(esoIndex);
  output.esoIndex = esoIndex;
  output.time = time;
  output.lagrangeMultiplier = lagrangeMultiplier;
  output.lowerBound = lowerBound;
  output.upperBound = upperBound;
  return output;
}
