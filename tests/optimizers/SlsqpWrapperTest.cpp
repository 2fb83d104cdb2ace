// The SLSQP adapter over NLopt: the transformation of two-sided bounds into
// equality and inequality components, strict option parsing, the result
// map, the constraint callback against finite differences of itself, and
// solves of the minimum-energy problem (OptimizerProblems.hpp; optimum
// u_k = 1, J = 1) with its logging, start-point clamping and the handling
// of failed and throwing evaluations; the judgement of the point NLopt hands
// back, on a formula problem whose constraint carries a residual no
// iterate can remove (AnalyticProblem.hpp).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "AnalyticProblem.hpp"
#include "DerivativeChecker.hpp"
#include "OptimizerProblems.hpp"
#include "core/ArrayView.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "optimizers/SlsqpWrapper.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;

// Found by argument-dependent lookup: the entry lives in the global
// namespace.
bool operator==(const SlsqpConstraintEntry& a, const SlsqpConstraintEntry& b) {
  return a.kind == b.kind && a.index == b.index && a.factor == b.factor && a.offset == b.offset;
}

void PrintTo(const SlsqpConstraintEntry& e, std::ostream* out) {
  *out << "{kind " << e.kind << ", index " << e.index << ", " << e.factor << " g + " << e.offset
       << "}";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// SLSQP stops at relative changes of 1e-8 (its default ftol_rel and
// xtol_rel) on a quadratic objective with a linear constraint: the optimum
// follows far closer than this.
constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-5;

template <class Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// ------------------------------------------------------------ components

struct BoundsCase {
  const char* name;
  double lower, upper;
  std::vector<SlsqpConstraintEntry> equalities, inequalities;
};

class SlsqpBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(SlsqpBounds, BecomeTheirComponents) {
  const BoundsCase& c = GetParam();
  std::vector<SlsqpConstraintEntry> equalities, inequalities;
  toSlsqpConstraints(SLSQP_LINEAR, array({c.lower}), array({c.upper}), equalities, inequalities);
  EXPECT_EQ(equalities, c.equalities);
  EXPECT_EQ(inequalities, c.inequalities);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlsqpBounds,
    ::testing::Values(
        BoundsCase{"EqualBoundsGiveOneEquality", 2.0, 2.0, {{SLSQP_LINEAR, 0, 1.0, -2.0}}, {}},
        BoundsCase{"TwoSidedGivesUpperThenLower",
                   1.0,
                   3.0,
                   {},
                   {{SLSQP_LINEAR, 0, 1.0, -3.0}, {SLSQP_LINEAR, 0, -1.0, 1.0}}},
        BoundsCase{"UpperOnly", -kInf, 3.0, {}, {{SLSQP_LINEAR, 0, 1.0, -3.0}}},
        BoundsCase{"LowerOnlyBeside1e300", 1.0, 1e300, {}, {{SLSQP_LINEAR, 0, -1.0, 1.0}}},
        BoundsCase{"BoundsOf1e300AreNone", -1e300, 1e300, {}, {}},
        BoundsCase{"InfiniteBoundsAreNone", -kInf, kInf, {}, {}},
        BoundsCase{"NaNBoundsAreNone", std::nan(""), std::nan(""), {}, {}}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return info.param.name; });

TEST(SlsqpBoundsOfManyRows, KeepNonlinearBeforeLinearAndIndexOrder) {
  std::vector<SlsqpConstraintEntry> equalities, inequalities;
  toSlsqpConstraints(SLSQP_NONLINEAR, array({0.0, 1.0}), array({0.0, 3.0}), equalities,
                     inequalities);
  toSlsqpConstraints(SLSQP_LINEAR, array({-1.0, 4.0}), array({kInf, 4.0}), equalities,
                     inequalities);
  EXPECT_EQ(equalities, (std::vector<SlsqpConstraintEntry>{{SLSQP_NONLINEAR, 0, 1.0, -0.0},
                                                           {SLSQP_LINEAR, 1, 1.0, -4.0}}));
  EXPECT_EQ(inequalities, (std::vector<SlsqpConstraintEntry>{{SLSQP_NONLINEAR, 1, 1.0, -3.0},
                                                             {SLSQP_NONLINEAR, 1, -1.0, 1.0},
                                                             {SLSQP_LINEAR, 0, -1.0, -1.0}}));
}

TEST(SlsqpBoundsOfManyRows, LowerAboveUpperIsRefused) {
  std::vector<SlsqpConstraintEntry> equalities, inequalities;
  EXPECT_EQ(messageOf([&] {
              toSlsqpConstraints(SLSQP_NONLINEAR, array({3.0}), array({1.0}), equalities,
                                 inequalities);
            }),
            "Tevo constraint lower bound exceeds upper bound");
}

// ------------------------------------------------------------ options

TEST(SlsqpOptionNames, DifferingInCaseUnderscoresHyphensOrBlanksAreOne) {
  for (const char* name : {"maxeval", "Max_Eval", "max-eval", "MAX EVAL"})
    EXPECT_EQ(normalizeSlsqpOptionName(name), "maxeval") << name;
}

struct NumberCase {
  const char* name;
  const char* value;
  bool accepted;
};

class SlsqpNumberOption : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SlsqpNumberOption, IsTheWholeTextAsAFiniteNumber) {
  const NumberCase& c = GetParam();
  if (c.accepted) {
    EXPECT_EQ(parseSlsqpDouble("ftol_rel", c.value), std::strtod(c.value, nullptr));
  } else {
    EXPECT_EQ(
        messageOf([&] { parseSlsqpDouble("ftol_rel", c.value); }),
        std::string("Invalid floating-point value '") + c.value + "' for SLSQP option 'ftol_rel'");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SlsqpNumberOption,
    ::testing::Values(NumberCase{"Plain", "1e-6", true}, NumberCase{"LeadingBlank", " 0.5", true},
                      NumberCase{"Negative", "-2", true},
                      // Blanks around a value are no part of it.
                      NumberCase{"TrailingBlank", "1e-6 ", true},
                      NumberCase{"BlanksAround", "\t2.5e-3  ", true},
                      NumberCase{"LetterAfterABlank", "1e-6 x", false},
                      NumberCase{"DecimalComma", "1,5", false},
                      NumberCase{"Hexadecimal", "0x10", false},
                      NumberCase{"NotANumber", "nan", false}, NumberCase{"Infinity", "inf", false},
                      NumberCase{"BeyondDouble", "1e999", false},
                      NumberCase{"Word", "tight", false}, NumberCase{"Empty", "", false},
                      NumberCase{"OnlyBlanks", "  ", false}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

class SlsqpIntegerOption : public ::testing::TestWithParam<NumberCase> {};

TEST_P(SlsqpIntegerOption, IsTheWholeTextAsANonNegativeInt) {
  const NumberCase& c = GetParam();
  if (c.accepted) {
    EXPECT_EQ(parseSlsqpInt("maxeval", c.value), std::atoi(c.value));
  } else {
    EXPECT_EQ(messageOf([&] { parseSlsqpInt("maxeval", c.value); }),
              std::string("Invalid integer value '") + c.value + "' for SLSQP option 'maxeval'");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SlsqpIntegerOption,
    ::testing::Values(NumberCase{"Zero", "0", true}, NumberCase{"Largest", "2147483647", true},
                      NumberCase{"BlanksAround", " 7 ", true},
                      NumberCase{"Negative", "-1", false},
                      NumberCase{"BeyondInt", "2147483648", false},
                      NumberCase{"Fraction", "2.5", false}, NumberCase{"Suffix", "12x", false},
                      NumberCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return info.param.name; });

class SlsqpOptionsOnNlopt : public ::testing::Test {
 protected:
  SlsqpOptionsOnNlopt() : opt(nlopt_create(NLOPT_LD_SLSQP, 2)) {}
  ~SlsqpOptionsOnNlopt() override { nlopt_destroy(opt); }
  nlopt_opt opt;
};

TEST_F(SlsqpOptionsOnNlopt, DefaultsThenTheUserOptions) {
  applySlsqpOptions(opt, {});
  EXPECT_EQ(nlopt_get_ftol_rel(opt), 1e-8);
  EXPECT_EQ(nlopt_get_xtol_rel(opt), 1e-8);
  EXPECT_EQ(nlopt_get_maxeval(opt), 500);

  applySlsqpOptions(opt, {{"max_eval", " 10 "},
                          {"FTOL_ABS", "1e-4"},
                          {"xtol-abs", "1e-7"},
                          {"maxtime", "3.5"},
                          {"stopval", "-1e9"},
                          {"initial step", "0.25"},
                          {"constraint_tol", "-1"},
                          {"print_level", "9"}});
  EXPECT_EQ(nlopt_get_maxeval(opt), 10);
  EXPECT_EQ(nlopt_get_ftol_abs(opt), 1e-4);
  double xtolAbs[2] = {0.0, 0.0};
  nlopt_get_xtol_abs(opt, xtolAbs);
  EXPECT_EQ(xtolAbs[0], 1e-7);
  EXPECT_EQ(xtolAbs[1], 1e-7);
  EXPECT_EQ(nlopt_get_maxtime(opt), 3.5);
  EXPECT_EQ(nlopt_get_stopval(opt), -1e9);
}

TEST_F(SlsqpOptionsOnNlopt, RefusalsNameTheKeyAsWritten) {
  EXPECT_EQ(messageOf([&] {
              applySlsqpOptions(opt, {{"Initial_Step", "0"}});
            }),
            "SLSQP option 'Initial_Step' must be positive");
  EXPECT_EQ(messageOf([&] {
              applySlsqpOptions(opt, {{"xtol_abs", "-1e-3"}});
            }),
            "SLSQP option 'xtol_abs' must not be negative");
  EXPECT_EQ(messageOf([&] {
              applySlsqpOptions(opt, {{"no_such_option", "1"}});
            }),
            "Unknown SLSQP option 'no_such_option'");
  // The value is read before the name is matched.
  EXPECT_EQ(messageOf([&] {
              applySlsqpOptions(opt, {{"no_such_option", "on"}});
            }),
            "Invalid floating-point value 'on' for SLSQP option 'no_such_option'");
  EXPECT_EQ(messageOf([&] {
              applySlsqpOptions(opt, {{"maxeval", "-5"}});
            }),
            "Invalid integer value '-5' for SLSQP option 'maxeval'");
}

TEST(SlsqpConstraintTolerance, IsItsKeysValueAndNeverNegative) {
  EXPECT_EQ(readConstraintTolerance({}), 1e-8);
  EXPECT_EQ(readConstraintTolerance({{"Constraint_Tol", "1e-3 "}}), 1e-3);
  EXPECT_EQ(messageOf([&] {
              readConstraintTolerance({{"constraint-tol", "-1e-3"}});
            }),
            "SLSQP option 'constraint-tol' must not be negative");
}

// Two spellings of one option in one map: either value would silently win
// over the other. Each reader refuses them, naming both as written (in the
// map's byte order), and so does the solve before NLopt runs.
TEST(SlsqpOptionSpellings, TwoOfOneOptionAreRefusedNamingBoth) {
  const std::map<std::string, std::string> ftol{{"ftol_rel", "1e-8"}, {"FTOL REL", "1e-6"}};
  const std::string ftolRefused =
      "SLSQP options 'FTOL REL' and 'ftol_rel' name the same option; give it once.";
  nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, 2);
  EXPECT_EQ(messageOf([&] { applySlsqpOptions(opt, ftol); }), ftolRefused);
  nlopt_destroy(opt);
  EXPECT_EQ(messageOf([&] {
              readConstraintTolerance({{"Constraint_Tol", "1e-3"}, {"constraint_tol", "1e-5"}});
            }),
            "SLSQP options 'Constraint_Tol' and 'constraint_tol' name the same option; give it "
            "once.");

  auto problem = std::make_shared<AnalyticProblem>();
  SlsqpWrapper slsqp(problem, {{"print_level", "0"}, {"print-level", "1"}});
  EXPECT_EQ(messageOf([&] { slsqp.solve(); }),
            "SLSQP options 'print-level' and 'print_level' name the same option; give it once.");
  EXPECT_EQ(problem->points, 0);
}

TEST(SlsqpResultFlag, FollowsNloptsResultUnlessAnEvaluationFailed) {
  const std::pair<int, Flag> cases[] = {{NLOPT_SUCCESS, Flag::OK},
                                        {NLOPT_STOPVAL_REACHED, Flag::OK},
                                        {NLOPT_FTOL_REACHED, Flag::OK},
                                        {NLOPT_XTOL_REACHED, Flag::OK},
                                        {NLOPT_MAXEVAL_REACHED, Flag::TOO_MANY_ITERATIONS},
                                        {NLOPT_MAXTIME_REACHED, Flag::TOO_MANY_ITERATIONS},
                                        {NLOPT_ROUNDOFF_LIMITED, Flag::NOT_OPTIMAL},
                                        {NLOPT_FAILURE, Flag::FAILED},
                                        {NLOPT_INVALID_ARGS, Flag::FAILED},
                                        {NLOPT_OUT_OF_MEMORY, Flag::FAILED},
                                        {NLOPT_FORCED_STOP, Flag::FAILED},
                                        {17, Flag::FAILED}};
  for (const auto& [result, flag] : cases) {
    EXPECT_EQ(resultFlagOfNloptResult(result, false), flag) << result;
    EXPECT_EQ(resultFlagOfNloptResult(result, true), Flag::FAILED) << result;
  }
}

// ------------------------------------------------------------ callbacks

TEST(SlsqpConstraintCallback, GivesTheComponentsAndTheirExactGradients) {
  // Nonlinear x(1) = 1 and -5 <= x(0.25) <= 5, linear duration row in
  // [0.5, 2]: one equality, four inequalities.
  TwoGridEnergy run = twoGridEnergy();
  const OptimizerDimensions& dims = run.problem->getDimensions();
  const unsigned n = dimensionCount(dims.numDecisionVariables);
  SlsqpContext context;
  context.problem = run.problem;
  context.n = static_cast<int>(n);
  context.numNonLinearConstraints = dims.numNonLinearConstraints;
  context.numLinearConstraints = dims.numLinearConstraints;
  SlsqpConstraintSet equalities{&context, true, {}}, inequalities{&context, false, {}};
  utils::Array<double> nonLinearLower(2), nonLinearUpper(2), linearLower(1), linearUpper(1);
  run.problem->getNonLinearConstraintBounds(nonLinearLower, nonLinearUpper);
  run.problem->getLinearConstraintBounds(linearLower, linearUpper);
  toSlsqpConstraints(SLSQP_NONLINEAR, nonLinearLower, nonLinearUpper, equalities.entries,
                     inequalities.entries);
  toSlsqpConstraints(SLSQP_LINEAR, linearLower, linearUpper, equalities.entries,
                     inequalities.entries);
  ASSERT_EQ(equalities.entries.size(), 1u);
  ASSERT_EQ(inequalities.entries.size(), 4u);

  utils::Array<double> start(n);
  run.problem->getDecisionVariableValues(start);
  const derivative_check::Vector x0 = vector(start);
  for (const SlsqpConstraintSet* set : {&equalities, &inequalities}) {
    const unsigned m = static_cast<unsigned>(set->entries.size());
    const auto values = [&](const derivative_check::Vector& x) {
      derivative_check::Vector result(m);
      slsqpConstraints(m, result.data(), n, x.data(), nullptr,
                       const_cast<SlsqpConstraintSet*>(set));
      return result;
    };
    derivative_check::Vector result(m), gradient(static_cast<std::size_t>(m) * n);
    slsqpConstraints(m, result.data(), n, x0.data(), gradient.data(),
                     const_cast<SlsqpConstraintSet*>(set));
    EXPECT_FALSE(context.failed);

    // The values are factor * g + offset of the problem's own constraints.
    utils::Array<double> nonLinear(2), linear(1);
    run.problem->getNonLinearConstraintValues(nonLinear);
    run.problem->getLinearConstraintValues(linear);
    for (unsigned i = 0; i < m; ++i) {
      const SlsqpConstraintEntry& e = set->entries[i];
      const double g = (e.kind == SLSQP_NONLINEAR ? nonLinear : linear)[e.index];
      EXPECT_DOUBLE_EQ(result[i], e.factor * g + e.offset) << i;
    }
    EXPECT_TRUE(derivative_check::checkDense(values, x0, gradient).passed)
        << derivative_check::checkDense(values, x0, gradient);
  }
}

// ------------------------------------------------------------ solves

struct EnergySolve {
  TevoOutput::OptimizerOutput output;
  std::vector<TevoOutput::StageOutput> stages;
  std::string channel2;
  std::shared_ptr<CountingProblem> problem;
};

EnergySolve solveEnergy(const std::map<std::string, std::string>& options = {},
                        const EnergyOptions& energyOptions = {}, bool lumo = false) {
  EnergyProblem energy = energyProblem(energyOptions);
  std::shared_ptr<GenericIntegrator> integrator;
  if (lumo)
    integrator = optimizer_test::lumoIntegrator(energy.stage.metaData);
  else
    integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  EnergySolve run;
  run.problem = std::make_shared<CountingProblem>(integrator, energy.metaData, true);
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<TextChannel>();
  logger->setChannel(2, channel);
  SlsqpWrapper slsqp(run.problem, options);
  slsqp.setLogger(logger);
  run.output = slsqp.solve();
  run.stages = slsqp.getStageOutputs();
  run.channel2 = channel->text;
  return run;
}

class EnergyOnSlsqp : public ::testing::TestWithParam<bool> {};

TEST_P(EnergyOnSlsqp, ReachesTheMinimumEnergyWithAllMultipliersZero) {
  const EnergySolve run = solveEnergy({}, {}, GetParam());
  EXPECT_EQ(run.output.resultFlag, Flag::OK);
  EXPECT_NEAR(run.output.objectiveValue, 1.0, kObjectiveAccuracy);
  ASSERT_EQ(run.output.decisionVariableValues.size(), static_cast<std::size_t>(kPieces));
  for (double u : run.output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  // SLSQP reports no multipliers: every one of them is zero.
  EXPECT_EQ(run.output.lagrangeMultipliers, std::vector<double>{0.0});
  EXPECT_EQ(run.output.decisionVariableMultipliers, std::vector<double>(kPieces, 0.0));
  EXPECT_EQ(run.stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers,
            std::vector<double>(kPieces, 0.0));
  EXPECT_TRUE(run.output.hessian.empty());
}

INSTANTIATE_TEST_SUITE_P(Integrators, EnergyOnSlsqp, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Lumo" : "FixedStep";
                         });

TEST(SlsqpLogging, PrintLevelsZeroOneAndTwo) {
  // At the start u_k = 0.5: J = 0.25, x(1) - 1 = -0.5.
  const EnergySolve normal = solveEnergy();
  EXPECT_EQ(normal.channel2.rfind("SLSQP evaluation 1: objective = 0.25\n", 0), 0u)
      << normal.channel2;
  EXPECT_EQ(normal.channel2.find("maximum residual"), std::string::npos);

  const EnergySolve quiet = solveEnergy({{"print_level", "0"}});
  EXPECT_EQ(quiet.channel2, "");
  EXPECT_EQ(quiet.output.resultFlag, Flag::OK);

  // Level 2 adds the largest residual of each constraint set after each
  // objective line; SLSQP's step to u_k = 1 is exact on this problem.
  const EnergySolve detailed = solveEnergy({{"Print-Level", "2"}});
  EXPECT_EQ(detailed.channel2.rfind("SLSQP evaluation 1: objective = 0.25\n"
                                    "SLSQP constraint evaluation after objective 1: maximum "
                                    "residual = 0.5\n"
                                    "SLSQP evaluation 2: objective = 1\n",
                                    0),
            0u)
      << detailed.channel2;
}

TEST(SlsqpSolve, ConstraintsWithoutFiniteBoundsRegisterNoComponents) {
  // x(1) within +-1e300 bounds nothing: u = 0 minimises J, and no
  // constraint set is ever evaluated (no residual lines at level 2). At an
  // optimum of 0 only an absolute objective tolerance ends the search.
  optimizer_test::Stage stage = optimizer_test::buildStage(energyStageInput({}));
  auto md = optimizer_test::buildOptimizerMetaData(
      stage, {optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kX, -1e300, 1e300)},
      optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kJ, 0.0, 0.0));
  auto problem = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<FixedStepReverseIntegrator>(stage.metaData, false), md, true);
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<TextChannel>();
  logger->setChannel(2, channel);
  SlsqpWrapper slsqp(problem, {{"print_level", "2"}, {"ftol_abs", "1e-12"}});
  slsqp.setLogger(logger);
  const TevoOutput::OptimizerOutput output = slsqp.solve();
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 0.0, kObjectiveAccuracy);
  EXPECT_EQ(channel->text.find("constraint evaluation"), std::string::npos) << channel->text;
  EXPECT_EQ(channel->text.rfind("SLSQP evaluation 1: objective = 0.25\n", 0), 0u);
}

