/*
 * Implements tolerant lookups and local polynomial interpolation. interpolateOnGrid finds each new
 * point in the sorted grid by binary search. It returns the value of an exact grid hit directly
 * and otherwise passes a window of k consecutive points to nevilleInterpolation.
 */
#include "core/NumericUtils.hpp"

#include <algorithm>

int findIndexWithTolerance(double x, const std::vector<double>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (isWithinTolerance(x, values[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

double getValueWithTolerance(const std::map<double, double>& map, double x) {
  auto found = findKeyWithTolerance(map, x);
  return found != map.end() ? found->second : 0.0;
}

double nevilleInterpolation(const double* xs, const double* ys, unsigned n, double x) {
  std::vector<double> p(ys, ys + n);
  for (unsigned i = 1; i < n; ++i) {
    // j runs downwards so that p[j - 1] still holds the previous round's value when p[j] is
    // updated. Because i >= 1, the unsigned j stops at i - 1 without wrapping.
    for (unsigned j = n - 1; j >= i; --j) {
      p[j] = ((x - xs[j - i]) * p[j] - (x - xs[j]) * p[j - 1]) / (xs[j] - xs[j - i]);
    }
  }
  return p[n - 1];
}

std::vector<double> interpolateOnGrid(const double* xs, const double* ys, int n,
                                      const double* newXs, int m, int order) {
  const int k = std::min(order, n);
  std::vector<double> result(m, 0.0);
  for (int i = 0; i < m; ++i) {
    const double x = newXs[i];
    const int pos = static_cast<int>(std::upper_bound(xs, xs + n, x) - xs);
    if (pos >= 1 && x == xs[pos - 1]) {
      result[i] = ys[pos - 1];
      continue;
    }
    // With n = 10 and k = 4, an x between xs[4] and xs[5] gives pos = 5 and start = 4. The window
    // is then xs[3]..xs[6], two points on each side. The clamps keep the window inside the grid
    // near its ends.
    int start = pos - (k - 1) / 2;
    start = std::max(start, 1);
    start = std::min(start, n - k + 1);
    result[i] = nevilleInterpolation(xs + start - 1, ys + start - 1, k, x);
  }
  return result;
}

double ceilIfClose(double x) {
  const double c = std::ceil(x);
  // The margin is about 9.8e-5. Only values below the ceiling are pulled up, and an integer x is
  // returned unchanged.
  return c - x < 0.1 / std::pow(2.0, 10) ? c : x;
}

int countTrailingZeros(int a) {
  unsigned bits = static_cast<unsigned>(a);
  int count = 0;
  // The cap of 31 ends the loop for a = 0, which returns 31. For a = 8 the loop returns 3.
  while (count < 31 && (bits & 1u) == 0u) {
    bits >>= 1;
    ++count;
  }
  return count;
}
