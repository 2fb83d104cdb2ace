#include "driver/adaptation/WaveletRefinementEngine.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/NumericUtils.hpp"
#include "driver/adaptation/WaveletTransforms.hpp"

namespace {

// floor(log2(value)) for value >= 1.
int floorLog2(long long value) {
  int result = 0;
  while (value > 1) {
    value >>= 1;
    ++result;
  }
  return result;
}

[[noreturn]] void refuse(const std::string& message) {
  throw std::invalid_argument("Wavelet grid refinement: " + message);
}

template <class Index>
bool containsIndex(const std::vector<int>& sorted, Index index) {
  return std::binary_search(sorted.begin(), sorted.end(), index);
}

} // namespace

WaveletRefinementEngine::WaveletRefinementEngine(int waveletType, double upperBound,
                                                 double lowerBound,
                                                 std::vector<int> eliminatedIndices,
                                                 int maxRefinementLevel, int minRefinementLevel,
                                                 int horRefinementDepth, int verRefinementDepth,
                                                 double etres, double epsilon)
    : waveletType(waveletType),
      maxRefinementLevel(maxRefinementLevel),
      minRefinementLevel(minRefinementLevel),
      eliminatedIndices(std::move(eliminatedIndices)),
      verRefinementDepth(verRefinementDepth),
      horRefinementDepth(horRefinementDepth),
      epsilon(epsilon),
      etres(etres),
      upperBound(upperBound),
      lowerBound(lowerBound) {
  if (waveletType != kHaar && waveletType != kHat) {
    throw std::invalid_argument("unknown wavelet type");
  }
  if (maxRefinementLevel < 1 || maxRefinementLevel > kMaxLevel) {
    refuse("maxRefinementLevel " + std::to_string(maxRefinementLevel) +
           " lies outside 1..30; choose the finest level from 1 to 30");
  }
  if (minRefinementLevel < 0 || minRefinementLevel > maxRefinementLevel) {
    refuse("minRefinementLevel " + std::to_string(minRefinementLevel) + " lies outside 0.." +
           std::to_string(maxRefinementLevel) +
           "; choose a coarsest level from 0 to maxRefinementLevel");
  }
  if (waveletType == kHat && minRefinementLevel < 1) {
    refuse("minRefinementLevel " + std::to_string(minRefinementLevel) +
           " is below 1 for hat wavelets, whose coarsest grid must contain both end points; "
           "choose a coarsest level of at least 1");
  }
  if (horRefinementDepth < 0 || verRefinementDepth < 0) {
    refuse("the refinement depths (horizontal " + std::to_string(horRefinementDepth) +
           ", vertical " + std::to_string(verRefinementDepth) +
           ") must not be negative; use 0 to add no neighbours");
  }
  std::sort(this->eliminatedIndices.begin(), this->eliminatedIndices.end());
  this->eliminatedIndices.erase(
      std::unique(this->eliminatedIndices.begin(), this->eliminatedIndices.end()),
      this->eliminatedIndices.end());

  finestIntervalCount = 1 << maxRefinementLevel;
  finestSpacing = std::ldexp(1.0, -maxRefinementLevel);
  const bool haar = waveletType == kHaar;
  sampleCount = haar ? finestIntervalCount : finestIntervalCount + 1;
  coarseCount = haar ? (1 << minRefinementLevel) : (1 << minRefinementLevel) + 1;
}

int WaveletRefinementEngine::indexOfGridNumber(int m) const {
  // m is the number of the point m * h on the finest grid. With t trailing
  // zero bits, the point belongs to level l = L - t: it is the (m / 2^t)-th
  // odd point of that level.
  if (m == 0) return 1;
  const int t = countTrailingZeros(m);
  const int l = maxRefinementLevel - t;
  const int oddNumber = ((m >> t) + 1) / 2;
  switch (waveletType) {
    case kHaar:
      if (m == finestIntervalCount) {
        throw std::invalid_argument("the point 1.0 has no Haar wavelet of its own");
      }
      return (1 << (l - 1)) + oddNumber;
    case kHat:
      if (m == finestIntervalCount / 2) return 2;
      if (m == finestIntervalCount) return 3;
      return oddNumber + (1 << (l - 1)) + 1;
    default:
      throw std::logic_error("unknown wavelet type");
  }
}

