// One column of the linearly implicit Euler extrapolation, the tableau
// update and the error norms.
#include <algorithm>
#include <cmath>

#include "integrators/LumoErrors.hpp"
#include "integrators/LumoIntegrationState.hpp"

namespace {

// An error estimate at or above this (or not a number) fails the column.
constexpr double kErrorLimit = 1e15;

// Position of every stored entry of `part` inside `whole`, whose structure
// contains it; both compressed, `whole` sorted within columns.
void locateEntries(const Eigen::SparseMatrix<double>& part,
                   const Eigen::SparseMatrix<double>& whole, std::vector<int>& positions) {
  positions.resize(static_cast<size_t>(part.nonZeros()));
  const int* wholeInner = whole.innerIndexPtr();
  for (int c = 0; c < part.outerSize(); ++c) {
    const int* begin = wholeInner + whole.outerIndexPtr()[c];
    const int* end = wholeInner + whole.outerIndexPtr()[c + 1];
    for (int k = part.outerIndexPtr()[c]; k < part.outerIndexPtr()[c + 1]; ++k) {
      positions[static_cast<size_t>(k)] =
          static_cast<int>(std::lower_bound(begin, end, part.innerIndexPtr()[k]) - wholeInner);
    }
  }
}

// A_j := (1/h) B - J in the fixed structure of the iteration matrix: one
// pass that writes -J (zero where J has no entry), then (1/h) B added at its
// entries. -J + (1/h) B is (1/h) B - J to the last bit.
void fillIterationMatrix(LumoIntegrationState& s, double h) {
  double* a = s.iterationMatrix.valuePtr();
  const double* j = s.jacobian.valuePtr();
  const int* source = s.jacobianSources.data();
  const std::size_t entries = s.jacobianSources.size();
  for (std::size_t k = 0; k < entries; ++k) {
    a[k] = source[k] >= 0 ? -j[source[k]] : 0.0;
  }
  const double inverse = 1.0 / h;
  const double* b = s.massMatrix.valuePtr();
  for (size_t k = 0; k < s.massPositions.size(); ++k) {
    a[s.massPositions[k]] += inverse * b[k];
  }
}

// sum += increment; partial := base + sum; over `size` entries in one pass.
void accumulate(double* sum, const double* increment, const double* base, double* partial,
                Eigen::Index size) {
  for (Eigen::Index k = 0; k < size; ++k) {
    sum[k] += increment[k];
    partial[k] = base[k] + sum[k];
  }
}

// sum += increment; column := sum; in one pass.
void accumulateInto(double* sum, const double* increment, double* column, Eigen::Index size) {
  for (Eigen::Index k = 0; k < size; ++k) {
    sum[k] += increment[k];
    column[k] = sum[k];
  }
}

bool jacobianStructureChanged(const LumoIntegrationState& s) {
  const auto& J = s.jacobian;
  if (static_cast<size_t>(J.nonZeros()) != s.jacobianInner.size() || !J.isCompressed()) {
    return true;
  }
  return !std::equal(s.jacobianOuter.begin(), s.jacobianOuter.end(), J.outerIndexPtr()) ||
         !std::equal(s.jacobianInner.begin(), s.jacobianInner.end(), J.innerIndexPtr());
}

}  // namespace

void lumoSetUpWorkspace(LumoIntegrationState& s, int maxColumn) {
  LumoProblem& problem = *s.problem;
  const int n = problem.getNumStates();
  const int np = s.withSensitivities() ? problem.getNumActiveParameters() : 0;
  s.numStates = n;
  s.jacobian.resize(n, n);
  LumoWorkspace& w = s.workspace;
  w.tableau.setZero(n, kLumoColumns);
  for (Eigen::VectorXd* v : {&w.weights, &w.currentStates, &w.stageStates, &w.incrementSum,
                             &w.stabilityResidual, &w.stabilitySolution}) {
    v->setZero(n);
  }
  for (Eigen::MatrixXd* m : {&w.currentSensitivities, &w.stageSensitivities,
                             &w.sensitivityIncrementSum, &w.sensitivityWeights}) {
    m->setZero(n, np);
  }
  w.sensitivityTableau.setZero(static_cast<Eigen::Index>(n) * np, kLumoColumns);
  w.solveBlock.setZero(n, np + 1);

  for (int j = 0; j < kLumoColumns; ++j) {
    s.stepNumbers[j] = j + 2;
    s.workPerColumn[j] =
        j == 0 ? 2.0 * s.stepNumbers[0] + 6.0 : s.workPerColumn[j - 1] + 2.0 * s.stepNumbers[j] - 1.0;
  }
  s.acceptedSteps = 0;
  s.rejectedSteps = 0;
  s.maxSteps = 1000;
  s.targetColumn = std::max(1, std::min(kLumoMaxStartColumn, maxColumn));
}

