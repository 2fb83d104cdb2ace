#include "driver/adaptation/GridBounds.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "core/NumericUtils.hpp"

namespace grid_bounds {

namespace {

// -1e300 and 1e300 (and anything beyond) stand for "no bound".
constexpr double kNoBound = 1e300;

bool isPiecewiseConstant(int approximation) {
  return approximation == FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT;
}

// The number of values (and bound pairs) of a grid with `points` points.
std::size_t valueCount(std::size_t points, int approximation) {
  if (points == 0) {
    return 0;
  }
  return isPiecewiseConstant(approximation) ? points - 1 : points;
}

// The bounds of value k: the grid's own, or the parameter's where a list
// falls short (as the control factory reads them).
BoundPair boundAt(const FactoryInput::ParameterizationGridInput& grid, std::size_t k,
                  const BoundPair& parameterBounds) {
  return {k < grid.lowerBounds.size() ? grid.lowerBounds[k] : parameterBounds.first,
          k < grid.upperBounds.size() ? grid.upperBounds[k] : parameterBounds.second};
}

// A bound on the line between two points' bounds at the share `s` (0..1) of
// the way; no bound when either point has none, for then the line has no
// meaning and the looser side is what the control had.
double lineBound(double a, double b, double s, bool lower) {
  const bool open = lower ? (a <= -kNoBound || b <= -kNoBound) : (a >= kNoBound || b >= kNoBound);
  if (open) {
    return lower ? std::min(a, b) : std::max(a, b);
  }
  return a + (b - a) * s;
}

// Index of the last point not after t (0 when t lies before the first).
std::size_t intervalOf(const std::vector<double>& points, double t) {
  const auto after = std::upper_bound(points.begin(), points.end(), t);
  return after == points.begin() ? 0 : static_cast<std::size_t>(std::distance(points.begin(), after)) - 1;
}

} // namespace

bool hasIndividualBounds(const FactoryInput::ParameterizationGridInput& grid) {
  return !grid.lowerBounds.empty() || !grid.upperBounds.empty();
}

std::vector<double> boundChangePoints(const FactoryInput::ParameterizationGridInput& grid,
                                      const BoundPair& parameterBounds) {
  std::vector<double> changes;
  if (!hasIndividualBounds(grid) || grid.timePoints.size() < 3) {
    return changes;
  }
  const std::vector<double>& points = grid.timePoints;
  for (std::size_t k = 1; k + 1 < points.size(); ++k) {
    const BoundPair here = boundAt(grid, k, parameterBounds);
    // Piecewise constant: point k ends interval k - 1 and starts interval k.
    // Piecewise linear: point k has bounds of its own.
    const bool changesHere =
        isPiecewiseConstant(grid.approximation)
            ? boundAt(grid, k - 1, parameterBounds) != here
            : (boundAt(grid, k - 1, parameterBounds) != here ||
               boundAt(grid, k + 1, parameterBounds) != here);
    if (changesHere) {
      changes.push_back(points[k]);
    }
  }
  return changes;
}

void keepPoints(std::vector<double>& points, std::vector<double>& values, int approximation,
                const std::vector<double>& required) {
  if (points.size() < 2 || values.size() != valueCount(points.size(), approximation)) {
    return;
  }
  for (double t : required) {
    const std::size_t l = intervalOf(points, t);
    if (isWithinTolerance(points[l], t)) {
      points[l] = t;
      continue;
    }
    if (l + 1 < points.size() && isWithinTolerance(points[l + 1], t)) {
      points[l + 1] = t;
      continue;
    }
    if (l + 1 >= points.size() || !(t > points[l])) {
      continue; // outside the grid: nothing to keep
    }
    // t splits interval l.
    const double value =
        isPiecewiseConstant(approximation)
            ? values[l]
            : values[l] + (values[l + 1] - values[l]) * (t - points[l]) / (points[l + 1] - points[l]);
    points.insert(points.begin() + static_cast<std::ptrdiff_t>(l + 1), t);
    values.insert(values.begin() + static_cast<std::ptrdiff_t>(l + 1), value);
  }
}

void carryBounds(const FactoryInput::ParameterizationGridInput& original,
                 FactoryInput::ParameterizationGridInput& refined, const BoundPair& parameterBounds) {
  if (!hasIndividualBounds(original) || original.timePoints.size() < 2) {
    return;
  }
  const std::vector<double>& oldPoints = original.timePoints;
  const std::vector<double>& newPoints = refined.timePoints;
  const bool constant = isPiecewiseConstant(original.approximation);
  const std::size_t count = valueCount(newPoints.size(), original.approximation);
  const std::size_t oldCount = valueCount(oldPoints.size(), original.approximation);

  std::vector<double> lower, upper;
  lower.reserve(count);
  upper.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    BoundPair bounds;
    if (constant) {
      // The old interval that holds the middle of the new one.
      const double middle = 0.5 * (newPoints[j] + newPoints[j + 1]);
      bounds = boundAt(original, std::min(intervalOf(oldPoints, middle), oldCount - 1),
                       parameterBounds);
    } else {
      const double t = newPoints[j];
      const std::size_t l = intervalOf(oldPoints, t);
      if (isWithinTolerance(oldPoints[l], t) || l + 1 >= oldPoints.size() || !(t > oldPoints[l])) {
        bounds = boundAt(original, l, parameterBounds);
      } else if (isWithinTolerance(oldPoints[l + 1], t)) {
        bounds = boundAt(original, l + 1, parameterBounds);
      } else {
        const BoundPair a = boundAt(original, l, parameterBounds);
        const BoundPair b = boundAt(original, l + 1, parameterBounds);
        const double s = (t - oldPoints[l]) / (oldPoints[l + 1] - oldPoints[l]);
        bounds = {lineBound(a.first, b.first, s, true), lineBound(a.second, b.second, s, false)};
      }
    }
    lower.push_back(bounds.first);
    upper.push_back(bounds.second);
  }

  // A first guess outside its bounds is moved into them.
  for (std::size_t j = 0; j < refined.values.size() && j < count; ++j) {
    if (lower[j] <= upper[j]) {
      refined.values[j] = std::min(std::max(refined.values[j], lower[j]), upper[j]);
    }
  }
  refined.lowerBounds = std::move(lower);
  refined.upperBounds = std::move(upper);
}

std::optional<BoundPair> uniformBounds(const FactoryInput::ParameterInput& control) {
  const BoundPair parameterBounds{control.lowerBound, control.upperBound};
  std::optional<BoundPair> uniform;
  for (const FactoryInput::ParameterizationGridInput& grid : control.grids) {
    const std::size_t count =
        hasIndividualBounds(grid) ? valueCount(grid.timePoints.size(), grid.approximation) : 1;
    for (std::size_t k = 0; k < count; ++k) {
      const BoundPair bounds =
          hasIndividualBounds(grid) ? boundAt(grid, k, parameterBounds) : parameterBounds;
      if (!uniform) {
        uniform = bounds;
      } else if (*uniform != bounds) {
        return std::nullopt;
      }
    }
  }
  return uniform ? uniform : std::optional<BoundPair>(parameterBounds);
}

} // namespace grid_bounds
