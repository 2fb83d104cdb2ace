// The Lumo core's view of the integration metadata: sizes, start values,
// matrices and right-hand sides in Eigen form. Included only by the Lumo
// sources (it pulls in Eigen).
#pragma once

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "core/ArrayView.hpp"
#include "integrators/LumoStatistics.hpp"

class CsCscMatrix;
class IntegratorMetaData;
class IntegratorMetaData2ndOrder;

// The core sees one stage in normalised time as B y' = f(t, y), with f the
// metadata's right-hand side (already scaled by the interval duration), B
// the metadata's mass matrix negated and df/dy the metadata's state Jacobian
// times the interval duration. Every evaluation first sets the metadata's
// evaluation time.
//
// The metadata is called through borrowed views of the Eigen storage: no
// copies on the way. A sensitivity matrix S is n x p, column-major, one
// column per active parameter.
class LumoProblem {
 public:
  // A second-order problem needs metadata that is also an
  // IntegratorMetaData2ndOrder; otherwise std::invalid_argument.
  LumoProblem(std::shared_ptr<IntegratorMetaData> metaData, bool secondOrder);
  LumoProblem(const LumoProblem&) = delete;
  LumoProblem& operator=(const LumoProblem&) = delete;

  int getNumStates() const;
  int getNumActiveParameters() const;
  int getNumAdjointColumns() const;
  int getGradientSize() const;

  // The start states only.
  void getInitialStates(Eigen::VectorXd& y);
  // The start states and sensitivities; the algebraic rows of S are made
  // consistent with the differentiated algebraic equations, and the metadata
  // gets them back (setConsistentStartSensitivities), so that a stage's
  // record of time point 0 holds what the integration starts from.
  void getInitialValues(Eigen::VectorXd& y, Eigen::MatrixXd& S);
  // Stored start values replace the metadata's until clearStartValues:
  // a reverse sweep replays a forward integrate call from what it started
  // with. y must have n entries (std::invalid_argument "Lumo checkpoint has
  // an invalid state size"); a second-order problem also needs S of n x p
  // (std::invalid_argument "Lumo checkpoint has an invalid sensitivity
  // layout").
  void setStartValues(const Eigen::Ref<const Eigen::VectorXd>& y,
                      const Eigen::Ref<const Eigen::MatrixXd>& S);
  void clearStartValues();

  // B := -mass matrix.
  void getMassMatrix(Eigen::SparseMatrix<double>& B);
  // The structure of the state Jacobian with every value 1.
  void getJacobianPattern(Eigen::SparseMatrix<double>& P);
  // J := duration * dF/dx at (t, y). When the metadata's structure is the one
  // of the last getJacobianPattern and J still has that pattern's structure,
  // the values are overwritten in place (no allocation).
  void evaluateJacobian(double t, const Eigen::VectorXd& y, Eigen::SparseMatrix<double>& J);
  void evaluateRhs(double t, const Eigen::VectorXd& y, Eigen::VectorXd& f);
  // A step that the integrator accepted ends at (t, y): the metadata tells
  // a model that asks for it (IntegratorMetaData::completedIntegratorStep).
  // Returns whether the event the model asked for there set new states.
  bool completedStep(double t, const Eigen::VectorXd& y);
  void evaluateRhsAndSensitivities(double t, const Eigen::VectorXd& y, const Eigen::MatrixXd& S,
                                   Eigen::VectorXd& f, Eigen::MatrixXd& fS);
  // The same into the caller's storage: f of n values, fS of n x p
  // (column-major), where the core solves them in place.
  void evaluateRhs(double t, const Eigen::VectorXd& y, double* f);
  void evaluateRhsAndSensitivities(double t, const Eigen::VectorXd& y, const Eigen::MatrixXd& S,
                                   double* f, double* fS);

  // Adjoints: an n x a matrix, a = getNumAdjointColumns() (column 0 the
  // first-order adjoint, column 1 + i the second-order adjoint of
  // sensitivity parameter i); the gradient right-hand side has
  // getGradientSize() entries (q first-order ones, then the q x q block; in
  // first order, the adjoints of the parameters the stage's model derived
  // at its start after the q).
  //
  // The adjoint right-hand side at (t, y) for the adjoints `lambda`:
  // lambdaRhs (n x a) and gradientRhs are zeroed, then column 0 and the
  // first q entries filled with the metadata's first-order right-hand side
  // of column 0 of lambda (the controls at t).
  void evaluateAdjointRhs(double t, const Eigen::VectorXd& y, const Eigen::MatrixXd& lambda,
                          Eigen::MatrixXd& lambdaRhs, Eigen::VectorXd& gradientRhs);
  // evaluateAdjointRhs, then, for a second-order problem, columns 1..q and
  // the q x q block from the metadata's second-order right-hand side at the
  // sensitivities S (n x p) with all columns of lambda.
  void evaluateAdjointRhs2ndOrder(double t, const Eigen::VectorXd& y, const Eigen::MatrixXd& S,
                                  const Eigen::MatrixXd& lambda, Eigen::MatrixXd& lambdaRhs,
                                  Eigen::VectorXd& gradientRhs);
  // The metadata's adjoints as an n x a matrix; a vector of another length
  // raises std::runtime_error "Unexpected Lumo adjoint vector size".
  void getAdjoints(Eigen::MatrixXd& lambda);

  bool isSecondOrder() const { return secondOrder; }
  std::shared_ptr<IntegratorMetaData> getMetaData() const { return metaData; }
  // Counts of right-hand-side and Jacobian evaluations go here when set.
  void setStatistics(LumoStatistics* target) { statistics = target; }

 private:
  // Converts a compressed-column metadata matrix into `target` (duplicates
  // summed); every value times `scale`, or 1 when `patternOnly`.
  static void convert(const CsCscMatrix& source, double scale, bool patternOnly,
                      Eigen::SparseMatrix<double>& target);
  bool sameJacobianStructure(const CsCscMatrix& source,
                             const Eigen::SparseMatrix<double>& target) const;
  // False when there was nothing to correct (no algebraic states or no
  // sensitivity columns): S is unchanged then.
  bool makeAlgebraicSensitivitiesConsistent(Eigen::MatrixXd& S);

  std::shared_ptr<IntegratorMetaData> metaData;
  // The same object seen as second-order metadata; empty when it is not one.
  std::shared_ptr<IntegratorMetaData2ndOrder> metaData2ndOrder;
  bool secondOrder;
  bool hasStartValues = false;
  Eigen::VectorXd startStates;
  Eigen::MatrixXd startSensitivities;

  LumoStatistics* statistics = nullptr;
  Eigen::VectorXd scratchRhs;
  utils::ArrayView stateView;
  utils::ArrayView sensitivityView;
  utils::ArrayView outputView;
  utils::ArrayView sensitivityOutputView;
  utils::ArrayView adjointView;
  utils::ArrayView gradientView;
  // Structure of the metadata Jacobian seen by the last getJacobianPattern
  // and where each of its entries lands in the Eigen pattern.
  std::vector<int> jacobianSourceColumns;
  std::vector<int> jacobianSourceRows;
  std::vector<int> jacobianTargetPositions;
  std::vector<int> jacobianTargetOuter;
  std::vector<int> jacobianTargetInner;
};
