/*
 * Resolves the filterSQP entry point from a library loaded at run time and calls it, passing every
 * scalar by address.
 */
#include "optimizers/FilterSQPLoader.hpp"

FilterSQPLoader::FilterSQPLoader() : utils::Loader("filter_sqp", "filterSQP") {
  loadFunction(filtersqp, "filtersqp");
}

FilterSQPLoader::~FilterSQPLoader() {
  unload();
}

int callFilterSqp(FilterSQPLoader& loader, int n, int m, int maxa, const FilterSqpSettings& settings,
                  const FilterSqpArrays& arrays, FilterSqpObjfun objfun, FilterSqpConfun confun,
                  FilterSqpGradient gradient, FilterSqpHessian hessian, FilterSqpGdotx gdotx) {
  // The library takes every scalar by address and may write to them.
  FilterSqpSettings passed = settings;
  int ifail = 0;
  double f = 0.0;
  loader.filtersqp(&n, &m, &passed.kmax, &maxa, &passed.maxf, &passed.mlp, &passed.mxwk,
                   &passed.mxiwk, &passed.iprint, &passed.nout, &ifail, &passed.rho, arrays.x,
                   arrays.c, &f, &passed.fmin, arrays.blo, arrays.bup, arrays.s, arrays.a,
                   arrays.la, arrays.ws, arrays.lws, arrays.lam, arrays.cstype, arrays.user,
                   arrays.iuser, &passed.max_iter, arrays.istat, arrays.rstat, objfun, confun,
                   gradient, hessian, gdotx);
  // Only the library's exit code is returned.
  return ifail;
}
