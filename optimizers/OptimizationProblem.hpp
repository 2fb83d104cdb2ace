#pragma once

// The discretised problem as every solver adapter sees it: one integrator
// and one optimizer metadata joined, with
//   - lazy integration: the integrator runs at the first request that needs
//     values after the decision variables were set, and not again until they
//     are set anew;
//   - a status on every request that needs an integration
//     (EVALUATION_SUCCEEDED or EVALUATION_FAILED), the only way an
//     integration failure is reported; outputs are then left untouched and
//     the next request integrates again;
//   - maximisation turned into the minimisation every solver performs: the
//     objective, its gradient and the objective factor change sign;
//   - the per-point output callback, called once per point with the plain
//     objective and the stage outputs.
//
// Calling order: set the decision variables of a point (plain or scaled),
// then ask for values and derivatives in any order; multipliers and the
// objective factor before second-order blocks. Nothing is caught here:
// exceptions of the integrator, the metadata and the callback reach the
// adapter.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/optimizer/OptimizerMetaData.hpp"
#include "optimizers/FactoryInputOptimizer.hpp"

class CsTripletMatrix;
class GenericIntegrator;
class GenericIntegratorReverse;
class SortedCsTripletMatrix;

class OptimizationProblem : public TevoObject {
 public:
  // What every request that needs an integration returns.
  enum EvaluationStatus { EVALUATION_FAILED = 0, EVALUATION_SUCCEEDED = 1 };
  // Dense rows of a second-order block.
  using Rows = std::vector<std::vector<double>>;

  ~OptimizationProblem() override = default;

  // Whether the problem delivers second-order blocks (an adapter may then
  // ask for Hessians).
  virtual bool isSecondOrder() = 0;
  virtual const OptimizerDimensions& getDimensions() = 0;
  virtual void getDecisionVariableBounds(utils::Array<double>& lower,
                                         utils::Array<double>& upper) = 0;
  virtual void getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                               utils::Array<double>& upper) = 0;
  virtual void getDecisionVariableValues(utils::Array<double>& values) = 0;
  virtual void getScaledDecisionVariableValues(utils::Array<double>& values) = 0;
  // A new point: the next request integrates and the next objective request
  // calls the output callback, whether or not the values changed.
  virtual void setDecisionVariableValues(const utils::Array<double>& values) = 0;
  virtual void setScaledDecisionVariableValues(const utils::Array<double>& values) = 0;
  virtual void getNonLinearConstraintBounds(utils::Array<double>& lower,
                                            utils::Array<double>& upper) = 0;
  virtual void getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                                  utils::Array<double>& upper) = 0;
  virtual int getNonLinearConstraintValues(utils::Array<double>& values) = 0;
  virtual int getScaledNonLinearConstraintValues(utils::Array<double>& values) = 0;
  // The metadata overwrites the values of `jacobian` in place; it must have
  // the structure of the matching matrix of getDimensions().
  virtual int getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) = 0;
  virtual int getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) = 0;
  virtual int getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix> jacobian) = 0;
  // Negated for a maximisation.
  virtual int getObjectiveValue(double& value) = 0;
  virtual int getScaledObjectiveValue(double& value) = 0;
  virtual int getNonLinObjDerivative(utils::Array<double>& gradient) = 0;
  virtual int getScaledNonLinObjDerivative(utils::Array<double>& gradient) = 0;
  // Multipliers of the plain problem, stored as given.
  virtual void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                      const utils::Array<double>& linear) = 0;
  virtual void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                                      utils::Array<double>& linear) = 0;
  virtual void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) = 0;
  // Multipliers a solver found for the scaled problem, converted to the plain
  // problem by the metadata and stored. Adapters that solve the scaled
  // problem hand their multipliers over through these.
  virtual void setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                            const utils::Array<double>& linear) = 0;
  virtual void setScaledDecisionVariableMultipliers(const utils::Array<double>& multipliers) = 0;
  // The weight of the objective in the Lagrangian of the minimisation; the
  // metadata receives its negation for a maximisation.
  virtual void setObjectiveFactor(double factor) = 0;
  virtual int getLinearConstraintValues(utils::Array<double>& values) = 0;
  virtual void getLinearConstraintBounds(utils::Array<double>& lower,
                                         utils::Array<double>& upper) = 0;
  // The linear rows in the scaled variables (OptimizerMetaData.hpp): for
  // adapters that solve the scaled problem, with the coefficients of
  // getScaledLinearConstraintJacobian in the structure of linearJacobian.
  virtual int getScaledLinearConstraintValues(utils::Array<double>& values) = 0;
  virtual void getScaledLinearConstraintBounds(utils::Array<double>& lower,
                                               utils::Array<double>& upper) = 0;
  virtual std::shared_ptr<SortedCsTripletMatrix> getScaledLinearConstraintJacobian() = 0;
  // The per-stage results of the last integration that completed; none
  // while no integration has completed, since the records then hold no
  // value that an integration computed.
  virtual std::vector<TevoOutput::StageOutput> getStageOutputs() = 0;
  // The join that nonlinear row `row` is (OptimizerMetaData::getJoinRow);
  // none by default.
  virtual std::optional<JoinRow> getJoinRow(unsigned row);
  // Second-order blocks as dense rows (callers pass empty rows). A
  // first-order problem returns the last integration status and leaves the
  // rows alone.
  virtual int getDecisionVariableHessian(Rows& rows) = 0;
  // The Hessian of the scaled problem's Lagrangian, for adapters that hand
  // the solver's weights over with setObjectiveFactor and
  // setScaledLagrangeMultipliers.
  virtual int getScaledDecisionVariableHessian(Rows& rows) = 0;
  // out[i] = sum_j hessian(i, j) * v[j]; out is untouched unless the Hessian
  // was delivered.
  virtual int getHessianVectorProduct(const utils::Array<double>& v, utils::Array<double>& out) = 0;
  virtual int getConstantParameterHessian(Rows& rows) = 0;
  virtual int getDecisionVariableCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) = 0;
  virtual int getConstantParameterCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) = 0;
  // Integrates when the point is new; returns the integration status.
  virtual int integrate() = 0;
  virtual void integrateIfNeeded() = 0;
};

