// The fit of examples/ParameterFit.hpp (README.md, "Fitting parameters to
// measurements") on its model examples/models/Reactions.cpp, against the
// least-squares optimum computed here from the closed form of A -> B -> C:
//   A(t) = A0 e^{-k1 t}
//   B(t) = B0 e^{-k2 t} + A0 k1 / (k2 - k1) (e^{-k1 t} - e^{-k2 t})
//   C(t) = A0 + B0 + C0 - A(t) - B(t)
// minimised by Levenberg-Marquardt with central differences: no
// integrator, no Tevo. Every optimizer and integrator reaches it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "examples/ParameterFit.hpp"

namespace {

using Constants = std::array<double, 2>;

std::array<double, 3> closedForm(const Constants& k, const std::array<double, 3>& start, double t) {
  const double a = start[0] * std::exp(-k[0] * t);
  const double b = start[1] * std::exp(-k[1] * t) +
                   start[0] * k[0] / (k[1] - k[0]) * (std::exp(-k[0] * t) - std::exp(-k[1] * t));
  return {a, b, start[0] + start[1] + start[2] - a - b};
}

std::vector<double> residuals(const Constants& k) {
  std::vector<double> r;
  for (const parameter_fit::Experiment& e : parameter_fit::experiments())
    for (std::size_t j = 0; j < e.times.size(); ++j) {
      const std::array<double, 3> c = closedForm(k, e.start, e.times[j]);
      for (int i = 0; i < 3; ++i)
        r.push_back(c[i] - e.measured[j][i]);
    }
  return r;
}

double sumOfSquares(const Constants& k) {
  double sum = 0.0;
  for (double r : residuals(k))
    sum += r * r;
  return sum;
}

// Levenberg-Marquardt on two constants from (0.1, 0.2).
Constants independentOptimum() {
  Constants k = {0.1, 0.2};
  double lambda = 1e-3, f = sumOfSquares(k);
  for (int iteration = 0; iteration < 200; ++iteration) {
    const std::vector<double> r = residuals(k);
    std::array<std::vector<double>, 2> J;
    for (int c = 0; c < 2; ++c) {
      Constants up = k, down = k;
      up[c] += 1e-7;
      down[c] -= 1e-7;
      const std::vector<double> ru = residuals(up), rd = residuals(down);
      for (std::size_t m = 0; m < r.size(); ++m)
        J[c].push_back((ru[m] - rd[m]) / 2e-7);
    }
    double A[2][2] = {}, g[2] = {};
    for (std::size_t m = 0; m < r.size(); ++m)
      for (int a = 0; a < 2; ++a) {
        g[a] -= J[a][m] * r[m];
        for (int b = 0; b < 2; ++b)
          A[a][b] += J[a][m] * J[b][m];
      }
    bool improved = false;
    while (!improved && lambda < 1e12) {
      const double a00 = A[0][0] * (1 + lambda), a11 = A[1][1] * (1 + lambda);
      const double det = a00 * a11 - A[0][1] * A[1][0];
      const Constants trial = {k[0] + (g[0] * a11 - g[1] * A[0][1]) / det,
                               k[1] + (a00 * g[1] - A[1][0] * g[0]) / det};
      const double ft = sumOfSquares(trial);
      if (ft < f) {
        const bool converged = f - ft <= 1e-15 * f;
        k = trial;
        f = ft;
        lambda = std::max(lambda / 10, 1e-12);
        improved = true;
        if (converged)
          return k;
      } else {
        lambda *= 10;
      }
    }
    if (!improved)
      break;
  }
  return k;
}

// The constants at the optimum, relatively: about the square root of the
// optimizers' objective tolerance (1e-8).
constexpr double kConstantAgreement = 1e-4;
// The sum of squares, relatively: to the integration's accuracy (1e-10).
constexpr double kObjectiveAgreement = 1e-6;

TEST(ParameterFitExample, ItsOptimumIsTheLeastSquaresOneOfItsData) {
  const Constants k = independentOptimum();
  EXPECT_NEAR(parameter_fit::kOptimumK1, k[0], 1e-9);
  EXPECT_NEAR(parameter_fit::kOptimumK2, k[1], 1e-9);
  EXPECT_NEAR(parameter_fit::kLeastSquares, sumOfSquares(k), 1e-12);
}

struct SolverCase {
  std::string name;
  UserInput::OptimizerInput::OptimizerType optimizer;
  UserInput::IntegratorInput::IntegratorType integrator;
  UserInput::IntegratorInput::IntegrationOrder order;
  std::map<std::string, std::string> integratorOptions;
  std::map<std::string, std::string> optimizerOptions;
};

void PrintTo(const SolverCase& c, std::ostream* out) {
  *out << c.name;
}

class ParameterFitExample : public ::testing::TestWithParam<SolverCase> {};

TEST_P(ParameterFitExample, ReachesTheLeastSquaresOptimum) {
  const SolverCase& c = GetParam();
  UserInput::Input input = parameter_fit::fitInput(kit_test::libraryPath("example_reactions"),
                                                   parameter_fit::experiments());
  input.optimizerInput.type = c.optimizer;
  input.optimizerInput.optimizerOptions = c.optimizerOptions;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  input.integratorInput.type = c.integrator;
  input.integratorInput.order = c.order;
  for (const auto& [name, value] : c.integratorOptions)
    input.integratorInput.integratorOptions[name] = value;
  const UserOutput::Output result = runTevo(input, std::make_shared<call_test::JournalLogger>());

  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const Constants expected = independentOptimum();
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "k1" : "k2";
    double value = NAN;
    for (const UserOutput::ParameterOutput& p : result.stages.front().integrator.parameters)
      if (p.name == name && p.paramType == UserOutput::ParameterOutput::INITIAL)
        value = p.value;
    EXPECT_NEAR(value, expected[i], kConstantAgreement * expected[i]) << name;
  }
  const double least = sumOfSquares(expected);
  EXPECT_NEAR(result.optimizerOutput.objVal, least, kObjectiveAgreement * least);
}

