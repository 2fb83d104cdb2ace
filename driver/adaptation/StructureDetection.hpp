// The structure of optimal controls: which arcs of a control's time axis lie
// on its upper bound, on its lower bound or between the bounds, and the
// control grids rebuilt on those arcs.
//
// These are the stateless steps of structure detection; the iterative runs
// (IterativeDynOpt::detectStructure) apply them to the stages of a result.
// Times of arcs are in the time unit of the grid durations, counted from the
// start of the stage.
#pragma once

#include <map>
#include <vector>

#include "metadata/integrator/FactoryInputParameter.hpp"
#include "metadata/integrator/StageOutput.hpp"

// The position of a control on an arc.
enum ArcType : int {
  ARC_UPPER_BOUND = 0, // the upper bound is active
  ARC_LOWER_BOUND = 1, // the lower bound is active
  ARC_FREE = 2         // the control lies between the bounds
};

struct Arc {
  double start = 0.0;
  double end = 0.0;
  int type = ARC_FREE;
  // Set when the arc was extended beyond 1 % of the control's total duration,
  // or when two arcs were merged. An insignificant free arc between two
  // others is absorbed by the one before it.
  bool significant = false;
};

// esoIndex of a control -> the sequence of its arc types, consecutive repeats
// collapsed.
using StageStructure = std::map<unsigned int, std::vector<int>>;

// esoIndex of a control -> its arcs in time order.
using ControlArcs = std::map<unsigned int, std::vector<Arc>>;

namespace structure_detection {

// A value lies on a bound when it differs from it by less than this.
constexpr double kBoundTolerance = 1e-7;
// An extended arc is significant when longer than this share of the
// control's total duration.
constexpr double kSignificantShare = 0.01;
// A control profile is sampled at this many equal steps.
constexpr int kProfileSamples = 1024;

// The arcs of every control record of one stage (time-invariant parameters
// are skipped; a later record of the same esoIndex replaces an earlier one),
// with boundaries aligned over the stage.
ControlArcs detectControlArcs(const std::vector<TevoOutput::ParameterOutput>& controls);

// One arc type per value of every grid: the lower bound is tested first. Only
// the values that have a multiplier entry are classified.
std::vector<std::vector<int>> classifyControlValues(
    const std::vector<TevoOutput::ParameterGridOutput>& grids, double lowerBound,
    double upperBound);

// The arcs of one control from its classification: a piecewise-constant value
// covers its interval, a piecewise-linear value its grid point (the boundary
// between two piecewise-linear arcs lies midway). Arcs of different grids are
// never joined here. Returns cleanArcs of them.
std::vector<Arc> buildControlArcs(const TevoOutput::ParameterOutput& control,
                                  const std::vector<std::vector<int>>& classification);

// Merges neighbours of equal type, then absorbs insignificant free arcs into
// the arc before them. The first and the last arc are always kept.
std::vector<Arc> cleanArcs(const std::vector<Arc>& arcs);

// Splits arcs so that all controls of a stage share the same boundaries.
ControlArcs alignArcBoundaries(ControlArcs arcs);

// The structure of each control: its arc types with repeats collapsed, so a
// split by alignment never changes it.
StageStructure buildStructureMap(const ControlArcs& arcs);

// `controls` with every control that has arcs re-parameterized: one grid per
// arc, each with a free duration; a bound arc holds one value fixed at its
// bound and is not refined further; a free arc is piecewise linear with three
// points taken from the control's previous profile. Individual bounds of the
// control, which must be the same over its whole time axis, are given to
// every new grid, one pair per value. Controls without arcs, controls whose
// individual bounds change in time, and arcs whose control is not in the
// list, are left alone.
std::vector<FactoryInput::ParameterInput> rebuildControlGrids(
    const ControlArcs& arcs, const std::vector<FactoryInput::ParameterInput>& controls);

// Index of the last control with `esoIndex`; -1 when there is none.
int findControlIndex(const std::vector<FactoryInput::ParameterInput>& controls, int esoIndex);

// A profile in stage time: its points and values.
struct Profile {
  std::vector<double> times;
  std::vector<double> values;
};

// The points of a control's grids in stage time with their values; a
// piecewise-constant grid adds its end point with its last value.
Profile collectProfilePoints(const std::vector<FactoryInput::ParameterizationGridInput>& grids);

// The profile at n + 1 equally spaced times over its whole axis (linear
// interpolation between neighbouring points). An empty profile, or one of
// zero length, gives no samples.
Profile sampleProfile(int n, const Profile& profile);

// Every point times `duration` plus `offset`.
std::vector<double> scaleGridTimes(const std::vector<double>& timePoints, double duration,
                                   double offset);

// Makes `grid` (of its arc's duration, starting at `offset` in stage time) a
// free piecewise-linear grid with the points 0, 0.5 and 1, whose values are
// the samples at the first sample time not before each point.
void fillFreeArcGrid(const Profile& samples, double offset,
                     FactoryInput::ParameterizationGridInput& grid);

} // namespace structure_detection
