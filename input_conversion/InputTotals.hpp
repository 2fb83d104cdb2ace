// The totals of one call: what legal values add up to over the grids,
// parameters and stages of an input, bounded by the per-call limits of
// UserInput::Limits. Each check raises CallTotalAboveLimitException
// (InputRuleExceptions.hpp) naming the total, the fields that add up to it,
// the limit and the largest share, or returns normally.
//
// The conversion runs the first check before any model is loaded and before
// anything is sized by a grid or a plot grid; the second once every stage's
// model is loaded, before anything is integrated.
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

}  // namespace input_checks
