// The adjoint of one extrapolation column and the adjoints at a stage's
// initial point.
//
// A forward column j with n = n_j sub-steps of size h computes
//   A Δ_i = f(t + (i + 1) h, y_i),  y_{i+1} = y_i + Δ_i,  T_j = y_n - y0,
// with A = (1/h) B - J fixed. For a seed ȳ_n (the adjoint at the step's
// end) its adjoint runs backwards over the sub-steps:
//   μ_i = A^-T ȳ_{i+1},  ȳ_i = ȳ_{i+1} + f_y(y_i)^T μ_i,  p̄ += f_p(y_i)^T μ_i,
// so ȳ_0 = ȳ_n + Σ_i f_y^T μ_i. The extrapolated step y0 + Σ_j c_j T_j
// (Σ_j c_j = 1) has the adjoint ȳ_n + Σ_j c_j (ȳ_0,j - ȳ_n): the per-column
// increments go through the same Aitken-Neville update as the forward
// tableau, and the seed itself stays.
//
// In second order the forward steps, chosen by the error test of the
// states (and sensitivities), need not serve the second-order adjoints:
// from a start at rest that test sees no error, while S^T (lambda^T f)'' S
// varies along the long steps it accepts. lumoAdjointStep tests their
// tableau and takes further columns, or halves of the step, where it
// misses the tolerances.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoErrors.hpp"
#include "integrators/LumoReverseState.hpp"

namespace {

// Flattened view of an N x c block.
Eigen::Map<const Eigen::VectorXd> flat(const Eigen::MatrixXd& m) {
  return Eigen::Map<const Eigen::VectorXd>(m.data(), m.size());
}

// The adjoint right-hand side of the state's variant at (t, y, S): first
// order without sensitivities, first and (for a second-order problem)
// second order with them.
void adjointRhs(LumoProblem& problem, bool withSensitivities, double t, const Eigen::VectorXd& y,
                const Eigen::MatrixXd& S, const Eigen::MatrixXd& lambda, Eigen::MatrixXd& rhs,
                Eigen::VectorXd& gradientRhs) {
  if (withSensitivities) {
    problem.evaluateAdjointRhs2ndOrder(t, y, S, lambda, rhs, gradientRhs);
  } else {
    problem.evaluateAdjointRhs(t, y, lambda, rhs, gradientRhs);
  }
}

// Whether S moves a state that B leaves without a derivative (an all-zero
// column of B: an algebraic state). Only then does the curvature of the
// start's projection onto consistent algebraic states reach the Hessian.
bool movesAlgebraicStates(const Eigen::SparseMatrix<double>& B, const Eigen::MatrixXd& S) {
  if (S.cols() == 0)
    return false;
  for (Eigen::Index state = 0; state < B.outerSize(); ++state) {
    bool differential = false;
    for (Eigen::SparseMatrix<double>::InnerIterator it(B, state); it && !differential; ++it)
      differential = it.value() != 0.0;
    if (!differential && (S.row(state).array() != 0.0).any())
      return true;
  }
  return false;
}

// The error of the second-order part of the extrapolated adjoint tableaus
// (column `column` >= 1 the last one computed): per direction i the
// root mean square over its N adjoint entries and its q gradient entries
// of (T(:,0) - T(:,1)) / w, w = rtol max(|before|, |after|) + atol, where
// before is the adjoint at the step's end (the gradient gathered so far)
// and after that plus the step's increment; the largest over the
// directions. As the states' error test, it estimates the error of the
// lower-order value and so bounds the one taken.
double secondOrderError(const LumoReverseState& r) {
  const Eigen::Index N = r.adjoints.rows();
  const Eigen::Index q = r.adjoints.cols() - 1;
  const double rtol = r.workspace.relativeTolerance;
  const double atol = r.workspace.absoluteTolerance;
  const Eigen::MatrixXd& A = r.adjointTableau;
  const Eigen::MatrixXd& G = r.gradientTableau;
  double worst = 0.0;
  for (Eigen::Index i = 1; i <= q; ++i) {
    double sum = 0.0;
    for (Eigen::Index row = 0; row < N; ++row) {
      const Eigen::Index k = i * N + row;
      const double before = r.adjoints(row, i);
      const double w = rtol * std::max(std::abs(before), std::abs(before + A(k, 0))) + atol;
      const double e = (A(k, 0) - A(k, 1)) / w;
      sum += e * e;
    }
    for (Eigen::Index entry = 0; entry < q; ++entry) {
      const Eigen::Index k = i * q + entry;
      const double before = r.gradient(k);
      const double w = rtol * std::max(std::abs(before), std::abs(before + G(k, 0))) + atol;
      const double e = (G(k, 0) - G(k, 1)) / w;
      sum += e * e;
    }
    worst = std::max(worst, sum / static_cast<double>(N + q));
  }
  // NaN compares false everywhere: report it as a miss.
  return std::isnan(worst) ? HUGE_VAL : std::sqrt(worst);
}

// The adjoint columns 0 .. lastColumn of the step of size `stepSize` from
// (time, y0), J evaluated there.
void adjointColumns(LumoReverseState& r, double stepSize, int lastColumn) {
  r.stepSize = stepSize;
  r.targetColumn = lastColumn;
  lumoEvaluateJacobian(r);
  r.column = -1;
  for (int j = 0; j <= lastColumn; ++j) {
    lumoAdjointColumn(r);
  }
}

void takeTableaus(LumoReverseState& r) {
  r.adjoints.reshaped() += r.adjointTableau.col(0);
  r.gradient += r.gradientTableau.col(0);
}

// The second-order adjoint over a part of a recorded step whose columns up
// to `r.column` are in the tableaus: further columns while its error
// misses the tolerance, then the two halves, the later first (its adjoint
// is the earlier one's seed). `depth` halvings led to this part, whose
// whole had the error `parentError` at its deepest column.
void adjoinPart(LumoReverseState& r, double stepSize, int lastColumn, int depth,
                double parentError) {
  // As deep as the tolerances let an integrate call aim, and at least one
  // column beyond the recorded one.
  const int deepest = std::max(r.maxAdjointColumn, std::min(lastColumn + 1, kLumoColumns - 1));
  double error = r.column >= 1 ? secondOrderError(r) : HUGE_VAL;
  while (error > 1.0 && r.column < deepest) {
    lumoAdjointColumn(r);
    if (r.statistics) ++r.statistics->secondOrderExtraColumns;
    error = secondOrderError(r);
  }
  // A part whose estimate did not fall below its whole's is taken as it
  // is, as at the depth limit: halving no longer helps there (rounding of
  // the increments, or a right-hand side that is not smooth in the step),
  // and would only multiply the work.
  if (error <= 1.0 || depth == kLumoMaxAdjointHalvings || !(error < parentError)) {
    takeTableaus(r);
    return;
  }
  if (r.statistics) ++r.statistics->secondOrderSplits;
  const std::size_t slot = static_cast<std::size_t>(depth);
  const double start = r.time;
  const double half = 0.5 * stepSize;
  r.partStates[slot] = r.workspace.currentStates;
  r.partSensitivities[slot] = r.workspace.currentSensitivities;
  // The later half from the middle, reached by the recorded column.
  lumoReplayStep(r, half, lastColumn);
  adjointColumns(r, half, lastColumn);
  adjoinPart(r, half, lastColumn, depth + 1, error);
  // The earlier half from the part's start.
  r.time = start;
  r.workspace.currentStates = r.partStates[slot];
  r.workspace.currentSensitivities = r.partSensitivities[slot];
  adjointColumns(r, half, lastColumn);
  adjoinPart(r, half, lastColumn, depth + 1, error);
}

}  // namespace

