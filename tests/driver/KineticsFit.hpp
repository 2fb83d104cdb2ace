#pragma once

// Rate constants fitted to measurements, set up as a user sets it up: the
// kit model "kinetics" (five species in first-order reactions, the five
// rate constants carried as states, the squared residual of the species
// against the measurements an algebraic state r), each experiment a chain
// of stages, one per measurement interval, each stage's objective r at its
// end, the constants INITIAL parameters of the first stage handed on by the
// mappings. The measurements come from the closed-form solution at known
// constants with a small deterministic perturbation, so that the optimum is
// not a zero residual.
//
// The independent truth: c(t) = exp(K t) c(0) for the linear system
// c' = K c, the matrix exponential by scaling and squaring of its Taylor
// series, and the least-squares optimum by Levenberg-Marquardt on that
// closed form with central differences: no integrator, no Tevo.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tevo/UserInput.hpp"

namespace kinetics_fit {

constexpr int kSpecies = 5;
constexpr int kConstants = 5;
using Species = std::array<double, kSpecies>;
using Constants = std::array<double, kConstants>;
using Matrix = std::array<std::array<double, kSpecies>, kSpecies>;

const char* const kSpeciesNames[kSpecies] = {"cA", "cB", "cC", "cD", "cE"};
const char* const kConstantNames[kConstants] = {"k1", "k2", "k3", "k4", "k5"};
const char* const kMeasurementNames[kSpecies] = {"mA", "mB", "mC", "mD", "mE"};

// Measurement times in seconds, up to 10 hours.
inline std::vector<double> measurementTimes() {
  return {1800.0, 3600.0, 7200.0, 10800.0, 14400.0, 21600.0, 28800.0, 36000.0};
}

// The constants the measurements were made with (1/s).
inline Constants trueConstants() {
  return {3e-5, 1.5e-5, 5e-5, 2e-5, 4e-5};
}

// A start a user guesses near them.
inline Constants startConstants() {
  return {4e-5, 1e-5, 6e-5, 1.5e-5, 5e-5};
}

// Where the three experiments start, in units of `scale` (mol/L at 1,
// mol/m^3 at 1000).
inline std::vector<Species> experimentStarts(double scale = 1.0) {
  return {{scale, 0.0, 0.0, 0.0, 0.0},
          {0.0, scale, 0.0, 0.0, 0.0},
          {0.5 * scale, 0.0, 0.5 * scale, 0.0, 0.0}};
}

// K of c' = K c.
inline Matrix rateMatrix(const Constants& k) {
  Matrix K{};
  K[0][0] = -(k[0] + k[1]);
  K[1][0] = k[0];
  K[1][1] = -k[2];
  K[2][0] = k[1];
  K[2][1] = k[2];
  K[2][2] = -k[3];
  K[3][2] = k[3];
  K[3][3] = -k[4];
  K[4][3] = k[4];
  return K;
}

inline Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix c{};
  for (int i = 0; i < kSpecies; ++i)
    for (int j = 0; j < kSpecies; ++j)
      for (int l = 0; l < kSpecies; ++l)
        c[i][j] += a[i][l] * b[l][j];
  return c;
}

// exp(A): A / 2^s of norm below 1/2, its Taylor series to 25 terms, squared
// s times.
inline Matrix exponential(const Matrix& a) {
  double norm = 0.0;
  for (const auto& row : a) {
    double sum = 0.0;
    for (double v : row)
      sum += std::fabs(v);
    norm = std::max(norm, sum);
  }
  int squarings = 0;
  while (norm > 0.5) {
    norm /= 2.0;
    ++squarings;
  }
  const double factor = std::ldexp(1.0, -squarings);
  Matrix scaled{};
  for (int i = 0; i < kSpecies; ++i)
    for (int j = 0; j < kSpecies; ++j)
      scaled[i][j] = a[i][j] * factor;
  Matrix result{}, term{};
  for (int i = 0; i < kSpecies; ++i)
    result[i][i] = term[i][i] = 1.0;
  for (int n = 1; n <= 25; ++n) {
    term = multiply(term, scaled);
    for (int i = 0; i < kSpecies; ++i)
      for (int j = 0; j < kSpecies; ++j)
        term[i][j] /= n;
    for (int i = 0; i < kSpecies; ++i)
      for (int j = 0; j < kSpecies; ++j)
        result[i][j] += term[i][j];
  }
  for (int s = 0; s < squarings; ++s)
    result = multiply(result, result);
  return result;
}

