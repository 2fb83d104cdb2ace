/*
 * Integrates a DAE with SUNDIALS IDAS and the KLU sparse solver, given either as the compiled
 * model or as hand-written equations behind IdaEquations. ModelEquations maps the model's variable
 * indices to state positions. It builds one fixed CSC pattern holding the union of dF/dx and
 * dF/dx', and each Jacobian call only fills values into it. The IDAS callbacks reach the equations
 * through a Session passed as user data. runIdas creates the SUNDIALS objects, computes consistent
 * initial values, makes one solve to tEnd and reads the counters; Objects frees everything on
 * every exit path, including exceptions.
 */
#include "IdasKluAnchor.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include "IdaEquations.hpp"
#include "ProcessorClock.hpp"
#include "model/GenericEso.hpp"

namespace {

// ------------------------------------------------ a model as IDA equations

// The compiled model through the model interface: the residual from the
// model's residual evaluation, dF/dx from its compressed colour-by-colour
// Jacobian, dF/dx' read once (its structure is fixed), sensitivity
// residuals from one model tangent per column.
class ModelEquations : public IdaEquations {
 public:
  // Sensitivity columns are ordered with parameter columns first, then initial-state columns
  // marked -1, and sensitivityStart relies on that order. For example, parameters {3} with
  // initialStates {0,5} give columnParameter {3,-1,-1} and columnInitialState {0,5}.
  ModelEquations(GenericEso2ndOrder& model, const AnchorSensitivities& sensitivities)
      : model(model) {
    n = model.getNumStates();
    np = model.getNumParameters();
    stateIndices.resize(n);
    model.getStateIndices(n, stateIndices.data());
    // Positions of the variables in the state list, from one read of it.
    std::vector<int> statePosition(static_cast<std::size_t>(model.getNumVariables()), -1);
    for (int i = 0; i < n; ++i)
      statePosition[stateIndices[i]] = i;
    const int nd = model.getNumDifferentialVariables();
    std::vector<int> differentialVariables(nd);
    model.getDifferentialIndices(nd, differentialVariables.data());
    for (int v : differentialVariables)
      differentialIndices.push_back(statePosition[v]);
    derivatives.assign(nd, 0.0);
    parameterDirection.assign(np, 0.0);
    // The pattern and dF/dx' must exist before startValues, because startDerivatives reads
    // massRows, massColumns and massValues.
    buildPattern(statePosition);
    for (int p : sensitivities.parameters)
      columnParameter.push_back(p);
    for (int s : sensitivities.initialStates) {
      columnParameter.push_back(-1);
      columnInitialState.push_back(s);
    }
  }

  // Differential states start from zero derivatives, which startDerivatives overwrites only when
  // dF/dx' has one entry per row and column.
  void startValues(double* y, double* yp) override {
    model.getVariableValues(n, y, stateIndices.data());
    std::fill(yp, yp + n, 0.0);
    startDerivatives(y, yp);
  }

  // The flags mark 1 for differential and 0 for algebraic states; IDASetId and the IDA_YA_YDP_INIT
  // initialisation both use them.
  void differentialIds(double* id) override {
    std::fill(id, id + n, 0.0);
    for (int i : differentialIndices)
      id[i] = 1.0;
  }

  // A failed model evaluation becomes 1, which IDAS treats as a recoverable error and answers by
  // cutting the step.
  int residual(const double* y, const double* yp, double* r) override {
    setPoint(y, yp);
    return model.getAllResiduals(n, r) == 0 ? 0 : 1;
  }

  // The result is dF/dx + cj dF/dx' in the slots of the fixed pattern. For an entry (2,2) with
  // dF/dx = -1 and dF/dx' = 1 at cj = 50, the slot receives 49.
  int iterationMatrix(double cj, const double* y, const double* yp, double* values) override {
    setPoint(y, yp);
    const int nnz = static_cast<int>(stateNonZeroes.size());
    if (model.getJacobianValues(nnz, jacobianValues.data(), stateNonZeroes.data()) != 0)
      return 1;
    // Zeroing is needed because both loops accumulate with +=, and one slot can take a dF/dx
    // entry, a dF/dx' entry, or repeated structure entries.
    std::fill(values, values + rows.size(), 0.0);
    for (int k = 0; k < nnz; ++k)
      values[stateSlots[k]] += jacobianValues[k];
    for (std::size_t k = 0; k < massValues.size(); ++k)
      values[massSlots[k]] += cj * massValues[k];
    return 0;
  }

