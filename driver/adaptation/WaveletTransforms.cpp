#include "driver/adaptation/WaveletTransforms.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kInvSqrt2 = 0.7071067811865475;
constexpr double kSqrt2 = 1.4142135623730951;

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// One decomposition level of the hat transform on s_1 .. s_m (s[0 .. m)),
// m = 2^level + 1, d = 2^(level-1). Writes the d+1 scaling coefficients and
// then the d wavelet coefficients to out[0 .. m).
//
// The rows are the CDF 5/3 analysis filters written out, with one-sided rows
// at both ends so that no sample beyond the interval is needed.
void ScaleDec(const double* s, int m, int level, double* out) {
  if (level < 2) throw std::logic_error("ScaleDec: level j muss >= 2 gewaehlt werden");
  const int d = (m - 1) / 2;
  auto S = [s](int i) { return s[i - 1]; }; // one-based sample access
  double* scaling = out;
  double* wavelet = out + d + 1;

  for (int k = 1; k <= d; ++k) {
    wavelet[k - 1] = S(2 * k) - (S(2 * k - 1) + S(2 * k + 1)) / 2.0;
  }

  scaling[0] = 5.0 / 8 * S(1) + 3.0 / 4 * S(2) - 3.0 / 8 * S(3);
  scaling[d] = -3.0 / 8 * S(m - 2) + 3.0 / 4 * S(m - 1) + 5.0 / 8 * S(m);
  if (level == 2) {
    scaling[1] = -1.0 / 16 * S(1) + 1.0 / 8 * S(2) + 7.0 / 8 * S(3) + 1.0 / 8 * S(4) -
                 1.0 / 16 * S(5);
  } else {
    scaling[1] = -1.0 / 16 * S(1) + 1.0 / 8 * S(2) + 13.0 / 16 * S(3) + 1.0 / 4 * S(4) -
                 1.0 / 8 * S(5);
    for (int j = 3; j <= d - 1; ++j) {
      const int i = 2 * j - 1;
      scaling[j - 1] = -1.0 / 8 * S(i - 2) + 1.0 / 4 * S(i - 1) + 3.0 / 4 * S(i) +
                       1.0 / 4 * S(i + 1) - 1.0 / 8 * S(i + 2);
    }
    scaling[d - 1] = -1.0 / 8 * S(m - 4) + 1.0 / 4 * S(m - 3) + 13.0 / 16 * S(m - 2) +
                     1.0 / 8 * S(m - 1) - 1.0 / 16 * S(m);
  }
  for (int j = 0; j <= d; ++j) scaling[j] *= kSqrt2;
}

// Undoes ScaleDec. Every scaling row above equals the odd sample s_(2j-1)
// plus a multiple of the neighbouring wavelet coefficients (a lifting step):
// s_(2j-1) + left_j * w_(j-1) + right_j * w_j. Subtracting that update gives
// the odd samples back; the even samples follow from the wavelet rows.
void ScaleRec(const double* coefficients, int m, int level, double* s) {
  const int d = (m - 1) / 2;
  const double* scaling = coefficients;
  const double* wavelet = coefficients + d + 1;
  auto w = [wavelet, d](int k) { return k >= 1 && k <= d ? wavelet[k - 1] : 0.0; };
  for (int j = 1; j <= d + 1; ++j) {
    double left = 0.25;
    double right = 0.25;
    if (j == 1) {
      left = 0.0;
      right = 0.75;
    } else if (j == d + 1) {
      left = 0.75;
      right = 0.0;
    } else if (level == 2) {
      left = 0.125;
      right = 0.125;
    } else if (j == 2) {
      left = 0.125;
    } else if (j == d) {
      right = 0.125;
    }
    s[2 * j - 2] = scaling[j - 1] / kSqrt2 - left * w(j - 1) - right * w(j);
  }
  for (int k = 1; k <= d; ++k) {
    s[2 * k - 1] = wavelet[k - 1] + (s[2 * k - 2] + s[2 * k]) / 2.0;
  }
}

} // namespace

void haarTransform(double* values, int n, int direction) {
  if (!isPowerOfTwo(n)) {
    throw std::invalid_argument("haarTransform: the length " + std::to_string(n) +
                                " is no power of two");
  }
  std::vector<double> scratch(n);
  if (direction >= 0) {
    for (int d = n; d >= 2; d /= 2) {
      const int half = d / 2;
      for (int j = 0; j < half; ++j) {
        scratch[j] = (values[2 * j] + values[2 * j + 1]) * kInvSqrt2;
        scratch[half + j] = (values[2 * j] - values[2 * j + 1]) * kInvSqrt2;
      }
      for (int j = 0; j < d; ++j) values[j] = scratch[j];
    }
  } else {
    for (int d = 2; d <= n; d *= 2) {
      const int half = d / 2;
      for (int j = 0; j < half; ++j) {
        scratch[2 * j] = (values[j] + values[half + j]) * kInvSqrt2;
        scratch[2 * j + 1] = (values[j] - values[half + j]) * kInvSqrt2;
      }
      for (int j = 0; j < d; ++j) values[j] = scratch[j];
    }
  }
}

void hat_fwt(double* data, int n, int direction) {
  const int scale = n >= 1 ? static_cast<int>(std::floor(std::log2(n))) : 0;
  if (n < 3 || n - 1 != (1 << scale)) {
    throw std::invalid_argument(std::string("\n Error in routine hat_fwt: wrong length of data "
                                            "vector") +
                                "\n scale = " + std::to_string(scale) +
                                ", n = " + std::to_string(n) +
                                ", isign = " + std::to_string(direction));
  }
  std::vector<double> scratch(n);
  if (direction >= 0) {
    for (int level = scale; level >= 2; --level) {
      const int m = (1 << level) + 1;
      ScaleDec(data, m, level, scratch.data());
      for (int i = 0; i < m; ++i) data[i] = scratch[i];
    }
  } else {
    for (int level = 2; level <= scale; ++level) {
      const int m = (1 << level) + 1;
      ScaleRec(data, m, level, scratch.data());
      for (int i = 0; i < m; ++i) data[i] = scratch[i];
    }
  }
}
