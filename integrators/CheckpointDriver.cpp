#include "integrators/CheckpointDriver.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

// The schedules work with the binomial numbers beta(s, r) = C(s + r, s): with
// s snapshots (the one at the start of the range included) and every step
// advanced at most r times, at most beta(s, r) steps can be reversed, and the
// least forward work to reverse l steps is
//   W(l, s) = r l - beta(s + 1, r - 1),  r the least r with beta(s, r) >= l
// (W(l, 1) = l (l - 1) / 2: without a second snapshot every step is reached
// again from the start). Reversing [a, a + l) optimally means advancing j
// steps, storing state a + j, reversing [a + j, a + l) with one snapshot
// fewer and then [a, a + j) with all of them; j is optimal exactly when
//   max(l - beta(s - 1, r), beta(s, r - 2)) <= j <= min(beta(s, r - 1), l - beta(s - 1, r - 1)).

namespace {

// Large enough to exceed every step count, small enough that
// kSaturated * (s + r) fits into 64 bits for every admitted s and r.
constexpr long long kSaturated = 1LL << 40;
// The work of a schedule that cannot be run.
constexpr long long kUnschedulable = 1LL << 60;

long long binomial(int s, int r) {
  if (r < 0)
    return 0;
  long long b = 1;
  for (int q = 1; q <= r; ++q) {
    b = b * (s + q) / q;  // C(s+q, s) = C(s+q-1, s) (s+q) / q, exact
    if (b >= kSaturated)
      return kSaturated;
  }
  return b;
}

// The least repetition number r with binomial(s, r) >= l; -1 above the limit.
int repetitions(long long l, int s) {
  if (l <= 1)
    return 0;
  if (s == 1)
    return l - 1 > CheckpointDriver::kMaxRepetitions ? -1 : static_cast<int>(l - 1);
  long long b = 1;
  int r = 0;
  while (b < l) {
    if (++r > CheckpointDriver::kMaxRepetitions)
      return -1;
    b = b * (s + r) / r;
    if (b >= kSaturated)
      break;
  }
  return r;
}

// W(l, s), or kUnschedulable.
long long reversalWork(long long l, int s) {
  if (l <= 1)
    return 0;
  const int r = repetitions(l, s);
  if (r < 0)
    return kUnschedulable;
  if (s == 1)
    return l * (l - 1) / 2;
  return r * l - binomial(s + 1, r - 1);
}

long long addWork(long long a, long long b) { return std::min(a + b, kUnschedulable); }

// The distance to the next snapshot when reversing l >= 2 steps with s >= 2
// snapshots and repetition number r: the lower end of the optimal range.
long long splitDistance(long long l, int s, int r) {
  const long long j = std::max({l - binomial(s - 1, r), binomial(s, r - 2), 1LL});
  return std::min(j, l - 1);
}

}  // namespace

// Which slot holds which step. Slots are handed out lowest first as long as
// none was released.
class SnapshotTable {
 public:
  explicit SnapshotTable(int slots) {
    for (int k = slots - 1; k >= 0; --k)
      freeSlots.push_back(k);
  }
  int numFree() const { return static_cast<int>(freeSlots.size()); }
  bool empty() const { return held.empty(); }
  const std::map<int, int>& steps() const { return held; }  // step -> slot

  int store(int step) {
    const int slot = freeSlots.back();
    freeSlots.pop_back();
    held[step] = slot;
    return slot;
  }
  // Gives the slot of `oldStep` to `newStep`.
  int replace(int oldStep, int newStep) {
    const int slot = held.at(oldStep);
    held.erase(oldStep);
    held[newStep] = slot;
    return slot;
  }
  void releaseFrom(int step) {
    for (auto it = held.lower_bound(step); it != held.end();) {
      freeSlots.push_back(it->second);
      it = held.erase(it);
    }
  }
  void releaseAbove(int step) { releaseFrom(step + 1); }
  // The snapshot with the largest step; the table must not be empty.
  std::pair<int, int> top() const { return *held.rbegin(); }

  // The forward work of reversing `end` steps from these snapshots, segment
  // by segment from the top, each with the slots free at that time.
  long long reversalWorkTo(int end, int slots) const {
    long long work = 0;
    int below = 0;  // snapshots under the segment's start
    for (auto it = held.begin(); it != held.end(); ++it, ++below) {
      const auto next = std::next(it);
      const int upper = next == held.end() ? end : next->first;
      work = addWork(work, reversalWork(upper - it->first, slots - below));
    }
    return work;
  }

