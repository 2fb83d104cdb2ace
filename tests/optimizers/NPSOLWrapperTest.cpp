// The NPSOL adapter on the stand-in library (tests/fixtures/sqp_stand_in),
// which solves what it is handed with NLopt's SLSQP and records what it
// received. Each test runs in a fresh working directory: the adapter writes
// "input/", "npsol.out" and "npsol.temp" there.
//
// Minimum energy (OptimizerProblems.hpp): u_k = 1, J = 1, multiplier
// lambda = -2 of x(1) = 1. The analytic problem (AnalyticProblem.hpp):
// x = (1.5, 1), f = 1.25, mu = 1 (linear row), lambda = 1/2 (nonlinear).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "AnalyticProblem.hpp"
#include "EventLogger.hpp"
#include "OptimizerProblems.hpp"
#include "SolverStandInFixture.hpp"
#include "optimizers/NPSOLWrapper.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;
namespace fs = std::filesystem;

namespace {

// The stand-in's search stops at relative objective changes of 1e-12; point
// and multipliers follow to about the square root.
constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-5;
constexpr double kMultiplierAccuracy = 1e-5;

const char* const kStarted = "Tevo: Starting optimization with NPSOL\n";
const char* const kFinished = "Tevo: Finished optimization with NPSOL\n";

std::string fileText(const char* path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

template <class Base = ::testing::Test>
class OnNpsolStandIn : public OnSolverStandIn<NPSOLWrapper, Base> {
 protected:
  OnNpsolStandIn() : OnSolverStandIn<NPSOLWrapper, Base>("npsol", "npsol") {}

  std::shared_ptr<FirstOrderOptimizationProblem> energy(const EnergyOptions& options = {}) {
    problem = fixedStepEnergy(options);
    return problem.problem;
  }

  FixedStepEnergy problem;
};

using NpsolOnStandIn = OnNpsolStandIn<>;

// ------------------------------------------------------------ solves

TEST_F(NpsolOnStandIn, FindsTheMinimumEnergyAndRelaysTheWholeSummary) {
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(energy());
    output = npsol->solve();
  }
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  ASSERT_EQ(output.decisionVariableValues.size(), static_cast<std::size_t>(kPieces));
  for (double u : output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
  EXPECT_EQ(output.decisionVariableValues, library.values("x"));

  // The dense arrays: no linear rows (ldA 1, n zeros), one nonlinear row
  // whose Jacobian at the start is h = 1/10 in every column, R n x n.
  EXPECT_EQ(library.count("n"), kPieces);
  EXPECT_EQ(library.count("nclin"), 0);
  EXPECT_EQ(library.count("ncnln"), 1);
  EXPECT_EQ(library.count("ldA"), 1);
  EXPECT_EQ(library.count("ldJ"), 1);
  EXPECT_EQ(library.count("ldR"), kPieces);
  EXPECT_EQ(library.values("A"), std::vector<double>(kPieces, 0.0));
  for (double entry : library.values("cJac.start"))
    EXPECT_NEAR(entry, 0.1, 1e-15);
  EXPECT_EQ(library.count("leniw"), 3 * kPieces + 2);
  EXPECT_EQ(library.count("lenw"), 2 * kPieces * kPieces + 2 * kPieces + 20 * kPieces + 21 + 1);
  EXPECT_EQ(library.values("lower"),
            (std::vector<double>{-2, -2, -2, -2, -2, -2, -2, -2, -2, -2, 1}));
  EXPECT_EQ(library.values("upper"), (std::vector<double>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}));

  // Everything the library wrote to its summary reached channel 2, line
  // breaks and all; channel 0 has the start and finish lines.
  EXPECT_FALSE(library.text("summary").empty());
  EXPECT_EQ(channel2->text, library.text("summary"));
  EXPECT_EQ(channel0->text, std::string(kStarted) + kFinished);
}

TEST_F(NpsolOnStandIn, HandsTheRowsOverLinearBeforeNonlinearAndTakesTevosSigns) {
  auto analytic = std::make_shared<AnalyticProblem>();
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(analytic);
    output = npsol->solve();
  }
  // bl and bu: the variables', the linear row's, the nonlinear row's.
  EXPECT_EQ(library.values("lower"), (std::vector<double>{-10, -10, -1e20, -1e20}));
  EXPECT_EQ(library.values("upper"), (std::vector<double>{10, 10, 2.5, 1}));
  EXPECT_EQ(library.values("A"), (std::vector<double>{1, 1}));
  EXPECT_EQ(library.count("ldA"), 1);
  EXPECT_EQ(library.count("ldJ"), 1);
  EXPECT_EQ(library.values("cJac.start"), (std::vector<double>{0, 0}));

