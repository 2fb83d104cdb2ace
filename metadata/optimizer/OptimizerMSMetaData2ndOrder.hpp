#pragma once

// The multi-stage optimizer metadata with second-order blocks. Everything of
// first order is that of OptimizerMultiStageMetaData; the blocks are read
// from the chain's second-order integration metadata after its reverse
// sweep (layout in IntegratorMSMetaData2ndOrder.hpp, n stacked parameters,
// m states of the stage the sweep ended in):
//   gradient  g[n + n p + q] = d2Phi/dp_p dp_q,
//   adjoints  a[m + m p + s] = d lambda_s / dp_p,
// p and q in the stacked parameter numbering. Rows and columns are as for
// one stage (OptimizerSSMetaData2ndOrder.hpp): the Hessian has one row per
// decision variable of the chain, the composite adjoints one row per state.

#include <memory>
#include <vector>

#include "metadata/optimizer/OptimizerMultiStageMetaData.hpp"

class IntegratorMSMetaData2ndOrder;

class OptimizerMSMetaData2ndOrder : public OptimizerMetaData2ndOrder,
                                    public OptimizerMultiStageMetaData {
 public:
  // The stages are the stages' OptimizerSSMetaData2ndOrder objects.
  OptimizerMSMetaData2ndOrder(OptimizerStageList stages,
                              std::shared_ptr<IntegratorMSMetaData2ndOrder> integratorMetaData2ndOrder,
                              std::vector<bool> treatObjective);
  ~OptimizerMSMetaData2ndOrder() override;

  void getDecisionVariableHessian(std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getConstantParameterHessian(std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getDecisionVariableCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) override;
  void getConstantParameterCompositeAdjoints(
      std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) override;

 protected:
  // Rows: the chain's decision variables; columns: the listed stacked
  // indices.
  virtual void assembleHessianBlock(std::shared_ptr<SortedCsTripletMatrix>& block,
                                    const std::vector<int>& columns);
  virtual void assembleCompositeAdjoints(std::vector<double>& adjoints,
                                         std::shared_ptr<SortedCsTripletMatrix>& block,
                                         const std::vector<int>& columns);

  std::shared_ptr<IntegratorMSMetaData2ndOrder> integratorMetaData2ndOrder;
};
