// The numerical pieces of the reverse Lumo integrator's backward steps: the
// state of one backward step, the adjoint of one extrapolation column (the
// discrete adjoint of the linearly implicit Euler sub-steps) and the
// adjoints at a stage's initial point. Included only by the Lumo sources
// (Eigen).
//
// Notation of LumoIntegrationState.hpp; further N states, c adjoint columns
// (1, or np + 1 in second order), G gradient entries (np, or np (np + 1)),
// nA active parameters (columns of the sensitivity matrix).
#pragma once

#include <vector>

#include "integrators/LumoIntegrationState.hpp"

// Snapshots a reverse sweep keeps of its forward states.
constexpr int kLumoSnapshots = 20;

// One accepted step of a first sweep, as a replay repeats it.
struct LumoStepRecord {
  double stepSize = 0.0;  // the signed H of the accepted attempt
  int lastColumn = 0;     // the column at which it was accepted
};

// The state of one backward step: the integrate call's state (the first
// sweep runs its macro steps, later sweeps replay them) and the adjoint's
// storage. Sized by lumoSetUpReverseWorkspace after the integrate call's set-up.
struct LumoReverseState : LumoIntegrationState {
  explicit LumoReverseState(LumoProblem& problem,
                            LumoSensitivityStrategy strategy = NO_SENSITIVITIES)
      : LumoIntegrationState(problem, strategy) {}

  // The states y_0 .. y_{n_j - 1} of the column being adjoined (and S_i).
  std::vector<Eigen::VectorXd> substepStates;
  std::vector<Eigen::MatrixXd> substepSensitivities;
  Eigen::MatrixXd adjoints;         // N x c, swept backwards
  Eigen::MatrixXd adjointTableau;   // (N c) x kLumoColumns, one flattened N x c block per column
  Eigen::VectorXd gradient;         // G: the grid step's contribution
  Eigen::MatrixXd gradientTableau;  // G x kLumoColumns
  Eigen::MatrixXd solveBuffer;      // N x c: right-hand side and solution of A^T x = b
  Eigen::MatrixXd substepAdjointRhs;
  Eigen::MatrixXd adjointRhsSum;    // of the sub-steps after the current one
  Eigen::MatrixXd carriedAdjoint;   // the adjoint at the end of the current sub-step
  Eigen::VectorXd substepGradient;
  Eigen::VectorXd gradientSum;
  // Snapshots: per slot the step number, time and y0 (and S0).
  std::vector<int> snapshotSteps;
  std::vector<double> snapshotTimes;
  Eigen::MatrixXd snapshotStates;  // N x kLumoSnapshots
  std::vector<Eigen::MatrixXd> snapshotSensitivities;
  // Per step of the first sweep: what a replay repeats.
  std::vector<LumoStepRecord> stepHistory;

  // Second order only (lumoAdjointStep). The forward steps were chosen by
  // the error test of the states (and sensitivities), which does not see
  // the second-order adjoints: where every state stands still or moves
  // linearly, that test finds no error and accepts long steps at a low
  // column, while the second-order terms (S^T (lambda^T f)'' S) vary along
  // the step. Their tableau is therefore tested on its own, with the
  // states' tolerances: further columns, then halves of the step.
  bool testsSecondOrder = false;
  // The deepest column before a step is halved (at least one beyond the
  // step's recorded column).
  int maxAdjointColumn = 0;
  // The start of each part being halved (index: halving depth); empty
  // until the first halving to that depth.
  std::vector<Eigen::VectorXd> partStates;
  std::vector<Eigen::MatrixXd> partSensitivities;
  // The first-order adjoint and gradient of the recorded columns: the
  // discrete adjoint of the forward step, which the optimizer's gradient
  // is, stays as it is.
  Eigen::VectorXd firstOrderAdjoint;
  Eigen::VectorXd firstOrderGradient;
};

// How often a step's second-order adjoint may be halved: 2^8 parts at most.
constexpr int kLumoMaxAdjointHalvings = 8;

// Sizes the adjoint storage, the snapshots and the step history (after
// the integrate call's set-up sized the rest); adjoints and gradient zero.
void lumoSetUpReverseWorkspace(LumoReverseState& r);

// The adjoint of column `column` + 1 of the step that starts at (time, y0)
// (and S0) with the step size H; J must be the one at (time, y0) and
// `adjoints` the adjoint at the step's end. Recomputes the column's
// sub-step states, then carries the adjoint back through its sub-steps with
// one transposed solve (all c columns at once) and one adjoint right-hand
// side per sub-step, and stores the column's adjoint increment in the
// tableaus, extrapolated with the coefficients of the forward tableau.
// The Jacobian inside the iteration matrix stays frozen, as in the forward
// step, and is not differentiated.
void lumoAdjointColumn(LumoReverseState& r);

// The adjoint of one recorded step, as the reverse sweep carries it back:
// the step starts at (time, y0) (and S0) with the signed size `stepSize`,
// accepted at column `lastColumn`; `adjoints` holds the adjoint at the
// step's end and receives the one at its start, `gradient` gets the step's
// contribution. The columns 0 to lastColumn give the discrete adjoint of the
// forward step. In second order (testsSecondOrder) the second-order part of
// their tableaus (columns 1..q of the adjoints, the q x q block of the
// gradient) is tested against the tolerances; where it misses them, further
// columns are taken up to maxAdjointColumn (or the column after
// lastColumn), and then the step is halved
// (its states at the middle replayed with lastColumn) and each half
// treated alike, up to kLumoMaxAdjointHalvings times. The first-order part
// is always that of the recorded columns. The forward state is left as it
// was found.
void lumoAdjointStep(LumoReverseState& r, double stepSize, int lastColumn);

// The adjoints at a stage's initial point (time, y) (and S, the
// sensitivities there, for a second-order problem): the adjoint of a step
// of vanishing length, extrapolated from h = 1e-14 / 2, .., 1e-14 / 5. For an
// ODE it returns the metadata's adjoints; for a DAE it moves the adjoints of
// the algebraic states, which the consistent initial values determine, onto
// the differential states and the parameters. In second order that step's
// iteration matrix is differentiated too, so the second-order columns carry
// the curvature of the consistent start (lambda_z^T d2z(0)/dp dp) wherever
// S moves an algebraic state. `adjoints` receives N x c values, `gradient`
// G; sizes that differ from the problem's raise std::runtime_error.
void lumoInitialPointAdjoints(LumoProblem& problem, double time, const Eigen::VectorXd& y,
                              const Eigen::MatrixXd& S, double* adjoints, int adjointSize,
                              double* gradient, int gradientSize);
