#pragma once

#include <optional>

// Affine map between a value in its own units and the scaled value an
// optimizer sees. With both numbers present and different the scaled
// interval is [lowerScaling, upperScaling] -> [0, 1]; with only the upper
// number (or both equal) the value is divided by it; without an upper number
// the value is not scaled at all.
struct Scaling {
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
};

// Width of the scaled interval: u - l, u, or 1.0 (see Scaling).
double scalingRange(const Scaling& scaling);

// x in own units -> scaled units.
double scaleValue(const Scaling& scaling, double x);

// Scaled units -> own units; the inverse of scaleValue.
double unscaleValue(const Scaling& scaling, double x);