TEST(SlsqpLogging, PrintLevelOutsideZeroToTwoIsRefused) {
  EXPECT_EQ(messageOf([] {
              solveEnergy({{"print_level", "3"}});
            }),
            "SLSQP option 'print_level' must be 0, 1, or 2");
  EXPECT_EQ(messageOf([] {
              solveEnergy({{"print_level", "-1"}});
            }),
            "Invalid integer value '-1' for SLSQP option 'print_level'");
}

TEST(SlsqpStart, AValueOutsideItsBoundsStartsAtTheNearerBound) {
  EnergyOptions options;
  options.uStart = 3.0;
  const EnergySolve run = solveEnergy({}, options);
  EXPECT_EQ(run.problem->firstPoint, std::vector<double>(kPieces, kUBound));
  EXPECT_EQ(run.output.resultFlag, Flag::OK);
}

TEST(SlsqpStart, AVariableWithLowerAboveUpperFailsBeforeNloptRuns) {
  EnergyOptions options;
  options.firstPieceUpperBound = -3.0;  // below the lower bound -2
  EnergyProblem energy = energyProblem(options);
  auto integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  auto problem = std::make_shared<CountingProblem>(integrator, energy.metaData, true);
  EXPECT_EQ(messageOf([&] { SlsqpWrapper(problem, {}).solve(); }),
            "Tevo decision-variable lower bound exceeds upper bound");
  EXPECT_EQ(problem->points, 0);
}

