// Custom objectives: the quadratic penalty term on the tape (value, and the
// reverse sweep's gradient against finite differences), the surrogate
// callables and their requests, the sampled time points of state penalties,
// and the rules of the conversion with their texts. The stage is the fake
// linear model (states x y z w q, parameters u v) with the control u on one
// grid of four pieces over a stage of duration 1.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "DerivativeChecker.hpp"
#include "input_conversion/CustomObjectiveConversion.hpp"
#include "input_conversion/InputRuleExceptions.hpp"

namespace {

using conversion_test::expectRaises;
using conversion_test::linearModel;
using conversion_test::stageRecord;
using Term = UserInput::PenaltyFunction;

// Makes `graph` active while the object lives; the callables leave it set.
class ActiveGraph {
 public:
  // Sets the global graph pointer so that operations on had::AReal record onto this object's
  // graph. Tests check after evaluation that the pointer still names this graph.
  ActiveGraph() { had::activeADGraph = &graph; }
  // Resets the pointer to nullptr rather than to any earlier graph. Two ActiveGraph objects alive
  // at once would therefore leave no graph active once the inner one ends.
  ~ActiveGraph() { had::activeADGraph = nullptr; }
  // A copy would own a different graph while the global pointer still named the original, so
  // copying is refused.
  ActiveGraph(const ActiveGraph&) = delete;
  ActiveGraph& operator=(const ActiveGraph&) = delete;
  had::ADGraph graph;
};

// Builds one AReal per double through AReal's converting constructor. Every caller creates an
// ActiveGraph first, because the reverse sweep's adjoints are later read from these values' nodes.
std::vector<had::AReal> leaves(const std::vector<double>& values) {
  return std::vector<had::AReal>(values.begin(), values.end());
}

// n = 2 with x - xRef = (1, 2), b = (1, 1), A = I and c = 3:
//   P = b'd + d'Ad + n c = 3 + 5 + 6 = 14,  dP/dx = b + (A + A')d = (3, 5).
Term exampleTerm(const std::string& name = "u") {
  Term term;
  term.parameterName = name;
  term.n = 2;
  term.A = {{1.0, 0.0}, {0.0, 1.0}};
  term.b = {1.0, 1.0};
  term.c = 3.0;
  // Paired with kExampleX, this gives d = x - xRef = (1.5 - 0.5, 1.0 - (-1.0)) = (1, 2), the d of
  // the worked example above.
  term.xRef = {0.5, -1.0};
  return term;
}
// The point at which the example term is evaluated; the surrogate tests reuse it to get the value
// 14 for each example term.
const std::vector<double> kExampleX{1.5, 1.0};

// A general term for the gradient check: A not symmetric, everything nonzero.
Term generalTerm() {
  // A is not symmetric, so (A + A')d differs from 2Ad; a sweep that used only A or only A' would
  // fail the finite-difference check.
  Term term;
  term.parameterName = "u";
  term.n = 3;
  term.A = {{2.0, -1.0, 0.5}, {0.3, 1.5, -0.7}, {1.1, 0.0, 0.9}};
  term.b = {0.4, -1.2, 2.0};
  term.c = -0.6;
  term.xRef = {0.1, 0.2, -0.3};
  return term;
}

// Each call tapes onto its own graph and returns only the value. This lets the gradient checker
// evaluate many perturbed points without nodes from earlier calls piling up; the pointer is
// nullptr again on return.
double evaluateOnAFreshGraph(const Term& term, const std::vector<double>& x) {
  ActiveGraph active;
  return evaluatePenaltyFunction(term, leaves(x), &active.graph).value;
}

// ------------------------------------------------------------ one term

TEST(PenaltyTerm, TheExampleEvaluatesToFourteenWithGradientThreeFive) {
  // Seeding the adjoint of P with 1 and sweeping in reverse leaves dP/dx_i in the adjoint of each
  // leaf x_i. These are compared with (3, 5).
  ActiveGraph active;
  const std::vector<had::AReal> x = leaves(kExampleX);
  const had::AReal P = evaluatePenaltyFunction(exampleTerm(), x, &active.graph);
  EXPECT_DOUBLE_EQ(P.value, 14.0);
  // evaluatePenaltyFunction leaves the graph it was given active rather than clearing the global
  // pointer.
  EXPECT_EQ(had::activeADGraph, &active.graph);
  active.graph.adjoint(P.node) = 1.0;
  active.graph.reverseSweep();
  EXPECT_DOUBLE_EQ(active.graph.adjoint(x[0].node), 3.0);
  EXPECT_DOUBLE_EQ(active.graph.adjoint(x[1].node), 5.0);
}

// The adjoints from one reverse sweep must agree with the checker's finite differences of
// evaluateOnAFreshGraph at x0.
TEST(PenaltyTerm, TheReverseSweepGivesTheGradientOfAGeneralTerm) {
  const Term term = generalTerm();
  const derivative_check::Vector x0{0.7, -0.4, 1.3};
  derivative_check::Vector gradient;
  {
    // The inner block ends this graph, and nulls the global pointer, before checkGradient creates
    // fresh graphs of its own.
    ActiveGraph active;
    const std::vector<had::AReal> x = leaves(x0);
    const had::AReal P = evaluatePenaltyFunction(term, x, &active.graph);
    active.graph.adjoint(P.node) = 1.0;
    active.graph.reverseSweep();
    for (const had::AReal& xi : x)
      gradient.push_back(active.graph.adjoint(xi.node));
  }
  // Evaluates the lambda around x0 and compares the resulting slopes with the tape's gradient; the
  // report is streamed on failure.
  const derivative_check::Report report = derivative_check::checkGradient(
      [&term](const derivative_check::Vector& x) { return evaluateOnAFreshGraph(term, x); }, x0,
      gradient);
  EXPECT_TRUE(report.passed) << report;
}

// With n = 0 the n c part is 0 * 7 = 0, and b'd and d'Ad are empty sums, so the result is exactly
// 0.
TEST(PenaltyTerm, NoValuesGiveZeroWhateverTheConstant) {
  Term term;
  term.n = 0;
  term.c = 7.0;
  EXPECT_EQ(evaluateOnAFreshGraph(term, {}), 0.0);
}

// The example term has n = 2 but only one value is supplied; this is refused with
// std::invalid_argument instead of reading past the end.
TEST(PenaltyTerm, FewerValuesThanTheTermNeedsAreRefused) {
  ActiveGraph active;
  EXPECT_THROW(evaluatePenaltyFunction(exampleTerm(), leaves({1.0}), &active.graph),
               std::invalid_argument);
}

// ------------------------------------------------------------ surrogate callables

TEST(SurrogatePenalty, SumsTheTermsOnEachGridOfTheInputs) {
  // Terms are looked up in the inputs by variable name. A variable absent from the inputs
  // contributes nothing, and a variable named twice is counted twice.
  UserInput::SurrogatePenaltyFunction function;
  function.name = "smooth";
  Term onV = exampleTerm("v");
  // With c = 0 the n c share of 2 * 3 = 6 drops out of 14, leaving 8.
  onV.c = 0.0;  // 8 on the same values
  function.penaltyFunctionList = {exampleTerm("u"), onV, exampleTerm("u"), exampleTerm("w")};
  // The result pairs the summing callable (first) with the grid requests it needs (second).
  const auto resolved = resolveSurrogatePenaltyFunction(function);
  // One request per term, repeats kept, always the first grid.
  EXPECT_EQ(resolved.second,
            (std::vector<PenaltyRequest>{{"u", 0, 2}, {"v", 0, 2}, {"u", 0, 2}, {"w", 0, 2}}));

  ActiveGraph active;
  PenaltyInputs inputs;
  // Inputs are keyed by (variable name, grid index); the first term on "u" and the repeated one
  // both read this entry.
  inputs[{"u", 0}] = leaves(kExampleX);
  inputs[{"v", 3}] = leaves(kExampleX);  // the grid index is not compared
  // "w" has no grid in the inputs and adds nothing.
  EXPECT_DOUBLE_EQ(resolved.first(inputs, &active.graph).value, 14.0 + 14.0 + 8.0);
}

// Unlike grid requests, state requests are merged per variable, and each carries the time indices
// passed in rather than ones computed from timePoints.
TEST(SurrogateStatePenalty, RequestsEachVariableOnceWithTheFunctionsTimeIndices) {
  UserInput::SurrogateStatePenaltyFunction function;
  function.name = "track";
  function.timePoints = {0.25, 1.0};
  function.penaltyFunctionList = {exampleTerm("x"), exampleTerm("x"), exampleTerm("z")};
  // The indices {1, 4} are taken as given. The resolver does not match them against timePoints
  // here.
  const auto resolved = resolveSurrogateStatePenaltyFunction(function, {1, 4});
  EXPECT_EQ(resolved.second, (std::vector<StatePenaltyRequest>{{"x", {1, 4}}, {"z", {1, 4}}}));
  ActiveGraph active;
  StatePenaltyInputs inputs;
  inputs["x"] = leaves(kExampleX);
  // Both terms on x give 14 each. The term on z finds no "z" entry and adds nothing, so the sum is
  // 28.
  EXPECT_DOUBLE_EQ(resolved.first(inputs, &active.graph).value, 28.0);
}

// ------------------------------------------------------------ term shapes and numbers

struct ShapeCase {
  // Used both as the generated test's name suffix and for gtest's printout of the parameter.
  const char* name;
  // Breaks exactly one field of an otherwise valid example term.
  std::function<void(Term&)> breakTerm;
  std::string complaint;  // after "<kind> 'f' for variable 'u': "
};

// Found by gtest through argument lookup, so a failing case prints its name instead of the raw
// bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

// Each case's complaint is the text after the prefix that names the kind of penalty, the function
// and the variable. The first entry must stay NegativeN, because the state-penalty suite skips it
// by position.
const ShapeCase kShapes[] = {
    {"NegativeN", [](Term& t) { t.n = -1; }, "n is -1; it must not be negative."},
    {"MissingRowOfA", [](Term& t) { t.A.pop_back(); },
     "A has 1 rows, but n is 2; A must be an n x n matrix."},
    {"ShortRowOfA", [](Term& t) { t.A[1] = {1.0}; },
     "row 1 of A has 1 values, but n is 2; A must be an n x n matrix."},
    {"LongB", [](Term& t) { t.b.push_back(1.0); }, "b has 3 values, but n is 2."},
    {"EmptyXRef", [](Term& t) { t.xRef.clear(); }, "xRef has 0 values, but n is 2."},
    // A number that is not finite would reach the optimizer as an objective
    // that is no number.
    {"MatrixEntryNaN",
     [](Term& t) { t.A[0][1] = std::numeric_limits<double>::quiet_NaN(); },
     "A[0][1] = nan; it must be a finite number."},
    {"InfiniteB", [](Term& t) { t.b[1] = std::numeric_limits<double>::infinity(); },
     "b[1] = inf; it must be a finite number."},
    {"ConstantNaN", [](Term& t) { t.c = std::numeric_limits<double>::quiet_NaN(); },
     "c = nan; it must be a finite number."},
    {"ReferenceMinusInfinity", [](Term& t) { t.xRef[0] = -std::numeric_limits<double>::infinity(); },
     "xRef[0] = -inf; it must be a finite number."},
};

// Provides the parameterized test's name suffix, so each case must have a name that is unique and
// valid as a gtest identifier.
std::string shapeCaseName(const ::testing::TestParamInfo<ShapeCase>& info) {
  return info.param.name;
}

class PenaltyTermShape : public ::testing::TestWithParam<ShapeCase> {};

// The term is checked as the surrogate is resolved. The exception must be exactly InputException,
// with the prefix naming function f and variable u.
TEST_P(PenaltyTermShape, IsChecked) {
  UserInput::SurrogatePenaltyFunction function;
  function.name = "f";
  function.penaltyFunctionList = {exampleTerm("u")};
  GetParam().breakTerm(function.penaltyFunctionList[0]);
  expectRaises<InputException>([&] { resolveSurrogatePenaltyFunction(function); },
                               "Penalty 'f' for variable 'u': " + GetParam().complaint);
}

// Instantiates one test per entry of kShapes.
INSTANTIATE_TEST_SUITE_P(Terms, PenaltyTermShape, ::testing::ValuesIn(kShapes), shapeCaseName);

// A negative n fails the state penalty's count of entries first (below).
class StatePenaltyTermShape : public ::testing::TestWithParam<ShapeCase> {};

// The same shape checks apply to state penalties. Two time points match the example's n = 2, so
// only the broken field can fail.
TEST_P(StatePenaltyTermShape, IsChecked) {
  UserInput::SurrogateStatePenaltyFunction function;
  function.name = "f";
  function.timePoints = {0.5, 1.0};
  function.penaltyFunctionList = {exampleTerm("u")};
  GetParam().breakTerm(function.penaltyFunctionList[0]);
  expectRaises<InputException>(
      [&] {
        // The indices {2, 4} have the same count as timePoints. Their values play no part in the
        // shape checks.
        resolveSurrogateStatePenaltyFunction(function, {2, 4});
      },
      "State penalty 'f' for variable 'u': " + GetParam().complaint);
}

// Starting one past the beginning drops NegativeN, because for a state penalty a negative n is
// caught earlier by the entry-count rule.
INSTANTIATE_TEST_SUITE_P(Terms, StatePenaltyTermShape,
                         ::testing::ValuesIn(std::begin(kShapes) + 1, std::end(kShapes)),
                         shapeCaseName);

// n must equal the number of time points: here 3 entries against 2 times.
TEST(SurrogateStatePenalty, AnEntryCountOtherThanTheTimePointsIsRefused) {
  UserInput::SurrogateStatePenaltyFunction function;
  function.name = "track";
  function.timePoints = {0.5, 1.0};
  Term three = exampleTerm("x");
  three.n = 3;
  function.penaltyFunctionList = {three};
  expectRaises<InputException>(
      [&] {
        resolveSurrogateStatePenaltyFunction(function, {2, 4});
      },
      "State penalty 'track' for variable 'x' has 3 entries, but its time vector has 2 entries.");
  // A negative n gives the same entry-count text instead of the "must not be negative" text, which
  // shows that the count check runs first for state penalties.
  function.penaltyFunctionList[0].n = -2;
  expectRaises<InputException>(
      [&] {
        resolveSurrogateStatePenaltyFunction(function, {2, 4});
      },
      "State penalty 'track' for variable 'x' has -2 entries, but its time vector has 2 entries.");
}

// ------------------------------------------------------------ sampled time points

TEST(SampledTimePoints, AreTheStageGridWithTheUserGridButNoPlotPoints) {
  // The stage lasts 2.0, yet the sampled points come out on [0, 1]. The four control pieces give
  // 0, 0.25, 0.5, 0.75 and 1, the user grid point 0.3 is merged in sorted order, and the plot grid
  // (resolution 10 and the explicit 0.6) is left out.
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4, 2.0, {0.3});
  stage.plotGridResolution = 10;
  stage.explicitPlotGrid = {0.6};
  EXPECT_EQ(getSampledTimePoints(stage), (std::vector<double>{0.0, 0.25, 0.3, 0.5, 0.75, 1.0}));
}

