#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "KitLibraries.hpp"
#include "core/StdoutCapture.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "model/MavoGenericEso.hpp"

namespace {

using Ints = std::vector<int>;
using Vector = std::vector<double>;

std::unique_ptr<MavoGenericEso> load(const std::string& model) {
  return std::make_unique<MavoGenericEso>(kit_test::libraryPath(model));
}

Ints indices(GenericEso& eso, void (GenericEso::*getter)(int, int*), int n) {
  Ints out(n, -7);
  (eso.*getter)(n, out.data());
  return out;
}

std::string structureError(const std::string& model) {
  try {
    load(model);
  } catch (const ESOException& e) {
    return e.what();
  }
  return "no error";
}

TEST(MavoGenericEsoStructure, SplitsTheDaeIntoDifferentialAndAlgebraicParts) {
  auto eso = load("dae");
  EXPECT_EQ(eso->getType(), MAVO);
  EXPECT_EQ(esoTypeName(eso->getType()), "MAVO");
  EXPECT_EQ(eso->getNumStates(), 3);
  EXPECT_EQ(eso->getNumVariables(), 5);
  EXPECT_EQ(eso->getNumParameters(), 2);
  EXPECT_EQ(eso->getNumEquations(), 3);
  EXPECT_EQ(eso->getNumInitialNonZeroes(), 0);
  EXPECT_EQ(indices(*eso, &GenericEso::getDifferentialEquationIndices, 2), (Ints{1, 2}));
  EXPECT_EQ(indices(*eso, &GenericEso::getAlgebraicEquationIndices, 1), (Ints{0}));
  EXPECT_EQ(indices(*eso, &GenericEso::getDifferentialIndices, 2), (Ints{0, 2}));
  EXPECT_EQ(indices(*eso, &GenericEso::getAlgebraicIndices, 1), (Ints{1}));
  EXPECT_EQ(indices(*eso, &GenericEso::getStateIndices, 3), (Ints{0, 1, 2}));
  EXPECT_EQ(indices(*eso, &GenericEso::getParameterIndices, 2), (Ints{3, 4}));

  // dF/d(x,p) by rows, ascending columns; dF/dxdot in state columns.
  const int nnz = eso->getNumNonZeroes();
  ASSERT_EQ(nnz, 9);
  Ints rows(nnz), cols(nnz);
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  EXPECT_EQ(rows, (Ints{0, 0, 0, 0, 1, 1, 2, 2, 2}));
  EXPECT_EQ(cols, (Ints{0, 1, 2, 4, 1, 3, 0, 2, 4}));
  ASSERT_EQ(eso->getNumDifferentialNonZeroes(), 2);
  Ints drows(2), dcols(2);
  eso->getDifferentialJacobianStruct(2, drows.data(), dcols.data());
  EXPECT_EQ(drows, (Ints{1, 2}));
  EXPECT_EQ(dcols, (Ints{0, 2}));

  std::vector<std::string> names{"stale"};
  eso->getVariableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"x1", "z", "x2", "p0", "p1"}));
  EXPECT_EQ(eso->getVariableIndex("p0"), 3);
  EXPECT_EQ(eso->getVariableIndex("nothing"), -1);
  EXPECT_EQ(eso->getVariableName(1), "z");
  EXPECT_EQ(eso->getStatePosition(2), 2);
  EXPECT_EQ(eso->getStatePosition(3), 3);  // a parameter is not a state

  Vector lower(5, 0.0), upper(5, 0.0);
  eso->getAllBounds(5, lower.data(), upper.data());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lower[i], -1e300);
    EXPECT_EQ(upper[i], 1e300);
  }
}

TEST(MavoGenericEsoStructure, ReportsModelsThatAreNotBalanced) {
  EXPECT_EQ(structureError("unbalanced"),
            "ERROR: mismatch in number of algebraic equations and variables!!!\n");
  EXPECT_EQ(structureError("badnames"),
            "Something went terribly wrong. The number of states was reported to be 2, but only "
            "1 variable names wer provided.\n");
}

