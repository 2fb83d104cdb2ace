// Tolerant comparisons, interpolation and small numeric helpers.
#pragma once

#include <cmath>
#include <iterator>
#include <map>
#include <vector>

// Tolerance of the lookups of grid points and time points.
constexpr double kDefaultTolerance = 1e-9;

// |a - b| < tolerance (strict).
inline bool isWithinTolerance(double a, double b, double tolerance = kDefaultTolerance) {
  return std::fabs(a - b) < tolerance;
}

// The first index i with |x - values[i]| < 1e-9; -1 when there is none.
int findIndexWithTolerance(double x, const std::vector<double>& values);

// The first entry, in ascending key order, whose key lies within 1e-9 of x
// (the test of findIndexWithTolerance); the end position when there is none.
//
// The keys within the tolerance form one run around x, since |k - x| grows
// monotonically on either side of x, even after rounding. So the run starts
// at the first key not below x, or before it. Searching from x - 1e-9 instead
// would miss a key equal to the rounded value of x - 1e-9 that still lies
// within the tolerance (k = 0.999999999 for x = 1).
template <class Map>
auto findKeyWithTolerance(Map& map, double x) -> decltype(map.begin()) {
  auto first = map.lower_bound(x);
  while (first != map.begin() && isWithinTolerance(std::prev(first)->first, x)) {
    --first;
  }
  if (first != map.end() && isWithinTolerance(first->first, x)) {
    return first;
  }
  return map.end();
}

// The mapped value of the first key within 1e-9 of x; 0.0 when there is none.
double getValueWithTolerance(const std::map<double, double>& map, double x);

// The value at x of the polynomial through the n points (xs[k], ys[k]), by
// Neville's scheme; n >= 1 and distinct xs.
double nevilleInterpolation(const double* xs, const double* ys, unsigned n, double x);

// Local polynomial interpolation through `order` consecutive grid points
// around each new point (xs ascending, new points not below xs[0]). A new
// point equal to a grid point gets that point's value.
std::vector<double> interpolateOnGrid(const double* xs, const double* ys, int n,
                                      const double* newXs, int m, int order);

// The ceiling of x when x lies less than 0.1 / 2^10 below it; x otherwise.
double ceilIfClose(double x);

// The number of zero bits below the lowest set bit of a (a != 0).
int countTrailingZeros(int a);

// Copies n elements; the ranges must not overlap.
template <class T>
void copyArray(int n, const T* source, T* destination) {
  for (int k = 0; k < n; ++k) destination[k] = source[k];
}