// A requested time matches a sampled one if it lies within 1e-10: 5e-11 off still matches, 2e-10
// off does not.
TEST(SampledTimePoints, AStatePenaltyTimeMatchesWithinOneTenthOfANanosecond) {
  const std::vector<double> sampled{0.0, 0.25, 0.5, 1.0};
  UserInput::SurrogateStatePenaltyFunction function;
  function.name = "mid";
  function.timePoints = {0.5 + 5e-11, 0.0, 1.0};
  // Indices come back in the order the times were requested, not sorted: 0.5 gives 2, 0.0 gives 0,
  // 1.0 gives 3.
  EXPECT_EQ(getStatePenaltyTimeIndices(function, sampled), (std::vector<unsigned>{2, 0, 3}));
  // The refusal prints the time with six decimals, so the 2e-10 offset does not show in the text.
  function.timePoints = {0.5 + 2e-10};
  expectRaises<InputException>(
      [&] { getStatePenaltyTimeIndices(function, sampled); },
      "State penalty 'mid' requests time point 0.500000, but that time point is not already "
      "sampled.");
}

// ------------------------------------------------------------ the conversion

UserInput::CustomObjectiveInput penalties(double factor,
                                          std::vector<UserInput::SurrogatePenaltyFunction> list) {
  // Only the grid-penalty factor and list are set; the state-penalty fields keep their defaults.
  UserInput::CustomObjectiveInput custom;
  custom.penaltyFactor = factor;
  custom.surrogatePenaltyFunctionList = std::move(list);
  return custom;
}

