// The anchor of the benchmark: SUNDIALS IDAS with its KLU sparse linear
// solver, run without the integration metadata, in two forms:
// - on a compiled model through the model interface: the residual
//   F(x', x, p) and the sparse Jacobian dF/dx + cj dF/dx' through the
//   model's own evaluations, forward sensitivities through one tangent of
//   the model per column;
// - on hand-written equations of the same models (HandWrittenEquations.hpp):
//   residual and iteration matrix written out in C++, no model interface.
// IDAS's own consistent initialisation, one run from 0 to tEnd,
// rtol = atol = tolerance for states and sensitivities, staggered
// sensitivities outside the error test (as the IDAS adapter runs them).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HandWrittenEquations.hpp"

class GenericEso2ndOrder;
class IdaEquations;

struct AnchorRun {
  bool ok = false;
  std::vector<double> states;  // at tEnd
  double seconds = 0.0;        // building the equations, IDAS set-up, initialisation and run
  double processorSeconds = 0.0;  // the same in processor time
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

// The model seen as IDA equations, as runIdasKlu runs it (for checks of the
// hand-written equations against the model).
std::unique_ptr<IdaEquations> makeModelEquations(GenericEso2ndOrder& model,
                                                 const AnchorSensitivities& sensitivities);

// Integrates the hand-written equations of `model` from its initial values
// at t = 0 to tEnd (states only).
AnchorRun runIdasKluHandWritten(const HandWrittenModel& model, double tEnd, double tolerance);