 private:
  std::map<int, int> held;
  std::vector<int> freeSlots;  // back() is handed out next
};

struct ScheduleAnswer {
  CheckpointAction action;
  int step;       // the caller's step after the action
  int slot = -1;  // for TAKESHOT and RESTORE
};

class CheckpointSchedule {
 public:
  virtual ~CheckpointSchedule() = default;
  // current: the caller's step before this answer.
  virtual ScheduleAnswer next(int current) = 0;
};

namespace {

// First online phase: every state is stored as it is reached, state m in
// slot m, until every slot is in use.
class FillPhase : public CheckpointSchedule {
 public:
  explicit FillPhase(SnapshotTable& table) : table(table) {}
  ScheduleAnswer next(int current) override {
    if (!stored) {
      if (table.numFree() == 0)
        return {TERMINATE, current};
      stored = true;
      return {TAKESHOT, current, table.store(current)};
    }
    if (table.numFree() == 0)
      return {TERMINATE, current};
    stored = false;
    return {ADVANCE, current + 1};
  }

 private:
  SnapshotTable& table;
  bool stored = false;  // the current state has been stored
};

// Second online phase, for sweeps of any length: at every state x the phase
// decides between keeping the snapshots as they are and storing x in place
// of the snapshot whose loss costs least, whichever leaves the least forward
// work should the sweep end with the next step (ties keep the snapshots, to
// save copies). State 0 is never given up: nothing before it can be
// recomputed.
class ReplacementPhase : public CheckpointSchedule {
 public:
  // Takes over at a state the filling phase has just stored.
  ReplacementPhase(SnapshotTable& table, int slots) : table(table), slots(slots) {}
  ScheduleAnswer next(int current) override {
    if (decided) {
      decided = false;
      return {ADVANCE, current + 1};
    }
    decided = true;
    if (table.numFree() > 0)
      return {TAKESHOT, current, table.store(current)};
    const int drop = leastValuable(current);
    if (drop == current)
      return next(current);
    return {TAKESHOT, current, table.replace(drop, current)};
  }

 private:
  // Among the held steps above 0 and x itself, the one whose removal leaves
  // the least work to reverse x + 1 steps. With Q = held steps followed by x
  // (k + 1 of them, k = slots) and segment m = [Q[m], Q[m + 1]) (Q[k + 1] =
  // x + 1), removing Q[i] joins segments i - 1 and i, and every segment above
  // moves one snapshot down:
  //   work_i = sum_{m < i-1} W(len_m, s - m) + W(Q[i+1] - Q[i-1], s - i + 1)
  //            + sum_{m > i} W(len_m, s - m + 1).
  int leastValuable(int x) {
    q.clear();
    for (const auto& entry : table.steps())
      q.push_back(entry.first);
    q.push_back(x);
    const int k = static_cast<int>(q.size()) - 1;
    auto upper = [&](int m) { return m + 1 <= k ? q[m + 1] : x + 1; };
    // suffix[m] = sum_{m' >= m} W(len_m', s - m' + 1)
    suffix.assign(static_cast<std::size_t>(k) + 2, 0);
    for (int m = k; m >= 1; --m)
      suffix[m] = addWork(suffix[m + 1], reversalWork(upper(m) - q[m], slots - m + 1));
    long long prefix = 0;  // sum_{m < i-1} W(len_m, s - m)
    int best = k;
    long long bestWork = kUnschedulable + 1;
    for (int i = 1; i <= k; ++i) {
      if (i >= 2)
        prefix = addWork(prefix, reversalWork(q[i - 1] - q[i - 2], slots - (i - 2)));
      const long long work =
          addWork(addWork(prefix, reversalWork(upper(i) - q[i - 1], slots - i + 1)), suffix[i + 1]);
      // Removing x (i = k) wins ties.
      if (work < bestWork || (work == bestWork && i == k)) {
        bestWork = work;
        best = i;
      }
    }
    return q[best];
  }

