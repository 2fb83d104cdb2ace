// The optimizer factory: from the internal input of a run to a ready
// optimizer over its problem, for every optimizer type and integration
// order, with the refusals of unsupported combinations, on the minimum
// energy problem (OptimizerProblems.hpp: u_k = 1, J = 1, lambda = -2 of
// x(1) = 1; from the start u_k = 1/2, J = 1/4) integrated by Lumo. SNOPT,
// NPSOL and filterSQP are their stand-in libraries, Ipopt the installed
// runtime.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "FreshWorkingDirectory.hpp"
#include "OptimizerProblems.hpp"
#include "SqpStandIn.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "optimizers/FilterSQPWrapper.hpp"
#include "optimizers/FinalIntegration.hpp"
#include "optimizers/IpoptWrapper.hpp"
#include "optimizers/NPSOLWrapper.hpp"
#include "optimizers/OptimizerFactory.hpp"
#include "optimizers/SNOPTWrapper.hpp"
#include "optimizers/SlsqpWrapper.hpp"
#include "optimizers/UnavailableSolverWrappers.hpp"
#include "tevo/UserInput.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;
using Type = UserInput::OptimizerInput::OptimizerType;

namespace {

// Lumo integrates at 1e-10; the solvers stop at relative changes of about
// 1e-8 or below.
constexpr double kObjectiveAccuracy = 1e-6;
// Points and multipliers get a looser tolerance than the objective because J is flat at the
// optimum: with u_k = 1 + d_k and the sum of the d_k fixed to zero by x(1) = 1, J = 1 + h sum
// d_k^2, so d_k = 1e-4 on all ten pieces moves J by only 1e-8.
constexpr double kPointAccuracy = 1e-4;
constexpr double kMultiplierAccuracy = 1e-4;

// Maps the factory's type numbers to names for the generated test names, indexed in the order the
// unknown-type message lists them (SNOPT 0 to SLSQP 8).
const char* typeName(int type) {
  static const char* const names[] = {"Snopt", "Ipopt",  "UnoIpopt",
                                      "UnoFilterSqp", "Npsol", "FilterSqp",
                                      "SensitivityIntegration", "Knitro", "Slsqp"};
  // Any number outside 0..8, such as 9, gives "Unknown" instead of reading past the nine entries.
  return type >= 0 && type < 9 ? names[type] : "Unknown";
}

// Names the four integration orders for the generated test names; a value outside the switch falls
// through to "Unknown".
const char* orderName(IntegrationOrder order) {
  switch (order) {
    case ZEROTH:
      return "Zeroth";
    case FIRST_FORWARD:
      return "FirstForward";
    case FIRST_REVERSE:
      return "FirstReverse";
    case SECOND_REVERSE:
      return "SecondReverse";
  }
  return "Unknown";
}

// The energy problem as the input conversion hands it to the factory: one
// stage, or the same problem on two stages joined by multiple shooting.
FactoryInput::OptimizerInput energyInput(int type, IntegrationOrder order,
                                         bool twoStages = false) {
  // Fields left unset keep FactoryInput's defaults; only the integrator, its sensitivities and
  // tolerances, the stage records and Ipopt's options are chosen here.
  FactoryInput::OptimizerInput input;
  input.type = type;
  input.integratorInput.type = LUMO;
  input.integratorInput.order = order;
  input.integratorInput.sensitivityStrategy = ERROR_CONTROLLED_SENSITIVITIES;
  // The Lumo options are string pairs, so the 1e-10 tolerances are passed as text.
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-10"},
                                             {"relative tolerance", "1e-10"}};
  if (twoStages) {
    // Both the integrator and the optimizer records come from one twoStageEnergyRecords call, so
    // the two stages and the shooting rows agree.
    const TwoStageEnergyRecords chain = twoStageEnergyRecords({});
    input.integratorInput.integratorMetaData = chain.integration;
    input.optimizerMetaData = chain.optimizer;
  } else {
    // Default options: u starts at 1/2 on kPieces pieces, with bounds [-2, 2].
    input.integratorInput.integratorMetaData = energyStageInput({});
    input.optimizerMetaData = energyEndRecord({});
  }
  // print_level 0 keeps Ipopt's own printout quiet; no other type gets optimizer options.
  if (type == Type::IPOPT)
    input.optimizerOptions = {{"print_level", "0"}};
  return input;
}