TEST(MavoGenericEsoValues, InitialValuesAndTheirSetters) {
  auto eso = load("dae");
  Vector v(5);
  eso->getAllVariableValues(5, v.data());
  EXPECT_EQ(v, (Vector{1.0, 1.0 * 0.5 + 0.2, 0.5, 0.3, 0.2}));
  EXPECT_EQ(eso->getIndependentVariable(), 0.0);
  eso->setIndependentVariable(2.5);
  EXPECT_EQ(eso->getIndependentVariable(), 2.5);

  // setStateValues leaves the stored initial values alone ...
  const Vector states{4.0, 5.0, 6.0};
  eso->setStateValues(3, states.data());
  int idx[] = {0};
  double val[] = {9.0};
  eso->setInitialValues(0, idx, val, 0, nullptr);
  Vector s(3);
  eso->getStateValues(3, s.data());
  EXPECT_EQ(s, (Vector{1.0, 5.0, 0.5}));

  // ... setDifferentialVariableValues changes them.
  const Vector diff{7.0, 8.0};
  eso->setDifferentialVariableValues(2, diff.data());
  eso->setStateValues(3, states.data());
  eso->setInitialValues(0, idx, val, 0, nullptr);
  eso->getStateValues(3, s.data());
  EXPECT_EQ(s, (Vector{7.0, 5.0, 8.0}));

  // setInitialValues changes differential states only, even when an
  // algebraic one is listed.
  int listed[] = {1, 2};
  double given[] = {-1.0, -2.0};
  EXPECT_EQ(eso->setInitialValues(2, listed, given, 0, nullptr), 0);
  eso->getStateValues(3, s.data());
  EXPECT_EQ(s, (Vector{7.0, 5.0, -2.0}));

  const int varIdx[] = {4, 1};
  const double varVal[] = {0.9, 0.1};
  eso->setVariableValues(2, varVal, varIdx);
  double back[2];
  eso->getVariableValues(2, back, varIdx);
  EXPECT_EQ(back[0], 0.9);
  EXPECT_EQ(back[1], 0.1);
  Vector alg(1), dif(2), par(2);
  eso->getAlgebraicVariableValues(1, alg.data());
  eso->getDifferentialVariableValues(2, dif.data());
  eso->getParameterValues(2, par.data());
  EXPECT_EQ(alg, (Vector{0.1}));
  EXPECT_EQ(dif, (Vector{7.0, -2.0}));
  EXPECT_EQ(par, (Vector{0.3, 0.9}));

  const Vector ders{0.25, -0.5};
  eso->setDerivativeValues(2, ders.data());
  Vector dersBack(2);
  eso->getDerivativeValues(2, dersBack.data());
  EXPECT_EQ(dersBack, ders);
}

// A list of every equation is one full residual evaluation, and the
// residuals of a point serve every later request at it.
TEST(MavoGenericEsoValues, ListOfAllEquationsMatchesAllResiduals) {
  auto eso = load("dae");
  const Vector ders{0.25, -0.5};
  eso->setDerivativeValues(2, ders.data());
  Vector all(3), listed(3);
  const int res = kit_test::callCount("dae", "res");
  const int block = kit_test::callCount("dae", "res_block");
  const Ints everything{0, 1, 2};
  ASSERT_EQ(eso->getResiduals(3, listed.data(), everything.data()), 0);
  EXPECT_EQ(kit_test::callCount("dae", "res"), res + 1);
  EXPECT_EQ(kit_test::callCount("dae", "res_block"), block);
  ASSERT_EQ(eso->getAllResiduals(3, all.data()), 0);
  EXPECT_EQ(listed, all);
  EXPECT_EQ(kit_test::callCount("dae", "res"), res + 1);

  // A moved point is evaluated anew.
  const Vector other{0.5, -0.5};
  eso->setDerivativeValues(2, other.data());
  ASSERT_EQ(eso->getAllResiduals(3, all.data()), 0);
  EXPECT_EQ(kit_test::callCount("dae", "res"), res + 2);
  EXPECT_NE(listed, all);
}

