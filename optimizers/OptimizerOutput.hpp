#pragma once

// The result of one optimizer solve, as every solver adapter returns it.

#include <map>
#include <string>
#include <vector>

#include "tevo/UserOutput.hpp"

namespace TevoOutput {

// How a solve ended: the public result flag (ResultFlag::OK, ...).
using ResultFlag = UserOutput::OptimizerOutput::ResultFlag;

struct OptimizerOutput {
  // The objective at the final point as the problem reports it: negated for
  // a maximisation.
  double objectiveValue = 0.0;
  // Intermediate constraint violation, set by the intermediate check of an
  // iterative run; a solve that ends not OK at a point that violates a
  // constraint sets the amount of its largest violation (named on channel
  // 0).
  double intermConstrVio = 0.0;
  // Multipliers of the nonlinear constraints, then of the linear ones; plain
  // (unscaled) problem.
  std::vector<double> lagrangeMultipliers;
  // Plain decision-variable values at the final point.
  std::vector<double> decisionVariableValues;
  // Bound multipliers, where an adapter reports them in the record.
  std::vector<double> decisionVariableMultipliers;
  ResultFlag resultFlag = ResultFlag::NOT_OPTIMAL;
  std::map<std::string, int> hessianIndices;
  // Dense rows of the second-order blocks (second-order problems only):
  // the decision-variable Hessian, the constant-parameter Hessian, and per
  // row the decision-variable composite adjoints followed by the
  // constant-parameter ones.
  std::vector<std::vector<double>> hessian;
  std::vector<std::vector<double>> constParamHessian;
  std::vector<std::vector<double>> compositeAdjoints;
};

}  // namespace TevoOutput
