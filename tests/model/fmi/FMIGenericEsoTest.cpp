// The model over the tank unit:
//   F0 = hdot - (q - h),   F1 = y - 2 h,
// with x = (h, y), p = (q). Hand-computed derivatives:
//   dF0/dh = 1, dF0/dq = -1, dF1/dh = -2, dF1/dy = 1, dF/dxdot = [1; 0].

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "FmuTestSupport.hpp"
#include "model/factory/ModelFactory.hpp"
#include "model/fmi/FMIGenericEso.hpp"

namespace {

using fmutest::FmuDirectoryTest;

// Every value below is a short sum of exactly representable numbers.
constexpr double exact = 0.0;

class FMIGenericEsoTest : public FmuDirectoryTest {
 protected:
  void load(const std::string& fixture = "tank") {
    eso = std::make_unique<FMIGenericEso>(copyFixture(fixture), 1e-6);
  }
  long calls(int kind = 0) const {
    return fmutest::tankCalls(eso->getLoader().getExtractionDirectory(), kind);
  }
  // The point used throughout: h = 3, y = 5, q = 1.5, hdot = 0.25.
  void setPoint() {
    const double values[] = {3.0, 5.0, 1.5};
    eso->setAllVariableValues(3, values);
    const double hdot = 0.25;
    eso->setDerivativeValues(1, &hdot);
  }

  std::unique_ptr<FMIGenericEso> eso;
};

TEST_F(FMIGenericEsoTest, StructureFromTheModelStructure) {
  load();
  EXPECT_EQ(eso->getType(), FMI);
  EXPECT_EQ(eso->getNumVariables(), 3);
  EXPECT_EQ(eso->getNumStates(), 2);
  EXPECT_EQ(eso->getNumParameters(), 1);
  EXPECT_EQ(eso->getNumEquations(), 2);
  EXPECT_EQ(eso->getNumDifferentialVariables(), 1);
  EXPECT_EQ(eso->getNumAlgebraicVariables(), 1);
  EXPECT_EQ(eso->getNumConditions(), 0);
  EXPECT_EQ(eso->getNumInitialNonZeroes(), 0);

  int index = -1;
  eso->getDifferentialIndices(1, &index);
  EXPECT_EQ(index, 0);
  eso->getAlgebraicIndices(1, &index);
  EXPECT_EQ(index, 1);
  eso->getParameterIndices(1, &index);
  EXPECT_EQ(index, 2);
  eso->getDifferentialEquationIndices(1, &index);
  EXPECT_EQ(index, 0);
  eso->getAlgebraicEquationIndices(1, &index);
  EXPECT_EQ(index, 1);

  ASSERT_EQ(eso->getNumNonZeroes(), 4);
  std::vector<int> rows(4), cols(4);
  eso->getJacobianStruct(4, rows.data(), cols.data());
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(cols, (std::vector<int>{0, 2, 0, 1}));
  ASSERT_EQ(eso->getNumDifferentialNonZeroes(), 1);
  eso->getDifferentialJacobianStruct(1, rows.data(), cols.data());
  EXPECT_EQ(rows[0], 0);
  EXPECT_EQ(cols[0], 0);

  std::vector<std::string> names;
  eso->getVariableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"h", "y", "q"}));
  EXPECT_EQ(eso->getVariableIndex("q"), 2);
  EXPECT_EQ(eso->getVariableIndex("absent"), -1);

  double lower[3], upper[3];
  eso->getAllBounds(3, lower, upper);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lower[i], -1e300);
    EXPECT_EQ(upper[i], 1e300);
  }
}

TEST_F(FMIGenericEsoTest, StartsAtTheUnitsStartValues) {
  load();
  double values[3];
  eso->getAllVariableValues(3, values);
  EXPECT_EQ(values[0], 1.0);
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], 0.5);
  EXPECT_EQ(eso->getIndependentVariable(), 0.0);
}

