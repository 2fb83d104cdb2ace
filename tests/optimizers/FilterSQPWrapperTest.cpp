// The filterSQP adapter on the stand-in library (tests/fixtures/
// sqp_stand_in), which solves what it is handed with NLopt's SLSQP, asks
// for the Hessian at the first and the final point and records what it
// received. Each test runs in a fresh working directory: the library writes
// "filterSQP.summary" there.
//
// Minimum energy, second order (OptimizerProblems.hpp): u_k = 1, J = 1,
// multiplier lambda = -2 of x(1) = 1, Hessian of the Lagrangian 2 h I with
// h = 1/10 (x(1) is linear in u). The analytic problem (AnalyticProblem.hpp):
// x = (1.5, 1), f = 1.25, mu = 1 (linear row), lambda = 1/2 (nonlinear),
// Hessian diag(2, 3).

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "AnalyticProblem.hpp"
#include "OptimizerProblems.hpp"
#include "SolverStandInFixture.hpp"
#include "optimizers/FilterSQPWrapper.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;

namespace {

constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-5;
constexpr double kMultiplierAccuracy = 1e-5;
// The energy problem is quadratic in u and integrated exactly by the
// fixed-step integrator: the Hessian and its differences agree to
// round-off of the difference quotients.
constexpr double kHessianAccuracy = 1e-6;

template <class Base = ::testing::Test>
class OnFilterSqpStandIn : public OnSolverStandIn<FilterSQPWrapper, Base> {
 protected:
  OnFilterSqpStandIn() : OnSolverStandIn<FilterSQPWrapper, Base>("filter_sqp", "filter_sqp") {
    this->library.set("checkHessian", 1.0);
  }

  std::shared_ptr<SecondOrderOptimizationProblem> energy(const EnergyOptions& options = {}) {
    problem = fixedStepEnergy2ndOrder(options);
    return problem.problem;
  }

  FixedStepEnergy2ndOrder problem;
};

using FilterSqpOnStandIn = OnFilterSqpStandIn<>;

// ------------------------------------------------------------ solves

TEST_F(FilterSqpOnStandIn, FindsTheMinimumEnergyWithTheHessianOfTheLagrangian) {
  TevoOutput::OptimizerOutput output = build(energy())->solve();
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  ASSERT_EQ(output.decisionVariableValues.size(), static_cast<std::size_t>(kPieces));
  for (double u : output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);

  // The start x(1) = 1/2 misses its bound: phase 1 first, then phase 2
  // at the final point, with a dense n x n Hessian and its shape.
  EXPECT_EQ(library.values("phases"), (std::vector<double>{1, 2}));
  EXPECT_EQ(library.count("hessianRows"), kPieces);
  EXPECT_EQ(library.count("hessianColumns"), kPieces);
  EXPECT_EQ(library.count("l_hess"), kPieces * kPieces);
  EXPECT_EQ(library.count("li_hess"), 2);
  const std::vector<double> hessian = library.values("hessian");
  for (int i = 0; i < kPieces; ++i)
    for (int j = 0; j < kPieces; ++j)
      EXPECT_NEAR(hessian[static_cast<std::size_t>(i * kPieces + j)], i == j ? 0.2 : 0.0,
                  kHessianAccuracy)
          << i << ", " << j;
  ASSERT_EQ(library.values("hessianError").size(), 1u);
  EXPECT_LT(library.values("hessianError")[0], kHessianAccuracy);
  // gdotx multiplies the stored Hessian with (1, 2, ..., n).
  const std::vector<double> product = library.values("gdotx");
  for (int j = 0; j < kPieces; ++j)
    EXPECT_NEAR(product[static_cast<std::size_t>(j)], 0.2 * (j + 1), kHessianAccuracy);
  // The record carries the Hessian of the final Lagrangian (objective
  // weighted 1).
  ASSERT_EQ(output.hessian.size(), static_cast<std::size_t>(kPieces));
  for (int i = 0; i < kPieces; ++i)
    EXPECT_NEAR(output.hessian[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)], 0.2,
                kHessianAccuracy);