UserInput::SurrogatePenaltyFunction surrogate(const std::string& name, std::vector<Term> terms) {
  UserInput::SurrogatePenaltyFunction function;
  function.name = name;
  function.penaltyFunctionList = std::move(terms);
  return function;
}

// A term on `name` that asks for `n` grid values.
Term termOf(const std::string& name, int n) {
  Term term;
  term.parameterName = name;
  term.n = n;
  term.A.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 1.0));
  term.b.assign(static_cast<std::size_t>(n), 0.5);
  term.xRef.assign(static_cast<std::size_t>(n), 0.0);
  return term;
}

// The default-constructed input passes the structure-detection rule, unlike maxStructureSteps = 1
// in the rule cases below.
UserInput::StructureDetectionInput noStructureDetection() {
  return {};
}

// With a zero factor the conversion validates nothing. An unknown variable, an oversized term, an
// unsampled time 0.123 and active structure detection all pass without complaint.
TEST(CustomObjectiveConversion, AFactorOfZeroInstallsNothingAndChecksNothing) {
  UserInput::CustomObjectiveInput custom = penalties(0.0, {surrogate("f", {termOf("nowhere", 9)})});
  custom.originalObjectiveFactor = 2.0;
  custom.surrogateStatePenaltyFunctionList = {{"s", {0.123}, {termOf("nowhere", 1)}}};
  UserInput::StructureDetectionInput structure;
  structure.maxStructureSteps = 3;
  InputConverter converter;
  const FactoryInput::CustomObjectiveInput converted =
      converter.createCustomObjectiveInput(custom, structure, stageRecord(linearModel(), 4));
  // The original objective's factor is passed through even when no penalty is installed.
  EXPECT_EQ(converted.originalObjectiveFactor, 2.0);
  EXPECT_EQ(converted.penaltyFactor, 0.0);
  EXPECT_FALSE(converted.penaltyFunction);
  EXPECT_FALSE(converted.statePenaltyFunction);
  EXPECT_TRUE(converted.penaltyRequests.empty());
  EXPECT_TRUE(converted.statePenaltyRequests.empty());
  EXPECT_TRUE(converted.surrogatePenalties.empty());
  EXPECT_TRUE(converted.surrogateStatePenalties.empty());
}