TEST_F(FMIGenericEsoTest, ResidualsAtAPoint) {
  load();
  setPoint();
  // F0 = 0.25 - (1.5 - 3) = 1.75, F1 = 5 - 6 = -1.
  double r[2] = {0, 0};
  EXPECT_EQ(eso->getAllResiduals(2, r), 0);
  EXPECT_NEAR(r[0], 1.75, exact);
  EXPECT_NEAR(r[1], -1.0, exact);

  double d = 0;
  EXPECT_EQ(eso->getDifferentialResiduals(1, &d), 0);
  EXPECT_NEAR(d, 1.75, exact);
  double a = 0;
  EXPECT_EQ(eso->getAlgebraicResiduals(1, &a), 0);
  EXPECT_NEAR(a, -1.0, exact);

  // Fewer equations than the model has: each residual read on its own.
  const int second[] = {1};
  double listed = 0;
  EXPECT_EQ(eso->getResiduals(1, &listed, second), 0);
  EXPECT_NEAR(listed, -1.0, exact);
  // All equations, in any order.
  const int reversed[] = {1, 0};
  double both[2];
  EXPECT_EQ(eso->getResiduals(2, both, reversed), 0);
  EXPECT_NEAR(both[0], -1.0, exact);
  EXPECT_NEAR(both[1], 1.75, exact);
}

TEST_F(FMIGenericEsoTest, JacobianAtAPointEqualsTheHandValues) {
  load();
  setPoint();
  double v[4];
  EXPECT_EQ(eso->getAllJacobianValues(4, v), 0);
  const double expected[] = {1.0, -1.0, -2.0, 1.0};  // (0,h) (0,q) (1,h) (1,y)
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(v[k], expected[k], exact) << "nonzero " << k;
  }
  double dxdot[3] = {0, 0, 0};
  EXPECT_EQ(eso->getDifferentialJacobianValues(3, dxdot), 0);
  EXPECT_EQ(dxdot[0], 1.0);
  EXPECT_EQ(dxdot[2], 1.0);
}

TEST_F(FMIGenericEsoTest, JacobianMatchesFiniteDifferencesOfTheResiduals) {
  load();
  setPoint();
  double v[4];
  ASSERT_EQ(eso->getAllJacobianValues(4, v), 0);
  std::vector<int> rows(4), cols(4);
  eso->getJacobianStruct(4, rows.data(), cols.data());
  // Central differences; the residuals are affine, so only rounding remains.
  const double step = 1e-3;
  const double tolerance = 1e-9;
  double base[3];
  eso->getAllVariableValues(3, base);
  for (int k = 0; k < 4; ++k) {
    double plus[3], minus[3], rPlus[2], rMinus[2];
    std::copy(base, base + 3, plus);
    std::copy(base, base + 3, minus);
    plus[cols[k]] += step;
    minus[cols[k]] -= step;
    eso->setAllVariableValues(3, plus);
    eso->getAllResiduals(2, rPlus);
    eso->setAllVariableValues(3, minus);
    eso->getAllResiduals(2, rMinus);
    EXPECT_NEAR(v[k], (rPlus[rows[k]] - rMinus[rows[k]]) / (2 * step), tolerance) << k;
  }
}

TEST_F(FMIGenericEsoTest, SecondJacobianAtTheSamePointMakesNoUnitCall) {
  load("event_indicators");
  setPoint();
  double v[4];
  ASSERT_EQ(eso->getAllJacobianValues(4, v), 0);
  const long afterFirst = calls();
  ASSERT_GT(afterFirst, 0);
  EXPECT_EQ(eso->getAllJacobianValues(4, v), 0);
  EXPECT_EQ(calls(), afterFirst);
  // Listed values at the cached point, also a single one.
  const int one[] = {2};
  double value = 0;
  EXPECT_EQ(eso->getJacobianValues(1, &value, one), 0);
  EXPECT_EQ(value, -2.0);
  EXPECT_EQ(calls(), afterFirst);

  // Each change of the point makes the next request evaluate again.
  struct Change {
    const char* what;
    std::function<void(FMIGenericEso&)> apply;
  } changes[] = {
      {"lock",
       [](FMIGenericEso& e) {
         const int locks[] = {0, 1};
         e.setLocks(2, locks);
       }},
      {"state",
       [](FMIGenericEso& e) {
         const double h[] = {3.0 + 1e-12};
         e.setDifferentialVariableValues(1, h);
       }},
      {"time", [](FMIGenericEso& e) { e.setIndependentVariable(0.5); }},
      {"parameter",
       [](FMIGenericEso& e) {
         const double q[] = {2.0};
         e.setParameterValues(1, q);
       }},
      {"derivative",
       [](FMIGenericEso& e) {
         const double hdot[] = {0.75};
         e.setDerivativeValues(1, hdot);
       }},
      // The unit's own values written into the point (y := 2 h, hdot := q - h
      // differ from the values set before).
      {"outputs of the unit", [](FMIGenericEso& e) { e.evaluateOutputs(); }},
      {"derivatives of the unit", [](FMIGenericEso& e) { e.evaluateDerivatives(); }},
      {"restart of the unit", [](FMIGenericEso& e) { e.reinitialize(); }},
  };
  for (const Change& change : changes) {
    change.apply(*eso);
    const long before = calls(1);
    EXPECT_EQ(eso->getAllJacobianValues(4, v), 0);
    EXPECT_GT(calls(1), before) << change.what;
    const long cached = calls();
    EXPECT_EQ(eso->getAllJacobianValues(4, v), 0);
    EXPECT_EQ(calls(), cached) << change.what;
  }
}

