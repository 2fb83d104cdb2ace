// The forward Lumo integrator: linearly implicit Euler extrapolation with
// optional first-order forward sensitivities, run by the forward stage
// driver one grid step per integrate call.
#pragma once

#include <cstddef>
#include <memory>

#include "integrators/GenericIntegrator.hpp"
#include "integrators/IntegratorOptions.hpp"
#include "integrators/LumoStatistics.hpp"

class LumoProblem;
struct LumoIntegrationState;

class ForwardIntegratorLumo : public virtual GenericIntegratorForward {
 public:
  // withSensitivities: integrate first-order sensitivities (order
  // FIRST_FORWARD); secondOrder: the problem serves second-order adjoints.
  ForwardIntegratorLumo(std::shared_ptr<IntegratorMetaData> metadata, LumoOptions options,
                        std::shared_ptr<DaeInitialization> daeInitialization,
                        bool withSensitivities, bool secondOrder = false);
  // The problem view counts into this object's statistics: not copyable.
  ForwardIntegratorLumo(const ForwardIntegratorLumo&) = delete;
  ForwardIntegratorLumo& operator=(const ForwardIntegratorLumo&) = delete;
  ~ForwardIntegratorLumo() override;

  ResultFlag solve() override;
  std::shared_ptr<IntegratorMetaData> getIntegratorMetaData() override;
  std::shared_ptr<DaeInitialization> getDaeInitialization() override;
  // TARGET_REACHED, MODEL_EVENT (the model asked for an event at the end of
  // the step that ended at t) or STEP_FAILED (timeout, wrongly sized arrays,
  // a failed re-initialisation of the algebraic states, or a switching
  // function whose sign at the end differs from the start: Lumo locates no
  // roots, so the model's conditions would be wrong past the switch); never
  // ROOT_LOCATED.
  int integrate(double& t, double tEnd, utils::Array<double>& states,
                utils::Array<double>& sensitivities) override;
  // Whether the integrate calls run a sensitivity strategy (activeStrategy).
  bool integratesSensitivities() const override;

  // Steps, evaluations and factorisations since the last solve.
  const LumoStatistics& getStatistics() const { return statistics; }
  const LumoOptions& getOptions() const { return options; }

  // The largest extrapolation column an integrate call aims at for these
  // tolerances: max(min(m, kLumoMaxTargetColumn), 2) - 1,
  // m = (int)(1.5 - 0.6 log10(atol + rtol)).
  static int maxColumnForTolerances(double absoluteTolerance, double relativeTolerance);

 protected:
  // The strategy an integrate call runs with: the options' sensitivity
  // strategy with sensitivities, NO_SENSITIVITIES without.
  LumoSensitivityStrategy activeStrategy() const;
  // Makes the algebraic states consistent with the current states and
  // controls; a solver failure is logged (channel 0, level 3) and returns
  // false.
  bool reinitializeAlgebraicStates();
  // Everything of an integrate call before its first macro step: the
  // state's constants and tolerances from the options, its workspace (the
  // target column from the tolerances), the initial step size, the start
  // values from the problem, the mass matrix and Jacobian pattern with the
  // one pattern analysis, and the times from t to tEnd. The reverse sweeps
  // set up their first sweep with the same call, so that it takes exactly
  // the steps of the integrate call it repeats.
  void setUpIntegration(LumoIntegrationState& s, double t, double tEnd);
  // Called by integrate after the set-up, with the start values in the
  // state; does nothing here.
  virtual void onIntegrationStart(const LumoIntegrationState& s);
  // Whether integrate calls onStepEvent; false here.
  virtual bool watchesStepEvents() const;
  // Called by integrate where the model ran the event it asked for at the
  // end of the step that ended at s.time and left the states as they were,
  // before the call goes on in the model's new modes (where watchesStepEvents);
  // does nothing here.
  virtual void onStepEvent(const LumoIntegrationState& s);
  // How many events the current stage's model ran on its present course
  // (GenericEso::markEvents).
  std::size_t modelEventCount() const;

  std::shared_ptr<IntegratorMetaData> metadata;
  std::shared_ptr<DaeInitialization> daeInitialization;
  std::unique_ptr<LumoProblem> problem;
  LumoOptions options;
  bool withSensitivities;
  bool firstIntegrateCall = true;
  // The step size the call after a MODEL_EVENT starts with (0: the
  // options' initial step size).
  double resumeStepSize = 0.0;
  // The steps the last integrate call accepted.
  int lastCallAcceptedSteps = 0;
  // Set by a caller that already made the algebraic states consistent for
  // the next integrate call.
  bool daeInitializationDone = false;
  LumoStatistics statistics;
};
