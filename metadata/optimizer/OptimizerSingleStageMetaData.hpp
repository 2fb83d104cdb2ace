#pragma once

// The optimizer metadata of one stage. It owns the stage's point constraints
// and its objective (StatePointConstraints) and its custom objective, and
// registers each constraint and the objective with the stage's integration
// metadata so that every integration records the variable and its
// sensitivities at the right time point. Every value, Jacobian and gradient
// is read from those records; the class never integrates.
//
// Rows: constraint i is registered under derivative index i, its row in
// every Jacobian and its position in the value, bound and multiplier arrays;
// the objective under index n (the number of constraints). Together they
// form the weights of the adjoint integration (multipliers at 0 .. n-1, the
// objective factor at n), so a reverse sweep integrates the adjoint of the
// Lagrangian  f * objective + sum_i lambda_i * constraint_i.
//
// Columns: decision variable k is column k of the nonlinear and the linear
// Jacobian and entry k of the objective gradient; constant parameters
// (sensitivities, no decision variable) are the columns of the
// constant-parameter Jacobian.
//
// A stage with free interval durations has one linear constraint: the sum of
// the free durations keeps the stage duration within its bounds.
//
// Use: setConstraints, setObjective, initialize, then the custom-objective
// setters; per solver point setDecisionVariableValues, an integration by the
// caller, then any number of reads.

#include <memory>
#include <vector>

#include "metadata/optimizer/CustomObjective.hpp"
#include "metadata/optimizer/OptimizerMetaData.hpp"
#include "metadata/optimizer/StatePointConstraint.hpp"

class IntegratorSingleStageMetaData;
class Parameter;

class OptimizerSingleStageMetaData : public virtual OptimizerMetaData {
 public:
  explicit OptimizerSingleStageMetaData(std::shared_ptr<IntegratorSingleStageMetaData> stage);
  OptimizerSingleStageMetaData(const OptimizerSingleStageMetaData&) = delete;
  OptimizerSingleStageMetaData& operator=(const OptimizerSingleStageMetaData&) = delete;
  ~OptimizerSingleStageMetaData() override;

  // ---- building
  // Replaces the constraints and registers constraint i under index i.
  // Each constraint's time must be a point of the stage grid
  // (MetaDataException otherwise).
  virtual void setConstraints(const std::vector<StatePointConstraint>& constraints);
  // Registered at the stage end under index = the current number of
  // constraints, whatever its time holds; its multiplier is the objective
  // factor, its scalings scale the objective.
  virtual void setObjective(const StatePointConstraint& objective);
  // c's variable at c's time under derivative index `index`, weighted with
  // c's multiplier; stores and returns the time-point index.
  virtual int registerConstraint(StatePointConstraint& c, unsigned index);
  // Dimensions and the three Jacobian structures, from a dry run of the
  // stage. Throws MetaDataException for a decision variable whose scaling
  // has the range 0.
  virtual void initialize();
  virtual void buildNonLinearJacobianStructure(const std::map<unsigned, TimePointData>& records);
  virtual void buildConstantParameterJacobianStructure();
  virtual void buildLinearJacobianStructure();

  // ---- custom objective (see CustomObjective); the state-penalty setters
  // throw MetaDataException for a requested state value that no constraint
  // row records.
  virtual void setSurrogatePenaltyFunction(double originalObjectiveFactor, double penaltyFactor,
                                           const std::vector<PenaltyRequest>& requests,
                                           PenaltyFunction function);
  virtual void setSurrogateStatePenaltyFunction(double originalObjectiveFactor,
                                                double statePenaltyFactor,
                                                const std::vector<StatePenaltyRequest>& requests,
                                                StatePenaltyFunction function);
  virtual void setPenaltyFactor(double factor);
  virtual void setOriginalObjectiveFactor(double factor);
  virtual void setPenaltyFunctionInputs(const std::vector<PenaltyRequest>& requests);
  void setPenaltyFunctions(const std::vector<SurrogatePenaltyRecord>& records);
  void setStatePenaltyFunctions(const std::vector<SurrogateStatePenaltyRecord>& records);
  bool hasCustomObjective() const;
  double getOriginalObjectiveFactor() const;

