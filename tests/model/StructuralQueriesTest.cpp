#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "core/CsTripletMatrix.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/StructuralQueries.hpp"

namespace {

using Vector = std::vector<double>;

std::shared_ptr<GenericEso> load(const std::string& model) {
  return std::make_shared<MavoGenericEso>(kit_test::libraryPath(model));
}

Vector allValues(GenericEso& eso) {
  Vector v(eso.getNumVariables());
  eso.getAllVariableValues(eso.getNumVariables(), v.data());
  return v;
}

TEST(StructuralQueries, MassMatrixTimeInvariance) {
  for (const char* model : {"decay", "dae", "car", "robertson", "brusselator"}) {
    auto eso = load(model);
    EXPECT_TRUE(isMassMatrixTimeInvariant(eso)) << model;
  }
  // 0 = p x' + x: the mass matrix depends on a parameter only, and on a state.
  auto eso = load("mass");
  const Vector before = allValues(*eso);
  EXPECT_FALSE(isMassMatrixTimeInvariant(eso));
  EXPECT_EQ(allValues(*eso), before);
}

TEST(StructuralQueries, MassMatrixThatIsNotANumberCountsAsChanging) {
  auto eso = load("mass");
  const Vector vars{-1.0, 1.0, 2.0};  // sqrt(x) of a negative x
  eso->setAllVariableValues(3, vars.data());
  EXPECT_FALSE(isMassMatrixTimeInvariant(eso));
  EXPECT_EQ(allValues(*eso), vars);
}

// A point at the edge of a model's domain, or next to it, gives values that
// are not a number (sqrt(z) at z = 0 has the derivative 1/0; z = 1e-12
// moved by -1e-6 leaves the domain): they say nothing about whether
// dF/dxdot changes. start_guess_sqrt and start_guess_log have the constant
// mass matrix of x' + 0.1 z = 0 beside 0 = sqrt(z) - x or 0 = log(z) - x;
// mass has sqrt(x) y', which changes with x also at x = 0.
struct DomainEdgeCase {
  const char* label;
  const char* model;
  Vector values;  // all variables
  bool invariant;
};

void PrintTo(const DomainEdgeCase& c, std::ostream* os) {
  *os << c.label;
}

class MassMatrixAtTheDomainsEdge : public ::testing::TestWithParam<DomainEdgeCase> {};

TEST_P(MassMatrixAtTheDomainsEdge, NotANumberIsNoChange) {
  const DomainEdgeCase& c = GetParam();
  auto eso = load(c.model);
  eso->setAllVariableValues(static_cast<int>(c.values.size()), c.values.data());
  EXPECT_EQ(isMassMatrixTimeInvariant(eso), c.invariant);
  EXPECT_EQ(allValues(*eso), c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Points, MassMatrixAtTheDomainsEdge,
    ::testing::Values(DomainEdgeCase{"SquareRootAtZero", "start_guess_sqrt", {2.0, 0.0, 1.0}, true},
                      DomainEdgeCase{"SquareRootNextToZero", "start_guess_sqrt",
                                     {2.0, 1e-12, 1.0}, true},
                      DomainEdgeCase{"LogarithmNextToZero", "start_guess_log", {1.0, 1e-12, 1.0},
                                     true},
                      DomainEdgeCase{"ChangingAtZero", "mass", {0.0, 1.0, 2.0}, false},
                      DomainEdgeCase{"ChangingNextToZero", "mass", {1e-12, 1.0, 2.0}, false}),
    [](const ::testing::TestParamInfo<DomainEdgeCase>& info) {
      return std::string(info.param.label);
    });

// mass_colours_<dependency>: the only entry of dF/dxdot that may change is
// a difference of two parameters, two states or two derivatives of one
// equation, at values where a move of both by the same step leaves the
// difference exactly as it was (see mass_colours.cpp). The variables of other
// equations may move together with either of them; the two of one equation
// must not.
//
// With z = 1e-12 next to the edge of the domain of sqrt(z), a move of z by
// -1e-6 gives a not-a-number, also where z moves together with variables of
// other equations: that says nothing about them nor about z, so the check
// goes on with them one by one and with z to the other side.
struct MassDependencyCase {
  const char* label;
  const char* dependency;
  bool zNextToZero;
  bool invariant;
};

void PrintTo(const MassDependencyCase& c, std::ostream* os) {
  *os << c.label;
}

class MassMatrixOfTwoVariablesOfOneEquation
    : public ::testing::TestWithParam<MassDependencyCase> {};

TEST_P(MassMatrixOfTwoVariablesOfOneEquation, DependencyIsFound) {
  const MassDependencyCase& c = GetParam();
  auto eso = load(std::string("mass_colours_") + c.dependency);
  Vector start = allValues(*eso);
  if (c.zNextToZero) {
    constexpr int kZ = 5;
    start[kZ] = 1e-12;
    eso->setAllVariableValues(static_cast<int>(start.size()), start.data());
  }
  const Vector before = allValues(*eso);
  EXPECT_EQ(isMassMatrixTimeInvariant(eso), c.invariant);
  EXPECT_EQ(allValues(*eso), before);
}

INSTANTIATE_TEST_SUITE_P(Dependencies, MassMatrixOfTwoVariablesOfOneEquation,
                         ::testing::Values(
                             MassDependencyCase{"Constant", "constant", false, true},
                             MassDependencyCase{"Parameters", "parameters", false, false},
                             MassDependencyCase{"States", "states", false, false},
                             MassDependencyCase{"Derivatives", "derivatives", false, false},
                             MassDependencyCase{"ConstantNextToTheEdge", "constant", true, true},
                             MassDependencyCase{"StatesNextToTheEdge", "states", true, false}),
                         [](const ::testing::TestParamInfo<MassDependencyCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(StructuralQueries, DifferentialJacobianOnTheDifferentialPart) {
  auto eso = load("mass");
  const Vector vars{4.0, 1.0, 3.0};
  eso->setAllVariableValues(3, vars.data());
  auto M = buildDifferentialJacobian(eso);
  ASSERT_EQ(M->getNumRows(), 2);
  ASSERT_EQ(M->getNumCols(), 2);
  EXPECT_EQ(M->getValue(0, 0), 3.0);
  EXPECT_EQ(M->getValue(1, 1), 2.0);
  EXPECT_EQ(M->getNumNonZeroes(), 2);

  // The DAE: rows are its differential equations 1, 2 and columns its
  // differential variables 0, 2.
  auto dae = load("dae");
  auto D = buildDifferentialJacobian(dae);
  ASSERT_EQ(D->getNumRows(), 2);
  ASSERT_EQ(D->getNumCols(), 2);
  EXPECT_EQ(D->getValue(0, 0), 1.0);
  EXPECT_EQ(D->getValue(1, 1), 1.0);
}

struct EquationCase {
  const char* model;
  int variable;
  int equation;
};

class FindEquation : public ::testing::TestWithParam<EquationCase> {};

TEST_P(FindEquation, ForVariable) {
  auto eso = load(GetParam().model);
  EXPECT_EQ(findEquationForVariable(GetParam().variable, eso), GetParam().equation);
}

INSTANTIATE_TEST_SUITE_P(
    KitModels, FindEquation,
    ::testing::Values(EquationCase{"dae", 0, 1},     // x1' first occurs in equation 1
                      EquationCase{"dae", 2, 2},     // x2'
                      EquationCase{"dae", 1, 0},     // z from the algebraic equation
                      EquationCase{"dae", 3, -1},    // a parameter
                      EquationCase{"robertson", 2, 2},
                      EquationCase{"blocks", 3, 1},  // w forms a 1x1 block
                      EquationCase{"blocks", 1, -1}, // y1 inside the 2x2 block
                      EquationCase{"blocks", 2, -1},
                      EquationCase{"blocks", 0, 0}),
    [](const ::testing::TestParamInfo<EquationCase>& info) {
      return std::string(info.param.model) + "_" + std::to_string(info.param.variable);
    });

TEST(StructuralQueries, DirectQueriesOfTheWrongKindGiveMinusOne) {
  auto eso = load("dae");
  EXPECT_EQ(findEquationForAlgebraicVariable(0, eso), -1);  // differential
  EXPECT_EQ(findEquationForAlgebraicVariable(4, eso), -1);  // parameter
  EXPECT_EQ(findEquationForDifferentialVariable(1, eso), -1);
}

}  // namespace
