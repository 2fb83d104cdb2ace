#pragma once

// The NPSOL library, loaded at run time by name and never linked: the
// declarations of its entry points, the loader that resolves them and the
// call of the solver.
//
// Calling convention of the library: every scalar passes by address; the
// file name of np_openfile is followed by its length as an int passed by
// value. Matrices are dense and stored column by column with the leading
// dimension the call names (ldA, ldJ, ldR).

#include <string>

#include "core/Loader.hpp"
#include "optimizers/OptimizerOutput.hpp"

// The callbacks handed to "npsol". mode asks for values (0), derivatives
// (1) or both (2); the callback may set it to -1 (not defined at x: the
// solver tries a shorter step) or below -1 (stop the solve). nstate is 1 at
// the first call of a solve and 2 or more at its final calls. needc flags
// the rows the solver needs (all of them are delivered); cJac is ldJ x n.
using NpsolConfun = void (*)(int* mode, int* ncnln, int* n, int* ldJ, int* needc, double* x,
                             double* c, double* cJac, int* nstate);
using NpsolObjfun = void (*)(int* mode, int* n, double* x, double* objf, double* objgrd,
                             int* nstate);

// The four exports.
using NpsolFunction = void (*)(int* n, int* nclin, int* ncnln, int* ldA, int* ldJ, int* ldR,
                               double* A, double* bl, double* bu, NpsolConfun confun,
                               NpsolObjfun objfun, int* inform, int* iter, int* istate, double* c,
                               double* cJac, double* clamda, double* objf, double* grad, double* R,
                               double* x, int* iw, int* leniw, double* w, int* lenw);
using NpOpenFileFunction = void (*)(int* unit, const char* name, int nameLength);
using NpCloseFileFunction = void (*)(int* unit);
using NpfileFunction = void (*)(int* unit, int* inform);

// NPSOL's result codes, as far as Tevo tells them apart.
enum NpsolInform : int {
  NPSOL_OPTIMAL = 0,
  NPSOL_NOT_CONVERGED = 1,  // optimality conditions met, but the iterates did not settle
  NPSOL_INFEASIBLE_LINEAR = 2,
  NPSOL_INFEASIBLE_NONLINEAR = 3,
  NPSOL_ITERATION_LIMIT = 4,
  NPSOL_WRONG_DERIVATIVES = 7
};

// 0 OK; 1 NOT_OPTIMAL; 2, 3 INFEASIBLE; 4 TOO_MANY_ITERATIONS; 7
// WRONG_GRADIENTS; any other code (a stopped solve, bad input, numerical
// difficulties) FAILED.
TevoOutput::ResultFlag resultFlagOfNpsolInform(int inform);

// One loaded NPSOL library: the one the calling thread's override table
// names for the key "npsol", else "npsol502" through the loader's search.
class NPSOLLoader : public utils::Loader {
 public:
  // Raises utils::DllLoaderException when the library does not load or
  // lacks one of the four exports.
  NPSOLLoader();
  ~NPSOLLoader() override;

  // Attaches the file `name` to `unit` / detaches the unit.
  void openFile(int unit, const std::string& name);
  void closeFile(int unit);
  // The library reads the options file `name` through `unit`; the
  // unit is detached again afterwards. The library's report is not read.
  void readSpecsFile(int unit, const std::string& name);

  NpsolFunction npsol = nullptr;
  NpOpenFileFunction openFileFunction = nullptr;
  NpCloseFileFunction closeFileFunction = nullptr;
  NpfileFunction npfile = nullptr;
};

// One solve. A is ldA x n, cJac ldJ x n and R ldR x n, column by column;
// bl, bu, istate and clamda have n + nclin + ncnln entries (variables,
// linear rows, nonlinear rows), c ncnln, grad and x n. Returns the
// library's result code.
int callNpsol(NPSOLLoader& loader, int n, int nclin, int ncnln, int ldA, int ldJ, int ldR,
              double* A, double* bl, double* bu, NpsolConfun confun, NpsolObjfun objfun,
              int* istate, double* c, double* cJac, double* clamda, double* grad, double* R,
              double* x, int* iw, int leniw, double* w, int lenw);
