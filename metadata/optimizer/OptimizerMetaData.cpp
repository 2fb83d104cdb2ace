#include "metadata/optimizer/OptimizerMetaData.hpp"

#include "core/CsTripletMatrix.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"

const OptimizerDimensions& OptimizerMetaData::getDimensions() {
  return dimensions;
}

void OptimizerMetaData::setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                                     const utils::Array<double>& linear) {
  const Scaling objective = getObjectiveScaling();
  utils::Array<double> plainNonLinear = nonLinear;
  unscaleMultipliers(plainNonLinear, getNonLinearConstraintScalings(), objective);
  utils::Array<double> plainLinear = linear;
  unscaleMultipliers(plainLinear, {}, objective);
  setLagrangeMultipliers(plainNonLinear, plainLinear);
}

void OptimizerMetaData::setScaledDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  utils::Array<double> plain = multipliers;
  unscaleMultipliers(plain, getDecisionVariableScalings(), getObjectiveScaling());
  setDecisionVariableMultipliers(plain);
}
