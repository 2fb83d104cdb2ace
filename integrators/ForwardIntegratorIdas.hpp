// The IDAS adapter: forward integration of a stage with SUNDIALS IDAS, with
// forward sensitivities and root finding on the model's switching functions,
// run by the forward stage driver one grid step (or root) per integrate call.
#pragma once

#include <memory>
#include <string>

#include "integrators/GenericIntegrator.hpp"
#include "integrators/IntegratorOptions.hpp"

// What the IDAS runs of one solve did, summed over its integrate calls.
// Evaluations are counted in the callbacks, so the consistent-initial-value
// calculation is included.
struct IdasStatistics {
  long integrateCalls = 0;
  long steps = 0;                    // IDAS internal steps
  long residualEvaluations = 0;      // F(t, y, y') = f(y) + M y'
  long jacobianEvaluations = 0;      // cj M + h df/dy, IDAS's set-ups and the Newton iterates'
                                     // of its consistent-initial-value calculation
  long sensitivityEvaluations = 0;   // residuals of all sensitivity columns at once
  long rootFunctionEvaluations = 0;  // switching functions
  long linearSolverSetups = 0;       // IDAS's set-ups of the iteration matrix (new Jacobians)
  long errorTestFailures = 0;
  // Events with new states that a run went on through with IDAS's history
  // (see integrate) rather than ending there.
  long eventsGoneThrough = 0;
  // Runs whose first step IDAS took again with the error weights of the
  // steps after the error test failed it (see integrate).
  long firstStepsRetried = 0;
  long nonlinearConvergenceFailures = 0;
};

// Each integrate call is a complete IDAS run from the current time to the
// next grid point: a fresh IDAS memory, start values from the metadata,
// IDAS's own consistent initial values (IDA_YA_YDP_INIT), one IDASolve with
// the stop time at the grid point, read-out, release. Only the SUNDIALS
// context outlives a call, and where a run ended at a model's event, the
// step IDAS would have taken next (below).
//
// IDAS sees the stage in normalised time as the implicit DAE
//   F(t, y, y') = f(y) + M y' = 0,  f = h F_model(0, y, p),
// with the Jacobian cj M + h df/dy; h is the interval duration and M the
// metadata's mass matrix.
//
// Forward sensitivities s_j = dy/dp_j satisfy the DAE's sensitivity
// equations h (df/dy s_j + df/dp_j) + M s_j' = 0. Where they take part in the
// error test (IdasOptions::sensErrCon, the default) they are further states
// of one IDAS system of n (1 + np) values (y, s_1, ..., s_np): IDAS's
// sensitivity module chooses the order from the states' error estimates
// alone, and where every state is constant or linear in time (a start at
// rest with the controls off) those are 0, so it would integrate the
// sensitivities at order one, to about the square root of their tolerance
// and in very many steps. The Newton iteration matrix of that system is
// block diagonal with the states' matrix in every block (one factorisation
// serves all blocks); its error weights hold each block to its own
// tolerances (sensitivityRelativeTolerance/sensitivityAbsoluteTolerance, by
// default the states'). The sensitivities of algebraic states take no part
// in the error test once the steps run: they follow from the states and the
// differential sensitivities at the same time, and may be small differences
// of large terms whose rounding no step size removes; the differential
// sensitivities' weights then carry sqrt(n / d) (d differential states), so
// that each block's norm is the root mean square of the components it
// tests and many algebraic states do not loosen it. The Newton iteration is
// IDAS's own; the block is factorised again where cj moved since IDAS's
// last set-up (A(cj) = A(cj_0) + (cj - cj_0) M), so that the linear
// sensitivity blocks are solved with the matrix of the step. Out of the
// error test, IDAS's sensitivity module carries them with the corrector of
// IdasOptions::sensMethod; in it, sensMethod has no effect.
//
// A run that goes on from a model's event (the event a model asked for at a
// step's end set new states, or the model announced a time event within the
// grid step) starts with the step IDAS would have taken next where the run
// before ended, rather than with IDAS's own first step for a start with
// nothing known.
//
// A run without sensitivities goes on through an event a model asked for at
// a step's end that set new states, rather than ending there, where the jump
// changes the derivatives by less than the error test accepts over IDAS's
// next step: IDAS keeps its history (a new run would start at order one) and
// integrates z, the model standing at z + d, d the jumps of the run's events
// so far, which equals the event's states (their algebraic ones made
// consistent by the DaeInitialization). The model's event is then taken
// within integrate (handleModelEvent), not by the driver.
//
// Consistent initial values at the start of every call (a stage's start, a
// grid point where a control steps, a root) are IDACalcIC's. IDAS judges
// its first step by the error weights of that start, in which the
// algebraic sensitivities of the augmented system count; where the error
// test fails that step for good, IDAS starts again from the consistent
// values (IDAReInit) with the weights of the steps, in which they take no
// part. IDACalcIC's iteration keeps the matrix of its first iterate, which
// cannot follow a control step that moves an algebraic state far through a
// nonlinear equation (z^2 = u from u = 1 to 4): where its first correction
// moves an algebraic state by more than a tenth of its value, or where it
// fails, the algebraic states are made consistent by the stage starts'
// DaeInitialization first and IDACalcIC runs again from there.
//
// Errors and warnings of IDAS go to channel 0 of the integrator's logger, not
// to standard error; a value that has no error weight (an absolute tolerance
// of 0 where it is 0) is named there with the option to raise.
//
// No exception crosses IDAS: a callback that catches one stores it, reports
// an unrecoverable failure to IDAS, and integrate raises it again after every
// IDAS object of the call was released.
class ForwardIntegratorIdas : public GenericIntegratorForward {
 public:
  // Creates the SUNDIALS context; std::runtime_error
  // "Failed to create SUNDIALS context" when that fails.
  ForwardIntegratorIdas(std::shared_ptr<IntegratorMetaData> metaData, bool withSensitivities,
                        std::shared_ptr<DaeInitialization> daeInitialization, IdasOptions options);
  ForwardIntegratorIdas(const ForwardIntegratorIdas&) = delete;
  ForwardIntegratorIdas& operator=(const ForwardIntegratorIdas&) = delete;
  ~ForwardIntegratorIdas() override;

