#include "integrators/ForwardIntegratorIdas.hpp"

#include <idas/idas.h>
#include <idas/idas_ls.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ArrayView.hpp"
#include "core/CsCscMatrix.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"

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

// One block's error tolerances: w = 1 / (relative |y| + absolute).
struct ErrorTolerances {
  double relative = 0.0;
  double absolute = 0.0;
};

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
  std::vector<char> isDifferential;  // per state: 1 differential, 0 algebraic
  bool hasAlgebraicStates = false;
  // While IDAS computes consistent initial values: the algebraic
  // sensitivities are weighed too (see idasErrorWeights).
  bool computingConsistentStart = true;
  // Set before IDACalcIC's first attempt: IterationMatrix judges its first
  // correction (see algebraicStatesJump), ends the attempt where the
  // algebraic states have far to go, and sets algebraicStatesJump.
  bool judgeFirstCorrection = false;
  bool algebraicStatesJump = false;
  // The start values of the states (n), while consistent values are computed.
  const double* startStates = nullptr;
  // What the events a run went on through added to the states (n values,
  // see goOnThroughEvent): IDAS integrates z, the model stands at
  // y = z + stateShift. Empty while there was none.
  std::vector<double> stateShift;
  std::vector<double> shiftedStates;  // y = z + stateShift, n values
  // While set, IDAS's messages are kept in `deferred` (level, text)
  // rather than printed: those of a first attempt that is taken again
  // (see integrate, 7a) are no failure of the call.
  bool deferMessages = false;
  std::vector<std::pair<int, std::string>> deferred;
  // Workspaces of goOnThroughEvent, sized at its first event.
  std::vector<double> eventStates, eventShift, eventResidual;
  // Workspaces sized once per call.
  utils::Array<double> sensitivities;     // n x p, column by column
  utils::Array<double> sensitivityRhs;    // n x p
  utils::Array<double> jacobianColumn;    // n
  std::vector<double> derivatives;        // y' of the differential variables
  utils::ArrayView view1, view2;
  std::exception_ptr error;
  // Where IDAS's iteration matrix is filled: the n x n block of
  // IterationMatrix (for the augmented system, each of its diagonal blocks).
  SUNMatrix iterationBlock = nullptr;
  // Error weights: component k of block b (0 the states, 1 + j the
  // sensitivities of parameter j) weighs 1 / (rtol_b |y| + atol_b), times
  // normScale (see idasErrorWeights).
  unsigned blocks = 1;
  ErrorTolerances states, sensitivityTolerances;
  double normScale = 1.0;
  // Once the algebraic sensitivities weigh 0: sqrt(n / d), d the
  // differential states (see idasErrorWeights).
  double differentialSensitivityScale = 1.0;
  // The first component that had no error weight (rtol |y| + atol = 0), -1
  // while there was none.
  long zeroWeightComponent = -1;
  double zeroWeightValue = 0.0;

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

// IDAS's Newton iteration stops when its estimate of the correction still
// to come, r / (1 - r) times the last one (r its rate), is within this
// share of the error test's tolerance (0.33 by default). In the augmented
// system the sensitivity blocks are linear but solved with the matrix of an
// earlier point, which IDAS keeps over steps; what their iteration leaves
// is no truncation error, yet the error estimate takes it for one, and it
// does not shrink with the step: on Robertson's reaction with ten
// parameters at 1e-9 the default took 3,147 residual calls with the end
// sensitivities 5.2e-8 off, this value 1,733 and 1.0e-8. A stricter test
// costs iterates (residuals and block solves), no factorisation.
constexpr double kSensitivityNewtonCoefficient = 0.05;

// The failures of IDACalcIC that consistent algebraic states may mend: its
// iteration did not converge or could not go on. Not: input, error
// weights, a failing residual.
bool isConsistentStartFailure(int flag) {
  return flag == IDA_CONV_FAIL || flag == IDA_LINESEARCH_FAIL || flag == IDA_NO_RECOVERY ||
         flag == IDA_LSETUP_FAIL || flag == IDA_LSOLVE_FAIL;
}

// The failure flag that makes IDAS stop at once (an unrecoverable failure).
constexpr int kUnrecoverable = -1;

int storeException(CallContext& call) {
  if (!call.error) call.error = std::current_exception();
  return kUnrecoverable;
}

// The model's states at IDAS's z (n values): z itself, or z + stateShift
// where events the run went on through moved the states.
const double* modelStates(CallContext& call, const double* z) {
  if (call.stateShift.empty())
    return z;
  for (unsigned i = 0; i < call.n; ++i) call.shiftedStates[i] = z[i] + call.stateShift[i];
  return call.shiftedStates.data();
}

// F = f(y) + M y' over the first n values of y, y' and r; f the metadata's
// right-hand side (already times h), y the model's states at IDAS's z
// (modelStates). Leaves the model at (t, y).
void statesResidual(CallContext& call, IntegratorMetaData& md, realtype t, const double* z,
                    const double* yp, double* r) {
  ++call.statistics->residualEvaluations;
  const double* y = modelStates(call, z);
  md.setEvaluationTime(t);
  md.calculateRhsStates(call.view1.over(y, call.n), call.view2.over(r, call.n));
  addMassMatrixProduct(*md.getMassMatrix(), yp, r);
}

int idasResidual(realtype t, N_Vector y, N_Vector yp, N_Vector r, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    statesResidual(call, *md, t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                   N_VGetArrayPointer(r));
    return 0;
  } catch (...) {
    return storeException(call);
  }
}

// The augmented system Y = (y, s_1, ..., s_np), each block n values (the
// metadata's column-by-column layout of the sensitivities): block 0 the
// DAE's residual F, block 1 + j the sensitivity residual of parameter j,
//   R_j = (h df/dy s_j + h df/dp_j) + M s_j',
// taken at the model point that the states' residual has just set.
int idasAugmentedResidual(realtype t, N_Vector y, N_Vector yp, N_Vector r, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    const double* yy = N_VGetArrayPointer(y);
    const double* ypp = N_VGetArrayPointer(yp);
    double* rr = N_VGetArrayPointer(r);
    statesResidual(call, *md, t, yy, ypp, rr);
    ++call.statistics->sensitivityEvaluations;
    const std::size_t n = call.n;
    const std::size_t columns = n * call.p;
    md->calculateSensitivitiesForward1stOrder(call.view1.over(yy + n, columns),
                                              call.view2.over(rr + n, columns));
    const CsCscMatrix& mass = *md->getMassMatrix();
    for (std::size_t j = 1; j <= call.p; ++j)
      addMassMatrixProduct(mass, ypp + j * n, rr + j * n);
    return 0;
  } catch (...) {
    return storeException(call);
  }
}