void lumoSetUpReverseWorkspace(LumoReverseState& r) {
  LumoProblem& problem = *r.problem;
  const Eigen::Index N = problem.getNumStates();
  const Eigen::Index c = problem.getNumAdjointColumns();
  const Eigen::Index G = problem.getGradientSize();
  const Eigen::Index nA = r.withSensitivities() ? problem.getNumActiveParameters() : 0;
  r.adjoints.setZero(N, c);
  r.gradient.setZero(G);
  r.adjointTableau.setZero(N * c, kLumoColumns);
  r.gradientTableau.setZero(G, kLumoColumns);
  for (Eigen::MatrixXd* m :
       {&r.solveBuffer, &r.substepAdjointRhs, &r.adjointRhsSum, &r.carriedAdjoint}) {
    m->setZero(N, c);
  }
  r.substepGradient.setZero(G);
  r.gradientSum.setZero(G);
  const int maxSubSteps = kLumoColumns + 1;
  r.substepStates.assign(static_cast<std::size_t>(maxSubSteps), Eigen::VectorXd::Zero(N));
  r.substepSensitivities.assign(
      r.withSensitivities() ? static_cast<std::size_t>(maxSubSteps) : 0,
      Eigen::MatrixXd::Zero(N, nA));
  r.snapshotSteps.assign(kLumoSnapshots, 0);
  r.snapshotTimes.assign(kLumoSnapshots, 0.0);
  r.snapshotStates.setZero(N, kLumoSnapshots);
  r.snapshotSensitivities.assign(r.withSensitivities() ? kLumoSnapshots : 0,
                                 Eigen::MatrixXd::Zero(N, nA));
  r.stepHistory.assign(static_cast<std::size_t>(r.maxSteps), LumoStepRecord{});

  // Second order: the test of the second-order adjoints goes one column
  // beyond the target column the tolerances give an integrate call.
  const Eigen::Index q = c - 1;
  r.testsSecondOrder = problem.isSecondOrder() && r.withSensitivities() && q > 0;
  r.maxAdjointColumn =
      std::min(kLumoColumns - 1,
               ForwardIntegratorLumo::maxColumnForTolerances(r.workspace.absoluteTolerance,
                                                             r.workspace.relativeTolerance) +
                   1);
  // The parts' starts take their size at the first halving to their depth:
  // a backward step that halves nothing allocates nothing for them.
  const std::size_t parts = r.testsSecondOrder ? kLumoMaxAdjointHalvings : 0;
  r.partStates.assign(parts, Eigen::VectorXd());
  r.partSensitivities.assign(parts, Eigen::MatrixXd());
  r.firstOrderAdjoint.setZero(r.testsSecondOrder ? N : 0);
  r.firstOrderGradient.setZero(r.testsSecondOrder ? q : 0);
}