  // Clears the statistics, then runs the common forward driver.
  ResultFlag solve() override;
  std::shared_ptr<IntegratorMetaData> getIntegratorMetaData() override;
  std::shared_ptr<DaeInitialization> getDaeInitialization() override;
  // TARGET_REACHED, ROOT_LOCATED at a root of a switching function (t is the
  // root time), MODEL_EVENT where the model asked for an event at the end of
  // the step that ended at t, or STEP_FAILED on any failure. A failure before IDASolve (consistent
  // initial values, root-function set-up, arrays too small) leaves t, states
  // and sensitivities unchanged. Sensitivities are written only when
  // withSensitivities is set and the metadata has active parameters.
  int integrate(double& t, double tEnd, utils::Array<double>& states,
                utils::Array<double>& sensitivities) override;
  bool integratesSensitivities() const override { return withSensitivities; }

  const IdasStatistics& getStatistics() const { return statistics; }
  const IdasOptions& getOptions() const { return options; }

 private:
  struct Context;

  // The algebraic states of `states` (n values, the differential ones kept)
  // made consistent at normalised time t with the controls there, by the
  // DaeInitialization of the stage starts. False where there is none or it
  // failed (then `failure` says why, and `states` is unchanged).
  bool makeAlgebraicStatesConsistent(double t, double* states, std::string& failure);

  std::shared_ptr<IntegratorMetaData> metaData;
  std::shared_ptr<DaeInitialization> daeInitialization;
  IdasOptions options;
  bool withSensitivities;
  std::unique_ptr<Context> context;
  IdasStatistics statistics;
  // Where the last run ended at a model's event (new states at a step's
  // end, or a time event within the grid step): the normalised time and
  // the step IDAS would have taken next, with which the run that goes on
  // from there starts. A step of 0: none.
  struct StepAfterEvent {
    double step = 0.0;
    double at = 0.0;
  };
  StepAfterEvent stepAfterEvent;
};
