// Strings columns into macro steps: acceptance, rejection, and the choice of
// the next column and step size by work per unit step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "integrators/LumoErrors.hpp"
#include "integrators/LumoIntegrationState.hpp"

double lumoStepFactor(const LumoIntegrationState& s, int j, double error) {
  // q = p3 (p2 e)^(1/(j+1)), clamped to [lo, 1/lo] with lo = p1 p0^(1/(j+1)).
  const double exponent = 1.0 / (j + 1);
  const double lo = s.orderIndependentDivisor * std::pow(s.orderDependentDivisor, exponent);
  double q = s.orderIndependentSafety * std::pow(s.orderDependentSafety * error, exponent);
  if (q > 1.0 / lo) {
    q = 1.0 / lo;
  } else if (q < lo) {
    q = lo;
  }
  return q;
}

void lumoReduceStep(LumoIntegrationState& s) {
  int k = std::max(1, std::min({s.column, kLumoMaxTargetColumn, s.targetColumn}));
  if (k > 1 && s.workPerUnitStep[k - 1] < s.orderDecreaseFactor * s.workPerUnitStep[k]) {
    k -= 1;
  }
  s.targetColumn = k;
  s.rejectedSteps += 1;
  if (s.statistics) ++s.statistics->rejectedSteps;
  s.finalStep = false;
  s.stepSize = s.direction * s.optimalStepSizes[k];
  s.lastStepRejected = true;
}

void lumoSelectOrderAndStep(LumoIntegrationState& s) {
  const double* W = s.workPerUnitStep;
  const double* A = s.workPerColumn;
  const double* Hopt = s.optimalStepSizes;
  const double decrease = s.orderDecreaseFactor;
  const double increase = s.orderIncreaseFactor;
  const int j = s.column;
  const int k = s.targetColumn;
  s.lastStepSize = s.stepSize;

  int kNew;
  if (j == 1) {
    kNew = s.lastStepRejected ? 1 : 2;
  } else if (j <= k) {
    kNew = j;
    if (W[j - 1] < decrease * W[j]) kNew = j - 1;
    if (W[j] < increase * W[j - 1]) kNew = std::min(j + 1, kLumoMaxTargetColumn);
  } else {
    kNew = j - 1;
    if (j > 2 && W[j - 2] < decrease * W[j - 1]) kNew = j - 2;
    if (W[j] < increase * W[kNew]) kNew = std::min(j, kLumoMaxTargetColumn);
  }

  if (s.lastStepRejected) {
    // After a rejection neither the column nor the step size grows.
    s.targetColumn = std::min(kNew, j);
    s.stepSize = s.direction * std::min(std::abs(s.stepSize), Hopt[s.targetColumn]);
    s.lastStepRejected = false;
    return;
  }
  double H;
  if (kNew <= j) {
    H = Hopt[kNew];
  } else if (j < k && W[j] < increase * W[j - 1]) {
    H = Hopt[j] * A[kNew + 1] / A[j];
  } else {
    H = Hopt[j] * A[kNew] / A[j];
  }
  s.stepSize = s.direction * std::abs(H);
  s.targetColumn = kNew;
}

void lumoAcceptStep(LumoIntegrationState& s) {
  s.time += s.stepSize;
  s.accepted = true;
  lumoApplyStep(s);
  s.acceptedSteps += 1;
  if (s.statistics) ++s.statistics->acceptedSteps;
  lumoSelectOrderAndStep(s);
}

bool lumoEndReached(const LumoIntegrationState& s) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  return std::abs(s.time) * 10.0 * eps > std::abs(s.endTime - s.time) || s.endTime == s.time;
}

void lumoMacroStep(LumoIntegrationState& s) {
  s.failed = false;
  // 1. The end time is reached (an empty interval counts as reached, which
  //    keeps a zero step size out of the iteration matrix).
  if (lumoEndReached(s)) {
    s.finished = true;
    return;
  }
  // 2. Weights and J serve every attempt of this macro step.
  lumoPrepareMacroStep(s);
  s.accepted = false;
  const int* n = s.stepNumbers;

  while (!s.accepted) {
    if (s.acceptedSteps + s.rejectedSteps >= s.maxSteps) {
      throw Lumo::TooManyStepsError(s.time, s.maxSteps);
    }
    if (s.time + s.stepSize == s.time) {
      throw Lumo::StepSizeTooSmallError(s.time, s.stepSize);
    }
    s.failed = false;
    s.stepSize = s.direction * std::min({s.maxStepSize, std::abs(s.endTime - s.time),
                                         std::abs(s.stepSize)});
    // Stretch a step that would leave less than 1% of H to the end time.
    if ((1.01 * s.stepSize + s.time - s.endTime) * s.direction > 0.0) {
      s.stepSize = s.endTime - s.time;
      s.finalStep = true;
    }
    s.column = -1;
    const int k = s.targetColumn;
    // Outcome of an attempt: accept, reduce, or a failed column (already
    // counted and H halved).
    enum { ACCEPT, REDUCE, FAILED } outcome = FAILED;

    // Without a decision so far: one more column when its error can still
    // fall below the tolerance, a reduction otherwise.
    auto lastColumnOutcome = [&]() -> decltype(outcome) {
      if (k + 1 >= kLumoColumns || s.error > 2.0 * n[k + 1]) {
        return REDUCE;
      }
      lumoComputeColumn(s);
      return s.failed ? FAILED : (s.error <= 1.0 ? ACCEPT : REDUCE);
    };

    if (s.finalStep || s.firstStep) {
      // Careful path: accept at the first converged column.
      s.firstStep = false;
      bool decided = false;
      for (int i = 0; i <= k && !decided; ++i) {
        lumoComputeColumn(s);
        if (s.failed) {
          outcome = FAILED;
          decided = true;
        } else if (s.column >= 1 && s.error <= 1.0) {
          outcome = ACCEPT;
          decided = true;
        }
      }
      if (!decided) {
        outcome = lastColumnOutcome();
      }
    } else {
      // Normal path: columns up to k-1 without a decision, then k and k+1.
      bool decided = false;
      for (int i = 0; i < k && !decided; ++i) {
        lumoComputeColumn(s);
        if (s.failed) {
          outcome = FAILED;
          decided = true;
        }
      }
      if (!decided && k > 1 && !s.lastStepRejected) {
        if (s.error <= 1.0) {
          outcome = ACCEPT;
          decided = true;
        } else if (s.error > 4.0 * (n[k] * n[k - 1])) {
          outcome = REDUCE;
          decided = true;
        }
      }
      if (!decided) {
        lumoComputeColumn(s);
        if (s.failed) {
          outcome = FAILED;
          decided = true;
        } else if (s.error <= 1.0) {
          outcome = ACCEPT;
          decided = true;
        }
      }
      if (!decided) {
        outcome = lastColumnOutcome();
      }
    }

    if (outcome == ACCEPT) {
      lumoAcceptStep(s);
    } else if (outcome == REDUCE) {
      lumoReduceStep(s);
    }
  }
}