// Two surrogates that ask for the same variable, grid and size produce a single entry in the
// merged requests, while each surrogate keeps its own list.
TEST(CustomObjectiveConversion, TwoFunctionsOnOneGridShareOneRequestAndSumUp) {
  InputConverter converter;
  const FactoryInput::CustomObjectiveInput converted = converter.createCustomObjectiveInput(
      penalties(0.5, {surrogate("a", {termOf("u", 4)}), surrogate("b", {termOf("u", 4)})}),
      noStructureDetection(), stageRecord(linearModel(), 4));
  EXPECT_EQ(converted.penaltyFactor, 0.5);
  EXPECT_EQ(converted.penaltyRequests, (std::vector<PenaltyRequest>{{"u", 0, 4}}));
  ASSERT_EQ(converted.surrogatePenalties.size(), 2u);
  EXPECT_EQ(converted.surrogatePenalties[0].name, "a");
  EXPECT_EQ(converted.surrogatePenalties[1].name, "b");
  EXPECT_EQ(converted.surrogatePenalties[1].requests, (std::vector<PenaltyRequest>{{"u", 0, 4}}));

  // Each surrogate: x = (1, 1, 1, 1), A all ones, b all 0.5: 2 + 16 = 18.
  ActiveGraph active;
  PenaltyInputs inputs;
  inputs[{"u", 0}] = leaves({1.0, 1.0, 1.0, 1.0});
  EXPECT_DOUBLE_EQ(converted.surrogatePenalties[0].function(inputs, &active.graph).value, 18.0);
  // 18 + 18 = 36: the combined callable sums the surrogates but leaves the factor 0.5 for the
  // caller to apply.
  EXPECT_DOUBLE_EQ(converted.penaltyFunction(inputs, &active.graph).value, 36.0);
}

