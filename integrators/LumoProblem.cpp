/*
 * Adapts the integrator metadata to the Eigen types of the Lumo core: start values (from a stored
 * checkpoint or from the metadata, with the algebraic sensitivities made consistent), the mass
 * matrix, the Jacobian scaled by the interval duration, and the state, sensitivity and adjoint
 * right-hand sides. Raw Eigen buffers reach the metadata through views that wrap a pointer and a
 * length. getJacobianPattern records the Jacobian's structure, and evaluateJacobian uses that
 * record to refill J's values in place while the structure still matches. Start values stored by
 * setStartValues replace the metadata's own until clearStartValues is called.
 */
#include "integrators/LumoProblem.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/CsCscMatrix.hpp"
#include "integrators/LumoLinearSolver.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "model/GenericEso.hpp"

// The second-order cast reads this->metaData because the parameter has already been moved from;
// the cast yields null for first-order metadata, which only second-order use rejects.
LumoProblem::LumoProblem(std::shared_ptr<IntegratorMetaData> metaData, bool secondOrder)
    : metaData(std::move(metaData)),
      metaData2ndOrder(std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(this->metaData)),
      secondOrder(secondOrder) {
  if (secondOrder && !metaData2ndOrder) {
    throw std::invalid_argument("Second-order Lumo requires second-order integrator metadata");
  }
}

int LumoProblem::getNumStates() const { return metaData->getGenericEso()->getNumStates(); }

int LumoProblem::getNumActiveParameters() const { return metaData->getNumActiveParameters(); }

int LumoProblem::getNumAdjointColumns() const {
  // Second order takes one adjoint column for the states and one per sensitivity parameter: q = 3
  // gives an n x 4 lambda.
  return secondOrder ? metaData->getNumSensitivityParameters() + 1 : 1;
}

// Second order takes q first-order entries followed by a q x q block, the layout
// evaluateAdjointRhs2ndOrder writes: q = 2 gives 2 + 4 = 6.
int LumoProblem::getGradientSize() const {
  const int q = metaData->getNumSensitivityParameters();
  // First order carries the adjoints of the parameters the stage's model
  // derived at its start behind the gradient.
  return secondOrder ? q * (q + 1) : q + metaData->getNumDerivedStartParameters();
}

void LumoProblem::getInitialStates(Eigen::VectorXd& y) {
  // A stored checkpoint takes precedence over the metadata's start values.
  if (hasStartValues) {
    y = startStates;
    return;
  }
  y.resize(getNumStates());
  // States only, so the metadata receives an empty sensitivity view.
  metaData->getStartValues(stateView.over(y.data(), y.size()), sensitivityView.empty());
}

void LumoProblem::getInitialValues(Eigen::VectorXd& y, Eigen::MatrixXd& S) {
  // A checkpoint is used as stored; it does not go through the consistency step below.
  if (hasStartValues) {
    y = startStates;
    S = startSensitivities;
    return;
  }
  const int n = getNumStates();
  const int p = getNumActiveParameters();
  y.resize(n);
  S.resize(n, p);
  metaData->getStartValues(stateView.over(y.data(), y.size()),
                           sensitivityView.over(S.data(), S.size()));
  // Only when algebraic rows were changed are the corrected sensitivities handed back to the
  // metadata.
  if (makeAlgebraicSensitivitiesConsistent(S)) {
    metaData->setConsistentStartSensitivities(sensitivityView.over(S.data(), S.size()));
  }
}

