#pragma once

// Two grid points (interval boundaries, control-grid points, split points)
// closer than this in normalised time are one point. The integration
// metadata and everything that rebuilds its grids (the input updater
// between runs) must use this one value: a different one gives a different
// number of pieces than boundaries.
constexpr double kGridPointTolerance = 1e-10;
