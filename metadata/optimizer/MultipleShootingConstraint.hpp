#pragma once

// Constraints that span the stages of a chain. In multiple shooting every
// stage starts from initial values of its own, and continuity is left to the
// optimizer: for a differential state x and the boundary between stage k and
// stage k + 1,
//
//   c = x0(k + 1) - x(k, end) = 0,
//
// x0(k + 1) the initial-value parameter of x in stage k + 1 (a decision
// variable), x(k, end) what the integration of stage k recorded at its end.
//
// Columns are given in the stacked parameter numbering of the chain: the
// sensitivity parameters of every stage (decision variables and constant
// parameters, in the stage's sensitivity-index order) one stage after the
// other, stage j from S(j) = sum over i < j of the stage's sensitivity
// parameters on. The derivatives are
//
//   dc/dp = -dx(k, end)/dp  for the parameters of stage k,
//   dc/dx0(k + 1) = 1.
//
// In the Lagrangian the row adds mu * c, so stage k's adjoint integration
// weighs x(k, end) with -mu: the constraint registers itself with stage k
// under that weight.

#include <memory>
#include <vector>

#include "metadata/integrator/TimePointData.hpp"
#include "metadata/optimizer/StatePointConstraint.hpp"

class CsTripletMatrix;
class InitialValueParameter;
class OptimizerSingleStageMetaData;

using OptimizerStageList = std::vector<std::shared_ptr<OptimizerSingleStageMetaData>>;

// A constraint that spans stages. `stages` is always the multi-stage
// metadata's list of stages, in stage order.
class GlobalConstraint : public StatePointConstraint {
 public:
  // The constraint's value from the last integration.
  virtual double getValue(const OptimizerStageList& stages) = 0;
  // Registers the recorded variable with the stages under `derivativeIndex`.
  virtual void registerWithStages(const OptimizerStageList& stages, unsigned derivativeIndex) = 0;
  // Writes the constraint's derivatives into row `row` of `jacobian`; an
  // entry's column is the position of its stacked index in `columnIndices`,
  // entries whose index is not listed are left out.
  virtual void getJacobianValues(const OptimizerStageList& stages,
                                 const std::shared_ptr<CsTripletMatrix>& jacobian,
                                 const std::vector<int>& columnIndices, int row) = 0;
  // The columns the constraint touches in the decision-variable Jacobian
  // and in the constant-parameter Jacobian (global numberings).
  virtual std::vector<int> getDecisionVariableIndices(const OptimizerStageList& stages) = 0;
  virtual std::vector<int> getConstantParameterIndices(const OptimizerStageList& stages) = 0;
};

// The first column of every stage of a chain in the three numberings:
// decision variables, constant parameters and stacked parameters; each list
// has one more entry, the totals.
struct StageColumnOffsets {
  std::vector<int> decision, constant, stacked;
};

StageColumnOffsets stageColumnOffsets(const OptimizerStageList& stages);

class MultipleShootingConstraint : public GlobalConstraint {
 public:
  // An equality (bounds 0 and 0) at the end of stage k, multiplier 0.
  MultipleShootingConstraint();

  void setStageIndex(int k) { stageIndex = k; }
  int getStageIndex() const { return stageIndex; }
  void setInitialValueParameter(std::shared_ptr<InitialValueParameter> parameter);
  const std::shared_ptr<InitialValueParameter>& getInitialValueParameter() const {
    return initialValueParameter;
  }
  // Set by registerWithStages: the derivative index of the recorded variable
  // and the first stacked column of stage k + 1.
  unsigned getDerivativeIndex() const { return derivativeIndex; }
  int getColumnOffset() const { return columnOffset; }
  // The weight of x(k, end) in the adjoint integration: -multiplier.
  double getAdjointWeight() const { return -getLagrangeMultiplier(); }

  // Throws MetaDataException when the record at the end of stage k does not
  // hold the variable (no integration since the registration).
  double getValue(const OptimizerStageList& stages) override;
  // x at the end of stage k under `derivativeIndex`, weighted with
  // getAdjointWeight(); the time point found is kept.
  void registerWithStages(const OptimizerStageList& stages, unsigned derivativeIndex) override;
  // The same with the chain's column offsets at hand: a chain registers one
  // constraint per state and boundary, and counting the offsets for each
  // made its build quadratic in the number of stages.
  void registerWithStages(const OptimizerStageList& stages, unsigned derivativeIndex,
                          const StageColumnOffsets& offsets);
  void getJacobianValues(const OptimizerStageList& stages,
                         const std::shared_ptr<CsTripletMatrix>& jacobian,
                         const std::vector<int>& columnIndices, int row) override;
  // The same with the column of every stacked index at hand:
  // columnOfStacked[s] is the first position of s in the column list, -1
  // when s is not listed. This costs O(entries of the row), where a search
  // of the column list for each row made a Jacobian quadratic in the number
  // of stages.
  void getJacobianValuesByStackedColumn(const OptimizerStageList& stages,
                                        const std::shared_ptr<CsTripletMatrix>& jacobian,
                                        const std::vector<int>& columnOfStacked, int row);
  // All decision variables of stage k, then the initial value's column.
  std::vector<int> getDecisionVariableIndices(const OptimizerStageList& stages) override;
  // All constant parameters of stage k.
  std::vector<int> getConstantParameterIndices(const OptimizerStageList& stages) override;

 private:
  // Stage k's record at the registered time point and the position of the
  // variable in it; MetaDataException when there is none.
  const TimePointData& endRecord(const OptimizerStageList& stages, unsigned& position) const;
  // The columns of stages k and k + 1: kept at the registration, counted
  // from the stages before it.
  struct BoundaryColumns {
    int firstDecision = 0;    // stage k's first decision variable
    int nextDecision = 0;     // stage k + 1's first decision variable
    int firstConstant = 0;    // stage k's first constant parameter
    int firstStacked = 0;     // stage k's first stacked column
    int nextStacked = 0;      // stage k + 1's first stacked column
    int endStacked = 0;       // one past stage k + 1's last stacked column
  };
  BoundaryColumns boundaryColumns(const OptimizerStageList& stages) const;
  static BoundaryColumns boundaryColumns(const StageColumnOffsets& offsets, std::size_t k);
  // Writes the row from stage k's end record (variable at position q);
  // position(stacked) is the column of a stacked index, -1 when it has none.
  template <class Position>
  void writeJacobianRow(const TimePointData& record, unsigned q, int firstStacked,
                        CsTripletMatrix& jacobian, int row, const Position& position);

  std::shared_ptr<InitialValueParameter> initialValueParameter;
  int columnOffset = 0;
  int stageIndex = 0;
  unsigned derivativeIndex = 0;
  bool registered = false;
  BoundaryColumns registeredColumns;
};

// S(j) for j = 0 .. stages.size(): the first stacked column of each stage
// (the last entry is the number of stacked columns).
std::vector<int> stackedColumnOffsets(const OptimizerStageList& stages);