TEST_F(FMIGenericEsoTest, FewListedValuesAwayFromTheCacheUseFewTangents) {
  load();
  setPoint();
  // Two of four nonzeros is neither the state nor the parameter count
  // (3 and 1); their columns share one colour, so one tangent along that
  // colour's seed gives both.
  const int listed[] = {1, 3};
  double v[2] = {0, 0};
  const long before = calls(1);
  EXPECT_EQ(eso->getJacobianValues(2, v, listed), 0);
  EXPECT_EQ(calls(1) - before, 1);
  EXPECT_EQ(v[0], -1.0);  // dF0/dq
  EXPECT_EQ(v[1], 1.0);   // dF1/dy: the output's own column
  // That path fills no cache.
  double all[4];
  const long beforeAll = calls(1);
  EXPECT_EQ(eso->getAllJacobianValues(4, all), 0);
  EXPECT_GT(calls(1), beforeAll);

  // The parameter count is served from one full evaluation.
  const double q[] = {7.0};
  eso->setParameterValues(1, q);
  const int parameterNonZero[] = {1};
  double dq = 0;
  EXPECT_EQ(eso->getJacobianValues(1, &dq, parameterNonZero), 0);
  EXPECT_EQ(dq, -1.0);
  const long cached = calls();
  EXPECT_EQ(eso->getAllJacobianValues(4, all), 0);
  EXPECT_EQ(calls(), cached);
}

TEST_F(FMIGenericEsoTest, TangentProductAndMissingAdjoints) {
  load();
  setPoint();
  double xDir[2] = {1.0, 0.0}, pDir[1] = {0.0}, res[2] = {0, 0};
  EXPECT_EQ(eso->evaluateJacobianProduct(false, 2, xDir, 1, pDir, 2, res), 0);
  EXPECT_EQ(res[0], 1.0);
  EXPECT_EQ(res[1], -2.0);
  double xDir2[2] = {0.0, 1.0}, pDir2[1] = {1.0};
  EXPECT_EQ(eso->evaluateJacobianProduct(false, 2, xDir2, 1, pDir2, 2, res), 0);
  EXPECT_EQ(res[0], -1.0);
  EXPECT_EQ(res[1], 1.0);

  // The adjoint product is not available; it raises instead of ending the
  // host process.
  try {
    eso->evaluateJacobianProduct(true, 2, xDir, 1, pDir, 2, res);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Adjoints not available for FMI!");
  }

  double t1_x[2] = {1.0, 1.0}, t1_xdot[2] = {2.0, 0.0}, t1_p[1] = {1.0}, t1_res[2];
  eso->evaluateFirstOrderTangent(2, t1_x, 2, t1_xdot, 1, t1_p, 2, t1_res);
  EXPECT_EQ(t1_res[0], 2.0 + 1.0 - 1.0);  // xdot + h - q directions
  EXPECT_EQ(t1_res[1], -2.0 + 1.0);
}

TEST_F(FMIGenericEsoTest, SecondOrderAdjointZeroesAndRaises) {
  load();
  std::vector<double> a(2, 9.0), b(2, 9.0), c(1, 9.0), d(2, 9.0), e(2, 9.0), f(1, 9.0);
  std::vector<double> dirs(4, 1.0), seeds(2, 1.0);
  try {
    eso->evaluateSecondOrderAdjoint(2, dirs.data(), 2, dirs.data(), 1, dirs.data(), 2, a.data(), 2,
                                    b.data(), 1, c.data(), 2, d.data(), 2, e.data(), 1, f.data(), 2,
                                    seeds.data(), 2, seeds.data());
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& ex) {
    EXPECT_STREQ(ex.what(), "Hessian is not implemented yet for fmu.");
  }
  for (const auto* v : {&a, &b, &c, &d, &e, &f}) {
    for (double x : *v)
      EXPECT_EQ(x, 0.0);
  }
}

