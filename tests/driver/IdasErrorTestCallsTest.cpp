// Whole calls with IDAS's sensitivities in its error test (the default,
// `sensitivity error control` on) against the same calls out of it (IDAS's
// sensitivity module) and against Lumo at a tight tolerance, on shapes
// where the error test cost more than it should or failed the call:
//
// - Robertson's reaction with ten parameters (kit robertson10) to t = 1e5,
//   a sensitivity integration. At 1e-9 the commit before last took 2,045
//   residual calls with its end sensitivities 1.2e-8 off; the matrix
//   factorised at the current cj but kept from an earlier state made it
//   3,638 calls and 1.8e-7. A row may cost more than the commit before last
//   or be less accurate, not both; and its sensitivities stay within
//   kErrorPerTolerance times the tolerance.
// - A parameter fit set up as a chain of stages (kit idas_kinetic_fit, one
//   stage per measurement interval, the squared residual SSE against the
//   data an algebraic state, five rate constants of size 1e-5 per second
//   carried as states), one evaluation at the start point: it took 142,473
//   residual calls at 1e-8 against 1,099 out of the error test, and failed
//   at 1e-10 at IDAS's step limit.
// - A fed batch (its feed on 20 intervals, its growth rate algebraic)
//   followed by a batch whose growth rate and product mass are algebraic
//   and whose states are mapped by name in another order, both durations
//   free: 85,143 residual calls at 1e-8 against 2,689 out of it.
//
// Each call with the sensitivities in the error test must succeed where
// the call out of it does, take at most kCallsOverModule times its residual
// calls, and give the sensitivities that Lumo gives at a tight tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "KitLibraries.hpp"
#include "benchmarks/IdasAlgebraicShapes.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

constexpr long kCallsOverModule = 3;

idas_shapes::Models kitModels() {
  idas_shapes::Models models;
  models.robertson10 = kit_test::libraryPath("robertson10");
  models.kineticFit = kit_test::libraryPath("idas_kinetic_fit");
  models.fedBatchFeed = kit_test::libraryPath("idas_fed_batch_feed");
  models.batchProduct = kit_test::libraryPath("idas_batch_product");
  return models;
}

struct CallResult {
  UserOutput::Output output;
  long residualCalls = 0;
};

CallResult run(const UserInput::Input& input) {
  auto logger = std::make_shared<Logger>();
  CallResult result;
  result.output = runTevo(input, logger);
  result.residualCalls = logger->getRhsCalls();
  return result;
}

bool completed(const CallResult& call, const UserInput::Input& input) {
  return call.output.optimizerOutput.resultFlag == UserOutput::OptimizerOutput::NOT_OPTIMAL &&
         call.output.stages.size() == input.stages.size();
}

// Every stage's end sensitivities: (stage, parameter, row) -> the row's
// values, one per column of the parameter's record.
using Sensitivities = std::map<std::tuple<std::size_t, std::string, std::string>,
                               std::vector<double>>;

Sensitivities endSensitivities(const UserOutput::Output& output) {
  Sensitivities table;
  for (std::size_t s = 0; s < output.stages.size(); ++s) {
    for (const UserOutput::ParameterOutput& parameter : output.stages[s].integrator.parameters) {
      if (parameter.grids.empty() || parameter.grids.front().firstSensitivities.empty())
        continue;
      const UserOutput::FirstSensitivityOutput& end =
          parameter.grids.front().firstSensitivities.back();
      for (const auto& [row, index] : end.mapConstrRows)
        table[{s, parameter.name, row}] = end.values.at(static_cast<std::size_t>(index));
    }
  }
  return table;
}

// The largest deviation of `claimed` from `truth`, each entry relative to
// the largest entry of its row in `truth`, or to 1 where that is smaller (a
// row's entries differ by orders of magnitude, and some are 0 but for
// rounding, as error weights of rtol |s| + atol weigh them); infinity where
// a row is missing.
double largestRowRelativeError(const Sensitivities& claimed, const Sensitivities& truth) {
  double largest = 0.0;
  for (const auto& [key, values] : truth) {
    const auto found = claimed.find(key);
    if (found == claimed.end() || found->second.size() != values.size())
      return std::numeric_limits<double>::infinity();
    double scale = 1.0;
    for (double v : values) scale = std::max(scale, std::fabs(v));
    for (std::size_t k = 0; k < values.size(); ++k)
      largest = std::max(largest, std::fabs(found->second[k] - values[k]) / scale);
  }
  return largest;
}

// The largest relative deviation of the entries of `claimed` from `truth`.
double largestRelativeError(const Sensitivities& claimed, const Sensitivities& truth) {
  double largest = 0.0;
  for (const auto& [key, values] : truth) {
    const auto found = claimed.find(key);
    if (found == claimed.end() || found->second.size() != values.size())
      return std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < values.size(); ++k)
      largest = std::max(largest, std::fabs(found->second[k] / values[k] - 1.0));
  }
  return largest;
}

// ---------------------------------------------------- Robertson's reaction

// Lumo at 1e-10 gives Robertson's end sensitivities to 5e-10 (against IDAS
// at 1e-13), well below what the rows measure.
constexpr const char* kRobertsonTruthTolerance = "1e-10";
// The sensitivities' error relative to the tolerance that no row exceeds
// (the commit before last: 24, 12 and 24 times; the last commit 177 at 1e-9).
constexpr double kErrorPerTolerance = 50.0;