TEST(MavoGenericEsoValues, AdjointProductOverwritesBothOutputs) {
  auto eso = load("car");  // dF/d(x, u) has no entry in column x
  Vector ax{5.0, 5.0}, ap{5.0}, lambda{1.0, 2.0};
  EXPECT_EQ(eso->evaluateJacobianProduct(true, 2, ax.data(), 1, ap.data(), 2, lambda.data()), 0);
  EXPECT_EQ(ax, (Vector{0.0, -1.0}));
  EXPECT_EQ(ap, (Vector{-2.0}));
}

// One tangent per colour for all nonzeros, one single-equation tangent per
// listed nonzero, and a whole block of state nonzeros from one full
// evaluation.
TEST(MavoGenericEsoValues, JacobianEvaluationsCostWhatTheColouringSays) {
  auto eso = load("robertson");
  const int nnz = eso->getNumNonZeroes();
  const int nx = eso->getNumStates();
  std::vector<double> values(nnz);
  const int colours = eso->getJacobianXP().getNumColours();
  EXPECT_EQ(eso->getNumJacobianColours(), colours);
  const int tangents = kit_test::callCount("robertson", "t1_res");
  ASSERT_EQ(eso->getAllJacobianValues(nnz, values.data()), 0);
  EXPECT_EQ(kit_test::callCount("robertson", "t1_res"), tangents + colours);
  EXPECT_LT(colours, nnz);

  // A few entries at a new point: one single-equation tangent each.
  Vector states(static_cast<std::size_t>(nx));
  eso->getStateValues(nx, states.data());
  states[0] = 0.9;
  states[1] = 1e-5;
  eso->setStateValues(nx, states.data());
  ASSERT_EQ(eso->getAllJacobianValues(nnz, values.data()), 0);
  states[0] = 0.8;
  eso->setStateValues(nx, states.data());
  const int blocks = kit_test::callCount("robertson", "t1_res_block");
  const Ints two{0, 3};
  double some[2];
  ASSERT_EQ(eso->getJacobianValues(2, some, two.data()), 0);
  EXPECT_EQ(kit_test::callCount("robertson", "t1_res_block"), blocks + 2);

  // A whole block of the same point: one compressed evaluation, which
  // agrees with the single entries and serves every later request of the
  // point without a further tangent.
  Ints rows(nnz), cols(nnz), stateNonZeroes;
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  for (int k = 0; k < nnz; ++k)
    if (cols[k] < nx) stateNonZeroes.push_back(k);
  std::vector<double> stateValues(stateNonZeroes.size());
  const int before = kit_test::callCount("robertson", "t1_res");
  ASSERT_EQ(eso->getJacobianValues(static_cast<int>(stateNonZeroes.size()), stateValues.data(),
                                   stateNonZeroes.data()),
            0);
  EXPECT_EQ(kit_test::callCount("robertson", "t1_res"), before + colours);
  ASSERT_EQ(eso->getAllJacobianValues(nnz, values.data()), 0);
  double again[2];
  ASSERT_EQ(eso->getJacobianValues(2, again, two.data()), 0);
  EXPECT_EQ(kit_test::callCount("robertson", "t1_res"), before + colours);
  EXPECT_EQ(kit_test::callCount("robertson", "t1_res_block"), blocks + 2);
  for (std::size_t i = 0; i < stateNonZeroes.size(); ++i)
    EXPECT_EQ(stateValues[i], values[stateNonZeroes[i]]);
  EXPECT_EQ(again[0], values[0]);
  EXPECT_EQ(again[1], values[3]);
  EXPECT_NEAR(some[0], values[0], 1e-15 * (1.0 + std::abs(values[0])));
  EXPECT_NEAR(some[1], values[3], 1e-15 * (1.0 + std::abs(values[3])));
}

