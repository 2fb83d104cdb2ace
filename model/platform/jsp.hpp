#pragma once

// Sparsity-pattern number. Stand-in for the `jsp` type of the Kelvra library,
// which is not available on this platform; it offers what a model library's
// `jsp_res` and the structure analysis need and nothing more.
//
// A jsp carries a value and an ascending set of variable indices: the
// variables the value depends on. Sums and differences unite the sets. Both
// the model library and this system compile this header, so the layout is
// the same on both sides.

#include <algorithm>
#include <iterator>
#include <vector>

class jsp {
 public:
  jsp() = default;
  jsp(const jsp&) = default;
  jsp& operator=(const jsp&) = default;

  /// A constant: the value, no dependencies.
  jsp& operator=(double v) {
    value = v;
    indexSet.clear();
    return *this;
  }

  double getValue() const { return value; }
  /// Ascending, without repetitions.
  const std::vector<int>& getIndices() const { return indexSet; }
  int getNumIndices() const { return static_cast<int>(indexSet.size()); }
  /// Makes the number depend on exactly one variable.
  void setIndex(int index) { indexSet.assign(1, index); }

  /// A number with the value v and the union of the two sets.
  static jsp unite(double v, const jsp& a, const jsp& b) {
    jsp result;
    result.value = v;
    result.indexSet.reserve(a.indexSet.size() + b.indexSet.size());
    std::set_union(a.indexSet.begin(), a.indexSet.end(), b.indexSet.begin(), b.indexSet.end(),
                   std::back_inserter(result.indexSet));
    return result;
  }

  friend jsp operator+(const jsp& a, const jsp& b) { return unite(a.value + b.value, a, b); }
  friend jsp operator-(const jsp& a, const jsp& b) { return unite(a.value - b.value, a, b); }

 private:
  double value = 0.0;
  std::vector<int> indexSet;
};