struct WorkPrecisionRow {
  const char* name;
  const char* tolerance;
  // The commit before last (9417852): residual calls and the end
  // sensitivities' largest relative error against the same truth.
  long earlierCalls;
  double earlierError;
};

void PrintTo(const WorkPrecisionRow& row, std::ostream* out) {
  *out << row.name;
}

class IdasRobertsonWorkPrecision : public ::testing::TestWithParam<WorkPrecisionRow> {};

TEST_P(IdasRobertsonWorkPrecision, NoRowCostsMoreAndIsLessAccurateThanBefore) {
  const WorkPrecisionRow& row = GetParam();
  const idas_shapes::Models models = kitModels();
  const UserInput::Input input = idas_shapes::robertson10(models, row.tolerance, true);
  const CallResult truth = run(idas_shapes::withLumo(input, kRobertsonTruthTolerance));
  ASSERT_TRUE(completed(truth, input));
  const CallResult idas = run(input);
  ASSERT_TRUE(completed(idas, input));

  const double error =
      largestRelativeError(endSensitivities(idas.output), endSensitivities(truth.output));
  EXPECT_TRUE(idas.residualCalls <= row.earlierCalls || error <= row.earlierError)
      << idas.residualCalls << " residual calls and error " << error << " against "
      << row.earlierCalls << " and " << row.earlierError;
  EXPECT_LE(error, kErrorPerTolerance * std::stod(row.tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Tolerances, IdasRobertsonWorkPrecision,
    ::testing::Values(WorkPrecisionRow{"At1em8", "1e-8", 1653, 2.37e-7},
                      WorkPrecisionRow{"At1em9", "1e-9", 2045, 1.18e-8},
                      WorkPrecisionRow{"At1em10", "1e-10", 4256, 2.42e-9}),
    [](const ::testing::TestParamInfo<WorkPrecisionRow>& info) {
      return std::string(info.param.name);
    });

// ------------------------------------------- chains with algebraic states

// Lumo's tolerance for the truth of the chains.
constexpr const char* kChainTruthTolerance = "1e-11";
// The chains' sensitivities against Lumo's (largestRowRelativeError), in
// units of the tolerance. Seen in the error test: 1 to 5 on the fit, 31 on
// the fed batch; out of it 27 to 142 on the fit, 127 on the fed batch.
constexpr double kRowErrorPerTolerance = 100.0;

struct ChainCase {
  const char* name;
  UserInput::Input (*input)(const idas_shapes::Models&, const char*, bool);
  const char* tolerance;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
  *out << c.name;
}

// The kinetic fit as the user set it up, with SSE also registered as a
// constraint of every stage so that its sensitivities are reported (what a
// call registers does not change what it integrates; a constraint may not
// be the objective, so the objective becomes a rate constant).
UserInput::Input kineticFitReportingSse(const idas_shapes::Models& models, const char* tolerance,
                                        bool errorTest) {
  UserInput::Input input = idas_shapes::kineticFitChain(models, tolerance, errorTest);
  for (UserInput::StageInput& stage : input.stages) {
    stage.optimizer.objective =
        UserInput::ConstraintInput("k1", UserInput::ConstraintInput::ENDPOINT);
    stage.optimizer.constraints.push_back(idas_shapes::endValue("SSE", -1e6, 1e6));
  }
  return input;
}

class IdasChainsInTheErrorTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(IdasChainsInTheErrorTest, SucceedWithinThreeTimesTheModuleCallsAndMatchLumo) {
  const ChainCase& c = GetParam();
  const idas_shapes::Models models = kitModels();
  const UserInput::Input inErrorTest = c.input(models, c.tolerance, true);
  const UserInput::Input outOfIt = c.input(models, c.tolerance, false);

  const CallResult module = run(outOfIt);
  ASSERT_TRUE(completed(module, outOfIt)) << "out of the error test";
  const CallResult idas = run(inErrorTest);
  ASSERT_TRUE(completed(idas, inErrorTest)) << "in the error test";
  EXPECT_LE(idas.residualCalls, kCallsOverModule * module.residualCalls)
      << "in the error test " << idas.residualCalls << " residual calls, out of it "
      << module.residualCalls;

  const CallResult truth = run(idas_shapes::withLumo(inErrorTest, kChainTruthTolerance));
  ASSERT_TRUE(completed(truth, inErrorTest)) << "Lumo";
  EXPECT_LE(largestRowRelativeError(endSensitivities(idas.output), endSensitivities(truth.output)),
            kRowErrorPerTolerance * std::stod(c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    AlgebraicStates, IdasChainsInTheErrorTest,
    ::testing::Values(ChainCase{"KineticFitAt1em8", kineticFitReportingSse, "1e-8"},
                      ChainCase{"KineticFitAt1em9", kineticFitReportingSse, "1e-9"},
                      ChainCase{"KineticFitAt1em10", kineticFitReportingSse, "1e-10"},
                      ChainCase{"FedBatchThenBatchAt1em8", idas_shapes::fedBatchThenBatch,
                                "1e-8"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

}  // namespace
