#pragma once

// The filterSQP adapter: the discretised problem of a second-order
// integration solved by the filterSQP library (FilterSQPLoader.hpp), which
// asks for the Hessian of the Lagrangian. Everything is handed over in the
// scaled form: variables and bounds, objective and gradient, nonlinear rows
// with bounds and Jacobian, the linear rows in the scaled variables, and the
// Hessian of the scaled problem's Lagrangian. Rows are ordered linear first,
// then nonlinear; the Jacobian goes sparse, the Hessian dense (rows x
// columns doubles in the real workspace).
//
// Options come from the run's options map only, ten names spelt exactly
// (FilterSQPWrapper::FilterSQPWrapper); an unknown name or a bad value
// raises std::invalid_argument.
//
// The library appends its summary to "filterSQP.summary" in the working
// directory; whenever the adapter gets control it copies what was added
// since to channel 2.
//
// The library calls back through plain functions, which reach the problem
// through process-wide state: a wrapper holds the NonReentrantSolverLock
// from its construction to its destruction, so a wrapper on another thread
// waits. No exception crosses the library's frames: a callback that
// catches one reports a failed evaluation (and so does every later callback
// of the solve), and the solve raises it again once the library returned.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optimizers/FilterSQPLoader.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/NonReentrantSolverLock.hpp"

extern const char* const kFilterSqpSummaryFile;

// The flag a filterSQP callback sets.
enum FilterSqpFlag : int { FILTER_SQP_SUCCEEDED = 0, FILTER_SQP_FAILED = 1 };

// 0, 1 OK; 2, 3, 4, 9, 10 INFEASIBLE; 5 NOT_OPTIMAL; 6 TOO_MANY_ITERATIONS;
// 7, 8 FAILED; any other code NOT_OPTIMAL.
TevoOutput::ResultFlag resultFlagOfFilterSqpIfail(int ifail);

// The whole text as a base-10 int (white space around it and a sign
// allowed), else std::invalid_argument "Invalid integer value '<value>' for
// FilterSQP option '<name>'" (a NUL in the value shown as \0).
int parseFilterSqpInt(const std::string& name, const std::string& value);
// The whole text as a double ("inf" and "nan" included, no range error;
// white space around it allowed; a NUL inside it is no end), else "Invalid
// floating-point value '<value>' for FilterSQP option '<name>'".
double parseFilterSqpDouble(const std::string& name, const std::string& value);

class FilterSQPWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // Reads the options "kmax", "maxf", "mlp", "mxwk", "mxiwk", "iprint",
  // "nout", "max_iter" (integers), "rho" and "fmin" (numbers) over their
  // defaults (FilterSqpSettings) and checks them; then loads the library.
  // Names are compared without the blanks around them. Raises
  // std::invalid_argument "FilterSQP options '<a>' and '<b>' name the same
  // option; give it once.", "Unknown FilterSQP option '<name>'", the
  // parse errors above, "FilterSQP option '<name>' must not be negative"
  // (kmax, iprint, max_iter) or "... must be positive" (maxf, mlp, mxwk,
  // mxiwk, rho), and what the loader raises.
  FilterSQPWrapper(const std::shared_ptr<OptimizationProblem>& problem,
                   const std::map<std::string, std::string>& options);
  FilterSQPWrapper(const FilterSQPWrapper&) = delete;
  FilterSQPWrapper& operator=(const FilterSQPWrapper&) = delete;
  ~FilterSQPWrapper() override;

  // Raises std::invalid_argument "FilterSQP option 'kmax' must not exceed
  // the number of optimization variables" before the library is called,
  // and the first exception a callback caught.
  TevoOutput::OptimizerOutput solve() override;

  // n + m bounds: the scaled variables', the linear rows' in the scaled
  // variables, the scaled nonlinear rows'.
  void getBounds(std::vector<double>& blo, std::vector<double>& bup);
  // The Jacobian's structure constraint by constraint, linear rows first:
  // the 1-based variable index of every entry (increasing within a
  // constraint) and the m + 1 1-based starts of the constraints among the
  // entries (the last one nnz + 1); the entry counts of the linear and the
  // nonlinear structure.
  void buildGradientStructure(std::vector<int>& variableIndex, std::vector<int>& constraintStart,
                              int& nnzLinear, int& nnzNonLinear);

  const FilterSqpSettings& getSettings() const { return settings; }

 private:
  // Taken first and released last: the library holds state of this
  // wrapper (options, open units, the callback context) from its
  // construction to its destruction.
  NonReentrantSolverLock lock;
  FilterSqpSettings settings;
  FilterSQPLoader loader;
};

// The callbacks handed to the library.
void filterSqpObjfun(double* x, int* n, double* f, double* user, int* iuser, int* flag);
void filterSqpConfun(double* x, int* n, int* m, double* c, double* a, int* la, double* user,
                     int* iuser, int* flag);
void filterSqpGradient(int* n, int* m, int* mxa, double* x, double* a, int* la, int* maxa,
                       double* user, int* iuser, int* flag);
void filterSqpHessian(double* x, int* n, int* m, int* phase, double* lam, double* ws, int* lws,
                      double* user, int* iuser, int* l_hess, int* li_hess, int* flag);
void filterSqpGdotx(int* n, double* x, double* ws, int* lws, double* v);