// ewt_k = normScale / (rtol |y_k| + atol), with the tolerances of the block
// that component k lies in; -1 (IDAS then stops) when a component has no
// weight. IDAS measures errors by the root mean square over all components:
// over the 1 + np blocks of the augmented system, normScale = sqrt(1 + np)
// makes that the root of the sum of the blocks' own squared norms, so no
// block (the states or one parameter's sensitivities) passes the error test
// beyond its own tolerances.
//
// The sensitivities of algebraic states weigh 0 once the steps run (not in
// IDAS's consistent-initial-value calculation, which computes them): in an
// index-1 DAE they follow from the states and the differential
// sensitivities at the same time, through the linear algebraic rows, so the
// error test of those holds them. Tested themselves, they can ask for more
// than floating point holds: a sensitivity that is a small difference of
// large terms (the gradient of a sum of squares against data, 2 (x - m) s_x,
// where it passes through 0) carries the terms' rounding, and a tolerance
// relative to its own size made IDAS cut the step to 1e-16 and stop at its
// step limit. A block's mean square would then sum d differential
// components but still divide by n: the differential sensitivities' weights
// carry sqrt(n / d), so that each block is the root mean square of its d
// tested components and a model with many algebraic states holds them to
// the tolerance asked, as one without.
int idasErrorWeights(N_Vector y, N_Vector ewt, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  const double* yy = N_VGetArrayPointer(y);
  double* w = N_VGetArrayPointer(ewt);
  for (unsigned b = 0; b < call.blocks; ++b) {
    const ErrorTolerances& tolerances = b == 0 ? call.states : call.sensitivityTolerances;
    for (unsigned i = 0; i < call.n; ++i) {
      const std::size_t k = static_cast<std::size_t>(b) * call.n + i;
      if (b > 0 && !call.computingConsistentStart && !call.isDifferential[i]) {
        w[k] = 0.0;
        continue;
      }
      // The states' own size where events shifted them (stateShift).
      const double value = b == 0 && !call.stateShift.empty() ? yy[k] + call.stateShift[i] : yy[k];
      const double scale = tolerances.relative * std::fabs(value) + tolerances.absolute;
      if (!(scale > 0.0)) {
        if (call.zeroWeightComponent < 0) {
          call.zeroWeightComponent = static_cast<long>(k);
          call.zeroWeightValue = value;
        }
        return -1;
      }
      w[k] = call.normScale / scale;
      if (b > 0 && !call.computingConsistentStart)
        w[k] *= call.differentialSensitivityScale;
    }
  }
  return 0;
}

// J := cj M + h df/dy (J zeroed on entry), at the model point of the latest
// residual evaluation.
void fillIterationMatrix(CallContext& call, IntegratorMetaData& md, realtype cj, SUNMatrix J) {
  const cs_di* m = md.getMassMatrix()->matrix;
  for (int c = 0; c < m->n; ++c) {
    for (int k = m->p[c]; k < m->p[c + 1]; ++k) SM_ELEMENT_D(J, m->i[k], c) = cj * m->x[k];
  }
  const double h = md.getIntervalDuration();
  std::shared_ptr<CsCscMatrix> jx = md.getJacobianFstates();
  const int rows = static_cast<int>(call.n);
  const int cols = std::min(jx->getNumCols(), static_cast<int>(SM_COLUMNS_D(J)));
  for (int c = 0; c < cols; ++c) {
    if (jx->matrix->p[c] == jx->matrix->p[c + 1]) continue;
    jx->getColumn(c, call.jacobianColumn.data, rows);
    call.jacobianColumn.axpy(h, call.view1.over(SM_COLUMN_D(J, c), call.n));
  }
}

// J = cj M + h df/dy, at the model point of the latest residual evaluation
// (IDAS evaluates the residual at the same point before it asks for J).
int idasJacobian(realtype t, realtype cj, N_Vector, N_Vector, N_Vector, SUNMatrix,
                 void* userData, N_Vector, N_Vector, N_Vector) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->jacobianEvaluations;
    md->setEvaluationTime(t);
    // J is IterationMatrix's shell; IDAS has zeroed its block.
    fillIterationMatrix(call, *md, cj, call.iterationBlock);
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
    model->setStateValues(static_cast<int>(call.n), modelStates(call, N_VGetArrayPointer(y)));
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
    // The attempt that its first correction ended (see
    // algebraicStatesJump) failed by design.
    if (call.algebraicStatesJump && call.computingConsistentStart)
      return;
    const int level = errorCode == IDA_WARNING ? 1 : 3;
    std::string text = std::string("[") + (module ? module : "IDAS") + " " +
                       (errorCode == IDA_WARNING ? "WARNING" : "ERROR") + "] " +
                       (function ? function : "") + ": " + (message ? message : "") + "\n";
    if (call.deferMessages)
      call.deferred.emplace_back(level, std::move(text));
    else
      call.logger->print(0, level, text);
  } catch (...) {
    // Nothing may leave into IDAS; a message that cannot be logged is lost.
  }
}

template <class T>
T* require(T* object, const char* what) {
  if (object == nullptr)
    throw std::runtime_error(std::string("IDAS: could not create ") + what);
  return object;
}

// Whether IDACalcIC's first correction (of the states, at their start
// values) moves an algebraic state by more than kAlgebraicJump of its value
// (plus the absolute tolerance, below which no move counts). IDACalcIC's
// iteration keeps the matrix of its first iterate; over such a move the
// slope of a nonlinear equation changes by about as much (z^2 = u: by the
// ratio of the roots), and that iteration contracts by about that factor
// per iterate, or not at all: for z^2 = u from u = 1 to 4 the kept slope 2
// gives z_{k+1} = z_k - (z_k^2 - 4) / 2, which circles the root z = 2 for
// ever (slope 1 - z = -1 there), through IDAS's hundred smaller steps (its
// answer to a failed attempt, which changes only the weight of the
// derivatives: 2,368 residual calls, and 111,100 from u = 1e-8). Below it
// the iteration converges in a few iterates, and IDAS's own attempt goes on.
constexpr double kAlgebraicJump = 0.1;

bool algebraicStatesJump(const CallContext& call, const double* correction) {
  if (call.startStates == nullptr || !call.hasAlgebraicStates)
    return false;
  for (unsigned i = 0; i < call.n; ++i) {
    if (call.isDifferential[i])
      continue;
    if (std::fabs(correction[i]) >
        kAlgebraicJump * std::fabs(call.startStates[i]) + call.states.absolute)
      return true;
  }
  return false;
}

