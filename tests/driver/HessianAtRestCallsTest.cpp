// The exact Hessian (Lumo, SECOND_REVERSE) from a start at rest, through
// whole calls: the Hessian of the Lagrangian that runTevo hands Ipopt (the
// stand-in evaluates it once at the start point, objective factor 1 and
// every constraint multiplier 1/2) and the one that
// optimizeFirstForwardWithSecondOrderOutput reports at the optimum (Ipopt),
// under single and multiple shooting.
//
// Models (RestCostHessian.hpp has the closed form), u piecewise constant on
// equal intervals, every piece 0 at the start, the objective y at the end
// of the last stage:
//   relay from x(0) = 0 (a held INITIAL parameter): x' = u, y' = x^2 + u^2,
//     u on 4 intervals of [0, 1]: H_ii = 2 (h^3/3 + h^2 (1 - t_(i+1))) + 2 h,
//     H_ik = h^3 + 2 h^2 (1 - t_(max(i,k)+1)), h = 1/4.
//   rest_two_controls: x' = u + v, y' = x^2 + u^2 + v^2, u on 4 intervals
//     and v on 3, so that v switches inside u's grid steps.
//   a chain of two relay stages, x and y handed over by name, u on 4
//     intervals in each: under single shooting the closed form over [0, 2];
//     under multiple shooting (the second stage's starts are decision
//     variables, two continuity rows) central differences of the
//     Lagrangian's gradient (the shared checker).
// Each call also bounds x at the last stage's end by +-1e3, a row linear in
// the decision variables.
// Everything stands still at u = 0 (the optimum of min y): the states'
// error test sees no error and Lumo takes long steps at a low column. Every
// diagonal entry of relay's Hessian was 6.16e-4 low (0.603551 for
// 0.604167) at every tolerance and in both modes, from both entry points;
// from u = 0.11, where x moves, it was right. y is quadratic in the
// decision variables, so the closed form holds at every point and central
// differences have no truncation error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "DerivativeChecker.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "ProblemLagrangian.hpp"
#include "RestCostHessian.hpp"
#include "SecondOrderProblem.hpp"
#include "StageInputs.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Mode = UserInput::Input::RunningMode;
using Dense = std::vector<std::vector<double>>;

constexpr unsigned kIntervals = 4;
// The stand-in's multiplier of every constraint row.
constexpr double kStandInMultiplier = 0.5;
// Central differences of the Lagrangian's gradient (integrated at the
// case's tolerance): quadratic in the decision variables, so only the
// integration errors, magnified by 1 / step, remain.
constexpr double kDifferenceStep = 1e-2;

// ------------------------------------------------------------ the cases

enum class Shape { OneStage, TwoControls, Chain };

struct RestCase {
  const char* name;
  Shape shape;
  Mode mode;
  const char* tolerance;  // Lumo's relative and absolute tolerance
  double control;         // every piece's start value
};

void PrintTo(const RestCase& c, std::ostream* os) {
  *os << c.name;
}

double toleranceOf(const RestCase& c) {
  return std::strtod(c.tolerance, nullptr);
}

UserInput::StageInput relayStage(const char* model, double control, bool first) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  stage.integrator.parameters = {
      call_test::piecewiseConstant("u", std::vector<double>(kIntervals, control))};
  if (first && std::string(model) == "relay")
    stage.integrator.parameters.push_back(call_test::initialValue("x", 0.0));
  return stage;
}

UserInput::Input restInput(const RestCase& c, UserInput::IntegratorInput::IntegrationOrder order) {
  UserInput::Input input;
  switch (c.shape) {
    case Shape::OneStage:
      input.stages = {relayStage("relay", c.control, true)};
      break;
    case Shape::TwoControls: {
      UserInput::StageInput stage = relayStage("rest_two_controls", c.control, true);
      stage.integrator.parameters.push_back(
          call_test::piecewiseConstant("v", std::vector<double>(3, c.control)));
      input.stages = {stage};
      break;
    }
    case Shape::Chain: {
      UserInput::StageInput first = relayStage("relay", c.control, true);
      first.treatObjective = false;
      first.mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}};
      input.stages = {first, relayStage("relay", c.control, false)};
      break;
    }
  }
  input.stages.back().optimizer.objective =
      UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  // The optimizers need a row: x at the end, linear in the decision
  // variables, adds nothing to the Hessian.
  input.stages.back().optimizer.constraints = {call_test::unboundedEndpoint("x")};
  input.runningMode = c.mode;
  input.finalIntegration = false;
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.order = order;
  input.integratorInput.integratorOptions = {{"relative tolerance", c.tolerance},
                                             {"absolute tolerance", c.tolerance}};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-9"}};
  return input;
}

// The closed form where there is one: the pieces in the order of the
// decision variables (u's, then v's; the first stage's, then the second's).
bool hasClosedForm(const RestCase& c) {
  return !(c.shape == Shape::Chain && c.mode == UserInput::Input::MULTIPLE_SHOOTING);
}

