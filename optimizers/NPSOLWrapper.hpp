#pragma once

// The NPSOL adapter: the discretised problem solved by the NPSOL library
// (NPSOLLoader.hpp) in its scaled form throughout: variables and their
// bounds, objective and gradient, nonlinear rows with their bounds and
// Jacobian, and the linear rows in the scaled variables (coefficients,
// bounds). The multipliers NPSOL reports are turned back into those of the
// plain problem.
//
// Options are read once, at construction: the option file
// "input/npsol.config" when it exists, the run's own options merged over it
// (SolverOptionFiles.hpp), written to the options file
// "input/npsol2.config", which the library reads.
//
// Files: the library writes its print file "npsol.out" and its summary file
// "npsol.temp" in the working directory; whenever the adapter gets control
// it copies what the library wrote to the summary since to channel 2 and
// empties the file.
//
// NPSOL is dense: the linear rows, the constraint Jacobian and the Hessian
// approximation are full n-column matrices, and the real workspace grows
// with n².
//
// The library calls back through plain functions, which reach the problem
// through process-wide state, and the library keeps the options it read and
// its file units process-wide: a wrapper holds the NonReentrantSolverLock
// from its construction to its destruction, so a wrapper on another thread
// waits. No exception crosses the library's frames: a callback that
// catches one asks NPSOL to stop, and the solve raises it again once the
// library returned.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/NPSOLLoader.hpp"
#include "optimizers/NonReentrantSolverLock.hpp"
#include "optimizers/SolverOptionFiles.hpp"

// The file the user's options are read from and the file generated
// for the library, below the working directory.
extern const char* const kNpsolOptionFile;
extern const char* const kNpsolSpecFile;
// The library's print and summary files in the working directory.
extern const char* const kNpsolPrintFile;
extern const char* const kNpsolSummaryFile;

// The mode an NPSOL callback receives (what is asked for) and may set (how
// the evaluation went).
enum NpsolCallbackMode : int {
  NPSOL_MODE_STOP = -2,    // set: stop the solver (an exception was caught)
  NPSOL_MODE_FAILED = -1,  // set: the problem could not be evaluated here
  NPSOL_MODE_VALUES = 0,
  NPSOL_MODE_DERIVATIVES = 1,
  NPSOL_MODE_BOTH = 2
};

// The 32 option names the adapter knows, each with the value kinds it
// admits. "Start objective check at variable" keeps its capital letter and
// so never matches a name the readers produce: it draws the warnings and is
// still passed on.
OptionKindTable buildNpsolOptionKinds();

class NPSOLWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // Loads the library, assembles the options, writes the options
  // file and lets the library read it, and opens the print and summary
  // files. Raises what the loader raises and the file-system errors of the
  // option assembly and of writing the options file.
  NPSOLWrapper(const std::shared_ptr<OptimizationProblem>& problem,
               const std::map<std::string, std::string>& options);
  NPSOLWrapper(const NPSOLWrapper&) = delete;
  NPSOLWrapper& operator=(const NPSOLWrapper&) = delete;
  // Detaches the print and summary files.
  ~NPSOLWrapper() override;

  // The result flag follows NPSOL's result code (resultFlagOfNpsolInform).
  // Raises the first exception a callback caught.
  TevoOutput::OptimizerOutput solve() override;

  // leniw = 3n + nclin + 2 ncnln; lenw = 2n² + n nclin + 2n ncnln + 20n +
  // 11 nclin + 21 ncnln (+ 1 without linear rows) with nonlinear rows,
  // 11 (nclin + 2n) with linear rows only, 20n + 1 without rows. Resizes
  // the workspaces to them.
  void computeWorkspaceSizes(int& leniw, int& lenw, int n, int nclin, int ncnln);
  // The linear rows' coefficients in the scaled variables, nclin x n by
  // columns, ldA = nclin; without linear rows ldA = 1 and n zeros.
  void getLinearConstraintMatrix(std::vector<double>& A, int& ldA);
  // The scaled nonlinear Jacobian at the start point, ncnln x n by columns,
  // ldJ = ncnln; without nonlinear rows ldJ = 1 and one zero.
  void getInitialConstraintJacobian(std::vector<double>& cJac, int& ldJ);
  // n + nclin + ncnln bounds: the scaled variables', the linear rows' in the
  // scaled variables, the scaled nonlinear rows'.
  void getBounds(std::vector<double>& bl, std::vector<double>& bu);

 private:
  // Taken first and released last: the library holds state of this
  // wrapper (options, open units, the callback context) from its
  // construction to its destruction.
  NonReentrantSolverLock lock;
  std::vector<int> iw;     // kept between solves
  std::vector<double> w;   // kept between solves
  int printUnit = 0;  // the print file's unit once opened
  NPSOLLoader loader;
};

// The callbacks handed to the library.
void npsolConfun(int* mode, int* ncnln, int* n, int* ldJ, int* needc, double* x, double* c,
                 double* cJac, int* nstate);
void npsolObjfun(int* mode, int* n, double* x, double* objf, double* objgrd, int* nstate);

// Copies what the library wrote to the summary file since the last relay
// to channel 2 (level 2), line by line (SummaryRelay.hpp), and empties the
// file; the library goes on writing into it. A file that cannot be opened
// gives no lines.
void relayNpsolSummary(const std::shared_ptr<Logger>& logger);
