// Whole calls of runTevo over a stage whose initial section derives a model
// parameter from the stage's start: the source q of
//   source_main:    x' = -k x + q,  k = 1/2,  y' = x - y,
//   source_section: q = x  (solved for q; x is given or handed over),
// so q = x(0) holds over the stage and moves with everything that moves
// x(0). Each stage has duration 1.
//
// Analytic values, with E = e^-1/2:
//   alone (x(0) a decision variable, k = 1/2):
//     x(1) = x(0) (1/k + (1 - 1/k) e^-k) = x(0) (2 - E), so
//     dx(1)/dx(0) = 2 - E = 1.3935 (0.6065 = E when q is held fixed).
//   chain decay (x' = -p x, x(0) = 1, p = 1/2) -> source_main (x handed
//     over): x(1) = e^-p (2 - E), so dx(1)/dp = -E (2 - E) = -0.8452.
//
// The Ipopt stand-in evaluates each problem (objective x(1) of the last
// stage, unbounded ENDPOINT constraints on x in the first stage of the
// chain, on y in the last) once: the
// gradient it gets is checked against the analytic value and against
// central differences of the objective over the decision variables, with
// first-order forward sensitivities of Lumo and IDAS and with Lumo's
// first-order reverse integration.
//
// In the chain the reverse integration also records the adjoints of the
// first stage, which must carry the path through q: for a time t of that
// stage and its start value v (not a decision variable),
//   d x(1) / d v = lambda(t) d x_1(t) / d v
// (one state), both derivatives central differences of the same call.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::stateOf;
using Integrator = UserInput::IntegratorInput::IntegratorType;
using Order = UserInput::IntegratorInput::IntegrationOrder;

// Both integrators at 1e-9: sensitivities and differences over the step
// 1e-3 agree far inside kDerivativeTolerance.
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kDerivativeTolerance = 1e-5;
const double kE = std::exp(-0.5);

UserInput::ParameterInput decision(const std::string& name, double value) {
  UserInput::ParameterInput p = call_test::timeInvariant(name, value, -100.0, 100.0);
  p.sensType = UserInput::ParameterInput::FULL;
  return p;
}

UserInput::StageInput sourceStage() {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("source_main"), false);
  stage.eso.initialModel = kit_test::libraryPath("source_section");
  return stage;
}

// theta: x(0), k.
std::vector<UserInput::StageInput> alone(const std::vector<double>& theta, double) {
  UserInput::StageInput stage = sourceStage();
  stage.integrator.parameters = {call_test::initialWithSensitivity("x", theta[0]),
                                 decision("k", theta[1])};
  return {stage};
}

// theta: p of the first stage, k of the second; v: the first stage's x(0).
std::vector<UserInput::StageInput> chain(const std::vector<double>& theta, double v) {
  UserInput::StageInput first = call_test::stageOver(kit_test::libraryPath("decay"), false);
  first.integrator.parameters = {decision("p", theta[0]), call_test::initialValue("x", v)};
  first.mapping.stateNameMapping = {{"x", "x"}};
  first.treatObjective = false;
  UserInput::StageInput second = sourceStage();
  second.integrator.parameters = {decision("k", theta[1])};
  return {first, second};
}

struct Case {
  std::string label;
  std::vector<UserInput::StageInput> (*stages)(const std::vector<double>& theta, double v);
  std::vector<double> theta;
  double exact;  // d x(1) / d theta[0]
  Integrator integrator;
  Order order;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

constexpr double kStart = 1.0;

UserInput::Input inputOf(const Case& c, const std::vector<double>& theta, double v,
                         const std::string& ipoptPath) {
  UserInput::Input input;
  input.stages = c.stages(theta, v);
  for (UserInput::StageInput& stage : input.stages)
    stage.optimizer.constraints = {call_test::unboundedEndpoint("x")};
  // The objective x(1) of the last stage, whose constraint is on y (a
  // variable may not be both).
  UserInput::StageInput& last = input.stages.back();
  last.treatObjective = true;
  last.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  last.optimizer.constraints.front().name = "y";
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.solverLibraryPaths = {{"ipopt", ipoptPath}};
  input.integratorInput.type = c.integrator;
  input.integratorInput.order = c.order;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.finalIntegration = false;
  return input;
}

// One evaluation by the Ipopt stand-in of the case's input.
class IpoptEvaluation : public ::testing::Test {
 protected:
  ipopt_stand_in::Runtime ipopt{"3_14_0"};

