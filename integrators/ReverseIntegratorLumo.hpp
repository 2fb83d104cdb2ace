// The reverse Lumo integrators: first-order adjoints (integration order
// FIRST_REVERSE) and, over second-order metadata, second-order adjoints
// (SECOND_REVERSE).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/GenericIntegratorReverse.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"

class IntegratorMetaData2ndOrder;

// The forward pass is the forward Lumo integrator's, with sensitivities,
// except that every successful integrate call leaves replay records, one
// per span of it (ReplayRecord): its start time, end time, start values,
// step control and where the model stood in the course of its events. The
// adjoint pass is the reverse stage driver's; each backward step takes the
// record of the forward span that ended where it starts (one per grid
// step, or one per piece of a grid step that the model's events cut: a
// time event or one it asked for at a step's end, whether that set new
// states or left them and the call went on through it), brings the model
// back to the events it had run then (IntegratorMetaData::returnModelTo),
// integrates that span forward again from the record (the first sweep
// takes exactly the steps of the forward span) under a checkpoint schedule
// with kLumoSnapshots snapshots, and carries the adjoint back through the
// steps of that re-integration with the discrete adjoint of the
// extrapolation. At an event that leaves the
// states as they were the adjoints go on unchanged. The Jacobian inside the
// iteration matrices is frozen within a step, as in the forward step, and
// is not differentiated: adjoint and forward gradients agree to the
// integration tolerance, not to round-off.
//
// Records live from the forward pass that made them until the next
// solveForward; several adjoint passes may follow one forward pass.
class ReverseIntegratorLumo : public virtual GenericIntegratorReverse,
                              public virtual ForwardIntegratorLumo {
 public:
  // What Lumo's step control carries from one macro step to the next.
  struct StepControl {
    double stepSize = 0.0;
    double lastStepSize = 0.0;
    double error = 0.0;
    double previousError = 0.0;
    int targetColumn = 1;
    int acceptedSteps = 0;
    int rejectedSteps = 0;
    bool firstStep = true;
    bool finalStep = false;
    bool lastStepRejected = false;
    std::vector<double> workPerUnitStep;
    std::vector<double> optimalStepSizes;
  };
  // What the forward pass keeps of one span of an integrate call: the whole
  // call, or the piece of it that an event the model asked for at a step's
  // end began or ended while the call went on through it. A backward step
  // integrates the span again from its start with the call's target and
  // step control, for as many steps as the span took, so that it takes
  // exactly the forward call's steps.
  struct ReplayRecord {
    double time = 0.0;                // normalised start time of the span
    double endTime = 0.0;             // where it ended: a grid point or an event
    double callStart = 0.0;           // the normalised start time of its call
    double targetTime = 0.0;          // where its call integrated toward
    int steps = 0;                    // the steps it accepted
    StepControl control;              // the step control at its start
    std::vector<double> states;       // start states (N)
    std::vector<double> sensitivities;  // start sensitivities, N x columns, column-major
    int sensitivityColumns = 0;
    IntegratorMetaData::ModelMark model;  // the model's events at the start
  };

  // secondOrder: the adjoint pass delivers second-order adjoints (the
  // metadata must be second-order metadata, else std::invalid_argument).
  ReverseIntegratorLumo(std::shared_ptr<IntegratorMetaData> metadata, LumoOptions options,
                        std::shared_ptr<DaeInitialization> daeInitialization,
                        bool secondOrder = false);
  ~ReverseIntegratorLumo() override;

  // The forward pass, then the adjoint pass.
  ResultFlag solve() override;
  // Clears the records, then the forward pass (flags and statistics reset).
  ResultFlag solveForward() override;
  // The adjoint pass over the records of the last forward pass, from the
  // last record backwards; every pass starts again from the last record.
  // std::runtime_error "Missing Lumo forward replay values" before any
  // forward pass, with the metadata untouched.
  void solveReverse() override;
  // The forward integrate call, recording its start. Calls after the first
  // of a pass first make the algebraic states consistent (a solver failure
  // fails the step, logged); a call that fails appends no record.
  int integrate(double& t, double tEnd, utils::Array<double>& states,
                utils::Array<double>& sensitivities) override;
  // The backward step from t back to the start of the previous record,
  // which ends at t and starts no earlier than tEnd (the start of the grid
  // step): to tEnd, or to an event within the grid step.
  // std::runtime_error "Missing Lumo forward replay values" without
  // records, and when the record does not lie so (the passes would have
  // paired different spans).
  void integrateReverse(double& t, double tEnd, utils::Array<double>& adjoints,
                        utils::Array<double>& gradient) override;
  // The adjoints at the stage's initial point, from the record of the
  // stage's first integrate call.
  void computeInitialPointAdjoints(utils::Array<double>& adjoints,
                                   utils::Array<double>& gradient) override;
  // N times the adjoint columns (1, or np + 1 in second order).
  unsigned getAdjointSize() override;
  // np, or np (np + 1) in second order.
  unsigned getGradientSize() override;

  bool isSecondOrder() const { return secondOrder; }
  const std::vector<ReplayRecord>& getReplayRecords() const { return replayRecords; }

 protected:
  void onIntegrationStart(const LumoIntegrationState& s) override;
  // True: a step event that leaves the states as they were ends the span
  // of the record in progress and begins the next, so that each record
  // spans one set of the model's modes, which its backward step runs in.
  bool watchesStepEvents() const override;
  void onStepEvent(const LumoIntegrationState& s) override;

  bool secondOrder;
  std::vector<ReplayRecord> replayRecords;
  // The record the last backward step used; 0: the next backward step
  // starts from the last record.
  std::uint64_t replayIndex = 0;

 private:
  // The backward step over `record`'s span, integrated again from `start`.
  void backwardStep(const ReplayRecord& record, double start, utils::Array<double>& adjoints,
                    utils::Array<double>& gradient);
  // Begins `pending` at the state's point.
  void beginRecord(const LumoIntegrationState& s);
  // The span in progress; appended when it ends (its call succeeds, or an
  // event ends it).
  ReplayRecord pending;
  // The records before the integrate call in progress: a call that fails
  // leaves none of its spans.
  std::size_t recordsBeforeCall = 0;
};

// The reverse Lumo integrator with second-order adjoints, over second-order
// metadata; held through its GenericIntegratorReverse interface. The
// options' sensitivity strategy must carry sensitivities (the second-order
// adjoint right-hand side needs them), else std::invalid_argument.
class Rev2ndOrdIntegratorLumo : public virtual Generic2ndOrderIntegrator,
                                public virtual ReverseIntegratorLumo {
 public:
  Rev2ndOrdIntegratorLumo(std::shared_ptr<IntegratorMetaData2ndOrder> metadata,
                          LumoOptions options,
                          std::shared_ptr<DaeInitialization> daeInitialization);
  ~Rev2ndOrdIntegratorLumo() override;
};
