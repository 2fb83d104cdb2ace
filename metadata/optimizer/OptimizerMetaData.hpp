#pragma once

// The discretised problem as an optimizer sees it: decision variables with
// bounds and values, nonlinear (point) constraints with bounds, values and a
// sparse Jacobian, the objective with value and gradient, the linear
// constraints, the multipliers a solver reports, and the stage outputs.
//
// The metadata never integrates: the optimization problem integrates all
// stages after new decision-variable values were set, and every read reflects
// what that integration recorded.
//
// Most operations have a plain and a scaled form; the scaled form is built on
// the plain one with the scaling rule (metadata/optimizer/OptimizerScaling.hpp).
// Vectors are allocated and sized by the caller; an operation writes the
// entries it names and never resizes the caller's array.
//
// Calling order: construction and initialisation by the factory; then per
// solver point a set of decision-variable values, an integration, and any
// number of reads; multipliers after (or, for second-order solvers, during)
// the solve.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/Scaling.hpp"
#include "metadata/integrator/StageOutput.hpp"

class CsTripletMatrix;
class SortedCsTripletMatrix;

struct OptimizerDimensions {
  int numDecisionVariables = 0;   // parameters the solver changes
  int numConstantParameters = 0;  // with sensitivities, not decision variables
  int numLinearConstraints = 0;
  int numNonLinearConstraints = 0;  // point constraints
  int objectiveEsoIndex = 0;        // model index of the objective variable
  // numLinearConstraints x numDecisionVariables, structure and values.
  std::shared_ptr<SortedCsTripletMatrix> linearJacobian;
  // numNonLinearConstraints x numDecisionVariables, structure.
  std::shared_ptr<SortedCsTripletMatrix> nonLinearJacobian;
  // numNonLinearConstraints x numConstantParameters, structure.
  std::shared_ptr<SortedCsTripletMatrix> constantParameterJacobian;
};

// A nonlinear row that joins two stages (multiple shooting): the boundary
// after stage `boundary` (from 0), the model variable whose end value in
// that stage it takes and the one it starts in the stage after.
struct JoinRow {
  std::size_t boundary = 0;
  int endEsoIndex = -1;
  int startEsoIndex = -1;
};

class OptimizerMetaData : public TevoObject {
 public:
  OptimizerMetaData() = default;
  ~OptimizerMetaData() override = default;

  // Zero until the implementation is initialised, fixed afterwards.
  virtual const OptimizerDimensions& getDimensions();

