#include "integrators/ForwardIntegratorIdas.hpp"

#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ArrayView.hpp"
#include "core/CsCscMatrix.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"

// ------------------------------------------------------------ SUNDIALS context

struct ForwardIntegratorIdas::Context {
  SUNContext sunContext = nullptr;
  Context() {
    if (SUNContext_Create(nullptr, &sunContext) != 0 || sunContext == nullptr) {
      throw std::runtime_error("Failed to create SUNDIALS context");
    }
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { SUNContext_Free(&sunContext); }
};

namespace {

// Everything the callbacks of one integrate call need; its address is the
// user data of every callback. Holds a counted reference to the metadata for
// the whole IDAS run, and the first exception a callback caught.
struct CallContext {
  std::shared_ptr<IntegratorMetaData> metaData;
  std::shared_ptr<Logger> logger;
  IdasStatistics* statistics = nullptr;
  unsigned n = 0;  // states (= equations)
  unsigned p = 0;  // sensitivity columns
  std::vector<int> differentialIndices;
  // Workspaces sized once per call.
  utils::Array<double> sensitivities;     // n x p, column by column
  utils::Array<double> sensitivityRhs;    // n x p
  utils::Array<double> jacobianColumn;    // n
  std::vector<double> derivatives;        // y' of the differential variables
  utils::ArrayView view1, view2;
  std::exception_ptr error;

  CallContext(unsigned n, unsigned p)
      : n(n), p(p), sensitivities(n * p), sensitivityRhs(n * p), jacobianColumn(n) {}
};

// r := r + M v for a compressed-column M (n x n).
void addMassMatrixProduct(const CsCscMatrix& mass, const double* v, double* r) {
  const cs_di* m = mass.matrix;
  for (int c = 0; c < m->n; ++c) {
    const double vc = v[c];
    if (vc == 0.0) continue;
    for (int k = m->p[c]; k < m->p[c + 1]; ++k) r[m->i[k]] += m->x[k] * vc;
  }
}

// The failure flag that makes IDAS stop at once (an unrecoverable failure).
constexpr int kUnrecoverable = -1;

int storeException(CallContext& call) {
  if (!call.error) call.error = std::current_exception();
  return kUnrecoverable;
}

// F = f(y) + M y', f the metadata's right-hand side (already times h).
int idasResidual(realtype t, N_Vector y, N_Vector yp, N_Vector r, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->residualEvaluations;
    md->setEvaluationTime(t);
    double* rr = N_VGetArrayPointer(r);
    md->calculateRhsStates(call.view1.over(N_VGetArrayPointer(y), call.n),
                           call.view2.over(rr, call.n));
    addMassMatrixProduct(*md->getMassMatrix(), N_VGetArrayPointer(yp), rr);
    return 0;
  } catch (...) {
    return storeException(call);
  }
}

// J = cj M + h df/dy, at the model point of the latest residual evaluation
// (IDAS evaluates the residual at the same point before it asks for J).
int idasJacobian(realtype t, realtype cj, N_Vector, N_Vector, N_Vector, SUNMatrix J,
                 void* userData, N_Vector, N_Vector, N_Vector) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->jacobianEvaluations;
    md->setEvaluationTime(t);
    // IDAS hands J over zeroed.
    const cs_di* m = md->getMassMatrix()->matrix;
    for (int c = 0; c < m->n; ++c) {
      for (int k = m->p[c]; k < m->p[c + 1]; ++k) SM_ELEMENT_D(J, m->i[k], c) = cj * m->x[k];
    }
    const double h = md->getIntervalDuration();
    std::shared_ptr<CsCscMatrix> jx = md->getJacobianFstates();
    const int rows = static_cast<int>(call.n);
    const int cols = std::min(jx->getNumCols(), static_cast<int>(SM_COLUMNS_D(J)));
    for (int c = 0; c < cols; ++c) {
      if (jx->matrix->p[c] == jx->matrix->p[c + 1]) continue;
      jx->getColumn(c, call.jacobianColumn.data, rows);
      call.jacobianColumn.axpy(h, call.view1.over(SM_COLUMN_D(J, c), call.n));
    }
    return 0;
  } catch (...) {
    return storeException(call);
  }
}