// c(t) from c(0) at the constants k.
inline Species concentrations(const Constants& k, const Species& start, double t) {
  Matrix Kt = rateMatrix(k);
  for (auto& row : Kt)
    for (double& v : row)
      v *= t;
  const Matrix E = exponential(Kt);
  Species c{};
  for (int i = 0; i < kSpecies; ++i)
    for (int j = 0; j < kSpecies; ++j)
      c[i] += E[i][j] * start[j];
  return c;
}

// The measurements of one experiment: the closed form at the true
// constants plus a perturbation of 1 % of `scale` that depends only on the
// experiment, the time and the species.
inline std::vector<Species> measurements(int experiment, double scale = 1.0) {
  const double noise = 0.01 * scale;
  const Species start = experimentStarts(scale)[experiment];
  std::vector<Species> data;
  const std::vector<double> times = measurementTimes();
  for (std::size_t j = 0; j < times.size(); ++j) {
    Species c = concentrations(trueConstants(), start, times[j]);
    for (int i = 0; i < kSpecies; ++i)
      c[i] += noise * std::sin(1.3 + 2.1 * i + 0.7 * static_cast<double>(j) + 3.7 * experiment);
    data.push_back(c);
  }
  return data;
}

// The residual vector over the first `experiments` experiments.
inline std::vector<double> residuals(const Constants& k, int experiments, double scale = 1.0) {
  std::vector<double> r;
  const std::vector<double> times = measurementTimes();
  for (int e = 0; e < experiments; ++e) {
    const std::vector<Species> data = measurements(e, scale);
    for (std::size_t j = 0; j < times.size(); ++j) {
      const Species c = concentrations(k, experimentStarts(scale)[e], times[j]);
      for (int i = 0; i < kSpecies; ++i)
        r.push_back(c[i] - data[j][i]);
    }
  }
  return r;
}

// The sum of squared residuals over the first `experiments` experiments.
inline double objective(const Constants& k, int experiments, double scale = 1.0) {
  double sum = 0.0;
  for (double r : residuals(k, experiments, scale))
    sum += r * r;
  return sum;
}

// The gradient of the objective by central differences of the closed
// form, steps of 1e-6 of each constant.
inline Constants objectiveGradient(const Constants& k, int experiments, double scale = 1.0) {
  Constants gradient{};
  for (int c = 0; c < kConstants; ++c) {
    const double h = 1e-6 * k[c];
    Constants up = k, down = k;
    up[c] += h;
    down[c] -= h;
    gradient[c] =
        (objective(up, experiments, scale) - objective(down, experiments, scale)) / (2.0 * h);
  }
  return gradient;
}

// Solves the n x n system A x = b (A symmetric positive definite) by
// Gaussian elimination with partial pivoting.
inline std::vector<double> solve(std::vector<std::vector<double>> A, std::vector<double> b) {
  const int n = static_cast<int>(b.size());
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[pivot][c]))
        pivot = r;
    std::swap(A[c], A[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      for (int j = c; j < n; ++j)
        A[r][j] -= f * A[c][j];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int j = r + 1; j < n; ++j)
      s -= A[r][j] * x[j];
    x[r] = s / A[r][r];
  }
  return x;
}

// The least-squares optimum over the first `experiments` experiments:
// Levenberg-Marquardt in the relative constants k_i / k_i(true), the
// Jacobian by central differences of the closed form. The optimum does not
// depend on the concentration scale (the objective grows with its square).
inline Constants independentOptimum(int experiments) {
  const Constants scale = trueConstants();
  Constants k = startConstants();
  double lambda = 1e-3;
  double f = objective(k, experiments);
  for (int iteration = 0; iteration < 200; ++iteration) {
    const std::vector<double> r = residuals(k, experiments);
    std::vector<std::vector<double>> J(r.size(), std::vector<double>(kConstants));
    for (int c = 0; c < kConstants; ++c) {
      const double h = 1e-6 * scale[c];
      Constants up = k, down = k;
      up[c] += h;
      down[c] -= h;
      const std::vector<double> ru = residuals(up, experiments);
      const std::vector<double> rd = residuals(down, experiments);
      for (std::size_t m = 0; m < r.size(); ++m)
        J[m][c] = (ru[m] - rd[m]) / (2.0 * h) * scale[c];
    }
    std::vector<std::vector<double>> JtJ(kConstants, std::vector<double>(kConstants));
    std::vector<double> Jtr(kConstants);
    for (std::size_t m = 0; m < r.size(); ++m)
      for (int a = 0; a < kConstants; ++a) {
        Jtr[a] -= J[m][a] * r[m];
        for (int b = 0; b < kConstants; ++b)
          JtJ[a][b] += J[m][a] * J[m][b];
      }
    bool improved = false;
    while (!improved && lambda < 1e12) {
      std::vector<std::vector<double>> A = JtJ;
      for (int a = 0; a < kConstants; ++a)
        A[a][a] *= 1.0 + lambda;
      const std::vector<double> step = solve(A, Jtr);
      Constants trial = k;
      for (int a = 0; a < kConstants; ++a)
        trial[a] += step[a] * scale[a];
      const double ft = objective(trial, experiments);
      if (ft < f) {
        const double change = f - ft;
        k = trial;
        f = ft;
        lambda = std::max(lambda / 10.0, 1e-12);
        improved = true;
        if (change <= 1e-15 * f)
          return k;
      } else {
        lambda *= 10.0;
      }
    }
    if (!improved)
      break;
  }
  return k;
}

