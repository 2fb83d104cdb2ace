// The numerical core of the Lumo integrator: linearly implicit Euler
// extrapolation for B y' = f(t, y) with first-order forward sensitivities
// S = dy/dp carried through the same discretisation, and its step-size and
// order control. Everything of one integrate call lives in one
// LumoIntegrationState. Included only by the Lumo sources (Eigen).
//
// Notation: n states, np sensitivity columns, H the signed macro step,
// column j (0-based) takes n_j = j + 2 sub-steps of size h = H / n_j.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <memory>
#include <vector>

#include "integrators/IntegratorTypes.hpp"
#include "integrators/LumoLinearSolver.hpp"
#include "integrators/LumoProblem.hpp"

// Columns of the extrapolation tableau and of its per-column tables; column
// j takes j + 2 sub-steps, so the deepest column takes 13.
constexpr int kLumoColumns = 12;
// The largest target column k of a step: an attempt may go on to column
// k + 1, which must exist.
constexpr int kLumoMaxTargetColumn = kLumoColumns - 2;
// The largest target column that an integrate call starts from.
constexpr int kLumoMaxStartColumn = kLumoMaxTargetColumn - 1;

// Storage of the tableaus and the per-step vectors; dense, column-major.
struct LumoWorkspace {
  Eigen::MatrixXd tableau;  // n x kLumoColumns: column j holds the increment of column j
  double relativeTolerance = 1e-5;
  double absoluteTolerance = 1e-5;
  Eigen::VectorXd weights;        // w_i = rtol |y0_i| + atol
  Eigen::VectorXd currentStates;  // y0: the states at `time`
  Eigen::VectorXd stageStates;    // y_i of the current sub-step
  Eigen::VectorXd incrementSum;
  // With sensitivities: n x np each; the tableau (n*np) x kLumoColumns, one flattened
  // n x np matrix per column (parameter p in rows p*n .. p*n+n-1).
  Eigen::MatrixXd currentSensitivities;
  Eigen::MatrixXd stageSensitivities;
  Eigen::MatrixXd sensitivityIncrementSum;
  Eigen::MatrixXd sensitivityTableau;
  // Error-controlled sensitivities only.
  double sensitivityRelativeTolerance = 1e-5;
  double sensitivityAbsoluteTolerance = 1e-5;
  Eigen::MatrixXd sensitivityWeights;
  // The residual of the stability check with its solution, sized once per
  // call.
  Eigen::VectorXd stabilityResidual;
  Eigen::VectorXd stabilitySolution;
  // The latest sub-step, n x (np + 1): its right-hand sides are evaluated
  // into it (column 0 the states', columns 1..np those of the sensitivity
  // columns) and solved in place with one call, so that it then holds the
  // sub-step's increments Δ (and ΔS).
  Eigen::MatrixXd solveBlock;
};

struct LumoIntegrationState {
  using SparseMatrix = Eigen::SparseMatrix<double>;

  explicit LumoIntegrationState(LumoProblem& problem,
                                LumoSensitivityStrategy strategy = NO_SENSITIVITIES)
      : strategy(strategy), problem(&problem) {}
  LumoIntegrationState(const LumoIntegrationState&) = delete;
  LumoIntegrationState& operator=(const LumoIntegrationState&) = delete;

  bool withSensitivities() const { return strategy != NO_SENSITIVITIES; }

  LumoSensitivityStrategy strategy;
  SparseMatrix massMatrix;       // B
  SparseMatrix jacobian;         // J = df/dy at the start of the macro step
  SparseMatrix iterationMatrix;  // A_j = (1/h) B - J, structure of B - J fixed per call
  // LU of the iteration matrices: the pattern of B - J analysed once, every
  // column refactorises numerically (KLU, or a dense LU for small n).
  std::unique_ptr<LumoLinearSolver> luSolver;
  double workPerColumn[kLumoColumns] = {};
  double workPerUnitStep[kLumoColumns] = {};
  int stepNumbers[kLumoColumns] = {};
  double optimalStepSizes[kLumoColumns] = {};
  double error = 0.0;
  double previousError = 0.0;
  int acceptedSteps = 0;
  int rejectedSteps = 0;
  double orderDependentDivisor = 0.1;
  double orderIndependentDivisor = 0.25;
  double orderDependentSafety = 1.65;
  double orderIndependentSafety = 1.08;
  double orderDecreaseFactor = 0.7;
  double orderIncreaseFactor = 0.9;
  double startTime = 0.0;
  double time = 0.0;
  double evaluationTime = 0.0;
  double endTime = 1.0;
  double stepSize = 0.0;
  double maxStepSize = 0.0;
  double direction = 1.0;
  bool lastStepRejected = false;
  bool finalStep = false;
  bool firstStep = true;
  bool finished = false;
  bool failed = false;
  bool accepted = false;
  int maxLuFailures = 10;
  int luFailures = 0;
  int column = -1;
  int targetColumn = 1;
  int maxSteps = 1000;
  int numStates = 0;
  LumoProblem* problem;  // borrowed
  LumoWorkspace workspace;
  double lastStepSize = 0.0;

