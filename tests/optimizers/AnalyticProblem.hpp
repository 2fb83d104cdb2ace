/*
 * Implements OptimizationProblem around one shared point x. setDecisionVariableValues overwrites x
 * and every evaluation reads it, so each value a solver gets follows the last point it set. Every
 * scaled method forwards to its plain counterpart, so an adapter sees identical numbers on either
 * path. Multipliers and the objective factor are stored for tests to read. The first nonlinear
 * multiplier and the factor also feed getDecisionVariableHessian, so they must be set before it is
 * called. The integration, adjoint and product hooks report success without doing anything.
 */
#pragma once

// A two-variable problem given by formulas, for the tests of solver
// adapters that look at the arrays a solver is handed (layouts, signs)
// rather than at an integration:
//
//   min f = (x1 - 2)² + (x2 - 2)²   over x in [-10, 10]²,
//   linear row     x1 + x2 <= 2.5   (entries for both variables),
//   nonlinear row  c = x2² <= 1     (an entry for the second only).
//
// Optimum x = (1.5, 1), f = 1.25; with Tevo's Lagrangian f + mu (x1 + x2)
// + lambda c, stationarity (-1, -2) + mu (1, 1) + lambda (0, 2) = 0 gives
// mu = 1 and lambda = 1/2. The Hessian of the Lagrangian with objective
// factor sigma is diag(2 sigma, 2 sigma + 2 lambda).
//
// The scaled forms are the plain ones. The problem records what an adapter
// hands back (point, multipliers, objective factor).

#include <algorithm>
#include <memory>
#include <vector>

#include "core/CsTripletMatrix.hpp"
#include "optimizers/OptimizationProblem.hpp"

namespace optimizers_test {

class AnalyticProblem : public OptimizationProblem {
 public:
  // Magnitude for the missing lower side of both constraint rows: the bound arrays get -1e20
  // there, not an infinity.
  static constexpr double kNoBound = 1e20;

  // Builds the sparsity patterns once. The linear Jacobian holds entries (0,0) and (0,1), both 1.
  // The nonlinear one holds a single entry (0,1) created with value 0, so its value comes only
  // from getNonLinearConstraintJacobian. The constant-parameter Jacobian has no columns and no
  // entries.
  explicit AnalyticProblem(bool secondOrder = false) : secondOrder(secondOrder) {
    dimensions.numDecisionVariables = 2;
    dimensions.numLinearConstraints = 1;
    dimensions.numNonLinearConstraints = 1;
    const int linearRows[] = {0, 0}, linearColumns[] = {0, 1};
    const double linearValues[] = {1.0, 1.0};
    dimensions.linearJacobian = std::make_shared<SortedCsTripletMatrix>(
        1, 2, 2, linearRows, linearColumns, linearValues);
    const int nonLinearRows[] = {0}, nonLinearColumns[] = {1};
    const double zero[] = {0.0};
    dimensions.nonLinearJacobian = std::make_shared<SortedCsTripletMatrix>(
        1, 2, 1, nonLinearRows, nonLinearColumns, zero);
    dimensions.constantParameterJacobian =
        std::make_shared<SortedCsTripletMatrix>(1, 0, 0, nullptr, nullptr, nullptr);
  }

