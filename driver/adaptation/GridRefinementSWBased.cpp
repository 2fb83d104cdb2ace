#include "driver/adaptation/GridRefinementSWBased.hpp"

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "core/NumericUtils.hpp"

namespace {
// Room reserved for the working list before the walk.
constexpr std::size_t kReservedEntries = 1024;
} // namespace

GridRefinementSWBased::GridRefinementSWBased(const FactoryInput::SWAdaptationInput& settings)
    : includeTol(settings.includeTol),
      maxRefinementLevel(settings.maxRefinementLevel),
      upperBound(settings.upperBound),
      lowerBound(settings.lowerBound),
      piecewiseLinear(settings.approximation != 1 ? 1 : 0) {}

void GridRefinementSWBased::setSwitchingFunction(
    const std::map<double, double>& switchingFunction) {
  this->switchingFunction = switchingFunction;
}

void GridRefinementSWBased::refine(const std::vector<double>& grid,
                                   const std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n > 0 && grid.size() != (piecewiseLinear ? n : n + 1)) {
    throw std::invalid_argument(
        "Switching-function grid refinement: a grid of " + std::to_string(grid.size()) +
        " points with " + std::to_string(n) + " values cannot be refined; " +
        (piecewiseLinear ? "a piecewise-linear grid needs one value per point"
                         : "a piecewise-constant grid needs one point more than values"));
  }

  std::set<double> points(grid.begin(), grid.end());
  // The working list holds the new values; `cursor` is the entry of the
  // interval being walked. Entries are inserted and removed in place.
  std::vector<double> working;
  working.reserve(std::max(kReservedEntries, 2 * n));
  working.assign(values.begin(), values.end());

  // An interval no wider than 2^-maxRefinementLevel is never bisected;
  // ldexp keeps the threshold defined for every level.
  const double finestWidth = std::ldexp(1.0, -maxRefinementLevel);
  const std::size_t intervals = piecewiseLinear ? (n > 0 ? n - 1 : 0) : n;
  std::size_t cursor = 0;

  for (std::size_t k = 0; k < intervals; ++k) {
    const double start = grid[k];
    const double end = grid[k + 1];
    const double value = values[k];
    const double midpoint = start + (end - start) / 2.0;
    const double s = getValueWithTolerance(switchingFunction, (start + end) / 2.0);
    const bool refinable = std::fabs(s) > includeTol && end - start > finestWidth;
    const bool onBound =
        isWithinTolerance(value, upperBound) || isWithinTolerance(value, lowerBound);

    if (!onBound) {
      // Inside the bounds: bisect a significant interval, the second half
      // starting halfway towards the next value. Outside the bounds: keep.
      if (value > lowerBound && value < upperBound && refinable) {
        points.insert(midpoint);
        const double next = k + 1 < n ? values[k + 1] : value;
        working[cursor] = value;
        working.insert(working.begin() + static_cast<std::ptrdiff_t>(cursor) + 1,
                       value + (next - value) / 2.0);
        cursor += 2;
      } else {
        ++cursor;
      }
      continue;
    }

    // On a bound. A list of one entry is a single interval: nothing to join.
    if (working.size() == 1) break;
    const double entry = working[cursor];
    const double nextEntry = cursor + 1 < working.size() ? working[cursor + 1] : entry;
    const bool hasPrevious = cursor > 0;
    const bool previousEqual = hasPrevious && isWithinTolerance(working[cursor - 1], entry);
    const bool leavesBound = !isWithinTolerance(nextEntry, entry);

    if (leavesBound && refinable) {
      // The control leaves the bound at the end of this interval: halve the
      // interval before the switch. A piecewise-constant arc first joins this
      // interval to the one before, so the arc keeps one interval up to the
      // new midpoint.
      if (!piecewiseLinear && previousEqual) {
        working.erase(working.begin() + static_cast<std::ptrdiff_t>(cursor));
        points.erase(start);
        --cursor;
      }
      points.insert(midpoint);
      working.insert(working.begin() + static_cast<std::ptrdiff_t>(cursor), value);
      cursor += 2;
    } else if (!leavesBound && k > 0 && previousEqual) {
      // Inside an arc on the bound: this interval joins the one before.
      working.erase(working.begin() + static_cast<std::ptrdiff_t>(cursor));
      points.erase(start);
    } else {
      ++cursor;
    }
  }

  this->grid.assign(points.begin(), points.end());
  this->values = std::move(working);
}