  // Options as passed (kmax 0 becomes n) and the summary, all of it, once.
  EXPECT_EQ(library.count("kmax"), kPieces);
  EXPECT_EQ(library.count("maxf"), 100);
  EXPECT_EQ(library.count("mlp"), 100);
  EXPECT_EQ(library.count("mxwk"), 100000);
  EXPECT_EQ(library.count("mxiwk"), 100000);
  EXPECT_EQ(library.count("iprint"), 1);
  EXPECT_EQ(library.count("nout"), 12);
  EXPECT_EQ(library.count("max_iter"), 150);
  EXPECT_EQ(library.values("rho"), std::vector<double>{10.0});
  EXPECT_EQ(library.values("fmin"), std::vector<double>{-1e20});
  EXPECT_EQ(library.values("istat"), std::vector<double>(14, 1.0));
  EXPECT_FALSE(library.text("summary").empty());
  EXPECT_EQ(channel2->text, library.text("summary"));
}

TEST_F(FilterSqpOnStandIn, LaysTheTwoVariableExampleOut) {
  auto analytic = std::make_shared<AnalyticProblem>(true);
  analytic->x = {0.5, 0.25};
  TevoOutput::OptimizerOutput output = build(analytic)->solve();

  // nnz = 3 (linear row: both variables; nonlinear row: the second),
  // maxa = n + nnz = 5.
  EXPECT_EQ(library.count("maxa"), 5);
  EXPECT_EQ(library.values("la"), (std::vector<double>{6, 1, 2, 1, 2, 2, 1, 3, 5, 6}));
  EXPECT_EQ(library.text("cstype"), "LN");
  EXPECT_EQ(library.values("iuser"), (std::vector<double>{1, 1, 2, 1}));
  EXPECT_EQ(library.values("s"), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(library.values("lower"), (std::vector<double>{-10, -10, -1e20, -1e20}));
  EXPECT_EQ(library.values("upper"), (std::vector<double>{10, 10, 2.5, 1}));
  // a at the start (0.5, 0.25): the gradient 2 (x - 2), then J11 J12 J22.
  EXPECT_EQ(library.values("a.first"), (std::vector<double>{-3, -3.5, 1, 1, 0.5}));

  // The optimum with Tevo's signs, and the Hessian of the final Lagrangian.
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.25, kObjectiveAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 2u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], 0.5, kMultiplierAccuracy);
  EXPECT_NEAR(output.lagrangeMultipliers[1], 1.0, kMultiplierAccuracy);
  const std::vector<double> hessian = library.values("hessian");
  ASSERT_EQ(hessian.size(), 4u);
  EXPECT_NEAR(hessian[0], 2.0, kMultiplierAccuracy);
  EXPECT_EQ(hessian[1], 0.0);
  EXPECT_EQ(hessian[2], 0.0);
  EXPECT_NEAR(hessian[3], 3.0, 2 * kMultiplierAccuracy);
  EXPECT_LT(library.values("hessianError")[0], kHessianAccuracy);
  EXPECT_EQ(analytic->objectiveFactor, 1.0);
}

// The first evaluation is at the solver's own first point, also when the
// problem holds another one: the stand-in starts inside the bounds, and the
// problem is told when that is not where it stands.
TEST_F(FilterSqpOnStandIn, EvaluatesTheSolversFirstPointWhenTheStartLiesOutsideTheBounds) {
  EnergyOptions options;
  options.uStart = 3.0;  // above the bound 2
  const TevoOutput::OptimizerOutput output = build(energy(options))->solve();
  // J at u = 2 on every piece: h sum 4 = 4, not 9 at u = 3.
  ASSERT_FALSE(library.values("objectives").empty());
  EXPECT_NEAR(library.values("objectives").front(), 4.0, kObjectiveAccuracy);
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
}

