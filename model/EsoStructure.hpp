#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/SparseJacobian.hpp"

/// The result of analysing a model's dependencies into differential and
/// algebraic parts, complete and checked before any model adopts it, so a
/// failed analysis leaves the model as it was.
///
/// Combined column index space of the analysis: 0..n_x-1 the states,
/// n_x..n_x+n_p-1 the parameters, n_x+n_p..2n_x+n_p-1 the state derivatives.
struct EsoStructure {
  std::unique_ptr<SparseJacobian> jacobianXP;    // dF/d(x,p), variable-index columns
  std::unique_ptr<SparseJacobian> jacobianXdot;  // dF/dxdot, state-index columns
  std::vector<int> differentialEquations;
  std::vector<int> algebraicEquations;
  std::vector<int> differentialVariables;
  std::vector<int> algebraicVariables;
  std::vector<std::string> differentialNames;
  std::vector<std::string> algebraicNames;
  int numStateNonZeroes = 0;      // nonzeros of dF/d(x,p) in state columns
  int numParameterNonZeroes = 0;  // the others
};

/// Analyses the row sets (one ascending set of combined column indices per
/// equation) of a model with numStates states and numParameters parameters.
/// stateNames are the names the model reports for its states.
/// Raises ESOException when the names do not match the states or the
/// differential and algebraic parts are not balanced.
EsoStructure analyzeEsoStructure(int numStates, int numParameters,
                                 const std::vector<std::vector<int>>& rowSets,
                                 const std::vector<std::string>& stateNames);
