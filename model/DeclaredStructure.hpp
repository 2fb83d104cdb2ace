// What a model declares of its size before it builds its structure.
#pragma once

#include <functional>
#include <string>

/// The size of the structure a model will build, read from what it declares
/// (an FMU's model description) before any of it is built, so that a caller
/// can refuse a model that will not fit before it costs the memory and time
/// of building it. The counts are those the built model reports.
struct DeclaredStructure {
  /// The model as its messages name it: for an FMU, "the FMU '<path>'".
  std::string model;
  long long states = 0;
  long long parameters = 0;
  /// Nonzeros of dF/d(x, p).
  unsigned long long nonZeros = 0;
  /// The nonzeros of the widest equation of dF/d(x, p): the columns of
  /// that row must all differ in colour, so a column colouring has at least
  /// as many colours.
  long long widestRow = 0;
  /// What makes the structure as large as it is, in the model's own words
  /// (for an FMU, the derivatives and outputs that carry no "dependencies"
  /// attribute), and what would make it smaller; both empty where the model
  /// lists its structure entry by entry.
  std::string dense;
  std::string remedy;
};

/// Gets a model's declared structure before it is built, and refuses it by
/// raising.
using DeclaredStructureCheck = std::function<void(const DeclaredStructure&)>;