using Opt = UserInput::OptimizerInput;
using Int = UserInput::IntegratorInput;

const std::map<std::string, std::string> kSensitivitiesOutsideTheErrorTest = {
    {"sensitivity error control", "off"}};

INSTANTIATE_TEST_SUITE_P(
    Solvers, ParameterFitExample,
    ::testing::Values(
        SolverCase{"IpoptLumoExactHessian", Opt::IPOPT, Int::LUMO, Int::SECOND_REVERSE, {}, {}},
        SolverCase{"IpoptLumoFirstOrder", Opt::IPOPT, Int::LUMO, Int::FIRST_FORWARD, {}, {}},
        SolverCase{"SlsqpLumo", Opt::SLSQP, Int::LUMO, Int::FIRST_FORWARD, {}, {}},
        // IDAS with its sensitivities in the error test (its default) and
        // out of it; out of it the gradient carries their error, about 1e-7
        // of IPOPT's dual infeasibility, so IPOPT's tolerance follows.
        SolverCase{"IpoptIdas", Opt::IPOPT, Int::IDAS, Int::FIRST_FORWARD, {}, {}},
        SolverCase{"SlsqpIdas", Opt::SLSQP, Int::IDAS, Int::FIRST_FORWARD, {}, {}},
        SolverCase{"IpoptIdasOutOfTheErrorTest",
                   Opt::IPOPT,
                   Int::IDAS,
                   Int::FIRST_FORWARD,
                   kSensitivitiesOutsideTheErrorTest,
                   {{"tol", "1e-6"}}},
        SolverCase{"SlsqpIdasOutOfTheErrorTest",
                   Opt::SLSQP,
                   Int::IDAS,
                   Int::FIRST_FORWARD,
                   kSensitivitiesOutsideTheErrorTest,
                   {}}),
    [](const ::testing::TestParamInfo<SolverCase>& info) { return info.param.name; });

}  // namespace
