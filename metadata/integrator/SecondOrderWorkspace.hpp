#pragma once

#include <vector>

#include "core/Array.hpp"

class GenericEso;

// Buffers of one second-order adjoint evaluation (tangent over adjoint) of a
// model with n states, np parameters and numEquations equations. "t2" marks
// the tangent direction, "a1" the first-order adjoint. Every entry is zero
// after resize.
struct SecondOrderWorkspace {
  std::vector<double> t2_x;     // n: tangent of the states
  std::vector<double> t2_p;     // np: tangent of the model parameters
  std::vector<double> t2_a1_p;  // np: second-order adjoint w.r.t. the parameters
  utils::Array<double> t2_xdot, a1_xdot, t2_a1_xdot, a1_x;  // n each
  utils::Array<double> a1_p;                                // np
  utils::Array<double> a1_res, t2_a1_res;                   // n each: lambda, lambda2_i
  unsigned n = 0;
  unsigned np = 0;
  int numEquations = 0;
  // The model variables of indexedModel's parameters, in its order
  // (GenericEso::getParameterIndices): read once per model, not per
  // parameter and direction.
  std::vector<int> modelParameterIndices;
  const GenericEso* indexedModel = nullptr;
  // One evaluation of the blocks (a new state, time and caller) per count;
  // within it every direction's gradient runs over the same parameters,
  // whose model-parameter positions and basis-function values are taken
  // once: gradientPositions and gradientBasis, for the list at gradientList
  // and the evaluation gradientEvaluation.
  unsigned long evaluation = 0;
  unsigned long gradientEvaluation = 0;
  const void* gradientList = nullptr;
  std::vector<int> gradientPositions;
  std::vector<double> gradientBasis;

  void resize(unsigned states, unsigned parameters, int equations) {
    n = states;
    np = parameters;
    numEquations = equations;
    t2_x.assign(n, 0.0);
    t2_p.assign(np, 0.0);
    t2_a1_p.assign(np, 0.0);
    t2_xdot = utils::Array<double>(n);
    a1_xdot = utils::Array<double>(n);
    t2_a1_xdot = utils::Array<double>(n);
    a1_x = utils::Array<double>(n);
    a1_p = utils::Array<double>(np);
    a1_res = utils::Array<double>(n);
    t2_a1_res = utils::Array<double>(n);
  }
};
