/*
 * Resolves the sixteen exports of a model library by name when the loader is built. Each count is
 * read by calling its export with an output argument.
 */
#include "model/MavoLoader.hpp"

MavoLoader::MavoLoader(const std::string& pathIn) : utils::Loader(pathIn), path(pathIn) {
  // The order of resolution decides which missing export is reported.
  loadFunction(get_num_eqns, "get_num_eqns");
  loadFunction(get_num_vars, "get_num_vars");
  loadFunction(get_num_pars, "get_num_pars");
  loadFunction(get_num_cond, "get_num_cond");
  loadFunction(get_var_names, "get_var_names");
  loadFunction(get_par_names, "get_par_names");
  loadFunction(init, "init");
  loadFunction(res, "res");
  loadFunction(res_block, "res_block");
  loadFunction(res_cond, "res_cond");
  loadFunction(eval_cond, "eval_cond");
  loadFunction(t1_res_block, "t1_res_block");
  loadFunction(a1_res, "a1_res");
  loadFunction(t1_res, "t1_res");
  loadFunction(t2_a1_res, "t2_a1_res");
  loadFunction(jsp_res, "jsp_res");
}

namespace {
// n starts at 0, so an export that writes nothing reads as zero; for get_num_vars, checkedCounts
// then rejects the model for having no states.
int callCount(MavoLoader::NumFunction f) {
  int n = 0;
  f(&n);
  return n;
}
}  // namespace

int MavoLoader::getNumEquations() { return callCount(get_num_eqns); }
int MavoLoader::getNumVariables() { return callCount(get_num_vars); }
int MavoLoader::getNumParameters() { return callCount(get_num_pars); }
int MavoLoader::getNumConditions() { return callCount(get_num_cond); }
