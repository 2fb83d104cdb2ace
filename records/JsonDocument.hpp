// The scheme shared by the input and the result documents (InputDocument.hpp,
// OutputDocument.hpp), and the writer that puts their text straight onto a
// stream.
//
// Every field of a record is one JSON value placed at a dotted key path
// below the record's key. Key paths are built from the writers' literal
// names and decimal indices only, never from the data, so a name holding a
// "." adds no level. The members of every object appear in byte order of
// their keys, whatever order a writer names them in: "stagesSize" precedes
// "stages_0", and "stages_10" precedes "stages_2".
//
// Composite fields, with f the field:
// - vector of records: the object f holds fSize, the count (unsigned), and
//   element i as the object f_i;
// - map: the object f holds fSize, the count, and entry k (in ascending key
//   order) as the string "key|value" at f_k; neither part is escaped;
// - vector of vectors: the object f holds fSize, the count, and row i as the
//   array f_i.
//
// The text is that of nlohmann json's pretty printer with an indent of four
// (the documents were once built as its trees and printed by it; hosts read
// them as that text): each level indented by four copies of the stream's
// fill character, "key": value, members and elements one per line, "{}" and
// "[]" when empty, strings with the JSON escapes for the quote, the
// backslash and the characters below 32, other bytes as they are, numbers
// in the library's shortest form that reads back to the same double (1.0,
// 0.001, 1e-05, 1e+300), null for NaN and the infinities, and no line end
// after the last brace. Byte sequences that are not valid UTF-8 are written
// as U+FFFD, so the text is always valid JSON.
//
// Nothing is built as a tree of the whole record: a writer holds the keys
// of the one record it writes and writes its arrays, matrices and vectors
// of records element by element, so a document costs little beyond its
// text, and when an allocation fails the unwinding frees what it holds
// without allocating anything.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Writes one JSON text, token by token, to a stream. Values go where a value
// is expected: as the document, after key(), or as an element of an array.
// The text passes through a buffer of the writer's own; finish() hands the
// rest to the stream.
class JsonWriter {
 public:
  // Indents with the stream's fill character; a width left on the stream
  // is cleared, so it pads nothing.
  explicit JsonWriter(std::ostream& out);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void beginObject();
  void key(const std::string& name);
  void endObject();
  void beginArray();
  void endArray();

  void null();
  void boolean(bool value);
  // The shortest text that reads back to `value`; null when it is not finite.
  void number(double value);
  void integer(long long value);
  void unsignedInteger(unsigned long long value);
  void string(const std::string& text);
  // An array of numbers.
  void numbers(const std::vector<double>& values);
  // The number, or null when unset.
  void optionalNumber(const std::optional<double>& value);

  // Hands the buffered text to the stream. Raises JsonWriter::StreamFailed
  // when the stream has failed (a file that could not take the text, a
  // string stream that could not grow): the text it holds breaks off, and
  // writing on would only cost time.
  void finish();

  struct StreamFailed {};

 private:
  // Before a member or an element: the line break and the indent.
  void separate();
  // `text` between quotes, escaped.
  void quoted(const std::string& text);
  void put(char c) {
    if (used == sizeof buffer) flush();
    buffer[used++] = c;
  }
  void put(const char* text, std::size_t length);
  void indent(std::size_t levels);
  void flush();

  std::ostream& out;
  char fill;
  // Per open object or array: whether it has a member yet.
  std::vector<bool> open;
  // Whether the next value follows a key on its line.
  bool afterKey = false;
  char buffer[16384];
  std::size_t used = 0;
};

// Writes one value of a document.
using JsonValueWriter = std::function<void(JsonWriter&)>;

// The members of one JSON object, each placed at a dotted path below it as a
// record writer names them and written when the object is, in byte order of
// the keys. Intermediate objects are made on the way; a path set twice keeps
// the later value. Values are written by functions that read the record
// when the object is written, so the record must outlive write().
class JsonObject {
 public:
  void set(const std::string& path, JsonValueWriter value);
  // A run of members of the object at `path`'s parent, written by `members`
  // (with JsonWriter::key before each value), whose keys all begin with the
  // last segment of `path` and sort among the other keys as that segment
  // does. For a result's history, whose entries sit beside its count.
  void setMembers(const std::string& path, JsonValueWriter members);
  void write(JsonWriter& writer) const;

