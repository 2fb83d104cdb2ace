// Whole calls of runTevo with second-order reverse sensitivities (Lumo,
// integration order SECOND_REVERSE) through chains whose later stage derives
// part of its start from what the earlier stage hands over, and through
// stages whose algebraic states start from consistent values that their
// parameters move nonlinearly: the exact Hessian of the Lagrangian that the
// optimizer gets (the Ipopt stand-in evaluates it once, objective factor 1
// and every constraint multiplier 1/2) is checked against central
// differences of the Lagrangian's gradient grad f + 1/2 grad c, which the
// stand-in gets from a first-order forward sensitivity integration of the
// same chain (the shared derivative checker).
//
// Models (each stage of duration 1):
//   decay:     x' = -p x, x(0) = 1.
//   init_main: x' = -k x, y' = x - y, with its initial section
//              init_section: x^3 = x0, y = 2 x; with x handed over the
//              section gives y(0) = 2 x(0).
//   dae:       0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin(x2), z
//              made consistent at the stage start; x1's equation is the
//              second, not the first.
//   control_shape_square: x' = u, 0 = z^2 - u, z = sqrt(u).
//   start_guess_square:   x' = -0.1 z, 0 = S (z^2 - x), z = sqrt(x) (the
//              root near the guess 1), x(0) = 4 unless given.
//
// Chains (theta: p of decay, then the later stage's parameter):
//   section:   decay -> init_main, f = y(1), c = x(1). With a = e^-p,
//              y(1) = a (2 e^-1 + e^-1 (e^(1-k) - 1) / (1 - k)): d2f/dp2 =
//              y(1), of which the part of y(0) = 2 a is lost when the
//              adjoint of y(0) is not handed back to x (0.38 instead of
//              0.97 at p = k = 1/2).
//   algebraic: decay -> dae, f = x2(1), c = z(1). Handing the adjoints back
//              by equation instead of by state passes z's to x, and the
//              blocks of p lose x2 and z when kept in decay's numbering:
//              every entry of p came out 0.
//   three:     decay -> dae -> init_main (x2 handed over as x, no section),
//              f = y(1), c = x(1): the blocks of p and of k cross two
//              boundaries, and no state of decay maps onto init_main.
//   algebraic last: decay -> init_main (no section) -> dae (x, y handed
//              over as x1, x2), f = x2(1), c = z(1).
//   plain:     decay -> init_main without its section, f = y(1), c = x(1).
//
// Consistent starts (c a PATH constraint, recorded at every grid point and
// so at the stage's start t = 0 too): z(0) solves g(x(0), z(0), theta) = 0,
// so its second derivative, -g_z^-1 g''[s, s] with s the tangent of
// (x, z, theta), belongs to the Hessian through c's record at t = 0.
//   control:   control_shape_square, u on two intervals (u1, u2) = (1, 2),
//              f = x(1), c = z: d2L/du1^2 = 1/2 (z''(u1) at t = 0 and at
//              t = 1/2) = -1/4, d2L/du2^2 = 1/2 z''(u2) = -0.0442; the
//              record at t = 0 gave nothing (-0.125 instead of -0.25).
//   start:     start_guess_square with x(0) = 4 and S decision variables,
//              f = x(1), c = z: z(0) = sqrt(x(0)).
//   handed:    decay -> start_guess_square (x handed over, S), f = x(1),
//              c = z: the later stage's z(0) = sqrt(e^-p) moves with the
//              earlier stage's p.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Parameter = UserInput::ParameterInput;
using Order = UserInput::IntegratorInput::IntegrationOrder;

// Both integrations run at 1e-9: the sensitivities then carry errors near
// 1e-8, which central differences over kDifferenceStep magnify to 1e-5; the
// second-order sweep itself agrees with them far closer (seen: 2e-5 at worst
// against differences of Ipopt's own derivative test).
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kHessianTolerance = 1e-4;
// The stand-in's multiplier of every constraint.
constexpr double kStandInMultiplier = 0.5;

