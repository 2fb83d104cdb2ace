// The Ipopt adapter against the stand-in runtimes (tests/fixtures/
// ipopt_stand_in), which record what the adapter hands them and evaluate
// every callback once at the start point: sizes, bounds, option order, the
// Jacobian and Hessian layouts, the conversion of the multipliers, the
// status map, and the release of the Ipopt problem on every way out. Each
// case runs on a runtime with the int declarations (up to 3.13) and on one
// with the bool declarations (3.14 on), which must behave alike.
//
// Energy problem (OptimizerProblems.hpp) at u_k = 0.5, h = 0.1: J = 0.25,
// x(1) = 0.5, dJ/du_k = dx(1)/du_k = 0.1, Hessian of J + lambda x(1) 0.2 I.

#include <gtest/gtest.h>

#include <stdexcept>

#include "IpoptStandIn.hpp"
#include "OptimizerProblems.hpp"
#include "core/CsTripletMatrix.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "optimizers/IpoptWrapper.hpp"

using namespace optimizers_test;
using ipopt_stand_in::Runtime;

namespace {

// Tolerance for values that the scaling arithmetic should reproduce up to rounding.
constexpr double kExact = 1e-12;

// Gives each instantiation a name such as Runtime_legacy or Runtime_3_14_0.
std::string variantName(const ::testing::TestParamInfo<const char*>& info) {
  return std::string("Runtime_") + info.param;
}

// Members are built in declaration order, so the recording runtime for the variant exists before
// scope points the "ipopt" override at that variant's library for the whole test.
class IpoptOnStandIn : public ::testing::TestWithParam<const char*> {
 protected:
  IpoptOnStandIn() : runtime(GetParam()), scope({{"ipopt", ipopt_stand_in::path(GetParam())}}) {}

  // The energy problem, first order, over the fixed-step integrator.
  std::shared_ptr<FirstOrderOptimizationProblem> firstOrder(const EnergyOptions& options = {}) {
    // energy and integrator stay in the fixture, so a test can read integrator->forwardPasses()
    // after the solve.
    energy = energyProblem(options);
    integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
    return std::make_shared<FirstOrderOptimizationProblem>(integrator, energy.metaData, true);
  }

