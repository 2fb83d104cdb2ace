// Every solver adapter solves a problem with scalings on its variables,
// rows and objective to the optimum of the same problem without them, and
// reports the plain problem's multipliers: the adapters that work in the
// scaled variables hand the solver the scaled forms of everything (bounds,
// nonlinear rows, the linear rows' coefficients and bounds, the Hessian)
// and convert its multipliers back.
//
// Problems (OptimizerProblems.hpp), over the fixed-step integrator, first
// and second order:
//  - minimum energy with the first piece bounded by u_0 <= 1/2:
//    u = (1/2, 19/18, ...), J = 37/36, lambda = -19/9 of x(1) = 1, and the
//    reduced gradient 2 h u_0 + lambda h = -1/9 of u_0 at its bound;
//  - two grids with a free grid duration d in a linear row d <= 3/2:
//    u = 1/2, d = 3/2, J = 1/2, lambda = -1 of x(1) = 1 and 0 of x(0.25),
//    mu = 1/4.
//
// Bound multipliers keep each adapter's own sign: Ipopt stores the reduced
// gradient (its lower minus its upper multiplier), SNOPT, NPSOL and
// filterSQP its negation; SLSQP reports every multiplier as zero.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "FreshWorkingDirectory.hpp"
#include "OptimizerProblems.hpp"
#include "SqpStandIn.hpp"
#include "optimizers/FilterSQPWrapper.hpp"
#include "optimizers/IpoptWrapper.hpp"
#include "optimizers/NPSOLWrapper.hpp"
#include "optimizers/SNOPTWrapper.hpp"
#include "optimizers/SlsqpWrapper.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;

namespace {

constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-4;
constexpr double kMultiplierAccuracy = 1e-4;
// The problems are quadratic in their variables and integrated exactly:
// the Hessian and differences of the gradient agree to round-off.
constexpr double kHessianAccuracy = 1e-6;

enum class Adapter { IPOPT, SLSQP, SNOPT, NPSOL, FILTER_SQP };
enum class ProblemKind { BOUNDED_ENERGY, TWO_GRIDS };

const char* adapterName(Adapter adapter) {
  switch (adapter) {
    case Adapter::IPOPT:
      return "Ipopt";
    case Adapter::SLSQP:
      return "Slsqp";
    case Adapter::SNOPT:
      return "Snopt";
    case Adapter::NPSOL:
      return "Npsol";
    case Adapter::FILTER_SQP:
      return "FilterSqp";
  }
  return "";
}

// The sign each adapter stores a bound multiplier with, relative to the
// reduced gradient; 0 for an adapter that reports none.
double boundMultiplierSign(Adapter adapter) {
  switch (adapter) {
    case Adapter::IPOPT:
      return 1.0;
    case Adapter::SLSQP:
      return 0.0;
    default:
      return -1.0;
  }
}

struct Case {
  Adapter adapter;
  ProblemKind kind;
  bool secondOrder;
};

std::string describe(const Case& c) {
  return std::string(adapterName(c.adapter)) +
         (c.kind == ProblemKind::BOUNDED_ENERGY ? "BoundedEnergy" : "TwoGrids") +
         (c.secondOrder ? "SecondOrder" : "FirstOrder");
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << describe(c);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return describe(info.param);
}

struct Known {
  double objective;
  std::vector<double> values;
  std::vector<double> lagrangeMultipliers;  // nonlinear, then linear
  // Per grid of the control, the reduced gradients of its pieces.
  std::vector<std::vector<double>> reducedGradients;
};

Known known(ProblemKind kind) {
  if (kind == ProblemKind::BOUNDED_ENERGY) {
    std::vector<double> u(kPieces, 19.0 / 18.0), z(kPieces, 0.0);
    u[0] = 0.5;
    z[0] = -1.0 / 9.0;
    return {37.0 / 36.0, u, {-19.0 / 9.0}, {z}};
  }
  // Rows in time order: x(0.25), x(1), then the linear one.
  return {0.5, {0.5, 0.5, 0.5, 1.5}, {0.0, -1.0, 0.25}, {{0.0, 0.0}, {0.0}}};
}

// u' = (u + 2) / 4, x(1)' = x(1) / 10, J' = 2 J.
const EnergyScalings kScalings{-2.0, 2.0, 10.0, 0.5, std::nullopt};
// d = 2 d' + 1/4: the linear row's coefficient and bounds change.
const GridDurationScaling kDurationScaling{0.25, 2.25};

std::shared_ptr<OptimizationProblem> buildProblem(const Case& c, bool scaled) {
  const EnergyScalings s = scaled ? kScalings : EnergyScalings{};
  if (c.kind == ProblemKind::TWO_GRIDS) {
    const GridDurationScaling d = scaled ? kDurationScaling : GridDurationScaling{};
    return c.secondOrder
               ? std::shared_ptr<OptimizationProblem>(twoGridEnergy2ndOrder(true, s, d).problem)
               : twoGridEnergy(true, s, d).problem;
  }
  EnergyOptions options;
  options.firstPieceUpperBound = 0.5;
  options.scalings = s;
  return c.secondOrder ? std::shared_ptr<OptimizationProblem>(fixedStepEnergy2ndOrder(options).problem)
                       : fixedStepEnergy(options).problem;
}

std::unique_ptr<GenericOptimizer> buildAdapter(Adapter adapter,
                                               const std::shared_ptr<OptimizationProblem>& problem) {
  switch (adapter) {
    case Adapter::IPOPT:
      return std::make_unique<IpoptWrapper>(problem,
                                            std::map<std::string, std::string>{{"print_level", "0"}});
    case Adapter::SLSQP:
      return std::make_unique<SlsqpWrapper>(problem, std::map<std::string, std::string>{});
    case Adapter::SNOPT:
      return std::make_unique<SNOPTWrapper>(problem, std::map<std::string, std::string>{});
    case Adapter::NPSOL:
      return std::make_unique<NPSOLWrapper>(problem, std::map<std::string, std::string>{});
    case Adapter::FILTER_SQP:
      return std::make_unique<FilterSQPWrapper>(problem, std::map<std::string, std::string>{});
  }
  return nullptr;
}

struct Solved {
  TevoOutput::OptimizerOutput output;
  std::vector<TevoOutput::StageOutput> stages;
};

class ScaledProblem : public InFreshWorkingDirectory<::testing::TestWithParam<Case>> {
 protected:
  Solved solve(bool scaled) {
    std::unique_ptr<GenericOptimizer> optimizer =
        buildAdapter(GetParam().adapter, buildProblem(GetParam(), scaled));
    optimizer->setLogger(std::make_shared<Logger>());
    Solved solved;
    solved.output = optimizer->solve();
    solved.stages = optimizer->getStageOutputs();
    // filterSQP's Hessian is the derivative of the gradient it was handed:
    // the scaled problem's, with the scaled problem's multipliers.
    if (GetParam().adapter == Adapter::FILTER_SQP) {
      const std::vector<double> error = filterSqp.values("hessianError");
      EXPECT_EQ(error.size(), 1u);
      EXPECT_LT(error.at(0), kHessianAccuracy) << (scaled ? "scaled" : "unscaled");
    }
    return solved;
  }