TEST_F(FilterSqpOnStandIn, ASecondSolveStartsFromItsOwnPoint) {
  // The first piece bounded by 1/2: u = (1/2, 19/18, ...), J = 37/36.
  EnergyOptions options;
  options.firstPieceUpperBound = 0.5;
  auto solver = build(energy(options));
  const TevoOutput::OptimizerOutput first = solver->solve();
  ASSERT_NEAR(first.objectiveValue, 37.0 / 36.0, kObjectiveAccuracy);
  // The next start: the optimum with the first piece beyond its bound, so
  // the solver's first point is the last one of the first solve.
  std::vector<double> start = first.decisionVariableValues;
  start[0] = 0.7;
  problem.problem->setDecisionVariableValues(array(start));
  const std::size_t evaluationsBefore = library.values("objectives").size();
  const TevoOutput::OptimizerOutput second = solver->solve();
  ASSERT_GT(library.values("objectives").size(), evaluationsBefore);
  EXPECT_NEAR(library.values("objectives")[evaluationsBefore], first.objectiveValue,
              kObjectiveAccuracy);
  EXPECT_EQ(second.resultFlag, Flag::OK);
  EXPECT_NEAR(second.objectiveValue, 37.0 / 36.0, kObjectiveAccuracy);
}

// ------------------------------------------------------------ options

struct RefusedOption {
  const char* name;
  std::map<std::string, std::string> options;
  const char* message;
};

class FilterSqpRefusedOption : public OnFilterSqpStandIn<::testing::TestWithParam<RefusedOption>> {
};

TEST_P(FilterSqpRefusedOption, FailsTheConstruction) {
  try {
    build(energy(), GetParam().options);
    ADD_FAILURE() << "the options were accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, FilterSqpRefusedOption,
    ::testing::Values(
        RefusedOption{"NegativeKmax", {{"kmax", "-1"}}, "FilterSQP option 'kmax' must not be negative"},
        RefusedOption{"ZeroMaxf", {{"maxf", "0"}}, "FilterSQP option 'maxf' must be positive"},
        RefusedOption{"ZeroMlp", {{"mlp", "0"}}, "FilterSQP option 'mlp' must be positive"},
        RefusedOption{"ZeroMxwk", {{"mxwk", "0"}}, "FilterSQP option 'mxwk' must be positive"},
        RefusedOption{"NegativeMxiwk", {{"mxiwk", "-4"}}, "FilterSQP option 'mxiwk' must be positive"},
        RefusedOption{"NegativeIprint", {{"iprint", "-1"}},
                      "FilterSQP option 'iprint' must not be negative"},
        RefusedOption{"NegativeMaxIter", {{"max_iter", "-1"}},
                      "FilterSQP option 'max_iter' must not be negative"},
        RefusedOption{"ZeroRho", {{"rho", "0"}}, "FilterSQP option 'rho' must be positive"},
        RefusedOption{"NanRho", {{"rho", "nan"}}, "FilterSQP option 'rho' must be positive"},
        RefusedOption{"RhoNotANumber", {{"rho", "ten"}},
                      "Invalid floating-point value 'ten' for FilterSQP option 'rho'"},
        RefusedOption{"FminOutOfRange", {{"fmin", "-1e999"}},
                      "Invalid floating-point value '-1e999' for FilterSQP option 'fmin'"},
        RefusedOption{"MlpWithExponent", {{"mlp", "1e3"}},
                      "Invalid integer value '1e3' for FilterSQP option 'mlp'"},
        RefusedOption{"IprintBeyondInt", {{"iprint", "2147483648"}},
                      "Invalid integer value '2147483648' for FilterSQP option 'iprint'"},
        RefusedOption{"MaxfWithTextAfterABlank", {{"maxf", "10 x"}},
                      "Invalid integer value '10 x' for FilterSQP option 'maxf'"},
        RefusedOption{"RhoWithTextAfterABlank", {{"rho", " 0.5 x"}},
                      "Invalid floating-point value ' 0.5 x' for FilterSQP option 'rho'"},
        // Read as a C string, "0.5\0x" ended at its NUL and ran as 0.5.
        RefusedOption{"RhoWithTextAfterANul", {{"rho", std::string("0.5\0x", 5)}},
                      "Invalid floating-point value '0.5\\0x' for FilterSQP option 'rho'"},
        RefusedOption{"MaxfWithTextAfterANul", {{"maxf", std::string("10\0x", 4)}},
                      "Invalid integer value '10\\0x' for FilterSQP option 'maxf'"},
        // Names are compared without the blanks around them.
        RefusedOption{"NameGivenTwiceOnceWithBlanks", {{"maxf", "10"}, {" maxf ", "20"}},
                      "FilterSQP options ' maxf ' and 'maxf' name the same option; give it "
                      "once."},
        RefusedOption{"CapitalisedName", {{"MaxF", "10"}}, "Unknown FilterSQP option 'MaxF'"},
        // The first unknown name in the map's order stops the reading.
        RefusedOption{"UnknownBeforeBadValue", {{"a", "1"}, {"maxf", "x"}},
                      "Unknown FilterSQP option 'a'"}),
    [](const ::testing::TestParamInfo<RefusedOption>& info) { return info.param.name; });

TEST_F(FilterSqpOnStandIn, PassesAcceptedOptionsOnUnchanged) {
  // Blanks around a name or a value are no part of it.
  build(energy(), {{"nout", "-3"},
                   {"iprint", " +2"},
                   {"fmin", "-inf"},
                   {"rho", "0.5\t"},
                   {" max_iter ", "40 "},
                   {"kmax", "3"}})
      ->solve();
  EXPECT_EQ(library.count("nout"), -3);
  EXPECT_EQ(library.count("iprint"), 2);
  EXPECT_EQ(library.count("max_iter"), 40);
  EXPECT_EQ(library.count("kmax"), 3);
  EXPECT_EQ(library.values("rho"), std::vector<double>{0.5});
  EXPECT_EQ(library.values("fmin"), std::vector<double>{-HUGE_VAL});
}

TEST_F(FilterSqpOnStandIn, AKmaxAboveTheNumberOfVariablesFailsTheSolve) {
  auto analytic = std::make_shared<AnalyticProblem>(true);
  auto solver = build(analytic, {{"kmax", "3"}});
  try {
    solver->solve();
    ADD_FAILURE() << "kmax 3 was accepted for 2 variables";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "FilterSQP option 'kmax' must not exceed the number of optimization variables");
  }
  EXPECT_EQ(library.count("filtersqp"), 0);
  build(analytic, {{"kmax", "2"}})->solve();
  EXPECT_EQ(library.count("kmax"), 2);
}

