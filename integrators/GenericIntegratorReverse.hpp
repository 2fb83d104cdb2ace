// The interfaces of the integrators that deliver adjoint sensitivities: a
// forward pass over all stages followed by an adjoint pass from the last
// stage back to the first.
//
// Only what the optimization problem relies on is fixed here: `solve` runs
// both passes, and the passes can be run apart, so that one forward pass can
// serve several adjoint passes (new multipliers, same point). The backward
// walk over stages, intervals and grid points belongs to the reverse stage
// driver that the concrete integrators share.
#pragma once

#include "integrators/GenericIntegrator.hpp"

class GenericIntegratorReverse : public virtual GenericIntegratorForward {
 public:
  // The forward pass; when it succeeded, the adjoint pass. Returns the
  // forward pass's result: the adjoint pass reports failures by exceptions.
  ResultFlag solve() override {
    const ResultFlag forward = solveForward();
    if (forward != INTEGRATION_SUCCEEDED) {
      return forward;
    }
    solveReverse();
    return INTEGRATION_SUCCEEDED;
  }

  // The adjoint pass over all stages, on what the last solveForward left in
  // the metadata; weighted with the adjoint weights the metadata holds now.
  virtual void solveReverse() = 0;
  // The forward pass alone: the forward stage driver.
  virtual ResultFlag solveForward() { return GenericIntegratorForward::solve(); }
};

// An integrator whose adjoint pass also delivers second-order adjoints.
class Generic2ndOrderIntegrator : public virtual GenericIntegratorReverse {};
