// The derivative checker accepts exact Jacobians and names the wrong entry of
// a wrong one. f(x, y) = (x^2 y, sin x + e^y) at (1.5, -0.5):
//   J = [2xy, x^2; cos x, e^y].
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DerivativeChecker.hpp"

namespace {

using derivative_check::Vector;

Vector f(const Vector& v) { return {v[0] * v[0] * v[1], std::sin(v[0]) + std::exp(v[1])}; }

const Vector kPoint = {1.5, -0.5};

Vector exactJacobian() {
  const double x = kPoint[0], y = kPoint[1];
  return {2 * x * y, x * x, std::cos(x), std::exp(y)};
}

TEST(DerivativeChecker, AcceptsTheExactDenseJacobian) {
  const auto report = derivative_check::checkDense(f, kPoint, exactJacobian());
  EXPECT_TRUE(report.passed) << report;
  EXPECT_EQ(report.rows, 2);
  EXPECT_EQ(report.cols, 2);
  EXPECT_LT(report.worstError, 1e-8);
}

TEST(DerivativeChecker, NamesTheWrongEntry) {
  Vector wrong = exactJacobian();
  wrong[2] += 1e-3;  // row 1, column 0
  const auto report = derivative_check::checkDense(f, kPoint, wrong);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.worstRow, 1);
  EXPECT_EQ(report.worstCol, 0);
  EXPECT_DOUBLE_EQ(report.analytic, wrong[2]);
  EXPECT_NEAR(report.difference, std::cos(1.5), 1e-9);
  EXPECT_NE(report.describe().find("(1, 0)"), std::string::npos) << report;
}

TEST(DerivativeChecker, TripletsSumDuplicatesAndTreatMissingAsZero) {
  const Vector J = exactJacobian();
  // (0, 0) split in two entries; a missing (1, 1) must be reported.
  std::vector<derivative_check::Entry> entries = {
      {0, 0, 0.5 * J[0]}, {0, 0, 0.5 * J[0]}, {0, 1, J[1]}, {1, 0, J[2]}};
  auto report = derivative_check::checkTriplets(f, kPoint, entries);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.worstRow, 1);
  EXPECT_EQ(report.worstCol, 1);

  entries.push_back({1, 1, J[3]});
  report = derivative_check::checkTriplets(f, kPoint, entries);
  EXPECT_TRUE(report.passed) << report;
}

TEST(DerivativeChecker, RefusesEntriesOutsideTheShapeAndNaN) {
  auto report = derivative_check::checkTriplets(f, kPoint, {{2, 0, 1.0}});
  EXPECT_FALSE(report.passed);
  EXPECT_NE(report.describe().find("outside"), std::string::npos);

  Vector nan = exactJacobian();
  nan[3] = std::numeric_limits<double>::quiet_NaN();
  report = derivative_check::checkDense(f, kPoint, nan);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.worstRow, 1);
  EXPECT_EQ(report.worstCol, 1);

  report = derivative_check::checkDense(f, kPoint, Vector{1.0});
  EXPECT_FALSE(report.passed);
}

TEST(DerivativeChecker, ScalesTheStepWithLargeArguments) {
  // g(x) = x^3 at x = 1e4: an absolute step of 1e-6 would lose most digits
  // to cancellation; the scaled step keeps the relative error small.
  const auto g = [](const Vector& v) { return v[0] * v[0] * v[0]; };
  const auto report = derivative_check::checkGradient(g, {1e4}, {3e8});
  EXPECT_TRUE(report.passed) << report;
}

}  // namespace