TEST_F(FMIGenericEsoTest, FullResidualReportsUnitFailuresAndNotANumber) {
  load();
  setPoint();
  // q >= 1000 makes the unit answer the derivative call with "error".
  const double failing[] = {1000.0};
  eso->setParameterValues(1, failing);
  double r[2] = {-7.0, -7.0};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(eso->getAllResiduals(2, r), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tevo FMI Loader: FMI status 'error' in function: fmi2_import_get_derivatives\n");
  EXPECT_EQ(r[0], -7.0);  // nothing copied
  EXPECT_THROW(eso->getDifferentialResiduals(1, r), std::runtime_error);

  // A residual that is not a number is reported like every other residual
  // evaluation reports it.
  const double nan[] = {std::numeric_limits<double>::quiet_NaN()};
  eso->setParameterValues(1, nan);
  EXPECT_EQ(eso->getAllResiduals(2, r), 1);
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_EQ(r[1], -1.0);
  EXPECT_EQ(eso->getDifferentialResiduals(1, r), 1);
  EXPECT_EQ(eso->getAlgebraicResiduals(1, r), 0);
  const int first[] = {0};
  EXPECT_EQ(eso->getResiduals(1, r, first), 1);
  double v[4];
  EXPECT_EQ(eso->getAllJacobianValues(4, v), 0);  // the derivatives do not involve q's value
}

// A derivative without a "dependencies" attribute depends on every state and
// input (FMI 2.0): its Jacobian row is complete, not empty.
TEST_F(FMIGenericEsoTest, ADerivativeWithOpenDependenciesDependsOnEveryStateAndInput) {
  load("derivative_dependencies_open");
  ASSERT_EQ(eso->getNumNonZeroes(), 4);
  std::vector<int> rows(4), cols(4);
  eso->getJacobianStruct(4, rows.data(), cols.data());
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(cols, (std::vector<int>{0, 2, 0, 1}));
  setPoint();
  std::vector<double> values(4);
  ASSERT_EQ(eso->getAllJacobianValues(4, values.data()), 0);
  EXPECT_EQ(values, (std::vector<double>{1.0, -1.0, -2.0, 1.0}));
}

// Outputs of the tank, F1 = y - c h with the unit's output c h:
//   y without a "dependencies" attribute (c = 2): FMI 2.0 reads it as
//   depending on every state and input, so row 1 holds h, y and q;
//   y an alias of the state h (c = 1) that declares its state: h and y.
// Each loads, and its Jacobian is the central differences of its residuals.
struct OutputDependencyCase {
  const char* label;
  const char* fixture;
  std::vector<int> outputRowColumns;  // columns of row 1: h 0, y 1, q 2
};

void PrintTo(const OutputDependencyCase& c, std::ostream* os) {
  *os << c.label;
}

class FMIOutputDependencyTest : public FMIGenericEsoTest,
                                public ::testing::WithParamInterface<OutputDependencyCase> {};

TEST_P(FMIOutputDependencyTest, LoadsWithTheJacobianOfItsResiduals) {
  const OutputDependencyCase& c = GetParam();
  load(c.fixture);
  const int n = eso->getNumNonZeroes();
  std::vector<int> rows(static_cast<std::size_t>(n)), cols(static_cast<std::size_t>(n));
  eso->getJacobianStruct(n, rows.data(), cols.data());
  std::vector<int> outputRow;
  for (int k = 0; k < n; ++k) {
    if (rows[static_cast<std::size_t>(k)] == 1)
      outputRow.push_back(cols[static_cast<std::size_t>(k)]);
  }
  std::sort(outputRow.begin(), outputRow.end());
  EXPECT_EQ(outputRow, c.outputRowColumns);

  setPoint();
  std::vector<double> values(static_cast<std::size_t>(n));
  ASSERT_EQ(eso->getAllJacobianValues(n, values.data()), 0);
  // The residuals are affine in (h, y, q): central differences differ from
  // the derivatives by rounding only, about eps |F| / step.
  derivative_check::Options options;
  options.tolerance = 1e-8;
  const derivative_check::Vector point = {3.0, 5.0, 1.5};
  const derivative_check::Report report = derivative_check::checkTriplets(
      [this](const derivative_check::Vector& v) {
        eso->setAllVariableValues(3, v.data());
        derivative_check::Vector r(2);
        EXPECT_EQ(eso->getAllResiduals(2, r.data()), 0);
        return r;
      },
      point, derivative_check::entriesFromArrays(n, rows.data(), cols.data(), values.data()),
      options);
  EXPECT_TRUE(report.passed) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Units, FMIOutputDependencyTest,
    ::testing::Values(
        OutputDependencyCase{"OutputDependenciesOpen", "output_dependencies_open", {0, 1, 2}},
        OutputDependencyCase{"StateOutputDeclaringItsState", "state_output", {0, 1}}),
    [](const ::testing::TestParamInfo<OutputDependencyCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(FMIGenericEsoTest, StateSettersDoNotCallTheUnit) {
  load();
  const long before = calls();
  const double states[] = {4.0, 8.0};
  eso->setStateValues(2, states);
  EXPECT_EQ(calls(), before);
  double r[2];
  EXPECT_EQ(eso->getAllResiduals(2, r), 0);
  EXPECT_GT(calls(), before);
  EXPECT_EQ(r[1], 0.0);  // y = 8 = 2 h
}

TEST_F(FMIGenericEsoTest, OutputsAndDerivativesFromTheUnit) {
  load();
  const double values[] = {3.0, 0.0, 1.5};
  eso->setAllVariableValues(3, values);
  EXPECT_EQ(eso->evaluateOutputs(), 0);
  double y = 0;
  eso->getAlgebraicVariableValues(1, &y);
  EXPECT_EQ(y, 6.0);
  EXPECT_EQ(eso->evaluateDerivatives(), 0);
  double hdot = 0;
  eso->getDerivativeValues(1, &hdot);
  EXPECT_EQ(hdot, -1.5);
}

TEST_F(FMIGenericEsoTest, ReinitializeRestartsFromTheInitialValues) {
  load();
  const double h0[] = {4.0};
  eso->setDifferentialVariableValues(1, h0);  // also the stored initial value
  const double states[] = {7.0, 9.0};
  eso->setStateValues(2, states);
  const double hdot = 3.0;
  eso->setDerivativeValues(1, &hdot);
  eso->setIndependentVariable(0.75);

  EXPECT_EQ(eso->reinitialize(), 0);
  double x[2], d = -1;
  eso->getStateValues(2, x);
  EXPECT_EQ(x[0], 4.0);
  EXPECT_EQ(x[1], 9.0);  // outputs keep their values
  eso->getDerivativeValues(1, &d);
  EXPECT_EQ(d, 0.0);
  // The unit's experiment starts at the model's time, which it keeps: the
  // time a stage starts at.
  EXPECT_EQ(eso->getIndependentVariable(), 0.75);

  // q <= -1000 makes the unit fail to leave initialization mode.
  eso->setStateValues(2, states);
  const double failing[] = {-1000.0};
  eso->setParameterValues(1, failing);
  EXPECT_EQ(eso->reinitialize(), 1);
  eso->getStateValues(2, x);
  EXPECT_EQ(x[0], 7.0);
}

TEST_F(FMIGenericEsoTest, InitialValuesAndSwitchingFunctions) {
  load("event_indicators");
  EXPECT_EQ(eso->getNumConditions(), 2);
  const int indices[] = {0};
  const double values[] = {6.0};
  EXPECT_EQ(eso->setInitialValues(1, indices, values, 0, nullptr), 0);
  double h = 0;
  eso->getDifferentialVariableValues(1, &h);
  EXPECT_EQ(h, 6.0);

  double sw[2] = {5.0, 5.0};
  EXPECT_EQ(eso->getSwitchingFunctionValues(2, sw), 0);
  EXPECT_EQ(sw[0], 0.0);
  EXPECT_EQ(sw[1], 0.0);
  int conditions[2] = {3, 4};
  eso->evaluateConditions(2, conditions);
  EXPECT_EQ(conditions[0], 3);

  // A change of conditions analyses again, with the same result.
  const int changed[] = {1, 0};
  eso->setConditions(2, changed);
  eso->getConditions(2, conditions);
  EXPECT_EQ(conditions[0], 1);
  EXPECT_EQ(conditions[1], 0);
  EXPECT_EQ(eso->getNumNonZeroes(), 4);
  EXPECT_EQ(eso->getNumDifferentialVariables(), 1);
  int locks[2] = {0, 0};
  const int newLocks[] = {1, 1};
  eso->setLocks(2, newLocks);
  eso->getLocks(2, locks);
  EXPECT_EQ(locks[1], 1);
}

}  // namespace

// Two tanks in cascade (see tests/fixtures/fmu/cascade.c) with k = 0.5:
//   F0 = h1dot - (q1 - k h1)
//   F1 = h2dot - (k h1 - k h2 + q2)
//   F2 = y2 - (3 h2 + q2)        outputs in model-structure order: y2, y1
//   F3 = y1 - h1 h2
// x = (h1, h2, y2, y1), p = (q1, q2): the unit lists the derivative of h1
// first, although h2 comes first among its variables.
class FMICascadeTest : public FMIGenericEsoTest {};

TEST_F(FMICascadeTest, ModelStructureMapsOntoRowsAndColumns) {
  load("cascade");
  std::vector<std::string> names;
  eso->getVariableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"h1", "h2", "y2", "y1", "q1", "q2"}));
  double values[6];
  eso->getAllVariableValues(6, values);
  const double start[] = {1.0, 2.0, 6.75, 2.0, 0.25, 0.75};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(values[i], start[i]) << names[i];
  }

  ASSERT_EQ(eso->getNumNonZeroes(), 11);
  std::vector<int> rows(11), cols(11);
  eso->getJacobianStruct(11, rows.data(), cols.data());
  // The parameter k is dropped from the dependencies.
  EXPECT_EQ(rows, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_EQ(cols, (std::vector<int>{0, 4, 0, 1, 5, 1, 2, 5, 0, 1, 3}));
  EXPECT_EQ(eso->getNumDifferentialVariables(), 2);
  EXPECT_EQ(eso->getNumAlgebraicEquations(), 2);
}