Parameter decision(const std::string& name, double value) {
  Parameter p = call_test::timeInvariant(name, value, -100.0, 100.0);
  p.sensType = Parameter::FULL;
  return p;
}

UserInput::StageInput kitStage(const char* model, const std::string& parameter, double value) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  stage.treatObjective = false;
  stage.integrator.parameters = {decision(parameter, value)};
  return stage;
}

struct Chain {
  std::string label;
  // The stages with the parameters at theta.
  std::vector<UserInput::StageInput> (*stages)(const std::vector<double>& theta);
  std::vector<double> theta;
  const char* objective;  // of the last stage, at its end
  const char* constraint;
  UserInput::ConstraintInput::ConstraintType constraintType = UserInput::ConstraintInput::ENDPOINT;
};

void PrintTo(const Chain& c, std::ostream* os) {
  *os << c.label;
}

std::vector<UserInput::StageInput> sectionChain(const std::vector<double>& theta) {
  UserInput::StageInput first = kitStage("decay", "p", theta[0]);
  first.mapping.stateNameMapping = {{"x", "x"}};
  UserInput::StageInput second = kitStage("init_main", "k", theta[1]);
  second.eso.initialModel = kit_test::libraryPath("init_section");
  return {first, second};
}

std::vector<UserInput::StageInput> plainChain(const std::vector<double>& theta) {
  std::vector<UserInput::StageInput> stages = sectionChain(theta);
  stages[1].eso.initialModel.clear();
  return stages;
}

std::vector<UserInput::StageInput> algebraicChain(const std::vector<double>& theta) {
  UserInput::StageInput first = kitStage("decay", "p", theta[0]);
  first.mapping.stateNameMapping = {{"x", "x1"}};
  return {first, kitStage("dae", "p0", theta[1])};
}

std::vector<UserInput::StageInput> threeStages(const std::vector<double>& theta) {
  std::vector<UserInput::StageInput> stages = algebraicChain(theta);
  stages[1].mapping.stateNameMapping = {{"x2", "x"}};
  stages.push_back(kitStage("init_main", "k", theta[2]));
  return stages;
}

std::vector<UserInput::StageInput> algebraicLast(const std::vector<double>& theta) {
  UserInput::StageInput first = kitStage("decay", "p", theta[0]);
  first.mapping.stateNameMapping = {{"x", "x"}};
  UserInput::StageInput second = kitStage("init_main", "k", theta[1]);
  second.mapping.stateNameMapping = {{"x", "x1"}, {"y", "x2"}};
  return {first, second, kitStage("dae", "p0", theta[2])};
}

std::vector<UserInput::StageInput> controlledSquare(const std::vector<double>& theta) {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("control_shape_square"), false);
  stage.treatObjective = false;
  stage.integrator.parameters = {call_test::piecewiseConstant("u", theta)};
  return {stage};
}

std::vector<UserInput::StageInput> squareStart(const std::vector<double>& theta) {
  UserInput::StageInput stage = kitStage("start_guess_square", "S", theta[1]);
  stage.integrator.parameters.push_back(call_test::initialWithSensitivity("x", theta[0]));
  return {stage};
}

std::vector<UserInput::StageInput> handedSquare(const std::vector<double>& theta) {
  UserInput::StageInput first = kitStage("decay", "p", theta[0]);
  first.mapping.stateNameMapping = {{"x", "x"}};
  return {first, kitStage("start_guess_square", "S", theta[1])};
}