int WaveletRefinementEngine::indexOfPoint(double x) const {
  if (!(x >= 0.0 && x <= 1.0)) {
    refuse("the point " + std::to_string(x) + " lies outside the normalised time 0..1");
  }
  return indexOfGridNumber(static_cast<int>(std::floor(std::ldexp(x, maxRefinementLevel))));
}

double WaveletRefinementEngine::pointOfIndex(int index) const {
  if (index < 1 || index > sampleCount) {
    refuse("the wavelet index " + std::to_string(index) + " lies outside 1.." +
           std::to_string(sampleCount));
  }
  const long long i = index;
  if (waveletType == kHaar) {
    if (i == 1) return 0.0;
    const int j = floorLog2(i - 1);
    return std::ldexp(static_cast<double>(2 * (i - (1LL << j)) - 1), -(j + 1));
  }
  if (i <= 3) return 0.5 * static_cast<double>(i - 1);
  const int j = floorLog2(i - 2);
  return std::ldexp(static_cast<double>(2 * (i - (1LL << j)) - 3), -(j + 1));
}

WaveletRefinementEngine::Neighbours WaveletRefinementEngine::neighboursOf(long long i) const {
  Neighbours result;
  auto addHorizontal = [&result](long long index) {
    result.horizontal[result.horizontalCount++] = index;
  };
  auto addVertical = [&result](long long index) {
    result.vertical[result.verticalCount++] = index;
  };
  const int L = maxRefinementLevel;
  if (waveletType == kHaar) {
    if (i == 1) {
      addVertical(2);
      return result;
    }
    if (i == 2) {
      if (L == 1) addHorizontal(1);
      addVertical(3);
      addVertical(4);
      return result;
    }
    const int level = floorLog2(i - 1);
    const long long first = (1LL << level) + 1;
    const long long last = 1LL << (level + 1);
    if (i != first) addHorizontal(i - 1);
    if (i != last) addHorizontal(i + 1);
    if (level <= L - 2) {
      addVertical(2 * i - 1);
      addVertical(2 * i);
    }
    return result;
  }
  if (i == 1) {
    addHorizontal(2);
    addVertical(4);
    return result;
  }
  if (i == 2) {
    addHorizontal(1);
    addHorizontal(3);
    addVertical(4);
    addVertical(5);
    return result;
  }
  if (i == 3) {
    addHorizontal(2);
    addVertical(5);
    return result;
  }
  const int level = floorLog2(i - 2) + 1;
  const long long first = (1LL << (level - 1)) + 2;
  const long long last = (1LL << level) + 1;
  if (i != first) addHorizontal(i - 1);
  if (i != last) addHorizontal(i + 1);
  // On the finest level these lie beyond the sample count: they still mark
  // the wavelet as lying at the edge, and drop out of any neighbourhood.
  addVertical(2 * i - 2);
  addVertical(2 * i - 1);
  return result;
}

bool WaveletRefinementEngine::isEliminated(long long index) const {
  return containsIndex(eliminatedIndices, index);
}

std::vector<double> WaveletRefinementEngine::coefficientsOf(
    const std::vector<double>& points, const std::vector<double>& pointValues) const {
  // Samples at x_i = i * h, i = 0 .. N-1: for Haar wavelets the starts of the
  // finest intervals, for hat wavelets all finest points up to 1.0.
  std::vector<double> samplePoints(sampleCount);
  for (int i = 0; i < sampleCount; ++i) samplePoints[i] = std::ldexp(i, -maxRefinementLevel);
  std::vector<double> coefficients =
      interpolateOnGrid(points.data(), pointValues.data(), static_cast<int>(points.size()),
                        samplePoints.data(), sampleCount, waveletType);
  const int damping = maxRefinementLevel / 2;
  for (double& value : coefficients) value = std::ldexp(value, -damping);
  if (waveletType == kHaar) {
    haarTransform(coefficients.data(), sampleCount, 1);
  } else {
    hat_fwt(coefficients.data(), sampleCount, 1);
  }
  return coefficients;
}