 private:
  struct Node {
    std::string name;
    std::vector<Node> children;
    JsonValueWriter value;  // none for an object of children
    bool isRun = false;
  };
  Node& place(const std::string& path);
  static void writeNode(JsonWriter& writer, const Node& node);

  Node root;
};

// Values for JsonObject::set.
namespace json_value {

JsonValueWriter number(double value);
JsonValueWriter integer(long long value);
JsonValueWriter count(unsigned long long value);
JsonValueWriter flag(bool value);
JsonValueWriter text(std::string value);
// Read when written: `values` must outlive the object.
JsonValueWriter numbers(const std::vector<double>& values);
JsonValueWriter optionalNumber(const std::optional<double>& value);
// One array holding an array of numbers per row.
JsonValueWriter arrayOfArrays(const std::vector<std::vector<double>>& rows);

// The object of a vector of records, `field`Size and `field`_i, element i
// written by `writeElement(writer, element)` as an object of its own.
template <class Record, class Writer>
JsonValueWriter records(std::string field, const std::vector<Record>& elements,
                        Writer writeElement);
// The object of a map: `field`Size and "key|value" at `field`_k; integers
// in decimal.
JsonValueWriter entries(std::string field, const std::map<std::string, std::string>& map);
JsonValueWriter entries(std::string field, const std::map<std::string, int>& map);
JsonValueWriter entries(std::string field, const std::map<int, int>& map);
// The object of a vector of vectors: `field`Size and row i as the array
// `field`_i.
JsonValueWriter rows(std::string field, const std::vector<std::vector<double>>& rows);

}  // namespace json_value

// Calls `visit(i)` for i = 0 .. count - 1 in the byte order of their
// decimal texts (0, 1, 10, 100, 11, ..., 2, ...): the order of the members
// f_0 .. f_(count - 1) of an object.
void forEachIndexInTextOrder(std::size_t count, const std::function<void(std::size_t)>& visit);

template <class Record, class Writer>
JsonValueWriter json_value::records(std::string field, const std::vector<Record>& elements,
                                    Writer writeElement) {
  return [field = std::move(field), &elements, writeElement](JsonWriter& writer) {
    writer.beginObject();
    writer.key(field + "Size");
    writer.unsignedInteger(elements.size());
    const std::string prefix = field + "_";
    forEachIndexInTextOrder(elements.size(), [&](std::size_t i) {
      writer.key(prefix + std::to_string(i));
      writeElement(writer, elements[i]);
    });
    writer.endObject();
  };
}

// The names the record writers give the enums they hold themselves. The
// input and the result records each have their own enum types with the same
// values, so these take the value as an int. A value outside the table raises
// EnumException naming the enum ("RunningMode", "IntegratorType", ...).
namespace JsonEnumName {
std::string runningMode(int value);
std::string integratorType(int value);
std::string integrationOrder(int value);
std::string constraintType(int value);
std::string parameterType(int value);
std::string parameterSensitivityType(int value);
std::string approximationType(int value);
std::string optimizationMode(int value);
std::string adaptiveStrategy(int value);
// "MAVO", "MAVO2", "FMI"; any other value gives the empty string and no
// exception, so an unknown model type never stops a document.
std::string esoType(int value);
// The value of EsoType that carries a relative FMU tolerance.
constexpr int kEsoTypeFmi = 2;
}  // namespace JsonEnumName

// Writes a document with `writeRoot`, which writes the record's object,
// under `rootPath` ("debug.input" or "debug.output"), to `out`. A stream
// that fails on the way is left failed, with the text broken off; the
// caller looks at it.
void writeJsonDocument(std::ostream& out, const std::string& rootPath,
                       const JsonValueWriter& writeRoot);