void lumoAdjointStep(LumoReverseState& r, double stepSize, int lastColumn) {
  // 1. The recorded columns: the discrete adjoint of the forward step.
  adjointColumns(r, stepSize, lastColumn);
  if (!r.testsSecondOrder) {
    takeTableaus(r);
    return;
  }
  // 2. Second order: its first-order part as the recorded columns give it,
  //    the rest tested (further columns, halves) and taken from there.
  const Eigen::Index N = r.adjoints.rows();
  const Eigen::Index q = r.adjoints.cols() - 1;
  r.firstOrderAdjoint = r.adjoints.col(0) + r.adjointTableau.col(0).head(N);
  r.firstOrderGradient = r.gradient.head(q) + r.gradientTableau.col(0).head(q);
  adjoinPart(r, stepSize, lastColumn, 0, HUGE_VAL);
  r.adjoints.col(0) = r.firstOrderAdjoint;
  r.gradient.head(q) = r.firstOrderGradient;
}

void lumoAdjointColumn(LumoReverseState& r) {
  LumoWorkspace& w = r.workspace;
  LumoProblem& problem = *r.problem;
  const bool sens = r.withSensitivities();
  // 1. The iteration matrix of the column, factorised once for all of its
  //    transposed solves.
  const double h = lumoDecomposeRecordedColumn(r);
  const int j = r.column;
  const int nj = r.stepNumbers[j];

  // 2. The sub-step states at which the forward column evaluated its
  //    right-hand sides (the last one needs no right-hand side).
  for (int i = 0; i < nj; ++i) {
    if (i + 1 < nj) {
      lumoSubStep(r, i, h, /*stabilityCheck=*/false);
    } else {
      lumoSubStepStates(r, i);
    }
    r.substepStates[static_cast<std::size_t>(i)] = w.stageStates;
    if (sens) r.substepSensitivities[static_cast<std::size_t>(i)] = w.stageSensitivities;
  }

  // 3.-4. The seed backwards through the sub-steps: at sub-step m the
  //    carried adjoint is ȳ_{m+1} = seed + the right-hand sides of the
  //    sub-steps after m.
  const Eigen::MatrixXd& seed = r.adjoints;
  const int c = static_cast<int>(seed.cols());
  r.carriedAdjoint = seed;
  r.adjointRhsSum.setZero();
  r.gradientSum.setZero();
  for (int m = nj - 1; m >= 0; --m) {
    r.solveBuffer = r.carriedAdjoint;
    r.luSolver->solveTransposed(r.solveBuffer.data(), c);
    const std::size_t k = static_cast<std::size_t>(m);
    adjointRhs(problem, sens, r.time + (m + 1) * h, r.substepStates[k],
               sens ? r.substepSensitivities[k] : w.currentSensitivities, r.solveBuffer,
               r.substepAdjointRhs, r.substepGradient);
    if (m > 0) {
      r.adjointRhsSum += r.substepAdjointRhs;
      r.carriedAdjoint = seed + r.adjointRhsSum;
      r.gradientSum += r.substepGradient;
    }
  }

  // 5. The column's increments into the tableaus, extrapolated as the
  //    forward tableau.
  r.adjointRhsSum += r.substepAdjointRhs;
  r.gradientSum += r.substepGradient;
  r.adjointTableau.col(j) = flat(r.adjointRhsSum);
  r.gradientTableau.col(j) = r.gradientSum;
  if (j >= 1) {
    lumoExtrapolate(r.adjointTableau, j, r.stepNumbers);
    lumoExtrapolate(r.gradientTableau, j, r.stepNumbers);
  }
}

