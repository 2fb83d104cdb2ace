// What a Mavo model library compiles against: the sparsity-pattern number
// `jsp` and the declarations of the sixteen functions the library exports.
//
// A Mavo model library is a shared library compiled from one model, a system
// of differential-algebraic equations
//
//   F(xdot, x, p) = 0,   n_eq equations in
//     x     the n_x states, differential and algebraic (a state is
//           differential when some equation depends on its derivative),
//     xdot  their derivatives, one per state (those of algebraic states are
//           never read),
//     p     the n_p parameters (controls, time-invariant parameters).
//
// There are as many equations as states (n_eq = n_x), and as many
// differential equations (those that depend on some derivative) as
// differential states. Time does not enter F; a model that needs it carries
// a clock state t with t' = 1. Tevo loads the library at run time from the
// path in UserInput::StageInput::eso.model and calls the exports below by
// their undecorated (extern "C") names; a stage's parameters, constraints and
// objective name the model's states and parameters as get_var_names and
// get_par_names give them.
//
// Include this header in the model's source: its declarations make the
// compiler check every definition against the signature Tevo calls it with,
// and export it also when the library is built with hidden visibility.
//
// Arguments every evaluation receives:
//   condScratch, locks, conditions  int arrays of n_c entries (at least one
//       entry each): condition states and locks of the model's switching
//       functions. Tevo refuses models with conditions (n_c > 0) when it
//       builds a stage, so a model for Tevo reports n_c = 0 and ignores them.
//   n_x, n_p, n_c  the addresses of Tevo's copies of the three counts; read
//       them if you like, never write through them.
//   Value arrays: xdot and x hold n_x entries, p holds n_p, residual arrays
//       n_eq. A direction (t1_*, t2_*) or an adjoint (a1_*, t2_a1_*) has the
//       size of the array it is named after: t1_x and a1_x n_x entries,
//       a1_res and t2_a1_res n_eq, and so on.
//
// The derivatives must be exact (to round-off): Tevo's Jacobians, gradients
// and second-order information are built from t1_res, a1_res and t2_a1_res.
// A residual must not branch on values either, so that the dependencies that
// jsp_res reports hold at every point.
//
// The two name exports and jsp_res pass C++ library types
// (std::vector<std::string>, and jsp, which holds a std::vector): the model
// library and the program that loads Tevo must use the same C++ standard
// library with the same ABI, so build the model with the same compiler (and
// the same -D_GLIBCXX_USE_CXX11_ABI setting, when you change it) as the host.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

/// Sparsity-pattern number: a value and the ascending set of the indices of
/// the inputs it depends on. Sums and differences unite the sets, assignment
/// from a double makes a constant (no indices). In jsp_res Tevo seeds x[i]
/// with {i}, p[j] with {n_x + j} and xdot[i] with {n_x + n_p + i}; each
/// residual combines, with + and -, the inputs it depends on.
class jsp {
 public:
  jsp() = default;
  jsp(const jsp&) = default;
  jsp& operator=(const jsp&) = default;

  /// A constant: the value, no dependencies.
  jsp& operator=(double v) {
    value = v;
    indexSet.clear();
    return *this;
  }

  double getValue() const { return value; }
  /// Ascending, without repetitions.
  const std::vector<int>& getIndices() const { return indexSet; }
  int getNumIndices() const { return static_cast<int>(indexSet.size()); }
  /// Makes the number depend on exactly one variable.
  void setIndex(int index) { indexSet.assign(1, index); }

  /// A number with the value v and the union of the two sets.
  static jsp unite(double v, const jsp& a, const jsp& b) {
    jsp result;
    result.value = v;
    result.indexSet.reserve(a.indexSet.size() + b.indexSet.size());
    std::set_union(a.indexSet.begin(), a.indexSet.end(), b.indexSet.begin(), b.indexSet.end(),
                   std::back_inserter(result.indexSet));
    return result;
  }

  friend jsp operator+(const jsp& a, const jsp& b) { return unite(a.value + b.value, a, b); }
  friend jsp operator-(const jsp& a, const jsp& b) { return unite(a.value - b.value, a, b); }

 private:
  double value = 0.0;
  std::vector<int> indexSet;
};

#if defined(__GNUC__) || defined(__clang__)
#define TEVO_MODEL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TEVO_MODEL_EXPORT extern "C"
#endif

// The sixteen exports. None returns a value; each writes its results through
// its pointer arguments. A model library defines every one of them.

/// Writes the number of equations n_eq (equal to n_x).
TEVO_MODEL_EXPORT void get_num_eqns(int* n_eq);
/// Writes the number of states n_x.
TEVO_MODEL_EXPORT void get_num_vars(int* n_x);
/// Writes the number of parameters n_p.
TEVO_MODEL_EXPORT void get_num_pars(int* n_p);
/// Writes the number of conditions n_c (0 for a model Tevo can run).
TEVO_MODEL_EXPORT void get_num_cond(int* n_c);

/// Appends the n_x state names, in state order, to names (which may already
/// hold names: append, do not clear).
TEVO_MODEL_EXPORT void get_var_names(std::vector<std::string>& names);
/// Appends the n_p parameter names, in parameter order, to names.
TEVO_MODEL_EXPORT void get_par_names(std::vector<std::string>& names);