void lumoAnalyzePattern(LumoIntegrationState& s) {
  s.iterationMatrix = s.massMatrix - s.jacobian;
  s.iterationMatrix.makeCompressed();
  locateEntries(s.massMatrix, s.iterationMatrix, s.massPositions);
  std::vector<int> jacobianPositions;
  locateEntries(s.jacobian, s.iterationMatrix, jacobianPositions);
  s.jacobianSources.assign(static_cast<std::size_t>(s.iterationMatrix.nonZeros()), -1);
  for (std::size_t k = 0; k < jacobianPositions.size(); ++k) {
    s.jacobianSources[static_cast<std::size_t>(jacobianPositions[k])] = static_cast<int>(k);
  }
  s.jacobianOuter.assign(s.jacobian.outerIndexPtr(),
                         s.jacobian.outerIndexPtr() + s.jacobian.outerSize() + 1);
  s.jacobianInner.assign(s.jacobian.innerIndexPtr(),
                         s.jacobian.innerIndexPtr() + s.jacobian.nonZeros());
  const int n = static_cast<int>(s.iterationMatrix.rows());
  if (!s.luSolver || s.luSolver->size() != n) {
    s.luSolver = makeLumoLinearSolver(n);
  }
  if (!s.luSolver->analyze(n, s.iterationMatrix.outerIndexPtr(),
                           s.iterationMatrix.innerIndexPtr())) {
    throw Lumo::RuntimeError("Analysis of the iteration matrix pattern failed");
  }
}

void lumoPrepareMacroStep(LumoIntegrationState& s) {
  LumoWorkspace& w = s.workspace;
  w.weights = w.relativeTolerance * w.currentStates.cwiseAbs();
  w.weights.array() += w.absoluteTolerance;
  if (s.strategy == ERROR_CONTROLLED_SENSITIVITIES) {
    w.sensitivityWeights = w.sensitivityRelativeTolerance * w.currentSensitivities.cwiseAbs();
    w.sensitivityWeights.array() += w.sensitivityAbsoluteTolerance;
  }
  lumoEvaluateJacobian(s);
}

void lumoEvaluateJacobian(LumoIntegrationState& s) {
  s.problem->evaluateJacobian(s.time, s.workspace.currentStates, s.jacobian);
  if (jacobianStructureChanged(s)) {
    // The model's structure changed within the call: analyse anew.
    lumoAnalyzePattern(s);
  }
}

void lumoStabilityCheck(LumoIntegrationState& s, double h) {
  LumoWorkspace& w = s.workspace;
  // a: size of the first increment; b: size of the correction that a second
  // Newton-like iteration would apply to it. A large ratio means the
  // linearisation does not hold for this step.
  const double a = (w.incrementSum.array() / w.weights.array()).matrix().norm();
  w.stabilityResidual.noalias() = s.massMatrix * w.incrementSum;
  w.stabilityResidual = w.solveBlock.col(0) - w.stabilityResidual / h;
  w.stabilitySolution = w.stabilityResidual;
  s.luSolver->solve(w.stabilitySolution.data());
  const double b = (w.stabilitySolution.array() / w.weights.array()).matrix().norm();
  if (b / std::max(a, 1.0) > 2.0) {
    s.failed = true;
  }
}

void lumoExtrapolate(Eigen::MatrixXd& tableau, int j, const int* stepNumbers) {
  // Row by row, all j updates at once (one pass over the tableau instead of
  // j); each entry sees the same operations in the same order as a column
  // by column update: c from j - 1 down to 0, column c + 1 already updated.
  double ratios[kLumoColumns];
  double* columns[kLumoColumns];
  for (int c = 0; c <= j; ++c) {
    ratios[c] = static_cast<double>(stepNumbers[j]) / stepNumbers[c] - 1.0;
    columns[c] = tableau.col(c).data();
  }
  const Eigen::Index rows = tableau.rows();
  for (Eigen::Index r = 0; r < rows; ++r) {
    double upper = columns[j][r];
    for (int c = j - 1; c >= 0; --c) {
      const double updated = upper + (upper - columns[c][r]) / ratios[c];
      columns[c][r] = updated;
      upper = updated;
    }
  }
}

