#include "IdasKluAnchor.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include "model/GenericEso.hpp"

namespace {

// The model, its sizes and the fixed sparse pattern of dF/dx + cj dF/dx'.
struct Anchor {
  GenericEso2ndOrder* model = nullptr;
  int n = 0;   // states (= equations)
  int np = 0;  // model parameters
  std::vector<int> stateIndices;
  std::vector<int> differentialIndices;  // state positions of the derivatives
  std::vector<double> derivatives;       // the differential entries of x'
  // Pattern in compressed columns and where each model nonzero lands.
  std::vector<sunindextype> columnStarts;
  std::vector<sunindextype> rowIndices;
  std::vector<int> stateNonZeroes;  // positions of dF/dx in dF/d(x,p)
  std::vector<int> stateSlots;      // their slots in the pattern
  std::vector<double> massValues;   // dF/dx', read once (fixed structure)
  std::vector<int> massSlots;
  std::vector<double> jacobianValues;
  // Sensitivities: the parameter position of each column (-1: an initial value).
  std::vector<int> columnParameter;
  std::vector<double> parameterDirection;
  std::vector<double> tangent;
};

void setPoint(Anchor& a, N_Vector y, N_Vector yp) {
  a.model->setVariableValues(a.n, N_VGetArrayPointer(y), a.stateIndices.data());
  const double* ypd = N_VGetArrayPointer(yp);
  for (std::size_t i = 0; i < a.differentialIndices.size(); ++i) {
    a.derivatives[i] = ypd[a.differentialIndices[i]];
  }
  a.model->setDerivativeValues(static_cast<int>(a.derivatives.size()), a.derivatives.data());
}

int residual(realtype, N_Vector y, N_Vector yp, N_Vector r, void* data) {
  Anchor& a = *static_cast<Anchor*>(data);
  setPoint(a, y, yp);
  return a.model->getAllResiduals(a.n, N_VGetArrayPointer(r)) == 0 ? 0 : 1;
}

int jacobian(realtype, realtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix J, void* data,
             N_Vector, N_Vector, N_Vector) {
  Anchor& a = *static_cast<Anchor*>(data);
  setPoint(a, y, yp);
  const int nnz = static_cast<int>(a.stateNonZeroes.size());
  if (a.model->getJacobianValues(nnz, a.jacobianValues.data(), a.stateNonZeroes.data()) != 0) {
    return 1;
  }
  // IDAS zeroes the matrix, pattern included, before every evaluation.
  sunindextype* starts = SUNSparseMatrix_IndexPointers(J);
  sunindextype* rows = SUNSparseMatrix_IndexValues(J);
  double* values = SUNSparseMatrix_Data(J);
  std::copy(a.columnStarts.begin(), a.columnStarts.end(), starts);
  std::copy(a.rowIndices.begin(), a.rowIndices.end(), rows);
  std::fill(values, values + a.rowIndices.size(), 0.0);
  for (int k = 0; k < nnz; ++k)
    values[a.stateSlots[k]] += a.jacobianValues[k];
  for (std::size_t k = 0; k < a.massValues.size(); ++k) {
    values[a.massSlots[k]] += cj * a.massValues[k];
  }
  return 0;
}

// rS_j = dF/dx yS_j + dF/dx' ypS_j + dF/dp e_j: one tangent per column.
int sensitivityResidual(int columns, realtype, N_Vector y, N_Vector yp, N_Vector, N_Vector* yS,
                        N_Vector* ypS, N_Vector* rS, void* data, N_Vector, N_Vector, N_Vector) {
  Anchor& a = *static_cast<Anchor*>(data);
  setPoint(a, y, yp);
  for (int j = 0; j < columns; ++j) {
    const int parameter = a.columnParameter[static_cast<std::size_t>(j)];
    if (parameter >= 0)
      a.parameterDirection[static_cast<std::size_t>(parameter)] = 1.0;
    a.model->evaluateFirstOrderTangent(a.n, N_VGetArrayPointer(yS[j]), a.n,
                                       N_VGetArrayPointer(ypS[j]), a.np,
                                       a.parameterDirection.data(), a.n, N_VGetArrayPointer(rS[j]));
    if (parameter >= 0)
      a.parameterDirection[static_cast<std::size_t>(parameter)] = 0.0;
  }
  return 0;
}

// The union pattern of dF/dx and dF/dx' (state columns), rows sorted.
void buildPattern(Anchor& a) {
  GenericEso2ndOrder& m = *a.model;
  const int nnz = m.getNumNonZeroes();
  std::vector<int> rows(nnz), cols(nnz);
  m.getJacobianStruct(nnz, rows.data(), cols.data());
  std::vector<int> statePosition(static_cast<std::size_t>(m.getNumVariables()), -1);
  for (int i = 0; i < a.n; ++i)
    statePosition[a.stateIndices[i]] = i;
  std::vector<std::vector<int>> columnRows(a.n);
  std::vector<int> entryColumn, entryRow;
  for (int k = 0; k < nnz; ++k) {
    const int c = statePosition[cols[k]];
    if (c < 0)
      continue;
    a.stateNonZeroes.push_back(k);
    entryColumn.push_back(c);
    entryRow.push_back(rows[k]);
    columnRows[c].push_back(rows[k]);
  }
  const int nd = m.getNumDifferentialNonZeroes();
  std::vector<int> mrows(nd), mcols(nd);
  m.getDifferentialJacobianStruct(nd, mrows.data(), mcols.data());
  a.massValues.resize(nd);
  m.getDifferentialJacobianValues(nd, a.massValues.data());
  for (int k = 0; k < nd; ++k)
    columnRows[mcols[k]].push_back(mrows[k]);
  a.columnStarts.assign(1, 0);
  for (auto& c : columnRows) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    a.rowIndices.insert(a.rowIndices.end(), c.begin(), c.end());
    a.columnStarts.push_back(static_cast<sunindextype>(a.rowIndices.size()));
  }
  auto slot = [&](int row, int column) {
    const auto begin = a.rowIndices.begin() + a.columnStarts[column];
    const auto end = a.rowIndices.begin() + a.columnStarts[column + 1];
    return static_cast<int>(std::lower_bound(begin, end, row) - a.rowIndices.begin());
  };
  for (std::size_t k = 0; k < entryRow.size(); ++k) {
    a.stateSlots.push_back(slot(entryRow[k], entryColumn[k]));
  }
  for (int k = 0; k < nd; ++k)
    a.massSlots.push_back(slot(mrows[k], mcols[k]));
  a.jacobianValues.resize(a.stateNonZeroes.size());
}

