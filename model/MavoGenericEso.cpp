/*
 * Adapts a Mavo model library to the model interface. The constructor reads and checks the
 * library's counts, sizes the value store by them, checks the parameter names, runs the library's
 * init and analyses the sparsity structure. Each evaluation then hands the stored point to one
 * export through callExport, which turns foreign exceptions into ModelLibraryException, and
 * through freshCallScratch, which gives the library a zeroed condition array and copies of the
 * counts. Full residuals are cached in `residuals` behind residualsAtPointCurrent; every
 * derivative export also writes that array, so each clears the flag before its call.
 */
#include "model/MavoGenericEso.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "model/ESOException.hpp"
#include "model/ModelLimits.hpp"
#include "model/platform/jsp.hpp"

namespace {

// A residual that is not a number is an error of the evaluation, reported on
// the main log.
constexpr int kMainChannel = 0;
constexpr int kErrorLevel = 3;

/// Calls `function`, the export `name` of the model library `library`. A
/// library may throw a C++ exception of its own type from an export; it
/// would reach the integrator without any text, so it becomes a
/// ModelLibraryException that names the library and the export. A
/// std::exception passes unchanged.
template <class Function, class... Arguments>
decltype(auto) callExport(const std::string& library, const char* name, Function function,
                          Arguments&&... arguments) {
  try {
    // decltype(auto) lets an export that returns void pass through as well as one that returns a
    // value.
    return function(std::forward<Arguments>(arguments)...);
  } catch (const std::exception&) {
    // A bare throw rethrows the original object, so its dynamic type and message reach the caller
    // intact.
    throw;
  } catch (...) {
    throw ModelLibraryException("The model library '" + library +
                                "' threw an exception that is not a std::exception from its "
                                "export " +
                                name + ".");
  }
}

/// Index of the first value that is not a number among values[0..n-1], or -1.
int firstNaN(int n, const double* values) {
  for (int i = 0; i < n; ++i) {
    if (std::isnan(values[i])) return i;
  }
  return -1;
}

// The counts of a library, checked before anything is sized by them.
struct LibraryCounts {
  int states, equations, parameters, conditions;
};

LibraryCounts checkedCounts(MavoLoader& loader, const std::string& modelName) {
  // Each read goes through callExport, so a foreign exception names the export it came from, such
  // as get_num_vars.
  const auto count = [&](const char* name, int (MavoLoader::*read)()) {
    return callExport(modelName, name, [&] { return (loader.*read)(); });
  };
  // The four reads run in the order written, since the elements of a braced initialiser are
  // evaluated left to right.
  const LibraryCounts counts{count("get_num_vars", &MavoLoader::getNumVariables),
                             count("get_num_eqns", &MavoLoader::getNumEquations),
                             count("get_num_pars", &MavoLoader::getNumParameters),
                             count("get_num_cond", &MavoLoader::getNumConditions)};
  const std::string library = "The model library '" + modelName + "' reports ";
  const struct {
    int value;
    const char* what;
  } reported[] = {{counts.states, "states (get_num_vars)"},
                  {counts.equations, "equations (get_num_eqns)"},
                  {counts.parameters, "parameters (get_num_pars)"},
                  {counts.conditions, "conditions (get_num_cond)"}};
  // Each count is checked on its own first; the first one out of range ends construction with a
  // message naming its export.
  for (const auto& count : reported) {
    if (!isModelCountInRange(count.value)) {
      throw ESOException(library + std::to_string(count.value) + " as its number of " +
                         count.what + "; " + modelCountRange() + ".\n");
    }
  }
  // Zero equations, parameters or conditions pass; only the states must number at least one.
  if (counts.states == 0) {
    throw ESOException(library + "no states (get_num_vars gives 0); a model needs at least "
                       "one state.\n");
  }
  // The sum is formed in long long, so two counts that are each in range cannot overflow int
  // before the combined check.
  if (!isModelCountInRange(static_cast<long long>(counts.states) + counts.parameters)) {
    throw ESOException(library + std::to_string(counts.states) + " states and " +
                       std::to_string(counts.parameters) +
                       " parameters; together they must not pass " +
                       std::to_string(kMaxModelCount) + ".\n");
  }
  return counts;
}

}  // namespace

