// The rules that span a stage's parameters, constraints, objective and
// model, each with the class and text of its exception.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "ConverterTestSupport.hpp"
#include "input_conversion/InputRuleExceptions.hpp"

namespace {

using conversion_test::constraint;
using conversion_test::expectRaises;
using conversion_test::linearModel;
using conversion_test::stageRecord;
using Constraint = UserInput::ConstraintInput;

// Every ordered comparison with a quiet NaN is false, so whether a NaN is refused depends on how a
// check words its comparisons; the two NaN cases require the bounds refusal both after a valid
// value and when the NaN comes first.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------- explicit plot grid

enum class PlotVerdict { ACCEPTED, NOT_IN_BOUNDS, NOT_ORDERED };

// Holds one grid for checkExplicitPlotGrid and the outcome it must produce. The name also becomes
// the suffix of the test's name, so it must stay a valid identifier without blanks.
struct PlotGridCase {
  const char* name;
  std::vector<double> points;
  PlotVerdict verdict;
};

// Makes failure output show the case name instead of a byte dump of the struct.
void PrintTo(const PlotGridCase& c, std::ostream* os) {
  *os << c.name;
}

// Repeated shows that the order is strict: the equal neighbours 0.5, 0.5 are refused.
// OrderOfAnEarlierValueFirst has an order fault at 0.2 before a bound fault at 1.5 and expects the
// order exception, so the earliest faulty position decides. BoundBeforeOrder is ascending but ends
// above 1.0.
const PlotGridCase kPlotGrids[] = {
    {"Empty", {}, PlotVerdict::ACCEPTED},
    {"Ascending", {0.0, 0.5, 1.0}, PlotVerdict::ACCEPTED},
    {"Repeated", {0.0, 0.5, 0.5}, PlotVerdict::NOT_ORDERED},
    {"BoundBeforeOrder", {0.5, 1.5}, PlotVerdict::NOT_IN_BOUNDS},
    {"OrderOfAnEarlierValueFirst", {0.5, 0.2, 1.5}, PlotVerdict::NOT_ORDERED},
    {"Negative", {-0.1, 0.5}, PlotVerdict::NOT_IN_BOUNDS},
    // A NaN fails the bound test instead of slipping through both.
    {"NotANumber", {0.0, kNaN}, PlotVerdict::NOT_IN_BOUNDS},
    {"NotANumberFirst", {kNaN, 0.5}, PlotVerdict::NOT_IN_BOUNDS},
};

class ExplicitPlotGrid : public ::testing::TestWithParam<PlotGridCase> {};

TEST_P(ExplicitPlotGrid, Check) {
  InputConverter converter;
  const PlotGridCase& c = GetParam();
  switch (c.verdict) {
    case PlotVerdict::ACCEPTED:
      // An accepted grid yields its count of points: 3 for Ascending, 0 for Empty.
      EXPECT_EQ(converter.checkExplicitPlotGrid(c.points), c.points.size());
      break;
    case PlotVerdict::NOT_IN_BOUNDS:
      // Both refusals are checked for their exception class and for the whole text of the message.
      expectRaises<ExplicitPlotGridNotInBoundsException>(
          [&] { converter.checkExplicitPlotGrid(c.points); },
          "All values of explicitPlotGrid must be within [0.0, 1.0]. At least one value was out "
          "of bounds.");
      break;
    case PlotVerdict::NOT_ORDERED:
      expectRaises<ExplicitPlotGridNotOrderedException>(
          [&] { converter.checkExplicitPlotGrid(c.points); },
          "The values of explicitPlotGrid must be in ascending order.");
      break;
  }
}

// The lambda names each instance after its case, for example
// Points/ExplicitPlotGrid.Check/NotANumber.
INSTANTIATE_TEST_SUITE_P(Points, ExplicitPlotGrid, ::testing::ValuesIn(kPlotGrids),
                         [](const ::testing::TestParamInfo<PlotGridCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------- names and the objective

UserInput::ParameterInput named(const std::string& name) {
  // Only the name is set; every other field of the record keeps its default.
  UserInput::ParameterInput p;
  p.name = name;
  return p;
}

TEST(ParameterNames, TwoParametersOfOneNameAreRefusedNamingTheFirstPair) {
  InputConverter converter;
  // Distinct names pass without a throw, and so does an empty list.
  EXPECT_NO_THROW(converter.checkParameterNamesUnique({named("u"), named("v"), named("x")}));
  EXPECT_NO_THROW(converter.checkParameterNamesUnique({}));
  expectRaises<DefinedParameterTwiceException>(
      [&] {
        // The duplicate need not be adjacent: u in the first and third position is still found and
        // named.
        converter.checkParameterNamesUnique({named("u"), named("v"), named("u")});
      },
      "The parameter u has been defined twice on the same stage");
  // Pairs are taken from the first parameter on: "a" pairs before "b".
  expectRaises<DefinedParameterTwiceException>(
      [&] {
        converter.checkParameterNamesUnique({named("a"), named("b"), named("b"), named("a")});
      },
      "The parameter a has been defined twice on the same stage");
}

TEST(ObjectiveNotConstrained, AConstraintOnTheObjectivesVariableIsRefused) {
  InputConverter converter;
  // The objective is passed as a constraint record on x at the endpoint.
  const Constraint objective = constraint("x", Constraint::ENDPOINT);
  EXPECT_NO_THROW(converter.checkObjectiveNotConstrained(
      {constraint("y", Constraint::PATH), constraint("z", Constraint::ENDPOINT)}, objective));
  expectRaises<DefinedConstraintForObjectiveException>(
      [&] {
        // The offending constraint is a path constraint while the objective is an endpoint one,
        // and it is still refused, so the differing constraint type does not spare it.
        converter.checkObjectiveNotConstrained(
            {constraint("y", Constraint::PATH), constraint("x", Constraint::PATH)}, objective);
      },
      "Constraint defined that is already an objective");
}

// The stage's control is u; x has only an initial value.
TEST(ConstraintsAgainstParameters, AConstraintOnAControlIsRefused) {
  InputConverter converter;
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  // x gets an initial value record, and its path constraint still passes in the first call below.
  stage.initialValues = {stage_records::initialValueRecord(conversion_test::xIndex, 1.0)};
  EXPECT_NO_THROW(converter.checkConstraintsAgainstParameters(
      {constraint("x", Constraint::PATH), constraint("y", Constraint::ENDPOINT)}, stage,
      stage.eso));
  expectRaises<DefinedConstraintForParameterException>(
      [&] {
        // The u constraint sits at position 1 of this list, yet the message reports index 5, so
        // the reported index is not the constraint's position in the list.
        converter.checkConstraintsAgainstParameters(
            {constraint("x", Constraint::PATH), constraint("u", Constraint::POINT, 0.5)}, stage,
            stage.eso);
      },
      "At index: 5: Constraint defined that is already an optimization variable.");
  // A name that differs from x only in case is not found, so the lookup is case-sensitive, and an
  // unknown name raises VariableNotFoundException instead of passing.
  EXPECT_THROW(converter.checkConstraintsAgainstParameters({constraint("X", Constraint::PATH)},
                                                           stage, stage.eso),
               VariableNotFoundException);
}

// ------------------------------------------ direct control dependence

struct DependenceCase {
  const char* name;
  const char* variable;
  Constraint::ConstraintType type;
  // Written into the sensType of the stage's first control before the check runs.
  int controlSensitivity;  // of u
  // True when the check must raise EndpointConstraintDirectlyDependsOnControlException; false when
  // it must return without a throw.
  bool refused;
};

void PrintTo(const DependenceCase& c, std::ostream* os) {
  *os << c.name;
}

// On conversion_test::linearModel(): y = u, q = y, z = x, w = z + u.
const DependenceCase kDependences[] = {
    // y follows u at once, although z = x is an algebraic equation of the
    // same model: an unrelated equation does not hide the dependence.
    {"AlgebraicOnAControl", "y", Constraint::ENDPOINT, FactoryInput::SENSITIVITY_FULL, true},
    {"AlgebraicOnAControlThroughAnotherAlgebraic", "q", Constraint::ENDPOINT,
     FactoryInput::SENSITIVITY_FULL, true},
    {"AlgebraicOnADifferentialState", "z", Constraint::ENDPOINT, FactoryInput::SENSITIVITY_FULL,
     false},
    {"AlgebraicOnAControlAndADifferentialState", "w", Constraint::ENDPOINT,
     FactoryInput::SENSITIVITY_FULL, false},
    {"DifferentialState", "x", Constraint::ENDPOINT, FactoryInput::SENSITIVITY_FULL, false},
    {"PathConstraintsAreNotExamined", "y", Constraint::PATH, FactoryInput::SENSITIVITY_FULL, false},
    {"PointConstraintsAreNotExamined", "y", Constraint::POINT, FactoryInput::SENSITIVITY_FULL,
     false},
    // A control that is no decision variable is a given input.
    {"ControlWithoutDecisionVariables", "y", Constraint::ENDPOINT,
     FactoryInput::SENSITIVITY_FRACTIONAL, false},
    {"ParameterThatIsNoControl", "v", Constraint::ENDPOINT, FactoryInput::SENSITIVITY_FULL, false},
};

class DirectControlDependence : public ::testing::TestWithParam<DependenceCase> {};

TEST_P(DirectControlDependence, Check) {
  InputConverter converter;
  const DependenceCase& c = GetParam();
  FactoryInput::IntegratorMetaDataInput stage = stageRecord(linearModel(), 4);
  // Every case starts from a fresh stage of the same model; only u's sensitivity type and the
  // constraint change.
  stage.controls[0].sensType = c.controlSensitivity;
  // Every case passes the time point 0.5. The PATH and POINT cases show that only endpoint
  // constraints are examined.
  const Constraint endpoint = constraint(c.variable, c.type, 0.5);
  if (c.refused) {
    expectRaises<EndpointConstraintDirectlyDependsOnControlException>(
        [&] { converter.checkDirectControlDependence(endpoint, stage); },
        "The objective or an endpoint constraint is algebraic and directly depends on a "
        "control.\n That way the optimization problem does not make much sense.");
  } else {
    EXPECT_NO_THROW(converter.checkDirectControlDependence(endpoint, stage));
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, DirectControlDependence, ::testing::ValuesIn(kDependences),
                         [](const ::testing::TestParamInfo<DependenceCase>& info) {
                           return std::string(info.param.name);
                         });

// Two algebraic variables a, b solved together (one block of two equations):
//   0 = -x            (differential)
//   0 = a + b - u
//   0 = a - b - k x   (k = 1: the block draws on x; k = 0: on u alone)
// Neither a's own equation nor b's decides alone; the block does.
std::shared_ptr<FakeLinearEso> coupledModel(double k) {
  // clang-format off
  std::vector<double> a{-1, 0,  0,
                         0, 1,  1,
                        -k, 1, -1};
  // clang-format on
  std::vector<double> b{0, -1, 0};
  // a holds the coefficients of x, a and b row by row, one row per equation. b holds the
  // coefficient of u in each equation. The set marks positions 1 and 2, which are a and b, as
  // algebraic.
  return std::make_shared<FakeLinearEso>(std::vector<std::string>{"x", "a", "b"},
                                         std::vector<std::string>{"u"}, a, b, std::set<int>{1, 2});
}

TEST(DirectControlDependenceBlocks, AVariableSharesTheVerdictOfItsWholeBlock) {
  InputConverter converter;
  for (double k : {1.0, 0.0}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    FactoryInput::IntegratorMetaDataInput stage = stageRecord(coupledModel(k), 2);
    // u follows the three variables x, a and b, so its model position is 3.
    stage.controls[0].esoIndex = 3;
    for (const char* variable : {"a", "b"}) {
      const Constraint endpoint = constraint(variable, Constraint::ENDPOINT);
      // Solving the block gives a = (u + k x) / 2 and b = (u - k x) / 2. With k = 1 both also
      // depend on the differential x, so both pass. With k = 0 both equal u / 2, so both are
      // refused.
      if (k != 0.0)
        EXPECT_NO_THROW(converter.checkDirectControlDependence(endpoint, stage)) << variable;
      else
        EXPECT_THROW(converter.checkDirectControlDependence(endpoint, stage),
                     EndpointConstraintDirectlyDependsOnControlException)
            << variable;
    }
  }
}

}  // namespace