void lumoInitialPointAdjoints(LumoProblem& problem, double time, const Eigen::VectorXd& y,
                              const Eigen::MatrixXd& S, double* adjoints, int adjointSize,
                              double* gradient, int gradientSize) {
  // Step lengths 1e-14 / n_i, n_i = 2 .. 5, extrapolated to zero.
  constexpr int kColumns = 4;
  constexpr int kStepNumbers[kColumns] = {2, 3, 4, 5};
  constexpr double kStepLength = 1e-14;

  // 1. The seed.
  Eigen::MatrixXd seed;
  problem.getAdjoints(seed);
  if (static_cast<int>(seed.size()) != adjointSize) {
    throw std::runtime_error("Unexpected initial Lumo adjoint size");
  }
  if (problem.getGradientSize() != gradientSize) {
    throw std::runtime_error("Unexpected initial Lumo gradient size");
  }
  const Eigen::Index c = seed.cols();

  // 2. B and J at the initial point; the pattern of (1/h) B - J is the
  //    same for every h.
  Eigen::SparseMatrix<double> B, J;
  problem.getMassMatrix(B);
  problem.evaluateJacobian(time, y, J);
  Eigen::SparseMatrix<double> A = B - J;
  A.makeCompressed();
  std::unique_ptr<LumoLinearSolver> lu = makeLumoLinearSolver(static_cast<int>(A.rows()));
  if (!lu->analyze(static_cast<int>(A.rows()), A.outerIndexPtr(), A.innerIndexPtr())) {
    throw std::runtime_error("Lumo initial adjoint factorization failed");
  }

  // The second-order columns (c > 1) also differentiate A^-T, which
  // depends on the states and parameters through J (A = B/h - J):
  //   d(A^-T seed_0) = A^-T dJ^T X_0,
  // so column 1 + k is solved from seed_{1+k} + dJ_k^T X_0, where dJ_k^T X_0
  // is the second-order right-hand side at [X_0, 0] (its column 1 + k).
  // In the limit h -> 0 this adds (dJ_k^T X_0)_z . s_z,j to the entry
  // (k, j), with X_0,z = -g_z^-T lambda_z: lambda_z^T d2z(0)/dp_k dp_j, the
  // curvature of the consistent algebraic start z(0) (g = 0). Where S moves
  // no algebraic state (s_z = 0, as always for an ODE) it adds nothing; it
  // is then left out, so that such starts keep their results to the bit.
  const bool startCurvature =
      problem.isSecondOrder() && c > 1 && movesAlgebraicStates(B, S);
  const Eigen::Index N = seed.rows();

  // 3. Per step length: X = A^-T seed (with the curvature term), the seed
  //    plus the adjoint right-hand side at X, extrapolated.
  Eigen::MatrixXd adjointTableau(seed.size(), kColumns), X, rhs;
  Eigen::VectorXd gradientRhs;
  Eigen::MatrixXd gradientTableau(gradientSize, kColumns);
  for (int i = 0; i < kColumns; ++i) {
    const double inverseStep = kStepNumbers[i] / kStepLength;
    A = inverseStep * B - J;
    A.makeCompressed();
    if (!lu->factorize(A.valuePtr())) {
      throw std::runtime_error("Lumo initial adjoint factorization failed");
    }
    X = seed;
    lu->solveTransposed(X.data(), static_cast<int>(c));
    if (!X.allFinite()) {
      throw std::runtime_error("Lumo initial adjoint solve failed");
    }
    if (startCurvature) {
      X.rightCols(c - 1).setZero();
      problem.evaluateAdjointRhs2ndOrder(time, y, S, X, rhs, gradientRhs);
      X.rightCols(c - 1) = seed.rightCols(c - 1) + rhs.rightCols(c - 1);
      lu->solveTransposed(X.data() + N, static_cast<int>(c - 1));
      if (!X.allFinite()) {
        throw std::runtime_error("Lumo initial adjoint solve failed");
      }
    }
    problem.evaluateAdjointRhs2ndOrder(time, y, S, X, rhs, gradientRhs);
    rhs += seed;
    adjointTableau.col(i) = flat(rhs);
    gradientTableau.col(i) = gradientRhs;
    if (i >= 1) {
      lumoExtrapolate(adjointTableau, i, kStepNumbers);
      lumoExtrapolate(gradientTableau, i, kStepNumbers);
    }
  }

  // 4. The limit h -> 0. The gradient part is the direct dependence of the
  //    algebraic initial states on the parameters; for an ODE it vanishes.
  Eigen::Map<Eigen::VectorXd>(adjoints, adjointSize) = adjointTableau.col(0);
  Eigen::Map<Eigen::VectorXd>(gradient, gradientSize) = gradientTableau.col(0);
}