// Base lets one fixture serve both TEST_F (::testing::Test) and the parameterised suites
// (::testing::TestWithParam<...>).
template <class Base = ::testing::Test>
class FactoryOnStandIns : public InFreshWorkingDirectory<Base> {
 protected:
  // Both channels are set, and the logger is handed to the factory, before any create call, so
  // every adapter the factory builds can take this logger.
  FactoryOnStandIns() {
    logger->setChannel(0, channel0);
    logger->setChannel(2, channel2);
    factory.setLogger(logger);
  }

  // The factory's exceptions pass straight through, which is what the refusal tests catch.
  std::unique_ptr<GenericOptimizer> create(const FactoryInput::OptimizerInput& input) {
    return factory.createGenericOptimizer(input);
  }

  // Members are built in declaration order, so these libraries and the path scope exist before the
  // factory is constructed. filterSqp's "summary" text is compared with channel 2 below.
  sqp_stand_in::Library snopt{"snopt"}, npsol{"npsol"}, filterSqp{"filter_sqp"};
  // Pairs each library name with its sqp_stand_in::path.
  SolverLibraryPathScope scope{{{"snopt", sqp_stand_in::path("snopt")},
                                {"npsol", sqp_stand_in::path("npsol")},
                                {"filter_sqp", sqp_stand_in::path("filter_sqp")}}};
  std::shared_ptr<Logger> logger = std::make_shared<Logger>();
  std::shared_ptr<TextChannel> channel0 = std::make_shared<TextChannel>();
  std::shared_ptr<TextChannel> channel2 = std::make_shared<TextChannel>();
  OptimizerFactory factory;
};

// ------------------------------------------------------------ solves

struct SolveCase {
  int type;
  IntegrationOrder order;
  // Selects the two-stage multiple shooting records instead of the one-stage problem.
  bool twoStages;
};

// For example, {IPOPT, FIRST_FORWARD, true} gives "IpoptFirstForwardTwoStages".
std::string solveCaseName(const ::testing::TestParamInfo<SolveCase>& info) {
  return std::string(typeName(info.param.type)) + orderName(info.param.order) +
         (info.param.twoStages ? "TwoStages" : "");
}

class FactorySolves : public FactoryOnStandIns<::testing::TestWithParam<SolveCase>> {};

TEST_P(FactorySolves, TheMinimumEnergyProblem) {
  const SolveCase& c = GetParam();
  FactoryInput::OptimizerInput input = energyInput(c.type, c.order, c.twoStages);
  // callbacks and lastCallbackObjective are declared before input and optimizer, so they outlive
  // the lambda that captures them by reference.
  int callbacks = 0;
  double lastCallbackObjective = 0.0;
  input.outputCallback = [&](double objective, const std::vector<TevoOutput::StageOutput>&) {
    ++callbacks;
    lastCallbackObjective = objective;
  };
  std::unique_ptr<GenericOptimizer> optimizer = create(input);
  const TevoOutput::OptimizerOutput output = optimizer->solve();
  // Every type reports through the callback at least once.
  EXPECT_GE(callbacks, 1);

  // A sensitivity integration only evaluates the start: ten pieces of h = 0.1 at u = 1/2 give J =
  // 10 * 0.1 * 0.25 = 0.25, flagged NOT_OPTIMAL and reported exactly once. It carries a Hessian
  // only for SECOND_REVERSE.
  if (c.type == Type::SENSITIVITY_INTEGRATION) {
    // One integration at the start, reported once.
    EXPECT_EQ(output.resultFlag, Flag::NOT_OPTIMAL);
    EXPECT_NEAR(output.objectiveValue, 0.25, kObjectiveAccuracy);
    EXPECT_EQ(callbacks, 1);
    EXPECT_NEAR(lastCallbackObjective, 0.25, kObjectiveAccuracy);
    EXPECT_EQ(output.hessian.empty(), c.order != SECOND_REVERSE);
    return;
  }
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  // u = 1 on every piece of every stage.
  const std::vector<TevoOutput::StageOutput> stages = optimizer->getStageOutputs();
  // There is one stage output per stage.
  ASSERT_EQ(stages.size(), c.twoStages ? 2u : 1u);
  // Counts u's values across every grid of every stage. Two stages hold kPieces / 2 = 5 each, so
  // both layouts must total kPieces.
  std::size_t pieces = 0;
  for (const TevoOutput::StageOutput& stage : stages)
    for (const TevoOutput::ParameterGridOutput& grid :
         stage.integrator.parameters.at(0).grids)
      for (double u : grid.values) {
        EXPECT_NEAR(u, 1.0, kPointAccuracy) << "piece " << pieces;
        ++pieces;
      }
  const std::size_t controls = static_cast<std::size_t>(kPieces);
  EXPECT_EQ(pieces, controls);
  // Only the one-stage runs of types other than SLSQP check the multiplier. Their single row x(1)
  // = 1 gives lambda = -2 from 2 h u_k + lambda h = 0 at u_k = 1; the two-stage problem adds two
  // continuity rows.
  if (!c.twoStages && c.type != Type::SLSQP) {
    ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
    EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
  }
  // The second-order record holds the Hessian of the Lagrangian, one row
  // per decision variable: 2 h for every piece (h = 1/10 on both stages),
  // as it is in the chain too, where a piece reaches the objective through
  // the continuity rows of its stage only.
  if (c.order == SECOND_REVERSE) {
    // Index [0][0] is stage 0's first piece. back().back() is the last decision variable, which is
    // the last piece of stage 1 in the chain order (stage 0's pieces, x1, J1, stage 1's pieces).
    // Each half-length stage keeps h = 0.5 / 5 = 0.1, so both entries are 2h = 0.2.
    ASSERT_EQ(output.hessian.size(), output.decisionVariableValues.size());
    EXPECT_NEAR(output.hessian[0][0], 0.2, kMultiplierAccuracy);
    EXPECT_NEAR(output.hessian.back().back(), 0.2, kMultiplierAccuracy);
  }
}