// The Newton iteration matrix and its solver: A = cj M + h df/dy for the
// states alone, or, for the augmented system, blockdiag(A, ..., A). With the
// sensitivity residuals' Jacobian taken as the states' one (exact for their
// terms in s and s'; the second derivatives d(df/dy s)/dy that couple a
// sensitivity block to the states are left out, as IDAS's own simultaneous
// corrector leaves them out) the augmented system's matrix has the states'
// A in each of its 1 + np blocks. One dense n x n matrix stands for it, and
// one LU factorisation of A serves every block.
//
// To IDAS it is a direct solver over a matrix of its own kind: IDAS zeroes
// the matrix and calls the Jacobian callback (which fills A) when it decides
// to, sets the solver up (factorises A) and solves with it. The two SUNDIALS
// objects are empty shells whose content is this object; IDAS frees neither.
//
// Consistent initial values. Armed by integrate (judgeFirstCorrection),
// the first solve of IDACalcIC's attempt judges the correction it gives
// (algebraicStatesJump) and ends the attempt where an algebraic state has
// far to go.
//
// A changed cj (the augmented system only, followCj). IDAS keeps A over
// steps whose cj = alpha / h differs from the cj_0 that A was built with
// (r = cj / cj_0 within 0.6 .. 1.67) and, for its own dense solver, scales
// the whole Newton correction by 2 / (1 + r). Neither that scaling nor one
// of the differential components alone is the correction of the current
// matrix, and the sensitivity blocks are linear: there one exact correction
// ends the iteration, and IDAS takes the first iterate whenever the last
// convergence rate was small. What an approximate correction leaves behind
// enters the error estimate as if it were truncation error, and it does not
// shrink with the step. So the solve uses A at the current cj:
// A(cj) = A(cj_0) + (cj - cj_0) M needs no new Jacobian, only a new LU of the
// one n x n block (against the 1 + np block solves of every iteration), and
// only on a step whose cj differs from the one last factorised. For the
// states alone IDAS's own scaling of the correction is kept.
class IterationMatrix {
 public:
  // blocks: 1 for the states alone, 1 + np for the augmented system;
  // followCj: factorise A at IDAS's current cj (see above); idaMemory: the
  // IDAS memory whose cj the solves read.
  IterationMatrix(CallContext& call, unsigned blocks, bool followCj, void* idaMemory,
                  SUNContext context)
      : call(call),
        n(static_cast<sunindextype>(call.n)),
        blocks(blocks),
        followCj(followCj),
        idaMemory(idaMemory),
        matrixAtCj(followCj ? call.n * static_cast<std::size_t>(call.n) : 0) {
    try {
      create(context);
    } catch (...) {
      release();
      throw;
    }
  }
  IterationMatrix(const IterationMatrix&) = delete;
  IterationMatrix& operator=(const IterationMatrix&) = delete;
  ~IterationMatrix() { release(); }

  SUNMatrix matrix() const { return shellMatrix; }
  SUNLinearSolver solver() const { return shellSolver; }
  // The n x n block A that the Jacobian callback fills.
  SUNMatrix iterationBlock() const { return block; }

 private:
  void create(SUNContext context) {
    block = require(SUNDenseMatrix(n, n, context), "the dense matrix");
    xBlock = require(N_VNewEmpty_Serial(n, context), "a vector");
    bBlock = require(N_VNewEmpty_Serial(n, context), "a vector");
    denseSolver = require(SUNLinSol_Dense(xBlock, block, context), "the linear solver");
    shellMatrix = require(SUNMatNewEmpty(context), "the iteration matrix");
    shellMatrix->content = this;
    shellMatrix->ops->getid = [](SUNMatrix) { return SUNMATRIX_CUSTOM; };
    shellMatrix->ops->zero = [](SUNMatrix A) { return SUNMatZero(of(A).block); };
    shellSolver = require(SUNLinSolNewEmpty(context), "the iteration matrix's solver");
    shellSolver->content = this;
    shellSolver->ops->gettype = [](SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; };
    shellSolver->ops->getid = [](SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; };
    shellSolver->ops->initialize = [](SUNLinearSolver S) {
      return SUNLinSolInitialize(of(S).denseSolver);
    };
    shellSolver->ops->setup = [](SUNLinearSolver S, SUNMatrix) {
      IterationMatrix& system = of(S);
      const int flag = system.keepForCj();
      if (flag != SUNLS_SUCCESS)
        return flag;
      return SUNLinSolSetup(system.denseSolver, system.block);
    };
    shellSolver->ops->solve = [](SUNLinearSolver S, SUNMatrix, N_Vector x, N_Vector b,
                                 realtype tolerance) {
      IterationMatrix& system = of(S);
      int flag = system.followCj ? system.factoriseAtCurrentCj() : SUNLS_SUCCESS;
      if (flag != SUNLS_SUCCESS)
        return flag;
      double* xx = N_VGetArrayPointer(x);
      double* bb = N_VGetArrayPointer(b);
      for (unsigned k = 0; k < system.blocks; ++k) {
        N_VSetArrayPointer(xx + k * system.n, system.xBlock);
        N_VSetArrayPointer(bb + k * system.n, system.bBlock);
        flag = SUNLinSolSolve(system.denseSolver, system.block, system.xBlock, system.bBlock,
                              tolerance);
        if (flag != SUNLS_SUCCESS)
          return flag;
      }
      if (system.call.judgeFirstCorrection) {
        system.call.judgeFirstCorrection = false;
        if (algebraicStatesJump(system.call, xx)) {
          // Ends IDAS's attempt at once (an unrecoverable failure of the
          // solve); integrate makes the algebraic states consistent first.
          system.call.algebraicStatesJump = true;
          return static_cast<int>(SUNLS_PACKAGE_FAIL_UNREC);
        }
      }
      return static_cast<int>(SUNLS_SUCCESS);
    };
    shellSolver->ops->lastflag = [](SUNLinearSolver S) {
      return SUNLinSolLastFlag(of(S).denseSolver);
    };
  }

  void release() {
    if (shellSolver != nullptr)
      SUNLinSolFreeEmpty(shellSolver);
    if (shellMatrix != nullptr)
      SUNMatFreeEmpty(shellMatrix);
    if (denseSolver != nullptr)
      SUNLinSolFree(denseSolver);
    if (bBlock != nullptr)
      N_VDestroy(bBlock);
    if (xBlock != nullptr)
      N_VDestroy(xBlock);
    if (block != nullptr)
      SUNMatDestroy(block);
    shellSolver = nullptr;
    shellMatrix = nullptr;
    denseSolver = nullptr;
    bBlock = xBlock = nullptr;
    block = nullptr;
  }

