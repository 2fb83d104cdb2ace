#pragma once

#include <string>
#include <vector>

#include "core/Loader.hpp"

class jsp;

/// A Mavo model library loaded at run time with its sixteen exports resolved.
///
/// Argument groups shared by the exports: `condScratch` is an int array of
/// n_c zeros that the caller provides per call; `locks` and `conditions` are
/// the model object's arrays; n_x, n_p, n_c are the addresses of the model
/// object's counts.
class MavoLoader : public utils::Loader {
 public:
  using NumFunction = void (*)(int*);
  using NamesFunction = void (*)(std::vector<std::string>&);
  using InitFunction = void (*)(double*, double*, int*, int*, int*);
  using ResFunction = void (*)(double*, const double*, const double*, const double*, int*, int*,
                               int*, int*, int*, int*);
  using ResCondFunction = void (*)(double*, const double*, const double*, const double*, int*,
                                   int*, int*);
  using EvalCondFunction = void (*)(int*, const double*, const double*, const double*, int*,
                                    int*, int*);
  using ResBlockFunction = void (*)(double*, const double*, const double*, const double*, int*,
                                    int*, int*, int*, int*, int*, int*, int*);
  using T1ResBlockFunction = void (*)(double*, double*, const double*, const double*,
                                      const double*, const double*, const double*,
                                      const double*, int*, int*, int*, int*, int*, int*, int*,
                                      int*);
  using A1ResFunction = void (*)(int, double*, double*, const double*, double*, const double*,
                                 double*, const double*, double*, int*, int*, int*, int*, int*,
                                 int*);
  using T1ResFunction = void (*)(double*, double*, const double*, const double*, const double*,
                                 const double*, const double*, const double*, int*, int*, int*,
                                 int*, int*, int*);
  using T2A1ResFunction = void (*)(int, double*, double*, double*, double*, const double*,
                                   const double*, double*, double*, const double*, const double*,
                                   double*, double*, const double*, const double*, double*,
                                   double*, int*, int*, int*, int*, int*, int*);
  using JspResFunction = void (*)(jsp*, jsp*, jsp*, jsp*, int*, int*, int*, int*, int*, int*);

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