double lumoErrorNorm(const LumoIntegrationState& s) {
  const LumoWorkspace& w = s.workspace;
  const double sum =
      ((w.tableau.col(0) - w.tableau.col(1)).array() / w.weights.array()).square().sum();
  return std::sqrt(sum / s.numStates);
}

double lumoCombinedErrorNorm(const LumoIntegrationState& s) {
  const LumoWorkspace& w = s.workspace;
  const int n = s.numStates;
  double worst =
      ((w.tableau.col(0) - w.tableau.col(1)).array() / w.weights.array()).square().sum();
  const Eigen::Index np = w.sensitivityWeights.cols();
  for (Eigen::Index p = 0; p < np; ++p) {
    const double e = ((w.sensitivityTableau.col(0).segment(p * n, n) -
                       w.sensitivityTableau.col(1).segment(p * n, n))
                          .array() /
                      w.sensitivityWeights.col(p).array())
                         .square()
                         .sum();
    worst = std::max(worst, e);
  }
  return std::sqrt(worst / n);
}

bool lumoDecomposeColumn(LumoIntegrationState& s, double h) {
  fillIterationMatrix(s, h);
  const long freshBefore = s.luSolver->getFreshFactorizations();
  // The pivot growth is reviewed at the first column of an attempt, where
  // the Jacobian or H has changed; the later columns of the attempt only
  // shrink h by the step numbers' ratios (2 to 13), and the condition
  // estimate still guards each of them.
  const LumoLinearSolver::PivotReview review =
      s.column <= 0 ? LumoLinearSolver::PivotReview::CONDITION_AND_GROWTH
                    : LumoLinearSolver::PivotReview::CONDITION;
  const bool factorized = s.luSolver->factorize(s.iterationMatrix.valuePtr(), review);
  if (s.statistics) {
    ++s.statistics->factorizations;
    s.statistics->freshFactorizations += s.luSolver->getFreshFactorizations() - freshBefore;
  }
  if (!factorized) {
    s.luFailures += 1;
    s.failed = true;
    if (s.luFailures > s.maxLuFailures) {
      throw Lumo::RuntimeError("Decomposition of iteration matrix repeatedly failed");
    }
    return false;
  }
  s.luFailures = 0;
  return true;
}

void lumoSubStepStates(LumoIntegrationState& s, int i) {
  LumoWorkspace& w = s.workspace;
  const bool sens = s.withSensitivities();
  if (i == 0) {
    w.stageStates = w.currentStates;
    w.incrementSum.setZero();
    if (sens) {
      w.stageSensitivities = w.currentSensitivities;
      w.sensitivityIncrementSum.setZero();
    }
    return;
  }
  const Eigen::Index n = w.incrementSum.size();
  accumulate(w.incrementSum.data(), w.solveBlock.data(), w.currentStates.data(),
             w.stageStates.data(), n);
  if (sens) {
    accumulate(w.sensitivityIncrementSum.data(), w.solveBlock.data() + n,
               w.currentSensitivities.data(), w.stageSensitivities.data(),
               w.sensitivityIncrementSum.size());
  }
}

bool lumoSubStep(LumoIntegrationState& s, int i, double h, bool stabilityCheck) {
  LumoWorkspace& w = s.workspace;
  LumoProblem& problem = *s.problem;
  const bool sens = s.withSensitivities();
  lumoSubStepStates(s, i);
  // The right-hand side of sub-step i is taken at the end time of the
  // sub-step with the states at its start.
  s.evaluationTime = s.time + (i + 1) * h;
  double* block = w.solveBlock.data();
  if (sens) {
    problem.evaluateRhsAndSensitivities(s.evaluationTime, w.stageStates, w.stageSensitivities,
                                        block, block + w.stageStates.size());
  } else {
    problem.evaluateRhs(s.evaluationTime, w.stageStates, block);
  }
  if (stabilityCheck && i == 1) {
    lumoStabilityCheck(s, h);
    if (s.failed) return false;
  }
  // One solve for the states and every sensitivity column, in place: the
  // solver treats each column on its own, with the same operations as a
  // single vector, so the states (and with them the state error control
  // and the step sequence) do not depend on whether sensitivities are
  // carried along.
  s.luSolver->solve(block, static_cast<int>(w.solveBlock.cols()));
  return true;
}