  // With followCj: keeps A as built (at IDAS's current cj) for the
  // factorisations at later cj.
  int keepForCj() {
    if (!followCj)
      return SUNLS_SUCCESS;
    if (IDAGetCurrentCj(idaMemory, &cjOfMatrix) != IDA_SUCCESS)
      return SUNLS_MEM_NULL;
    const double* a = SM_DATA_D(block);
    std::copy(a, a + matrixAtCj.size(), matrixAtCj.begin());
    cjFactorised = cjOfMatrix;
    return SUNLS_SUCCESS;
  }

  // Factorises A(cj) = A(cj_0) + (cj - cj_0) M when IDAS's current cj is not
  // the one last factorised (see the class comment). A singular A(cj) is a
  // recoverable failure: IDAS retries with a smaller step.
  int factoriseAtCurrentCj() {
    realtype cj = 0.0;
    if (IDAGetCurrentCj(idaMemory, &cj) != IDA_SUCCESS)
      return SUNLS_MEM_NULL;
    if (cj == cjFactorised)
      return SUNLS_SUCCESS;
    double* a = SM_DATA_D(block);
    std::copy(matrixAtCj.begin(), matrixAtCj.end(), a);
    const double change = cj - cjOfMatrix;
    const cs_di* m = call.metaData->getMassMatrix()->matrix;
    for (int c = 0; c < m->n; ++c) {
      for (int k = m->p[c]; k < m->p[c + 1]; ++k) SM_ELEMENT_D(block, m->i[k], c) += change * m->x[k];
    }
    // Whatever the outcome, the block no longer holds the factors of an
    // earlier cj.
    cjFactorised = cj;
    return SUNLinSolSetup(denseSolver, block);
  }

  static IterationMatrix& of(SUNMatrix A) { return *static_cast<IterationMatrix*>(A->content); }
  static IterationMatrix& of(SUNLinearSolver S) {
    return *static_cast<IterationMatrix*>(S->content);
  }

  CallContext& call;
  sunindextype n;
  unsigned blocks;
  bool followCj;
  void* idaMemory;
  // With followCj: A as the Jacobian callback built it, at cjOfMatrix, column
  // by column; the block holds the factors of A(cjFactorised).
  std::vector<double> matrixAtCj;
  realtype cjOfMatrix = 1.0;
  realtype cjFactorised = 1.0;
  SUNMatrix block = nullptr;  // A, and its factors once set up
  N_Vector xBlock = nullptr;  // views of one block of IDAS's vectors
  N_Vector bBlock = nullptr;
  SUNLinearSolver denseSolver = nullptr;
  SUNMatrix shellMatrix = nullptr;
  SUNLinearSolver shellSolver = nullptr;
};

// The IDAS objects of one integrate call, released in dependency order on
// every way out of the call.
struct IdasRun {
  void* memory = nullptr;
  std::unique_ptr<IterationMatrix> iterationMatrix;
  N_Vector y = nullptr;
  N_Vector yp = nullptr;
  N_Vector id = nullptr;
  N_Vector* yS = nullptr;
  N_Vector* ypS = nullptr;
  int numSensitivityVectors = 0;
  N_Vector errors = nullptr;   // IDAS's error estimates and weights of the
  N_Vector weights = nullptr;  // last step, where a run ends at an event

  IdasRun() = default;
  IdasRun(const IdasRun&) = delete;
  IdasRun& operator=(const IdasRun&) = delete;
  ~IdasRun() {
    if (memory != nullptr) IDAFree(&memory);
    iterationMatrix.reset();
    if (yS != nullptr) N_VDestroyVectorArray(yS, numSensitivityVectors);
    if (ypS != nullptr) N_VDestroyVectorArray(ypS, numSensitivityVectors);
    if (weights != nullptr) N_VDestroy(weights);
    if (errors != nullptr) N_VDestroy(errors);
    if (id != nullptr) N_VDestroy(id);
    if (yp != nullptr) N_VDestroy(yp);
    if (y != nullptr) N_VDestroy(y);
  }
};

// The step IDAS takes after its last one, by its own rule for a step at
// an unchanged order k with weighted error estimate e: the last step times
// (2 (k + 1) e + 0.0001)^(-1/(k + 1)), doubled where that factor is 2 or
// more, cut to 0.5 to 0.9 of it where it is below 1, else kept. IDAS does
// not grow the step after the first step of a run, nor after a step the
// stop time cut short, so a run of one step (a unit that sets new states
// after every step) would otherwise hand on the step it began with. The
// error is that of the differential states, which the algebraic ones
// follow. 0 where IDAS cannot tell.
double stepAfter(IdasRun& run) {
  realtype last = 0.0;
  int order = 0;
  if (IDAGetLastStep(run.memory, &last) != IDA_SUCCESS || !(last > 0.0) ||
      IDAGetLastOrder(run.memory, &order) != IDA_SUCCESS || order < 1)
    return 0.0;
  if (run.errors == nullptr)
    run.errors = N_VClone(run.y);
  if (run.weights == nullptr)
    run.weights = N_VClone(run.y);
  if (run.errors == nullptr || run.weights == nullptr ||
      IDAGetEstLocalErrors(run.memory, run.errors) != IDA_SUCCESS ||
      IDAGetErrWeights(run.memory, run.weights) != IDA_SUCCESS)
    return 0.0;
  const double error = N_VWrmsNormMask(run.errors, run.weights, run.id);
  const double k = static_cast<double>(order);
  const double factor = std::pow(2.0 * (k + 1.0) * error + 0.0001, -1.0 / (k + 1.0));
  if (factor >= 2.0)
    return 2.0 * last;
  if (factor <= 1.0)
    return last * std::max(0.5, std::min(0.9, factor));
  return last;
}

void check(int flag, const char* call) {
  if (flag < 0) {
    throw std::runtime_error(std::string("IDAS: ") + call + " failed with flag " +
                             std::to_string(flag));
  }
}

// How far the derivatives of IDAS's history may miss those of the states an
// event set, as the change they make over the next step in the error
// test's norm (1: what the error test accepts of a step).
constexpr double kEventDerivativeChange = 1.0;

