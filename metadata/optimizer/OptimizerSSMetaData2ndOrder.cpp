/*
 * Builds the second-order blocks of a single-stage optimizer problem from the stage's flat
 * gradient and adjoint vectors. Each public getter forwards to an assemble method. It passes the
 * decision-variable or the constant-parameter sensitivity indices as the block's columns. The
 * assemble methods call two free helpers, which copy entries into freshly made dense blocks. The
 * stage is held twice: once by the single-stage base and once typed as the second-order stage, so
 * its gradient, adjoints and counts are reachable. The blocks reflect whatever the stage currently
 * holds, and both custom-objective setters throw std::logic_error.
 */
#include "metadata/optimizer/OptimizerSSMetaData2ndOrder.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "model/GenericEso.hpp"

const char* const kSecondOrderCustomObjectiveMessage =
    "The custom objective functionality is not yet implemented for second order methods and "
    "this error in user input should have been catched before.";

std::shared_ptr<SortedCsTripletMatrix> hessianBlock(const std::vector<double>& g, std::size_t n,
                                                    const std::vector<int>& rows,
                                                    const std::vector<int>& columns) {
  // With empty rows or columns the block has no entries and the loops below write nothing.
  auto block = makeDenseStructure(static_cast<int>(rows.size()), static_cast<int>(columns.size()));
  double* values = block->matrix->x;
  std::size_t next = 0;  // the dense structure lists its entries row by row
  for (int r : rows)
    for (int c : columns) {
      // The first n entries of g are first-order, so k skips them before indexing the block of n
      // for parameter r.
      const std::size_t k = n + n * static_cast<std::size_t>(r) + static_cast<std::size_t>(c);
      // The sign tests come first because a negative r or c cast to size_t wraps k, possibly into
      // range. Example: n = 2, rows {1}, columns {0, 1} read g[4] and g[5].
      values[next++] = r >= 0 && c >= 0 && k < g.size() ? g[k] : 0.0;
    }
  return block;
}

void compositeAdjointBlock(const std::vector<double>& a, std::size_t nx,
                           const std::vector<int>& columns, std::vector<double>& adjoints,
                           std::shared_ptr<SortedCsTripletMatrix>& block) {
  // lambda is a's first nx entries; when a is shorter, resize pads lambda with zeros up to nx.
  adjoints.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(nx, a.size())));
  adjoints.resize(nx, 0.0);
  block = makeDenseStructure(static_cast<int>(nx), static_cast<int>(columns.size()));
  double* values = block->matrix->x;
  std::size_t next = 0;
  for (std::size_t s = 0; s < nx; ++s)
    for (int c : columns) {
      // Rows are states and columns are parameters. Example: nx = 2, columns {1} give entries a[2
      // + 2 + 0] = a[4] for state 0 and a[5] for state 1.
      const std::size_t k = nx + nx * static_cast<std::size_t>(c) + s;
      values[next++] = c >= 0 && k < a.size() ? a[k] : 0.0;
    }
}

OptimizerSSMetaData2ndOrder::OptimizerSSMetaData2ndOrder(
    std::shared_ptr<IntegratorSSMetaData2ndOrder> stage)
    : OptimizerSingleStageMetaData(stage), stageMetaData2ndOrder(std::move(stage)) {}

OptimizerSSMetaData2ndOrder::~OptimizerSSMetaData2ndOrder() = default;

void OptimizerSSMetaData2ndOrder::setSurrogatePenaltyFunction(double, double,
                                                              const std::vector<PenaltyRequest>&,
                                                              PenaltyFunction) {
  throw std::logic_error(kSecondOrderCustomObjectiveMessage);
}

void OptimizerSSMetaData2ndOrder::setSurrogateStatePenaltyFunction(
    double, double, const std::vector<StatePenaltyRequest>&, StatePenaltyFunction) {
  throw std::logic_error(kSecondOrderCustomObjectiveMessage);
}

void OptimizerSSMetaData2ndOrder::assembleHessianBlock(
    std::shared_ptr<SortedCsTripletMatrix>& block, const std::vector<int>& columns) {
  // np counts decision variables and constant parameters together and is the stride of the
  // gradient's second-order blocks.
  const std::size_t np =
      static_cast<std::size_t>(stageMetaData2ndOrder->getNumSensitivityParameters());
  // Rows are always the decision variables, so only the columns change between the two Hessian
  // getters.
  block = hessianBlock(stageMetaData2ndOrder->getGradient(), np, decisionVariableIndices, columns);
}

void OptimizerSSMetaData2ndOrder::assembleCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block,
    const std::vector<int>& columns) {
  // The model's state count nx is the stride of the adjoint blocks and the row count of the block.
  const std::size_t nx =
      static_cast<std::size_t>(stageMetaData2ndOrder->getGenericEso()->getNumStates());
  compositeAdjointBlock(stageMetaData2ndOrder->getAdjoints(), nx, columns, adjoints, block);
}

void OptimizerSSMetaData2ndOrder::getDecisionVariableHessian(
    std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleHessianBlock(block, decisionVariableIndices);
}

void OptimizerSSMetaData2ndOrder::getConstantParameterHessian(
    std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleHessianBlock(block, constantParameterIndices);
}

void OptimizerSSMetaData2ndOrder::getDecisionVariableCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleCompositeAdjoints(adjoints, block, decisionVariableIndices);
}

void OptimizerSSMetaData2ndOrder::getConstantParameterCompositeAdjoints(
    std::vector<double>& adjoints, std::shared_ptr<SortedCsTripletMatrix>& block) {
  assembleCompositeAdjoints(adjoints, block, constantParameterIndices);
}