void lumoStoreColumn(LumoIntegrationState& s, int j) {
  LumoWorkspace& w = s.workspace;
  const Eigen::Index n = w.incrementSum.size();
  accumulateInto(w.incrementSum.data(), w.solveBlock.data(), w.tableau.col(j).data(), n);
  if (s.withSensitivities()) {
    accumulateInto(w.sensitivityIncrementSum.data(), w.solveBlock.data() + n,
                   w.sensitivityTableau.col(j).data(), w.sensitivityIncrementSum.size());
  }
}

void lumoComputeColumn(LumoIntegrationState& s) {
  LumoWorkspace& w = s.workspace;
  s.column += 1;
  const int j = s.column;
  const int nj = s.stepNumbers[j];
  const double H = s.stepSize;
  const double h = H / nj;

  // 1. Iteration matrix and its numerical factorisation; 2. n_j linearly
  //    implicit Euler sub-steps:
  //    A_j Δ_i = f(t + (i+1) h, y_i),  y_{i+1} = y_i + Δ_i.
  if (lumoDecomposeColumn(s, h)) {
    for (int i = 0; i < nj && lumoSubStep(s, i, h, /*stabilityCheck=*/j < 2); ++i) {
    }
  }
  if (!s.failed) {
    // 3. Tableau entry: T(:, j) = y_{n_j} - y0.
    lumoStoreColumn(s, j);
    if (j == 0) {
      return;
    }
    // 4. Extrapolate and test the error of column j against column j-1.
    lumoExtrapolate(w.tableau, j, s.stepNumbers);
    if (s.withSensitivities()) lumoExtrapolate(w.sensitivityTableau, j, s.stepNumbers);
    s.error = s.strategy == ERROR_CONTROLLED_SENSITIVITIES ? lumoCombinedErrorNorm(s)
                                                           : lumoErrorNorm(s);
    if (!(s.error < kErrorLimit)) {
      s.failed = true;
    } else if (j > 1 && !s.finalStep && !s.firstStep &&
               s.error >= std::max(1.0, 4.0 * s.previousError)) {
      s.failed = true;  // the extrapolation diverges
    } else {
      s.previousError = s.error;
    }
    if (!s.failed) {
      s.optimalStepSizes[j] = std::min(std::abs(H) / lumoStepFactor(s, j, s.error), s.maxStepSize);
      s.workPerUnitStep[j] = s.workPerColumn[j] / s.optimalStepSizes[j];
      return;
    }
  }
  // 5. A failed column: retry with half the step.
  s.rejectedSteps += 1;
  if (s.statistics) ++s.statistics->rejectedSteps;
  s.stepSize = H * 0.5;
  s.lastStepRejected = true;
}

double lumoDecomposeRecordedColumn(LumoIntegrationState& s) {
  s.column += 1;
  const double h = s.stepSize / s.stepNumbers[s.column];
  if (!lumoDecomposeColumn(s, h)) {
    // The first sweep factorised this matrix at this point; solving with a
    // failed factorisation would return garbage, not an adjoint.
    throw Lumo::RuntimeError(
        "Decomposition of the iteration matrix of a recorded step failed in the reverse sweep");
  }
  return h;
}

void lumoReplayColumn(LumoIntegrationState& s) {
  LumoWorkspace& w = s.workspace;
  const double h = lumoDecomposeRecordedColumn(s);
  const int j = s.column;
  const int nj = s.stepNumbers[j];
  for (int i = 0; i < nj; ++i) {
    lumoSubStep(s, i, h, /*stabilityCheck=*/false);
  }
  lumoStoreColumn(s, j);
  if (j >= 1) {
    lumoExtrapolate(w.tableau, j, s.stepNumbers);
    if (s.withSensitivities()) lumoExtrapolate(w.sensitivityTableau, j, s.stepNumbers);
  }
}

void lumoReplayStep(LumoIntegrationState& s, double stepSize, int lastColumn) {
  s.stepSize = stepSize;
  s.targetColumn = lastColumn;
  lumoEvaluateJacobian(s);
  s.column = -1;
  for (int j = 0; j <= lastColumn; ++j) {
    lumoReplayColumn(s);
  }
  lumoApplyStep(s);
  s.time += stepSize;
}

void lumoApplyStep(LumoIntegrationState& s) {
  LumoWorkspace& w = s.workspace;
  w.currentStates += w.tableau.col(0);
  if (s.withSensitivities()) {
    w.currentSensitivities += Eigen::Map<const Eigen::MatrixXd>(
        w.sensitivityTableau.col(0).data(), s.numStates, w.currentSensitivities.cols());
  }
}