// Whether the run goes on through the event the model ran after the step
// that ended at t, with IDAS's solution (z, z') there, and the states the
// event set (call.eventStates, their algebraic ones consistent with the
// differential ones: a unit's event need not give its outputs anew). A new
// run would start at order one from them: one first-order step at about
// the tolerance, and a unit that asks for an event after every step would
// make every step such a step, whose errors add up over thousands of
// events, and keep the step size at that of order one. Instead IDAS goes on with its
// history, which stays exact for the shifted solution: the model is
// evaluated at z + d (d the jumps of all events so far, stateShift), which
// equals the event's states at t. What the history no longer knows is the
// change of the derivatives that the jump makes, M (z'_new - z') = -F(t,
// z + d, z'); where that change over IDAS's next step (in the error test's
// norm; an algebraic state's own residual as it is) exceeds
// kEventDerivativeChange, the run ends at the event as any run did, and
// the next starts afresh. Only without sensitivities: the driver refuses
// new states where derivatives are carried. Where it goes on, the model's
// event is taken as the driver takes it (handleModelEvent).
bool goOnThroughEvent(IdasRun& run, CallContext& call, IntegratorMetaData& md, realtype t) {
  const unsigned n = call.n;
  // (stateShift and eventShift trade their buffers.)
  call.eventShift.resize(n);
  call.eventResidual.resize(n);
  call.shiftedStates.resize(n);
  realtype next = 0.0;
  if (IDAGetCurrentStep(run.memory, &next) != IDA_SUCCESS || !(next > 0.0))
    return false;
  if (run.weights == nullptr)
    run.weights = N_VClone(run.y);
  if (run.weights == nullptr || IDAGetErrWeights(run.memory, run.weights) != IDA_SUCCESS)
    return false;
  // 1. The shift that puts the model at the event's states.
  const double* z = N_VGetArrayPointer(run.y);
  for (unsigned i = 0; i < n; ++i) call.eventShift[i] = call.eventStates[i] - z[i];
  // 2. The residual there with IDAS's derivatives.
  call.stateShift.swap(call.eventShift);
  statesResidual(call, md, t, z, N_VGetArrayPointer(run.yp), call.eventResidual.data());
  // 3. Its size over the next step.
  const double* w = N_VGetArrayPointer(run.weights);
  double sum = 0.0;
  for (unsigned i = 0; i < n; ++i) {
    const double change = (call.isDifferential[i] ? next : 1.0) * call.eventResidual[i] * w[i];
    sum += change * change;
  }
  if (!(std::sqrt(sum / n) <= kEventDerivativeChange)) {
    call.stateShift.swap(call.eventShift);
    return false;
  }
  // 4. The model's event, as the driver would take it.
  md.setEvaluationTime(t);
  md.handleModelEvent(false, false);
  return true;
}

// The error tolerances of the states or of the sensitivities, with the
// options they come from (the sensitivities' default to the states').
struct TolerancesOf {
  ErrorTolerances values;
  const char* relativeOption;
  const char* absoluteOption;
};

TolerancesOf tolerancesOf(bool sensitivity, const CallContext& call, const IdasOptions& options) {
  if (!sensitivity)
    return {call.states, "relative tolerance", "absolute tolerance"};
  return {call.sensitivityTolerances,
          options.sensitivityRelativeTolerance ? "sensitivity relative tolerance"
                                               : "relative tolerance",
          options.sensitivityAbsoluteTolerance ? "sensitivity absolute tolerance"
                                               : "absolute tolerance"};
}