// On the four-piece stage the sampled points are 0, 0.25, 0.5, 0.75 and 1, so time 0.5 is index 2.
TEST(CustomObjectiveConversion, StatePenaltiesReadTheStatesAtTheSampledPoints) {
  UserInput::CustomObjectiveInput custom;
  custom.statePenaltyFactor = 3.0;
  custom.surrogateStatePenaltyFunctionList = {{"mid", {0.5}, {termOf("x", 1), termOf("z", 1)}},
                                              {"end", {0.5}, {termOf("x", 1)}}};
  InputConverter converter;
  const FactoryInput::CustomObjectiveInput converted = converter.createCustomObjectiveInput(
      custom, noStructureDetection(), stageRecord(linearModel(), 4));
  EXPECT_EQ(converted.statePenaltyFactor, 3.0);
  // x requested by both functions and z by one merge into a single request per variable.
  EXPECT_EQ(converted.statePenaltyRequests,
            (std::vector<StatePenaltyRequest>{{"x", {2}}, {"z", {2}}}));
  ASSERT_EQ(converted.surrogateStatePenalties.size(), 2u);
  EXPECT_EQ(converted.surrogateStatePenalties[1].requests,
            (std::vector<StatePenaltyRequest>{{"x", {2}}}));
  // x = 2, z = 1: "mid" 2*0.5 + 4 + 1*0.5 + 1 = 6.5, "end" 5.
  ActiveGraph active;
  StatePenaltyInputs inputs{{"x", leaves({2.0})}, {"z", leaves({1.0})}};
  // 6.5 + 5 = 11.5, without the state-penalty factor 3 applied.
  EXPECT_DOUBLE_EQ(converted.statePenaltyFunction(inputs, &active.graph).value, 11.5);
}