  // ---- queries
  virtual StatePointConstraint getObjective();
  const std::vector<StatePointConstraint>& getConstraints() const { return constraints; }
  // Entry k: the sensitivity index of decision variable k.
  virtual void getDecisionVariableIndices(std::vector<int>& out);
  // Entry k: the model index of decision variable k (a control's or a
  // state's; -2 a duration, -1 otherwise).
  virtual void getDecisionVariableControlIndices(std::vector<int>& out);
  // The sensitivity indices of the parameters that are no decision variables.
  virtual void getConstantParameterIndices(std::vector<int>& out);
  TevoOutput::OptimizerStageOutput getStageOutput();
  // A copy of the stage's records (one map per stage).
  std::vector<std::map<unsigned, TimePointData>> getTimePointData();
  // The stage's records of the last integration, without a copy.
  const std::map<unsigned, TimePointData>& getTimePointDataView() const { return records(); }
  // The derivative index of the objective: the number of constraints when
  // it was set.
  unsigned getObjectiveDerivativeIndex() const { return objectiveRow; }
  // The adjoint weight of a variable that another owner registered on this
  // stage under a derivative index above the stage's own rows (a
  // constraint spanning stages); handed to the stage with the stage's own
  // weights from now on.
  void setForeignAdjointWeight(unsigned derivativeIndex, double weight);
  // fillConstraintJacobianBlock on this stage's records, then scaled with the
  // constraints' scalings (rows) and those of the listed parameters
  // (columns: sensitivity indices).
  void fillScaledConstraintJacobianBlock(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                         const std::vector<int>& columns);

  // ---- OptimizerMetaData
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
  void getNonLinearConstraintValues(utils::Array<double>& values) override;
  void getScaledNonLinearConstraintValues(utils::Array<double>& values) override;
  void getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) override;
  void getScaledNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) override;
  void getConstantParameterJacobian(std::shared_ptr<CsTripletMatrix>& jacobian) override;
  double getObjectiveValue() override;
  double getScaledObjectiveValue() override;
  void getNonLinObjDerivative(utils::Array<double>& gradient) override;
  void getScaledNonLinObjDerivative(utils::Array<double>& gradient) override;
  void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                              const utils::Array<double>& linear) override;
  void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                              utils::Array<double>& linear) override;
  void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) override;
  void setObjectiveFactor(double factor) override;
  void getLinearConstraintValues(utils::Array<double>& values) override;
  void getLinearConstraintBounds(utils::Array<double>& lower, utils::Array<double>& upper) override;
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;
  std::vector<Scaling> getDecisionVariableScalings() override;
  std::vector<Scaling> getNonLinearConstraintScalings() override;
  Scaling getObjectiveScaling() override;

 protected:
  // The stage's records of the last integration, without a copy.
  const std::map<unsigned, TimePointData>& records() const;
  // Hands [constraint multipliers..., objective factor, foreign weights] to
  // the stage.
  void passAdjointWeights();
  // The scalings of the parameters with the listed sensitivity indices (an
  // empty Scaling for an index outside the stage's list).
  std::vector<Scaling> sensitivityParameterScalings(const std::vector<int>& sensitivityIndices);
  // F: the sum of the interval durations that are no decision variables.
  double fixedDurationSum();
  void checkStatePenaltyRequests(const std::vector<StatePenaltyRequest>& requests);

  std::vector<StatePointConstraint> constraints;
  StatePointConstraint objective;
  CustomObjective customObjective;
  std::vector<double> linearMultipliers;
  std::shared_ptr<IntegratorSingleStageMetaData> stageMetaData;
  // The objective's derivative index: the number of constraints when it was
  // set. Recorded entries are told apart by derivative index, so a
  // constraint on the objective's own variable is a constraint like any
  // other.
  unsigned objectiveRow = 0;
  // Derivative index -> weight, for the rows of other owners.
  std::map<unsigned, double> foreignAdjointWeights;

  // Fixed by initialize: the decision variables in decision-variable order
  // and the column lists of the two constraint Jacobians.
  std::vector<std::shared_ptr<Parameter>> decisionVariables;
  std::vector<int> decisionVariableIndices;
  std::vector<int> constantParameterIndices;
};