// A start for IDAS's consistent initialisation: where dF/dx' is diagonal
// (every differential equation holds one derivative), x'_j := -F_i(x, 0) /
// (dF_i/dx'_j), which makes the differential residuals vanish; IDACalcIC
// then only corrects what remains. Its own Newton iteration from x' = 0
// fails on the large Brusselators at tight tolerances.
void startDerivatives(Anchor& a, N_Vector y, N_Vector yp) {
  std::vector<int> rows(a.massValues.size()), cols(a.massValues.size());
  a.model->getDifferentialJacobianStruct(static_cast<int>(rows.size()), rows.data(), cols.data());
  std::vector<int> perRow(static_cast<std::size_t>(a.n), 0), perColumn(perRow);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ++perRow[rows[k]];
    ++perColumn[cols[k]];
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (perRow[rows[k]] != 1 || perColumn[cols[k]] != 1)
      return;
  }
  std::vector<double> residuals(static_cast<std::size_t>(a.n));
  setPoint(a, y, yp);
  if (a.model->getAllResiduals(a.n, residuals.data()) != 0)
    return;
  double* ypd = N_VGetArrayPointer(yp);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (a.massValues[k] != 0.0)
      ypd[cols[k]] = -residuals[rows[k]] / a.massValues[k];
  }
}

// SUNDIALS objects of one run, released in reverse order of creation.
struct Objects {
  SUNContext context = nullptr;
  N_Vector y = nullptr, yp = nullptr, id = nullptr;
  N_Vector* yS = nullptr;
  N_Vector* ypS = nullptr;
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

}  // namespace

