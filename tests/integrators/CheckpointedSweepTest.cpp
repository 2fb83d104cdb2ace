// The checkpointed sweep loop over a scalar recurrence whose number of steps
// the first sweep finds by integrating:
//   x_{n+1} = x_n + h_n (-p x_n^2 + sin t_n),  h_n = min(H, T - t_n),
// and, for Phi = x_N, its discrete adjoint
//   lambda_N = 1,  lambda_n = lambda_{n+1} (1 - 2 p h_n x_n),
//   dPhi/dp = sum_n lambda_{n+1} h_n (-x_n^2),  dPhi/dx_0 = lambda_0.
// Truth: the same recurrences with every state kept (the same operations in
// the same order, so equal to the last bit), and the forward sensitivities
// s_{n+1} = s_n + h_n (-2 p x_n s_n + dF/dq).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "integrators/CheckpointedSweep.hpp"

namespace {

constexpr double kP = 0.8, kX0 = 1.3, kH = 0.01;
// Steps and sums of a few hundred terms of order 1.
constexpr double kSensitivityTolerance = 1e-12;

double rhs(double t, double x) { return -kP * x * x + std::sin(t); }

class ScalarSweep : public CheckpointedSweep {
 public:
  explicit ScalarSweep(double T, int snapshots)
      : T(T), slots(static_cast<std::size_t>(std::max(snapshots, 0))) {}

  double T;
  double t = 0.0, x = kX0;
  int at = 0;  // the step the state stands at
  std::vector<double> history;  // h_n of the first sweep
  struct Slot {
    double t, x;
    int step;
  };
  std::vector<Slot> slots;
  double lambda = 0.0, gradient = 0.0;
  std::vector<int> reversed;
  long forwardSteps = 0;

 protected:
  bool firstSweepStep(int n) override {
    EXPECT_EQ(n, at);
    if (t >= T - 1e-12)
      return false;
    history.push_back(std::min(kH, T - t));
    advance(n);
    return true;
  }
  void replayStep(int n) override {
    EXPECT_EQ(n, at);
    advance(n);
  }
  void storeSnapshot(int slot, int n) override {
    EXPECT_EQ(n, at);
    slots.at(static_cast<std::size_t>(slot)) = {t, x, at};
  }
  void restoreSnapshot(int slot) override {
    const Slot& s = slots.at(static_cast<std::size_t>(slot));
    t = s.t;
    x = s.x;
    at = s.step;
  }
  void startReverse() override {
    EXPECT_EQ(at, static_cast<int>(history.size()));
    lambda = 1.0;
  }
  void reverseStep(int n) override {
    EXPECT_EQ(n, at);
    const double h = history.at(static_cast<std::size_t>(n));
    gradient += lambda * h * (-x * x);
    lambda *= 1.0 - 2.0 * kP * h * x;
    reversed.push_back(n);
  }

 private:
  void advance(int n) {
    const double h = history.at(static_cast<std::size_t>(n));
    x += h * rhs(t, x);
    t += h;
    ++at;
    ++forwardSteps;
  }
};

struct Truth {
  double lambda0 = 1.0, gradient = 0.0;
  double dxdx0 = 1.0, dxdp = 0.0;  // forward sensitivities of x_N
  int steps = 0;
};

Truth keepingEveryState(double T) {
  std::vector<double> ts{0.0}, xs{kX0}, hs;
  Truth truth;
  while (ts.back() < T - 1e-12) {
    const double t = ts.back(), x = xs.back(), h = std::min(kH, T - t);
    truth.dxdx0 += h * (-2.0 * kP * x * truth.dxdx0);
    truth.dxdp += h * (-2.0 * kP * x * truth.dxdp - x * x);
    hs.push_back(h);
    xs.push_back(x + h * rhs(t, x));
    ts.push_back(t + h);
  }
  truth.steps = static_cast<int>(hs.size());
  double lambda = 1.0;
  for (int n = truth.steps - 1; n >= 0; --n) {
    const double x = xs[static_cast<std::size_t>(n)], h = hs[static_cast<std::size_t>(n)];
    truth.gradient += lambda * h * (-x * x);
    lambda *= 1.0 - 2.0 * kP * h * x;
  }
  truth.lambda0 = lambda;
  return truth;
}

class CheckpointedSweepTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CheckpointedSweepTest, AdjointDoesNotDependOnTheSchedule) {
  const int snapshots = std::get<0>(GetParam());
  const int steps = std::get<1>(GetParam());
  const double T = steps * kH;
  const Truth truth = keepingEveryState(T);
  ASSERT_EQ(truth.steps, steps);

  ScalarSweep sweep(T, snapshots);
  const CheckpointStatistics statistics = sweep.run(snapshots);
  ASSERT_EQ(sweep.reversed.size(), static_cast<std::size_t>(steps));
  for (int k = 0; k < steps; ++k)
    EXPECT_EQ(sweep.reversed[static_cast<std::size_t>(k)], steps - 1 - k);
  EXPECT_EQ(sweep.lambda, truth.lambda0);
  EXPECT_EQ(sweep.gradient, truth.gradient);
  EXPECT_NEAR(sweep.lambda, truth.dxdx0, kSensitivityTolerance);
  EXPECT_NEAR(sweep.gradient, truth.dxdp, kSensitivityTolerance);
  // What the schedule counted is what the sweep did.
  EXPECT_EQ(statistics.forwardSteps + statistics.recomputedSteps, sweep.forwardSteps);
  EXPECT_EQ(statistics.reverseSteps, steps);
}

INSTANTIATE_TEST_SUITE_P(
    SnapshotsAndSteps, CheckpointedSweepTest,
    ::testing::Combine(::testing::Values(1, 2, 3, 20), ::testing::Values(0, 1, 7, 20, 21, 333)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
      return std::to_string(std::get<0>(info.param)) + "Snapshots" +
             std::to_string(std::get<1>(info.param)) + "Steps";
    });

// A schedule that cannot serve the sweep leaves no half-finished adjoint
// behind a success.
TEST(CheckpointedSweep, UnservableScheduleIsAnError) {
  ScalarSweep sweep(0.5, 0);
  try {
    sweep.run(0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "The checkpoint schedule with 0 snapshots cannot serve this sweep (at step 0); "
                 "the adjoint sweep was not completed.");
  }
  EXPECT_TRUE(sweep.reversed.empty());
}

}  // namespace
