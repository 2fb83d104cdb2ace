// The reverse stage driver: integrators that deliver adjoint sensitivities
// run the forward pass of GenericIntegratorForward and then walk the stages,
// intervals and grid points backwards.
#pragma once

#include "integrators/GenericIntegrator.hpp"

// An integrator with first-order adjoints. `solve` runs the forward pass and
// then the adjoint pass over the stages from the last to the first; within a
// stage from the last interval to the first, within an interval from its last
// grid point back to its first, with backward integrations between
// neighbouring grid points. After every backward integration the adjoints
// and a gradient increment go to the metadata, which records the adjoints per
// time point and accumulates the gradient of the sensitivity parameters.
//
// A concrete integrator supplies, besides the forward part, the backward
// integration (`integrateReverse`) and the adjoints at a stage's initial
// point (`computeInitialPointAdjoints`). Layout of what they hand back: the
// adjoints one block of the stage's states per adjoint column (one column in
// first order; np + 1 in second order, column 0 the first-order one), the
// gradient np entries in first order and np (np + 1) in second order.
//
// Progress goes to channel 0 of the integrator's logger at level 2: "." per
// backward integration, "|" between stages, "\n" at the end.
class GenericIntegratorReverse : public virtual GenericIntegratorForward {
 public:
  // solveForward; when that succeeded, solveReverse. The adjoint pass
  // catches nothing: its exceptions leave here, and the metadata keeps what
  // it accumulated up to then.
  ResultFlag solve() override;
  // The adjoint sweep follows the forward pass whatever it integrates.
  bool carriesDerivatives() const override;

  // The adjoint pass over all stages, on what the last solveForward left in
  // the metadata, weighted with the adjoint weights the metadata holds now.
  // Each pass walks the metadata back from the end of the last stage, so
  // several passes (with other weights) may follow one forward pass. Reports
  // failure only by exceptions.
  virtual void solveReverse();
  // The forward pass alone (GenericIntegratorForward::solve here).
  virtual ResultFlag solveForward();
  // The adjoint pass over the metadata's current interval, which stands at
  // its last grid point.
  virtual void solveIntervalReverse();
  // Entries of the adjoint array: here the number of states of the stage's
  // model (one adjoint column).
  virtual unsigned getAdjointSize();
  // Entries of the gradient array: here the number of sensitivity
  // parameters and, behind them, of the parameters the current stage's
  // model derived at its start (first order). Second-order integrators
  // replace both sizes.
  virtual unsigned getGradientSize();
  // Called once per stage after the metadata was prepared for its adjoint
  // pass; does nothing here.
  virtual void onReverseStageStart();
  // Integrates the adjoint system backwards from normalised time t toward the
  // earlier tEnd of the current interval. On return t is the time reached
  // (below the t it was called with), `adjoints` the adjoints there and
  // `gradient` the gradient increment of the integration. Both arrays are
  // sized by the caller (getAdjointSize, getGradientSize) and zero on entry;
  // the callee writes every entry it means.
  virtual void integrateReverse(double& t, double tEnd, utils::Array<double>& adjoints,
                                utils::Array<double>& gradient) = 0;
  // Called once per stage after its first interval: the adjoints to record at
  // the stage's initial time point and the gradient increment to add there.
  virtual void computeInitialPointAdjoints(utils::Array<double>& adjoints,
                                           utils::Array<double>& gradient) = 0;
};

// The type of the integrators that also deliver second-order adjoints; held
// by the second-order optimization problem through its
// GenericIntegratorReverse interface. Adds nothing: a second-order
// integrator sizes its arrays for the second-order layout.
class Generic2ndOrderIntegrator : public virtual GenericIntegratorReverse {};
