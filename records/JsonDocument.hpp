// The scheme shared by the input and the result documents (InputDocument.hpp,
// OutputDocument.hpp): every field of a record is one JSON value placed at a
// dotted key path, and the finished tree is pretty-printed.
//
// Key paths are built from the writers' literal suffixes and decimal indices
// only, never from the data, so a name holding a "." adds no level. Objects
// keep their members in byte order of the keys (the plain nlohmann::json), so
// the order in which a writer sets keys never shows in the text: "stagesSize"
// precedes "stages_0", and "stages_10" precedes "stages_2".
//
// Composite fields, with p the key prefix of the container and f the field:
// - vector of records: p.f.fSize holds the count (unsigned), element i is
//   written under p.f.f_i;
// - map: p.f.fSize holds the count, entry k (in ascending key order) is the
//   string "key|value" at p.f.f_k; neither part is escaped;
// - vector of vectors: p.f.fSize holds the count, row i is the array p.f.f_i.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// Places `value` at the dotted `path` of `document`, creating objects on the
// way. The path is split at every "." as std::getline would split it: an empty
// path replaces the whole document, a leading dot or two dots in a row give an
// empty member name, a final dot adds nothing. A node on the way that holds a
// value other than an object or null raises nlohmann::json::type_error.
// Writing a path again keeps the later value.
void setJsonPath(nlohmann::json& document, const std::string& path, nlohmann::json value);

// A number, or null when unset.
nlohmann::json optionalToJson(const std::optional<double>& value);

// A list of arrays of numbers, one per row.
nlohmann::json matrixToJson(const std::vector<std::vector<double>>& rows);

// Writes the size member of a vector field and then each element through
// `writeElement(element, elementPrefix)`, in index order.
template <class Record, class Writer>
void addVectorToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                     const std::vector<Record>& elements, Writer&& writeElement) {
  const std::string base = prefix + "." + field + "." + field;
  setJsonPath(document, base + "Size", elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    writeElement(elements[i], base + "_" + std::to_string(i));
  }
}

// The name, bounds and scalings that parameters and constraints of both
// records share: ".name", ".lowerBound", ".upperBound", ".lowerScaling" and
// ".upperScaling" (null when unset).
template <class Record>
void addNameAndBoundsToJson(nlohmann::json& document, const std::string& prefix,
                            const Record& record) {
  setJsonPath(document, prefix + ".name", record.name);
  setJsonPath(document, prefix + ".lowerBound", record.lowerBound);
  setJsonPath(document, prefix + ".upperBound", record.upperBound);
  setJsonPath(document, prefix + ".lowerScaling", optionalToJson(record.lowerScaling));
  setJsonPath(document, prefix + ".upperScaling", optionalToJson(record.upperScaling));
}

// A map field as its size member and one "key|value" string per entry, in
// ascending key order; integers in decimal.
void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<std::string, std::string>& entries);
void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<std::string, int>& entries);
void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<int, int>& entries);

// A vector-of-vectors field as its size member and one array per row.
void addMatrixToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                     const std::vector<std::vector<double>>& rows);

// Pretty-prints `document` with an indent of four copies of the stream's
// fill character, members in key order, no newline after the closing brace.
// Numbers that are not finite are written as null. Bytes of a string or key
// that are not valid UTF-8 are written as U+FFFD, so the text is always valid
// JSON and nothing is thrown while writing.
void writeJsonDocument(std::ostream& out, const nlohmann::json& document);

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