  int sensitivityColumns() const override { return static_cast<int>(columnParameter.size()); }

  void sensitivityStart(int column, double* yS) override {
    std::fill(yS, yS + n, 0.0);
    // first is the index of the first initial-state column. Parameter columns start at zero, while
    // an initial-state column starts as the unit vector at its state position.
    const std::size_t first = columnParameter.size() - columnInitialState.size();
    if (static_cast<std::size_t>(column) >= first)
      yS[columnInitialState[column - first]] = 1.0;
  }

  // rS_j = dF/dx yS_j + dF/dx' ypS_j + dF/dp e_j: one tangent per column.
  int sensitivityResiduals(int columns, const double* y, const double* yp, double* const* yS,
                           double* const* ypS, double* const* rS) override {
    setPoint(y, yp);
    for (int j = 0; j < columns; ++j) {
      const int parameter = columnParameter[static_cast<std::size_t>(j)];
      // parameterDirection is all zero between columns, so the unit entry is set for this column
      // only and cleared after the tangent. Initial-state columns therefore get just dF/dx yS +
      // dF/dx' ypS.
      if (parameter >= 0)
        parameterDirection[static_cast<std::size_t>(parameter)] = 1.0;
      model.evaluateFirstOrderTangent(n, yS[j], n, ypS[j], np, parameterDirection.data(), n,
                                      rS[j]);
      if (parameter >= 0)
        parameterDirection[static_cast<std::size_t>(parameter)] = 0.0;
    }
    return 0;
  }

 private:
  void setPoint(const double* y, const double* yp) {
    // Only the differential entries of yp reach the model; the entries of algebraic states are
    // ignored.
    model.setVariableValues(n, y, stateIndices.data());
    for (std::size_t i = 0; i < differentialIndices.size(); ++i)
      derivatives[i] = yp[differentialIndices[i]];
    model.setDerivativeValues(static_cast<int>(derivatives.size()), derivatives.data());
  }

  // The union pattern of dF/dx and dF/dx' (state columns), rows sorted.
  void buildPattern(const std::vector<int>& statePosition) {
    // Entries whose variable column is a state are kept, recording their position k in the model's
    // full list for getJacobianValues. The dF/dx' entries are then added, and each column is
    // sorted and deduplicated into CSC form.
    const int nnz = model.getNumNonZeroes();
    std::vector<int> structRows(nnz), structCols(nnz);
    model.getJacobianStruct(nnz, structRows.data(), structCols.data());
    std::vector<std::vector<int>> columnRows(n);
    std::vector<int> entryColumn, entryRow;
    for (int k = 0; k < nnz; ++k) {
      // Columns of parameters and non-state variables map to -1 and are skipped.
      const int c = statePosition[structCols[k]];
      if (c < 0)
        continue;
      stateNonZeroes.push_back(k);
      entryColumn.push_back(c);
      entryRow.push_back(structRows[k]);
      columnRows[c].push_back(structRows[k]);
    }
    const int nd = model.getNumDifferentialNonZeroes();
    massRows.resize(nd);
    massColumns.resize(nd);
    model.getDifferentialJacobianStruct(nd, massRows.data(), massColumns.data());
    massValues.resize(nd);
    model.getDifferentialJacobianValues(nd, massValues.data());
    // massColumns and massRows serve directly as state positions here and in startDerivatives,
    // without going through statePosition.
    for (int k = 0; k < nd; ++k)
      columnRows[massColumns[k]].push_back(massRows[k]);
    starts.assign(1, 0);
    // Each column's rows are sorted and made unique, so rows {4,1,4} become {1,4}, and starts[c]
    // to starts[c+1] spans column c.
    for (auto& c : columnRows) {
      std::sort(c.begin(), c.end());
      c.erase(std::unique(c.begin(), c.end()), c.end());
      rows.insert(rows.end(), c.begin(), c.end());
      starts.push_back(static_cast<sunindextype>(rows.size()));
    }
    // A binary search within the column returns the global index into rows and the value array.
    // The row is always present because the pattern was built from these same entries.
    auto slot = [&](int row, int column) {
      const auto begin = rows.begin() + starts[column];
      const auto end = rows.begin() + starts[column + 1];
      return static_cast<int>(std::lower_bound(begin, end, row) - rows.begin());
    };
    for (std::size_t k = 0; k < entryRow.size(); ++k)
      stateSlots.push_back(slot(entryRow[k], entryColumn[k]));
    for (int k = 0; k < nd; ++k)
      massSlots.push_back(slot(massRows[k], massColumns[k]));
    jacobianValues.resize(stateNonZeroes.size());
  }

