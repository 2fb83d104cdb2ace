/*
 * Splits a model's dependency structure into differential and algebraic parts and hands the result
 * to a GenericEso. analyzeEsoStructure builds the two Jacobian blocks from the row sets,
 * classifies equations and states from the derivative block, counts nonzeros and checks names and
 * balance, raising before anything is returned. Only a returned, checked EsoStructure reaches
 * adoptStructure, which copies it into the model's fields. So a failed analysis never touches a
 * model.
 */
#include "model/EsoStructure.hpp"

#include <string>

#include "model/ESOException.hpp"
#include "model/GenericEso.hpp"

namespace {

// Every member of a group gets these bounds, so a group's bound vectors stay parallel to its
// indices.
constexpr double kUnboundedLower = -1e300;
constexpr double kUnboundedUpper = 1e300;

// The vectors are sized from group.indices, so the indices must be set before this is called;
// adoptStructure sets them first, and the parameter group's indices must already be in place.
void setUnbounded(VariableGroup& group) {
  group.lowerBounds.assign(group.indices.size(), kUnboundedLower);
  group.upperBounds.assign(group.indices.size(), kUnboundedUpper);
}

}  // namespace

EsoStructure analyzeEsoStructure(int numStates, int numParameters,
                                 const std::vector<std::vector<int>>& rowSets,
                                 const std::vector<std::string>& stateNames) {
  const int numEquations = static_cast<int>(rowSets.size());
  EsoStructure result;

  // Both Jacobian blocks; the derivative block's columns become state indices.
  result.jacobianXP =
      std::make_unique<SparseJacobian>(0, numStates + numParameters - 1, rowSets);
  result.jacobianXdot = std::make_unique<SparseJacobian>(
      numStates + numParameters, 2 * numStates + numParameters - 1, rowSets);

  // An equation is differential when it depends on a derivative; a state is
  // differential when its derivative occurs in some equation. One pass over
  // the derivative block's nonzeros (its columns are state indices).
  std::vector<bool> isDifferential(numStates, false);
  // Indexed by the derivative block's row numbers, so every row in rowSets must lie in
  // 0..numEquations-1.
  std::vector<bool> hasDerivative(numEquations, false);
  const std::vector<int>& derivativeRows = result.jacobianXdot->getRows();
  const std::vector<int>& derivativeCols = result.jacobianXdot->getCols();
  for (std::size_t k = 0; k < derivativeRows.size(); ++k) {
    hasDerivative[derivativeRows[k]] = true;
    isDifferential[derivativeCols[k]] = true;
  }
  for (int e = 0; e < numEquations; ++e) {
    (hasDerivative[e] ? result.differentialEquations : result.algebraicEquations).push_back(e);
  }
  for (int v = 0; v < numStates; ++v) {
    (isDifferential[v] ? result.differentialVariables : result.algebraicVariables).push_back(v);
  }

  // A column below numStates is a state; any other column is a parameter. For example, numStates
  // 3, numParameters 2 and columns {0, 3, 4} give 1 state nonzero and 2 parameter nonzeros.
  for (int c : result.jacobianXP->getCols()) {
    (c < numStates ? result.numStateNonZeroes : result.numParameterNonZeroes)++;
  }

  // This check comes before the names are looked up below, where stateNames[v] needs one name per
  // state.
  if (static_cast<int>(stateNames.size()) != numStates) {
    throw ESOException("Something went terribly wrong. The number of states was reported to be " +
                       std::to_string(numStates) + ", but only " +
                       std::to_string(stateNames.size()) + " variable names wer provided.\n");
  }
  for (int v : result.differentialVariables) result.differentialNames.push_back(stateNames[v]);
  for (int v : result.algebraicVariables) result.algebraicNames.push_back(stateNames[v]);

  // For example, two equations that read a derivative but only one state whose derivative occurs
  // give 2 differential equations against 1 differential variable, and the analysis raises.
  if (result.algebraicVariables.size() != result.algebraicEquations.size() ||
      result.differentialVariables.size() != result.differentialEquations.size()) {
    throw ESOException("ERROR: mismatch in number of algebraic equations and variables!!!\n");
  }
  return result;
}

void GenericEso::adoptStructure(const EsoStructure& structure) {
  jacobianStructure.setRows(structure.jacobianXP->getRows());
  jacobianStructure.setCols(structure.jacobianXP->getCols());
  differentialJacobianStructure.setRows(structure.jacobianXdot->getRows());
  differentialJacobianStructure.setCols(structure.jacobianXdot->getCols());

  differentialEquationIndices = structure.differentialEquations;
  algebraicEquationIndices = structure.algebraicEquations;

  differentialVariables.indices = structure.differentialVariables;
  differentialVariables.names = structure.differentialNames;
  algebraicVariables.indices = structure.algebraicVariables;
  algebraicVariables.names = structure.algebraicNames;

  // The state count is the sum of both groups. State indices run 0..n-1 because a state's state
  // index equals its variable index.
  const int numStates =
      static_cast<int>(structure.differentialVariables.size() + structure.algebraicVariables.size());
  states.indices.resize(numStates);
  for (int i = 0; i < numStates; ++i) states.indices[i] = i;

  setUnbounded(parameters);
  setUnbounded(algebraicVariables);
  setUnbounded(differentialVariables);
  setUnbounded(states);
}