  Runtime runtime;
  SolverLibraryPathScope scope;
  EnergyProblem energy;
  std::shared_ptr<FixedStepReverseIntegrator> integrator;
};

TEST_P(IpoptOnStandIn, FirstOrderProblemIsDescribedScaledAndFinishedWithPlainMultipliers) {
  // Scaled by 4 (u), 10 (x(1)) and 1/2 (J). Ipopt's multipliers belong to
  // the scaled problem: lambda = 0.75 * (1/2) / 10, z = (0.2 - 0.05) * (1/2) / 4.
  EnergyOptions options;
  options.scalings.uLower = -2.0;
  options.scalings.uUpper = 2.0;
  options.scalings.constraintUpper = 10.0;
  options.scalings.objectiveUpper = 0.5;
  // Status 0, constraint multiplier 0.75, and bound multipliers 0.2 and 0.05, which the
  // scaled-to-plain conversion turns into the figures checked below.
  runtime.configure(0, false, false, 0.75, 0.2, 0.05);
  IpoptWrapper ipopt(firstOrder(options), {});
  const TevoOutput::OptimizerOutput output = ipopt.solve();

  EXPECT_EQ(runtime.count("created"), 1);
  EXPECT_EQ(runtime.count("freed"), 1);
  EXPECT_EQ(runtime.count("n"), kPieces);
  EXPECT_EQ(runtime.count("m"), 1);
  EXPECT_EQ(runtime.count("nnzJacobian"), kPieces);
  EXPECT_EQ(runtime.count("nnzHessian"), kPieces * (kPieces + 1) / 2);
  // Zero is the C index style, so every row and column index handed over counts from 0.
  EXPECT_EQ(runtime.count("indexStyle"), 0);
  // A first-order problem always sets the limited-memory Hessian option and nothing else when no
  // user options are given.
  EXPECT_EQ(runtime.optionLog(), "str hessian_approximation limited-memory\n");

  // Scaled: u' = (u + 2) / 4, x(1)' = x(1) / 10, J' = 2 J; the objective
  // and its gradient of the same scaled problem.
  EXPECT_EQ(runtime.values("xLower", kPieces), std::vector<double>(kPieces, 0.0));
  EXPECT_EQ(runtime.values("xUpper", kPieces), std::vector<double>(kPieces, 1.0));
  EXPECT_EQ(runtime.values("x", kPieces), std::vector<double>(kPieces, 0.625));
  EXPECT_NEAR(runtime.values("gLower", 1)[0], 0.1, kExact);
  EXPECT_NEAR(runtime.values("g", 1)[0], 0.05, kExact);
  EXPECT_NEAR(runtime.objective(), 0.5, kExact);
  for (double g : runtime.values("gradient", kPieces))
    EXPECT_NEAR(g, 0.8, kExact);
  for (double j : runtime.values("jacobian", kPieces))
    EXPECT_NEAR(j, 0.04, kExact);
  EXPECT_TRUE(runtime.evaluation(ipopt_stand_in::F));
  EXPECT_TRUE(runtime.evaluation(ipopt_stand_in::JACOBIAN_VALUES));
  // A first-order problem has no Hessian to give.
  EXPECT_FALSE(runtime.evaluation(ipopt_stand_in::HESSIAN_STRUCTURE));
  EXPECT_FALSE(runtime.evaluation(ipopt_stand_in::HESSIAN_VALUES));

  EXPECT_EQ(output.resultFlag, TevoOutput::ResultFlag::OK);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], 0.0375, kExact);
  // The scaled 0.625 maps back to u = 0.625 * 4 - 2 = 0.5.
  EXPECT_EQ(output.decisionVariableValues, std::vector<double>(kPieces, 0.5));
  EXPECT_NEAR(output.objectiveValue, 0.25, kExact);
  const auto stages = ipopt.getStageOutputs();
  const std::vector<double>& z =
      stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  ASSERT_EQ(z.size(), static_cast<std::size_t>(kPieces));
  for (double zk : z)
    EXPECT_NEAR(zk, 0.01875, kExact);
  // One point, one integration.
  EXPECT_EQ(integrator->forwardPasses(), 1);
}

// With two nonlinear rows (0 and 1), the single linear row gets index 2, and its entries are
// appended after all the nonlinear nonzeroes in the same triplet arrays.
TEST_P(IpoptOnStandIn, LinearRowsFollowTheNonlinearOnesInTheJacobian) {
  // One linear row (the free duration keeps the stage duration in its
  // bounds) below two nonlinear ones.
  const TwoGridEnergy run = twoGridEnergy();
  const OptimizerDimensions& dims = run.metaData->getDimensions();
  ASSERT_EQ(dims.numNonLinearConstraints, 2);
  ASSERT_EQ(dims.numLinearConstraints, 1);
  const int nonLinear = dims.nonLinearJacobian->getNumNonZeroes();
  IpoptWrapper(run.problem, {}).solve();

  const int nnz = runtime.count("nnzJacobian");
  ASSERT_EQ(nnz, nonLinear + 1);
  const std::vector<int> rows = runtime.indices("jacobianRows", nnz);
  const std::vector<int> columns = runtime.indices("jacobianColumns", nnz);
  const std::vector<double> values = runtime.values("jacobian", nnz);
  for (int k = 0; k < nonLinear; ++k) {
    // In these triplet matrices i holds row indices and p holds column indices, and the wrapper
    // copies them in their own order.
    EXPECT_EQ(rows[static_cast<std::size_t>(k)], dims.nonLinearJacobian->matrix->i[k]);
    EXPECT_EQ(columns[static_cast<std::size_t>(k)], dims.nonLinearJacobian->matrix->p[k]);
  }
  EXPECT_EQ(rows.back(), 2);
  EXPECT_EQ(columns.back(), dims.linearJacobian->matrix->p[0]);
  EXPECT_EQ(values.back(), 1.0);
}