TEST_F(FMICascadeTest, JacobianEqualsTheHandValuesAndFiniteDifferences) {
  load("cascade");
  const double point[] = {2.0, 3.0, 10.0, 7.0, 1.0, 4.0};  // h1 h2 y2 y1 q1 q2
  eso->setAllVariableValues(6, point);
  const double hdot[] = {0.5, -0.25};
  eso->setDerivativeValues(2, hdot);

  double r[4];
  ASSERT_EQ(eso->getAllResiduals(4, r), 0);
  EXPECT_EQ(r[0], 0.5 - (1.0 - 1.0));          // 0.5
  EXPECT_EQ(r[1], -0.25 - (1.0 - 1.5 + 4.0));  // -3.75
  EXPECT_EQ(r[2], 10.0 - 13.0);
  EXPECT_EQ(r[3], 7.0 - 6.0);

  std::vector<double> v(11);
  ASSERT_EQ(eso->getAllJacobianValues(11, v.data()), 0);
  const std::vector<double> expected{0.5,  -1.0,        // row 0: h1, q1
                                     -0.5, 0.5,  -1.0,  // row 1: h1, h2, q2
                                     -3.0, 1.0,  -1.0,  // row 2: h2, y2, q2
                                     -3.0, -2.0, 1.0};  // row 3: h1, h2, y1
  EXPECT_EQ(v, expected);

  // Central differences of the residuals; y1 = h1 h2 is bilinear, so the
  // difference quotient is exact up to rounding of the step.
  std::vector<int> rows(11), cols(11);
  eso->getJacobianStruct(11, rows.data(), cols.data());
  const double step = 1e-4;
  const double tolerance = 1e-8;
  for (int k = 0; k < 11; ++k) {
    double plus[6], minus[6], rPlus[4], rMinus[4];
    std::copy(point, point + 6, plus);
    std::copy(point, point + 6, minus);
    plus[cols[k]] += step;
    minus[cols[k]] -= step;
    eso->setAllVariableValues(6, plus);
    ASSERT_EQ(eso->getAllResiduals(4, rPlus), 0);
    eso->setAllVariableValues(6, minus);
    ASSERT_EQ(eso->getAllResiduals(4, rMinus), 0);
    EXPECT_NEAR(v[k], (rPlus[rows[k]] - rMinus[rows[k]]) / (2 * step), tolerance)
        << "nonzero " << k << " (" << rows[k] << ", " << cols[k] << ")";
  }

  // The same entries one by one through single-row tangents.
  eso->setAllVariableValues(6, point);
  const int listed[] = {9, 3, 6, 10, 0};
  double single[5];
  ASSERT_EQ(eso->getJacobianValues(5, single, listed), 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(single[i], expected[listed[i]]) << "nonzero " << listed[i];
  }
}