Dense closedForm(const RestCase& c) {
  switch (c.shape) {
    case Shape::OneStage:
      return rest_cost::hessian(rest_cost::equalPieces(kIntervals, 1.0), 1.0,
                                rest_cost::Weight::One);
    case Shape::TwoControls: {
      std::vector<rest_cost::Piece> pieces = rest_cost::equalPieces(kIntervals, 1.0);
      for (const rest_cost::Piece& p : rest_cost::equalPieces(3, 1.0))
        pieces.push_back(p);
      return rest_cost::hessian(pieces, 1.0, rest_cost::Weight::One);
    }
    case Shape::Chain: {
      std::vector<rest_cost::Piece> pieces = rest_cost::equalPieces(kIntervals, 1.0);
      for (const rest_cost::Piece& p : rest_cost::equalPieces(kIntervals, 1.0, 1.0))
        pieces.push_back(p);
      return rest_cost::hessian(pieces, 2.0, rest_cost::Weight::One);
    }
  }
  return {};
}

using call_test::secondOrderProblem;

// `claimed` (dense) against the closed form, or against central
// differences of the Lagrangian's gradient (objective factor 1, every row's
// multiplier `multiplier`) at the problem's start point.
void expectTheHessian(const RestCase& c, const Dense& claimed, double multiplier) {
  const double tolerance = toleranceOf(c);
  if (hasClosedForm(c)) {
    const Dense exact = closedForm(c);
    ASSERT_EQ(claimed.size(), exact.size());
    for (std::size_t i = 0; i < exact.size(); ++i) {
      ASSERT_EQ(claimed[i].size(), exact.size());
      for (std::size_t k = 0; k < exact.size(); ++k)
        EXPECT_NEAR(claimed[i][k], exact[i][k], 10.0 * tolerance * (1.0 + std::abs(exact[i][k])))
            << "entry (" << i << ", " << k << ")";
    }
    return;
  }
  const UserInput::Input input = restInput(c, UserInput::IntegratorInput::SECOND_REVERSE);
  const std::shared_ptr<SecondOrderOptimizationProblem> problem = secondOrderProblem(input);
  utils::Array<double> start(static_cast<unsigned>(problem->getDimensions().numDecisionVariables));
  problem->getDecisionVariableValues(start);
  const std::vector<double> point(start.data, start.data + start.size);
  const std::vector<double> multipliers(
      static_cast<std::size_t>(problem->getDimensions().numNonLinearConstraints), multiplier);
  derivative_check::Options options;
  options.step = kDifferenceStep;
  // The gradient's integration errors over the step.
  options.tolerance = std::max(1e-6, 100.0 * tolerance / kDifferenceStep);
  const derivative_check::Report report = derivative_check::checkDense(
      [&](const derivative_check::Vector& u) {
        return problem_lagrangian::lagrangianGradient(*problem, u, 1.0, multipliers, false);
      },
      point, problem_lagrangian::rowMajor(claimed), options);
  EXPECT_TRUE(report.passed) << report;
}

// ------------------------------------------------------------ runTevo

