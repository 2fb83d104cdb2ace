#pragma once

// The single-stage optimizer metadata with second-order blocks, for
// problems integrated with second-order adjoints. After a second-order
// reverse pass the stage holds, for the Lagrangian
//   Phi = f * objective + sum_i lambda_i * constraint_i
// weighted as the first-order part handed the weights to the stage
// (layout in IntegratorSSMetaData2ndOrder.hpp, np sensitivity parameters,
// nx states):
//   gradient  g[k] = dPhi/dp_k,  g[np + np i + k] = d2Phi/dp_i dp_k;
//   adjoints  a[s] = lambda_s,   a[nx + nx p + s] = d lambda_s / dp_p
// (one block of nx per sensitivity parameter).
//
// Blocks (dense, every entry present, row by row):
//   Hessian: one row per decision variable; one column per decision
//   variable (getDecisionVariableHessian, square) or per constant parameter
//   (getConstantParameterHessian);
//   composite adjoints: lambda, and one row per state with one column per
//   decision variable or per constant parameter.
// The blocks hold no custom-objective terms, so custom objectives are
// refused on this class.
//
// In every first-order respect it is the single-stage metadata.

#include <memory>
#include <vector>

#include "metadata/optimizer/OptimizerMetaData.hpp"
#include "metadata/optimizer/OptimizerSingleStageMetaData.hpp"

class IntegratorSSMetaData2ndOrder;

class OptimizerSSMetaData2ndOrder : public virtual OptimizerMetaData2ndOrder,
                                    public virtual OptimizerSingleStageMetaData {
 public:
  explicit OptimizerSSMetaData2ndOrder(std::shared_ptr<IntegratorSSMetaData2ndOrder> stage);
  ~OptimizerSSMetaData2ndOrder() override;

  // Both raise std::logic_error and install nothing: the second-order blocks
  // would miss the terms (the input conversion refuses custom objectives for
  // second-order problems before).
  void setSurrogatePenaltyFunction(double originalObjectiveFactor, double penaltyFactor,
                                   const std::vector<PenaltyRequest>& requests,
                                   PenaltyFunction function) override;
  void setSurrogateStatePenaltyFunction(double originalObjectiveFactor, double statePenaltyFactor,
                                        const std::vector<StatePenaltyRequest>& requests,
                                        StatePenaltyFunction function) override;

  void getDecisionVariableHessian(std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getConstantParameterHessian(std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getDecisionVariableCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getConstantParameterCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) override;

 protected:
  // Rows: the decision variables; columns: the listed sensitivity indices.
  virtual void assembleHessianBlock(std::shared_ptr<SortedCsTripletMatrix>& block,
                                    const std::vector<int>& columns);
  virtual void assembleCompositeAdjoints(std::vector<double>& adjoints,
                                         std::shared_ptr<SortedCsTripletMatrix>& block,
                                         const std::vector<int>& columns);

  std::shared_ptr<IntegratorSSMetaData2ndOrder> stageMetaData2ndOrder;
};

// The message of the refusal of custom objectives on second-order problems.
extern const char* const kSecondOrderCustomObjectiveMessage;

// Dense Hessian block of a second-order gradient g over n parameters
// (g[n + n i + k] = d2Phi/dp_i dp_k): entry (r, c) = d2Phi/dp_rows[r]
// dp_columns[c]. Entries beyond g read 0.
std::shared_ptr<SortedCsTripletMatrix> hessianBlock(const std::vector<double>& g, std::size_t n,
                                                    const std::vector<int>& rows,
                                                    const std::vector<int>& columns);

// lambda = a[0 .. nx-1] and the dense block of nx rows whose entry (s, c) is
// d lambda_s / dp_columns[c] = a[nx + nx columns[c] + s]. Entries beyond a
// read 0.
void compositeAdjointBlock(const std::vector<double>& a, std::size_t nx,
                           const std::vector<int>& columns, std::vector<double>& adjoints,
                           std::shared_ptr<SortedCsTripletMatrix>& block);
