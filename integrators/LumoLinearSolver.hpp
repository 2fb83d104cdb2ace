// The linear solver of the Lumo integrator: LU factorisations of the
// iteration matrices A = (1/h) B - J (and, in the reverse sweeps, solves
// with their transposes) over one fixed sparsity pattern.
//
// Protocol, in this order:
//   analyze(pattern)        once per pattern: orderings and symbolic work
//   factorize(values)       per matrix of that pattern: numerical only
//   solve / solveTransposed any number of times per factorisation, in place,
//                           on one vector or on k columns at once
// A factorisation failure (a singular matrix) is reported, never thrown;
// solving after a failed or missing factorisation is outside the contract.
// No operation after analyze allocates, except a fresh KLU factorisation
// that replaces pivots that no longer serve (counted in
// getFreshFactorizations).
#pragma once

#include <memory>

class LumoLinearSolver {
 public:
  virtual ~LumoLinearSolver() = default;

  // The pattern of an n x n matrix in compressed columns: column c holds
  // the rows rowIndices[columnStarts[c] .. columnStarts[c+1]-1], without
  // duplicates. The arrays need not outlive the call. Returns false when
  // the pattern cannot be analysed (the solver is then unusable until the
  // next successful analyze).
  virtual bool analyze(int n, const int* columnStarts, const int* rowIndices) = 0;
  // How far a factorisation that may keep the pivots of an earlier matrix
  // (KLU's refactorisation) checks that they still serve: the reciprocal
  // condition estimate of the pivots always, the pivot growth only when
  // asked, as it costs a good part of a refactorisation.
  enum class PivotReview { CONDITION, CONDITION_AND_GROWTH };

  // Factorises the matrix whose stored values (in the analysed pattern's
  // order) are `values`. Returns false when the matrix is singular.
  virtual bool factorize(const double* values,
                         PivotReview review = PivotReview::CONDITION_AND_GROWTH) = 0;
  // b := A^-1 b for `columns` right-hand sides stored one after the other
  // (column-major, leading dimension n).
  virtual void solve(double* b, int columns = 1) = 0;
  // b := A^-T b, the same layout.
  virtual void solveTransposed(double* b, int columns = 1) = 0;

  int size() const { return n; }
  // Factorisations that computed new pivots (every dense one; for KLU the
  // first after analyze and those whose old pivots no longer served).
  long getFreshFactorizations() const { return freshFactorizations; }

 protected:
  int n = 0;
  long freshFactorizations = 0;
};

// KLU (SuiteSparse) with COLAMD ordering on the blocks of its BTF form:
// klu_analyze once per pattern, klu_refactor with the previous pivots for
// every further matrix, and a fresh klu_factor when the refactorisation
// meets a zero pivot or its pivots no longer serve: a reciprocal condition
// estimate below eps^(2/3), or (when reviewed) a pivot growth more than a
// thousand times that of the factorisation that chose the pivots. The rows
// are scaled by their largest magnitudes, taken anew at every review of the
// pivot growth.
std::unique_ptr<LumoLinearSolver> makeKluLinearSolver();
// Dense LU with partial pivoting (Eigen), the same protocol on a dense
// copy of the matrix.
std::unique_ptr<LumoLinearSolver> makeDenseLinearSolver();
// The solver that serves a system of n states best: KLU at every size. The
// dense LU was measured against it on the iteration matrices of the
// benchmark problems (benchmarks/README.md) and is slower already at 3
// states (KLU's refactorisation of a fixed pattern costs less than a dense
// factorisation with pivot search).
std::unique_ptr<LumoLinearSolver> makeLumoLinearSolver(int n);
