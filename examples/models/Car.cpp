// A Mavo model library, written out by hand: a car on a line and the energy
// its control spends,
//
//   x' = v           position
//   v' = u           speed, driven by the control u
//   J' = u^2 / 2     control energy spent since the start
//
// with the states (x, v, J) and the parameter u. As residuals
// F(xdot, x, p) = 0:
//
//   F_x = xdot_x - v
//   F_v = xdot_v - u
//   F_J = xdot_J - u^2 / 2
//
// Every state is differential. At the start x = v = J = 0, and u = 1 until a
// host sets it.
//
// The sixteen exports that Tevo calls follow from these three lines; what
// each must do is in <tevo/ModelInterface.hpp>, whose declarations also make
// the compiler check every signature below. The tangent, the adjoint and the
// second-order adjoint are the derivatives of the residuals written out; the
// only nonlinear term is u^2 / 2, with dF_J/du = -u and d2F_J/du2 = -1.
//
// To write a model of your own, keep the exports and change the parts marked
// "model": the sizes and names, the start values, and the four functions in
// the anonymous namespace.

#include <string>
#include <vector>

#include <tevo/ModelInterface.hpp>

namespace {

// model: sizes and the positions of the states and the parameter in the
// arrays Tevo passes (xdot and x by state, p by parameter).
constexpr int kNumStates = 3;
constexpr int kNumParameters = 1;
enum State { kX, kV, kJ };
enum Parameter { kU };

// model: the residuals F(xdot, x, p).
void residuals(double* r, const double* xdot, const double* x, const double* p) {
  r[kX] = xdot[kX] - x[kV];
  r[kV] = xdot[kV] - p[kU];
  r[kJ] = xdot[kJ] - 0.5 * p[kU] * p[kU];
}

// model: the directional derivative of the residuals at (xdot, x, p) along
// (dxdot, dx, dp).
void tangent(double* dr, const double* p, const double* dxdot, const double* dx, const double* dp) {
  dr[kX] = dxdot[kX] - dx[kV];
  dr[kV] = dxdot[kV] - dp[kU];
  dr[kJ] = dxdot[kJ] - p[kU] * dp[kU];
}

// model: adds lambda^T dF/dxdot, lambda^T dF/dx and lambda^T dF/dp to the
// three adjoints (the transpose of the tangent).
void addAdjoint(const double* lambda, const double* p, double* axdot, double* ax, double* ap) {
  axdot[kX] += lambda[kX];
  axdot[kV] += lambda[kV];
  axdot[kJ] += lambda[kJ];
  ax[kV] -= lambda[kX];
  ap[kU] -= lambda[kV] + p[kU] * lambda[kJ];
}

// model: the sparsity pattern. Each residual combines, with + and -, the
// inputs it depends on; the values play no part.
void pattern(jsp* r, const jsp* xdot, const jsp* x, const jsp* p) {
  r[kX] = xdot[kX] - x[kV];
  r[kV] = xdot[kV] - p[kU];
  r[kJ] = xdot[kJ] - p[kU];
}

}  // namespace

extern "C" {

void get_num_eqns(int* n_eq) {
  *n_eq = kNumStates;
}
void get_num_vars(int* n_x) {
  *n_x = kNumStates;
}
void get_num_pars(int* n_p) {
  *n_p = kNumParameters;
}
// No switching functions: conditions are for models Tevo does not run.
void get_num_cond(int* n_c) {
  *n_c = 0;
}

// model: the names, in the order of State and Parameter.
void get_var_names(std::vector<std::string>& names) {
  names.push_back("x");
  names.push_back("v");
  names.push_back("J");
}
void get_par_names(std::vector<std::string>& names) {
  names.push_back("u");
}

// model: the start values (x and p arrive zeroed).
void init(double* x, double* p, int*, int*, int*) {
  x[kX] = 0.0;
  x[kV] = 0.0;
  x[kJ] = 0.0;
  p[kU] = 1.0;
}

void res(double* r, const double* xdot, const double* x, const double* p, int*, int*, int*, int*,
         int*, int*) {
  residuals(r, xdot, x, p);
}

void res_block(double* r, const double* xdot, const double* x, const double* p, int*, int*, int*,
               int*, int*, int*, int* nBlock, int* equations) {
  double all[kNumStates];
  residuals(all, xdot, x, p);
  for (int i = 0; i < *nBlock; ++i)
    r[i] = all[equations[i]];
}

void res_cond(double*, const double*, const double*, const double*, int*, int*, int*) {}
void eval_cond(int*, const double*, const double*, const double*, int*, int*, int*) {}

void t1_res(double* r, double* t1_r, const double* xdot, const double* t1_xdot, const double* x,
            const double* t1_x, const double* p, const double* t1_p, int*, int*, int*, int*, int*,
            int*) {
  residuals(r, xdot, x, p);
  tangent(t1_r, p, t1_xdot, t1_x, t1_p);
}

void t1_res_block(double* r, double* t1_r, const double* xdot, const double* t1_xdot,
                  const double* x, const double* t1_x, const double* p, const double* t1_p, int*,
                  int*, int*, int*, int*, int*, int* nBlock, int* equations) {
  double all[kNumStates], allTangent[kNumStates];
  residuals(all, xdot, x, p);
  tangent(allTangent, p, t1_xdot, t1_x, t1_p);
  for (int i = 0; i < *nBlock; ++i) {
    r[i] = all[equations[i]];
    t1_r[i] = allTangent[equations[i]];
  }
}

void a1_res(int, double* r, double* a1_r, const double* xdot, double* a1_xdot, const double* x,
            double* a1_x, const double* p, double* a1_p, int*, int*, int*, int*, int*, int*) {
  residuals(r, xdot, x, p);
  addAdjoint(a1_r, p, a1_xdot, a1_x, a1_p);
}

// The adjoint, and its derivative along the directions: the adjoint of the
// direction t2_a1_r, plus the part that the point's direction makes through
// the second derivative d2F_J/du2 = -1.
void t2_a1_res(int, double* r, double* t2_r, double* a1_r, double* t2_a1_r, const double* xdot,
               const double* t2_xdot, double* a1_xdot, double* t2_a1_xdot, const double* x,
               const double* t2_x, double* a1_x, double* t2_a1_x, const double* p,
               const double* t2_p, double* a1_p, double* t2_a1_p, int*, int*, int*, int*, int*,
               int*) {
  residuals(r, xdot, x, p);
  tangent(t2_r, p, t2_xdot, t2_x, t2_p);
  addAdjoint(a1_r, p, a1_xdot, a1_x, a1_p);
  addAdjoint(t2_a1_r, p, t2_a1_xdot, t2_a1_x, t2_a1_p);
  t2_a1_p[kU] -= a1_r[kJ] * t2_p[kU];
}

void jsp_res(jsp* r, jsp* xdot, jsp* x, jsp* p, int*, int*, int*, int*, int*, int*) {
  pattern(r, xdot, x, p);
}

}  // extern "C"
