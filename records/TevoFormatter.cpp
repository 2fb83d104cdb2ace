#include "records/TevoFormatter.hpp"

#include <ios>

namespace {

// Digits after the decimal point of each element of a field.
constexpr int kFieldPrecision = 15;

}  // namespace

void TevoFormatter::writeBoundPair(double lowerBound, double upperBound) {
  stream << "Bounds: [";
  writeBoundValues(lowerBound, upperBound);
  stream << "]";
}

void TevoFormatter::writeBoundValues(double lowerBound, double upperBound) {
  if (lowerBound <= noLowerBound) {
    stream << "-inf";
  } else {
    stream << lowerBound;
  }
  stream << ",";
  if (upperBound >= noUpperBound) {
    stream << "inf";
  } else {
    stream << upperBound;
  }
}

template <typename T>
void FieldFormatter<T>::format() {
  stream << std::scientific;
  stream.precision(kFieldPrecision);
  stream << "(";
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k > 0) {
      stream << ",";
    }
    stream << first[k];
  }
  stream << ")";
}

template class FieldFormatter<double>;

std::string fieldText(const std::vector<double>& values) {
  FieldFormatter<double> field(values);
  return field.toString();
}

void DoubleVectorMatrixFormatter::format() {
  for (const std::vector<double>& row : matrix) {
    stream << indentation() << fieldText(row);
    endLine();
  }
}