// filterSQP appears only with SECOND_REVERSE, and SNOPT, NPSOL and SLSQP only with first orders,
// matching the refusals below.
INSTANTIATE_TEST_SUITE_P(
    TypesAndOrders, FactorySolves,
    ::testing::Values(SolveCase{Type::IPOPT, FIRST_FORWARD, false},
                      SolveCase{Type::SLSQP, FIRST_FORWARD, false},
                      SolveCase{Type::SNOPT, FIRST_FORWARD, false},
                      SolveCase{Type::NPSOL, FIRST_FORWARD, false},
                      SolveCase{Type::SENSITIVITY_INTEGRATION, FIRST_FORWARD, false},
                      SolveCase{Type::IPOPT, FIRST_REVERSE, false},
                      SolveCase{Type::SLSQP, FIRST_REVERSE, false},
                      SolveCase{Type::SNOPT, FIRST_REVERSE, false},
                      SolveCase{Type::NPSOL, FIRST_REVERSE, false},
                      SolveCase{Type::SENSITIVITY_INTEGRATION, FIRST_REVERSE, false},
                      SolveCase{Type::IPOPT, SECOND_REVERSE, false},
                      SolveCase{Type::FILTER_SQP, SECOND_REVERSE, false},
                      SolveCase{Type::SENSITIVITY_INTEGRATION, SECOND_REVERSE, false},
                      SolveCase{Type::IPOPT, FIRST_FORWARD, true},
                      SolveCase{Type::SNOPT, FIRST_FORWARD, true},
                      SolveCase{Type::FILTER_SQP, SECOND_REVERSE, true}),
    solveCaseName);

// ------------------------------------------------------------ refusals

struct RefusalCase {
  int type;
  IntegrationOrder order;
  const char* message;
};

std::string refusalCaseName(const ::testing::TestParamInfo<RefusalCase>& info) {
  return std::string(typeName(info.param.type)) + orderName(info.param.order);
}

class FactoryRefuses : public FactoryOnStandIns<::testing::TestWithParam<RefusalCase>> {};

