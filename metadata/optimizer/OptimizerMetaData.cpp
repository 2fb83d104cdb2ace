/*
 * Implements the non-virtual parts of the optimizer metadata. These convert a scaled solver's
 * multipliers back to the plain problem, and present the linear rows and the decision-variable
 * Hessian in scaled variables. Each calls a plain virtual first and then a helper of the scaling
 * rule, so an implementation supplies only plain values and its scalings.
 */
#include "metadata/optimizer/OptimizerMetaData.hpp"

#include "core/CsTripletMatrix.hpp"
#include "metadata/optimizer/OptimizerScaling.hpp"

const OptimizerDimensions& OptimizerMetaData::getDimensions() {
  return dimensions;
}

std::optional<JoinRow> OptimizerMetaData::getJoinRow(unsigned) {
  return std::nullopt;
}

void OptimizerMetaData::setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                                     const utils::Array<double>& linear) {
  // The objective scaling is fetched once and used for both multiplier arrays.
  const Scaling objective = getObjectiveScaling();
  // The inputs are const, so each array is copied and then unscaled in place.
  utils::Array<double> plainNonLinear = nonLinear;
  unscaleMultipliers(plainNonLinear, getNonLinearConstraintScalings(), objective);
  utils::Array<double> plainLinear = linear;
  // The linear rows pass no constraint scalings because the rows themselves are not scaled.
  unscaleMultipliers(plainLinear, {}, objective);
  setLagrangeMultipliers(plainNonLinear, plainLinear);
}

void OptimizerMetaData::setScaledDecisionVariableMultipliers(
    const utils::Array<double>& multipliers) {
  utils::Array<double> plain = multipliers;
  unscaleMultipliers(plain, getDecisionVariableScalings(), getObjectiveScaling());
  setDecisionVariableMultipliers(plain);
}

std::shared_ptr<SortedCsTripletMatrix> OptimizerMetaData::getScaledLinearConstraintJacobian() {
  const CsTripletMatrix* plain = dimensions.linearJacobian.get();
  // Without a linear structure the solver still gets a matrix of the right width: 0 rows, one
  // column per decision variable, no entries.
  if (plain == nullptr || plain->matrix == nullptr)
    return std::make_shared<SortedCsTripletMatrix>(0, dimensions.numDecisionVariables, 0, nullptr,
                                                   nullptr, nullptr);
  const cs_di& m = *plain->matrix;
  // Scaling goes into this newly built matrix rather than into linearJacobian, whose coefficients
  // the plain forms keep using.
  auto scaled = std::make_shared<SortedCsTripletMatrix>(m.m, m.n, m.nz, m.i, m.p, m.x);
  // One default Scaling per row, so only the columns are multiplied by their ranges.
  scaleJacobianEntries(*scaled, std::vector<Scaling>(static_cast<std::size_t>(m.m)),
                       getDecisionVariableScalings());
  return scaled;
}

void OptimizerMetaData::getScaledLinearConstraintValues(utils::Array<double>& values) {
  getLinearConstraintValues(values);
  // Without linear rows there is no row constant to subtract.
  if (dimensions.linearJacobian)
    shiftLinearRows(values, *dimensions.linearJacobian, getDecisionVariableScalings());
}

void OptimizerMetaData::getScaledLinearConstraintBounds(utils::Array<double>& lower,
                                                        utils::Array<double>& upper) {
  getLinearConstraintBounds(lower, upper);
  if (!dimensions.linearJacobian)
    return;
  const std::vector<Scaling> scalings = getDecisionVariableScalings();
  // Both bounds lose the same row constants as the values, so each row keeps its feasibility in
  // scaled variables.
  shiftLinearRows(lower, *dimensions.linearJacobian, scalings);
  shiftLinearRows(upper, *dimensions.linearJacobian, scalings);
}

void OptimizerMetaData2ndOrder::getScaledDecisionVariableHessian(
    std::shared_ptr<SortedCsTripletMatrix>& block) {
  getDecisionVariableHessian(block);
  // An implementation may leave the block empty; nothing is scaled then.
  if (!block)
    return;
  const std::vector<Scaling> scalings = getDecisionVariableScalings();
  // The same decision-variable scalings go on rows and columns, giving D*H*D over the objective's
  // range.
  scaleHessianEntries(*block, scalings, scalings, getObjectiveScaling());
}
