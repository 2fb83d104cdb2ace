#pragma once

#include <string>
#include <vector>

#include <tevo/ModelInterface.hpp>

#include "core/Loader.hpp"

/// A Mavo model library loaded at run time with its sixteen exports resolved.
///
/// Argument groups shared by the exports: `condScratch` is an int array of
/// n_c zeros that the caller provides per call; `locks` and `conditions` are
/// the model object's arrays; n_x, n_p, n_c are the addresses of the model
/// object's counts.
class MavoLoader : public utils::Loader {
 public:
  // The types of the exports are those of their declarations in the header
  // that every model library compiles against, so the two cannot drift apart.
  using NumFunction = decltype(&::get_num_eqns);
  using NamesFunction = decltype(&::get_var_names);
  using InitFunction = decltype(&::init);
  using ResFunction = decltype(&::res);
  using ResCondFunction = decltype(&::res_cond);
  using EvalCondFunction = decltype(&::eval_cond);
  using ResBlockFunction = decltype(&::res_block);
  using T1ResBlockFunction = decltype(&::t1_res_block);
  using A1ResFunction = decltype(&::a1_res);
  using T1ResFunction = decltype(&::t1_res);
  using T2A1ResFunction = decltype(&::t2_a1_res);
  using JspResFunction = decltype(&::jsp_res);

  /// Loads the library and resolves the exports; raises
  /// utils::DllLoaderException naming the first export that is missing.
  explicit MavoLoader(const std::string& path);

  int getNumEquations();
  int getNumVariables();
  int getNumParameters();
  int getNumConditions();

  NumFunction get_num_eqns = nullptr;
  NumFunction get_num_vars = nullptr;
  NumFunction get_num_pars = nullptr;
  NumFunction get_num_cond = nullptr;
  NamesFunction get_var_names = nullptr;
  NamesFunction get_par_names = nullptr;
  InitFunction init = nullptr;
  ResFunction res = nullptr;
  ResCondFunction res_cond = nullptr;
  EvalCondFunction eval_cond = nullptr;
  ResBlockFunction res_block = nullptr;
  T1ResBlockFunction t1_res_block = nullptr;
  A1ResFunction a1_res = nullptr;
  T1ResFunction t1_res = nullptr;
  T2A1ResFunction t2_a1_res = nullptr;
  JspResFunction jsp_res = nullptr;

  std::string path;
};
