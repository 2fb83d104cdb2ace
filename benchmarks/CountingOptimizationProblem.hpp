#pragma once

// An optimization problem that passes every request on to the problem it
// wraps and counts what a solver asked for:
//   - integrations: forward integrations, one for the first request that
//     needs values after a new point was set (the wrapped problem
//     integrates lazily in the same way);
//   - derivative points: points at which the objective gradient was asked
//     for (for Ipopt one per iteration, for the SQP solvers one per major
//     iteration and per line-search trial they take derivatives at);
//   - gradients and Hessians: requests of the objective gradient and of the
//     decision-variable Hessian (second-order problems), the record's own
//     requests at the end of a solve included.

#include <functional>
#include <memory>
#include <vector>

#include "optimizers/OptimizationProblem.hpp"

class CountingOptimizationProblem : public OptimizationProblem {
 public:
  explicit CountingOptimizationProblem(std::shared_ptr<OptimizationProblem> inner)
      : inner(std::move(inner)) {}

  int integrations = 0;
  int derivativePoints = 0;
  int gradients = 0;
  int hessians = 0;
  // Called after each integration (for reading the integrator's statistics).
  std::function<void()> onIntegration;

  bool isSecondOrder() override { return inner->isSecondOrder(); }
  const OptimizerDimensions& getDimensions() override { return inner->getDimensions(); }
  void getDecisionVariableBounds(utils::Array<double>& l, utils::Array<double>& u) override {
    inner->getDecisionVariableBounds(l, u);
  }
  void getScaledDecisionVariableBounds(utils::Array<double>& l, utils::Array<double>& u) override {
    inner->getScaledDecisionVariableBounds(l, u);
  }
  void getDecisionVariableValues(utils::Array<double>& v) override {
    inner->getDecisionVariableValues(v);
  }
  void getScaledDecisionVariableValues(utils::Array<double>& v) override {
    inner->getScaledDecisionVariableValues(v);
  }
  void setDecisionVariableValues(const utils::Array<double>& v) override {
    newPoint();
    inner->setDecisionVariableValues(v);
  }
  void setScaledDecisionVariableValues(const utils::Array<double>& v) override {
    newPoint();
    inner->setScaledDecisionVariableValues(v);
  }
  void getNonLinearConstraintBounds(utils::Array<double>& l, utils::Array<double>& u) override {
    inner->getNonLinearConstraintBounds(l, u);
  }
  void getScaledNonLinearConstraintBounds(utils::Array<double>& l,
                                          utils::Array<double>& u) override {
    inner->getScaledNonLinearConstraintBounds(l, u);
  }
  int getNonLinearConstraintValues(utils::Array<double>& v) override {
    return counted(inner->getNonLinearConstraintValues(v));
  }
  int getScaledNonLinearConstraintValues(utils::Array<double>& v) override {
    return counted(inner->getScaledNonLinearConstraintValues(v));
  }
  int getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> j) override {
    return counted(inner->getNonLinearConstraintJacobian(std::move(j)));
  }
  int getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> j) override {
    return counted(inner->getScaledNonLinearConstraintJacobian(std::move(j)));
  }
  int getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix> j) override {
    return counted(inner->getConstantParameterJacobian(std::move(j)));
  }
  int getObjectiveValue(double& value) override {
    return counted(inner->getObjectiveValue(value));
  }
  int getScaledObjectiveValue(double& value) override {
    return counted(inner->getScaledObjectiveValue(value));
  }
  int getNonLinObjDerivative(utils::Array<double>& g) override {
    gradient();
    return counted(inner->getNonLinObjDerivative(g));
  }
  int getScaledNonLinObjDerivative(utils::Array<double>& g) override {
    gradient();
    return counted(inner->getScaledNonLinObjDerivative(g));
  }
  void setLagrangeMultipliers(const utils::Array<double>& n, const utils::Array<double>& l) override {
    inner->setLagrangeMultipliers(n, l);
  }
  void getLagrangeMultipliers(utils::Array<double>& n, utils::Array<double>& l) override {
    inner->getLagrangeMultipliers(n, l);
  }
  void setDecisionVariableMultipliers(const utils::Array<double>& m) override {
    inner->setDecisionVariableMultipliers(m);
  }
  void setScaledLagrangeMultipliers(const utils::Array<double>& n,
                                    const utils::Array<double>& l) override {
    inner->setScaledLagrangeMultipliers(n, l);
  }
  void setScaledDecisionVariableMultipliers(const utils::Array<double>& m) override {
    inner->setScaledDecisionVariableMultipliers(m);
  }
  void setObjectiveFactor(double factor) override { inner->setObjectiveFactor(factor); }
  int getLinearConstraintValues(utils::Array<double>& v) override {
    return counted(inner->getLinearConstraintValues(v));
  }
  void getLinearConstraintBounds(utils::Array<double>& l, utils::Array<double>& u) override {
    inner->getLinearConstraintBounds(l, u);
  }
  int getScaledLinearConstraintValues(utils::Array<double>& v) override {
    return counted(inner->getScaledLinearConstraintValues(v));
  }
  void getScaledLinearConstraintBounds(utils::Array<double>& l, utils::Array<double>& u) override {
    inner->getScaledLinearConstraintBounds(l, u);
  }
  std::shared_ptr<SortedCsTripletMatrix> getScaledLinearConstraintJacobian() override {
    return inner->getScaledLinearConstraintJacobian();
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override {
    return inner->getStageOutputs();
  }
  int getDecisionVariableHessian(Rows& rows) override {
    hessian();
    return counted(inner->getDecisionVariableHessian(rows));
  }
  int getScaledDecisionVariableHessian(Rows& rows) override {
    hessian();
    return counted(inner->getScaledDecisionVariableHessian(rows));
  }
  int getHessianVectorProduct(const utils::Array<double>& v, utils::Array<double>& out) override {
    hessian();
    return counted(inner->getHessianVectorProduct(v, out));
  }
  int getConstantParameterHessian(Rows& rows) override {
    return counted(inner->getConstantParameterHessian(rows));
  }
  int getDecisionVariableCompositeAdjoints(std::vector<double>& a, Rows& rows) override {
    return counted(inner->getDecisionVariableCompositeAdjoints(a, rows));
  }
  int getConstantParameterCompositeAdjoints(std::vector<double>& a, Rows& rows) override {
    return counted(inner->getConstantParameterCompositeAdjoints(a, rows));
  }
  int integrate() override { return counted(inner->integrate()); }
  void integrateIfNeeded() override {
    inner->integrateIfNeeded();
    counted(EVALUATION_SUCCEEDED);
  }

 private:
  void newPoint() {
    pending = true;
    gradientAtPoint = false;
  }
  // A first-order problem has no Hessian to deliver.
  void hessian() {
    if (inner->isSecondOrder())
      ++hessians;
  }
  void gradient() {
    ++gradients;
    if (!gradientAtPoint)
      ++derivativePoints;
    gradientAtPoint = true;
  }
  // The first request after a new point integrated it; a failed
  // integration is tried again at the next request.
  int counted(int status) {
    if (pending) {
      ++integrations;
      if (onIntegration)
        onIntegration();
    }
    pending = status != EVALUATION_SUCCEEDED;
    return status;
  }

  std::shared_ptr<OptimizationProblem> inner;
  bool pending = true;
  bool gradientAtPoint = false;
};
