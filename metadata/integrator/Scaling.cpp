/*
 * Implements the three Scaling maps. Each checks first for an upper number, then for a distinct
 * lower number that makes the map affine instead of a plain division.
 */
#include "metadata/integrator/Scaling.hpp"

namespace {

// Both numbers present and different; a NaN differs from everything.
bool hasDistinctLower(const Scaling& s) {
  return s.lowerScaling.has_value() && s.upperScaling.has_value() &&
         !(*s.lowerScaling == *s.upperScaling);
}

} // namespace

double scalingRange(const Scaling& s) {
  if (!s.upperScaling) return 1.0;
  if (hasDistinctLower(s)) return *s.upperScaling - *s.lowerScaling;
  return *s.upperScaling;
}

double scaleValue(const Scaling& s, double x) {
  if (!s.upperScaling) return x;
  if (hasDistinctLower(s)) return (x - *s.lowerScaling) / (*s.upperScaling - *s.lowerScaling);
  return x / *s.upperScaling;
}

// Example: with lower 2 and upper 6, scaleValue maps 4 to 0.5 and unscaleValue maps 0.5 back to 4
// * 0.5 + 2 = 4.
double unscaleValue(const Scaling& s, double x) {
  if (!s.upperScaling) return x;
  const double range = scalingRange(s);
  if (hasDistinctLower(s)) return range * x + *s.lowerScaling;
  return x * range;
}
