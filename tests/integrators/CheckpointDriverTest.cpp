// The checkpoint driver's protocol, played by a caller whose "state" is the
// number of the step it stands at: a first sweep of c steps in online mode,
// the switch to offline mode, and the backward sweep. The caller checks every
// answer against what it holds (its step, its snapshots), so a schedule that
// restores a slot it never filled, asks for a step from the wrong place or
// reverses a step twice fails here.
//
// The forward work of the backward sweep is bounded by the binomial bound
//   W(c, s) = r c - C(s + r, s + 1),  r the least r with C(s + r, s) >= c,
// the least forward work that reverses c steps with s snapshots when c is
// known in advance (first sweep included). The test computes W by brute
// force for small cases and by the closed form, checked against it, for
// the large ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "integrators/CheckpointDriver.hpp"

namespace {

// ------------------------------------------------------- independent truth

// Least forward work to reverse l steps from a stored start with s snapshots
// in all: advance j steps, store, reverse the rest with s - 1, then the first
// j with s. Brute force over j.
class BinomialBound {
 public:
  long long bruteForce(int l, int s) {
    if (l <= 1)
      return 0;
    if (s == 1)
      return static_cast<long long>(l) * (l - 1) / 2;
    const auto key = std::make_pair(l, s);
    const auto found = memo.find(key);
    if (found != memo.end())
      return found->second;
    long long best = -1;
    for (int j = 1; j < l; ++j) {
      const long long work = j + bruteForce(l - j, s - 1) + bruteForce(j, s);
      if (best < 0 || work < best)
        best = work;
    }
    memo[key] = best;
    return best;
  }

