// The totals of one call: what legal values add up to over the grids,
// parameters and stages of an input, bounded by the per-call limits of
// UserInput::Limits. Each check raises CallTotalAboveLimitException
// (InputRuleExceptions.hpp) naming the total, the fields that add up to it,
// the limit and the largest share, or returns normally.
//
// The conversion runs the first check before any model is loaded and before
// anything is sized by a grid or a plot grid; the other two once every
// stage's model is loaded, before anything is integrated.
#pragma once

#include <vector>

#include "tevo/UserInput.hpp"

namespace input_checks {

// From the record alone, in this order:
//  1. every grid (of the duration and of every parameter, in stage order)
//     within UserInput::Limits::kMaxGridIntervals, every plot grid
//     resolution within kMaxPlotGridResolution and numOfIntermPoints within
//     kMaxIntermediatePoints, with the messages of those value checks;
//  2. the grid intervals of all stages within kMaxIntervalsPerCall;
//  3. plotGridResolution plus explicitPlotGrid.size() of all stages within
//     kMaxPlotPointsPerCall;
//  4. for an iterative run, numOfIntermPoints times the intervals of the
//     stages with a path constraint within kMaxIntermediatePointsPerCall.
void checkCallTotals(const UserInput::Input& input);

// The state values the call records, within kMaxRecordedStateValues: for
// every stage, `statesPerStage[i]` (the states of stage i's model) times its
// grid points, point-constraint times, plot points and intermediate points.
// `statesPerStage` has one entry per stage of `input`.
void checkRecordedStateValues(const UserInput::Input& input,
                              const std::vector<int>& statesPerStage);

// The sensitivity values the call records, within
// kMaxRecordedSensitivityValues; only a call that computes sensitivities
// (any running mode but SIMULATION, and SIMULATION with the order
// SECOND_REVERSE) records any. Stage k records, at the time points of its
// constraints, objective and multiple-shooting constraints, one
// sensitivity for every parameter with sensitivities of stages 0 to k (the
// columns of the earlier stages are zeros across multiple-shooting
// boundaries, but are recorded all the same), and its stage output repeats
// them. Counted, per stage:
//   (path constraints x (stage-grid intervals + 1) + other constraints + 1
//    for the objective + multiple-shooting constraints at each boundary)
//   x (sensitivity columns of stages 0 to k),
// an upper bound that is exact when no two constraints share a variable and
// a time point and no grid points coincide. The columns of a stage: one per
// initial value and time-invariant parameter, one per value of a control's
// grid (per interval when piecewise constant, per point when piecewise
// linear) and per grid of free duration, one for a free stage duration,
// and in multiple shooting, on every stage after the first, one per
// differential state of the first stage's model that the stage gives no
// initial value of. `shootingStates` is that number of differential
// states.
void checkRecordedSensitivityValues(const UserInput::Input& input, int shootingStates);
// The total that check compares with its limit; 0 for a call without
// sensitivities.
unsigned long long recordedSensitivityValues(const UserInput::Input& input, int shootingStates);

}  // namespace input_checks