UserInput::Input inputOf(const Chain& c, const std::vector<double>& theta, Order order) {
  UserInput::Input input;
  input.stages = c.stages(theta);
  UserInput::StageInput& last = input.stages.back();
  last.treatObjective = true;
  last.optimizer.objective =
      UserInput::ConstraintInput(c.objective, UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput constraint(c.constraint, c.constraintType);
  constraint.lowerBound = -1e3;
  constraint.upperBound = 1e3;
  last.optimizer.constraints = {constraint};
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.order = order;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.finalIntegration = false;
  return input;
}

// One evaluation of the chain by the Ipopt stand-in at theta (its start
// point): f, c, their gradients and the Hessian of the Lagrangian.
void evaluate(ipopt_stand_in::Runtime& ipopt, const Chain& c, const std::vector<double>& theta,
              Order order) {
  ipopt.configure(0);
  UserInput::Input input = inputOf(c, theta, order);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
  call_test::runOrThrow(input);
  ASSERT_EQ(ipopt.values("x", ipopt.count("n")), theta);
}

// grad f + 1/2 grad c at theta (c summed over its records), as a
// first-order forward integration gives them to the optimizer.
std::vector<double> lagrangianGradient(ipopt_stand_in::Runtime& ipopt, const Chain& c,
                                       const std::vector<double>& theta) {
  evaluate(ipopt, c, theta, UserInput::IntegratorInput::FIRST_FORWARD);
  const int n = ipopt.count("n");
  std::vector<double> gradient = ipopt.values("gradient", n);
  const int nnz = ipopt.count("nnzJacobian");
  const std::vector<double> jacobian = ipopt.values("jacobian", nnz);
  const std::vector<int> columns = ipopt.indices("jacobianColumns", nnz);
  for (int k = 0; k < nnz; ++k)
    gradient[static_cast<std::size_t>(columns[k])] += kStandInMultiplier * jacobian[k];
  return gradient;
}

std::vector<Chain> chains() {
  return {
      {"SectionChain", sectionChain, {0.5, 0.5}, "y", "x"},
      {"AlgebraicChain", algebraicChain, {0.5, 0.3}, "x2", "z"},
      {"ThreeStagesAcrossAnAlgebraicStage", threeStages, {0.5, 0.3, 0.5}, "y",
       "x"},
      {"ChainWithoutDerivedStart", plainChain, {0.5, 0.5}, "y", "x"},
      {"ThreeStagesEndingInAnAlgebraicStage", algebraicLast, {0.5, 0.5, 0.3}, "x2", "z"},
      {"ConsistentStartMovedByAControl", controlledSquare, {1.0, 2.0}, "x", "z",
       UserInput::ConstraintInput::PATH},
      {"ConsistentStartMovedByAnInitialValue", squareStart, {4.0, 1.0}, "x", "z",
       UserInput::ConstraintInput::PATH},
      {"ConsistentStartMovedByAHandedOverState", handedSquare, {0.5, 1.0}, "x", "z",
       UserInput::ConstraintInput::PATH},
  };
}

class DerivedStartHessian : public ::testing::TestWithParam<Chain> {};

TEST_P(DerivedStartHessian, IsTheDerivativeOfTheForwardGradient) {
  const Chain& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  evaluate(ipopt, c, c.theta, UserInput::IntegratorInput::SECOND_REVERSE);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::HESSIAN_VALUES));
  // One constraint value per record: one at the end, one per grid point on a path.
  ASSERT_GE(ipopt.count("m"), 1);

  // The lower triangle that Ipopt gets, mirrored.
  const int nnz = ipopt.count("nnzHessian");
  const std::vector<double> values = ipopt.values("hessian", nnz);
  const std::vector<int> rows = ipopt.indices("hessianRows", nnz);
  const std::vector<int> columns = ipopt.indices("hessianColumns", nnz);
  std::vector<derivative_check::Entry> hessian;
  for (int k = 0; k < nnz; ++k) {
    hessian.push_back({rows[k], columns[k], values[k]});
    if (rows[k] != columns[k])
      hessian.push_back({columns[k], rows[k], values[k]});
  }
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kHessianTolerance;
  const derivative_check::Report report = derivative_check::checkTriplets(
      [&](const std::vector<double>& theta) { return lagrangianGradient(ipopt, c, theta); },
      c.theta,
      hessian, options);
  EXPECT_TRUE(report.passed) << report;
}

INSTANTIATE_TEST_SUITE_P(Chains, DerivedStartHessian, ::testing::ValuesIn(chains()),
                         [](const ::testing::TestParamInfo<Chain>& info) {
                           return info.param.label;
                         });

}  // namespace