std::vector<int> WaveletRefinementEngine::significantSet(
    const std::vector<int>& boundary, const std::vector<double>& coefficients) const {
  auto magnitude = [&coefficients](int index) { return std::fabs(coefficients[index - 1]); };
  double total = 0.0;
  std::size_t nonzero = 0;
  for (int index : boundary) {
    total += magnitude(index);
    if (coefficients[index - 1] != 0.0) ++nonzero;
  }
  // A zero, negative or undefined epsilon selects nothing.
  if (!(epsilon > 0.0) || total == 0.0) return {};

  // Largest magnitudes first; equal magnitudes keep ascending index order.
  std::vector<int> ordered = boundary;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&magnitude](int a, int b) { return magnitude(a) > magnitude(b); });

  std::size_t taken = 0;
  if (epsilon < 1.0) {
    // Up to and including the wavelet after which the running sum exceeds
    // the share epsilon of the total.
    const double share = epsilon * total;
    double sum = 0.0;
    while (taken < ordered.size()) {
      sum += magnitude(ordered[taken]);
      ++taken;
      if (sum > share) break;
    }
  } else {
    // The integer part of epsilon counts wavelets, at most the nonzero ones.
    taken = epsilon >= static_cast<double>(nonzero) ? nonzero
                                                     : static_cast<std::size_t>(epsilon);
  }
  ordered.resize(taken);
  return ordered;
}

std::vector<int> WaveletRefinementEngine::neighbourhoodOf(const std::vector<int>& seeds) const {
  // Each step replaces the seeds by their neighbours, so depth d reaches the
  // wavelets d steps away. Indices beyond the sample count are dropped as
  // soon as they appear: their neighbours lie beyond it too. After N + 2
  // steps of one kind the reachable set no longer grows, which bounds the
  // work for very large depths.
  std::set<long long> current(seeds.begin(), seeds.end());
  std::set<int> reached;
  const long long limit = static_cast<long long>(sampleCount) + 2;
  auto spread = [&](long long steps, bool horizontal, bool vertical) {
    for (long long step = 0; step < std::min(steps, limit) && !current.empty(); ++step) {
      std::set<long long> next;
      for (long long index : current) {
        const Neighbours n = neighboursOf(index);
        if (horizontal) next.insert(n.horizontal, n.horizontal + n.horizontalCount);
        if (vertical) next.insert(n.vertical, n.vertical + n.verticalCount);
      }
      current.clear();
      for (long long index : next) {
        if (index <= sampleCount) {
          current.insert(index);
          reached.insert(static_cast<int>(index));
        }
      }
    }
  };
  const int both = std::min(horRefinementDepth, verRefinementDepth);
  spread(both, true, true);
  if (verRefinementDepth > horRefinementDepth) {
    spread(verRefinementDepth - both, false, true);
  } else if (horRefinementDepth > verRefinementDepth) {
    spread(horRefinementDepth - both, true, false);
  }
  return std::vector<int>(reached.begin(), reached.end());
}