TEST(SlsqpStart, AProblemWithoutDecisionVariablesIsRefused) {
  EnergyProblem energy = energyProblem();
  auto integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  // The energy problem seen with no decision variables.
  class NoVariables : public CountingProblem {
   public:
    using CountingProblem::CountingProblem;
    const OptimizerDimensions& getDimensions() override { return empty; }
    OptimizerDimensions empty;
  };
  auto none = std::make_shared<NoVariables>(integrator, energy.metaData, true);
  EXPECT_EQ(messageOf([&] { SlsqpWrapper(none, {}).solve(); }),
            "SLSQP requires at least one decision variable");
}

// ------------------------------------------------------------ judgement

// The analytic problem (AnalyticProblem.hpp) with x2 fixed at 1 and its
// nonlinear row turned into the equality b x2 = b, which every point meets.
// The row is evaluated with an error: `residual` away from the start
// (0, 1), as a multiple-shooting continuity condition carries the
// integration error, and `startResidual` at the start; no step of SLSQP
// can remove it. The optimum is x = (1.5, 1) (the linear row
// x1 + x2 <= 2.5 active), f = 1.25; at the start f = 5.
//
// With `flatOptimum` the objective is (x1 - 0.7)^4 instead: its minimum 0
// lies inside the bounds, and SLSQP reaches it in two steps (to x1 = 1.372,
// then to within 6e-4 of 0.7, f ~ 1e-13) and stops after a third.
struct Residuals {
  double residual;
  double startResidual = 0.0;
  double bound = 1.0;  // b
  // The residual is carried by every point first seen after this many
  // distinct points (the start counts): the integration of the points SLSQP
  // reaches late is the less accurate. A point seen again carries what it
  // carried the first time.
  std::size_t exactPoints = 1;
  bool flatOptimum = false;
};