  // NPSOL's multipliers carry the opposite sign of Tevo's, those of
  // f + mu (x1 + x2) + lambda c: mu = 1, lambda = 1/2.
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.25, kObjectiveAccuracy);
  EXPECT_NEAR(analytic->x[0], 1.5, kPointAccuracy);
  EXPECT_NEAR(analytic->x[1], 1.0, kPointAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 2u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], 0.5, kMultiplierAccuracy);
  EXPECT_NEAR(output.lagrangeMultipliers[1], 1.0, kMultiplierAccuracy);
  EXPECT_EQ(analytic->boundMultipliers, (std::vector<double>{0, 0}));
}

TEST_F(NpsolOnStandIn, NegatesEachPartOfTheMultipliersItReturns) {
  // clamda (1, 2 | 3 | 4): bounds, linear row, nonlinear row.
  library.forceValues("clamda", {1, 2, 3, 4});
  auto analytic = std::make_shared<AnalyticProblem>();
  {
    auto npsol = build(analytic);
    npsol->solve();
  }
  EXPECT_EQ(analytic->nonLinearMultipliers, std::vector<double>{-4});
  EXPECT_EQ(analytic->linearMultipliers, std::vector<double>{-3});
  EXPECT_EQ(analytic->boundMultipliers, (std::vector<double>{-1, -2}));
}

TEST_F(NpsolOnStandIn, WithoutNonlinearRowsTheObjectiveCallbackSetsThePoint) {
  // Only the linear duration row: u = 0 minimises J.
  TwoGridEnergy run = twoGridEnergy(false);
  const OptimizerDimensions& dimensions = run.metaData->getDimensions();
  ASSERT_EQ(dimensions.numNonLinearConstraints, 0);
  ASSERT_EQ(dimensions.numLinearConstraints, 1);
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(run.problem);
    output = npsol->solve();
  }
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 0.0, kObjectiveAccuracy);
  EXPECT_EQ(library.count("confun"), 0);
  EXPECT_GT(library.count("objfun"), 1);
  EXPECT_EQ(library.count("ldJ"), 1);
  EXPECT_EQ(library.values("cJac.start"), std::vector<double>{0.0});
  // The linear row went over with its coefficients, one row by columns.
  const int n = dimensions.numDecisionVariables;
  EXPECT_EQ(library.count("ldA"), 1);
  std::vector<double> coefficients(static_cast<std::size_t>(n), 0.0);
  const cs_di& linear = *dimensions.linearJacobian->matrix;
  for (int k = 0; k < linear.nz; ++k)
    coefficients[static_cast<std::size_t>(linear.p[k])] = linear.x[k];
  EXPECT_EQ(library.values("A"), coefficients);
  // Without a constraint callback nobody announces the start.
  EXPECT_EQ(channel0->text, kFinished);
}

// ------------------------------------------------------------ workspaces

struct WorkspaceCase {
  const char* name;
  int n, nclin, ncnln;
  int leniw, lenw;
};

class NpsolWorkspace : public OnNpsolStandIn<::testing::TestWithParam<WorkspaceCase>> {};

TEST_P(NpsolWorkspace, HasTheSizesTheLibraryNeeds) {
  auto npsol = build(energy());
  int leniw = 0, lenw = 0;
  const WorkspaceCase& c = GetParam();
  npsol->computeWorkspaceSizes(leniw, lenw, c.n, c.nclin, c.ncnln);
  EXPECT_EQ(leniw, c.leniw);
  EXPECT_EQ(lenw, c.lenw);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NpsolWorkspace,
    ::testing::Values(WorkspaceCase{"NonlinearOnly", 10, 0, 5, 40, 606},
                      WorkspaceCase{"LinearOnly", 10, 3, 0, 33, 253},
                      WorkspaceCase{"Unconstrained", 10, 0, 0, 30, 201},
                      // 2·4 + 2·1 + 2·2·1 + 20·2 + 11 + 21
                      WorkspaceCase{"Both", 2, 1, 1, 9, 86}),
    [](const ::testing::TestParamInfo<WorkspaceCase>& info) { return info.param.name; });

