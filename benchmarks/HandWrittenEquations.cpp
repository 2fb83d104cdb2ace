#include "HandWrittenEquations.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "IdaEquations.hpp"

namespace {

// Explicit ODE rows: F_i = x'_i - f_i(x); the start x' := f(x) makes their
// residuals vanish.
void explicitStart(IdaEquations& e, double* y, double* yp) {
  std::fill(yp, yp + e.size(), 0.0);
  std::vector<double> r(static_cast<std::size_t>(e.size()));
  e.residual(y, yp, r.data());
  for (int i = 0; i < e.size(); ++i)
    yp[i] = -r[static_cast<std::size_t>(i)];
}

// Robertson's reaction as an index-1 DAE with the seven extra terms of the
// kit's robertson10 (q = 0 at the nominal point):
//   F1 = y1' + k1 y1 - k3 y2 y3 - q1 - q3 y1 - q5 y1 y2
//   F2 = y2' - k1 y1 + k3 y2 y3 + k2 y2^2 - q2 - q4 y2 - q6 y2^2 - q7 y1
//   F3 = y1 + y2 + y3 - 1
// The iteration matrix is dense (3 x 3).
class Robertson : public IdaEquations {
 public:
  Robertson() {
    n = 3;
    starts = {0, 3, 6, 9};
    rows = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  }
  void startValues(double* y, double* yp) override {
    y[0] = 1.0;
    y[1] = 0.0;
    y[2] = 0.0;
    explicitStart(*this, y, yp);
    yp[2] = 0.0;
  }
  void differentialIds(double* id) override {
    id[0] = 1.0;
    id[1] = 1.0;
    id[2] = 0.0;
  }
  int residual(const double* y, const double* yp, double* r) override {
    r[0] = yp[0] + k1 * y[0] - k3 * y[1] * y[2] - q1 - q3 * y[0] - q5 * y[0] * y[1];
    r[1] = yp[1] - k1 * y[0] + k3 * y[1] * y[2] + k2 * y[1] * y[1] - q2 - q4 * y[1] -
           q6 * y[1] * y[1] - q7 * y[0];
    r[2] = y[0] + y[1] + y[2] - 1.0;
    return 0;
  }
  int iterationMatrix(double cj, const double* y, const double*, double* v) override {
    v[0] = cj + k1 - q3 - q5 * y[1];
    v[1] = -k1 - q7;
    v[2] = 1.0;
    v[3] = -k3 * y[2] - q5 * y[0];
    v[4] = cj + k3 * y[2] + 2.0 * k2 * y[1] - q4 - 2.0 * q6 * y[1];
    v[5] = 1.0;
    v[6] = -k3 * y[1];
    v[7] = k3 * y[1];
    v[8] = 1.0;
    return 0;
  }

 private:
  const double k1 = 0.04, k2 = 3e7, k3 = 1e4;
  const double q1 = 0.0, q2 = 0.0, q3 = 0.0, q4 = 0.0, q5 = 0.0, q6 = 0.0, q7 = 0.0;
};

// HIRES with the ten rate constants of the kit's hires10:
//   y1' = -k1 y1 + k2 y2 + k3 y3 + k4
//   y2' =  k1 y1 - k5 y2
//   y3' = -k6 y3 + k2 y4 + k7 y5
//   y4' =  k3 y2 + k1 y3 - k8 y4
//   y5' = -k9 y5 + k2 y6 + k2 y7
//   y6' = -k10 y6 y8 + 0.69 y4 + k1 y5 - k2 y6 + 0.69 y7
//   y7' =  k10 y6 y8 - 1.81 y7
//   y8' = -k10 y6 y8 + 1.81 y7
// F = y' - f(y); the iteration matrix cj I - df/dy has 25 entries.
class Hires : public IdaEquations {
 public:
  Hires() {
    n = 8;
    // Rows of each column of df/dy (the diagonal is among them).
    starts = {0, 2, 5, 8, 11, 14, 18, 22, 25};
    rows = {0, 1,  0, 1, 3,  0, 2, 3,  2, 3, 5,  2, 4, 5,  4, 5, 6, 7,  4, 5, 6, 7,  5, 6, 7};
  }
  void startValues(double* y, double* yp) override {
    const double y0[8] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0057};
    std::copy(y0, y0 + 8, y);
    explicitStart(*this, y, yp);
  }
  void differentialIds(double* id) override { std::fill(id, id + 8, 1.0); }
  int residual(const double* y, const double* yp, double* r) override {
    const double reaction = k[9] * y[5] * y[7];
    r[0] = yp[0] - (-k[0] * y[0] + k[1] * y[1] + k[2] * y[2] + k[3]);
    r[1] = yp[1] - (k[0] * y[0] - k[4] * y[1]);
    r[2] = yp[2] - (-k[5] * y[2] + k[1] * y[3] + k[6] * y[4]);
    r[3] = yp[3] - (k[2] * y[1] + k[0] * y[2] - k[7] * y[3]);
    r[4] = yp[4] - (-k[8] * y[4] + k[1] * y[5] + k[1] * y[6]);
    r[5] = yp[5] - (-reaction + 0.69 * y[3] + k[0] * y[4] - k[1] * y[5] + 0.69 * y[6]);
    r[6] = yp[6] - (reaction - 1.81 * y[6]);
    r[7] = yp[7] - (-reaction + 1.81 * y[6]);
    return 0;
  }
  int iterationMatrix(double cj, const double* y, const double*, double* v) override {
    const double a = k[9] * y[7];  // d(reaction)/dy6
    const double b = k[9] * y[5];  // d(reaction)/dy8
    double* e = v;
    // column y1
    *e++ = cj + k[0];
    *e++ = -k[0];
    // column y2
    *e++ = -k[1];
    *e++ = cj + k[4];
    *e++ = -k[2];
    // column y3
    *e++ = -k[2];
    *e++ = cj + k[5];
    *e++ = -k[0];
    // column y4
    *e++ = -k[1];
    *e++ = cj + k[7];
    *e++ = -0.69;
    // column y5
    *e++ = -k[6];
    *e++ = cj + k[8];
    *e++ = -k[0];
    // column y6
    *e++ = -k[1];
    *e++ = cj + a + k[1];
    *e++ = -a;
    *e++ = a;
    // column y7
    *e++ = -k[1];
    *e++ = -0.69;
    *e++ = cj + 1.81;
    *e++ = -1.81;
    // column y8
    *e++ = b;
    *e++ = -b;
    *e++ = cj + b;
    return 0;
  }