// The Hessian is given as the lower triangle row by row: for kPieces = 3 the order is (0,0),
// (1,0), (1,1), (2,0), (2,1), (2,2), which is kPieces * (kPieces + 1) / 2 = 6 entries.
TEST_P(IpoptOnStandIn, SecondOrderProblemAnswersWithTheLowerTriangleOfItsHessian) {
  FixedStepEnergy2ndOrder second = fixedStepEnergy2ndOrder();
  runtime.configure(0);
  IpoptWrapper(second.problem, {}).solve();

  // No limited-memory option for a second-order problem.
  EXPECT_EQ(runtime.optionLog(), "");
  const int nnz = runtime.count("nnzHessian");
  ASSERT_EQ(nnz, kPieces * (kPieces + 1) / 2);
  EXPECT_TRUE(runtime.evaluation(ipopt_stand_in::HESSIAN_STRUCTURE));
  EXPECT_TRUE(runtime.evaluation(ipopt_stand_in::HESSIAN_VALUES));
  const std::vector<int> rows = runtime.indices("hessianRows", nnz);
  const std::vector<int> columns = runtime.indices("hessianColumns", nnz);
  const std::vector<double> values = runtime.values("hessian", nnz);
  std::size_t k = 0;
  for (int i = 0; i < kPieces; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      EXPECT_EQ(rows[k], i);
      EXPECT_EQ(columns[k], j);
      // Objective factor 1 and multiplier 0.5 from the stand-in.
      EXPECT_NEAR(values[k], i == j ? 0.2 : 0.0, kExact) << i << "," << j;
    }
  EXPECT_GE(second.integrator->reversePasses(), 1);
}

// The limited-memory default is added first and user options follow in ascending name order:
// hessian_approximation, max_iter, no_such_option, tol. The out-of-range max_iter is logged and
// skipped, and no_such_option is retried as a string, then reported as rejected.
TEST_P(IpoptOnStandIn, UserOptionsFollowTheLimitedMemoryDefaultInNameOrder) {
  Logger logger;
  auto channel = std::make_shared<TextChannel>(0);
  logger.setChannel(2, channel);
  runtime.configure(0);
  IpoptWrapper ipopt(firstOrder(), {{"tol", "0.5"},
                                    {"hessian_approximation", "exact"},
                                    {"max_iter", "-1"},
                                    {"no_such_option", "x"}});
  // The no-op deleter lets the wrapper share a stack Logger without deleting it.
  ipopt.setLogger(std::shared_ptr<Logger>(&logger, [](Logger*) {}));
  ipopt.solve();
  EXPECT_EQ(runtime.optionLog(),
            "str hessian_approximation limited-memory\n"
            "str hessian_approximation exact\n"
            "str no_such_option x\n"
            "num tol 0.5\n");
  EXPECT_EQ(channel->text,
            "Value out of bound for option max_iter\nValue -1 did not fit bounds "
            "[0,2147483647]\n"
            "\nunrecognized option or not convertible value, try to set it as string option\n"
            "IPOPT rejected option 'no_such_option' with value 'x'.\n");
}

struct StatusCase {
  int status;
  TevoOutput::ResultFlag flag;
};

// The codes follow Ipopt's ApplicationReturnStatus: 0 solved, 1 acceptable and 6 feasible point
// found give NOT_OPTIMAL, 2 infeasible, -1 maximum iterations, and the others shown give FAILED.
TEST_P(IpoptOnStandIn, StatusBecomesTheResultFlag) {
  const StatusCase cases[] = {{0, TevoOutput::ResultFlag::OK},
                              {1, TevoOutput::ResultFlag::NOT_OPTIMAL},
                              {6, TevoOutput::ResultFlag::NOT_OPTIMAL},
                              {2, TevoOutput::ResultFlag::INFEASIBLE},
                              {-1, TevoOutput::ResultFlag::TOO_MANY_ITERATIONS},
                              {3, TevoOutput::ResultFlag::FAILED},
                              {-2, TevoOutput::ResultFlag::FAILED},
                              {-199, TevoOutput::ResultFlag::FAILED}};
  // One problem is reused across all status cases, each with a fresh wrapper.
  auto problem = firstOrder();
  for (const StatusCase& c : cases) {
    runtime.configure(c.status);
    EXPECT_EQ(IpoptWrapper(problem, {}).solve().resultFlag, c.flag) << "status " << c.status;
  }
}

