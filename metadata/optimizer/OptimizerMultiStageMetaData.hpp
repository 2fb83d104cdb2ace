#pragma once

// A chain of stages presented to the solver as one problem. It owns one
// single-stage optimizer metadata per stage and the chain's integration
// metadata, and concatenates the stages' decision variables, constraints,
// multipliers and outputs; it adds the rows that only exist across stages:
// the multiple-shooting continuity constraints (nonlinear rows after all
// stage rows) and the total-duration constraint (a linear row after all
// stage rows).
//
// Numbering across stages:
//   - decision variables and constant parameters: stage by stage, each in
//     its own order;
//   - stacked parameters (the chain's sensitivity parameters): stage j's
//     from S(j) on, S(j) the number of sensitivity parameters of the stages
//     before it;
//   - nonlinear rows: the stages' rows in stage order, then the
//     multiple-shooting rows; linear rows: the stages', then the
//     total-duration row;
//   - derivative indices on the stages: each stage numbers its constraints
//     0 .. n-1 and its objective n; multiple-shooting constraint i gets
//     (sum over the stages of n + 1) + i.
//
// Constraint Jacobian. Stage j's rows hold the derivatives with respect to
// stage j's own decision variables (read from the stage's records) and,
// where the mapping into stage j carries states over (single shooting),
// with respect to the decision variables of all earlier stages (a dense
// block read from the chain's records). The constant-parameter Jacobian is
// laid out the same way over the constant parameters.
//
// Objective: the sum of the objectives of the stages whose treatObjective
// flag is set, with one scaling for the problem (see getObjectiveScaling).
//
// Scaling: the plain Jacobian and gradient are assembled from the plain
// blocks of the stages and then scaled once, so that both forms are the
// same problem (see OptimizerScaling.hpp).
//
// Use: the constructor, setMultipleShootingConstraints, then
// setTotalDurationConstraint when the input asks for it; afterwards the
// dimensions and structures stay fixed.

#include <memory>
#include <vector>

#include "metadata/optimizer/MultipleShootingConstraint.hpp"
#include "metadata/optimizer/OptimizerMetaData.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

class IntegratorMultiStageMetaData;

class OptimizerMultiStageMetaData : public virtual OptimizerMetaData {
 public:
  // One flag per stage in treatObjective. Throws MetaDataException when the
  // flags do not match the stages, or when two stages whose objectives count
  // scale them differently.
  OptimizerMultiStageMetaData(OptimizerStageList stages,
                              std::shared_ptr<IntegratorMultiStageMetaData> integratorMetaData,
                              std::vector<bool> treatObjective);
  OptimizerMultiStageMetaData(const OptimizerMultiStageMetaData&) = delete;
  OptimizerMultiStageMetaData& operator=(const OptimizerMultiStageMetaData&) = delete;
  ~OptimizerMultiStageMetaData() override;

  // ---- building
  // Registers constraint i with its stages under (sum over the stages of
  // their rows + 1) + i and appends one nonlinear row per constraint, with
  // the rows' patterns in both Jacobian structures. An empty list changes
  // nothing.
  void setMultipleShootingConstraints(
      std::vector<std::shared_ptr<MultipleShootingConstraint>> constraints);
  // A linear row bounding the sum of the free interval durations of all
  // stages to [lower - offset, upper - offset]; offset is the part of the
  // total duration that no decision variable changes.
  virtual void setTotalDurationConstraint(double lower, double upper, double offset);