// Rules of the conversion, each with the class and text of its refusal.
struct RuleCase {
  // Becomes the test's name through the generator below and through PrintTo.
  const char* name;
  // Breaks one part of a valid custom objective, structure-detection input or stage record.
  std::function<void(UserInput::CustomObjectiveInput&, UserInput::StructureDetectionInput&,
                     FactoryInput::IntegratorMetaDataInput&)>
      breakInput;
  // Runs the conversion and checks the exact exception class and text, so rules with different
  // classes fit one table.
  std::function<void(const std::function<void()>&)> expectRefusal;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

// Captures the message by value, so the returned callable stays valid inside the parameter table
// after this call returns.
template <class Exception>
std::function<void(const std::function<void()>&)> refusedWith(std::string message) {
  return
      [message](const std::function<void()>& action) { expectRaises<Exception>(action, message); };
}

class CustomObjectiveRule : public ::testing::TestWithParam<RuleCase> {};

// The unbroken input is valid: one surrogate asks for 4 values of u, which has one grid of 4
// pieces.
TEST_P(CustomObjectiveRule, IsEnforced) {
  UserInput::CustomObjectiveInput custom = penalties(1.0, {surrogate("f", {termOf("u", 4)})});
  UserInput::StructureDetectionInput structure;
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  GetParam().breakInput(custom, structure, stage);
  InputConverter converter;
  GetParam().expectRefusal([&] { converter.createCustomObjectiveInput(custom, structure, stage); });
}

// The refusal shared by states, parameters without a control and controls of the initial-value
// type.
const char* const kOnlyControls = "Penalty can only use control parameterization values.";

INSTANTIATE_TEST_SUITE_P(
    Rules, CustomObjectiveRule,
    ::testing::Values(
        RuleCase{"StructureDetectionBeforeAnyLookup",
                 [](auto& custom, auto& structure, auto&) {
                   // The unknown name would raise VariableNotFoundException, so this refusal shows
                   // that structure detection is checked before any variable lookup.
                   structure.maxStructureSteps = 1;
                   custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].parameterName =
                       "unknown";
                 },
                 refusedWith<InputException>(
                     "Stages with custom objective functions can not use structure detection "
                     "when parameterizations are requested!")},
        RuleCase{"UnknownVariable",
                 [](auto& custom, auto&, auto&) {
                   // Lookup is by exact name; "U" does not match "u".
                   custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].parameterName =
                       "U";
                 },
                 refusedWith<VariableNotFoundException>(
                     "The variable name 'U' could not be found in the ESO.")},
        RuleCase{"AStateIsNoControl",
                 [](auto& custom, auto&, auto&) {
                   // x is a differential state of the model, not a control parameter.
                   custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].parameterName =
                       "x";
                 },
                 refusedWith<InputException>(kOnlyControls)},
        RuleCase{"AParameterWithoutControlIsNone",
                 [](auto& custom, auto&, auto&) {
                   // v is a parameter of the model, but the stage has no control on it.
                   custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].parameterName =
                       "v";
                 },
                 refusedWith<InputException>(kOnlyControls)},
        RuleCase{"AnInitialValueIsNoControl",
                 [](auto&, auto&, FactoryInput::IntegratorMetaDataInput& stage) {
                   // The index still names u, but the control's type no longer counts as a
                   // parameterization.
                   stage.controls[0].type = FactoryInput::PARAMETER_INITIAL_VALUE;
                 },
                 refusedWith<InputException>(kOnlyControls)},
        RuleCase{"AnAdaptedGrid",
                 [](auto&, auto&, FactoryInput::IntegratorMetaDataInput& stage) {
                   // Two adaptation steps are refused; one step is accepted, as the next test
                   // shows.
                   stage.controls[0].grids[0].adaptation.maxAdaptSteps = 2;
                 },
                 refusedWith<InputException>(
                     "Grids used in custom penalty can not be adaptively refined")},
        RuleCase{"NoGridAtAll",
                 [](auto&, auto&, FactoryInput::IntegratorMetaDataInput& stage) {
                   // With no grids, grid index 0 is out of range.
                   stage.controls[0].grids.clear();
                 },
                 refusedWith<InputException>("For custom objective/penalty: requested grid "
                                             "index of variable 'u' is out of range.")},
        RuleCase{"MoreValuesThanTheGridHas",
                 [](auto& custom, auto&, auto&) {
                   // The term asks for 5 values, but u's grid has 4 pieces. The text joins the
                   // numbers and words without spaces exactly as shown.
                   custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0] = termOf("u", 5);
                 },
                 refusedWith<InputException>(
                     "For custom objective/penalty: requested grid size of variable 'u' of grid "
                     "with index 0 is not equal to the actual number of parameterization values "
                     "of 4(requested was a grid of size 5). ParamType isControl")},
        RuleCase{"AStatePenaltyOnAParameter",
                 [](auto& custom, auto&, auto&) {
                   // Names in a state penalty are looked up only among the states, so the
                   // parameter u is not found.
                   custom.statePenaltyFactor = 1.0;
                   custom.surrogateStatePenaltyFunctionList = {{"s", {1.0}, {termOf("u", 1)}}};
                 },
                 refusedWith<VariableNotFoundException>(
                     "The variable name 'u' could not be found in the ESO.")},
        RuleCase{"AStatePenaltyBeforeTheGridRules",
                 [](auto& custom, auto&, FactoryInput::IntegratorMetaDataInput& stage) {
                   // The unsampled time is refused even though the cleared grids would fail a grid
                   // rule, so state-penalty times are checked before the grid rules.
                   stage.controls[0].grids.clear();
                   custom.statePenaltyFactor = 1.0;
                   custom.surrogateStatePenaltyFunctionList = {{"s", {0.3}, {termOf("x", 1)}}};
                 },
                 refusedWith<InputException>("State penalty 's' requests time point 0.300000, "
                                             "but that time point is not already sampled.")}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// One adaptation step is allowed, and a time-invariant control counts as a parameterization with a
