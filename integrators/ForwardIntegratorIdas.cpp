#include "integrators/ForwardIntegratorIdas.hpp"

#include <idas/idas.h>
#include <idas/idas_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_nonlinearsolver.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <sstream>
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
  // While IDAS computes consistent initial values: the algebraic
  // sensitivities are weighed too (see idasErrorWeights).
  bool weighAlgebraicSensitivities = true;
  // Workspaces sized once per call.
  utils::Array<double> sensitivities;     // n x p, column by column
  utils::Array<double> sensitivityRhs;    // n x p
  utils::Array<double> jacobianColumn;    // n
  std::vector<double> derivatives;        // y' of the differential variables
  utils::ArrayView view1, view2;
  std::exception_ptr error;
  // Where IDAS's iteration matrix is filled: the n x n block of the
  // block-diagonal matrix of the augmented system; null: the matrix IDAS
  // hands to the Jacobian callback.
  SUNMatrix iterationBlock = nullptr;
  // Error weights: component k of block b (0 the states, 1 + j the
  // sensitivities of parameter j) weighs 1 / (rtol_b |y| + atol_b), times
  // normScale (see idasErrorWeights).
  unsigned blocks = 1;
  ErrorTolerances states, sensitivityTolerances;
  double normScale = 1.0;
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

// The failure flag that makes IDAS stop at once (an unrecoverable failure).
constexpr int kUnrecoverable = -1;

int storeException(CallContext& call) {
  if (!call.error) call.error = std::current_exception();
  return kUnrecoverable;
}

