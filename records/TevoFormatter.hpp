// The base of the indented result formatters and the three generic
// formatters they share: a list of doubles, a map and a matrix.
//
// A record formatter reads its record where it is (HeldRecord.hpp: a record
// it is built over must outlive it, a temporary it takes over) and holds an
// indentation; it writes its own lines beginning with `indent` spaces, and
// renders a nested record by building that record's formatter with a deeper
// indentation, which writes into the same text. The text is made once, in
// one string of its exact length (textOfExactLength): a result at the limits
// of a call has gigabytes of it, which neither the records nor the text of a
// nested record are copied for. Every formatter writes as into a stream of
// its own: in the default format state, whatever the state of the text it
// writes into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "records/HeldRecord.hpp"
#include "tevo/OutputFormatter.hpp"

class TevoFormatter : public OutputFormatter {
 public:
  // The values that stand for the absence of a bound.
  static constexpr double noLowerBound = -1e300;
  static constexpr double noUpperBound = 1e300;

  explicit TevoFormatter(std::uint32_t indent) : indent(indent), target(&stream) {}

  // The text of one rendering, held once; every call renders anew. A text
  // that could not be held raises std::runtime_error, and never returns
  // part of it.
  std::string toString() override;
  // Renders into `text` (format() with `text` as the stream it writes
  // into), in the default format state; `text`'s state is as it was
  // afterwards.
  void writeTo(std::ostream& text);

 protected:
  // Where format() writes: the text being made.
  std::ostream& out() { return *target; }
  // `indent` + `extra` spaces.
  std::string indentation(std::uint32_t extra = 0) const {
    return std::string(indent + extra, ' ');
  }
  // One line end; the flush is invisible on a string stream but keeps the
  // text complete should the stream ever be a file.
  void endLine() {
    out() << '\n';
    out().flush();
  }
  // Writes the text of formatter F built over `record` with indentation
  // `blockIndent`, unchanged.
  template <class F, class Record>
  void insertBlock(std::uint32_t blockIndent, const Record& record) {
    F block(record, blockIndent);
    block.writeTo(out());
  }
  // Whether a numbered block is followed by a line end of its own.
  enum class AfterBlock { kNothing, kLineEnd };
  // For each record, numbered from 1: a line of `labelIndent` more spaces,
  // `label` and the number; then the block of F over the record, `blockIndent`
  // spaces deeper than this formatter.
  template <class F, class Record>
  void insertNumberedBlocks(const std::vector<Record>& records, const char* label,
                            std::uint32_t labelIndent, std::uint32_t blockIndent,
                            AfterBlock after) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      out() << indentation(labelIndent) << label << k + 1;
      endLine();
      insertBlock<F>(indent + blockIndent, records[k]);
      if (after == AfterBlock::kLineEnd) {
        endLine();
      }
    }
  }
  // "Bounds: [lower,upper]", with -inf and inf for the values that stand for
  // no bound.
  void writeBoundPair(double lowerBound, double upperBound);
  // The lower bound followed by "," and the upper bound, each a number or
  // -inf / inf.
  void writeBoundValues(double lowerBound, double upperBound);

  std::uint32_t indent;

 private:
  std::ostream* target;
};

// A list of doubles as "(e0,e1,...)", each as %.15e; "()" when empty. Holds
// no copy: the vector it is built from must outlive it.
template <typename T>
class FieldFormatter : public OutputFormatter {
 public:
  explicit FieldFormatter(const std::vector<T>& values)
      : first(values.empty() ? nullptr : values.data()),
        count(static_cast<std::uint32_t>(values.size())) {}

  void format() override;

 private:
  const T* first;
  std::uint32_t count;
};

extern template class FieldFormatter<double>;

// The text of FieldFormatter<double> over `values`.
std::string fieldText(const std::vector<double>& values);

// The text of FieldFormatter<double> written into a stream (`out << field(v)`),
// `out`'s format state as it was afterwards. `values` must outlive the
// expression.
struct Field {
  const std::vector<double>& values;
};
inline Field field(const std::vector<double>& values) {
  return Field{values};
}
std::ostream& operator<<(std::ostream& out, const Field& field);

// One line per row: the indentation and the row as a field. An empty matrix
// gives no text.
class DoubleVectorMatrixFormatter : public TevoFormatter {
 public:
  using Matrix = std::vector<std::vector<double>>;
  DoubleVectorMatrixFormatter(const Matrix& matrix, std::uint32_t indent)
      : TevoFormatter(indent), matrix(matrix) {}
  DoubleVectorMatrixFormatter(Matrix&& matrix, std::uint32_t indent)
      : TevoFormatter(indent), matrix(std::move(matrix)) {}
  void format() override;

 private:
  HeldRecord<Matrix> matrix;
};

// One line "key->value" per entry in ascending key order. An empty map gives
// no text.
template <typename K, typename V>
class MapFormatter : public TevoFormatter {
 public:
  MapFormatter(const std::map<K, V>& entries, std::uint32_t indent)
      : TevoFormatter(indent), entries(entries) {}
  MapFormatter(std::map<K, V>&& entries, std::uint32_t indent)
      : TevoFormatter(indent), entries(std::move(entries)) {}

  void format() override {
    for (const auto& [key, value] : entries.get()) {
      out() << indentation() << key << "->" << value;
      endLine();
    }
  }

 private:
  HeldRecord<std::map<K, V>> entries;
};