// Only IncompatibleIntegrationOrderException is caught; any other exception escapes to gtest and
// fails the test.
TEST_P(FactoryRefuses, TheCombinationWithItsMessage) {
  const RefusalCase& c = GetParam();
  try {
    create(energyInput(c.type, c.order));
    ADD_FAILURE() << "the combination was accepted";
  } catch (const IncompatibleIntegrationOrderException& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// filterSQP refuses every order below SECOND_REVERSE, ZEROTH included, with the same "1st order"
// message. The other types refuse only SECOND_REVERSE.
INSTANTIATE_TEST_SUITE_P(
    Combinations, FactoryRefuses,
    ::testing::Values(
        RefusalCase{Type::FILTER_SQP, ZEROTH, "filterSQP not usable with 1st order integrator"},
        RefusalCase{Type::FILTER_SQP, FIRST_FORWARD,
                    "filterSQP not usable with 1st order integrator"},
        RefusalCase{Type::FILTER_SQP, FIRST_REVERSE,
                    "filterSQP not usable with 1st order integrator"},
        RefusalCase{Type::SNOPT, SECOND_REVERSE, "SNOPT not usable with 2nd order integrator"},
        RefusalCase{Type::NPSOL, SECOND_REVERSE, "NPSOL not usable with 2nd order integrator"},
        RefusalCase{Type::KNITRO, SECOND_REVERSE,
                    "Knitro adapter not usable with 2nd order integrator"},
        RefusalCase{Type::SLSQP, SECOND_REVERSE, "SLSQP not usable with 2nd order integrator"}),
    refusalCaseName);

struct MissingSolverCase {
  int type;
  IntegrationOrder order;
  const char* message;
};

class FactoryMissingSolver : public FactoryOnStandIns<::testing::TestWithParam<MissingSolverCase>> {
};

// Uno and Knitro adapters are built and take the logger; solving says that
// the solver is not built in. They integrate nothing, so they report no
// stage outputs: none holds a computed value.
TEST_P(FactoryMissingSolver, IsBuiltAndSaysSoWhenSolving) {
  // Creating these adapters must succeed; the failure comes only at solve, as a std::runtime_error
  // with the exact text.
  const MissingSolverCase& c = GetParam();
  std::unique_ptr<GenericOptimizer> optimizer = create(energyInput(c.type, c.order));
  EXPECT_TRUE(optimizer->getStageOutputs().empty());
  try {
    optimizer->solve();
    ADD_FAILURE() << "solve returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

const char* const kNoUno = "Uno was not provided at compile time";
const char* const kNoKnitro =
    "Artelys Knitro support was not enabled at compile time. Configure Tevo with "
    "BUILD_KNITRO=ON.";

// Knitro is listed only with FIRST_FORWARD because SECOND_REVERSE is already refused at creation.
INSTANTIATE_TEST_SUITE_P(
    Solvers, FactoryMissingSolver,
    ::testing::Values(MissingSolverCase{Type::UNO_IPOPT, FIRST_FORWARD, kNoUno},
                      MissingSolverCase{Type::UNO_FILTERSQP, FIRST_FORWARD, kNoUno},
                      MissingSolverCase{Type::UNO_IPOPT, SECOND_REVERSE, kNoUno},
                      MissingSolverCase{Type::UNO_FILTERSQP, SECOND_REVERSE, kNoUno},
                      MissingSolverCase{Type::KNITRO, FIRST_FORWARD, kNoKnitro}),
    [](const ::testing::TestParamInfo<MissingSolverCase>& info) {
      return std::string(typeName(info.param.type)) + orderName(info.param.order);
    });

using OptimizerFactoryTest = FactoryOnStandIns<>;

// The pointer casts are asserted first because a failed reference cast would throw std::bad_cast;
// ASSERT_NE stops the test before that can happen.
TEST_F(OptimizerFactoryTest, UnoKeepsItsPreset) {
  auto ipopt = create(energyInput(Type::UNO_IPOPT, FIRST_FORWARD));
  auto filter = create(energyInput(Type::UNO_FILTERSQP, FIRST_FORWARD));
  ASSERT_NE(dynamic_cast<UnoWrapper*>(ipopt.get()), nullptr);
  ASSERT_NE(dynamic_cast<UnoWrapper*>(filter.get()), nullptr);
  EXPECT_EQ(dynamic_cast<UnoWrapper&>(*ipopt).getPreset(), "ipopt");
  EXPECT_EQ(dynamic_cast<UnoWrapper&>(*filter).getPreset(), "filtersqp");
}

// Each created optimizer is a temporary destroyed at the end of its own full expression, so the
// cast result is used only within it.
TEST_F(OptimizerFactoryTest, BuildsTheAdapterTheTypeNames) {
  EXPECT_NE(dynamic_cast<IpoptWrapper*>(create(energyInput(Type::IPOPT, FIRST_FORWARD)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<SlsqpWrapper*>(create(energyInput(Type::SLSQP, FIRST_FORWARD)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<SNOPTWrapper*>(create(energyInput(Type::SNOPT, FIRST_FORWARD)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<NPSOLWrapper*>(create(energyInput(Type::NPSOL, FIRST_FORWARD)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FinalIntegration*>(
                create(energyInput(Type::SENSITIVITY_INTEGRATION, FIRST_FORWARD)).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<KnitroWrapper*>(create(energyInput(Type::KNITRO, FIRST_FORWARD)).get()),
            nullptr);
}

// 9 is one past SLSQP (8), the highest listed type, and must be rejected with
// std::invalid_argument naming all valid numbers.
TEST_F(OptimizerFactoryTest, AnUnknownTypeIsRefused) {
  try {
    create(energyInput(9, FIRST_FORWARD));
    ADD_FAILURE() << "type 9 was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Unknown optimizer type 9: use SNOPT (0), IPOPT (1), UNO_IPOPT (2), "
                 "UNO_FILTERSQP (3), NPSOL (4), FILTER_SQP (5), SENSITIVITY_INTEGRATION (6), "
                 "KNITRO (7) or SLSQP (8).");
  }
}

// Only the integrator type changes; the refusal comes as IntegratorInputException even though the
// optimizer type is valid.
TEST_F(OptimizerFactoryTest, LimexIsRefusedByTheIntegratorSide) {
  FactoryInput::OptimizerInput input = energyInput(Type::IPOPT, FIRST_FORWARD);
  input.integratorInput.type = LIMEX;
  try {
    create(input);
    ADD_FAILURE() << "LIMEX was accepted";
  } catch (const IntegratorInputException& e) {
    EXPECT_STREQ(e.what(), "LIMEX is not available; use LUMO or IDAS.");
  }
}

// A sensitivity integration reports the plot grid, another type does not.
TEST_F(OptimizerFactoryTest, OnlyASensitivityIntegrationSwitchesThePlotGridOn) {
  // 0.05 lies in the middle of the first piece (pieces are 0.1 long), so it is not a point of the
  // piece grid; times are matched to 1e-12.
  constexpr double kPlotPoint = 0.05;  // between the grid points 0 and 0.1
  const auto hasPlotPoint = [&](int type) {
    FactoryInput::OptimizerInput input = energyInput(type, FIRST_FORWARD);
    input.integratorInput.integratorMetaData.explicitPlotGrid = {kPlotPoint};
    std::unique_ptr<GenericOptimizer> optimizer = create(input);
    optimizer->solve();
    const std::vector<TevoOutput::StageOutput> stages = optimizer->getStageOutputs();
    // at() throws if stage 0 or state kX is missing, which fails the test instead of reading out
    // of range.
    const std::vector<double>& times = stages.at(0).integrator.states.at(kX).grid.timePoints;
    return std::any_of(times.begin(), times.end(),
                       [&](double t) { return std::fabs(t - kPlotPoint) < 1e-12; });
  };
  EXPECT_TRUE(hasPlotPoint(Type::SENSITIVITY_INTEGRATION));
  // An SLSQP run given the same explicit plot grid must not contain 0.05 among x's time points.
  EXPECT_FALSE(hasPlotPoint(Type::SLSQP));
}

// Every adapter, the second-order filterSQP one included, reports to the
// factory's logger.
TEST_F(OptimizerFactoryTest, AdaptersReportToTheFactorysLogger) {
  // The NPSOL run must write its start line to channel 0.
  create(energyInput(Type::NPSOL, FIRST_FORWARD))->solve();
  EXPECT_NE(channel0->text.find("Tevo: Starting optimization with NPSOL\n"), std::string::npos);
  // Channel 2 is cleared so that only the filterSQP run's output is compared, not anything the
  // NPSOL run left there.
  channel2->text.clear();
  create(energyInput(Type::FILTER_SQP, SECOND_REVERSE))->solve();
  EXPECT_FALSE(channel2->text.empty());
  // The whole channel text must equal the filterSqp library's "summary" text.
  EXPECT_EQ(channel2->text, filterSqp.text("summary"));
}

}  // namespace