// The model's switching functions at (t, y, y'). A value that is not a number
// stops IDAS with a root-function failure.
int idasRootFunction(realtype t, N_Vector y, N_Vector yp, realtype* g, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->rootFunctionEvaluations;
    md->setEvaluationTime(t);
    // Switching functions may depend on controls: take them at t, not at the
    // time of the latest residual evaluation.
    md->evaluateControls();
    std::shared_ptr<GenericEso> model = md->getGenericEso();
    model->setStateValues(static_cast<int>(call.n), N_VGetArrayPointer(y));
    // The model takes the derivatives of its differential variables in their
    // own order; y' is indexed by state.
    const double* ypd = N_VGetArrayPointer(yp);
    for (std::size_t k = 0; k < call.differentialIndices.size(); ++k) {
      call.derivatives[k] = ypd[call.differentialIndices[k]];
    }
    model->setDerivativeValues(static_cast<int>(call.derivatives.size()),
                               call.derivatives.data());
    return model->getSwitchingFunctionValues(model->getNumConditions(), g) != 0 ? 1 : 0;
  } catch (...) {
    return storeException(call);
  }
}

// rS_j = (h df/dy s_j + h df/dp_j) + M s_j', the first part from the metadata
// at the model point of the latest residual evaluation.
int idasSensitivityResidual(int, realtype t, N_Vector, N_Vector, N_Vector, N_Vector* yS,
                            N_Vector* ypS, N_Vector* rS, void* userData, N_Vector, N_Vector,
                            N_Vector) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->sensitivityEvaluations;
    md->setEvaluationTime(t);
    const unsigned n = call.n;
    for (unsigned j = 0; j < call.p; ++j) {
      const double* s = N_VGetArrayPointer(yS[j]);
      std::copy(s, s + n, call.sensitivities.data + j * n);
    }
    md->calculateSensitivitiesForward1stOrder(call.sensitivities, call.sensitivityRhs);
    std::shared_ptr<CsCscMatrix> mass = md->getMassMatrix();
    for (unsigned j = 0; j < call.p; ++j) {
      double* r = N_VGetArrayPointer(rS[j]);
      std::copy(call.sensitivityRhs.data + j * n, call.sensitivityRhs.data + (j + 1) * n, r);
      addMassMatrixProduct(*mass, N_VGetArrayPointer(ypS[j]), r);
    }
    return 0;
  } catch (...) {
    return storeException(call);
  }
}

// IDAS's errors (level 3) and warnings (level 1) on channel 0.
void idasErrorHandler(int errorCode, const char* module, const char* function, char* message,
                      void* userData) {
  try {
    CallContext& call = *static_cast<CallContext*>(userData);
    const int level = errorCode == IDA_WARNING ? 1 : 3;
    call.logger->print(0, level,
                       std::string("[") + (module ? module : "IDAS") + " " +
                           (errorCode == IDA_WARNING ? "WARNING" : "ERROR") + "] " +
                           (function ? function : "") + ": " + (message ? message : "") + "\n");
  } catch (...) {
    // Nothing may leave into IDAS; a message that cannot be logged is lost.
  }
}

// The IDAS objects of one integrate call, released in dependency order on
// every way out of the call.
struct IdasRun {
  void* memory = nullptr;
  SUNLinearSolver linearSolver = nullptr;
  SUNMatrix matrix = nullptr;
  N_Vector y = nullptr;
  N_Vector yp = nullptr;
  N_Vector id = nullptr;
  N_Vector* yS = nullptr;
  N_Vector* ypS = nullptr;
  int numSensitivityVectors = 0;

  IdasRun() = default;
  IdasRun(const IdasRun&) = delete;
  IdasRun& operator=(const IdasRun&) = delete;
  ~IdasRun() {
    if (memory != nullptr) IDAFree(&memory);
    if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
    if (yS != nullptr) N_VDestroyVectorArray(yS, numSensitivityVectors);
    if (ypS != nullptr) N_VDestroyVectorArray(ypS, numSensitivityVectors);
    if (id != nullptr) N_VDestroy(id);
    if (yp != nullptr) N_VDestroy(yp);
    if (y != nullptr) N_VDestroy(y);
  }
};

template <class T>
T* require(T* object, const char* what) {
  if (object == nullptr) throw std::runtime_error(std::string("IDAS: could not create ") + what);
  return object;
}

void check(int flag, const char* call) {
  if (flag < 0) {
    throw std::runtime_error(std::string("IDAS: ") + call + " failed with flag " +
                             std::to_string(flag));
  }
}

}  // namespace

// ------------------------------------------------------------ the integrator

