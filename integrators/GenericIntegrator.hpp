// The integrator interfaces and the forward stage driver that every
// integrator runs through.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/StageOutput.hpp"

class DaeInitialization;
class GenericEso;
class IntegratorMetaData;

// Integrates all stages of one IntegratorMetaData from start to end and
// leaves the results in it. Keeps no results of its own.
class GenericIntegrator : public TevoObject {
 public:
  // Tested as a number by callers: 1 success, 0 failure.
  enum ResultFlag { INTEGRATION_FAILED = 0, INTEGRATION_SUCCEEDED = 1 };

  ~GenericIntegrator() override = default;
  virtual ResultFlag solve() = 0;
  // The metadata's output grids include the plot grid from now on.
  virtual void activatePlotGrid() = 0;
  virtual std::vector<TevoOutput::StageOutput> getStageOutputs() = 0;
};

// The forward machinery shared by every integrator: the loop over stages,
// intervals and grid points, consistent initial values at each stage start
// and the treatment of each step's result. A concrete integrator supplies its
// metadata, its DaeInitialization and `integrate`.
//
// Progress goes to channel 0 of the integrator's logger: "." per integrate
// call, "|" between stages, "\n" at the end.
class GenericIntegratorForward : public virtual GenericIntegrator {
 public:
  // Grid steps no longer than this (normalised time) are not integrated, in
  // either direction, and a call that ends this close to its grid point
  // completes the grid step.
  static constexpr double kGridPointTolerance = 1e-10;

  // What one `integrate` call reports.
  enum IntegrateResult {
    TARGET_REACHED = 0,  // the call reached tEnd
    STEP_FAILED = 1,     // the call failed; t, states and sensitivities are not results
    ROOT_LOCATED = 2,    // a switching function has a root at the returned t
    MODEL_EVENT = 3      // the event the model asked for at the end of the step that
                         // ended at the returned t set new states, which the
                         // integration goes on from (IntegratorMetaData::handleModelEvent)
  };
  // Events a model may run at one time without the integration moving on;
  // more are taken for a model that loops.
  static constexpr int kMaxEventsAtOneTime = 100;

  // Integrates every stage; stops at the first failed interval (logged).
  // Each stage's model first goes through its own initialization
  // (GenericEso::reinitialize, an FMU's) at the point the stage starts
  // from; a failed one fails the integration without a message. Errors of
  // metadata or model calls outside `integrate` propagate.
  ResultFlag solve() override;
  void activatePlotGrid() override;
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;

  // Locks the model's conditions at their current states and makes the
  // algebraic variables and derivatives consistent. 1 when that worked (or
  // only fell short of the tolerance), 0 on a solver failure.
  virtual int initialize(std::shared_ptr<GenericEso> model);
  // Integrates the metadata's current interval grid point by grid point.
  virtual ResultFlag solveInterval();
  virtual std::shared_ptr<IntegratorMetaData> getIntegratorMetaData() = 0;
  virtual std::shared_ptr<DaeInitialization> getDaeInitialization() = 0;
  // One integration from normalised time t toward tEnd (the next grid point).
  // Start values come from the metadata, not from the arrays. On return t is
  // the time reached, `states` (n values) the states there and
  // `sensitivities` (n x active parameters, column by column) their
  // sensitivities; both arrays are sized by the caller.
  // Returns an IntegrateResult.
  virtual int integrate(double& t, double tEnd, utils::Array<double>& states,
                        utils::Array<double>& sensitivities) = 0;
  // Called once per stage before its first interval; does nothing here.
  virtual void onStageStart();
  // Whether integrate computes sensitivities (true here). Without them the
  // driver hands integrate and the metadata an empty sensitivity array
  // instead of n x (active parameters) values that nobody computes: the
  // active list grows with every control interval a pass enters, so zeros
  // of that size at every grid step would make a run without sensitivities
  // quadratic in the number of control intervals.
  virtual bool integratesSensitivities() const;
  // Whether the run carries derivatives with respect to the active
  // parameters: forward sensitivities here, or an adjoint sweep after the
  // forward pass. A model that sets new states at an event fails such a
  // run, as nothing gives the derivatives of those states.
  virtual bool carriesDerivatives() const;

 private:
  // Runs what a stage's border asks of the metadata (an event the model
  // ran or announced there); a failure is told on channel 0 and returns
  // false.
  bool handleStageBorderEvent(const std::function<void()>& handle);
};
