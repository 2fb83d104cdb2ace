// Wavelet-based refinement of one control profile on a dyadic grid.
#pragma once

#include <string>
#include <vector>

// Expands a control profile, given on its current grid of normalised time
// (0.0 .. 1.0), in a wavelet basis on the dyadic grid of the finest level L,
// drops the wavelets whose coefficients are negligible, adds wavelets around
// the significant ones at the edge of the current set, and returns the grid
// formed by the points of the kept wavelets with the profile's values on it.
//
// Two families: Haar wavelets (type 1) for piecewise-constant profiles, whose
// grid of n+1 points carries n interval values, and hat (CDF 5/3) wavelets
// (type 2) for piecewise-linear profiles, one value per point.
//
// Wavelets are numbered from 1 and each has one point on the level-L grid:
//   Haar: 1 the scaling function (point 0); 2^j + k + 1 the wavelet on
//         [k/2^j, (k+1)/2^j], level j = 0 .. L-1, at its middle.
//   hat:  1, 2, 3 the level-1 hat functions at 0, 0.5, 1; 2^(j-1) + k + 2
//         the wavelet of level j = 2 .. L at (2k+1)/2^j.
//
// The engine keeps, across refinements, the list of wavelets it eliminated:
// an eliminated wavelet no longer marks its neighbours as lying at the edge
// of the kept set.
class WaveletRefinementEngine {
 public:
  static constexpr int kHaar = 1;
  static constexpr int kHat = 2;
  static constexpr int kMaxLevel = 30;

  // Raises std::invalid_argument for settings the engine cannot work with:
  // a wavelet type other than 1 and 2 (text "unknown wavelet type"), a
  // maxRefinementLevel outside 1..30, a minRefinementLevel below 0 or above
  // maxRefinementLevel, a hat minRefinementLevel below 1 (the coarse hat
  // grid must contain the end point 1.0), and negative depths.
  // `eliminatedIndices` is taken over (sorted, duplicates dropped).
  WaveletRefinementEngine(int waveletType, double upperBound, double lowerBound,
                          std::vector<int> eliminatedIndices, int maxRefinementLevel,
                          int minRefinementLevel, int horRefinementDepth,
                          int verRefinementDepth, double etres, double epsilon);

  // Computes the new grid and values from the profile (grid, values). The
  // grid runs ascending over 0.0 .. 1.0 and has one point more than values
  // for Haar wavelets, as many as values for hat wavelets; other counts and
  // points outside 0..1 raise std::invalid_argument.
  void refine(std::vector<double> grid, std::vector<double> values);

  // Points of the last refinement; for Haar wavelets they end with 1.0.
  std::vector<double> getNewGrid() const { return newGrid; }
  // Values at those points; for Haar wavelets the last interval's value is
  // repeated for the point 1.0. Every value lies within the bounds.
  std::vector<double> getNewValues() const { return newValues; }
  int getWaveletType() const { return waveletType; }
  // Indices eliminated so far, ascending and distinct.
  const std::vector<int>& getEliminatedIndices() const { return eliminatedIndices; }
  // The wavelets of the grid handed to the last refinement (ascending) and
  // their coefficients, before elimination.
  const std::vector<int>& getLastIndices() const { return lastIndices; }
  const std::vector<double>& getLastCoefficients() const { return lastCoefficients; }

  // Writes the last coefficients as text: "count\tcount", then one line
  // "index\tcoefficient" per wavelet in ascending index order (coefficient in
  // the stream's default %g-like format). A file that cannot be written is
  // left alone without notice: the file is a debugging aid.
  void writeCoefficients(std::string path) const;

  // The wavelet whose point is x, a point of the level-L grid (x is first
  // truncated to it). Raises std::invalid_argument for x outside 0..1 and,
  // for Haar wavelets, for 1.0, which has no wavelet of its own.
  int indexOfPoint(double x) const;
  // The point of wavelet `index` (1 .. sample count).
  double pointOfIndex(int index) const;

 private:
  struct Neighbours {
    long long horizontal[2];
    int horizontalCount = 0;
    long long vertical[2];
    int verticalCount = 0;
  };

  int indexOfGridNumber(int m) const;
  Neighbours neighboursOf(long long index) const;
  std::vector<double> coefficientsOf(const std::vector<double>& points,
                                     const std::vector<double>& pointValues) const;
  std::vector<int> significantSet(const std::vector<int>& boundary,
                                  const std::vector<double>& coefficients) const;
  std::vector<int> neighbourhoodOf(const std::vector<int>& seeds) const;
  bool isEliminated(long long index) const;

  std::vector<double> newGrid;
  std::vector<double> newValues;
  int waveletType;
  int maxRefinementLevel;
  int minRefinementLevel;
  std::vector<int> eliminatedIndices;
  double finestSpacing;    // h = 2^-L
  int sampleCount;         // N: 2^L (Haar) or 2^L + 1 (hat); coefficients 1 .. N
  int coarseCount;         // K: wavelets 1 .. K are always kept
  int finestIntervalCount; // 2^L
  int verRefinementDepth;
  int horRefinementDepth;
  double epsilon; // below 1: share of the total; from 1 on: count of wavelets
  double etres;   // coefficients of smaller magnitude are eliminated
  double upperBound;
  double lowerBound;
  std::vector<double> lastCoefficients;
  std::vector<int> lastIndices;
};