// ------------------------------------------------------------ result codes

TEST(FilterSqpResultFlag, FollowsTheExitCode) {
  const std::pair<std::vector<int>, Flag> table[] = {
      {{0, 1}, Flag::OK},
      {{2, 3, 4, 9, 10}, Flag::INFEASIBLE},
      {{5, 11, -1, 42}, Flag::NOT_OPTIMAL},
      {{6}, Flag::TOO_MANY_ITERATIONS},
      {{7, 8}, Flag::FAILED}};
  for (const auto& [codes, flag] : table)
    for (int code : codes)
      EXPECT_EQ(resultFlagOfFilterSqpIfail(code), flag) << code;
}

struct ForcedCase {
  const char* name;
  int ifail;
  Flag flag;
};

class FilterSqpForcedCode : public OnFilterSqpStandIn<::testing::TestWithParam<ForcedCase>> {};

TEST_P(FilterSqpForcedCode, GivesTheFlagOfTheExitCode) {
  library.forceCode(GetParam().ifail);
  EXPECT_EQ(build(energy())->solve().resultFlag, GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FilterSqpForcedCode,
    ::testing::Values(ForcedCase{"Unbounded", 1, Flag::OK},
                      ForcedCase{"NotEnoughRealWorkspace", 9, Flag::INFEASIBLE},
                      ForcedCase{"Eleven", 11, Flag::NOT_OPTIMAL},
                      ForcedCase{"Negative", -1, Flag::NOT_OPTIMAL}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) { return info.param.name; });

TEST_F(FilterSqpOnStandIn, TheIterationLimitEndsTooEarly) {
  EXPECT_EQ(build(energy(), {{"max_iter", "2"}})->solve().resultFlag, Flag::TOO_MANY_ITERATIONS);
  EXPECT_EQ(library.count("ifail"), 6);
}

// ------------------------------------------------------------ failures

struct WorkspaceCase {
  const char* name;
  std::map<std::string, std::string> options;
};

class FilterSqpSmallWorkspace : public OnFilterSqpStandIn<::testing::TestWithParam<WorkspaceCase>> {
};

TEST_P(FilterSqpSmallWorkspace, FailsTheHessianWithAReasonInsteadOfOverwritingMemory) {
  // The energy Hessian needs 100 reals and 2 integers.
  const TevoOutput::OptimizerOutput output = build(energy(), GetParam().options)->solve();
  EXPECT_EQ(library.count("hessianFailures"), 1);
  EXPECT_EQ(library.count("ifail"), 7);
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
  const std::string& mxwk = GetParam().options.count("mxwk") ? GetParam().options.at("mxwk")
                                                              : std::string("100000");
  const std::string& mxiwk = GetParam().options.count("mxiwk") ? GetParam().options.at("mxiwk")
                                                                : std::string("100000");
  // The solve ends at its start u = 0.5, whose x(1) = 0.5 misses x(1) = 1,
  // and names that.
  EXPECT_EQ(channel0->text,
            "FilterSQPWrapper: the Hessian needs 100 entries of the real workspace and 2 of the "
            "integer workspace, but the options 'mxwk' and 'mxiwk' give " +
                mxwk + " and " + mxiwk +
                "; raise them.\nfilterSQP ended with ifail 7.\n"
                "The largest constraint violation at the final point: 'x' of stage 1 "
                "(stages[0]) at t = 1 (normalised stage time 1) is 0.5, outside its bounds [1, 1] "
                "by 0.5. Decision "
                "variables move it (its Jacobian row is not zero).\n");
}

INSTANTIATE_TEST_SUITE_P(Workspaces, FilterSqpSmallWorkspace,
                         ::testing::Values(WorkspaceCase{"Real", {{"mxwk", "99"}}},
                                           WorkspaceCase{"Integer", {{"mxiwk", "1"}}}),
                         [](const ::testing::TestParamInfo<WorkspaceCase>& info) {
                           return info.param.name;
                         });

TEST_F(FilterSqpOnStandIn, AFailedIntegrationIsReportedWithFlagOne) {
  EnergyProblem2ndOrder energyProblem = energyProblem2ndOrder();
  auto integrator = std::make_shared<FixedStepReverseIntegrator>(energyProblem.stage, true);
  integrator->failForwardPasses(1000);
  auto failing = std::make_shared<SecondOrderOptimizationProblem>(integrator,
                                                                  energyProblem.metaData, true);
  const TevoOutput::OptimizerOutput output = build(failing)->solve();
  EXPECT_EQ(library.count("ifail"), 7);
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
  // The objective callback fails first; it says nothing of its own, the
  // solver's code is what the host learns.
  EXPECT_EQ(library.count("confun"), 0);
  EXPECT_EQ(channel0->text, "filterSQP ended with ifail 7.\n");
}

TEST_F(FilterSqpOnStandIn, AThrowingEvaluationIsRaisedAfterTheLibraryReturned) {
  EnergyProblem2ndOrder energyProblem = energyProblem2ndOrder();
  auto integrator = std::make_shared<FixedStepReverseIntegrator>(energyProblem.stage, true);
  integrator->raiseAtForwardPass(2);
  auto throwing = std::make_shared<SecondOrderOptimizationProblem>(integrator,
                                                                   energyProblem.metaData, true);
  auto solver = build(throwing);
  try {
    solver->solve();
    ADD_FAILURE() << "solve returned although an integration raised";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "forward pass raised");
  }
  // The library finished its call: the failed point ended its search.
  EXPECT_EQ(library.count("ifail"), 7);
}

}  // namespace