MavoGenericEso::MavoGenericEso(const std::string& modelNameIn)
    : ValueStoreEso(modelNameIn), loader(modelNameIn) {
  // The counts must pass their checks before allocateValueStore sizes anything by them; nx, np and
  // nc are read only after it has run.
  const LibraryCounts counts = checkedCounts(loader, modelNameIn);
  allocateValueStore(counts.states, counts.equations, counts.parameters, counts.conditions);
  adjointXdot = utils::Array<double>(static_cast<unsigned>(nx));
  conditionScratch = utils::Array<int>(static_cast<unsigned>(nc));

  // Cleared first so that only this export's names are compared with np below.
  parameters.names.clear();
  callExport(modelName, "get_par_names", loader.get_par_names, parameters.names);
  // Names are read by index later on; a short list would be read past.
  if (static_cast<int>(parameters.names.size()) != np) {
    throw ESOException("The model library '" + modelName + "' reports " + std::to_string(np) +
                       " parameters, but gives " + std::to_string(parameters.names.size()) +
                       " parameter names.\n");
  }

  // init receives the state and parameter arrays; keepStartValues follows it directly, so it sees
  // them as init left them.
  CallScratch scratch = freshCallScratch();
  callExport(modelName, "init", loader.init, x.data, p.data, scratch.nx, scratch.np, scratch.nc);
  keepStartValues();

  // Runs after init, so the pattern is taken at the point init produced.
  analyzeStructure();

  variableNames.clear();
  // The same two calls in the same order as getVariableNames, so variableNames and that method's
  // result agree.
  callExport(modelName, "get_var_names", loader.get_var_names, variableNames);
  callExport(modelName, "get_par_names", loader.get_par_names, variableNames);
}

MavoGenericEso::~MavoGenericEso() = default;

MavoGenericEso::CallScratch MavoGenericEso::freshCallScratch() {
  // The library receives pointers into countCopies, never to nx, np, nc themselves; each call
  // starts again from the model's counts, so whatever the library writes through them lasts one
  // call only.
  std::fill(conditionScratch.data, conditionScratch.data + std::max(nc, 1), 0);
  countCopies[0] = nx;
  countCopies[1] = np;
  countCopies[2] = nc;
  return {conditionScratch.data, &countCopies[0], &countCopies[1], &countCopies[2]};
}

void MavoGenericEso::evaluateResiduals() {
  // A residual depends on the point alone: residuals evaluated at it serve
  // until a setter moves it (the integration metadata writes the states and
  // then asks for the residuals, both at one point).
  if (residualsAtPointCurrent) return;
  CallScratch scratch = freshCallScratch();
  // res writes all neq residuals at the stored xdot, x, p, conditions and locks into the residuals
  // array.
  callExport(modelName, "res", loader.res, residuals.data, xdot.data, x.data, p.data,
             scratch.conditions, locks.data, conditions.data, scratch.nx, scratch.np, scratch.nc);
  // Set only after the export returns, so a call that throws leaves the cache marked stale.
  residualsAtPointCurrent = true;
}

void MavoGenericEso::analyzeStructure() {
  std::vector<std::string> stateNames;
  // The state names are read before the pattern call and handed to analyzeAndAdopt together with
  // the lambda.
  callExport(modelName, "get_var_names", loader.get_var_names, stateNames);
  analyzeAndAdopt(
      [&](jsp* res, jsp* xdots, jsp* xs, jsp* ps) {
        // Each pattern evaluation gets its own fresh scratch, as every other export call does.
        CallScratch scratch = freshCallScratch();
        callExport(modelName, "jsp_res", loader.jsp_res, res, xdots, xs, ps, scratch.conditions,
                   locks.data, conditions.data, scratch.nx, scratch.np, scratch.nc);
      },
      stateNames);
}

void MavoGenericEso::getVariableNames(std::vector<std::string>& names) {
  names.clear();
  callExport(modelName, "get_var_names", loader.get_var_names, names);
  callExport(modelName, "get_par_names", loader.get_par_names, names);
}