// Corrects the algebraic-variable rows of S by X, where A is the Jacobian block of algebraic
// equations by algebraic variables and A X = -G on those equations. Adding X shifts the algebraic
// rows of G by A X, cancelling them. With no algebraic variables or no parameters it returns false
// and leaves S unchanged.
bool LumoProblem::makeAlgebraicSensitivitiesConsistent(Eigen::MatrixXd& S) {
  std::shared_ptr<GenericEso> model = metaData->getGenericEso();
  const int n = static_cast<int>(S.rows());
  const int p = static_cast<int>(S.cols());
  const int m = model->getNumAlgebraicVariables();
  if (m == 0 || p == 0) {
    return false;
  }
  std::vector<int> algebraicVariables(static_cast<size_t>(m));
  std::vector<int> algebraicEquations(static_cast<size_t>(m));
  model->getAlgebraicIndices(m, algebraicVariables.data());
  model->getAlgebraicEquationIndices(m, algebraicEquations.data());

  // G: the sensitivity right-hand side at the start point (the model holds
  // the start states).
  Eigen::MatrixXd G(n, p);
  metaData->calculateSensitivitiesForward1stOrder(sensitivityView.over(S.data(), S.size()),
                                                  outputView.over(G.data(), G.size()));
  Eigen::SparseMatrix<double> J;
  // J is scaled by the interval duration, the same scaling evaluateJacobian applies.
  convert(*metaData->getJacobianFstates(), metaData->getIntervalDuration(), false, J);

  // A: the block of J in algebraic equation rows and algebraic variable
  // columns, renumbered 0..m-1.
  std::vector<int> rowPosition(static_cast<size_t>(J.rows()), -1);
  std::vector<int> columnPosition(static_cast<size_t>(J.cols()), -1);
  for (int k = 0; k < m; ++k) {
    rowPosition[static_cast<size_t>(algebraicEquations[k])] = k;
    columnPosition[static_cast<size_t>(algebraicVariables[k])] = k;
  }
  std::vector<Eigen::Triplet<double>> triplets;
  // Only entries whose column is an algebraic variable and whose row is an algebraic equation
  // enter A; every other entry is skipped.
  for (int c = 0; c < J.outerSize(); ++c) {
    const int l = columnPosition[static_cast<size_t>(c)];
    if (l < 0) continue;
    for (Eigen::SparseMatrix<double>::InnerIterator it(J, c); it; ++it) {
      const int k = rowPosition[static_cast<size_t>(it.row())];
      if (k >= 0) triplets.emplace_back(k, l, it.value());
    }
  }
  Eigen::SparseMatrix<double> A(m, m);
  A.setFromTriplets(triplets.begin(), triplets.end());
  A.makeCompressed();

  // R = -G restricted to the algebraic equations; X solves A X = R.
  Eigen::MatrixXd R(m, p);
  for (int k = 0; k < m; ++k) {
    R.row(k) = -G.row(algebraicEquations[k]);
  }
  // The same factorisation as the core's iteration matrices.
  std::unique_ptr<LumoLinearSolver> lu = makeLumoLinearSolver(m);
  // A block that cannot be analysed or is singular throws, so S is never changed by a failed
  // solve.
  if (!lu->analyze(m, A.outerIndexPtr(), A.innerIndexPtr()) || !lu->factorize(A.valuePtr())) {
    throw std::runtime_error("Could not factorize the algebraic sensitivity Jacobian");
  }
  Eigen::MatrixXd X = R;
  lu->solve(X.data(), p);
  // Also catches a factorisation that succeeded but produced infinities or NaNs in the solution.
  if (!X.allFinite()) {
    throw std::runtime_error("Could not initialize consistent algebraic sensitivities");
  }
  for (int k = 0; k < m; ++k) {
    S.row(algebraicVariables[k]) += X.row(k);
  }
  return true;
}

void LumoProblem::setStartValues(const Eigen::Ref<const Eigen::VectorXd>& y,
                                 const Eigen::Ref<const Eigen::MatrixXd>& S) {
  if (y.size() != getNumStates()) {
    throw std::invalid_argument("Lumo checkpoint has an invalid state size");
  }
  // The state size is always checked; the sensitivity layout is checked only in second order.
  if (secondOrder && (S.rows() != getNumStates() || S.cols() != getNumActiveParameters())) {
    throw std::invalid_argument("Lumo checkpoint has an invalid sensitivity layout");
  }
  startStates = y;
  startSensitivities = S;
  hasStartValues = true;
}

void LumoProblem::clearStartValues() { hasStartValues = false; }

// Copies a CSC matrix into an Eigen sparse matrix. With patternOnly every entry becomes 1.0, so
// the structure survives even where values are zero. A missing value array gives zeros, and other
// values are multiplied by scale; getMassMatrix uses -1, so B holds the metadata mass matrix
// negated.
void LumoProblem::convert(const CsCscMatrix& source, double scale, bool patternOnly,
                          Eigen::SparseMatrix<double>& target) {
  const cs_di* m = source.matrix;
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(static_cast<size_t>(m->p[m->n]));
  for (int c = 0; c < m->n; ++c) {
    for (int k = m->p[c]; k < m->p[c + 1]; ++k) {
      const double v = patternOnly ? 1.0 : scale * (m->x ? m->x[k] : 0.0);
      triplets.emplace_back(m->i[k], c, v);
    }
  }
  target.resize(m->m, m->n);
  target.setFromTriplets(triplets.begin(), triplets.end());
  target.makeCompressed();
}

void LumoProblem::getMassMatrix(Eigen::SparseMatrix<double>& B) {
  convert(*metaData->getMassMatrix(), -1.0, false, B);
}