  UserOutput::Output evaluate(const Case& c, const std::vector<double>& theta, double v) {
    ipopt.configure(0);
    UserOutput::Output result = call_test::runOrThrow(inputOf(c, theta, v, ipopt.libraryPath()));
    EXPECT_EQ(ipopt.values("x", ipopt.count("n")), theta);
    return result;
  }
};

class DerivedParameter : public IpoptEvaluation, public ::testing::WithParamInterface<Case> {};

TEST_P(DerivedParameter, MovesTheGradientTheOptimizerGets) {
  const Case& c = GetParam();
  evaluate(c, c.theta, kStart);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::GRAD_F));
  const std::vector<double> gradient = ipopt.values("gradient", ipopt.count("n"));
  ASSERT_EQ(gradient.size(), c.theta.size());
  EXPECT_NEAR(gradient[0], c.exact, kDerivativeTolerance);

  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDerivativeTolerance;
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const std::vector<double>& theta) {
        evaluate(c, theta, kStart);
        return std::vector<double>{ipopt.objective()};
      },
      c.theta, gradient, options);
  EXPECT_TRUE(report.passed) << report;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const struct {
    const char* label;
    Integrator integrator;
    Order order;
  } runs[] = {{"LumoForward", UserInput::IntegratorInput::LUMO,
               UserInput::IntegratorInput::FIRST_FORWARD},
              {"IdasForward", UserInput::IntegratorInput::IDAS,
               UserInput::IntegratorInput::FIRST_FORWARD},
              {"LumoReverse", UserInput::IntegratorInput::LUMO,
               UserInput::IntegratorInput::FIRST_REVERSE}};
  for (const auto& run : runs) {
    all.push_back({std::string("GivenStart") + run.label, alone, {kStart, 0.5}, 2.0 - kE,
                   run.integrator, run.order});
    all.push_back({std::string("HandedOverStart") + run.label, chain, {0.5, 0.5},
                   -kE * (2.0 - kE), run.integrator, run.order});
  }
  return all;
}

Case chainReverse() {
  return {"HandedOverStartLumoReverse", chain, {0.5, 0.5}, -kE * (2.0 - kE),
          UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::FIRST_REVERSE};
}

// The chain's reverse integration records the adjoints of the stage before
// the section.
using DerivedParameterAdjoints = IpoptEvaluation;

TEST_F(DerivedParameterAdjoints, ReachTheStageBefore) {
  const Case c = chainReverse();
  const UserOutput::Output result = evaluate(c, c.theta, kStart);
  const UserOutput::IntegratorStageOutput& first = result.stages.at(0).integrator;
  ASSERT_EQ(first.adjoints.size(), 1u);
  const std::vector<double>& lambda = first.adjoints[0].values;

  // Rows: x of the first stage on its grid, then x(1) of the last.
  auto trajectoryAndObjective = [&](const std::vector<double>& v) {
    const UserOutput::Output shifted = evaluate(c, c.theta, v[0]);
    std::vector<double> values = stateOf(shifted.stages.at(0), "x").grid.values;
    values.push_back(stateOf(shifted.stages.back(), "x").grid.values.back());
    return values;
  };
  derivative_check::Options options;
  options.step = kDifferenceStep;
  int rows = 0;
  const std::vector<double> D =
      derivative_check::centralDifferences(trajectoryAndObjective, {kStart}, rows, options);
  ASSERT_EQ(static_cast<std::size_t>(rows), lambda.size() + 1);
  for (std::size_t k = 0; k < lambda.size(); ++k) {
    const double expected = D.back() / D[k];
    EXPECT_NEAR(lambda[k], expected, kDerivativeTolerance * std::max(1.0, std::fabs(expected)))
        << "t = " << first.adjoints[0].timePoints[k];
  }
}

INSTANTIATE_TEST_SUITE_P(Sections, DerivedParameter, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.label;
                         });

}  // namespace
