#include "records/TevoFormatter.hpp"

#include <ios>

#include "core/WholeText.hpp"

namespace {

// Digits after the decimal point of each element of a field.
constexpr int kFieldPrecision = 15;

// Sets a stream to the format state of a new one and, when it goes, back to
// the state it had: a formatter writes as into a stream of its own.
class DefaultFormat {
 public:
  explicit DefaultFormat(std::ostream& stream)
      : stream(stream), flags(stream.flags()), precision(stream.precision()),
        width(stream.width()), fill(stream.fill()) {
    // What std::basic_ios::init sets.
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.precision(6);
    stream.width(0);
    stream.fill(' ');
  }
  ~DefaultFormat() {
    stream.flags(flags);
    stream.precision(precision);
    stream.width(width);
    stream.fill(fill);
  }
  DefaultFormat(const DefaultFormat&) = delete;
  DefaultFormat& operator=(const DefaultFormat&) = delete;

 private:
  std::ostream& stream;
  std::ios_base::fmtflags flags;
  std::streamsize precision;
  std::streamsize width;
  char fill;
};

// The elements as "(e0,e1,...)", each in %.15e.
template <typename T>
void writeField(std::ostream& out, const T* first, std::uint32_t count) {
  const DefaultFormat fresh(out);
  out << std::scientific;
  out.precision(kFieldPrecision);
  out << "(";
  for (std::uint32_t k = 0; k < count; ++k) {
    if (k > 0) {
      out << ",";
    }
    out << first[k];
  }
  out << ")";
}

}  // namespace

std::string TevoFormatter::toString() {
  return textOfExactLength([this](std::ostream& text) { writeTo(text); }, "the formatter's text");
}

void TevoFormatter::writeTo(std::ostream& text) {
  // Whatever format() raises, the formatter writes into its own stream
  // again and `text` keeps its state.
  struct Target {
    std::ostream*& target;
    std::ostream* own;
    ~Target() { target = own; }
  } restore{target, &stream};
  const DefaultFormat fresh(text);
  target = &text;
  format();
}

void TevoFormatter::writeBoundPair(double lowerBound, double upperBound) {
  out() << "Bounds: [";
  writeBoundValues(lowerBound, upperBound);
  out() << "]";
}

void TevoFormatter::writeBoundValues(double lowerBound, double upperBound) {
  if (lowerBound <= noLowerBound) {
    out() << "-inf";
  } else {
    out() << lowerBound;
  }
  out() << ",";
  if (upperBound >= noUpperBound) {
    out() << "inf";
  } else {
    out() << upperBound;
  }
}

template <typename T>
void FieldFormatter<T>::format() {
  writeField(stream, first, count);
}

template class FieldFormatter<double>;

std::string fieldText(const std::vector<double>& values) {
  FieldFormatter<double> field(values);
  return field.toString();
}

std::ostream& operator<<(std::ostream& out, const Field& field) {
  writeField(out, field.values.data(), static_cast<std::uint32_t>(field.values.size()));
  return out;
}

void DoubleVectorMatrixFormatter::format() {
  for (const std::vector<double>& row : matrix.get()) {
    out() << indentation() << field(row);
    endLine();
  }
}