class ResidualProblem : public AnalyticProblem {
 public:
  static constexpr double kFlatCentre = 0.7;

  explicit ResidualProblem(const Residuals& residuals) : residuals(residuals) { x = {0.0, 1.0}; }
  void getDecisionVariableBounds(utils::Array<double>& lower,
                                 utils::Array<double>& upper) override {
    lower[0] = -10.0;
    upper[0] = 10.0;
    lower[1] = upper[1] = 1.0;
  }
  void getNonLinearConstraintBounds(utils::Array<double>& lower,
                                    utils::Array<double>& upper) override {
    lower[0] = upper[0] = residuals.bound;
  }
  int getNonLinearConstraintValues(utils::Array<double>& values) override {
    values[0] = residuals.bound * x[1] + residualAt(x);
    return EVALUATION_SUCCEEDED;
  }
  int getNonLinearConstraintJacobian(std::shared_ptr<CsTripletMatrix> jacobian) override {
    jacobian->setValue(0, 1, residuals.bound);
    return EVALUATION_SUCCEEDED;
  }
  int getObjectiveValue(double& value) override {
    if (!residuals.flatOptimum)
      return AnalyticProblem::getObjectiveValue(value);
    value = std::pow(x[0] - kFlatCentre, 4);
    return EVALUATION_SUCCEEDED;
  }
  int getNonLinObjDerivative(utils::Array<double>& gradient) override {
    if (!residuals.flatOptimum)
      return AnalyticProblem::getNonLinObjDerivative(gradient);
    gradient[0] = 4.0 * std::pow(x[0] - kFlatCentre, 3);
    gradient[1] = 0.0;
    return EVALUATION_SUCCEEDED;
  }

