// Individual bounds of a control grid (a lower and an upper bound per value,
// FactoryInput::ParameterizationGridInput::lowerBounds / upperBounds) belong
// to the time spans they were given for: on a piecewise-constant grid each
// pair holds on its interval, on a piecewise-linear grid at its point (and,
// between two points, the line between their bounds, which the control's
// line between them keeps).
//
// Grid adaptation changes the points and values of a grid and structure
// detection rebuilds the grids on arcs; these steps carry the bounds across:
//   - a refined grid keeps every point where the bounds change, so that no
//     new interval straddles two bounds, and each new interval (or point)
//     takes the bounds of the old interval (or line) it lies in;
//   - the grids rebuilt on arcs take the one pair of bounds that holds over
//     the whole stage. Where a control's bounds change within the stage,
//     structure detection may not rebuild it: the arcs' free durations would
//     move the change off its time.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "metadata/integrator/FactoryInputParameter.hpp"

namespace grid_bounds {

// A lower and an upper bound.
using BoundPair = std::pair<double, double>;

// Whether the grid carries individual bounds.
bool hasIndividualBounds(const FactoryInput::ParameterizationGridInput& grid);

// The points of `grid` (normalised, strictly inside 0..1) where its bounds
// change: between two intervals of different bounds (piecewise constant), or
// at a point whose bounds differ from a neighbour's (piecewise linear). Empty
// for a grid without individual bounds. A list shorter than the grid leaves
// the parameter's bounds (`parameterBounds`) on the values past its end, as
// the control factory does.
std::vector<double> boundChangePoints(const FactoryInput::ParameterizationGridInput& grid,
                                      const BoundPair& parameterBounds);

// Makes every point of `required` a point of the grid (`points`, `values`, of
// the given approximation): a point within 1e-9 of one already there moves
// onto it; any other is inserted, with the value of the interval it splits
// (piecewise constant) or the value on the line between its neighbours
// (piecewise linear). A grid whose values do not match its points is left
// as it is.
void keepPoints(std::vector<double>& points, std::vector<double>& values, int approximation,
                const std::vector<double>& required);

// The bounds of `refined`, whose points and values are new, from those of
// `original`, the grid it was refined from (same approximation): each new
// interval takes the bounds of the old interval that contains its middle;
// each new point those of the old point it lies on, or those on the line
// between the bounds of the two old points around it (a side that has no
// bound at one of them has none in between). Short lists read as in
// boundChangePoints. The values are then moved into their bounds (a pair
// whose lower bound lies above its upper leaves the value alone). Does
// nothing when `original` has no individual bounds.
void carryBounds(const FactoryInput::ParameterizationGridInput& original,
                 FactoryInput::ParameterizationGridInput& refined, const BoundPair& parameterBounds);

// The one pair of bounds that holds over all grids of `control` (each grid's
// own where it has them, the control's elsewhere); none when the bounds
// change within the control's time axis.
std::optional<BoundPair> uniformBounds(const FactoryInput::ParameterInput& control);

} // namespace grid_bounds
