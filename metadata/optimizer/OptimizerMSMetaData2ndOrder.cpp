/*
 * Supplies the second-order blocks of a multi-stage problem by cutting them from the gradient and
 * adjoint vectors that the chain's second-order integration metadata recorded in its reverse
 * sweep. The four public getters differ only in the column list they pass: either the stacked
 * decision-variable indices or the stacked constant-parameter indices, both built by the
 * multi-stage base constructor. Read them only after that sweep.
 */
#include "metadata/optimizer/OptimizerMSMetaData2ndOrder.hpp"

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"
#include "model/GenericEso.hpp"

// The chain is copied into the base before it is moved into the member. Base classes are
// constructed before members whatever the order of the list, so the base never sees a moved-from
// pointer.
OptimizerMSMetaData2ndOrder::OptimizerMSMetaData2ndOrder(
    OptimizerStageList stageList, std::shared_ptr<IntegratorMSMetaData2ndOrder> chain,
    std::vector<bool> flags)
    : OptimizerMultiStageMetaData(std::move(stageList), chain, std::move(flags)),
      integratorMetaData2ndOrder(std::move(chain)) {}

OptimizerMSMetaData2ndOrder::~OptimizerMSMetaData2ndOrder() = default;

void OptimizerMSMetaData2ndOrder::assembleHessianBlock(
    std::shared_ptr<SortedCsTripletMatrix>& block, const std::vector<int>& columns) {
  // n is the stride of the gradient layout. For example, with n = 4, the entry for p = 1, q = 2
  // sits at 4 + 4*1 + 2 = 10.
  const std::size_t n =
      static_cast<std::size_t>(integratorMetaData2ndOrder->getNumSensitivityParameters());
  block = hessianBlock(integratorMetaData2ndOrder->getGradient(), n, stackedDecisionIndices,
                       columns);
}

void OptimizerMSMetaData2ndOrder::assembleCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block,
    const std::vector<int>& columns) {
  // m is the state count of the model the chain currently holds, and it is the stride of the
  // adjoint layout. With m = 3, d lambda_2/dp_1 is at 3 + 3*1 + 2 = 8.
  const std::size_t m =
      static_cast<std::size_t>(integratorMetaData2ndOrder->getGenericEso()->getNumStates());
  compositeAdjointBlock(integratorMetaData2ndOrder->getAdjoints(), m, columns, adjoints, block);
}

void OptimizerMSMetaData2ndOrder::getDecisionVariableHessian(
    std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleHessianBlock(block, stackedDecisionIndices);
}

void OptimizerMSMetaData2ndOrder::getConstantParameterHessian(
    std::shared_ptr<SortedCsTripletMatrix>& block) {
  // The rows stay the decision variables; only the columns switch to the constant parameters.
  assembleHessianBlock(block, stackedConstantIndices);
}

void OptimizerMSMetaData2ndOrder::getDecisionVariableCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleCompositeAdjoints(adjoints, block, stackedDecisionIndices);
}

void OptimizerMSMetaData2ndOrder::getConstantParameterCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) {
  // The same state rows as the decision-variable form, with the constant parameters' stacked
  // indices as columns.
  assembleCompositeAdjoints(adjoints, block, stackedConstantIndices);
}