// How the problem reaches the optimizer.
struct FitSetup {
  // Seconds per time unit of the input: 1 in seconds, 3600 in hours. The
  // constants (1/time unit) and the durations are given in that unit.
  double timeUnit = 1.0;
  // Bounds on the constants, in 1/s; none when not positive.
  double constantUpperBound = 0.0;
  bool boundBelowByZero = false;
  // Scaling of the constants: upperScaling = this, in 1/s; none when not
  // positive.
  double constantScaling = 0.0;
  // The unit of the concentrations (experimentStarts).
  double concentrationScale = 1.0;
};

// The fit over the first `experiments` experiments through runTevo, the
// constants starting from `start` (1/s).
inline UserInput::Input fitInput(const std::string& model, int experiments, const FitSetup& setup,
                                 const Constants& start = startConstants()) {
  UserInput::Input input;
  const std::vector<double> times = measurementTimes();
  for (int e = 0; e < experiments; ++e) {
    const std::vector<Species> data = measurements(e, setup.concentrationScale);
    const Species begin = experimentStarts(setup.concentrationScale)[e];
    double previous = 0.0;
    for (std::size_t j = 0; j < times.size(); ++j) {
      UserInput::StageInput stage;
      stage.eso.model = model;
      stage.integrator.duration.value = (times[j] - previous) / setup.timeUnit;
      previous = times[j];
      for (int i = 0; i < kSpecies; ++i) {
        UserInput::ParameterInput m;
        m.name = kMeasurementNames[i];
        m.paramType = UserInput::ParameterInput::TIME_INVARIANT;
        m.sensType = UserInput::ParameterInput::NO;
        m.value = data[j][i];
        stage.integrator.parameters.push_back(m);
      }
      if (j == 0) {
        for (int i = 0; i < kSpecies; ++i) {
          UserInput::ParameterInput c;
          c.name = kSpeciesNames[i];
          c.paramType = UserInput::ParameterInput::INITIAL;
          c.sensType = UserInput::ParameterInput::NO;
          c.value = begin[i];
          stage.integrator.parameters.push_back(c);
        }
      }
      if (e == 0 && j == 0) {
        for (int i = 0; i < kConstants; ++i) {
          UserInput::ParameterInput k;
          k.name = kConstantNames[i];
          k.paramType = UserInput::ParameterInput::INITIAL;
          k.sensType = UserInput::ParameterInput::FULL;
          k.value = start[i] * setup.timeUnit;
          if (setup.boundBelowByZero)
            k.lowerBound = 0.0;
          if (setup.constantUpperBound > 0.0)
            k.upperBound = setup.constantUpperBound * setup.timeUnit;
          if (setup.constantScaling > 0.0)
            k.upperScaling = setup.constantScaling * setup.timeUnit;
          stage.integrator.parameters.push_back(k);
        }
      }
      stage.optimizer.objective =
          UserInput::ConstraintInput("r", UserInput::ConstraintInput::ENDPOINT);
      const bool lastOfExperiment = j + 1 == times.size();
      if (!lastOfExperiment) {
        stage.mapping.fullStateMapping = true;
      } else if (e + 1 < experiments) {
        // The next experiment starts from its own species and takes the
        // constants over.
        for (int i = 0; i < kConstants; ++i)
          stage.mapping.stateNameMapping[kConstantNames[i]] = kConstantNames[i];
      }
      input.stages.push_back(stage);
    }
  }
  // An optimization needs a constraint: one without bounds.
  input.stages.back().optimizer.constraints = {
      UserInput::ConstraintInput("cE", UserInput::ConstraintInput::ENDPOINT)};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  return input;
}

}  // namespace kinetics_fit