  // |g - b| at the current point.
  double violation() {
    utils::Array<double> values(1);
    getNonLinearConstraintValues(values);
    return std::fabs(values[0] - residuals.bound);
  }

 private:
  double residualAt(const std::vector<double>& point) {
    if (point == std::vector<double>{0.0, 1.0})
      return residuals.startResidual;
    auto seen = carries.find(point);
    if (seen == carries.end())
      seen = carries.emplace(point, carries.size() + 1 >= residuals.exactPoints).first;
    return seen->second ? residuals.residual : 0.0;
  }

  Residuals residuals;
  // Points other than the start, and whether each carries the residual.
  std::map<std::vector<double>, bool> carries;
};

struct JudgedSolve {
  TevoOutput::OptimizerOutput output;
  double violation;  // |g - b| at the reported point
  std::string channel0;
};

JudgedSolve solveWithResidual(const Residuals& residuals,
                              std::map<std::string, std::string> options) {
  auto problem = std::make_shared<ResidualProblem>(residuals);
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<TextChannel>(1);  // minor notes too
  logger->setChannel(0, channel);
  options["print_level"] = "0";
  SlsqpWrapper slsqp(problem, options);
  slsqp.setLogger(logger);
  JudgedSolve run;
  run.output = slsqp.solve();
  run.violation = problem->violation();
  run.channel0 = channel->text;
  return run;
}