// ------------------------------------------------------------ result codes

TEST(NpsolResultFlag, FollowsTheResultCode) {
  const std::pair<std::vector<int>, Flag> table[] = {
      {{0}, Flag::OK},
      {{1}, Flag::NOT_OPTIMAL},
      {{2, 3}, Flag::INFEASIBLE},
      {{4}, Flag::TOO_MANY_ITERATIONS},
      {{7}, Flag::WRONG_GRADIENTS},
      {{-2, -1, 5, 6, 8, 9, 42}, Flag::FAILED}};
  for (const auto& [codes, flag] : table)
    for (int code : codes)
      EXPECT_EQ(resultFlagOfNpsolInform(code), flag) << code;
}

struct ForcedCase {
  const char* name;
  int inform;
  Flag flag;
};

class NpsolForcedCode : public OnNpsolStandIn<::testing::TestWithParam<ForcedCase>> {};

TEST_P(NpsolForcedCode, GivesTheFlagOfTheResultCode) {
  library.forceCode(GetParam().inform);
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(energy());
    output = npsol->solve();
  }
  EXPECT_EQ(output.resultFlag, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NpsolForcedCode,
    ::testing::Values(ForcedCase{"Optimal", 0, Flag::OK},
                      ForcedCase{"NotConverged", 1, Flag::NOT_OPTIMAL},
                      ForcedCase{"LinearInfeasible", 2, Flag::INFEASIBLE},
                      ForcedCase{"NonlinearInfeasible", 3, Flag::INFEASIBLE},
                      ForcedCase{"IterationLimit", 4, Flag::TOO_MANY_ITERATIONS},
                      ForcedCase{"CannotImprove", 6, Flag::FAILED},
                      ForcedCase{"WrongDerivatives", 7, Flag::WRONG_GRADIENTS},
                      ForcedCase{"InvalidInput", 9, Flag::FAILED}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) { return info.param.name; });

TEST_F(NpsolOnStandIn, AnIterationLimitFromTheOptionsEndsTooEarly) {
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(energy(), {{"major iterations limit", "2"}});
    output = npsol->solve();
  }
  EXPECT_EQ(library.count("inform"), 4);
  EXPECT_EQ(output.resultFlag, Flag::TOO_MANY_ITERATIONS);
}

// ------------------------------------------------------------ options and files

TEST_F(NpsolOnStandIn, WritesTheOptionsFileTheLibraryReads) {
  {
    auto npsol = build(energy(), {{"Major  Iterations Limit", "80"}, {"hessian", "yes"}});
    // Read on unit 4 and detached; print and summary files attached.
    EXPECT_EQ(library.text("opened"), "4 input/npsol2.config\n9 npsol.out\n10 npsol.temp\n");
    EXPECT_EQ(library.text("closed"), "4\n");
    EXPECT_EQ(library.count("npfile.unit"), 4);
  }
  const std::string expected =
      "Begin\n"
      "* This file includes the optimizer options set in the '.config'-file\n"
      "* and options that might have been added in UserInput.\n"
      "* If there was no '.config'-file, standard options were added.\n"
      "  hessian\tyes\n"
      "  major iterations limit\t80\n"
      "End\n";
  EXPECT_EQ(fileText(kNpsolSpecFile), expected);
  EXPECT_EQ(library.text("specs"), expected);
  EXPECT_EQ(constructionOutput, "");
  EXPECT_EQ(library.text("closed"), "4\n9\n10\n");
  EXPECT_TRUE(fs::is_regular_file(kNpsolPrintFile));
  EXPECT_TRUE(fs::is_regular_file(kNpsolSummaryFile));
}

