// The linear and non-linear solvers of the consistent initialization.
#pragma once

#include <memory>
#include <vector>

#include "core/Array.hpp"

class CsTripletMatrix;
class GenericEso;

// Solves a x = b for a square sparse matrix.
class LinearSolver {
 public:
  virtual ~LinearSolver() = default;
  // Returns x in b; 0 on success, 1 on failure (b then holds no solution).
  virtual int solve(const std::shared_ptr<CsTripletMatrix>& a, utils::Array<double>& b) = 0;
};

// Sparse LU by KLU; analyses and factorizes afresh on every call.
class KLUSolver : public LinearSolver {
 public:
  int solve(const std::shared_ptr<CsTripletMatrix>& a, utils::Array<double>& b) override;
};

// A square block of a model's equations, described by the block alone:
// the listed equations and variables (model indices), the listed nonzeros
// of dF/d(x,p) (positions in the model's structure) and, for each of these,
// the position of its equation in `equations` and of its variable in
// `variables`.
struct EquationBlock {
  std::vector<int> equations;
  std::vector<int> variables;
  std::vector<int> nonZeros;
  std::vector<int> rows;
  std::vector<int> columns;

  void clear() {
    equations.clear();
    variables.clear();
    nonZeros.clear();
    rows.clear();
    columns.clear();
  }
};

// Solves listed equations of a model for listed variables.
class NonLinearSolver {
 public:
  virtual ~NonLinearSolver() = default;
  // Square system: as many equations as variables. x holds one start value
  // per listed variable and receives the final iterate. nonZeros lists the
  // positions, in the model's dF/d(x,p) structure, of the entries in the
  // listed rows and columns. Returns 1 when the solver refused the problem,
  // could make no further progress, or stopped on a value that is not a
  // number; 0 otherwise, and the caller judges the residuals.
  virtual int solve(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                    utils::Array<int>& equations, utils::Array<int>& variables,
                    utils::Array<int>& nonZeros) = 0;
  // The same for a block whose nonzeros' places in its lists are known, so
  // that a caller solving many small blocks of one large model does not
  // have the whole model's structure read for each. By default the lists
  // are handed to solve().
  virtual int solveBlock(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                         const EquationBlock& block);
};

// Powell's hybrid method with the model's exact Jacobian (CMinPack hybrj).
// hybrj runs first with its own first step bound. A trial step at which a
// residual is not finite (out of the domain of a square root or a
// logarithm, past the overflow of an exponential) is rejected by hybrj's
// own trust region, which shortens the steps into the domain; a run that
// met a residual the model reports as not a number and does not converge
// ends as such a residual used to end it, at the iterate the step left
// from, reporting that step. Only where hybrj stops without progress, or
// reports convergence without having left a start that is no root (its
// bound collapsed on an overshoot), does a second run from the same start
// follow, whose first bound admits the longest of the Newton step's
// halvings that lowers the residuals (a start guess many orders of
// magnitude from the solution; an exponential stepped past its scale), and
// the run that ends at the smaller residual norm stands.
//
// What a solve holds and does is sized by its block of n equations with k
// nonzeros: hybrj's dense n x n Jacobian and its n(n+1)/2 triangular
// factor, the start's k Jacobian values, and on a second attempt the dense
// n x n LU of the Newton step: 2.5 n^2 doubles at most
// (kHeldJacobianEntries). solve() reads the model's whole structure once to
// place the listed nonzeros; solveBlock() reads nothing of the model
// beyond the block.
class CMinPackSolver : public NonLinearSolver {
 public:
  // `tolerance` is hybrj's relative step tolerance (xtol).
  explicit CMinPackSolver(double tolerance) : tolerance(tolerance) {}
  int solve(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
            utils::Array<int>& equations, utils::Array<int>& variables,
            utils::Array<int>& nonZeros) override;
  int solveBlock(std::shared_ptr<GenericEso>& eso, utils::Array<double>& x,
                 const EquationBlock& block) override;

  // The most doubles a solve of a block of n equations holds at once, in
  // units of n^2: hybrj's Jacobian (n^2), its triangular factor (n^2 / 2)
  // and the Newton step's LU of a second attempt (n^2).
  static constexpr double kHeldJacobianEntries = 2.5;

 private:
  double tolerance;
};

// The powers of ten that bring each |x[i]| into [1, 10), hybrj's variable
// scaling; 1 for a single variable, a zero, infinite or not-a-number start.
void cminpackScaling(int n, const double* x, double* diag);

// The function handed to hybrj: iflag 1 residuals, 2 Jacobian. userData is
// the solve's own context, so that solves on different threads do not meet.
int cminpackCallback(void* userData, int n, const double* x, double* fvec, double* fjac,
                     int ldfjac, int iflag);
