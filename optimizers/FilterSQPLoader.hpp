#pragma once

// The filterSQP library, loaded at run time by name and never linked: the
// declarations of its entry point and callbacks, the loader that resolves
// it and the call of the solver.
//
// Every scalar passes by address. Indices in the arrays the library reads
// (la) count from 1.

#include "core/Loader.hpp"

// The callbacks handed to "filtersqp"; each sets *flag to 0 for success and
// to 1 for a point where the problem cannot be evaluated.
//   objfun:   the objective f at x.
//   confun:   the m constraint values c at x.
//   gradient: the objective gradient and the constraint Jacobian at x into
//             a, laid out as la describes.
//   hessian:  the Hessian of the Lagrangian with the weights lam (n bound
//             multipliers, then the m rows'), the objective weighted 1 in
//             phase 2 and 0 in phase 1, stored in the workspaces ws and lws;
//             *l_hess and *li_hess receive the numbers of their entries used.
//   gdotx:    v := the stored Hessian times x.
using FilterSqpObjfun = void (*)(double* x, int* n, double* f, double* user, int* iuser, int* flag);
using FilterSqpConfun = void (*)(double* x, int* n, int* m, double* c, double* a, int* la,
                                 double* user, int* iuser, int* flag);
using FilterSqpGradient = void (*)(int* n, int* m, int* mxa, double* x, double* a, int* la,
                                   int* maxa, double* user, int* iuser, int* flag);
using FilterSqpHessian = void (*)(double* x, int* n, int* m, int* phase, double* lam, double* ws,
                                  int* lws, double* user, int* iuser, int* l_hess, int* li_hess,
                                  int* flag);
using FilterSqpGdotx = void (*)(int* n, double* x, double* ws, int* lws, double* v);

// The export, 35 arguments.
using FilterSqpFunction = void (*)(int* n, int* m, int* kmax, int* maxa, int* maxf, int* mlp,
                                   int* mxwk, int* mxiwk, int* iprint, int* nout, int* ifail,
                                   double* rho, double* x, double* c, double* f, double* fmin,
                                   double* blo, double* bup, double* s, double* a, int* la,
                                   double* ws, int* lws, double* lam, char* cstype, double* user,
                                   int* iuser, int* max_iter, int* istat, double* rstat,
                                   FilterSqpObjfun objfun, FilterSqpConfun confun,
                                   FilterSqpGradient gradient, FilterSqpHessian hessian,
                                   FilterSqpGdotx gdotx);

// The values of the solver's settings that are handed over unchanged.
struct FilterSqpSettings {
  int kmax = 0;  // the dimension of the null space the solver may use (at most n)
  int maxf = 100;
  int mlp = 100;
  int mxwk = 100000;   // length of the real workspace ws
  int mxiwk = 100000;  // length of the integer workspace lws
  int iprint = 1;
  int nout = 12;
  int max_iter = 150;
  double rho = 10.0;
  double fmin = -1e20;
};

// The arrays of one call, sized by the caller (FilterSQPWrapper.hpp).
struct FilterSqpArrays {
  double* x;
  double* c;
  double* blo;
  double* bup;
  double* s;
  double* a;
  int* la;
  double* ws;
  int* lws;
  double* lam;
  char* cstype;
  double* user;
  int* iuser;
  int* istat;
  double* rstat;
};

// One loaded filterSQP library: the one the calling thread's override table
// names for the key "filter_sqp", else "filterSQP" through the loader's
// search.
class FilterSQPLoader : public utils::Loader {
 public:
  // Raises utils::DllLoaderException when the library does not load or
  // lacks "filtersqp".
  FilterSQPLoader();
  ~FilterSQPLoader() override;

  FilterSqpFunction filtersqp = nullptr;
};

// One solve of n variables and m rows with maxa entries in a; the settings'
// kmax must be the number the solver is to use. Returns ifail, the
// library's exit code.
int callFilterSqp(FilterSQPLoader& loader, int n, int m, int maxa, const FilterSqpSettings& settings,
                  const FilterSqpArrays& arrays, FilterSqpObjfun objfun, FilterSqpConfun confun,
                  FilterSqpGradient gradient, FilterSqpHessian hessian, FilterSqpGdotx gdotx);