  // Where the values of B land in iterationMatrix's value array, and which
  // value of J each entry of it takes (-1: none).
  std::vector<int> massPositions;
  std::vector<int> jacobianSources;
  std::vector<int> jacobianOuter;
  std::vector<int> jacobianInner;
  // Counts for the integrator's statistics; may be null.
  LumoStatistics* statistics = nullptr;
};

// Sizes the workspace from the problem, fills the column tables, resets the
// counters; the target column becomes max(1, min(kLumoMaxStartColumn,
// maxColumn)).
void lumoSetUpWorkspace(LumoIntegrationState& s, int maxColumn);
// Builds the iteration matrix structure as the union of massMatrix and
// jacobian and analyses it for the LU solver (once per call, and again only
// when the Jacobian's structure changes).
void lumoAnalyzePattern(LumoIntegrationState& s);
// Error weights and J at (time, y0) for the attempts of a macro step.
void lumoPrepareMacroStep(LumoIntegrationState& s);
// J at (time, y0); a Jacobian whose structure changed is analysed anew.
void lumoEvaluateJacobian(LumoIntegrationState& s);

// The pieces of a column, shared by the forward columns, the columns that a
// reverse sweep replays and the adjoint columns (LumoReverseState.hpp).
//
// Fills A = (1/h) B - J and factorises it numerically. On failure
// `luFailures` += 1, `failed` := true and false is returned, or
// Lumo::RuntimeError is thrown when more than `maxLuFailures` failed in a
// row; on success `luFailures` := 0.
bool lumoDecomposeColumn(LumoIntegrationState& s, double h);
// Column `column` + 1 of a recorded step: advances `column` and factorises
// its iteration matrix, which the first sweep factorised at the same point,
// so a failure throws Lumo::RuntimeError at once. Returns the column's h.
double lumoDecomposeRecordedColumn(LumoIntegrationState& s);
// The states at the start of sub-step i (stageStates, and stageSensitivities):
// y_0 = y0; y_i = y0 + Δ_0 + ... + Δ_{i-1}, the sums kept in incrementSum.
void lumoSubStepStates(LumoIntegrationState& s, int i);
// Sub-step i of size h with the current factorisation: lumoSubStepStates,
// the right-hand side f at (time + (i + 1) h, y_i) and the increment
// Δ_i = A^-1 f (and ΔS_i with the sensitivity right-hand side). With
// `stabilityCheck`, sub-step 1 runs the divergence monitor between the
// right-hand side and the solve and returns false, without solving, when it
// sets `failed`.
bool lumoSubStep(LumoIntegrationState& s, int i, double h, bool stabilityCheck);
// After the last sub-step of column j: T(:, j) := y_{n_j} - y0 (and T_S).
void lumoStoreColumn(LumoIntegrationState& s, int j);
// Computes column `column` + 1, extrapolates, estimates its error and
// proposes a step size; on failure sets `failed`, counts a rejection and
// halves H. Throws Lumo::RuntimeError after too many failed factorisations.
void lumoComputeColumn(LumoIntegrationState& s);
// Column `column` + 1 of a recorded step again: decomposition, sub-steps,
// tableau entry and extrapolation, without error estimate or step proposal.
void lumoReplayColumn(LumoIntegrationState& s);
// A recorded step again from (time, y0): H = stepSize, J at (time, y0),
// columns 0 to lastColumn, then y0 += T(:,0) (S0 likewise) and time += H.
// Repeats the operations of the accepted attempt of the first sweep.
void lumoReplayStep(LumoIntegrationState& s, double stepSize, int lastColumn);
// Divergence monitor of columns 0 and 1 (states only); sets `failed`.
void lumoStabilityCheck(LumoIntegrationState& s, double h);
// Aitken-Neville update of columns 0..j-1 of the tableau from column j.
void lumoExtrapolate(Eigen::MatrixXd& tableau, int j, const int* stepNumbers);
double lumoErrorNorm(const LumoIntegrationState& s);
double lumoCombinedErrorNorm(const LumoIntegrationState& s);
// y0 += T(:,0) and S0 += T_S(:,0).
void lumoApplyStep(LumoIntegrationState& s);

// Step control.
double lumoStepFactor(const LumoIntegrationState& s, int j, double error);
// Whether the state stands at its end time (within the round-off of the
// time): the next macro step finishes the call without a step.
bool lumoEndReached(const LumoIntegrationState& s);
void lumoMacroStep(LumoIntegrationState& s);
void lumoReduceStep(LumoIntegrationState& s);
void lumoAcceptStep(LumoIntegrationState& s);
void lumoSelectOrderAndStep(LumoIntegrationState& s);