ForwardIntegratorIdas::ForwardIntegratorIdas(std::shared_ptr<IntegratorMetaData> metaData,
                                             bool withSensitivities,
                                             std::shared_ptr<DaeInitialization> daeInitialization,
                                             IdasOptions options)
    : metaData(std::move(metaData)),
      daeInitialization(std::move(daeInitialization)),
      options(options),
      withSensitivities(withSensitivities),
      context(std::make_unique<Context>()) {}

ForwardIntegratorIdas::~ForwardIntegratorIdas() = default;

GenericIntegrator::ResultFlag ForwardIntegratorIdas::solve() {
  statistics = IdasStatistics();
  return GenericIntegratorForward::solve();
}

std::shared_ptr<IntegratorMetaData> ForwardIntegratorIdas::getIntegratorMetaData() {
  return metaData;
}

std::shared_ptr<DaeInitialization> ForwardIntegratorIdas::getDaeInitialization() {
  return daeInitialization;
}

int ForwardIntegratorIdas::integrate(double& t, double tEnd, utils::Array<double>& states,
                                     utils::Array<double>& sensitivities) {
  // 1. Sizes.
  std::shared_ptr<GenericEso> model = metaData->getGenericEso();
  const int n = model->getNumStates();
  const int np = metaData->getNumActiveParameters();
  const bool sens = np > 0 && withSensitivities;
  const unsigned un = static_cast<unsigned>(n);
  const unsigned up = sens ? static_cast<unsigned>(np) : 0u;
  if (states.size < un || (sens && sensitivities.size < un * up)) {
    logger->print(0, 3, "IDAS: the state or sensitivity array is smaller than the model.\n");
    return STEP_FAILED;
  }
  ++statistics.integrateCalls;

  CallContext call(un, up);
  call.metaData = metaData;
  call.logger = logger;
  call.statistics = &statistics;
  const int d = model->getNumDifferentialVariables();
  call.differentialIndices.assign(static_cast<std::size_t>(std::max(d, 0)), 0);
  call.derivatives.assign(call.differentialIndices.size(), 0.0);
  if (d > 0) model->getDifferentialIndices(d, call.differentialIndices.data());

  IdasRun run;
  SUNContext sunContext = context->sunContext;
  run.memory = require(IDACreate(sunContext), "the IDAS memory");
  check(IDASetErrHandlerFn(run.memory, idasErrorHandler, &call), "IDASetErrHandlerFn");

  // 2. Start values from the metadata (not from the caller's arrays);
  //    derivatives 0, IDACalcIC computes them.
  run.y = require(N_VNew_Serial(n, sunContext), "a vector");
  run.yp = require(N_VNew_Serial(n, sunContext), "a vector");
  N_VConst(0.0, run.yp);
  {
    utils::ArrayView startStates;
    if (sens) {
      metaData->getStartValues(startStates.over(N_VGetArrayPointer(run.y), un),
                               call.sensitivities);
    } else {
      utils::ArrayView none;
      metaData->getStartValues(startStates.over(N_VGetArrayPointer(run.y), un), none.empty());
    }
  }
  if (sens) {
    run.yS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
    run.numSensitivityVectors = np;
    run.ypS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
    for (int j = 0; j < np; ++j) {
      std::copy(call.sensitivities.data + j * n, call.sensitivities.data + (j + 1) * n,
                N_VGetArrayPointer(run.yS[j]));
      N_VConst(0.0, run.ypS[j]);
    }
  }

  // 3. Which components are differential (1) and algebraic (0).
  run.id = require(N_VNew_Serial(n, sunContext), "a vector");
  N_VConst(0.0, run.id);
  for (int index : call.differentialIndices) NV_Ith_S(run.id, index) = 1.0;

  // 4. The solver, its tolerances and limits. The stop time keeps IDAS from
  //    stepping past the grid point: beyond it the residual would be taken
  //    with the controls of a grid step that has not begun.
  check(IDAInit(run.memory, idasResidual, t, run.y, run.yp), "IDAInit");
  check(IDASStolerances(run.memory, options.relativeTolerance, options.absoluteTolerance),
        "IDASStolerances");
  check(IDASetUserData(run.memory, &call), "IDASetUserData");
  check(IDASetMaxNumSteps(run.memory, options.maxNumSteps), "IDASetMaxNumSteps");
  check(IDASetId(run.memory, run.id), "IDASetId");
  check(IDASetMaxNumStepsIC(run.memory, options.maxNumStepsIC), "IDASetMaxNumStepsIC");
  check(IDASetStopTime(run.memory, tEnd), "IDASetStopTime");

  run.matrix = require(SUNDenseMatrix(n, n, sunContext), "the dense matrix");
  run.linearSolver = require(SUNLinSol_Dense(run.y, run.matrix, sunContext), "the linear solver");
  check(IDASetLinearSolver(run.memory, run.linearSolver, run.matrix), "IDASetLinearSolver");
  check(IDASetJacFn(run.memory, idasJacobian), "IDASetJacFn");

  if (sens) {
    const int method =
        options.sensMethod == IdasOptions::SIMULTANEOUS ? IDA_SIMULTANEOUS : IDA_STAGGERED;
    check(IDASensInit(run.memory, np, method, idasSensitivityResidual, run.yS, run.ypS),
          "IDASensInit");
    // The iteration limit belongs to the staggered corrector; the
    // simultaneous one iterates states and sensitivities together under the
    // states' limit, and IDAS refuses the call for it.
    if (method == IDA_STAGGERED) {
      check(IDASetSensMaxNonlinIters(run.memory, options.sensMaxNonlinIters),
            "IDASetSensMaxNonlinIters");
    }
    // The sensitivities in the error test: where the states are flat (all
    // zero at a start point) the states' error test alone lets a step grow
    // to a whole grid step, and the sensitivities lose their accuracy.
    std::vector<double> sensitivityAbsoluteTolerances(
        static_cast<std::size_t>(np),
        options.sensitivityAbsoluteTolerance.value_or(options.absoluteTolerance));
    check(IDASensSStolerances(
              run.memory, options.sensitivityRelativeTolerance.value_or(options.relativeTolerance),
              sensitivityAbsoluteTolerances.data()),
          "IDASensSStolerances");
    check(IDASetSensErrCon(run.memory, options.sensErrCon ? SUNTRUE : SUNFALSE),
          "IDASetSensErrCon");
  }

  // 5. Consistent algebraic states and differential derivatives (and their
  //    sensitivities), then the switching functions.
  const int ic = IDACalcIC(run.memory, IDA_YA_YDP_INIT, tEnd);
  if (call.error) std::rethrow_exception(call.error);
  int root = 0;
  const int numConditions = model->getNumConditions();
  if (numConditions > 0) root = IDARootInit(run.memory, numConditions, idasRootFunction);
  if (ic != IDA_SUCCESS || root != IDA_SUCCESS) {
    return STEP_FAILED;
  }

  // 6. One run to the grid point or to the first root.
  realtype reached = t;
  const int r = IDASolve(run.memory, tEnd, &reached, run.y, run.yp, IDA_NORMAL);
  long value = 0;
  if (IDAGetNumSteps(run.memory, &value) == IDA_SUCCESS) statistics.steps += value;
  if (IDAGetNumLinSolvSetups(run.memory, &value) == IDA_SUCCESS) {
    statistics.linearSolverSetups += value;
  }
  if (IDAGetNumErrTestFails(run.memory, &value) == IDA_SUCCESS) statistics.errorTestFailures += value;
  if (IDAGetNumNonlinSolvConvFails(run.memory, &value) == IDA_SUCCESS) {
    statistics.nonlinearConvergenceFailures += value;
  }
  if (call.error) std::rethrow_exception(call.error);
  t = reached;
  const double* y = N_VGetArrayPointer(run.y);
  std::copy(y, y + n, states.data);
  const bool reachedEnd = r == IDA_SUCCESS || r == IDA_TSTOP_RETURN;
  if (sens && (reachedEnd || r == IDA_ROOT_RETURN)) {
    realtype sensitivityTime = 0.0;
    if (IDAGetSens(run.memory, &sensitivityTime, run.yS) != IDA_SUCCESS) return STEP_FAILED;
    for (int j = 0; j < np; ++j) {
      const double* s = N_VGetArrayPointer(run.yS[j]);
      std::copy(s, s + n, sensitivities.data + j * n);
    }
  }
  // 7. IDAS stops at tEnd with IDA_TSTOP_RETURN when it lands on the stop
  //    time and with IDA_SUCCESS when it interpolates there: both reached it.
  if (reachedEnd) return TARGET_REACHED;
  if (r == IDA_ROOT_RETURN) return ROOT_LOCATED;
  return STEP_FAILED;
}