// The output callback throws during the objective evaluation; the wrapper reports that evaluation
// as failed to the runtime, keeps the exception until the solve returns, frees the problem and
// only then rethrows it.
TEST_P(IpoptOnStandIn, CallbackExceptionIsRaisedAfterTheRuntimeReturnedAndTheProblemIsFreed) {
  auto problem = firstOrder();
  int calls = 0;
  problem->setOutputCallback([&](double, const std::vector<TevoOutput::StageOutput>&) {
    ++calls;
    throw std::domain_error("result file not writable");
  });
  runtime.configure(0);
  try {
    IpoptWrapper(problem, {}).solve();
    FAIL() << "no exception";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "result file not writable");
  }
  // The runtime went on after the failed evaluation and returned.
  EXPECT_FALSE(runtime.evaluation(ipopt_stand_in::F));
  EXPECT_TRUE(runtime.evaluation(ipopt_stand_in::GRAD_F));
  EXPECT_EQ(runtime.count("solved"), 1);
  EXPECT_EQ(runtime.count("freed"), runtime.count("created"));
  EXPECT_EQ(calls, 1);
}

// First the runtime refuses to create the problem, so nothing is created or freed; then creation
// succeeds but the limited-memory option is refused, and the created problem is freed without
// solving, which leaves one creation and one free in all.
TEST_P(IpoptOnStandIn, RefusalsFreeWhatWasCreated) {
  auto problem = firstOrder();
  runtime.configure(0, false, true);
  try {
    IpoptWrapper(problem, {}).solve();
    FAIL() << "created";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IPOPT could not create the optimization problem");
  }
  runtime.configure(0, true);
  try {
    IpoptWrapper(problem, {}).solve();
    FAIL() << "limited-memory option accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IPOPT rejected the required limited-memory Hessian option");
  }
  EXPECT_EQ(runtime.count("created"), 1);
  EXPECT_EQ(runtime.count("freed"), 1);
  EXPECT_EQ(runtime.count("solved"), 0);
}

INSTANTIATE_TEST_SUITE_P(Declarations, IpoptOnStandIn, ::testing::Values("legacy", "3_14_0"),
                         variantName);

// The version is checked before any problem is created, so a refused 3.13.4 runtime records no
// creation.
TEST(IpoptWrapper, RefusedVersionCreatesNothing) {
  Runtime runtime("3_13_4");
  SolverLibraryPathScope scope({{"ipopt", runtime.libraryPath()}});
  EXPECT_THROW(IpoptWrapper(fixedStepEnergy().problem, {}).solve(), std::runtime_error);
  EXPECT_EQ(runtime.count("created"), 0);
}

// A point reaches the problem only when new_x is true and the values differ from the last point
// passed. Traced: the first call counts (1), the repeat and the false call do not, a changed x
// with false does not, and the same x with true does (2). A NaN never compares equal, so both
// calls after it count (4).
TEST(TevoTNLP, PassesOnlyNewPointsToTheProblem) {
  EnergyProblem energy = energyProblem();
  auto problem = std::make_shared<CountingProblem>(
      std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false), energy.metaData,
      true);
  TevoTNLP nlp(problem);
  std::vector<double> x(kPieces, 0.25);
  nlp.updateDecisionVariables(true, x.data());
  nlp.updateDecisionVariables(true, x.data());
  nlp.updateDecisionVariables(false, x.data());
  EXPECT_EQ(problem->points, 1);
  x[3] = 0.5;
  nlp.updateDecisionVariables(false, x.data());
  EXPECT_EQ(problem->points, 1);
  nlp.updateDecisionVariables(true, x.data());
  EXPECT_EQ(problem->points, 2);
  // A NaN never equals the last point.
  x[0] = std::nan("");
  nlp.updateDecisionVariables(true, x.data());
  nlp.updateDecisionVariables(true, x.data());
  EXPECT_EQ(problem->points, 4);
}

}  // namespace