// For each stored entry k of the source, records the index of its row in P's value array. The
// lower_bound search over column c relies on P's rows being sorted within each column after
// setFromTriplets. Source duplicates map to the same position and are summed during the refill.
void LumoProblem::getJacobianPattern(Eigen::SparseMatrix<double>& P) {
  std::shared_ptr<CsCscMatrix> source = metaData->getJacobianFstates();
  convert(*source, 1.0, true, P);
  // Remember the structure so that later evaluations can refill P's values
  // in place.
  const cs_di* m = source->matrix;
  const int nnz = m->p[m->n];
  jacobianSourceColumns.assign(m->p, m->p + m->n + 1);
  jacobianSourceRows.assign(m->i, m->i + nnz);
  jacobianTargetPositions.resize(static_cast<size_t>(nnz));
  for (int c = 0; c < m->n; ++c) {
    const int* begin = P.innerIndexPtr() + P.outerIndexPtr()[c];
    const int* end = P.innerIndexPtr() + P.outerIndexPtr()[c + 1];
    for (int k = m->p[c]; k < m->p[c + 1]; ++k) {
      const int* found = std::lower_bound(begin, end, m->i[k]);
      jacobianTargetPositions[static_cast<size_t>(k)] =
          static_cast<int>(found - P.innerIndexPtr());
    }
  }
  // P's own compressed structure is recorded so that sameJacobianStructure can tell whether a
  // later J still has this layout.
  jacobianTargetOuter.assign(P.outerIndexPtr(), P.outerIndexPtr() + P.outerSize() + 1);
  jacobianTargetInner.assign(P.innerIndexPtr(), P.innerIndexPtr() + P.nonZeros());
}

// The in-place refill is allowed only when both the metadata's current pattern and J's compressed
// arrays equal those recorded by getJacobianPattern. A resized, uncompressed or restructured J
// fails this check.
bool LumoProblem::sameJacobianStructure(const CsCscMatrix& source,
                                        const Eigen::SparseMatrix<double>& target) const {
  const cs_di* m = source.matrix;
  if (jacobianSourceColumns.size() != static_cast<size_t>(m->n) + 1 ||
      !std::equal(jacobianSourceColumns.begin(), jacobianSourceColumns.end(), m->p) ||
      !std::equal(jacobianSourceRows.begin(), jacobianSourceRows.end(), m->i)) {
    return false;
  }
  if (!target.isCompressed() || target.rows() != m->m || target.cols() != m->n ||
      static_cast<size_t>(target.nonZeros()) != jacobianTargetInner.size()) {
    return false;
  }
  return std::equal(jacobianTargetOuter.begin(), jacobianTargetOuter.end(),
                    target.outerIndexPtr()) &&
         std::equal(jacobianTargetInner.begin(), jacobianTargetInner.end(),
                    target.innerIndexPtr());
}

void LumoProblem::evaluateJacobian(double t, const Eigen::VectorXd& y,
                                   Eigen::SparseMatrix<double>& J) {
  // Evaluates the right-hand side at (t, y) before the Jacobian is read from the metadata; the
  // right-hand side values themselves are not kept.
  metaData->setEvaluationTime(t);
  scratchRhs.resize(y.size());
  metaData->calculateRhsStates(stateView.over(y.data(), y.size()),
                               outputView.over(scratchRhs.data(), scratchRhs.size()));
  std::shared_ptr<CsCscMatrix> source = metaData->getJacobianFstates();
  const double duration = metaData->getIntervalDuration();
  if (statistics) ++statistics->jacobianEvaluations;
  // Fast path: zero all values, then accumulate duration times each source value at its recorded
  // position. Pattern entries that the source no longer fills stay zero.
  if (sameJacobianStructure(*source, J)) {
    double* values = J.valuePtr();
    std::fill(values, values + J.nonZeros(), 0.0);
    const cs_di* m = source->matrix;
    const int nnz = m->p[m->n];
    for (int k = 0; k < nnz; ++k) {
      values[jacobianTargetPositions[static_cast<size_t>(k)]] += duration * m->x[k];
    }
    return;
  }
  // Rebuilds J from scratch. Its layout then differs from the recorded one, so later calls keep
  // taking this path until getJacobianPattern records the new structure.
  convert(*source, duration, false, J);
}

bool LumoProblem::completedStep(double t, const Eigen::VectorXd& y) {
  return metaData->completedIntegratorStep(t, stateView.over(y.data(), y.size()));
}

void LumoProblem::evaluateRhs(double t, const Eigen::VectorXd& y, Eigen::VectorXd& f) {
  if (f.size() != y.size()) f.resize(y.size());
  evaluateRhs(t, y, f.data());
}

