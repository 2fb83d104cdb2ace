#pragma once

// The SNOPT adapter: the discretised problem solved by the SNOPT library
// (SNOPTLoader.hpp), in its scaled form throughout: variables, bounds,
// objective, gradient, nonlinear rows and their Jacobian, and the linear
// rows in the scaled variables (coefficients and bounds).
//
// Options are set once, at construction: the built-in defaults, or the
// option file "input/snopt.config" when it exists, with the run's own
// options merged over them (SolverOptionFiles.hpp), one "snset" line each.
// The run option "timeout" (seconds) also stops the solver from the
// constraint callback once it has passed.
//
// Files: the library writes a summary file, named once per process from
// the time of day ("HHMMSS.uuuuuu.log" in the working directory), opened
// by the first wrapper and deleted when the last one goes; whenever the
// adapter gets control it copies what the library wrote there since to
// channel 2 and empties the file. A print file is written only when the
// option "print file" names one.
//
// The library calls back through plain functions, which reach the problem
// through process-wide state, and its file units are process-wide: a wrapper
// holds the NonReentrantSolverLock from its construction to its
// destruction, so a wrapper on another thread waits. No exception crosses
// the library's frames: a callback that catches one asks SNOPT to stop
// (mode -2), and the solve raises it again once the library returned.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optimizers/GenericOptimizer.hpp"
#include "optimizers/NonReentrantSolverLock.hpp"
#include "optimizers/SNOPTLoader.hpp"

// The mode a SNOPT callback receives (what is asked for) and may set (how
// the evaluation went).
enum SnoptCallbackMode : int {
  SNOPT_MODE_STOP = -2,    // set: stop the solver (timeout, an exception)
  SNOPT_MODE_FAILED = -1,  // set: the problem could not be evaluated here
  SNOPT_MODE_VALUES = 0,
  SNOPT_MODE_DERIVATIVES = 1,
  SNOPT_MODE_BOTH = 2
};

// The file the options are read from, below the working directory.
extern const char* const kSnoptOptionFile;

// 0, 1, 2 OK; 3, 41 NOT_OPTIMAL; 10 to 14, 43 INFEASIBLE; 30 to 33
// TOO_MANY_ITERATIONS; 51, 52 WRONG_GRADIENTS; any other FAILED.
TevoOutput::ResultFlag resultFlagOfSnoptInform(int inform);

// The built-in options, used when there is no option file.
std::map<std::string, std::string> snoptDefaultOptions();

// The summary file name of the process ("snopt.log" until the first wrapper
// was built).
const std::string& snoptSummaryFileNameInUse();

class SNOPTWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // Loads the library, assembles and sets the options, opens the files and
  // sizes the workspaces for the problem. Raises what the loader raises,
  // the file-system errors of the option assembly, std::runtime_error
  // "Length of option string is too large." for an option line (name, tab,
  // value) over 72 characters and "Invalid timeout value: '<value>'" for a
  // timeout that does not start with a number; files opened so far are
  // closed again then.
  SNOPTWrapper(std::shared_ptr<OptimizationProblem> problem,
               const std::map<std::string, std::string>& options);
  SNOPTWrapper(const SNOPTWrapper&) = delete;
  SNOPTWrapper& operator=(const SNOPTWrapper&) = delete;
  // Closes the print file; the last wrapper of the process also closes and
  // deletes the summary file.
  ~SNOPTWrapper() override;

  // Raises NoJacobianForSNOPTException for a constraint Jacobian without
  // entries (a problem without constraints among others),
  // NonExistingFileException when the summary file is gone at a relay, and
  // the first exception a callback caught.
  TevoOutput::OptimizerOutput solve() override;

  // Workspaces for n variables and m constraint rows: 40000 characters,
  // max(1100 (n + m), 550) integers, max(2200 (n + m), 500) reals.
  void allocateWorkspace(int n, int m);
  // The nonlinear Jacobian structure with the linear rows below it, in
  // compressed columns: values (the linear rows' constant coefficients in
  // the scaled variables),
  // 1-based row indices and n + 1 1-based column starts.
  void buildJacobianStructure(std::vector<double>& values, std::vector<int>& rowIndices,
                              std::vector<int>& columnStarts);
  // n + m bounds: scaled variables, scaled nonlinear rows, linear rows in
  // the scaled variables.
  void getBounds(std::vector<double>& lower, std::vector<double>& upper);

 private:
  // Detaches the print file and, for the last wrapper, the summary file
  // (which is then deleted).
  void closeFiles(bool lastWrapper);

  // Taken first and released last: the library holds state of this
  // wrapper (options, open units, the callback context) from its
  // construction to its destruction.
  NonReentrantSolverLock lock;

  std::vector<char> characterWorkspace;
  std::vector<int> integerWorkspace;
  std::vector<double> realWorkspace;
  int printUnit = 0;     // 0: no print file
  double timeout = 0.0;  // seconds; 0: none
  std::int64_t startTime = 0;
  SNOPTLoader loader;
};

// The callbacks handed to the library.
void snoptFuncon(int* mode, int* nnCon, int* nnJac, int* neJac, double* x, double* fCon,
                 double* gCon, int* nState, char* cu, int* lencu, int* iu, int* leniu, double* ru,
                 int* lenru, SnoptTextLength cuLength);
void snoptFunobj(int* mode, int* nnObj, double* x, double* fObj, double* gObj, int* nState,
                 char* cu, int* lencu, int* iu, int* leniu, double* ru, int* lenru,
                 SnoptTextLength cuLength);

// Copies what the library wrote to the summary file since the last relay
// to channel 2 (level 2), line by line, and empties the file; the library
// goes on writing into it. Raises NonExistingFileException when the file is
// missing.
void relaySnoptSummary(const std::shared_ptr<Logger>& logger);