 private:
  std::map<std::pair<int, int>, long long> memo;
};

long long choose(int n, int k) {
  long double value = 1.0L;
  for (int i = 1; i <= k; ++i)
    value = value * (n - k + i) / i;
  return static_cast<long long>(value + 0.5L);
}

long long closedFormBound(int c, int s) {
  if (c <= 1)
    return 0;
  int r = 0;
  while (choose(s + r, s) < c)
    ++r;
  return static_cast<long long>(r) * c - (r >= 1 ? choose(s + r, s + 1) : 0);
}

TEST(CheckpointBound, ClosedFormIsTheBruteForceOptimum) {
  BinomialBound bound;
  for (int s = 1; s <= 6; ++s)
    for (int c = 0; c <= 80; ++c)
      ASSERT_EQ(closedFormBound(c, s), bound.bruteForce(c, s)) << c << " steps, " << s
                                                               << " snapshots";
}

// ------------------------------------------------------------ the caller

struct Sweep {
  std::vector<CheckpointAction> online;  // the first answers, up to the switch
  long long recomputed = 0;              // steps advanced after the first sweep
  long snapshots = 0;
  long restores = 0;
  long sweepsAfterRestore = 0;  // ADVANCE answers right after a RESTORE
  std::vector<int> reversed;    // steps in the order they were reversed
  bool terminated = false;
  CheckpointStatistics statistics;
};

// Plays the protocol for a first sweep of c steps. Like the Lumo sweeps, the
// caller learns that it reached the end only when it tries the step after
// it; ADVANCE targets may lie beyond c.
Sweep play(int snapshotCount, int c) {
  Sweep sweep;
  CheckpointDriver driver(snapshotCount);
  std::vector<int> slots(static_cast<std::size_t>(snapshotCount), -1);
  int state = 0;
  bool online = true;
  bool startedReverse = false;
  CheckpointAction last = TERMINATE;
  const long long limit = 20LL * (c + 2) * (c + 2) + 100;  // far above any sane schedule
  for (long long call = 0; call < limit; ++call) {
    const CheckpointAction action = driver.nextAction();
    if (online) {
      sweep.online.push_back(action);
      if (action == TAKESHOT) {
        EXPECT_EQ(driver.currentStep(), state);
        EXPECT_GE(driver.checkpointSlot(), 0);
        EXPECT_LT(driver.checkpointSlot(), snapshotCount);
        slots.at(static_cast<std::size_t>(driver.checkpointSlot())) = state;
        ++sweep.snapshots;
      } else if (action == ADVANCE) {
        EXPECT_EQ(driver.previousStep(), state);
        EXPECT_GT(driver.currentStep(), state);
        while (state < driver.currentStep() && online) {
          if (state == c) {
            driver.switchToOffline(c + 1);
            EXPECT_FALSE(driver.isOnline());
            EXPECT_EQ(driver.currentStep(), c);
            online = false;
          } else {
            ++state;
          }
        }
      } else {
        ADD_FAILURE() << "online answer " << action << " at step " << state;
        break;
      }
      last = action;
      continue;
    }
    if (!startedReverse) {
      EXPECT_EQ(action, START_REVERSE);
      EXPECT_EQ(state, c);
      startedReverse = true;
      last = action;
      continue;
    }
    const int next = c - 1 - static_cast<int>(sweep.reversed.size());  // next step to reverse
    if (action == RESTORE) {
      const int held = slots.at(static_cast<std::size_t>(driver.checkpointSlot()));
      EXPECT_GE(held, 0) << "restored an empty slot";
      state = held;
      EXPECT_EQ(driver.currentStep(), state);
      ++sweep.restores;
    } else if (action == ADVANCE) {
      EXPECT_EQ(driver.previousStep(), state);
      EXPECT_GT(driver.currentStep(), state);
      EXPECT_LE(driver.currentStep(), next) << "advanced past the step to reverse";
      sweep.recomputed += driver.currentStep() - state;
      if (last == RESTORE)
        ++sweep.sweepsAfterRestore;
      state = driver.currentStep();
    } else if (action == TAKESHOT) {
      EXPECT_EQ(driver.currentStep(), state);
      slots.at(static_cast<std::size_t>(driver.checkpointSlot())) = state;
      ++sweep.snapshots;
    } else if (action == REVERSE_STEP) {
      EXPECT_EQ(driver.currentStep(), state);
      EXPECT_EQ(state, next) << "reversed out of order";
      sweep.reversed.push_back(state);
    } else if (action == TERMINATE) {
      sweep.terminated = true;
      break;
    } else {
      ADD_FAILURE() << "offline answer " << action << " before step " << next;
      break;
    }
    last = action;
  }
  sweep.statistics = driver.getStatistics();
  // Asking again after the end changes nothing.
  if (sweep.terminated) {
    EXPECT_EQ(driver.nextAction(), TERMINATE);
  }
  return sweep;
}

// -------------------------------------------------------------- the cases

struct ProtocolCase {
  const char* name;
  int snapshots;
  int steps;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class CheckpointProtocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(CheckpointProtocol, ReversesEveryStepOnceInDecreasingOrderWithinTheBinomialBound) {
  const ProtocolCase& p = GetParam();
  const Sweep sweep = play(p.snapshots, p.steps);
  ASSERT_TRUE(sweep.terminated);
  ASSERT_EQ(sweep.reversed.size(), static_cast<std::size_t>(p.steps));
  for (int k = 0; k < p.steps; ++k)
    EXPECT_EQ(sweep.reversed[static_cast<std::size_t>(k)], p.steps - 1 - k);
  EXPECT_LE(sweep.recomputed, closedFormBound(p.steps, p.snapshots));

  // The statistics count what the caller saw.
  const CheckpointStatistics& s = sweep.statistics;
  EXPECT_EQ(s.snapshots, sweep.snapshots);
  EXPECT_EQ(s.restores, sweep.restores);
  EXPECT_EQ(s.recomputedSteps, sweep.recomputed);
  EXPECT_EQ(s.reverseSteps, p.steps);
  EXPECT_EQ(s.forwardSteps, p.steps);
  EXPECT_EQ(s.forwardSweeps, 1 + sweep.sweepsAfterRestore);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, CheckpointProtocol,
    ::testing::Values(ProtocolCase{"NoStep", 20, 0}, ProtocolCase{"OneStep", 20, 1},
                      ProtocolCase{"OneSnapshot", 1, 9}, ProtocolCase{"TwoSnapshots", 2, 40},
                      ProtocolCase{"WithinTheFirstPhase", 5, 3},
                      ProtocolCase{"FillsEverySlot", 5, 4}, ProtocolCase{"OnePastTheSlots", 5, 5},
                      ProtocolCase{"ThreeSnapshots", 3, 300}, ProtocolCase{"Lumo20x19", 20, 19},
                      ProtocolCase{"Lumo20x20", 20, 20}, ProtocolCase{"Lumo20x21", 20, 21},
                      ProtocolCase{"Lumo20x100", 20, 100}, ProtocolCase{"Lumo20x1000", 20, 1000},
                      ProtocolCase{"Lumo20x10000", 20, 10000}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// Every sweep length up to a few hundred, for few and for many snapshots.
TEST(CheckpointProtocol, EveryLengthUpTo200) {
  for (int snapshots : {1, 2, 3, 7, 20}) {
    for (int c = 0; c <= 200; ++c) {
      const Sweep sweep = play(snapshots, c);
      ASSERT_TRUE(sweep.terminated) << c << " steps, " << snapshots << " snapshots";
      ASSERT_EQ(sweep.reversed.size(), static_cast<std::size_t>(c));
      ASSERT_LE(sweep.recomputed, closedFormBound(c, snapshots))
          << c << " steps, " << snapshots << " snapshots";
    }
  }
}

// The online placement saves most of a second sweep: for long sweeps the
// recomputation stays close to the binomial bound without the forward sweep
// that it includes, W(c, s) - (c - 1), the least any placement of the first
// sweep can leave.
TEST(CheckpointProtocol, OnlinePlacementLeavesLittleMoreThanTheOfflineOptimum) {
  for (int c : {500, 2000, 10000}) {
    const Sweep sweep = play(20, c);
    const long long leastLeft = closedFormBound(c, 20) - (c - 1);
    EXPECT_LE(sweep.recomputed, leastLeft + c / 5) << c << " steps";
  }
}

TEST(CheckpointProtocol, FirstPhaseStoresEveryStateUntilTheSlotsAreFull) {
  const int snapshots = 4;
  CheckpointDriver driver(snapshots);
  for (int m = 0; m < snapshots; ++m) {
    ASSERT_EQ(driver.nextAction(), TAKESHOT);
    EXPECT_EQ(driver.checkpointSlot(), m);
    EXPECT_EQ(driver.currentStep(), m);
    ASSERT_EQ(driver.nextAction(), ADVANCE);
    EXPECT_EQ(driver.previousStep(), m);
    EXPECT_EQ(driver.currentStep(), m + 1);
  }
  EXPECT_EQ(driver.checkpointSlot(), snapshots - 1);
  EXPECT_TRUE(driver.isOnline());
}

TEST(CheckpointProtocol, NoStepGivesStartReverseThenTerminate) {
  CheckpointDriver driver(20);
  ASSERT_EQ(driver.nextAction(), TAKESHOT);
  EXPECT_EQ(driver.checkpointSlot(), 0);
  EXPECT_EQ(driver.currentStep(), 0);
  ASSERT_EQ(driver.nextAction(), ADVANCE);
  driver.switchToOffline(1);
  EXPECT_EQ(driver.currentStep(), 0);
  EXPECT_EQ(driver.nextAction(), START_REVERSE);
  EXPECT_EQ(driver.nextAction(), TERMINATE);
  EXPECT_EQ(driver.nextAction(), TERMINATE);
}

TEST(CheckpointProtocol, SecondSwitchIsIgnored) {
  CheckpointDriver driver(3);
  ASSERT_EQ(driver.nextAction(), TAKESHOT);
  ASSERT_EQ(driver.nextAction(), ADVANCE);
  driver.switchToOffline(2);
  driver.switchToOffline(1);
  EXPECT_EQ(driver.nextAction(), START_REVERSE);
  EXPECT_EQ(driver.currentStep(), 1);
  EXPECT_EQ(driver.nextAction(), RESTORE);
  EXPECT_EQ(driver.currentStep(), 0);
  EXPECT_EQ(driver.nextAction(), REVERSE_STEP);
  EXPECT_EQ(driver.currentStep(), 0);
  EXPECT_EQ(driver.nextAction(), TERMINATE);
}

struct RefusedCase {
  const char* name;
  int snapshots;
  int steps;   // forward steps before the switch; -1: switch before any answer
  int switchTo;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CheckpointRefusal : public ::testing::TestWithParam<RefusedCase> {};

// Sequences the schedule cannot serve are answered with SCHEDULE_ERROR, then
// and from then on, before anything is reversed.
TEST_P(CheckpointRefusal, AnswersScheduleError) {
  const RefusedCase& p = GetParam();
  CheckpointDriver driver(p.snapshots);
  CheckpointAction action = ADVANCE;  // nothing asked yet
  int state = 0;
  while (p.steps >= 0 && state < p.steps) {
    action = driver.nextAction();
    if (action == SCHEDULE_ERROR)
      break;
    ASSERT_TRUE(action == ADVANCE || action == TAKESHOT);
    if (action == ADVANCE)
      state = driver.currentStep();
  }
  if (action != SCHEDULE_ERROR) {
    driver.switchToOffline(p.switchTo);
    action = driver.nextAction();
  }
  EXPECT_EQ(action, SCHEDULE_ERROR);
  EXPECT_EQ(driver.nextAction(), SCHEDULE_ERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CheckpointRefusal,
    ::testing::Values(
        RefusedCase{"NoSnapshots", 0, 3, 4}, RefusedCase{"MoreThanTenThousandSnapshots", 10001, 3, 4},
        // Beyond the step the driver sent the caller to.
        RefusedCase{"SwitchBeyondTheSweep", 3, -1, 5},
        RefusedCase{"SwitchToNoSteps", 3, 2, 0},
        // One snapshot: step 6400 would be advanced to 6400 times.
        RefusedCase{"MoreThan6400Repetitions", 1, 6402, 6403}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(CheckpointProtocol, RepetitionLimitItselfIsServed) {
  const Sweep sweep = play(1, 6401);  // step 6400 is reached 6400 times
  EXPECT_TRUE(sweep.terminated);
  EXPECT_EQ(sweep.reversed.size(), 6401u);
}

}  // namespace