// After IDAS stopped: when it was for a value without error weight
// (relative tolerance |value| + absolute tolerance = 0, IDAS's "ewt
// component = 0.0 illegal"), says which value, where, and which option to
// raise, on channel 0 at level 3. sensitivityScratch: np vectors of n for
// the sensitivities that IDAS's sensitivity module weighed (null without
// that module); overwritten.
void reportMissingErrorWeight(void* memory, const CallContext& call, const IdasOptions& options,
                              GenericEso& model, N_Vector* sensitivityScratch) {
  long component = call.zeroWeightComponent;
  double value = call.zeroWeightValue;
  bool sensitivity = component >= static_cast<long>(call.n);
  realtype time = 0.0;
  IDAGetCurrentTime(memory, &time);
  if (component < 0 && sensitivityScratch != nullptr) {
    // The module weighs the sensitivities itself, those of its current time
    // (before the first step: the start values).
    N_Vector* current = sensitivityScratch;
    if (IDAGetSensDky(memory, time, 0, current) == IDA_SUCCESS) {
      const ErrorTolerances& tolerances = call.sensitivityTolerances;
      for (unsigned j = 0; j < call.p && component < 0; ++j) {
        const double* s = N_VGetArrayPointer(current[j]);
        for (unsigned i = 0; i < call.n; ++i) {
          if (!(tolerances.relative * std::fabs(s[i]) + tolerances.absolute > 0.0)) {
            component = static_cast<long>((j + 1) * call.n + i);
            value = s[i];
            sensitivity = true;
            break;
          }
        }
      }
    }
  }
  if (component < 0)
    return;
  const unsigned state = static_cast<unsigned>(component) % call.n;
  std::vector<std::string> names;
  model.getVariableNames(names);
  std::vector<int> stateIndices(call.n);
  model.getStateIndices(static_cast<int>(call.n), stateIndices.data());
  const std::size_t variable = static_cast<std::size_t>(stateIndices[state]);
  const std::string stateName =
      "state '" + (variable < names.size() ? names[variable] : std::to_string(state)) + "'";
  const TolerancesOf tolerances = tolerancesOf(sensitivity, call, options);
  std::ostringstream message;
  message << "IDAS: ";
  if (sensitivity) {
    message << "the sensitivity of " << stateName << " to sensitivity parameter "
            << static_cast<unsigned>(component) / call.n - 1;
  } else {
    message << stateName;
  }
  message << " is " << value << " at normalised time " << time << ", where '"
          << tolerances.relativeOption << "' (" << tolerances.values.relative << ") times its size "
          << "plus '" << tolerances.absoluteOption << "' (" << tolerances.values.absolute
          << ") leaves its error no weight; raise '" << tolerances.absoluteOption << "' above 0.\n";
  call.logger->print(0, 3, message.str());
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

bool ForwardIntegratorIdas::makeAlgebraicStatesConsistent(double t, double* states,
                                                          std::string& failure) {
  if (!daeInitialization)
    return false;
  std::shared_ptr<GenericEso> model = metaData->getGenericEso();
  const int n = model->getNumStates();
  metaData->setEvaluationTime(t);
  metaData->evaluateControls();
  model->setStateValues(n, states);
  const DaeInitializationResult result = daeInitialization->initializeAlgebraicVariables(model);
  if (result.status == DaeInitializationResult::NOT_PERFORMED)
    return false;
  if (result.status == DaeInitializationResult::SOLVER_FAILURE ||
      result.status == DaeInitializationResult::RESIDUAL_FAR_ABOVE_TOLERANCE) {
    failure = "IDAS: consistent initialization of the algebraic states failed." +
              (result.failure.empty() ? std::string() : " " + result.failure);
    return false;
  }
  model->getStateValues(n, states);
  return true;
}

GenericIntegrator::ResultFlag ForwardIntegratorIdas::solve() {
  statistics = IdasStatistics();
  stepAfterEvent = StepAfterEvent();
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
  // 1. Sizes. Sensitivities in the error test are states of one IDAS system
  //    (n (1 + np) values, see the header); otherwise IDAS's sensitivity
  //    module carries them.
  std::shared_ptr<GenericEso> model = metaData->getGenericEso();
  const int n = model->getNumStates();
  const int np = metaData->getNumActiveParameters();
  const bool sens = np > 0 && withSensitivities;
  const bool augmented = sens && options.sensErrCon;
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
  call.isDifferential.assign(un, 0);
  for (int index : call.differentialIndices)
    call.isDifferential[static_cast<std::size_t>(index)] = 1;
  call.hasAlgebraicStates = d < n;
  call.blocks = augmented ? 1u + up : 1u;
  call.normScale = std::sqrt(static_cast<double>(call.blocks));
  if (d > 0)
    call.differentialSensitivityScale = std::sqrt(static_cast<double>(n) / d);
  call.states = {options.relativeTolerance, options.absoluteTolerance};
  call.sensitivityTolerances = {
      options.sensitivityRelativeTolerance.value_or(options.relativeTolerance),
      options.sensitivityAbsoluteTolerance.value_or(options.absoluteTolerance)};
  const sunindextype size = static_cast<sunindextype>(n) * call.blocks;

  IdasRun run;
  SUNContext sunContext = context->sunContext;
  run.memory = require(IDACreate(sunContext), "the IDAS memory");
  check(IDASetErrHandlerFn(run.memory, idasErrorHandler, &call), "IDASetErrHandlerFn");

  // 2. Start values from the metadata (not from the caller's arrays);
  //    derivatives 0, IDACalcIC computes them. In the augmented system the
  //    sensitivities follow the states in the metadata's layout.
  run.y = require(N_VNew_Serial(size, sunContext), "a vector");
  run.yp = require(N_VNew_Serial(size, sunContext), "a vector");
  if (sens && !augmented) {
    run.yS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
    run.numSensitivityVectors = np;
    run.ypS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
  }
  std::vector<double> startValues(static_cast<std::size_t>(size) +
                                  (augmented ? 0u : static_cast<std::size_t>(un) * up));
  {
    double* y = startValues.data();
    utils::ArrayView startStates, startSensitivities;
    if (sens) {
      metaData->getStartValues(startStates.over(y, un), startSensitivities.over(y + n, un * up));
    } else {
      metaData->getStartValues(startStates.over(y, un), startSensitivities.empty());
    }
  }
  // y (and the sensitivities) := the start values, their derivatives 0.
  auto setStartValues = [&]() {
    const double* start = startValues.data();
    std::copy(start, start + size, N_VGetArrayPointer(run.y));
    N_VConst(0.0, run.yp);
    for (int j = 0; j < (sens && !augmented ? np : 0); ++j) {
      const double* column = start + static_cast<std::size_t>(j + 1) * un;
      std::copy(column, column + un, N_VGetArrayPointer(run.yS[j]));
      N_VConst(0.0, run.ypS[j]);
    }
  };
  setStartValues();

  // 3. Which components are differential (1) and algebraic (0): a
  //    sensitivity is of its state's kind.
  run.id = require(N_VNew_Serial(size, sunContext), "a vector");
  N_VConst(0.0, run.id);
  for (unsigned b = 0; b < call.blocks; ++b) {
    for (int index : call.differentialIndices)
      NV_Ith_S(run.id, b * un + index) = 1.0;
  }

  // 4. The solver, its tolerances and limits. The stop time keeps IDAS from
  //    stepping past the grid point: beyond it the residual would be taken
  //    with the controls of a grid step that has not begun.
  check(IDAInit(run.memory, augmented ? idasAugmentedResidual : idasResidual, t, run.y, run.yp),
        "IDAInit");
  // The error weights are ours, so that a component without one is named.
  check(IDAWFtolerances(run.memory, idasErrorWeights), "IDAWFtolerances");
  check(IDASetUserData(run.memory, &call), "IDASetUserData");
  check(IDASetMaxNumSteps(run.memory, options.maxNumSteps), "IDASetMaxNumSteps");
  check(IDASetId(run.memory, run.id), "IDASetId");
  check(IDASetMaxNumStepsIC(run.memory, options.maxNumStepsIC), "IDASetMaxNumStepsIC");
  check(IDASetStopTime(run.memory, tEnd), "IDASetStopTime");

  run.iterationMatrix =
      std::make_unique<IterationMatrix>(call, call.blocks, augmented, run.memory, sunContext);
  call.iterationBlock = run.iterationMatrix->iterationBlock();
  check(IDASetLinearSolver(run.memory, run.iterationMatrix->solver(),
                           run.iterationMatrix->matrix()),
        "IDASetLinearSolver");
  check(IDASetJacFn(run.memory, idasJacobian), "IDASetJacFn");
  // The augmented system is solved with A at the current cj: its
  // corrections need no scaling.
  if (augmented)
    check(IDASetLinearSolutionScaling(run.memory, SUNFALSE), "IDASetLinearSolutionScaling");
  if (augmented)
    check(IDASetNonlinConvCoef(run.memory, kSensitivityNewtonCoefficient), "IDASetNonlinConvCoef");

  const int sensitivityMethod =
      options.sensMethod == IdasOptions::SIMULTANEOUS ? IDA_SIMULTANEOUS : IDA_STAGGERED;
  if (sens && !augmented) {
    check(IDASensInit(run.memory, np, sensitivityMethod, idasSensitivityResidual, run.yS,
                      run.ypS),
          "IDASensInit");
    // The iteration limit belongs to the staggered corrector; the
    // simultaneous one iterates states and sensitivities together under the
    // states' limit, and IDAS refuses the call for it.
    if (sensitivityMethod == IDA_STAGGERED) {
      check(IDASetSensMaxNonlinIters(run.memory, options.sensMaxNonlinIters),
            "IDASetSensMaxNonlinIters");
    }
    // Outside the error test the tolerances still weigh the sensitivities'
    // corrections in the nonlinear solver.
    std::vector<double> sensitivityAbsoluteTolerances(static_cast<std::size_t>(np),
                                                      call.sensitivityTolerances.absolute);
    check(IDASensSStolerances(run.memory, call.sensitivityTolerances.relative,
                              sensitivityAbsoluteTolerances.data()),
          "IDASensSStolerances");
    check(IDASetSensErrCon(run.memory, SUNFALSE), "IDASetSensErrCon");
  }

  // 5. Consistent algebraic states and differential derivatives (and their
  //    sensitivities), then the switching functions. Where IDACalcIC's first
  //    correction moves an algebraic state far (a control step through a
  //    nonlinear algebraic equation, see algebraicStatesJump), or where its
  //    attempt fails, the algebraic states are made consistent as at a
  //    stage's start (DaeInitialization, the forward integrators'
  //    initialization) and IDACalcIC starts again from there. IDACalcIC
  //    itself cannot be made to do it: its attempt keeps the matrix of its
  //    first iterate; given the matrix of every iterate (as this adapter's
  //    solver could), its line search compares corrections of different
  //    matrices (from z = 1 to the root of 1 + ln z = 1e-8 it took the
  //    first step, to z = 1e-8 where the slope 1/z makes every correction
  //    small, for a decrease and stayed there); and without its line search
  //    Newton's method leaves an equation's domain (sqrt(z) = u from u = 4
  //    to 2 lands on z = 0).
  call.startStates = startValues.data();
  call.judgeFirstCorrection = true;
  int ic = IDACalcIC(run.memory, IDA_YA_YDP_INIT, tEnd);
  call.judgeFirstCorrection = false;
  if (call.error) std::rethrow_exception(call.error);
  std::string algebraicStartFailure;
  if (call.algebraicStatesJump || isConsistentStartFailure(ic)) {
    const bool consistent =
        makeAlgebraicStatesConsistent(t, startValues.data(), algebraicStartFailure);
    // Where they could not be made consistent, IDAS's own attempt that the
    // first correction ended is made again, to its end.
    if (consistent || call.algebraicStatesJump) {
      setStartValues();
      check(IDAReInit(run.memory, t, run.y, run.yp), "IDAReInit");
      if (sens && !augmented)
        check(IDASensReInit(run.memory, sensitivityMethod, run.yS, run.ypS), "IDASensReInit");
      check(IDASetStopTime(run.memory, tEnd), "IDASetStopTime");
      call.algebraicStatesJump = false;
      ic = IDACalcIC(run.memory, IDA_YA_YDP_INIT, tEnd);
      if (call.error) std::rethrow_exception(call.error);
    }
  }
  call.computingConsistentStart = false;
  call.startStates = nullptr;
  int root = 0;
  const int numConditions = model->getNumConditions();
  if (numConditions > 0) root = IDARootInit(run.memory, numConditions, idasRootFunction);
  if (ic != IDA_SUCCESS || root != IDA_SUCCESS) {
    if (ic != IDA_SUCCESS) {
      reportMissingErrorWeight(run.memory, call, options, *model, run.yS);
      if (!algebraicStartFailure.empty())
        logger->print(0, 3, algebraicStartFailure + "\n");
    }
    return STEP_FAILED;
  }

  // 6. The sensitivities IDACalcIC made consistent are those the run starts
  //    from: at a stage's first step they are the ones of time point 0.
  //    Only algebraic components change, so a model without any has
  //    nothing to hand back.
  if (sens && model->getNumAlgebraicVariables() > 0) {
    if (augmented) {
      check(IDAGetConsistentIC(run.memory, run.y, nullptr), "IDAGetConsistentIC");
      utils::ArrayView consistent(N_VGetArrayPointer(run.y) + n, un * up);
      metaData->setConsistentStartSensitivities(consistent.get());
    } else {
      check(IDAGetSensConsistentIC(run.memory, run.yS, nullptr), "IDAGetSensConsistentIC");
      for (int j = 0; j < np; ++j) {
        const double* s = N_VGetArrayPointer(run.yS[j]);
        std::copy(s, s + n, call.sensitivities.data + j * n);
      }
      metaData->setConsistentStartSensitivities(call.sensitivities);
    }
  }

  // 7. One run to the grid point or to the first root. A model that asks
  //    to be told of every step IDAS accepts (an FMU unit) is run one step
  //    at a time, the stop time bounding the last, and told of each at the
  //    step's own solution; where the event it asks for there sets new
  //    states, the run ends at that step, and the next call starts afresh
  //    from them, with consistent derivatives of its own (IDACalcIC).
  //    A run that goes on from a model's event starts with the step IDAS
  //    would have taken next there, not with its own first step: that one
  //    is sized for a start with nothing known (h ~ 1/|y'| in the error
  //    weights' norm), and a unit that sets new states after every step
  //    would never let it grow. The event voids what IDAS knew of the
  //    solution, not the step's size; where the step is too large for the
  //    new states, IDAS's error test shrinks it. That first step's error
  //    test leaves out the algebraic states: IDACalcIC gives them values,
  //    not derivatives, so their prediction y + h y' misses by h y', which
  //    only a step as small as IDAS's own first one passes. Their error
  //    follows from the differential states' through the algebraic
  //    equations the corrector solves; from the second step on, IDAS's
  //    history holds their derivatives and tests them again.
  const bool afterEvent = stepAfterEvent.step > 0.0 && t == stepAfterEvent.at;
  if (afterEvent) {
    check(IDASetInitStep(run.memory, std::min<realtype>(stepAfterEvent.step, tEnd - t)),
          "IDASetInitStep");
    if (call.hasAlgebraicStates)
      check(IDASetSuppressAlg(run.memory, SUNTRUE), "IDASetSuppressAlg");
  }
  stepAfterEvent = StepAfterEvent();
  bool firstStepAlone = afterEvent && call.hasAlgebraicStates;
  realtype reached = t;
  int r = IDA_SUCCESS;
  bool statesChanged = false;
  // The consistent start, for a second attempt (7a).
  const bool mayRetryFirstStep = augmented && call.hasAlgebraicStates;
  std::vector<double> consistentStart;
  if (mayRetryFirstStep) {
    check(IDAGetConsistentIC(run.memory, run.y, run.yp), "IDAGetConsistentIC");
    const double* y = N_VGetArrayPointer(run.y);
    const double* yp = N_VGetArrayPointer(run.yp);
    consistentStart.assign(y, y + size);
    consistentStart.insert(consistentStart.end(), yp, yp + size);
  }
  // One step; the first after an event tests the algebraic states again
  // once it is taken.
  auto oneStep = [&]() {
    r = IDASolve(run.memory, tEnd, &reached, run.y, run.yp, IDA_ONE_STEP);
    if (firstStepAlone) {
      firstStepAlone = false;
      check(IDASetSuppressAlg(run.memory, SUNFALSE), "IDASetSuppressAlg");
    }
  };
  auto runToTarget = [&]() {
    if (!model->needsCompletedIntegratorSteps()) {
      if (firstStepAlone)
        oneStep();
      if (r == IDA_SUCCESS && !call.error)
        r = IDASolve(run.memory, tEnd, &reached, run.y, run.yp, IDA_NORMAL);
    } else {
      utils::ArrayView stepStates;
      do {
        oneStep();
        if (r < 0 || call.error)
          break;
        statesChanged = metaData->completedIntegratorStep(
            reached, stepStates.over(modelStates(call, N_VGetArrayPointer(run.y)), un));
        // Before the stop time, a run without sensitivities may go on
        // through new states (goOnThroughEvent).
        if (statesChanged && !sens && r == IDA_SUCCESS) {
          call.eventStates.resize(un);
          model->getStateValues(n, call.eventStates.data());
          std::string failure;
          const bool consistent =
              !call.hasAlgebraicStates ||
              makeAlgebraicStatesConsistent(reached, call.eventStates.data(), failure);
          if (consistent && goOnThroughEvent(run, call, *metaData, reached)) {
            statesChanged = false;
            ++statistics.eventsGoneThrough;
          }
        }
      } while (r == IDA_SUCCESS && !statesChanged);
    }
  };
  // What IDAS counted since it was (re)started.
  auto countRun = [&]() {
    long value = 0;
    if (IDAGetNumSteps(run.memory, &value) == IDA_SUCCESS) statistics.steps += value;
    if (IDAGetNumLinSolvSetups(run.memory, &value) == IDA_SUCCESS)
      statistics.linearSolverSetups += value;
    if (IDAGetNumErrTestFails(run.memory, &value) == IDA_SUCCESS)
      statistics.errorTestFailures += value;
    if (IDAGetNumNonlinSolvConvFails(run.memory, &value) == IDA_SUCCESS)
      statistics.nonlinearConvergenceFailures += value;
  };
  // IDAS's messages held back from a first attempt, printed once it is
  // known that no second attempt replaces it.
  auto printDeferred = [&]() {
    for (const auto& [level, text] : call.deferred) logger->print(0, level, text);
    call.deferred.clear();
  };
  call.deferMessages = mayRetryFirstStep;
  try {
    runToTarget();
  } catch (...) {
    // A model's event that raised ends the run before any retry: what IDAS
    // said before it belongs to the failure.
    call.deferMessages = false;
    printDeferred();
    throw;
  }
  call.deferMessages = false;
  // 7a. A first step that the error test failed again and again. IDAS
  //     computes its error weights where its first call sets it up, and
  //     IDACalcIC was that call: the first step is judged by the weights
  //     of the consistent start, in which the algebraic sensitivities still
  //     count. Their residuals may hold a round-off that no step size
  //     removes: a unit's derivative with respect to the time is a
  //     difference quotient, one-sided at a stage's start (eps |F| / h, some
  //     1e-7 of the sensitivity of an output that reads the time), and its
  //     value differs from one time to the next. At a later stage behind a
  //     free duration no first step passed at 1e-10 ("the error test failed
  //     repeatedly", h 2e-15). Then IDAS starts again from the consistent
  //     start (IDAReInit sets it up anew), with the weights of the steps,
  //     in which those sensitivities take no part.
  long stepsTaken = 0;
  if (mayRetryFirstStep && r == IDA_ERR_FAIL && !call.error &&
      IDAGetNumSteps(run.memory, &stepsTaken) == IDA_SUCCESS && stepsTaken == 0) {
    countRun();
    const double* start = consistentStart.data();
    std::copy(start, start + size, N_VGetArrayPointer(run.y));
    std::copy(start + size, start + 2 * size, N_VGetArrayPointer(run.yp));
    check(IDAReInit(run.memory, t, run.y, run.yp), "IDAReInit");
    check(IDASetStopTime(run.memory, tEnd), "IDASetStopTime");
    firstStepAlone = afterEvent && call.hasAlgebraicStates;
    if (firstStepAlone)
      check(IDASetSuppressAlg(run.memory, SUNTRUE), "IDASetSuppressAlg");
    reached = t;
    r = IDA_SUCCESS;
    ++statistics.firstStepsRetried;
    call.deferred.clear();
    runToTarget();
  }
  printDeferred();
  countRun();
  if (call.error) std::rethrow_exception(call.error);
  const bool reachedEnd = r == IDA_SUCCESS || r == IDA_TSTOP_RETURN;
  // The run ends at a model's event where the event the model asked for at
  // a step's end set new states, or where the driver stopped it short of
  // the grid point for a time event the model announced.
  const bool endsAtEvent =
      statesChanged ||
      (reachedEnd && tEnd < metaData->getStepEndTime() - kGridPointTolerance);
  if (endsAtEvent) {
    const double next = stepAfter(run);
    if (next > 0.0)
      stepAfterEvent = {next, reached};
  }
  // Where the run ended at a step whose event set new states, that step's
  // solution is the result (IDAS stepped to it; it interpolated nothing).
  if (!reachedEnd && r != IDA_ROOT_RETURN)
    reportMissingErrorWeight(run.memory, call, options, *model, run.yS);
  t = reached;
  const double* y = N_VGetArrayPointer(run.y);
  const double* stepEnd = modelStates(call, y);
  std::copy(stepEnd, stepEnd + n, states.data);
  if (augmented && (reachedEnd || r == IDA_ROOT_RETURN)) {
    std::copy(y + n, y + n + static_cast<std::size_t>(n) * up, sensitivities.data);
  } else if (sens && (reachedEnd || r == IDA_ROOT_RETURN)) {
    realtype sensitivityTime = 0.0;
    if (IDAGetSens(run.memory, &sensitivityTime, run.yS) != IDA_SUCCESS) return STEP_FAILED;
    for (int j = 0; j < np; ++j) {
      const double* s = N_VGetArrayPointer(run.yS[j]);
      std::copy(s, s + n, sensitivities.data + j * n);
    }
  }
  // 8. IDAS stops at tEnd with IDA_TSTOP_RETURN when it lands on the stop
  //    time and with IDA_SUCCESS when it interpolates there: both reached it
  //    (an IDA_SUCCESS of a single step reached the step's end).
  if (statesChanged) return MODEL_EVENT;
  if (reachedEnd) return TARGET_REACHED;
  if (r == IDA_ROOT_RETURN) return ROOT_LOCATED;
  return STEP_FAILED;
}