// A listed request never costs more than a whole Jacobian, whatever part of
// the columns it asks for: the integration metadata asks for the columns of
// the parameters a stage declares, and one tangent per entry made that
// quadratic in the size of the model. The kit's 16-state Brusselator: A
// enters the 8 u-equations, B all 16, alpha all 16; u_1 its own 2 rows and
// those of its neighbour.
struct ListedColumns {
  const char* name;
  std::vector<std::string> columns;  // model variables whose nonzeros are listed
};

void PrintTo(const ListedColumns& c, std::ostream* out) { *out << c.name; }

class MavoListedJacobian : public ::testing::TestWithParam<ListedColumns> {};

TEST_P(MavoListedJacobian, CostsOneTangentPerColourOfItsColumns) {
  auto eso = load("brusselator");
  const int nnz = eso->getNumNonZeroes();
  const int nx = eso->getNumStates();
  Ints rows(nnz), cols(nnz), listed;
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  std::vector<bool> colourUsed(eso->getJacobianXP().getNumColours(), false);
  for (const std::string& name : GetParam().columns) {
    const int column = eso->getVariableIndex(name);
    for (int k = 0; k < nnz; ++k) {
      if (cols[k] != column) continue;
      listed.push_back(k);
      colourUsed[eso->getJacobianXP().getColumnColours()[column]] = true;
    }
  }
  const int colours = static_cast<int>(std::count(colourUsed.begin(), colourUsed.end(), true));
  ASSERT_GT(static_cast<int>(listed.size()), colours);

  // A point of its own, so that nothing evaluated before serves it.
  Vector states(static_cast<std::size_t>(nx));
  for (int i = 0; i < nx; ++i) states[i] = 1.0 + 0.1 * i;
  eso->setStateValues(nx, states.data());
  auto tangents = [] {
    return kit_test::callCount("brusselator", "t1_res") +
           kit_test::callCount("brusselator", "t1_res_block");
  };
  const int before = tangents();
  Vector some(listed.size());
  ASSERT_EQ(eso->getJacobianValues(static_cast<int>(listed.size()), some.data(), listed.data()),
            0);
  EXPECT_EQ(tangents(), before + colours);

  // The same values as the whole Jacobian at the point: the same tangents.
  Vector all(static_cast<std::size_t>(nnz));
  ASSERT_EQ(eso->getAllJacobianValues(nnz, all.data()), 0);
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(some[i], all[listed[i]]) << i;
}

const ListedColumns kListedColumns[] = {
    {"OneParameter", {"A"}},
    {"TwoParameters", {"A", "alpha"}},
    {"AStateAndAParameter", {"u1", "B"}},
};

INSTANTIATE_TEST_SUITE_P(Columns, MavoListedJacobian, ::testing::ValuesIn(kListedColumns),
                         [](const ::testing::TestParamInfo<ListedColumns>& info) {
                           return std::string(info.param.name);
                         });