void WaveletRefinementEngine::refine(std::vector<double> grid, std::vector<double> values) {
  const bool haar = waveletType == kHaar;
  const std::size_t expectedPoints = haar ? values.size() + 1 : values.size();
  if (values.empty() || grid.size() != expectedPoints) {
    refuse("a grid of " + std::to_string(grid.size()) + " points with " +
           std::to_string(values.size()) + " values cannot be refined; " +
           (haar ? "a piecewise-constant grid needs one point more than values"
                 : "a piecewise-linear grid needs one value per point"));
  }
  // Points that carry a value: the interval starts (Haar) or all points (hat).
  const int valuePoints = static_cast<int>(values.size());

  // 1. Snap each point to the nearest finest-grid point, halves upwards. A
  //    Haar interval start that snaps to 1.0 belongs to a last interval
  //    shorter than h/2, below the resolution of the finest level: it has no
  //    wavelet and is dropped.
  std::vector<int> gridNumbers;
  gridNumbers.reserve(valuePoints);
  for (int k = 0; k < valuePoints; ++k) {
    const double scaled = std::ldexp(grid[k], maxRefinementLevel);
    const double whole = std::floor(scaled);
    if (!(whole >= -1.0 && whole <= finestIntervalCount)) {
      refuse("the grid point " + std::to_string(grid[k]) +
             " lies outside the normalised time 0..1");
    }
    const int m = static_cast<int>(whole) + (scaled - whole >= 0.5 ? 1 : 0);
    if (m < 0 || m > finestIntervalCount) {
      refuse("the grid point " + std::to_string(grid[k]) +
             " lies outside the normalised time 0..1");
    }
    if (haar && m == finestIntervalCount) continue;
    gridNumbers.push_back(m);
  }
  std::sort(gridNumbers.begin(), gridNumbers.end());
  gridNumbers.erase(std::unique(gridNumbers.begin(), gridNumbers.end()), gridNumbers.end());
  if (gridNumbers.empty()) {
    refuse("no interval of the grid starts before 1.0 - h/2");
  }
  std::vector<double> snapped(gridNumbers.size());
  for (std::size_t k = 0; k < gridNumbers.size(); ++k) {
    snapped[k] = std::ldexp(gridNumbers[k], -maxRefinementLevel);
  }

  // 2. The profile at the snapped points: the value of the containing
  //    interval (Haar) or linear interpolation (hat).
  const std::vector<double> snappedValues =
      interpolateOnGrid(grid.data(), values.data(), valuePoints, snapped.data(),
                        static_cast<int>(snapped.size()), waveletType);

  // 3. The current wavelets.
  std::vector<int> current(gridNumbers.size());
  for (std::size_t k = 0; k < gridNumbers.size(); ++k) {
    current[k] = indexOfGridNumber(gridNumbers[k]);
  }
  std::sort(current.begin(), current.end());

  // 4.-5. Coefficients of the whole profile; remember those of the current set.
  std::vector<double> coefficients = coefficientsOf(snapped, snappedValues);
  lastIndices = current;
  lastCoefficients.resize(current.size());
  for (std::size_t k = 0; k < current.size(); ++k) {
    lastCoefficients[k] = coefficients[current[k] - 1];
  }

  // 6. Eliminate the negligible wavelets of the current set.
  std::vector<int> survivors;
  std::vector<int> eliminatedNow;
  for (int index : current) {
    if (etres > std::fabs(coefficients[index - 1])) {
      coefficients[index - 1] = 0.0;
      eliminatedNow.push_back(index);
    } else {
      survivors.push_back(index);
    }
  }
  std::vector<int> merged;
  merged.reserve(eliminatedIndices.size() + eliminatedNow.size());
  std::set_union(eliminatedIndices.begin(), eliminatedIndices.end(), eliminatedNow.begin(),
                 eliminatedNow.end(), std::back_inserter(merged));
  eliminatedIndices = std::move(merged);

  // 7. The edge of the current set: wavelets with a neighbour that is neither
  //    current nor eliminated.
  std::vector<int> boundary;
  for (int index : current) {
    const Neighbours n = neighboursOf(index);
    auto outside = [&](long long neighbour) {
      return !containsIndex(current, neighbour) && !isEliminated(neighbour);
    };
    bool atEdge = false;
    for (int k = 0; k < n.horizontalCount; ++k) atEdge = atEdge || outside(n.horizontal[k]);
    for (int k = 0; k < n.verticalCount; ++k) atEdge = atEdge || outside(n.vertical[k]);
    if (atEdge) boundary.push_back(index);
  }

  // 8.-9. The significant edge wavelets and their neighbourhood.
  const std::vector<int> added = neighbourhoodOf(significantSet(boundary, coefficients));

  // 10. Survivors, new neighbours and the coarse wavelets.
  std::vector<int> kept = survivors;
  for (int index : added) {
    if (!containsIndex(current, index)) kept.push_back(index);
  }
  for (int index = 1; index <= coarseCount; ++index) kept.push_back(index);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  // 11. Their points with the profile's values, within the bounds.
  newGrid.resize(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) newGrid[k] = pointOfIndex(kept[k]);
  std::sort(newGrid.begin(), newGrid.end());
  newValues = interpolateOnGrid(snapped.data(), snappedValues.data(),
                                static_cast<int>(snapped.size()), newGrid.data(),
                                static_cast<int>(newGrid.size()), waveletType);
  if (haar) {
    newGrid.push_back(1.0);
    newValues.push_back(newValues.back());
  }
  for (double& value : newValues) {
    if (value < lowerBound) value = lowerBound;
    if (value > upperBound) value = upperBound;
  }
}

void WaveletRefinementEngine::writeCoefficients(std::string path) const {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return;
  out << lastCoefficients.size() << '\t' << lastCoefficients.size() << '\n';
  for (std::size_t k = 0; k < lastCoefficients.size(); ++k) {
    out << lastIndices[k] << '\t' << lastCoefficients[k] << '\n';
  }
}