  // Where dF/dx' is diagonal (every differential equation holds one
  // derivative), x'_j := -F_i(x, 0) / (dF_i/dx'_j), which makes the
  // differential residuals vanish; IDACalcIC then only corrects what
  // remains. Its own Newton iteration from x' = 0 fails on the large
  // Brusselators at tight tolerances.
  void startDerivatives(const double* y, double* yp) {
    // The shortcut requires every dF/dx' entry to be alone in both its row and its column.
    // Otherwise yp stays zero and IDACalcIC does all the work.
    std::vector<int> perRow(static_cast<std::size_t>(n), 0), perColumn(perRow);
    for (std::size_t k = 0; k < massRows.size(); ++k) {
      ++perRow[massRows[k]];
      ++perColumn[massColumns[k]];
    }
    for (std::size_t k = 0; k < massRows.size(); ++k) {
      if (perRow[massRows[k]] != 1 || perColumn[massColumns[k]] != 1)
        return;
    }
    std::vector<double> r(static_cast<std::size_t>(n));
    // yp is still all zero here, so r is F(x, 0). If that evaluation fails, the derivatives stay
    // zero.
    if (residual(y, yp, r.data()) != 0)
      return;
    for (std::size_t k = 0; k < massRows.size(); ++k) {
      // A zero coefficient is skipped, which leaves that derivative at 0. For example, with r_i =
      // 2 and dF_i/dx'_j = -1, x'_j becomes 2.
      if (massValues[k] != 0.0)
        yp[massColumns[k]] = -r[massRows[k]] / massValues[k];
    }
  }