  // ---- queries
  // The stacked indices of the decision variables (constant parameters) of
  // the first numStages stages, in the global decision-variable
  // (constant-parameter) order.
  virtual void getDecisionVariableIndices(std::vector<int>& out, unsigned numStages);
  virtual void getConstantParameterIndices(std::vector<int>& out, unsigned numStages);
  const OptimizerStageList& getStages() const { return stages; }
  const std::vector<std::shared_ptr<MultipleShootingConstraint>>& getMultipleShootingConstraints()
      const {
    return multipleShootingConstraints;
  }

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
  // The stages get their blocks; the multiple-shooting rows' multipliers are
  // stored in their constraints and become the adjoint weights of x(k, end)
  // (with the sign of the row), the total-duration row's is stored.
  void setLagrangeMultipliers(const utils::Array<double>& nonLinear,
                              const utils::Array<double>& linear) override;
  void getLagrangeMultipliers(utils::Array<double>& nonLinear,
                              utils::Array<double>& linear) override;
  void setDecisionVariableMultipliers(const utils::Array<double>& multipliers) override;
  // Each stage gets the factor when its objective counts, 0 otherwise.
  void setObjectiveFactor(double factor) override;
  void getLinearConstraintValues(utils::Array<double>& values) override;
  void getLinearConstraintBounds(utils::Array<double>& lower, utils::Array<double>& upper) override;
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;
  // The multiple-shooting rows, after the stages' rows.
  std::optional<JoinRow> getJoinRow(unsigned row) override;
  std::vector<Scaling> getDecisionVariableScalings() override;
  // The stages' constraints' scalings, then none for every
  // multiple-shooting row.
  std::vector<Scaling> getNonLinearConstraintScalings() override;
  // The one scaling of the objectives that count: the scaling that the
  // counted stages' objectives give (stages without one take it).
  Scaling getObjectiveScaling() override;

 protected:
  // Stage j's rows over the decision variables (constant parameters) of the
  // stages before it, from the chain's records, into `jacobian`; nothing
  // when the mapping into stage j carries no states.
  virtual void addCrossStageJacobianBlock(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                          unsigned stage, bool constantParameters);
  // Stage j's rows over its own decision variables (constant parameters),
  // from the stage's records, into `jacobian`.
  virtual void addStageJacobianBlock(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                     unsigned stage, bool constantParameters);
  // The plain Jacobian over the decision variables or over the constant
  // parameters.
  void assembleJacobian(const std::shared_ptr<CsTripletMatrix>& jacobian,
                        bool constantParameters);
  // The structure of the Jacobian over the decision variables or over the
  // constant parameters: the stages' blocks, the cross-stage blocks and the
  // multiple-shooting rows.
  void buildConstraintJacobianStructure(bool constantParameters);
  void buildLinearJacobianStructure();
  // Whether the mapping into stage j carries states (and so sensitivities)
  // over from the stages before it.
  bool hasCrossStageBlock(unsigned stage) const;
  // The adjoint weights of the multiple-shooting rows, to their stages.
  void passMultipleShootingWeights();
  // The objective's derivatives with respect to the decision variables of
  // the stages before stage j, added at their global columns.
  void addCrossStageObjectiveGradient(unsigned stage, utils::Array<double>& gradient);

  OptimizerStageList stages;
  std::shared_ptr<IntegratorMultiStageMetaData> integratorMetaData;
  std::vector<bool> treatObjective;
  std::vector<double> additionalLinearMultipliers;
  std::vector<std::shared_ptr<MultipleShootingConstraint>> multipleShootingConstraints;
  double totalDurationLowerBound = 0.0;
  double totalDurationUpperBound = 0.0;
  double totalDurationOffset = 0.0;
  bool hasTotalDurationConstraint = false;

  // Fixed by the constructor. Per stage: the first global decision variable,
  // constant parameter, nonlinear row and linear row, and the first stacked
  // column; each list has one more entry, the totals.
  std::vector<int> decisionOffsets, constantOffsets, rowOffsets, linearRowOffsets, stackedOffsets;
  // The stacked index of every decision variable and constant parameter, in
  // global order; the global decision variable (constant parameter) of every
  // stacked column, -1 for a column of the other kind.
  std::vector<int> stackedDecisionIndices, stackedConstantIndices, decisionOfStacked,
      constantOfStacked;
  // Dense value containers of the cross-stage blocks (null where a stage has
  // none).
  std::vector<std::shared_ptr<SortedCsTripletMatrix>> crossStageBlocks, crossStageConstantBlocks;
  // Per stage: the mapping into it carries states over.
  std::vector<bool> crossStage;
  Scaling objectiveScaling;
  // Per stage, the stage's objective gradient before it is added.
  std::vector<utils::Array<double>> stageGradients;
};
