/*
 * Maps NPSOL's result codes onto Tevo's result flags, and wraps the library's four exports, which
 * the constructor resolves and the destructor releases. Scalars are copied into locals or
 * parameters so that their addresses can be handed over. readSpecsFile attaches the options file
 * to its unit, has the library read it, then detaches the unit.
 */
#include "optimizers/NPSOLLoader.hpp"

TevoOutput::ResultFlag resultFlagOfNpsolInform(int inform) {
  using Flag = TevoOutput::ResultFlag;
  switch (inform) {
    case NPSOL_OPTIMAL:
      return Flag::OK;
    case NPSOL_NOT_CONVERGED:
      return Flag::NOT_OPTIMAL;
    case NPSOL_INFEASIBLE_LINEAR:
    case NPSOL_INFEASIBLE_NONLINEAR:
      return Flag::INFEASIBLE;
    case NPSOL_ITERATION_LIMIT:
      return Flag::TOO_MANY_ITERATIONS;
    case NPSOL_WRONG_DERIVATIVES:
      return Flag::WRONG_GRADIENTS;
    default:
      return Flag::FAILED;
  }
}

NPSOLLoader::NPSOLLoader() : utils::Loader("npsol", "npsol502") {
  loadFunction(npsol, "npsol");
  loadFunction(openFileFunction, "np_openfile");
  loadFunction(closeFileFunction, "np_closefile");
  loadFunction(npfile, "npfile");
}

NPSOLLoader::~NPSOLLoader() {
  unload();
}

void NPSOLLoader::openFile(int unit, const std::string& name) {
  // The name goes with its length instead of relying on a terminator; the unit is passed by the
  // address of this copy.
  openFileFunction(&unit, name.data(), static_cast<int>(name.size()));
}

void NPSOLLoader::closeFile(int unit) {
  closeFileFunction(&unit);
}

void NPSOLLoader::readSpecsFile(int unit, const std::string& name) {
  openFile(unit, name);
  int inform = 0;
  npfile(&unit, &inform);
  closeFile(unit);
}

int callNpsol(NPSOLLoader& loader, int n, int nclin, int ncnln, int ldA, int ldJ, int ldR,
              double* A, double* bl, double* bu, NpsolConfun confun, NpsolObjfun objfun,
              int* istate, double* c, double* cJac, double* clamda, double* grad, double* R,
              double* x, int* iw, int leniw, double* w, int lenw) {
  // The library writes iter and objf, but only inform leaves this function; the final point and
  // multipliers come back through the caller's arrays.
  int inform = 0, iter = 0;
  double objf = 0.0;
  loader.npsol(&n, &nclin, &ncnln, &ldA, &ldJ, &ldR, A, bl, bu, confun, objfun, &inform, &iter,
               istate, c, cJac, clamda, &objf, grad, R, x, iw, &leniw, w, &lenw);
  return inform;
}