  bool isSecondOrder() override { return secondOrder; }
  const OptimizerDimensions& getDimensions() override { return dimensions; }
  void getDecisionVariableBounds(utils::Array<double>& lower,
                                 utils::Array<double>& upper) override {
    // Writes indices 0 and 1 only, so both arrays must hold at least two entries.
    for (unsigned j = 0; j < 2; ++j) {
      lower[j] = -10.0;
      upper[j] = 10.0;
    }
  }
  void getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                       utils::Array<double>& upper) override {
    getDecisionVariableBounds(lower, upper);
  }
  void getDecisionVariableValues(utils::Array<double>& values) override {
    values[0] = x[0];
    values[1] = x[1];
  }
  void getScaledDecisionVariableValues(utils::Array<double>& values) override {
    getDecisionVariableValues(values);
  }
  void setDecisionVariableValues(const utils::Array<double>& values) override {
    // Replaces the point and counts the call, so points tells how many points were handed in,
    // repeats of the same point included.
    x = {values[0], values[1]};
    ++points;
  }
  void setScaledDecisionVariableValues(const utils::Array<double>& values) override {
    setDecisionVariableValues(values);
  }
  void getNonLinearConstraintBounds(utils::Array<double>& lower,
                                    utils::Array<double>& upper) override {
    lower[0] = -kNoBound;
    upper[0] = 1.0;
  }
  void getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                          utils::Array<double>& upper) override {
    getNonLinearConstraintBounds(lower, upper);
  }
  int getNonLinearConstraintValues(utils::Array<double>& values) override {
    // For the start x2 = 0.25 this is 0.0625, below the upper bound 1.
    values[0] = x[1] * x[1];
    return EVALUATION_SUCCEEDED;
  }
  int getScaledNonLinearConstraintValues(utils::Array<double>& values) override {
    return getNonLinearConstraintValues(values);
  }
  int getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override {
    // Writes only entry (0,1), the derivative 2 x2 of x2², e.g. 0.5 at x2 = 0.25; the matrix
    // passed in must already contain that entry.
    jacobian->setValue(0, 1, 2.0 * x[1]);
    return EVALUATION_SUCCEEDED;
  }
  int getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override {
    return getNonLinearConstraintJacobian(std::move(jacobian));
  }
  int getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix>) override {
    return EVALUATION_SUCCEEDED;
  }
  int getObjectiveValue(double& value) override {
    value = (x[0] - 2.0) * (x[0] - 2.0) + (x[1] - 2.0) * (x[1] - 2.0);
    return EVALUATION_SUCCEEDED;
  }
  int getScaledObjectiveValue(double& value) override { return getObjectiveValue(value); }
  int getNonLinObjDerivative(utils::Array<double>& gradient) override {
    // At (0.5, 0.25) this gives (-3, -3.5).
    gradient[0] = 2.0 * (x[0] - 2.0);
    gradient[1] = 2.0 * (x[1] - 2.0);
    return EVALUATION_SUCCEEDED;
  }
  int getScaledNonLinObjDerivative(utils::Array<double>& gradient) override {
    return getNonLinObjDerivative(gradient);
  }
  void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                              const utils::Array<double>& linear) override {
    // Copies exactly size entries from each array, so the stored vectors keep the lengths the
    // solver handed over.
    nonLinearMultipliers.assign(nonLinear.data, nonLinear.data + nonLinear.size);
    linearMultipliers.assign(linear.data, linear.data + linear.size);
  }
  void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                              utils::Array<double>& linear) override {
    // Copies only as many entries as both sides hold; if nothing was set, the output arrays keep
    // their previous contents.
    for (unsigned k = 0; k < nonLinear.size && k < nonLinearMultipliers.size(); ++k)
      nonLinear[k] = nonLinearMultipliers[k];
    for (unsigned k = 0; k < linear.size && k < linearMultipliers.size(); ++k)
      linear[k] = linearMultipliers[k];
  }
  void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) override {
    boundMultipliers.assign(multipliers.data, multipliers.data + multipliers.size);
  }
  void setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                    const utils::Array<double>& linear) override {
    setLagrangeMultipliers(nonLinear, linear);
  }
  void setScaledDecisionVariableMultipliers(const utils::Array<double>& multipliers) override {
    setDecisionVariableMultipliers(multipliers);
  }
  void setObjectiveFactor(double factor) override { objectiveFactor = factor; }
  int getLinearConstraintValues(utils::Array<double>& values) override {
    values[0] = x[0] + x[1];
    return EVALUATION_SUCCEEDED;
  }
  void getLinearConstraintBounds(utils::Array<double>& lower,
                                 utils::Array<double>& upper) override {
    lower[0] = -kNoBound;
    upper[0] = 2.5;
  }
  int getScaledLinearConstraintValues(utils::Array<double>& values) override {
    return getLinearConstraintValues(values);
  }
  void getScaledLinearConstraintBounds(utils::Array<double>& lower,
                                       utils::Array<double>& upper) override {
    getLinearConstraintBounds(lower, upper);
  }
  // Returns the matrix built in the constructor through the shared pointer, so a change made
  // through it also changes dimensions.
  std::shared_ptr<SortedCsTripletMatrix> getScaledLinearConstraintJacobian() override {
    return dimensions.linearJacobian;
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override { return {}; }
  int getDecisionVariableHessian(Rows& rows) override {
    // Without second order, rows is left untouched and success is still reported.
    if (!secondOrder)
      return EVALUATION_SUCCEEDED;
    // A missing multiplier counts as zero, so before any set the Hessian is the objective's alone,
    // diag(2 sigma, 2 sigma).
    const double lambda = nonLinearMultipliers.empty() ? 0.0 : nonLinearMultipliers[0];
    // With sigma = 1 and lambda = 1/2 this gives diag(2, 3).
    rows = {{2.0 * objectiveFactor, 0.0}, {0.0, 2.0 * objectiveFactor + 2.0 * lambda}};
    return EVALUATION_SUCCEEDED;
  }
  int getScaledDecisionVariableHessian(Rows& rows) override {
    return getDecisionVariableHessian(rows);
  }
  // Reports success without writing the result vector.
  int getHessianVectorProduct(const utils::Array<double>&, utils::Array<double>&) override {
    return EVALUATION_SUCCEEDED;
  }
  int getConstantParameterHessian(Rows&) override { return EVALUATION_SUCCEEDED; }
  int getDecisionVariableCompositeAdjoints(std::vector<double>&, Rows&) override {
    return EVALUATION_SUCCEEDED;
  }
  int getConstantParameterCompositeAdjoints(std::vector<double>&, Rows&) override {
    return EVALUATION_SUCCEEDED;
  }
  int integrate() override { return EVALUATION_SUCCEEDED; }
  void integrateIfNeeded() override {}

  // Public so tests can place a start point directly and read back what an adapter handed in; x
  // starts at the origin.
  std::vector<double> x = {0.0, 0.0};
  int points = 0;
  std::vector<double> nonLinearMultipliers, linearMultipliers, boundMultipliers;
  // Stays 1 until setObjectiveFactor is called; it scales only the Hessian, not the objective
  // value or its gradient.
  double objectiveFactor = 1.0;

 private:
  // Fixed at construction; decides both isSecondOrder and whether the Hessian is filled.
  bool secondOrder;
  OptimizerDimensions dimensions;
};

}  // namespace optimizers_test