class FirstOrderOptimizationProblem : public OptimizationProblem {
 public:
  // Called with the plain objective (never scaled or negated) and the stage
  // outputs, once per point.
  using OutputCallback = FactoryInput::OutputCallback;

  FirstOrderOptimizationProblem(std::shared_ptr<GenericIntegrator> integrator,
                                std::shared_ptr<OptimizerMetaData> optimizerMetaData,
                                bool minimize);
  FirstOrderOptimizationProblem(const FirstOrderOptimizationProblem&) = delete;
  FirstOrderOptimizationProblem& operator=(const FirstOrderOptimizationProblem&) = delete;
  ~FirstOrderOptimizationProblem() override;

  // Installed once, before the problem is handed to an optimizer; an empty
  // function means no callback.
  void setOutputCallback(OutputCallback callback) { outputCallback = std::move(callback); }
  // The integrator of all stages, for callers that read its statistics.
  const std::shared_ptr<GenericIntegrator>& getIntegrator() const { return integrator; }

  bool isSecondOrder() override { return false; }
  const OptimizerDimensions& getDimensions() override;
  void getDecisionVariableBounds(utils::Array<double>& lower, utils::Array<double>& upper) override;
  void getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                       utils::Array<double>& upper) override;
  void getDecisionVariableValues(utils::Array<double>& values) override;
  void getScaledDecisionVariableValues(utils::Array<double>& values) override;
  void setDecisionVariableValues(const utils::Array<double>& values) override;
  void setScaledDecisionVariableValues(const utils::Array<double>& values) override;
  void getNonLinearConstraintBounds(utils::Array<double>& lower,
                                    utils::Array<double>& upper) override;
  void getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                          utils::Array<double>& upper) override;
  int getNonLinearConstraintValues(utils::Array<double>& values) override;
  int getScaledNonLinearConstraintValues(utils::Array<double>& values) override;
  int getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override;
  int getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override;
  int getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override;
  int getObjectiveValue(double& value) override;
  int getScaledObjectiveValue(double& value) override;
  int getNonLinObjDerivative(utils::Array<double>& gradient) override;
  int getScaledNonLinObjDerivative(utils::Array<double>& gradient) override;
  void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                              const utils::Array<double>& linear) override;
  void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                              utils::Array<double>& linear) override;
  void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) override;
  void setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                    const utils::Array<double>& linear) override;
  void setScaledDecisionVariableMultipliers(const utils::Array<double>& multipliers) override;
  void setObjectiveFactor(double factor) override;
  int getLinearConstraintValues(utils::Array<double>& values) override;
  void getLinearConstraintBounds(utils::Array<double>& lower, utils::Array<double>& upper) override;
  int getScaledLinearConstraintValues(utils::Array<double>& values) override;
  void getScaledLinearConstraintBounds(utils::Array<double>& lower,
                                       utils::Array<double>& upper) override;
  std::shared_ptr<SortedCsTripletMatrix> getScaledLinearConstraintJacobian() override;
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;
  std::optional<JoinRow> getJoinRow(unsigned row) override;
  int getDecisionVariableHessian(Rows& rows) override;
  int getScaledDecisionVariableHessian(Rows& rows) override;
  int getHessianVectorProduct(const utils::Array<double>& v, utils::Array<double>& out) override;
  int getConstantParameterHessian(Rows& rows) override;
  int getDecisionVariableCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) override;
  int getConstantParameterCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) override;
  int integrate() override;
  // Runs GenericIntegrator::solve when the point is new.
  void integrateIfNeeded() override;

 protected:
  // The integrator's result becomes the status: a failure keeps the point
  // pending, so the next request integrates again.
  void takeIntegrationResult(int result);
  // The objective of the metadata (plain or scaled), with the sign of the
  // minimisation, and the callback when the point is new.
  int objectiveValue(double& value, bool scaled);
  int objectiveDerivative(utils::Array<double>& gradient, bool scaled);
  // A point was set: integrate anew, call the callback anew, and never read
  // second-order blocks from an adjoint pass at an earlier point.
  void markNewPoint();

  OutputCallback outputCallback;
  bool needsIntegration = true;
  // Multipliers, objective factor or point changed since the last adjoint
  // pass.
  bool secondOrderStale = true;
  bool newPointForCallback = true;
  bool minimize;
  std::shared_ptr<GenericIntegrator> integrator;
  int integrationStatus = EVALUATION_FAILED;
  // Some integration of this problem completed: the stage records hold
  // computed values.
  bool integratedOnce = false;
  std::shared_ptr<OptimizerMetaData> optimizerMetaData;
};