  void expectKnownOptimum(const Solved& solved, const char* form) {
    SCOPED_TRACE(form);
    const Known k = known(GetParam().kind);
    const double sign = boundMultiplierSign(GetParam().adapter);
    const bool reportsMultipliers = GetParam().adapter != Adapter::SLSQP;
    const TevoOutput::OptimizerOutput& output = solved.output;
    EXPECT_EQ(output.resultFlag, Flag::OK);
    EXPECT_NEAR(output.objectiveValue, k.objective, kObjectiveAccuracy);
    ASSERT_EQ(output.decisionVariableValues.size(), k.values.size());
    for (std::size_t j = 0; j < k.values.size(); ++j)
      EXPECT_NEAR(output.decisionVariableValues[j], k.values[j], kPointAccuracy) << "x_" << j;
    ASSERT_EQ(output.lagrangeMultipliers.size(), k.lagrangeMultipliers.size());
    for (std::size_t i = 0; i < k.lagrangeMultipliers.size(); ++i)
      EXPECT_NEAR(output.lagrangeMultipliers[i],
                  reportsMultipliers ? k.lagrangeMultipliers[i] : 0.0, kMultiplierAccuracy)
          << "row " << i;
    const TevoOutput::ParameterOutput& u = solved.stages.at(0).integrator.parameters.at(0);
    ASSERT_EQ(u.grids.size(), k.reducedGradients.size());
    for (std::size_t g = 0; g < u.grids.size(); ++g) {
      ASSERT_EQ(u.grids[g].lagrangeMultipliers.size(), k.reducedGradients[g].size());
      for (std::size_t j = 0; j < k.reducedGradients[g].size(); ++j)
        EXPECT_NEAR(u.grids[g].lagrangeMultipliers[j], sign * k.reducedGradients[g][j],
                    kMultiplierAccuracy)
            << "grid " << g << ", piece " << j;
    }
  }

  void SetUp() override {
    InFreshWorkingDirectory<::testing::TestWithParam<Case>>::SetUp();
    filterSqp.set("checkHessian", 1.0);
  }

 private:

  sqp_stand_in::Library snopt{"snopt"}, npsol{"npsol"}, filterSqp{"filter_sqp"};
  SolverLibraryPathScope scope{{{"snopt", sqp_stand_in::path("snopt")},
                                {"npsol", sqp_stand_in::path("npsol")},
                                {"filter_sqp", sqp_stand_in::path("filter_sqp")}}};
};

TEST_P(ScaledProblem, ReachesTheOptimumAndThePlainMultipliersOfTheUnscaledOne) {
  expectKnownOptimum(solve(false), "unscaled");
  expectKnownOptimum(solve(true), "scaled");
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, ScaledProblem,
    ::testing::Values(Case{Adapter::IPOPT, ProblemKind::BOUNDED_ENERGY, false},
                      Case{Adapter::IPOPT, ProblemKind::TWO_GRIDS, false},
                      Case{Adapter::IPOPT, ProblemKind::BOUNDED_ENERGY, true},
                      Case{Adapter::IPOPT, ProblemKind::TWO_GRIDS, true},
                      Case{Adapter::SLSQP, ProblemKind::BOUNDED_ENERGY, false},
                      Case{Adapter::SLSQP, ProblemKind::TWO_GRIDS, false},
                      Case{Adapter::SNOPT, ProblemKind::BOUNDED_ENERGY, false},
                      Case{Adapter::SNOPT, ProblemKind::TWO_GRIDS, false},
                      Case{Adapter::NPSOL, ProblemKind::BOUNDED_ENERGY, false},
                      Case{Adapter::NPSOL, ProblemKind::TWO_GRIDS, false},
                      Case{Adapter::FILTER_SQP, ProblemKind::BOUNDED_ENERGY, true},
                      Case{Adapter::FILTER_SQP, ProblemKind::TWO_GRIDS, true}),
    caseName);

}  // namespace
