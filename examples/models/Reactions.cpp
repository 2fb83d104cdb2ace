// A Mavo model library, written out by hand, for fitting rate constants to
// measurements: two first-order reactions in a row, A -> B -> C,
//
//   A' = -k1 A
//   B' =  k1 A - k2 B
//   C' =  k2 B
//
// with the rate constants k1 and k2 (1/h) carried as states with a zero
// derivative, so that a stage's INITIAL parameters set them and a mapping
// hands them on to the next stage, and the algebraic state r, the squared
// residual of the three species against the measured values mA, mB and mC
// (parameters, set by each stage to what was measured at its end):
//
//   0 = r - (A - mA)^2 - (B - mB)^2 - (C - mC)^2.
//
// The states are (A, B, C, k1, k2, r), the parameters (mA, mB, mC). As
// residuals F(xdot, x, p) = 0:
//
//   F_A  = A' + k1 A
//   F_B  = B' - k1 A + k2 B
//   F_C  = C' - k2 B
//   F_k1 = k1'
//   F_k2 = k2'
//   F_r  = r - (A - mA)^2 - (B - mB)^2 - (C - mC)^2
//
// At the start A = 1, B = C = 0, k1 = k2 = 0.1, the measurements 0 and r
// consistent with them.
//
// The sixteen exports follow <tevo/ModelInterface.hpp> as in models/Car.cpp.
// The nonlinear terms are the products k1 A, k2 B and the squares in F_r;
// their second derivatives (d2/dk1 dA = 1, d2/dk2 dB = 1, d2/dA2 = -2 in
// F_r, and so on) make the second-order adjoint's extra terms.

#include <string>
#include <vector>

#include <tevo/ModelInterface.hpp>