TEST_F(FMICascadeTest, ListedResidualsReadTheRightUnknowns) {
  load("cascade");
  const double point[] = {2.0, 3.0, 10.0, 7.0, 1.0, 4.0};
  eso->setAllVariableValues(6, point);
  const int equations[] = {3, 1, 2};
  double r[3];
  ASSERT_EQ(eso->getResiduals(3, r, equations), 0);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_EQ(r[1], 0.0 - 3.5);
  EXPECT_EQ(r[2], -3.0);
  ASSERT_EQ(eso->evaluateOutputs(), 0);
  double y[2];
  eso->getAlgebraicVariableValues(2, y);
  EXPECT_EQ(y[0], 13.0);  // y2
  EXPECT_EQ(y[1], 6.0);   // y1
}

namespace {

class FMIFactoryTest : public FmuDirectoryTest {};

TEST_F(FMIFactoryTest, FactoryBuildsTheUnitModelAndPassesLoaderErrorsOn) {
  FactoryInput::EsoInput input;
  input.model = copyFixture("tank");
  input.initialModel = "ignored for units";
  input.type = FMI;
  input.relativeFmuTolerance = 1e-8;
  std::shared_ptr<GenericEso> model = createGenericEso(input);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getType(), FMI);
  EXPECT_EQ(model->getModelName(), input.model);
  EXPECT_EQ(model->getNumEquations(), 2);