// single value.
TEST(CustomObjectiveConversion, OneAdaptationStepAndATimeInvariantControlAreAccepted) {
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  stage.controls[0].grids[0].adaptation.maxAdaptSteps = 1;
  FactoryInput::ParameterInput v =
      stage_records::piecewiseControl(conversion_test::vIndex, {0.2}, 1.0);
  v.type = FactoryInput::PARAMETER_TIME_INVARIANT;
  stage.controls.push_back(v);
  InputConverter converter;
  const FactoryInput::CustomObjectiveInput converted = converter.createCustomObjectiveInput(
      penalties(1.0, {surrogate("f", {termOf("u", 4), termOf("v", 1)})}), noStructureDetection(),
      stage);
  // Requests follow the order of the terms in the surrogate.
  EXPECT_EQ(converted.penaltyRequests, (std::vector<PenaltyRequest>{{"u", 0, 4}, {"v", 0, 1}}));

  // The stage is reused with a fresh surrogate whose term asks for 2 values of v, whose control
  // has only 1.
  const auto wrongSize = [&] {
    converter.createCustomObjectiveInput(penalties(1.0, {surrogate("f", {termOf("v", 2)})}),
                                         noStructureDetection(), stage);
  };
  // The size refusal names the type of the parameter, here time-invariant instead of the control
  // type seen in the rule cases.
  expectRaises<InputException>(
      wrongSize,
      "For custom objective/penalty: requested grid size of variable 'v' of grid with index 0 is "
      "not equal to the actual number of parameterization values of 1(requested was a grid of "
      "size 2). ParamType isTime-Invariant");
}

}  // namespace