  SnapshotTable& table;
  int slots;
  bool decided = true;  // the current state has been decided on
  std::vector<int> q;
  std::vector<long long> suffix;
};

// The offline binomial schedule: reverses steps c-1 .. 0 from the snapshots
// the online sweep left. Each range [a, b) still to be reversed starts at a
// held snapshot; with f free slots it is cut as the optimal binomial
// schedule with f + 1 snapshots cuts it.
class BinomialSchedule : public CheckpointSchedule {
 public:
  BinomialSchedule(SnapshotTable& table, int slots, int steps)
      : table(table), slots(slots), end(steps), position(steps) {
    // The final state is the caller's; snapshots at or past it are of no use.
    table.releaseFrom(end);
    if (end > 0 && (table.empty() || table.steps().begin()->first != 0)) {
      broken = true;  // nothing from which state 0 could be had again
      return;
    }
    // The online placement is kept unless starting over from state 0 alone
    // is cheaper, so the work never exceeds that of the binomial schedule.
    if (table.reversalWorkTo(end, slots) > reversalWork(end, slots))
      table.releaseAbove(0);
    // Refused before the caller seeds anything: some step would have to be
    // advanced to more than kMaxRepetitions times.
    broken = table.reversalWorkTo(end, slots) >= kUnschedulable;
  }

  ScheduleAnswer next(int current) override {
    if (broken)
      return {SCHEDULE_ERROR, current};
    if (!started) {
      started = true;
      return {START_REVERSE, current};
    }
    if (pendingShot) {
      pendingShot = false;
      return {TAKESHOT, current, table.store(current)};
    }
    if (end == 0)
      return {TERMINATE, current};
    table.releaseFrom(end);
    if (position == end - 1) {
      --end;
      return {REVERSE_STEP, position};
    }
    if (position > end - 1) {
      const std::pair<int, int> top = table.top();
      position = top.first;
      return {RESTORE, position, top.second};
    }
    // At the top snapshot, below the next step to reverse.
    const long long l = end - position;
    const int s = table.numFree() + 1;
    const int r = repetitions(l, s);
    if (r < 0) {
      broken = true;
      return {SCHEDULE_ERROR, current};
    }
    const long long j = s == 1 ? l - 1 : splitDistance(l, s, r);
    // A snapshot of the very state reversed next would be released at once.
    pendingShot = s > 1 && j < l - 1;
    position += static_cast<int>(j);
    return {ADVANCE, position};
  }

 private:
  SnapshotTable& table;
  int slots;
  int end;       // steps end .. c-1 are reversed
  int position;  // the caller's state
  bool started = false;
  bool pendingShot = false;
  bool broken = false;
};

}  // namespace

CheckpointDriver::CheckpointDriver(int snapshots) : snapshots(snapshots) {
  if (snapshots < 1 || snapshots > kMaxSnapshots)
    return;
  table = std::make_unique<SnapshotTable>(snapshots);
  schedule = std::make_unique<FillPhase>(*table);
}

CheckpointDriver::~CheckpointDriver() = default;

CheckpointAction CheckpointDriver::nextAction() {
  previous = current;
  const CheckpointAction action = ask();
  count(action);
  return action;
}

CheckpointAction CheckpointDriver::ask() {
  if (!schedule)
    return SCHEDULE_ERROR;
  ScheduleAnswer answer = schedule->next(current);
  if (online && answer.action == TERMINATE) {
    // The filled phase gives way to the replacement phase, which serves
    // sweeps of any length; an online schedule never terminates otherwise.
    if (onlinePhase != 1)
      return SCHEDULE_ERROR;
    onlinePhase = 2;
    schedule = std::make_unique<ReplacementPhase>(*table, snapshots);
    answer = schedule->next(current);
  }
  current = answer.step;
  if (answer.slot >= 0)
    slot = answer.slot;
  return answer.action;
}

void CheckpointDriver::switchToOffline(int steps) {
  if (!online)
    return;
  online = false;
  if (!schedule)
    return;
  // The sweep cannot have gone past the step it was sent to.
  if (steps < 1 || steps - 1 > current) {
    schedule.reset();
    return;
  }
  current = steps - 1;
  statistics.forwardSteps = current;
  statistics.forwardSweeps = 1;
  schedule = std::make_unique<BinomialSchedule>(*table, snapshots, current);
}

void CheckpointDriver::count(CheckpointAction action) {
  switch (action) {
    case TAKESHOT:
      ++statistics.snapshots;
      break;
    case RESTORE:
      ++statistics.restores;
      break;
    case ADVANCE:
      if (!online) {
        statistics.recomputedSteps += current - previous;
        if (lastWasRestore)
          ++statistics.forwardSweeps;
      }
      break;
    case REVERSE_STEP:
      ++statistics.reverseSteps;
      break;
    default:
      break;
  }
  lastWasRestore = action == RESTORE;
}