// Every setter that moves the point makes the Jacobian of the old point
// stale, and setting the values the point already has keeps it. Decay:
// F = x' + p x, so dF/dx = p and dF/dp = x.
TEST(MavoGenericEsoValues, AJacobianIsNeverServedForAnOldPoint) {
  auto eso = load("decay");
  const int nnz = eso->getNumNonZeroes();
  ASSERT_EQ(nnz, 2);
  Ints rows(nnz), cols(nnz);
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  const int dx = cols[0] == 0 ? 0 : 1;  // position of dF/dx
  auto jacobian = [&]() {
    std::vector<double> v(nnz);
    EXPECT_EQ(eso->getAllJacobianValues(nnz, v.data()), 0);
    return std::make_pair(v[dx], v[1 - dx]);
  };
  auto tangents = [] { return kit_test::callCount("decay", "t1_res"); };
  const double x0 = 2.0, p0 = 0.5;
  eso->setStateValues(1, &x0);
  eso->setParameterValues(1, &p0);
  EXPECT_EQ(jacobian(), std::make_pair(0.5, 2.0));
  const int counted = tangents();
  eso->setStateValues(1, &x0);
  eso->setParameterValues(1, &p0);
  EXPECT_EQ(jacobian(), std::make_pair(0.5, 2.0));
  EXPECT_EQ(tangents(), counted);

  const struct {
    const char* setter;
    std::function<void()> move;
    std::pair<double, double> expected;  // (dF/dx, dF/dp) afterwards
  } moves[] = {
      {"setStateValues", [&] { const double v = 3.0; eso->setStateValues(1, &v); }, {0.5, 3.0}},
      {"setParameterValues", [&] { const double v = 0.25; eso->setParameterValues(1, &v); },
       {0.25, 3.0}},
      {"setAllVariableValues",
       [&] { const double v[2] = {4.0, 0.75}; eso->setAllVariableValues(2, v); }, {0.75, 4.0}},
      {"setVariableValues",
       [&] { const double v = 5.0; const int i = 0; eso->setVariableValues(1, &v, &i); },
       {0.75, 5.0}},
      {"setDifferentialVariableValues",
       [&] { const double v = 6.0; eso->setDifferentialVariableValues(1, &v); }, {0.75, 6.0}},
      {"setInitialValues",
       [&] { const double v = 7.0; const int i = 0; eso->setInitialValues(1, &i, &v, 0, nullptr); },
       {0.75, 7.0}},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.setter);
    const int before = tangents();
    m.move();
    EXPECT_EQ(jacobian(), m.expected);
    EXPECT_GT(tangents(), before);
  }
  // Derivatives move the point as well (a model may depend on them), even
  // where this model does not.
  {
    const int before = tangents();
    const double v = 1.0;
    eso->setDerivativeValues(1, &v);
    EXPECT_EQ(jacobian(), std::make_pair(0.75, 7.0));
    EXPECT_GT(tangents(), before);
  }
  // The time does not: a model library's exports take none, so its values
  // are those of every time, and a new time costs no evaluation.
  {
    jacobian();
    const int before = tangents();
    eso->setIndependentVariable(3.5);
    EXPECT_EQ(jacobian(), std::make_pair(0.75, 7.0));
    EXPECT_EQ(tangents(), before);
  }
}

TEST(MavoGenericEsoValues, EmptyListOfJacobianValuesWritesNothing) {
  auto eso = load("dae");
  double untouched = 42.0;
  EXPECT_EQ(eso->getJacobianValues(0, &untouched, nullptr), 0);
  EXPECT_EQ(untouched, 42.0);
}

// The first residual that is not a number is reported on the model's
// logger (the call's, handed over with setLogger), at level 3 on the main
// channel, and nowhere else.
TEST(MavoGenericEsoNotANumber, EvaluationsReportIt) {
  auto eso = load("nan");  // residual 1 is x' + p sqrt(x) with x the second state
  auto channel = std::make_shared<TextChannel>(3);
  auto logger = std::make_shared<Logger>();
  logger->setChannel(0, channel);
  eso->setLogger(logger);
  const Vector states{1.0, -1.0};
  eso->setStateValues(2, states.data());

  Vector r(2, 5.0);
  StdoutCapture capture;
  capture.start();
  const int flag = eso->getAllResiduals(2, r.data());
  capture.stop();
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(std::isnan(r[1]));
  std::ostringstream value;
  value << r[1];  // the stream's own rendering of this not-a-number
  EXPECT_EQ(channel->text, "Residual 1 has a value of " + value.str() + "\n");
  EXPECT_EQ(capture.getText(), "");

  Vector d(2);
  EXPECT_EQ(eso->getDifferentialResiduals(2, d.data()), 1);
  const int one = 1;
  double single = 0.0;
  EXPECT_EQ(eso->getResiduals(1, &single, &one), 1);
  Vector values(eso->getNumNonZeroes());
  EXPECT_EQ(eso->getAllJacobianValues(0, values.data()), 1);
  int nonZero = eso->getNumNonZeroes() - 1;  // d/dp of p sqrt(x) at x < 0
  EXPECT_EQ(eso->getJacobianValues(1, &single, &nonZero), 1);

  const Vector fine{1.0, 4.0};
  eso->setStateValues(2, fine.data());
  EXPECT_EQ(eso->getAllResiduals(2, r.data()), 0);
  EXPECT_EQ(eso->getAllJacobianValues(0, values.data()), 0);
}