/// Writes the initial values of all states into x and the default values of
/// all parameters into p; both arrive filled with zeros.
TEVO_MODEL_EXPORT void init(double* x, double* p, int* n_x, int* n_p, int* n_c);

/// Writes the n_eq residuals res = F(xdot, x, p).
TEVO_MODEL_EXPORT void res(double* res, const double* xdot, const double* x, const double* p,
                           int* condScratch, int* locks, int* conditions, int* n_x, int* n_p,
                           int* n_c);

/// Writes the residual of equation equations[i] into res[i], for
/// i < *nBlock.
TEVO_MODEL_EXPORT void res_block(double* res, const double* xdot, const double* x, const double* p,
                                 int* condScratch, int* locks, int* conditions, int* n_x, int* n_p,
                                 int* n_c, int* nBlock, int* equations);

/// Writes the n_c switching-function values (nothing when n_c = 0).
TEVO_MODEL_EXPORT void res_cond(double* values, const double* xdot, const double* x,
                                const double* p, int* n_x, int* n_p, int* n_c);

/// Writes into the array given the n_c condition states that hold at the
/// point (nothing when n_c = 0).
TEVO_MODEL_EXPORT void eval_cond(int* conditions, const double* xdot, const double* x,
                                 const double* p, int* n_x, int* n_p, int* n_c);

/// For i < *nBlock, with e = equations[i]: res[i] = F_e and t1_res[i] its
/// directional derivative
///   dF_e/dxdot t1_xdot + dF_e/dx t1_x + dF_e/dp t1_p.
/// Tevo asks for single nonzeros of the Jacobian this way.
TEVO_MODEL_EXPORT void t1_res_block(double* res, double* t1_res, const double* xdot,
                                    const double* t1_xdot, const double* x, const double* t1_x,
                                    const double* p, const double* t1_p, int* condScratch,
                                    int* locks, int* conditions, int* n_x, int* n_p, int* n_c,
                                    int* nBlock, int* equations);

/// Adjoint (reverse) derivative; mode is 1. With lambda = a1_res (n_eq
/// entries, read only) ADDS
///   lambda^T dF/dxdot to a1_xdot,  lambda^T dF/dx to a1_x,
///   lambda^T dF/dp to a1_p.
/// Tevo zeroes the three before the call. res is a work array of n_eq
/// entries (the residuals may be written there; Tevo does not read it).
TEVO_MODEL_EXPORT void a1_res(int mode, double* res, double* a1_res, const double* xdot,
                              double* a1_xdot, const double* x, double* a1_x, const double* p,
                              double* a1_p, int* condScratch, int* locks, int* conditions, int* n_x,
                              int* n_p, int* n_c);

/// Tangent (forward) derivative of all equations:
///   t1_res = dF/dxdot t1_xdot + dF/dx t1_x + dF/dp t1_p.
/// res is a work array of n_eq entries (Tevo does not read it). Tevo builds
/// its Jacobians from calls with unit directions.
TEVO_MODEL_EXPORT void t1_res(double* res, double* t1_res, const double* xdot,
                              const double* t1_xdot, const double* x, const double* t1_x,
                              const double* p, const double* t1_p, int* condScratch, int* locks,
                              int* conditions, int* n_x, int* n_p, int* n_c);

/// Second order (tangent over adjoint); mode is 1. With lambda = a1_res and
/// its direction t2_lambda = t2_a1_res (both read only), and the direction
/// (t2_xdot, t2_x, t2_p) of the point z = (xdot, x, p), ADDS
///   the first-order adjoints, as a1_res does, to a1_xdot, a1_x, a1_p, and
///   their derivatives along the directions,
///     t2_lambda^T dF/dz + lambda^T (d2F/dz2) t2_z   (per input z),
///   to t2_a1_xdot, t2_a1_x, t2_a1_p.
/// Tevo zeroes the six outputs before the call. res and t2_res are work
/// arrays of n_eq entries (the residuals and their tangent may be written
/// there; Tevo does not read them).
TEVO_MODEL_EXPORT void t2_a1_res(int mode, double* res, double* t2_res, double* a1_res,
                                 double* t2_a1_res, const double* xdot, const double* t2_xdot,
                                 double* a1_xdot, double* t2_a1_xdot, const double* x,
                                 const double* t2_x, double* a1_x, double* t2_a1_x, const double* p,
                                 const double* t2_p, double* a1_p, double* t2_a1_p,
                                 int* condScratch, int* locks, int* conditions, int* n_x, int* n_p,
                                 int* n_c);

/// The residuals on sparsity-pattern numbers: xdot, x and p arrive seeded
/// (see jsp); each res[i] must end with the indices of every input that
/// equation i depends on anywhere, and no others. Tevo calls it once when it
/// loads the model and derives from it which states are differential, the
/// Jacobians' sparsity and the column colouring.
TEVO_MODEL_EXPORT void jsp_res(jsp* res, jsp* xdot, jsp* x, jsp* p, int* condScratch, int* locks,
                               int* conditions, int* n_x, int* n_p, int* n_c);