AnchorRun runIdasKlu(GenericEso2ndOrder& model, double tEnd, double tolerance,
                     const AnchorSensitivities& sensitivities) {
  AnchorRun run;
  const auto start = std::chrono::steady_clock::now();
  Anchor a;
  a.model = &model;
  a.n = model.getNumStates();
  a.np = model.getNumParameters();
  a.stateIndices.resize(a.n);
  model.getStateIndices(a.n, a.stateIndices.data());
  const int nd = model.getNumDifferentialVariables();
  std::vector<int> differentialVariables(nd);
  model.getDifferentialIndices(nd, differentialVariables.data());
  for (int v : differentialVariables)
    a.differentialIndices.push_back(model.getStatePosition(v));
  a.derivatives.assign(nd, 0.0);
  a.parameterDirection.assign(a.np, 0.0);
  buildPattern(a);
  for (int p : sensitivities.parameters)
    a.columnParameter.push_back(p);
  for (std::size_t i = 0; i < sensitivities.initialStates.size(); ++i)
    a.columnParameter.push_back(-1);
  const int columns = static_cast<int>(a.columnParameter.size());

  Objects o;
  if (SUNContext_Create(nullptr, &o.context) != 0)
    throw std::runtime_error("no SUNDIALS context");
  o.y = N_VNew_Serial(a.n, o.context);
  o.yp = N_VNew_Serial(a.n, o.context);
  o.id = N_VNew_Serial(a.n, o.context);
  model.getVariableValues(a.n, N_VGetArrayPointer(o.y), a.stateIndices.data());
  N_VConst(0.0, o.yp);
  startDerivatives(a, o.y, o.yp);
  N_VConst(0.0, o.id);
  for (int i : a.differentialIndices)
    NV_Ith_S(o.id, i) = 1.0;
  o.ida = IDACreate(o.context);
  bool ok = IDAInit(o.ida, residual, 0.0, o.y, o.yp) == IDA_SUCCESS &&
            IDASStolerances(o.ida, tolerance, tolerance) == IDA_SUCCESS &&
            IDASetUserData(o.ida, &a) == IDA_SUCCESS &&
            IDASetMaxNumSteps(o.ida, 100000) == IDA_SUCCESS && IDASetId(o.ida, o.id) == IDA_SUCCESS;
  o.A =
      SUNSparseMatrix(a.n, a.n, static_cast<sunindextype>(a.rowIndices.size()), CSC_MAT, o.context);
  o.solver = SUNLinSol_KLU(o.y, o.A, o.context);
  ok = ok && o.solver != nullptr && IDASetLinearSolver(o.ida, o.solver, o.A) == IDA_SUCCESS &&
       IDASetJacFn(o.ida, jacobian) == IDA_SUCCESS;
  if (ok && columns > 0) {
    o.columns = columns;
    o.yS = N_VCloneVectorArray(columns, o.y);
    o.ypS = N_VCloneVectorArray(columns, o.y);
    for (int j = 0; j < columns; ++j) {
      N_VConst(0.0, o.yS[j]);
      N_VConst(0.0, o.ypS[j]);
    }
    for (std::size_t i = 0; i < sensitivities.initialStates.size(); ++i) {
      NV_Ith_S(o.yS[sensitivities.parameters.size() + i], sensitivities.initialStates[i]) = 1.0;
    }
    std::vector<double> absolute(static_cast<std::size_t>(columns), tolerance);
    ok = IDASensInit(o.ida, columns, IDA_STAGGERED, sensitivityResidual, o.yS, o.ypS) ==
             IDA_SUCCESS &&
         IDASensSStolerances(o.ida, tolerance, absolute.data()) == IDA_SUCCESS &&
         IDASetSensErrCon(o.ida, SUNFALSE) == IDA_SUCCESS;
  }
  ok = ok && IDACalcIC(o.ida, IDA_YA_YDP_INIT, tEnd) == IDA_SUCCESS;
  double t = 0.0;
  ok = ok && IDASolve(o.ida, tEnd, &t, o.y, o.yp, IDA_NORMAL) == IDA_SUCCESS;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = ok;
  run.states.assign(N_VGetArrayPointer(o.y), N_VGetArrayPointer(o.y) + a.n);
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
  run.failedSteps = errorFailures + convergenceFailures;
  if (columns > 0) {
    IDAGetSensNumResEvals(o.ida, &value);
    run.sensitivityEvaluations = value;
  }
  return run;
}