void MavoGenericEso::setStateValues(int n, const double* values) {
  ValueStoreEso::setStateValues(n, values);
  // Residual getters that follow at this same point then find the residuals already evaluated.
  evaluateResiduals();
}

int MavoGenericEso::getAllResiduals(int, double* r) {
  // The length argument is ignored; r must hold neq values. Example: neq = 4 and residual 2 is
  // NaN, so r[0..2] are written, r[3] keeps its old value, the error is logged and 1 is returned;
  // without a NaN all four are copied and 0 is returned.
  evaluateResiduals();
  // Up to and including the first value that is not a number.
  const int i = firstNaN(neq, residuals.data);
  std::copy(residuals.data, residuals.data + (i >= 0 ? i + 1 : neq), r);
  if (i >= 0) {
    std::ostringstream message;
    message << "Residual " << i << " has a value of " << residuals[i];
    // The message goes to the main channel at error level, followed by a newline and flush.
    logger->print(kMainChannel, kErrorLevel, message.str());
    logger->newlineAndFlush(kMainChannel, kErrorLevel);
    return 1;
  }
  return 0;
}

int MavoGenericEso::getDifferentialResiduals(int, double* r) {
  // Stops at the first NaN and returns 1, leaving later entries of r unwritten; r needs room for
  // every differential equation, whatever n says.
  evaluateResiduals();
  for (std::size_t i = 0; i < differentialEquationIndices.size(); ++i) {
    r[i] = residuals[differentialEquationIndices[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

int MavoGenericEso::getAlgebraicResiduals(int, double* r) {
  // Same pattern as the differential residuals, over the algebraic equation indices.
  evaluateResiduals();
  for (std::size_t i = 0; i < algebraicEquationIndices.size(); ++i) {
    r[i] = residuals[algebraicEquationIndices[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

int MavoGenericEso::getResiduals(int n, double* r, const int* equations) {
  // Example: with neq = 10, a request for 3 equations goes to res_block, which writes straight
  // into r and leaves the residual cache alone; a request for 10 or more reads each listed
  // equation from one full, cached evaluation.
  if (n < neq) {
    // The library may not keep its argument constant, so it gets a copy.
    listedEquations.assign(equations, equations + n);
    int nBlock = n;
    CallScratch scratch = freshCallScratch();
    callExport(modelName, "res_block", loader.res_block, r, xdot.data, x.data, p.data,
               scratch.conditions, locks.data, conditions.data, scratch.nx, scratch.np, scratch.nc,
               &nBlock, listedEquations.data());
    // The NaN check covers all n outputs; unlike the cached path it does not stop at the first
    // one.
    return firstNaN(n, r) >= 0 ? 1 : 0;
  }
  evaluateResiduals();
  for (int i = 0; i < n; ++i) {
    r[i] = residuals[equations[i]];
    if (std::isnan(r[i])) return 1;
  }
  return 0;
}

void MavoGenericEso::evaluateFirstOrderTangent(int, const double* t1_x, int,
                                               const double* t1_xdot, int, const double* t1_p,
                                               int, double* t1_res) {
  CallScratch scratch = freshCallScratch();
  // The derivative exports write their primal values into `residuals`;
  // nothing obliges a library to make them the residuals of the point.
  residualsAtPointCurrent = false;
  // The directions are the caller's t1_x, t1_xdot and t1_p; the point is the stored xdot, x and p,
  // and the tangent lands in t1_res.
  callExport(modelName, "t1_res", loader.t1_res, residuals.data, t1_res, xdot.data, t1_xdot, x.data,
             t1_x, p.data, t1_p, scratch.conditions, locks.data, conditions.data, scratch.nx,
             scratch.np, scratch.nc);
}

int MavoGenericEso::getDifferentialJacobianValues(int, double* values) {
  // The count argument is not used.
  return evaluateCompressedJacobian(JacobianBlock::Derivatives, values);
}

double MavoGenericEso::evaluateRowTangent(int row) {
  // The library may not keep its arguments constant, so it gets copies.
  int nBlock = 1;
  int listedRow = row;
  double residual = 0.0;
  double derivative = 0.0;
  CallScratch scratch = freshCallScratch();
  // Cleared because residuals[row] may be overwritten below from a single-row evaluation.
  residualsAtPointCurrent = false;
  callExport(modelName, "t1_res_block", loader.t1_res_block, &residual, &derivative, xdot.data,
             xdotDirection.data, x.data, xDirection.data, p.data, pDirection.data,
             scratch.conditions, locks.data, conditions.data, scratch.nx, scratch.np, scratch.nc,
             &nBlock, &listedRow);
  // Only when the library leaves nBlock at one or more is the primal value stored; otherwise
  // residuals[row] keeps its value.
  if (nBlock >= 1) residuals[row] = residual;
  return derivative;
}

int MavoGenericEso::evaluateJacobianProduct(bool adjoint, int, double* xv, int, double* pv, int,
                                            double* rv) {
  if (!adjoint) {
    // Forward product: with a zero xdot direction the tangent gives rv = dF/dx·xv + dF/dp·pv.
    std::fill(xdotDirection.data, xdotDirection.data + nx, 0.0);
    evaluateFirstOrderTangent(nx, xv, nx, xdotDirection.data, np, pv, neq, rv);
    return 0;
  }
  // Adjoint product: xv, adjointXdot and pv receive the adjoints and are zeroed before the call,
  // while rv is the residual seed.
  std::fill(xv, xv + nx, 0.0);
  std::fill(adjointXdot.data, adjointXdot.data + nx, 0.0);
  std::fill(pv, pv + np, 0.0);
  CallScratch scratch = freshCallScratch();
  residualsAtPointCurrent = false;
  callExport(modelName, "a1_res", loader.a1_res, 1, residuals.data, rv, xdot.data, adjointXdot.data,
             x.data, xv, p.data, pv, scratch.conditions, locks.data, conditions.data, scratch.nx,
             scratch.np, scratch.nc);
  return 0;
}

void MavoGenericEso::evaluateSecondOrderAdjoint(int, double* t2_x, int, double* t2_xdot, int,
                                                double* t2_p, int, double* a1_x, int,
                                                double* a1_xdot, int, double* a1_p, int,
                                                double* t2_a1_x, int, double* t2_a1_xdot, int,
                                                double* t2_a1_p, int, double* a1_res, int,
                                                double* t2_a1_res) {
  // All six adjoint outputs are zeroed before the export writes them.
  zeroSecondOrderAdjointOutputs(a1_x, a1_xdot, a1_p, t2_a1_x, t2_a1_xdot, t2_a1_p);
  CallScratch scratch = freshCallScratch();
  residualsAtPointCurrent = false;
  // Primal residuals land in residuals and their tangents in secondOrderResiduals; neither is
  // returned, and the cache flag was cleared first.
  callExport(modelName, "t2_a1_res", loader.t2_a1_res, 1, residuals.data, secondOrderResiduals.data,
             a1_res, t2_a1_res, xdot.data, t2_xdot, a1_xdot, t2_a1_xdot, x.data, t2_x, a1_x,
             t2_a1_x, p.data, t2_p, a1_p, t2_a1_p, scratch.conditions, locks.data, conditions.data,
             scratch.nx, scratch.np, scratch.nc);
}

int MavoGenericEso::getSwitchingFunctionValues(int n, double* values) {
  CallScratch scratch = freshCallScratch();
  // Switching functions receive no locks, conditions or condition scratch, only xdot, x, p and the
  // counts.
  callExport(modelName, "res_cond", loader.res_cond, values, xdot.data, x.data, p.data, scratch.nx,
             scratch.np, scratch.nc);
  // All values are written whatever they are; the result is 1 if any of the first n is NaN.
  return firstNaN(n, values) >= 0 ? 1 : 0;
}

void MavoGenericEso::evaluateConditions(int, int* out) {
  CallScratch scratch = freshCallScratch();
  // The condition states go only into the caller's out array; the stored conditions are not
  // changed here.
  callExport(modelName, "eval_cond", loader.eval_cond, out, xdot.data, x.data, p.data, scratch.nx,
             scratch.np, scratch.nc);
}