// The optimum follows to round-off: the quadratic objective is minimised
// on a linear constraint.
constexpr double kFormulaAccuracy = 1e-9;
// b + r - b in double arithmetic, for bounds up to 1000.
constexpr double kResidualRounding = 1e-12;

struct JudgementCase {
  const char* name;
  Residuals residuals;
  std::map<std::string, std::string> options;
  Flag flag;
  double objective;  // at the reported point
  double violation;  // |g - b| at the reported point
  std::string log;   // on channel 0
};

void PrintTo(const JudgementCase& c, std::ostream* out) {
  *out << c.name;
}

// What channel 0 says when NLopt hands back the start although SLSQP went
// on to the optimum, whose violation is `violation`.
std::string startKept(const char* violation) {
  return std::string(
             "SLSQP's result is not its last iterate: NLopt handed back its start point "
             "(objective 5) instead of the last iterate (objective 1.25), whose largest "
             "constraint violation ") +
         violation +
         " exceeds the tolerance 1e-08. A larger constraint_tol, or tighter integration "
         "tolerances, let the iterates count as feasible.\n";
}
// The solver's own word, which follows whenever the flag is not OK.
std::string endedWith(const char* result) {
  return std::string("SLSQP ended with NLopt result ") + result + ".\n";
}
// What channel 0 notes (level 1) when NLopt hands back an iterate before
// the last that agrees with it.
const char* const kEarlierIterate =
    "SLSQP's result is an earlier iterate (objective 1.25) that stands for its last one "
    "(objective 1.25).\n";