namespace {

constexpr int kNumStates = 6;
constexpr int kNumParameters = 3;
enum State { kA, kB, kC, kK1, kK2, kR };
enum Parameter { kMA, kMB, kMC };

// The residuals F(xdot, x, p).
void residuals(double* r, const double* xdot, const double* x, const double* p) {
  const double dA = x[kA] - p[kMA], dB = x[kB] - p[kMB], dC = x[kC] - p[kMC];
  r[kA] = xdot[kA] + x[kK1] * x[kA];
  r[kB] = xdot[kB] - x[kK1] * x[kA] + x[kK2] * x[kB];
  r[kC] = xdot[kC] - x[kK2] * x[kB];
  r[kK1] = xdot[kK1];
  r[kK2] = xdot[kK2];
  r[kR] = x[kR] - dA * dA - dB * dB - dC * dC;
}

// The directional derivative of the residuals at (xdot, x, p) along
// (dxdot, dx, dp).
void tangent(double* dr, const double* x, const double* p, const double* dxdot, const double* dx,
             const double* dp) {
  const double dA = x[kA] - p[kMA], dB = x[kB] - p[kMB], dC = x[kC] - p[kMC];
  dr[kA] = dxdot[kA] + dx[kK1] * x[kA] + x[kK1] * dx[kA];
  dr[kB] = dxdot[kB] - dx[kK1] * x[kA] - x[kK1] * dx[kA] + dx[kK2] * x[kB] + x[kK2] * dx[kB];
  dr[kC] = dxdot[kC] - dx[kK2] * x[kB] - x[kK2] * dx[kB];
  dr[kK1] = dxdot[kK1];
  dr[kK2] = dxdot[kK2];
  dr[kR] = dx[kR] - 2.0 * dA * (dx[kA] - dp[kMA]) - 2.0 * dB * (dx[kB] - dp[kMB]) -
           2.0 * dC * (dx[kC] - dp[kMC]);
}

// Adds lambda^T dF/dxdot, lambda^T dF/dx and lambda^T dF/dp to the three
// adjoints (the transpose of the tangent).
void addAdjoint(const double* l, const double* x, const double* p, double* axdot, double* ax,
                double* ap) {
  const double dA = x[kA] - p[kMA], dB = x[kB] - p[kMB], dC = x[kC] - p[kMC];
  axdot[kA] += l[kA];
  axdot[kB] += l[kB];
  axdot[kC] += l[kC];
  axdot[kK1] += l[kK1];
  axdot[kK2] += l[kK2];
  ax[kA] += (l[kA] - l[kB]) * x[kK1] - 2.0 * dA * l[kR];
  ax[kB] += (l[kB] - l[kC]) * x[kK2] - 2.0 * dB * l[kR];
  ax[kC] += -2.0 * dC * l[kR];
  ax[kK1] += (l[kA] - l[kB]) * x[kA];
  ax[kK2] += (l[kB] - l[kC]) * x[kB];
  ax[kR] += l[kR];
  ap[kMA] += 2.0 * dA * l[kR];
  ap[kMB] += 2.0 * dB * l[kR];
  ap[kMC] += 2.0 * dC * l[kR];
}

// The derivative of the adjoint of the seed l along the point's direction
// (dx, dp): the second derivatives of the residuals, weighted by l.
void addAdjointCurvature(const double* l, const double* dx, const double* dp, double* ax,
                         double* ap) {
  const double eA = dx[kA] - dp[kMA], eB = dx[kB] - dp[kMB], eC = dx[kC] - dp[kMC];
  ax[kA] += (l[kA] - l[kB]) * dx[kK1] - 2.0 * eA * l[kR];
  ax[kB] += (l[kB] - l[kC]) * dx[kK2] - 2.0 * eB * l[kR];
  ax[kC] += -2.0 * eC * l[kR];
  ax[kK1] += (l[kA] - l[kB]) * dx[kA];
  ax[kK2] += (l[kB] - l[kC]) * dx[kB];
  ap[kMA] += 2.0 * eA * l[kR];
  ap[kMB] += 2.0 * eB * l[kR];
  ap[kMC] += 2.0 * eC * l[kR];
}

// The sparsity pattern: each residual combines the inputs it depends on.
void pattern(jsp* r, const jsp* xdot, const jsp* x, const jsp* p) {
  r[kA] = xdot[kA] + x[kK1] + x[kA];
  r[kB] = xdot[kB] - x[kK1] - x[kA] + x[kK2] + x[kB];
  r[kC] = xdot[kC] - x[kK2] - x[kB];
  r[kK1] = xdot[kK1];
  r[kK2] = xdot[kK2];
  r[kR] = x[kR] - x[kA] - p[kMA] - x[kB] - p[kMB] - x[kC] - p[kMC];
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
void get_num_cond(int* n_c) {
  *n_c = 0;
}

void get_var_names(std::vector<std::string>& names) {
  for (const char* name : {"A", "B", "C", "k1", "k2", "r"})
    names.push_back(name);
}
void get_par_names(std::vector<std::string>& names) {
  for (const char* name : {"mA", "mB", "mC"})
    names.push_back(name);
}

void init(double* x, double* p, int*, int*, int*) {
  x[kA] = 1.0;
  x[kB] = 0.0;
  x[kC] = 0.0;
  x[kK1] = 0.1;
  x[kK2] = 0.1;
  p[kMA] = p[kMB] = p[kMC] = 0.0;
  x[kR] = 1.0;  // (A - mA)^2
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
  tangent(t1_r, x, p, t1_xdot, t1_x, t1_p);
}

void t1_res_block(double* r, double* t1_r, const double* xdot, const double* t1_xdot,
                  const double* x, const double* t1_x, const double* p, const double* t1_p, int*,
                  int*, int*, int*, int*, int*, int* nBlock, int* equations) {
  double all[kNumStates], allTangent[kNumStates];
  residuals(all, xdot, x, p);
  tangent(allTangent, x, p, t1_xdot, t1_x, t1_p);
  for (int i = 0; i < *nBlock; ++i) {
    r[i] = all[equations[i]];
    t1_r[i] = allTangent[equations[i]];
  }
}

void a1_res(int, double* r, double* a1_r, const double* xdot, double* a1_xdot, const double* x,
            double* a1_x, const double* p, double* a1_p, int*, int*, int*, int*, int*, int*) {
  residuals(r, xdot, x, p);
  addAdjoint(a1_r, x, p, a1_xdot, a1_x, a1_p);
}

// The adjoint, and its derivative along the directions: the adjoint of the
// direction t2_a1_r, plus the curvature along the point's direction.
void t2_a1_res(int, double* r, double* t2_r, double* a1_r, double* t2_a1_r, const double* xdot,
               const double* t2_xdot, double* a1_xdot, double* t2_a1_xdot, const double* x,
               const double* t2_x, double* a1_x, double* t2_a1_x, const double* p,
               const double* t2_p, double* a1_p, double* t2_a1_p, int*, int*, int*, int*, int*,
               int*) {
  residuals(r, xdot, x, p);
  tangent(t2_r, x, p, t2_xdot, t2_x, t2_p);
  addAdjoint(a1_r, x, p, a1_xdot, a1_x, a1_p);
  addAdjoint(t2_a1_r, x, p, t2_a1_xdot, t2_a1_x, t2_a1_p);
  addAdjointCurvature(a1_r, t2_x, t2_p, t2_a1_x, t2_a1_p);
}

void jsp_res(jsp* r, jsp* xdot, jsp* x, jsp* p, int*, int*, int*, int*, int*, int*) {
  pattern(r, xdot, x, p);
}

}  // extern "C"