TEST(MavoGenericEsoConditions, SwitchingFunctionsAndConditionsAtThePoint) {
  auto eso = load("switched");
  ASSERT_EQ(eso->getNumConditions(), 2);
  const Vector vars{2.0, 5.0, 0.7, 0.4, 0.5};
  eso->setAllVariableValues(5, vars.data());
  Vector s(2);
  EXPECT_EQ(eso->getSwitchingFunctionValues(2, s.data()), 0);
  EXPECT_EQ(s, (Vector{1.5, 1.0}));
  Ints holding(2, -1), stored(2, -1);
  eso->evaluateConditions(2, holding.data());
  EXPECT_EQ(holding, (Ints{1, 1}));
  eso->getConditions(2, stored.data());
  EXPECT_EQ(stored, (Ints{0, 0}));

  const Ints locks{1, 0};
  eso->setLocks(2, locks.data());
  Ints locksBack(2);
  eso->getLocks(2, locksBack.data());
  EXPECT_EQ(locksBack, locks);
}

TEST(MavoGenericEsoConditions, AChangeReanalysesAndNoChangeDoesNot) {
  auto eso = load("switched");
  const int before = kit_test::callCount("switched", "jsp_res");
  ASSERT_GE(before, 1);

  const Ints same{0, 0};
  eso->setConditions(2, same.data());
  EXPECT_EQ(kit_test::callCount("switched", "jsp_res"), before);

  // c0 = 1 makes equation 0 depend on x and p0 instead of p1.
  const Ints changed{1, 0};
  eso->setConditions(2, changed.data());
  EXPECT_EQ(kit_test::callCount("switched", "jsp_res"), before + 1);
  const int nnz = eso->getNumNonZeroes();
  Ints rows(nnz), cols(nnz);
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  EXPECT_EQ(rows, (Ints{0, 0, 1, 1}));
  EXPECT_EQ(cols, (Ints{0, 2, 0, 1}));
  Ints stored(2);
  eso->getConditions(2, stored.data());
  EXPECT_EQ(stored, changed);

  // Setting the same values again does not re-analyse.
  eso->setConditions(2, changed.data());
  EXPECT_EQ(kit_test::callCount("switched", "jsp_res"), before + 1);
}

// A change of conditions whose structure fails its checks leaves the model as
// it was: conditions, structure, lists, and working Jacobians.
TEST(MavoGenericEsoConditions, AFailedReanalysisLeavesTheModelUnchanged) {
  auto eso = load("switched");
  const Ints first{1, 0};
  eso->setConditions(2, first.data());
  const int nnz = eso->getNumNonZeroes();
  Ints rows(nnz), cols(nnz);
  eso->getJacobianStruct(nnz, rows.data(), cols.data());
  Vector values(nnz);
  ASSERT_EQ(eso->getAllJacobianValues(nnz, values.data()), 0);

  const Ints unbalanced{1, 1};  // both equations in x'
  try {
    eso->setConditions(2, unbalanced.data());
    FAIL() << "the unbalanced structure must be refused";
  } catch (const ESOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR: mismatch in number of algebraic equations and variables!!!\n");
  }

  Ints stored(2);
  eso->getConditions(2, stored.data());
  EXPECT_EQ(stored, first);
  ASSERT_EQ(eso->getNumNonZeroes(), nnz);
  Ints rowsAfter(nnz), colsAfter(nnz);
  eso->getJacobianStruct(nnz, rowsAfter.data(), colsAfter.data());
  EXPECT_EQ(rowsAfter, rows);
  EXPECT_EQ(colsAfter, cols);
  EXPECT_EQ(eso->getNumAlgebraicEquations(), 1);
  EXPECT_EQ(eso->getNumAlgebraicVariables(), 1);
  Vector valuesAfter(nnz);
  ASSERT_EQ(eso->getAllJacobianValues(nnz, valuesAfter.data()), 0);
  EXPECT_EQ(valuesAfter, values);
}

}  // namespace