TEST_F(NpsolOnStandIn, RunOptionsOverrideTheOptionFileAndEveryOptionIsPassedOn) {
  fs::create_directories("input");
  std::ofstream(kNpsolOptionFile) << "Begin\n"
                                  << "   Major Iterations Limit   80  * outer loop\n"
                                  << "Nonlinear Feasibility Tolerance 1e-6\n"
                                  << "End\n";
  // The table's one capitalised key is never matched: the option draws
  // both warnings and still reaches the library.
  { auto npsol = build(energy(), {{"major iterations limit", "90"},
                                  {"Start objective check at variable", "3"}}); }
  const std::string specs = library.text("specs");
  EXPECT_NE(specs.find("  major iterations limit\t90\n"), std::string::npos) << specs;
  EXPECT_NE(specs.find("  nonlinear feasibility tolerance\t1e-6\n"), std::string::npos) << specs;
  EXPECT_NE(specs.find("  start objective check at variable\t3\n"), std::string::npos) << specs;
  EXPECT_EQ(constructionOutput,
            "warning: invalid option start objective check at variable\n"
            "warning: invalid option input '3' for option 'start objective check at variable'\n");
}

TEST_F(NpsolOnStandIn, TheSummaryRelayPrintsLineByLineAndEmptiesTheFile) {
  auto npsol = build(energy());
  std::ofstream(kNpsolSummaryFile, std::ios::trunc) << "first\nsecond\n";
  auto events = std::make_shared<EventLogger>();
  relayNpsolSummary(events);
  using E = EventLogger;
  EXPECT_EQ(events->events,
            (std::vector<E::Event>{E::printed(2, 2, "first"), E::newlined(2, 2),
                                   E::printed(2, 2, "second"), E::newlined(2, 2),
                                   E::printed(2, 2, "")}));
  EXPECT_EQ(fileText(kNpsolSummaryFile), "");
  // Detached for the reading and attached again for the library.
  EXPECT_EQ(library.text("closed"), "4\n10\n");
  const std::string opened = library.text("opened");
  EXPECT_EQ(opened.substr(opened.size() - std::string("10 npsol.temp\n").size()),
            "10 npsol.temp\n");
}

// ------------------------------------------------------------ failures

TEST_F(NpsolOnStandIn, AFailedIntegrationAnswersModeMinusOne) {
  EnergyProblem energyProblem = optimizers_test::energyProblem();
  auto inner = std::make_shared<FixedStepReverseIntegrator>(energyProblem.stage.metaData, false);
  // The start Jacobian integrates once; every later integration fails.
  auto failing = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<CountingIntegrator>(inner, 2), energyProblem.metaData, true);
  TevoOutput::OptimizerOutput output;
  {
    auto npsol = build(failing);
    output = npsol->solve();
  }
  EXPECT_EQ(library.count("undefinedModes"), 1);
  EXPECT_EQ(library.count("inform"), 6);
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
}

struct ThrowingCase {
  const char* name;
  bool nonLinearRows;  // the throwing integration runs in confun, else in objfun
};

class NpsolThrowingEvaluation : public OnNpsolStandIn<::testing::TestWithParam<ThrowingCase>> {};

TEST_P(NpsolThrowingEvaluation, StopsTheLibraryAndIsRaisedAfterItReturned) {
  TwoGridEnergy run = twoGridEnergy(GetParam().nonLinearRows);
  // The first integration (the start Jacobian, or the first objective
  // without nonlinear rows) passes, a later one raises.
  auto throwing = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<CountingIntegrator>(run.integrator, 0, 2), run.metaData, true);
  auto npsol = build(throwing);
  try {
    npsol->solve();
    ADD_FAILURE() << "solve returned although an integration raised";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "integration raised");
  }
  // The exception stayed on Tevo's side: the library was asked to stop
  // once and returned that mode as its result.
  EXPECT_EQ(library.count("stopModes"), 1);
  EXPECT_EQ(library.count("inform"), NPSOL_MODE_STOP);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, NpsolThrowingEvaluation,
                         ::testing::Values(ThrowingCase{"InConstraintCallback", true},
                                           ThrowingCase{"InObjectiveCallback", false}),
                         [](const ::testing::TestParamInfo<ThrowingCase>& info) {
                           return info.param.name;
                         });

}  // namespace
