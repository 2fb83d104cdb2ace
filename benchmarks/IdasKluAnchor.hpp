// The anchor of the benchmark: SUNDIALS IDAS with its KLU sparse linear
// solver, run directly on a model (no integration metadata): the residual
// F(x', x, p) and the sparse Jacobian dF/dx + cj dF/dx' through the model's
// own evaluations, forward sensitivities through one tangent of the model
// per column. IDAS's own consistent initialisation, one run from 0 to tEnd,
// rtol = atol = tolerance for states and sensitivities, staggered
// sensitivities outside the error test (as the IDAS adapter runs them).
#pragma once

#include <memory>
#include <string>
#include <vector>

class GenericEso2ndOrder;

struct AnchorRun {
  bool ok = false;
  std::vector<double> states;  // at tEnd
  double seconds = 0.0;        // IDAS set-up, initialisation and run
  long steps = 0;
  long residualEvaluations = 0;
  long sensitivityEvaluations = 0;
  long jacobianEvaluations = 0;
  long linearSolverSetups = 0;
  long failedSteps = 0;  // error-test and nonlinear-convergence failures
};

struct AnchorSensitivities {
  std::vector<int> parameters;     // parameter positions of the model
  std::vector<int> initialStates;  // state positions whose initial values
};

// Integrates `model` from its current point (states, parameters) at t = 0 to
// tEnd. The model is left at the end point.
AnchorRun runIdasKlu(GenericEso2ndOrder& model, double tEnd, double tolerance,
                     const AnchorSensitivities& sensitivities);
