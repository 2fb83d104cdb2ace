// The totals of one call: what legal values add up to over the grids,
// parameters and stages of an input, bounded by the per-call limits of
// UserInput::Limits. Each check raises CallTotalAboveLimitException
// (InputRuleExceptions.hpp) naming the total, the fields that add up to it,
// the limit and the largest share, or returns normally.
//
// The conversion runs the first check before any model is loaded and before
// anything is sized by a grid or a plot grid; the others once every stage's
// model is loaded and its controls are built, before anything is
// integrated.
#pragma once

#include <vector>

#include "tevo/UserInput.hpp"

namespace input_checks {

// What one stage records at, once its model is loaded and its controls are
// built: the states of its model and its stage grid, normalised to 0..1
// (every point of every control grid, sub-steps included, joined with the
// point constraints' times, as the integration lays it out). Controls on
// one grid share their points: the stage grid is the union of the grids'
// points, not their sum.
struct StagePoints {
  int states = 0;
  std::vector<double> grid;
};

// From the record alone, in this order:
//  1. every grid (of the duration and of every parameter, in stage order)
//     within UserInput::Limits::kMaxGridIntervals, every plot grid
//     resolution within kMaxPlotGridResolution and numOfIntermPoints within
//     kMaxIntermediatePoints, with the messages of those value checks;
//  2. the grid intervals of all stages within kMaxIntervalsPerCall (each
//     grid counts: every interval is a decision variable);
//  3. plotGridResolution plus explicitPlotGrid.size() of all stages within
//     kMaxPlotPointsPerCall.
void checkCallTotals(const UserInput::Input& input);

// What the call records, from its stages' points (one entry per stage of
// `input`), in this order:
//  1. for an iterative run, numOfIntermPoints times the stage-grid
//     intervals of the stages with a path constraint within
//     kMaxIntermediatePointsPerCall;
//  2. the state values within kMaxRecordedStateValues (recordedStateValues);
//  3. the sensitivity values within kMaxRecordedSensitivityValues
//     (recordedSensitivityValues).
void checkRecordedTotals(const UserInput::Input& input, const std::vector<StagePoints>& stages,
                         int shootingStates);

// The state values the call records: for every stage, its states times its
// points: the stage grid joined with its plot points (plotGridResolution
// uniform points and the explicit ones; one closer than 1e-10 to a point of
// the stage grid is that point) and its intermediate points.
unsigned long long recordedStateValues(const UserInput::Input& input,
                                       const std::vector<StagePoints>& stages);

// The sensitivity values the call records; only a call that computes
// sensitivities (any running mode but SIMULATION, and SIMULATION with the
// order SECOND_REVERSE) records any. Stage k records, at the time points of
// its constraints, objective and multiple-shooting constraints, one
// sensitivity for every parameter with sensitivities of stages 0 to k (the
// columns of the earlier stages are zeros across multiple-shooting
// boundaries, but are recorded all the same), and its stage output repeats
// them. Counted, per stage:
//   (path constraints x stage-grid points + other constraints + 1 for the
//    objective + multiple-shooting constraints at each boundary)
//   x (sensitivity columns of stages 0 to k).
// At a stage's end, where every parameter has entered, that is what is
// recorded; at a time point inside the stage a control's later intervals
// have not entered yet and record nothing, so a path constraint records
// about half of its count (an upper bound; and constraints that share a
// variable and a time point are merged into one). The columns of a stage:
// one per initial value and time-invariant parameter, one per value of a
// control's grid (per interval when piecewise constant, per point when
// piecewise linear) and per grid of free duration, one for a free stage
// duration, and in multiple shooting, on every stage after the first, one
// per differential state of the first stage's model that the stage gives no
// initial value of. `shootingStates` is that number of differential
// states.
unsigned long long recordedSensitivityValues(const UserInput::Input& input,
                                             const std::vector<StagePoints>& stages,
                                             int shootingStates);

}  // namespace input_checks
