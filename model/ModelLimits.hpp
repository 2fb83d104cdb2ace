// Bounds on the sizes a model may report.
#pragma once

#include <string>

/// The largest number of states, equations, parameters or conditions that a
/// model may report, and the largest number of variables (states and
/// parameters together): 2^26. Every model array is sized by one of these, so
/// a larger count means arrays of gigabytes from a broken or hostile model,
/// far beyond any real model.
constexpr long long kMaxModelCount = 1LL << 26;

/// Whether 0 <= count <= kMaxModelCount.
inline bool isModelCountInRange(long long count) { return count >= 0 && count <= kMaxModelCount; }

/// "a count must lie between 0 and 67108864", for messages.
inline std::string modelCountRange() {
  return "a count must lie between 0 and " + std::to_string(kMaxModelCount);
}