  GenericEso2ndOrder& model;
  int np = 0;  // model parameters
  std::vector<int> stateIndices;
  std::vector<int> differentialIndices;  // state positions of the derivatives
  std::vector<double> derivatives;       // the differential entries of x'
  std::vector<int> stateNonZeroes;       // positions of dF/dx in dF/d(x,p)
  std::vector<int> stateSlots;           // their slots in the pattern
  std::vector<int> massRows, massColumns;
  std::vector<double> massValues;  // dF/dx', read once (fixed structure)
  std::vector<int> massSlots;
  std::vector<double> jacobianValues;
  // The parameter position of each sensitivity column (-1: an initial value).
  std::vector<int> columnParameter;
  std::vector<int> columnInitialState;  // of the initial-value columns, in order
  std::vector<double> parameterDirection;
};

// ------------------------------------------------------------- IDAS run

struct Session {
  // The pointer does not own the equations; runIdas keeps them alive for the whole run.
  IdaEquations* equations = nullptr;
  // Raw arrays of the sensitivity vectors for the equations' callback.
  std::vector<double*> yS, ypS, rS;
};

int residualCallback(sunrealtype, N_Vector y, N_Vector yp, N_Vector r, void* data) {
  Session& s = *static_cast<Session*>(data);
  return s.equations->residual(N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                               N_VGetArrayPointer(r));
}

// starts and rows are copied into J on every call, before the values are filled through the fixed
// slots.
int jacobianCallback(sunrealtype, sunrealtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix J,
                     void* data, N_Vector, N_Vector, N_Vector) {
  Session& s = *static_cast<Session*>(data);
  // IDAS zeroes the matrix, pattern included, before every evaluation.
  const std::vector<sunindextype>& starts = s.equations->columnStarts();
  const std::vector<sunindextype>& rows = s.equations->rowIndices();
  std::copy(starts.begin(), starts.end(), SUNSparseMatrix_IndexPointers(J));
  std::copy(rows.begin(), rows.end(), SUNSparseMatrix_IndexValues(J));
  return s.equations->iterationMatrix(cj, N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                                      SUNSparseMatrix_Data(J));
}

// The N_Vector arrays are unpacked into the session's pointer vectors, which runIdas sized to the
// number of columns before IDASensInit.
int sensitivityCallback(int columns, sunrealtype, N_Vector y, N_Vector yp, N_Vector, N_Vector* yS,
                        N_Vector* ypS, N_Vector* rS, void* data, N_Vector, N_Vector, N_Vector) {
  Session& s = *static_cast<Session*>(data);
  for (int j = 0; j < columns; ++j) {
    s.yS[j] = N_VGetArrayPointer(yS[j]);
    s.ypS[j] = N_VGetArrayPointer(ypS[j]);
    s.rS[j] = N_VGetArrayPointer(rS[j]);
  }
  return s.equations->sensitivityResiduals(columns, N_VGetArrayPointer(y), N_VGetArrayPointer(yp),
                                           s.yS.data(), s.ypS.data(), s.rS.data());
}

// SUNDIALS objects of one run, released in reverse order of creation.
struct Objects {
  SUNContext context = nullptr;
  N_Vector y = nullptr, yp = nullptr, id = nullptr;
  N_Vector* yS = nullptr;
  N_Vector* ypS = nullptr;
  // The column count is needed to destroy the vector arrays, so it is set before they are cloned.
  int columns = 0;
  SUNMatrix A = nullptr;
  SUNLinearSolver solver = nullptr;
  void* ida = nullptr;
  ~Objects() {
    if (ida)
      IDAFree(&ida);
    if (solver)
      SUNLinSolFree(solver);
    if (A)
      SUNMatDestroy(A);
    if (yS)
      N_VDestroyVectorArray(yS, columns);
    if (ypS)
      N_VDestroyVectorArray(ypS, columns);
    if (id)
      N_VDestroy(id);
    if (yp)
      N_VDestroy(yp);
    if (y)
      N_VDestroy(y);
    if (context)
      SUNContext_Free(&context);
  }
};

// Builds the equations and runs IDAS with KLU from 0 to tEnd; the time
// counts from before the equations are built.
template <class Make>
AnchorRun runIdas(Make make, double tEnd, double tolerance) {
  AnchorRun run;
  const double processorStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  // The equations are built after both clocks start, so pattern construction counts in the
  // measured time.
  std::unique_ptr<IdaEquations> equations = make();
  Session session;
  session.equations = equations.get();
  const int n = equations->size();
  const int columns = equations->sensitivityColumns();

  Objects o;
  // A throw here leaves o partially built, and its destructor frees only what exists.
  if (SUNContext_Create(nullptr, &o.context) != 0)
    throw std::runtime_error("no SUNDIALS context");
  o.y = N_VNew_Serial(n, o.context);
  o.yp = N_VNew_Serial(n, o.context);
  o.id = N_VNew_Serial(n, o.context);
  equations->startValues(N_VGetArrayPointer(o.y), N_VGetArrayPointer(o.yp));
  equations->differentialIds(N_VGetArrayPointer(o.id));
  o.ida = IDACreate(o.context);
  // The && chain stops at the first failing call. Once ok is false, sensitivities, IDACalcIC and
  // IDASolve are skipped, but the counters are still read.
  bool ok = IDAInit(o.ida, residualCallback, 0.0, o.y, o.yp) == IDA_SUCCESS &&
            IDASStolerances(o.ida, tolerance, tolerance) == IDA_SUCCESS &&
            IDASetUserData(o.ida, &session) == IDA_SUCCESS &&
            IDASetMaxNumSteps(o.ida, 100000) == IDA_SUCCESS && IDASetId(o.ida, o.id) == IDA_SUCCESS;
  // The matrix capacity equals the pattern size, so the copies in jacobianCallback fit exactly.
  o.A = SUNSparseMatrix(n, n, static_cast<sunindextype>(equations->rowIndices().size()), CSC_MAT,
                        o.context);
  o.solver = SUNLinSol_KLU(o.y, o.A, o.context);
  ok = ok && o.solver != nullptr && IDASetLinearSolver(o.ida, o.solver, o.A) == IDA_SUCCESS &&
       IDASetJacFn(o.ida, jacobianCallback) == IDA_SUCCESS;
  if (ok && columns > 0) {
    o.columns = columns;
    // Both sensitivity arrays are cloned from y to get its length and context. yS starts from
    // sensitivityStart and ypS from zero.
    o.yS = N_VCloneVectorArray(columns, o.y);
    o.ypS = N_VCloneVectorArray(columns, o.y);
    for (int j = 0; j < columns; ++j) {
      equations->sensitivityStart(j, N_VGetArrayPointer(o.yS[j]));
      N_VConst(0.0, o.ypS[j]);
    }
    session.yS.resize(static_cast<std::size_t>(columns));
    session.ypS.resize(static_cast<std::size_t>(columns));
    session.rS.resize(static_cast<std::size_t>(columns));
    std::vector<double> absolute(static_cast<std::size_t>(columns), tolerance);
    // Staggered correction solves the sensitivities after the states each step. With SUNFALSE they
    // are left out of the local error test.
    ok = IDASensInit(o.ida, columns, IDA_STAGGERED, sensitivityCallback, o.yS, o.ypS) ==
             IDA_SUCCESS &&
         IDASensSStolerances(o.ida, tolerance, absolute.data()) == IDA_SUCCESS &&
         IDASetSensErrCon(o.ida, SUNFALSE) == IDA_SUCCESS;
  }
  // Given the differential y, this computes the algebraic y and the differential yp, using id to
  // tell them apart; tEnd serves as the first output time.
  ok = ok && IDACalcIC(o.ida, IDA_YA_YDP_INIT, tEnd) == IDA_SUCCESS;
  double t = 0.0;
  // In IDA_NORMAL mode IDAS may step past tEnd internally and interpolates y and yp back to it.
  ok = ok && IDASolve(o.ida, tEnd, &t, o.y, o.yp, IDA_NORMAL) == IDA_SUCCESS;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.processorSeconds = processorSeconds() - processorStart;
  run.ok = ok;
  // The states are copied even after a failure and then hold whatever point IDAS reached.
  run.states.assign(N_VGetArrayPointer(o.y), N_VGetArrayPointer(o.y) + n);
  long value = 0;
  IDAGetNumSteps(o.ida, &value);
  run.steps = value;
  IDAGetNumResEvals(o.ida, &value);
  run.residualEvaluations = value;
  IDAGetNumJacEvals(o.ida, &value);
  run.jacobianEvaluations = value;
  IDAGetNumLinSolvSetups(o.ida, &value);
  run.linearSolverSetups = value;
  long errorFailures = 0, convergenceFailures = 0;
  IDAGetNumErrTestFails(o.ida, &errorFailures);
  IDAGetNumNonlinSolvConvFails(o.ida, &convergenceFailures);
  // Failed steps count error-test failures and nonlinear convergence failures together.
  run.failedSteps = errorFailures + convergenceFailures;
  if (columns > 0) {
    IDAGetSensNumResEvals(o.ida, &value);
    run.sensitivityEvaluations = value;
  }
  return run;
}

}  // namespace

std::unique_ptr<IdaEquations> makeModelEquations(GenericEso2ndOrder& model,
                                                 const AnchorSensitivities& sensitivities) {
  return std::make_unique<ModelEquations>(model, sensitivities);
}

AnchorRun runIdasKlu(GenericEso2ndOrder& model, double tEnd, double tolerance,
                     const AnchorSensitivities& sensitivities) {
  // Each residual, Jacobian and tangent call sets the model's point first, so the model is left at
  // the last point IDAS evaluated.
  return runIdas([&] { return makeModelEquations(model, sensitivities); }, tEnd, tolerance);
}

AnchorRun runIdasKluHandWritten(const HandWrittenModel& model, double tEnd, double tolerance) {
  return runIdas([&] { return makeHandWrittenEquations(model); }, tEnd, tolerance);
}