 private:
  const double k[10] = {1.71, 0.43, 8.32, 0.0007, 8.75, 10.03, 0.035, 1.12, 1.745, 280.0};
};

// The 1-D Brusselator of the kit on N interior points of [0, 1], states
// u1, v1, u2, v2, ..., u = 1 and v = 3 on the boundary, c = alpha (N+1)^2:
//   u_i' = A + u_i^2 v_i - (B + 1) u_i + c (u_{i-1} - 2 u_i + u_{i+1})
//   v_i' = B u_i - u_i^2 v_i           + c (v_{i-1} - 2 v_i + v_{i+1})
// A = 1, B = 3, alpha = 0.02. Column u_i of the iteration matrix holds the
// rows u_{i-1}, u_i, v_i, u_{i+1}; column v_i the rows v_{i-1}, u_i, v_i,
// v_{i+1}.
class Brusselator : public IdaEquations {
 public:
  explicit Brusselator(int N) : N(N), c(alpha * (N + 1.0) * (N + 1.0)) {
    if (N < 1)
      throw std::invalid_argument("a Brusselator needs at least one grid point");
    n = 2 * N;
    starts.reserve(static_cast<std::size_t>(n) + 1);
    rows.reserve(static_cast<std::size_t>(4 * n));
    starts.push_back(0);
    for (int i = 0; i < N; ++i) {
      const int u = 2 * i, v = 2 * i + 1;
      if (i > 0)
        rows.push_back(u - 2);
      rows.push_back(u);
      rows.push_back(v);
      if (i < N - 1)
        rows.push_back(u + 2);
      starts.push_back(static_cast<sunindextype>(rows.size()));
      if (i > 0)
        rows.push_back(v - 2);
      rows.push_back(u);
      rows.push_back(v);
      if (i < N - 1)
        rows.push_back(v + 2);
      starts.push_back(static_cast<sunindextype>(rows.size()));
    }
  }
  void startValues(double* y, double* yp) override {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < N; ++i) {
      y[2 * i] = 1.0 + std::sin(2.0 * pi * (i + 1.0) / (N + 1.0));
      y[2 * i + 1] = 3.0;
    }
    explicitStart(*this, y, yp);
  }
  void differentialIds(double* id) override { std::fill(id, id + n, 1.0); }
  int residual(const double* y, const double* yp, double* r) override {
    for (int i = 0; i < N; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      const double uLeft = i > 0 ? y[2 * i - 2] : 1.0;
      const double vLeft = i > 0 ? y[2 * i - 1] : 3.0;
      const double uRight = i < N - 1 ? y[2 * i + 2] : 1.0;
      const double vRight = i < N - 1 ? y[2 * i + 3] : 3.0;
      const double uuv = u * u * v;
      r[2 * i] = yp[2 * i] - (A + uuv - (B + 1.0) * u + c * (uLeft - 2.0 * u + uRight));
      r[2 * i + 1] = yp[2 * i + 1] - (B * u - uuv + c * (vLeft - 2.0 * v + vRight));
    }
    return 0;
  }
  int iterationMatrix(double cj, const double* y, const double*, double* values) override {
    double* e = values;
    for (int i = 0; i < N; ++i) {
      const double u = y[2 * i], v = y[2 * i + 1];
      // column u_i
      if (i > 0)
        *e++ = -c;
      *e++ = cj - (2.0 * u * v - (B + 1.0) - 2.0 * c);
      *e++ = -(B - 2.0 * u * v);
      if (i < N - 1)
        *e++ = -c;
      // column v_i
      if (i > 0)
        *e++ = -c;
      *e++ = -u * u;
      *e++ = cj + u * u + 2.0 * c;
      if (i < N - 1)
        *e++ = -c;
    }
    return 0;
  }

 private:
  const int N;
  const double A = 1.0, B = 3.0, alpha = 0.02;
  const double c;
};

}  // namespace

std::unique_ptr<IdaEquations> makeHandWrittenEquations(const HandWrittenModel& model) {
  switch (model.kind) {
    case HandWrittenModel::ROBERTSON:
      return std::make_unique<Robertson>();
    case HandWrittenModel::HIRES:
      return std::make_unique<Hires>();
    case HandWrittenModel::BRUSSELATOR:
      return std::make_unique<Brusselator>(model.gridPoints);
  }
  throw std::invalid_argument("unknown hand-written model");
}