class SlsqpJudgement : public ::testing::TestWithParam<JudgementCase> {};

TEST_P(SlsqpJudgement, SetsTheFlagFromThePointNloptHandsBack) {
  const JudgementCase& c = GetParam();
  const JudgedSolve run = solveWithResidual(c.residuals, c.options);
  EXPECT_EQ(run.output.resultFlag, c.flag);
  EXPECT_NEAR(run.output.objectiveValue, c.objective, kFormulaAccuracy);
  EXPECT_NEAR(run.violation, c.violation, kResidualRounding);
  EXPECT_EQ(run.channel0, c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlsqpJudgement,
    ::testing::Values(
        // Every iterate after the exactly feasible start misses the
        // tolerance by a hair: NLopt hands back the start with a success
        // code.
        JudgementCase{"ResidualJustAboveTheToleranceKeepsTheStart",
                      {1.2e-8},
                      {},
                      Flag::NOT_OPTIMAL,
                      5.0,
                      0.0,
                      startKept("1.2e-08") + endedWith("-4 (ROUNDOFF_LIMITED)")},
        JudgementCase{"ALargerConstraintTolAcceptsTheIterates",
                      {1.2e-8},
                      {{"constraint_tol", "1e-7"}},
                      Flag::OK,
                      1.25,
                      1.2e-8,
                      ""},
        // NLopt hands back the iterate before the last, as good to the
        // digits: a note for the curious (level 1), the flag stays OK.
        JudgementCase{"ResidualBelowTheToleranceIsNoViolation",
                      {0.8e-8},
                      {},
                      Flag::OK,
                      1.25,
                      0.8e-8,
                      kEarlierIterate},
        // NLopt takes the user's tolerance as it is, whatever the bound: with
        // a bound of 1000 the residuals 1.2e-8 and 5e-6 miss 1e-8 as they do
        // with a bound of 1, and NLopt keeps the exactly feasible start. (A
        // tolerance of 1e-8 times the bound would let SLSQP's optimum pass
        // with a violation of 5e-6.)
        JudgementCase{"TheToleranceIsNotWidenedByTheBound",
                      {1.2e-8, 0.0, 1000.0},
                      {},
                      Flag::NOT_OPTIMAL,
                      5.0,
                      0.0,
                      startKept("1.2e-08") + endedWith("3 (FTOL_REACHED)")},
        JudgementCase{"AResidualBelowTheBoundTimesTheToleranceIsAViolation",
                      {5e-6, 0.0, 1000.0},
                      {},
                      Flag::NOT_OPTIMAL,
                      5.0,
                      0.0,
                      startKept("5e-06") + endedWith("3 (FTOL_REACHED)")},
        JudgementCase{"AResidualLargeBesideTheBoundIsAViolation",
                      {1.2e-5, 0.0, 1000.0},
                      {},
                      Flag::NOT_OPTIMAL,
                      5.0,
                      0.0,
                      startKept("1.2e-05") + endedWith("3 (FTOL_REACHED)")},
        // An optimum of 0: SLSQP's last iterate misses the tolerance by a
        // hair, and NLopt hands back the one before, 2.5e-19 higher. Beside
        // an objective of 1e-13 that is far beyond NLopt's relative
        // tolerance, but it is round-off on an objective of 1: the two
        // agree, and the flag stays OK.
        JudgementCase{"AnEarlierIterateAtAnOptimumOfZeroStandsForTheLast",
                      {1.2e-8, 0.0, 1.0, 3, true},
                      {},
                      Flag::OK,
                      0.0,
                      0.0,
                      "SLSQP's result is an earlier iterate (objective 9.80309e-14) that stands "
                      "for its last one (objective 9.80306e-14).\n"},
        // No point meets the tolerance.
        JudgementCase{"NoPointMeetsTheTolerance",
                      {1e-3, 1e-3},
                      {},
                      Flag::INFEASIBLE,
                      1.25,
                      1e-3,
                      std::string(kEarlierIterate) +
                          "SLSQP's result violates its constraints: largest scaled violation "
                          "0.001 against the tolerance 1e-08.\n" +
                          endedWith("3 (FTOL_REACHED)") +
                          "The largest constraint violation at the final point: "
                          "multiple-shooting row 0 (the continuity of a state between two "
                          "stages) is 1.001, outside its bounds [1, 1] by 0.001. Decision "
                          "variables move it (its Jacobian row is not zero).\n"}),
    [](const ::testing::TestParamInfo<JudgementCase>& info) { return info.param.name; });

// ------------------------------------------------------------ failures

std::shared_ptr<CountingProblem> faultyEnergy(EnergyProblem& energy, int failFrom, int throwAt) {
  auto inner = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  auto faulty = std::make_shared<CountingIntegrator>(inner, failFrom, throwAt);
  return std::make_shared<CountingProblem>(faulty, energy.metaData, true);
}

TEST(SlsqpFailures, AFailedIntegrationStopsWithTheLastPointAndFailed) {
  // The very first integration fails: NLopt stops at the start point.
  EnergyProblem energy = energyProblem();
  SlsqpWrapper slsqp(faultyEnergy(energy, 1, 0), {{"print_level", "0"}});
  const TevoOutput::OptimizerOutput output = slsqp.solve();
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
  EXPECT_EQ(output.decisionVariableValues, std::vector<double>(kPieces, 0.5));
}

TEST(SlsqpFailures, AnExceptionOfAnEvaluationIsRaisedAfterNloptReturned) {
  for (int throwAt : {1, 3}) {
    EnergyProblem energy = energyProblem();
    SlsqpWrapper slsqp(faultyEnergy(energy, 0, throwAt), {{"print_level", "0"}});
    try {
      slsqp.solve();
      ADD_FAILURE() << "solve returned although integration " << throwAt << " raised";
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "integration raised");
    }
  }
}