// Writes y.size() values to f; the caller provides that much space.
void LumoProblem::evaluateRhs(double t, const Eigen::VectorXd& y, double* f) {
  metaData->setEvaluationTime(t);
  if (statistics) ++statistics->rhsEvaluations;
  metaData->calculateRhsStates(stateView.over(y.data(), y.size()), outputView.over(f, y.size()));
}

void LumoProblem::evaluateRhsAndSensitivities(double t, const Eigen::VectorXd& y,
                                              const Eigen::MatrixXd& S, Eigen::VectorXd& f,
                                              Eigen::MatrixXd& fS) {
  if (f.size() != y.size()) f.resize(y.size());
  // fS is n x p, one right-hand side column per active parameter, in the same column-major layout
  // as S.
  if (fS.rows() != y.size() || fS.cols() != getNumActiveParameters()) {
    fS.resize(y.size(), getNumActiveParameters());
  }
  evaluateRhsAndSensitivities(t, y, S, f.data(), fS.data());
}

void LumoProblem::evaluateRhsAndSensitivities(double t, const Eigen::VectorXd& y,
                                              const Eigen::MatrixXd& S, double* f, double* fS) {
  evaluateRhs(t, y, f);
  metaData->calculateSensitivitiesForward1stOrder(sensitivityView.over(S.data(), S.size()),
                                                  sensitivityOutputView.over(fS, S.size()));
}

void LumoProblem::evaluateAdjointRhs(double t, const Eigen::VectorXd& y,
                                     const Eigen::MatrixXd& lambda, Eigen::MatrixXd& lambdaRhs,
                                     Eigen::VectorXd& gradientRhs) {
  metaData->setEvaluationTime(t);
  // The metadata's first-order adjoint right-hand side takes the controls
  // that the model holds; they must be those at t.
  metaData->evaluateControls();
  const Eigen::Index n = y.size();
  const Eigen::Index a = getNumAdjointColumns();
  const Eigen::Index g = getGradientSize();
  if (lambdaRhs.rows() != n || lambdaRhs.cols() != a) lambdaRhs.resize(n, a);
  // Both outputs are zeroed before the metadata writes into them.
  lambdaRhs.setZero();
  if (gradientRhs.size() != g) gradientRhs.resize(g);
  gradientRhs.setZero();
  if (statistics) ++statistics->adjointRhsEvaluations;
  // First order: the whole gradient, with the derived parameters' entries.
  const Eigen::Index q = secondOrder ? metaData->getNumSensitivityParameters() : g;
  metaData->calculateAdjointsReverse1stOrder(stateView.over(y.data(), n),
                                             adjointView.over(lambda.data(), n),
                                             outputView.over(lambdaRhs.data(), n),
                                             gradientView.over(gradientRhs.data(), q));
}

void LumoProblem::evaluateAdjointRhs2ndOrder(double t, const Eigen::VectorXd& y,
                                             const Eigen::MatrixXd& S,
                                             const Eigen::MatrixXd& lambda,
                                             Eigen::MatrixXd& lambdaRhs,
                                             Eigen::VectorXd& gradientRhs) {
  evaluateAdjointRhs(t, y, lambda, lambdaRhs, gradientRhs);
  if (!secondOrder) {
    return;
  }
  const Eigen::Index n = y.size();
  const Eigen::Index q = metaData->getNumSensitivityParameters();
  // Writes sensitivity adjoint columns 1..q of lambdaRhs, starting at offset n, and the gradient
  // block starting at offset q. With n = 3 and q = 2, lambdaRhs is 3 x 3 and gradient entries 2..5
  // are written.
  metaData2ndOrder->calculateAdjointsReverse2ndOrder(
      stateView.over(y.data(), n), sensitivityView.over(S.data(), S.size()),
      adjointView.over(lambda.data(), lambda.size()),
      outputView.over(lambdaRhs.data() + n, n * q),
      gradientView.over(gradientRhs.data() + q, q * q));
}

void LumoProblem::getAdjoints(Eigen::MatrixXd& lambda) {
  const std::vector<double> adjoints = metaData->getAdjoints();
  const Eigen::Index n = getNumStates();
  const Eigen::Index a = getNumAdjointColumns();
  // The flat metadata vector must fill an n x a matrix exactly; it is copied in column-major
  // order.
  if (static_cast<Eigen::Index>(adjoints.size()) != n * a) {
    throw std::runtime_error("Unexpected Lumo adjoint vector size");
  }
  if (lambda.rows() != n || lambda.cols() != a) lambda.resize(n, a);
  std::copy(adjoints.begin(), adjoints.end(), lambda.data());
}