  virtual void getDecisionVariableBounds(utils::Array<double>& lower,
                                         utils::Array<double>& upper) = 0;
  virtual void getScaledDecisionVariableBounds(utils::Array<double>& lower,
                                               utils::Array<double>& upper) = 0;
  virtual void getDecisionVariableValues(utils::Array<double>& values) = 0;
  virtual void getScaledDecisionVariableValues(utils::Array<double>& values) = 0;
  // The next evaluation needs a new integration (the problem decides).
  virtual void setDecisionVariableValues(const utils::Array<double>& values) = 0;
  virtual void setScaledDecisionVariableValues(const utils::Array<double>& values) = 0;
  virtual void getNonLinearConstraintBounds(utils::Array<double>& lower,
                                            utils::Array<double>& upper) = 0;
  virtual void getScaledNonLinearConstraintBounds(utils::Array<double>& lower,
                                                  utils::Array<double>& upper) = 0;
  virtual void getNonLinearConstraintValues(utils::Array<double>& values) = 0;
  virtual void getScaledNonLinearConstraintValues(utils::Array<double>& values) = 0;
  // Fills the values of a matrix with the structure of nonLinearJacobian.
  virtual void getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) = 0;
  virtual void getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) = 0;
  // Fills the values of a matrix with the structure of
  // constantParameterJacobian; unscaled.
  virtual void getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) = 0;
  // Custom-objective terms included.
  virtual double getObjectiveValue() = 0;
  virtual double getScaledObjectiveValue() = 0;
  // One entry per decision variable.
  virtual void getNonLinObjDerivative(utils::Array<double>& gradient) = 0;
  virtual void getScaledNonLinObjDerivative(utils::Array<double>& gradient) = 0;
  // The multipliers of the plain problem; they also become the weights of the
  // adjoint integration. Stored as given.
  virtual void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                      const utils::Array<double>& linear) = 0;
  virtual void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                                      utils::Array<double>& linear) = 0;
  // One bound multiplier per decision variable, stored in the parameters.
  virtual void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) = 0;
  // The weight of the objective in the Lagrangian.
  virtual void setObjectiveFactor(double factor) = 0;
  // Unscaled.
  virtual void getLinearConstraintValues(utils::Array<double>& values) = 0;
  virtual void getLinearConstraintBounds(utils::Array<double>& lower,
                                         utils::Array<double>& upper) = 0;
  virtual std::vector<TevoOutput::StageOutput> getStageOutputs() = 0;
  // The join nonlinear row `row` is, for messages that name the row; none
  // for a row of a stage's own constraints, and in metadata without joins.
  virtual std::optional<JoinRow> getJoinRow(unsigned row);

  // The scalings of the scaled forms: one per decision variable, one per
  // nonlinear constraint, and the objective's.
  virtual std::vector<Scaling> getDecisionVariableScalings() = 0;
  virtual std::vector<Scaling> getNonLinearConstraintScalings() = 0;
  virtual Scaling getObjectiveScaling() = 0;

  // Multipliers that a solver found for the scaled problem, converted to the
  // plain problem (lambda = lambda' * range(objective) / range(constraint);
  // the linear constraints are unscaled, range 1) and stored with
  // setLagrangeMultipliers. Every solver adapter that solves the scaled
  // problem hands its multipliers over through these two.
  void setScaledLagrangeMultipliers(const utils::Array<double>& nonLinear,
                                    const utils::Array<double>& linear);
  // z = z' * range(objective) / range(decision variable), then
  // setDecisionVariableMultipliers.
  void setScaledDecisionVariableMultipliers(const utils::Array<double>& multipliers);

  // The linear rows in the space of the scaled decision variables, as every
  // adapter that solves the scaled problem hands them to its solver (see
  // OptimizerScaling.hpp): a new matrix with the entries of linearJacobian,
  // each coefficient times its column's range (the coefficients are
  // constant: adapters take it once); values and bounds less each row's
  // constant, so that the row is linear in the scaled variables. The rows
  // themselves are not scaled (their multipliers convert with range 1).
  std::shared_ptr<SortedCsTripletMatrix> getScaledLinearConstraintJacobian();
  void getScaledLinearConstraintValues(utils::Array<double>& values);
  void getScaledLinearConstraintBounds(utils::Array<double>& lower, utils::Array<double>& upper);

 protected:
  OptimizerDimensions dimensions;
};

// The second-order blocks of the Lagrangian, for problems integrated with
// second-order adjoints.
class OptimizerMetaData2ndOrder : public virtual OptimizerMetaData {
 public:
  // Second derivatives with respect to the decision variables and to the
  // constant parameters.
  virtual void getDecisionVariableHessian(std::shared_ptr<SortedCsTripletMatrix>& block) = 0;
  virtual void getConstantParameterHessian(std::shared_ptr<SortedCsTripletMatrix>& block) = 0;
  // First-order adjoints and the second-order adjoint block.
  virtual void getDecisionVariableCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) = 0;
  virtual void getConstantParameterCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) = 0;

  // The decision-variable Hessian of the scaled problem's Lagrangian,
  // D * H * D / range(objective) (see OptimizerScaling.hpp), when the
  // weights were set the way an adapter of the scaled problem sets them:
  // the solver's objective factor through setObjectiveFactor and its
  // constraint multipliers through setScaledLagrangeMultipliers.
  void getScaledDecisionVariableHessian(std::shared_ptr<SortedCsTripletMatrix>& block);
};