// The problem raises from its constraint values, its objective or its
// objective gradient.
class ThrowingProblem : public FirstOrderOptimizationProblem {
 public:
  ThrowingProblem(std::shared_ptr<GenericIntegrator> integrator,
                  std::shared_ptr<OptimizerMetaData> metaData, const std::string& where)
      : FirstOrderOptimizationProblem(std::move(integrator), std::move(metaData), true),
        where(where) {}
  int getNonLinearConstraintValues(utils::Array<double>& values) override {
    raiseIf("constraints");
    return FirstOrderOptimizationProblem::getNonLinearConstraintValues(values);
  }
  int getObjectiveValue(double& value) override {
    raiseIf("objective");
    return FirstOrderOptimizationProblem::getObjectiveValue(value);
  }
  int getNonLinObjDerivative(utils::Array<double>& gradient) override {
    raiseIf("gradient");
    return FirstOrderOptimizationProblem::getNonLinObjDerivative(gradient);
  }

 private:
  void raiseIf(const char* here) {
    if (where == here)
      throw std::out_of_range(std::string("raised in ") + here);
  }
  std::string where;
};

class SlsqpThrowingCallback : public ::testing::TestWithParam<const char*> {};

TEST_P(SlsqpThrowingCallback, IsRaisedByTheSolveUnchanged) {
  EnergyProblem energy = energyProblem();
  auto integrator = std::make_shared<FixedStepReverseIntegrator>(energy.stage.metaData, false);
  auto problem = std::make_shared<ThrowingProblem>(integrator, energy.metaData, GetParam());
  SlsqpWrapper slsqp(problem, {{"print_level", "0"}});
  try {
    slsqp.solve();
    ADD_FAILURE() << "solve returned";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), std::string("raised in ") + GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Callbacks, SlsqpThrowingCallback,
                         ::testing::Values("constraints", "objective", "gradient"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