// A problem integrated with second-order adjoints. At a new point only the
// forward pass runs; the adjoint pass runs when a second-order block is
// asked for after the point, the multipliers or the objective factor
// changed, so the blocks always belong to the current point and weights.
// New weights at the same point run another adjoint pass on the same
// forward pass.
class SecondOrderOptimizationProblem : public FirstOrderOptimizationProblem {
 public:
  // `integrator` and `optimizerMetaData` are seen through their first-order
  // bases as well; both views share ownership.
  SecondOrderOptimizationProblem(
      const std::shared_ptr<GenericIntegratorReverse>& integrator,
      const std::shared_ptr<OptimizerMetaData2ndOrder>& optimizerMetaData, bool minimize);
  ~SecondOrderOptimizationProblem() override;

  bool isSecondOrder() override { return true; }
  int getDecisionVariableHessian(Rows& rows) override;
  int getScaledDecisionVariableHessian(Rows& rows) override;
  int getConstantParameterHessian(Rows& rows) override;
  int getDecisionVariableCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) override;
  int getConstantParameterCompositeAdjoints(std::vector<double>& adjoints, Rows& rows) override;
  // Runs the forward pass alone when the point is new.
  void integrateIfNeeded() override;

 protected:
  // Integrates if needed, runs the adjoint pass when the blocks are stale,
  // then fetches one block into `rows`.
  int secondOrderBlock(const std::function<void(std::shared_ptr<SortedCsTripletMatrix>&)>& fetch,
                       Rows& rows);

  std::shared_ptr<OptimizerMetaData2ndOrder> optimizerMetaData2ndOrder;
  std::shared_ptr<GenericIntegratorReverse> secondOrderIntegrator;
};

// Resizes `rows` to the matrix's rows and every row to its columns (new
// entries 0), then writes each stored entry at its position; a later entry
// at the same position wins, entries outside the dimensions are ignored.
void tripletToDenseRows(const CsTripletMatrix& matrix, OptimizationProblem::Rows& rows);