// The lower triangle that the stand-in got, mirrored.
Dense handedHessian(ipopt_stand_in::Runtime& ipopt) {
  const int n = ipopt.count("n");
  const int nnz = ipopt.count("nnzHessian");
  const std::vector<double> values = ipopt.values("hessian", nnz);
  const std::vector<int> rows = ipopt.indices("hessianRows", nnz);
  const std::vector<int> columns = ipopt.indices("hessianColumns", nnz);
  Dense hessian(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  for (int k = 0; k < nnz; ++k) {
    hessian[static_cast<std::size_t>(rows[k])][static_cast<std::size_t>(columns[k])] = values[k];
    hessian[static_cast<std::size_t>(columns[k])][static_cast<std::size_t>(rows[k])] = values[k];
  }
  return hessian;
}

class HessianHandedToIpopt : public ::testing::TestWithParam<RestCase> {};

TEST_P(HessianHandedToIpopt, IsTheExactHessian) {
  const RestCase& c = GetParam();
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  UserInput::Input input = restInput(c, UserInput::IntegratorInput::SECOND_REVERSE);
  input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
  call_test::runOrThrow(input);
  ASSERT_TRUE(ipopt.evaluation(ipopt_stand_in::HESSIAN_VALUES));

  expectTheHessian(c, handedHessian(ipopt), kStandInMultiplier);
}

const RestCase kHandedCases[] = {
    {"OneStageAtRestSingleShooting1e6", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING,
     "1e-6", 0.0},
    {"OneStageAtRestSingleShooting1e9", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING,
     "1e-9", 0.0},
    {"OneStageAtRestSingleShooting1e12", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING,
     "1e-12", 0.0},
    {"OneStageAtRestMultipleShooting1e6", Shape::OneStage, UserInput::Input::MULTIPLE_SHOOTING,
     "1e-6", 0.0},
    {"OneStageAtRestMultipleShooting1e9", Shape::OneStage, UserInput::Input::MULTIPLE_SHOOTING,
     "1e-9", 0.0},
    {"OneStageMovingSingleShooting1e9", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING, "1e-9",
     0.11},
    {"OneStageMovingMultipleShooting1e9", Shape::OneStage, UserInput::Input::MULTIPLE_SHOOTING,
     "1e-9", 0.11},
    {"SwitchInsideAGridStepAtRestSingleShooting1e9", Shape::TwoControls,
     UserInput::Input::SINGLE_SHOOTING, "1e-9", 0.0},
    {"SwitchInsideAGridStepAtRestMultipleShooting1e9", Shape::TwoControls,
     UserInput::Input::MULTIPLE_SHOOTING, "1e-9", 0.0},
    {"ChainAtRestSingleShooting1e6", Shape::Chain, UserInput::Input::SINGLE_SHOOTING, "1e-6",
     0.0},
    {"ChainAtRestSingleShooting1e9", Shape::Chain, UserInput::Input::SINGLE_SHOOTING, "1e-9",
     0.0},
    {"ChainAtRestMultipleShooting1e9", Shape::Chain, UserInput::Input::MULTIPLE_SHOOTING, "1e-9",
     0.0},
};

std::string caseName(const ::testing::TestParamInfo<RestCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(AtRest, HessianHandedToIpopt, ::testing::ValuesIn(kHandedCases),
                         caseName);

// The exact Hessian at rest, right, and what it costs in residual calls of
// the whole call (the forward pass, the reverse sweep with its further
// columns, and the stand-in's one evaluation of each kind): the
// second-order terms are quadratics in time, which a column or two more at
// each recorded step integrates exactly, so the steps are never halved.
// Measured: 394 calls at 1e-6, 450 at 1e-9 and 482 at 1e-12 (314 at every
// tolerance when the second-order adjoints took the forward steps
// untested, 6.16e-4 off).
TEST(HessianAtRestWork, IsRightWithinBoundedCounts) {
  struct Bound {
    const char* tolerance;
    int calls;
  };
  for (const Bound& bound : {Bound{"1e-6", 420}, Bound{"1e-9", 480}, Bound{"1e-12", 510}}) {
    ipopt_stand_in::Runtime ipopt("3_14_0");
    ipopt.configure(0);
    const RestCase c{"work", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING, bound.tolerance,
                     0.0};
    UserInput::Input input = restInput(c, UserInput::IntegratorInput::SECOND_REVERSE);
    input.solverLibraryPaths = {{"ipopt", ipopt.libraryPath()}};
    auto logger = std::make_shared<call_test::JournalLogger>();
    const UserOutput::Output result = runTevo(input, logger);
    ASSERT_EQ(result.stages.size(), 1u);
    EXPECT_LE(logger->getRhsCalls(), bound.calls) << "tolerance " << bound.tolerance;
    expectTheHessian(c, handedHessian(ipopt), kStandInMultiplier);
  }
}

// ------------------------------------------------------------ reported

// min y has its optimum at rest (u = 0): Ipopt starts there, and the
// Hessian reported at the optimum is the one at rest. (Under multiple
// shooting the chain's continuity rows carry multipliers the output does
// not give; that case is left to the check above.)
class ReportedHessianAtRest : public ::testing::TestWithParam<RestCase> {};

TEST_P(ReportedHessianAtRest, IsTheExactHessian) {
  const RestCase& c = GetParam();
  const UserInput::Input input = restInput(c, UserInput::IntegratorInput::SECOND_REVERSE);
  const UserOutput::Output result =
      optimizeFirstForwardWithSecondOrderOutput(input, std::make_shared<call_test::JournalLogger>());
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  expectTheHessian(c, result.optimizerOutput.secondOrder.values, 0.0);
}

const RestCase kReportedCases[] = {
    {"OneStageSingleShooting1e6", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING, "1e-6",
     0.0},
    {"OneStageSingleShooting1e9", Shape::OneStage, UserInput::Input::SINGLE_SHOOTING, "1e-9",
     0.0},
    {"OneStageMultipleShooting1e9", Shape::OneStage, UserInput::Input::MULTIPLE_SHOOTING, "1e-9",
     0.0},
    {"SwitchInsideAGridStepSingleShooting1e9", Shape::TwoControls,
     UserInput::Input::SINGLE_SHOOTING, "1e-9", 0.0},
    {"SwitchInsideAGridStepMultipleShooting1e9", Shape::TwoControls,
     UserInput::Input::MULTIPLE_SHOOTING, "1e-9", 0.0},
    {"ChainSingleShooting1e9", Shape::Chain, UserInput::Input::SINGLE_SHOOTING, "1e-9", 0.0},
};

INSTANTIATE_TEST_SUITE_P(AtRest, ReportedHessianAtRest, ::testing::ValuesIn(kReportedCases),
                         caseName);

}  // namespace