// F = f(y) + M y' over the first n values of y, y' and r; f the metadata's
// right-hand side (already times h). Leaves the model at (t, y).
void statesResidual(CallContext& call, IntegratorMetaData& md, realtype t, const double* y,
                    const double* yp, double* r) {
  ++call.statistics->residualEvaluations;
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
// step limit.
int idasErrorWeights(N_Vector y, N_Vector ewt, void* userData) {
  CallContext& call = *static_cast<CallContext*>(userData);
  const double* yy = N_VGetArrayPointer(y);
  double* w = N_VGetArrayPointer(ewt);
  for (unsigned b = 0; b < call.blocks; ++b) {
    const ErrorTolerances& tolerances = b == 0 ? call.states : call.sensitivityTolerances;
    for (unsigned i = 0; i < call.n; ++i) {
      const std::size_t k = static_cast<std::size_t>(b) * call.n + i;
      if (b > 0 && !call.weighAlgebraicSensitivities && !call.isDifferential[i]) {
        w[k] = 0.0;
        continue;
      }
      const double scale = tolerances.relative * std::fabs(yy[k]) + tolerances.absolute;
      if (!(scale > 0.0)) {
        if (call.zeroWeightComponent < 0) {
          call.zeroWeightComponent = static_cast<long>(k);
          call.zeroWeightValue = yy[k];
        }
        return -1;
      }
      w[k] = call.normScale / scale;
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
int idasJacobian(realtype t, realtype cj, N_Vector, N_Vector, N_Vector, SUNMatrix J,
                 void* userData, N_Vector, N_Vector, N_Vector) {
  CallContext& call = *static_cast<CallContext*>(userData);
  try {
    std::shared_ptr<IntegratorMetaData> md = call.metaData;
    ++call.statistics->jacobianEvaluations;
    md->setEvaluationTime(t);
    // IDAS hands J over zeroed (for the augmented system: its one block).
    if (call.iterationBlock != nullptr)
      J = call.iterationBlock;
    fillIterationMatrix(call, *md, cj, J);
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

template <class T>
T* require(T* object, const char* what) {
  if (object == nullptr)
    throw std::runtime_error(std::string("IDAS: could not create ") + what);
  return object;
}

// The Newton iteration matrix of the augmented system and its solver. With
// the sensitivity residuals' Jacobian taken as the states' one (exact for
// their terms in s and s'; the second derivatives d(df/dy s)/dy that couple a
// sensitivity block to the states are left out, as IDAS's own simultaneous
// corrector leaves them out) the matrix is blockdiag(A, ..., A) with the
// states' A = cj M + h df/dy in each of the 1 + np blocks. One dense n x n
// matrix stands for it, and one LU factorisation of A serves every block.
//
// To IDAS it is a direct solver over a matrix of its own kind: IDAS zeroes
// the matrix and calls the Jacobian callback (which fills A) when it decides
// to, sets the solver up (factorises A) and solves with it. The two SUNDIALS
// objects are empty shells whose content is this object; IDAS frees neither.
//
// Between IDAS's set-ups the Newton iteration of the steps does not use the
// matrix IDAS built: AugmentedNewton factorises the block again at every
// iterate (see there). IDAS's own set-ups serve its consistent-initial-value
// calculation and the first iterate after a set-up.
class BlockDiagonalSystem {
 public:
  BlockDiagonalSystem(sunindextype n, unsigned blocks, SUNContext context)
      : n(n), blocks(blocks) {
    try {
      create(context);
    } catch (...) {
      release();
      throw;
    }
  }
  BlockDiagonalSystem(const BlockDiagonalSystem&) = delete;
  BlockDiagonalSystem& operator=(const BlockDiagonalSystem&) = delete;
  ~BlockDiagonalSystem() { release(); }

  SUNMatrix matrix() const { return shellMatrix; }
  SUNLinearSolver solver() const { return shellSolver; }
  // The n x n block A that the Jacobian callback fills.
  SUNMatrix iterationBlock() const { return block; }

  // A := cj M + h df/dy at the model point of the latest residual
  // evaluation, factorised. 0 on success; a singular A is a recoverable
  // failure (above 0).
  int factoriseAtModelPoint(CallContext& call, realtype cj) {
    ++call.statistics->jacobianEvaluations;
    SUNMatZero(block);
    fillIterationMatrix(call, *call.metaData, cj, block);
    return SUNLinSolSetup(denseSolver, block);
  }

 private:
  void create(SUNContext context) {
    block = require(SUNDenseMatrix(n, n, context), "the dense matrix");
    xBlock = require(N_VNewEmpty_Serial(n, context), "a vector");
    bBlock = require(N_VNewEmpty_Serial(n, context), "a vector");
    denseSolver = require(SUNLinSol_Dense(xBlock, block, context), "the linear solver");
    shellMatrix = require(SUNMatNewEmpty(context), "the block-diagonal matrix");
    shellMatrix->content = this;
    shellMatrix->ops->getid = [](SUNMatrix) { return SUNMATRIX_CUSTOM; };
    shellMatrix->ops->zero = [](SUNMatrix A) { return SUNMatZero(of(A).block); };
    shellSolver = require(SUNLinSolNewEmpty(context), "the block-diagonal solver");
    shellSolver->content = this;
    shellSolver->ops->gettype = [](SUNLinearSolver) { return SUNLINEARSOLVER_DIRECT; };
    shellSolver->ops->getid = [](SUNLinearSolver) { return SUNLINEARSOLVER_CUSTOM; };
    shellSolver->ops->initialize = [](SUNLinearSolver S) {
      return SUNLinSolInitialize(of(S).denseSolver);
    };
    shellSolver->ops->setup = [](SUNLinearSolver S, SUNMatrix) {
      BlockDiagonalSystem& system = of(S);
      return SUNLinSolSetup(system.denseSolver, system.block);
    };
    shellSolver->ops->solve = [](SUNLinearSolver S, SUNMatrix, N_Vector x, N_Vector b,
                                 realtype tolerance) {
      BlockDiagonalSystem& system = of(S);
      double* xx = N_VGetArrayPointer(x);
      double* bb = N_VGetArrayPointer(b);
      for (unsigned k = 0; k < system.blocks; ++k) {
        N_VSetArrayPointer(xx + k * system.n, system.xBlock);
        N_VSetArrayPointer(bb + k * system.n, system.bBlock);
        const int flag = SUNLinSolSolve(system.denseSolver, system.block, system.xBlock,
                                        system.bBlock, tolerance);
        if (flag != SUNLS_SUCCESS)
          return flag;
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

  static BlockDiagonalSystem& of(SUNMatrix A) {
    return *static_cast<BlockDiagonalSystem*>(A->content);
  }
  static BlockDiagonalSystem& of(SUNLinearSolver S) {
    return *static_cast<BlockDiagonalSystem*>(S->content);
  }

  sunindextype n;
  unsigned blocks;
  SUNMatrix block = nullptr;  // holds A's factors once set up
  N_Vector xBlock = nullptr;  // views of one block of IDAS's vectors
  N_Vector bBlock = nullptr;
  SUNLinearSolver denseSolver = nullptr;
  SUNMatrix shellMatrix = nullptr;
  SUNLinearSolver shellSolver = nullptr;
};

// IDAS's Newton iteration over the augmented system Y = (y, s_1, ..., s_np),
// in place of IDAS's own Newton solver.
//
// The sensitivity residuals need df/dy at every iterate, so the iteration
// matrix A = cj M + h df/dy of the iterate costs one LU of the n x n block:
// every iterate is solved with it, a Newton step for the states and an exact
// solve of the sensitivities' linear system at the iterate's states. IDAS's
// own solver keeps A from an earlier step (an earlier state, and a cj up to
// 1.67 times away); what that leaves in the linear sensitivity blocks,
// accepted after one iterate whenever the last rate was small, entered the
// error estimate as if it were truncation error (Robertson's reaction at
// 1e-9: 3,638 residual calls and sensitivities 1.8e-7 off).
//
// What A leaves out is how the sensitivity residuals move with the states,
// C = d(df/dy s)/dy: a state correction dy moves them by C dy, which the
// next iterate corrects, so the sensitivities trail the states by one
// iterate. IDAS's test, one rate over all of Y, takes a trailing correction
// larger than the first for a diverging iteration. That is the case where
// C is large against the sensitivities' error weights: a sum of squares of
// states against data (its sensitivity row holds 2 s_x, and the s_x are
// large where the sum is small); there IDAS failed the step at every size
// it tried, up to its step limit.
//
// So the states and the sensitivities are judged apart. The states converge
// by IDAS's own rule: rate r from the norms of their corrections, r above
// 0.9 or more than maxiters iterates a recoverable failure (tried once more
// after IDAS's set-up when its matrix was not new), converged when
// r / (1 - r) times the last correction is within IDAS's tolerance epsNewt.
// The sensitivities converge when what they still owe the last state
// correction, g times its norm, is within it too; the gain g is their
// correction over the state correction of the iterate before, measured at
// every second iterate and carried from step to step (unknown at the first
// step, which therefore takes two iterates). Norms are each block's own
// weighted root mean square, for the sensitivities the largest block's, as
// IDAS weighs the parts of its staggered corrector.
class AugmentedNewton {
 public:
  AugmentedNewton(CallContext& call, BlockDiagonalSystem& blocks, void* idaMemory,
                  N_Vector model, SUNContext context)
      : call(call), blocks(blocks), idaMemory(idaMemory) {
    delta = require(N_VClone(model), "a vector");
    solver = SUNNonlinSolNewEmpty(context);
    if (solver == nullptr) {
      N_VDestroy(delta);
      throw std::runtime_error("IDAS: could not create the Newton solver");
    }
    solver->content = this;
    solver->ops->gettype = [](SUNNonlinearSolver) { return SUNNONLINEARSOLVER_ROOTFIND; };
    solver->ops->initialize = [](SUNNonlinearSolver) { return SUN_NLS_SUCCESS; };
    solver->ops->solve = [](SUNNonlinearSolver S, N_Vector, N_Vector correction, N_Vector weights,
                            realtype tolerance, booleantype callSetup, void* memory) {
      AugmentedNewton& newton = of(S);
      try {
        return newton.solve(correction, weights, tolerance, callSetup != SUNFALSE, memory);
      } catch (...) {
        return storeException(newton.call);
      }
    };
    solver->ops->setsysfn = [](SUNNonlinearSolver S, SUNNonlinSolSysFn f) {
      of(S).residual = f;
      return SUN_NLS_SUCCESS;
    };
    solver->ops->setlsetupfn = [](SUNNonlinearSolver S, SUNNonlinSolLSetupFn f) {
      of(S).setup = f;
      return SUN_NLS_SUCCESS;
    };
    solver->ops->setlsolvefn = [](SUNNonlinearSolver S, SUNNonlinSolLSolveFn f) {
      of(S).linearSolve = f;
      return SUN_NLS_SUCCESS;
    };
    // IDAS hands over its own test, one rate for all of Y; the test here
    // replaces it.
    solver->ops->setctestfn = [](SUNNonlinearSolver, SUNNonlinSolConvTestFn, void*) {
      return SUN_NLS_SUCCESS;
    };
    solver->ops->setmaxiters = [](SUNNonlinearSolver S, int maxiters) {
      of(S).maxIterations = maxiters;
      return SUN_NLS_SUCCESS;
    };
    // IDAS reads the counts of each solve and adds them up.
    solver->ops->getnumiters = [](SUNNonlinearSolver S, long* iterations) {
      *iterations = of(S).iterations;
      return SUN_NLS_SUCCESS;
    };
    solver->ops->getcuriter = [](SUNNonlinearSolver S, int* iteration) {
      *iteration = of(S).currentIteration;
      return SUN_NLS_SUCCESS;
    };
    solver->ops->getnumconvfails = [](SUNNonlinearSolver S, long* failures) {
      *failures = of(S).convergenceFailures;
      return SUN_NLS_SUCCESS;
    };
  }
  AugmentedNewton(const AugmentedNewton&) = delete;
  AugmentedNewton& operator=(const AugmentedNewton&) = delete;
  ~AugmentedNewton() {
    SUNNonlinSolFreeEmpty(solver);
    N_VDestroy(delta);
  }

  SUNNonlinearSolver nonlinearSolver() const { return solver; }

 private:
  // correction: IDAS's Y - Y_predicted, in and out; weights: IDAS's error
  // weights; tolerance: epsNewt.
  int solve(N_Vector correction, N_Vector weights, double tolerance, bool callSetup,
            void* memory) {
    iterations = 0;
    convergenceFailures = 0;
    booleantype jacobianBad = SUNFALSE;
    booleantype jacobianCurrent = SUNFALSE;
    for (;;) {
      const int flag =
          iterate(correction, weights, tolerance, callSetup, jacobianBad, jacobianCurrent, memory);
      if (flag == SUN_NLS_SUCCESS)
        return flag;
      ++convergenceFailures;
      if (flag > 0 && jacobianCurrent == SUNFALSE && setup != nullptr) {
        // Once more from the predictor, after IDAS's set-up.
        callSetup = true;
        jacobianBad = SUNTRUE;
        N_VConst(0.0, correction);
        continue;
      }
      return flag;
    }
  }

  int iterate(N_Vector correction, N_Vector weights, double tolerance, bool callSetup,
              booleantype jacobianBad, booleantype& jacobianCurrent, void* memory) {
    int flag = residual(correction, delta, memory);
    if (flag != SUN_NLS_SUCCESS)
      return flag;
    if (callSetup) {
      // IDAS builds and factorises A at this iterate and cj: the first
      // solve needs no factorisation of its own.
      flag = setup(jacobianBad, &jacobianCurrent, memory);
      if (flag != SUN_NLS_SUCCESS)
        return flag;
      statesRateFactor = kRateFactorAfterSetup;
    }
    double firstNorm = 0.0;
    double lastStatesNorm = 0.0;
    for (int m = 0;; ++m) {
      currentIteration = m;
      ++iterations;
      if (m > 0 || !callSetup) {
        realtype cj = 0.0;
        if (IDAGetCurrentCj(idaMemory, &cj) != IDA_SUCCESS)
          return SUN_NLS_MEM_NULL;
        flag = blocks.factoriseAtModelPoint(call, cj);
        if (flag != 0)
          return flag > 0 ? SUN_NLS_CONV_RECVR : flag;
      }
      N_VScale(-1.0, delta, delta);
      flag = linearSolve(delta, memory);
      if (flag != SUN_NLS_SUCCESS)
        return flag;
      N_VLinearSum(1.0, correction, 1.0, delta, correction);
      const double statesNorm = blockNorm(0, 1, weights);
      const double sensitivityNorm = blockNorm(1, call.blocks, weights);
      if (m == 0) {
        firstNorm = statesNorm;
      } else {
        const double rate = firstNorm > 0.0 ? std::pow(statesNorm / firstNorm, 1.0 / m) : 0.0;
        if (rate > kMaxRate)
          return SUN_NLS_CONV_RECVR;
        statesRateFactor = rate / (1.0 - rate);
        if (lastStatesNorm > 0.0)
          sensitivityGain = sensitivityNorm / lastStatesNorm;
      }
      const bool statesConverged =
          (m == 0 && statesNorm <= kImmediateAcceptance * tolerance) ||
          statesRateFactor * statesNorm <= tolerance;
      if (statesConverged && (statesNorm == 0.0 || sensitivityGain * statesNorm <= tolerance))
        return SUN_NLS_SUCCESS;
      if (m + 1 >= maxIterations)
        return SUN_NLS_CONV_RECVR;
      lastStatesNorm = statesNorm;
      flag = residual(correction, delta, memory);
      if (flag != SUN_NLS_SUCCESS)
        return flag;
    }
  }

  // The largest weighted root mean square of delta over blocks [first, end)
  // (0 the states), each with its own weights (IDAS's less normScale).
  double blockNorm(unsigned first, unsigned end, N_Vector weights) const {
    const double* d = N_VGetArrayPointer(delta);
    const double* w = N_VGetArrayPointer(weights);
    double largest = 0.0;
    for (unsigned b = first; b < end; ++b) {
      double sum = 0.0;
      for (unsigned i = 0; i < call.n; ++i) {
        const std::size_t k = static_cast<std::size_t>(b) * call.n + i;
        const double v = d[k] * w[k];
        sum += v * v;
      }
      largest = std::max(largest, std::sqrt(sum / call.n) / call.normScale);
    }
    return largest;
  }

  static AugmentedNewton& of(SUNNonlinearSolver S) {
    return *static_cast<AugmentedNewton*>(S->content);
  }

  // IDAS's constants of its own convergence test.
  static constexpr double kMaxRate = 0.9;
  static constexpr double kImmediateAcceptance = 1e-4;
  static constexpr double kRateFactorAfterSetup = 20.0;

  CallContext& call;
  BlockDiagonalSystem& blocks;
  void* idaMemory;
  SUNNonlinearSolver solver = nullptr;
  N_Vector delta = nullptr;
  SUNNonlinSolSysFn residual = nullptr;
  SUNNonlinSolLSetupFn setup = nullptr;
  SUNNonlinSolLSolveFn linearSolve = nullptr;
  int maxIterations = 4;
  long iterations = 0;
  long convergenceFailures = 0;
  int currentIteration = 0;
  // Carried from step to step: the states' r / (1 - r) (IDAS's start value
  // until the first rate is measured) and the sensitivities' gain.
  double statesRateFactor = kRateFactorAfterSetup;
  double sensitivityGain = std::numeric_limits<double>::infinity();
};

// The IDAS objects of one integrate call, released in dependency order on
// every way out of the call.
struct IdasRun {
  void* memory = nullptr;
  std::unique_ptr<BlockDiagonalSystem> blockSystem;
  std::unique_ptr<AugmentedNewton> newton;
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
    newton.reset();
    blockSystem.reset();
    if (linearSolver != nullptr) SUNLinSolFree(linearSolver);
    if (matrix != nullptr) SUNMatDestroy(matrix);
    if (yS != nullptr) N_VDestroyVectorArray(yS, numSensitivityVectors);
    if (ypS != nullptr) N_VDestroyVectorArray(ypS, numSensitivityVectors);
    if (id != nullptr) N_VDestroy(id);
    if (yp != nullptr) N_VDestroy(yp);
    if (y != nullptr) N_VDestroy(y);
  }
};

void check(int flag, const char* call) {
  if (flag < 0) {
    throw std::runtime_error(std::string("IDAS: ") + call + " failed with flag " +
                             std::to_string(flag));
  }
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
  call.blocks = augmented ? 1u + up : 1u;
  call.normScale = std::sqrt(static_cast<double>(call.blocks));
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
  N_VConst(0.0, run.yp);
  {
    double* y = N_VGetArrayPointer(run.y);
    utils::ArrayView startStates, startSensitivities;
    if (augmented) {
      metaData->getStartValues(startStates.over(y, un), startSensitivities.over(y + n, un * up));
    } else if (sens) {
      metaData->getStartValues(startStates.over(y, un), call.sensitivities);
    } else {
      metaData->getStartValues(startStates.over(y, un), startSensitivities.empty());
    }
  }
  if (sens && !augmented) {
    run.yS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
    run.numSensitivityVectors = np;
    run.ypS = require(N_VCloneVectorArray(np, run.y), "the sensitivity vectors");
    for (int j = 0; j < np; ++j) {
      std::copy(call.sensitivities.data + j * n, call.sensitivities.data + (j + 1) * n,
                N_VGetArrayPointer(run.yS[j]));
      N_VConst(0.0, run.ypS[j]);
    }
  }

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

  if (augmented) {
    run.blockSystem = std::make_unique<BlockDiagonalSystem>(n, call.blocks, sunContext);
    call.iterationBlock = run.blockSystem->iterationBlock();
    check(IDASetLinearSolver(run.memory, run.blockSystem->solver(), run.blockSystem->matrix()),
          "IDASetLinearSolver");
    // The steps' iterates are solved with A at the current cj (AugmentedNewton):
    // their corrections need no scaling for a changed cj.
    check(IDASetLinearSolutionScaling(run.memory, SUNFALSE), "IDASetLinearSolutionScaling");
    run.newton = std::make_unique<AugmentedNewton>(call, *run.blockSystem, run.memory, run.y,
                                                   sunContext);
    check(IDASetNonlinearSolver(run.memory, run.newton->nonlinearSolver()),
          "IDASetNonlinearSolver");
  } else {
    run.matrix = require(SUNDenseMatrix(n, n, sunContext), "the dense matrix");
    run.linearSolver = require(SUNLinSol_Dense(run.y, run.matrix, sunContext), "the linear solver");
    check(IDASetLinearSolver(run.memory, run.linearSolver, run.matrix), "IDASetLinearSolver");
  }
  check(IDASetJacFn(run.memory, idasJacobian), "IDASetJacFn");

  if (sens && !augmented) {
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
  //    sensitivities), then the switching functions.
  const int ic = IDACalcIC(run.memory, IDA_YA_YDP_INIT, tEnd);
  call.weighAlgebraicSensitivities = false;
  if (call.error) std::rethrow_exception(call.error);
  int root = 0;
  const int numConditions = model->getNumConditions();
  if (numConditions > 0) root = IDARootInit(run.memory, numConditions, idasRootFunction);
  if (ic != IDA_SUCCESS || root != IDA_SUCCESS) {
    if (ic != IDA_SUCCESS)
      reportMissingErrorWeight(run.memory, call, options, *model, run.yS);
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
  //    step's own solution.
  realtype reached = t;
  int r = IDA_SUCCESS;
  if (!model->needsCompletedIntegratorSteps()) {
    r = IDASolve(run.memory, tEnd, &reached, run.y, run.yp, IDA_NORMAL);
  } else {
    utils::ArrayView stepStates;
    do {
      r = IDASolve(run.memory, tEnd, &reached, run.y, run.yp, IDA_ONE_STEP);
      if (r < 0 || call.error)
        break;
      metaData->completedIntegratorStep(reached, stepStates.over(N_VGetArrayPointer(run.y), un));
    } while (r == IDA_SUCCESS);
  }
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
  const bool reachedEnd = r == IDA_SUCCESS || r == IDA_TSTOP_RETURN;
  if (!reachedEnd && r != IDA_ROOT_RETURN)
    reportMissingErrorWeight(run.memory, call, options, *model, run.yS);
  t = reached;
  const double* y = N_VGetArrayPointer(run.y);
  std::copy(y, y + n, states.data);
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
  //    time and with IDA_SUCCESS when it interpolates there: both reached it.
  if (reachedEnd) return TARGET_REACHED;
  if (r == IDA_ROOT_RETURN) return ROOT_LOCATED;
  return STEP_FAILED;
}
