// The Haar and hat wavelet transforms against analytic truth: the Haar basis
// is orthonormal (norm preserved, each basis vector a signed box of known
// height on the support of its index), the hat transform has two vanishing
// moments (a linear profile leaves only the level-1 scaling coefficients,
// which are the samples at 0, 0.5 and 1 times sqrt(2) per level), and each
// backward transform undoes the forward one.

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/adaptation/WaveletTransforms.hpp"

namespace {

// Coefficients and samples are O(1); a few roundings per level.
constexpr double kTol = 1e-12;
constexpr unsigned kSeed = 20240525;

std::vector<double> randomSamples(int n, std::mt19937& engine) {
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  std::vector<double> samples(n);
  for (double& s : samples) s = uniform(engine);
  return samples;
}

double squaredNorm(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x * x;
  return sum;
}

TEST(HaarTransform, PreservesTheNormAndIsUndoneByTheBackwardTransform) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 engine(kSeed);
  for (int n : {1, 2, 8, 64}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<double> samples = randomSamples(n, engine);
    std::vector<double> data = samples;
    haarTransform(data.data(), n, 1);
    EXPECT_NEAR(squaredNorm(data), squaredNorm(samples), kTol * n);
    haarTransform(data.data(), n, -1);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(data[k], samples[k], kTol);
  }
}

TEST(HaarTransform, EachCoefficientBelongsToTheWaveletOfItsIndex) {
  // The basis vector of wavelet index i = 2^j + k + 1 (one-based) is
  // +sqrt(2^j / n) on the left half of [k/2^j, (k+1)/2^j] and -sqrt(2^j / n)
  // on the right half; index 1 is the constant 1/sqrt(n).
  const int n = 16;
  for (int index = 1; index <= n; ++index) {
    SCOPED_TRACE("index " + std::to_string(index));
    std::vector<double> data(n, 0.0);
    data[index - 1] = 1.0;
    haarTransform(data.data(), n, -1);
    for (int sample = 0; sample < n; ++sample) {
      const double x = (sample + 0.5) / n;
      double expected = 1.0 / std::sqrt(double(n));
      if (index > 1) {
        const int j = static_cast<int>(std::floor(std::log2(index - 1)));
        const int k = index - 1 - (1 << j);
        const double a = double(k) / (1 << j);
        const double b = double(k + 1) / (1 << j);
        const double height = std::sqrt(double(1 << j) / n);
        expected = x < a || x > b ? 0.0 : (x < (a + b) / 2 ? height : -height);
      }
      EXPECT_NEAR(data[sample], expected, kTol) << "sample " << sample;
    }
  }
}

TEST(HaarTransform, RefusesALengthThatIsNoPowerOfTwo) {
  std::vector<double> data(6, 1.0);
  EXPECT_THROW(haarTransform(data.data(), 6, 1), std::invalid_argument);
  EXPECT_THROW(haarTransform(data.data(), 0, 1), std::invalid_argument);
}

TEST(HatTransform, LinearProfileLeavesOnlyTheCoarseScalingCoefficients) {
  // f(x) = a + b x sampled at k / 2^L. Every wavelet (high-pass -1/2, 1, -1/2)
  // of a linear sequence is 0, and every scaling row reproduces the middle
  // sample of a linear sequence, times sqrt(2) per level.
  const double a = 0.3;
  const double b = -1.7;
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    const int n = (1 << level) + 1;
    std::vector<double> data(n);
    for (int k = 0; k < n; ++k) data[k] = a + b * k / (n - 1.0);
    hat_fwt(data.data(), n, 1);
    const double gain = std::pow(std::sqrt(2.0), level - 1);
    EXPECT_NEAR(data[0], gain * a, kTol);
    EXPECT_NEAR(data[1], gain * (a + 0.5 * b), kTol);
    EXPECT_NEAR(data[2], gain * (a + b), kTol);
    for (int k = 3; k < n; ++k) EXPECT_NEAR(data[k], 0.0, kTol) << "entry " << k;
  }
}

TEST(HatTransform, ASpikeAtAFinestPointShowsOnlyInItsWavelet) {
  // A unit spike at the finest point (2k+1)/2^L: its wavelet, index
  // 2^(L-1) + k + 2, is 1 - 0 = 1; the other finest wavelets see only zeros.
  const int level = 4;
  const int n = (1 << level) + 1;
  const int finestCount = 1 << (level - 1);
  for (int k = 0; k < finestCount; ++k) {
    std::vector<double> data(n, 0.0);
    data[2 * k + 1] = 1.0;
    hat_fwt(data.data(), n, 1);
    for (int other = 0; other < finestCount; ++other) {
      const int index = finestCount + other + 2;
      EXPECT_NEAR(data[index - 1], other == k ? 1.0 : 0.0, kTol)
          << "spike " << k << ", wavelet index " << index;
    }
  }
}

TEST(HatTransform, IsUndoneByTheBackwardTransform) {
  SCOPED_TRACE("seed " + std::to_string(kSeed));
  std::mt19937 engine(kSeed);
  for (int n : {3, 5, 9, 17, 65}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const std::vector<double> samples = randomSamples(n, engine);
    std::vector<double> data = samples;
    hat_fwt(data.data(), n, 1);
    hat_fwt(data.data(), n, -1);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(data[k], samples[k], kTol);
  }
}

TEST(HatTransform, RefusesALengthItCannotDecompose) {
  std::vector<double> data(6, 1.0);
  try {
    hat_fwt(data.data(), 2, 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "\n Error in routine hat_fwt: wrong length of data vector\n scale = 1, n = 2, "
              "isign = 1");
  }
  EXPECT_THROW(hat_fwt(data.data(), 6, -1), std::invalid_argument);
  EXPECT_THROW(hat_fwt(data.data(), 1, 1), std::invalid_argument);
  EXPECT_THROW(hat_fwt(data.data(), 0, 1), std::invalid_argument);
}

} // namespace
