// The two discrete wavelet transforms of the wavelet grid refinement.
#pragma once

// Orthonormal Haar transform of values[0 .. n), in place; n must be a power of
// two (n = 1 leaves the value alone).
//
// Forward (direction >= 0): for d = n, n/2, ..., 2 the first d entries s are
// replaced by the averages (s_2j + s_2j+1)/sqrt(2) in places 0 .. d/2-1 and
// the details (s_2j - s_2j+1)/sqrt(2) in places d/2 + j. The result holds the
// scaling coefficient first and then the wavelet coefficients level by level,
// from coarse to fine. Backward (direction < 0) undoes it.
//
// Raises std::invalid_argument when n is not a power of two.
void haarTransform(double* values, int n, int direction);

// Biorthogonal hat (CDF 5/3, piecewise-linear) transform of the samples
// s_1 .. s_n, stored in data[0 .. n), in place. n - 1 must be 2^scale with
// scale = floor(log2 n) >= 1.
//
// Forward (direction >= 0): for scale, scale-1, ..., 2 one decomposition
// level turns s_1 .. s_m (m = 2^level + 1) into 2^(level-1) + 1 scaling
// coefficients (the low-pass analysis filter -1/8, 1/4, 3/4, 1/4, -1/8 times
// sqrt(2), with one-sided rows at the ends) followed by 2^(level-1) wavelet
// coefficients s_2k - (s_2k-1 + s_2k+1)/2. Afterwards s_1 .. s_3 are the
// level-1 scaling coefficients at 0, 0.5 and 1, followed by the wavelet
// coefficients level by level from coarse to fine. For n = 3 the samples are
// the coefficients. Backward (direction < 0) undoes it.
//
// Raises std::invalid_argument for a length the transform cannot decompose.
void hat_fwt(double* data, int n, int direction);