  input.model = (directory / "absent.fmu").string();
  try {
    createGenericEso(input);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: FMU path does not exist: '" + input.model + "'.");
  }
}

// ------------------------------------------------ the structure a unit declares

// What a unit declares of its structure, counted from its model description
// before anything is built, is what the model built from it holds: its
// states, inputs and Jacobian nonzeros, the widest row at most the colours
// of its colouring; and the derivatives and outputs that leave their
// dependencies open are named. A check that raises refuses the unit: its
// exception passes unchanged out of the construction.
struct DeclaredCase {
  const char* fixture;
  // The words on the unknowns without "dependencies"; empty: none.
  const char* dense;
};

void PrintTo(const DeclaredCase& c, std::ostream* os) {
  *os << c.fixture;
}

class DeclaredStructureTest : public FmuDirectoryTest,
                              public ::testing::WithParamInterface<DeclaredCase> {};

TEST_P(DeclaredStructureTest, IsWhatTheModelBuilds) {
  const std::string path = copyFixture(GetParam().fixture);
  DeclaredStructure declared;
  int checks = 0;
  FMIGenericEso model(path, 1e-6, [&](const DeclaredStructure& d) {
    declared = d;
    ++checks;
  });
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(declared.model, "the FMU '" + path + "'");
  EXPECT_EQ(declared.states, model.getNumStates());
  EXPECT_EQ(declared.parameters, model.getNumParameters());
  EXPECT_EQ(declared.nonZeros, static_cast<unsigned long long>(model.getNumNonZeroes()));
  EXPECT_GE(declared.widestRow, 1);
  EXPECT_LE(declared.widestRow, model.getNumJacobianColours());
  EXPECT_EQ(declared.dense, GetParam().dense);
  EXPECT_EQ(declared.remedy.empty(), std::string(GetParam().dense).empty());

  struct Refusal {};
  EXPECT_THROW(FMIGenericEso(path, 1e-6, [](const DeclaredStructure&) { throw Refusal(); }),
               Refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Units, DeclaredStructureTest,
    ::testing::Values(
        DeclaredCase{"tank", ""}, DeclaredCase{"cascade", ""},
        DeclaredCase{"vanderpol_control", ""},
        DeclaredCase{"derivative_dependencies_open",
                     "1 of its 1 derivatives and 0 of its 1 outputs carry no \"dependencies\" "
                     "attribute, which FMI 2.0 reads as depending on every one of its 1 states "
                     "and 1 inputs"},
        DeclaredCase{"output_dependencies_open",
                     "0 of its 1 derivatives and 1 of its 1 outputs carry no \"dependencies\" "
                     "attribute, which FMI 2.0 reads as depending on every one of its 1 states "
                     "and 1 inputs"}),
    [](const ::testing::TestParamInfo<DeclaredCase>& info) {
      return fmutest::testNameOf(info.param.fixture);
    });

}  // namespace
