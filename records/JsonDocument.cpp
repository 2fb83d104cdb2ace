#include "records/JsonDocument.hpp"

#include <sstream>

#include "records/EnumNames.hpp"

void setJsonPath(nlohmann::json& document, const std::string& path, nlohmann::json value) {
  // operator[] turns a null node into an object and inserts a missing member
  // as null; it raises type_error on any other kind of node.
  nlohmann::json* node = &document;
  std::istringstream segments(path);
  std::string segment;
  while (std::getline(segments, segment, '.')) {
    node = &(*node)[segment];
  }
  *node = std::move(value);
}

nlohmann::json optionalToJson(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json matrixToJson(const std::vector<std::vector<double>>& rows) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::vector<double>& row : rows) {
    array.push_back(row);
  }
  return array;
}

namespace {

std::string entryText(const std::string& key) {
  return key;
}
std::string entryText(int key) {
  return std::to_string(key);
}

template <class Key, class Value>
void addEntriesToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                      const std::map<Key, Value>& entries) {
  const std::string base = prefix + "." + field + "." + field;
  setJsonPath(document, base + "Size", entries.size());
  std::size_t k = 0;
  for (const auto& [key, value] : entries) {
    setJsonPath(document, base + "_" + std::to_string(k++),
                entryText(key) + "|" + entryText(value));
  }
}

}  // namespace

void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<std::string, std::string>& entries) {
  addEntriesToJson(document, prefix, field, entries);
}

void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<std::string, int>& entries) {
  addEntriesToJson(document, prefix, field, entries);
}

void addMapToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                  const std::map<int, int>& entries) {
  addEntriesToJson(document, prefix, field, entries);
}

void addMatrixToJson(nlohmann::json& document, const std::string& prefix, const std::string& field,
                     const std::vector<std::vector<double>>& rows) {
  const std::string base = prefix + "." + field + "." + field;
  setJsonPath(document, base + "Size", rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    setJsonPath(document, base + "_" + std::to_string(i), rows[i]);
  }
}

void writeJsonDocument(std::ostream& out, const nlohmann::json& document) {
  // The library's stream operator would raise type_error on a string that is
  // not valid UTF-8, possibly after part of the document has gone out; names
  // and paths come from the host and may be in any encoding. Serialising
  // with the replacing handler writes U+FFFD for each such byte sequence and
  // is otherwise the stream operator's text (indent char from the stream's
  // fill, non-ASCII bytes unescaped).
  // A width left on the stream would pad the whole text; the stream
  // operator resets it as well.
  out.width(0);
  out << document.dump(4, out.fill(), false, nlohmann::json::error_handler_t::replace);
}

namespace JsonEnumName {
namespace {

const char* const kRunningModeNames[] = {"SIMULATION", "SINGLE_SHOOTING", "MULTIPLE_SHOOTING",
                                         "SENSITIVITY_INTEGRATION"};
const char* const kIntegratorTypeNames[] = {"LUMO", "LIMEX", "IDAS"};
const char* const kIntegrationOrderNames[] = {"ZEROTH", "FIRST_FORWARD", "FIRST_REVERSE",
                                              "SECOND_REVERSE"};
const char* const kConstraintTypeNames[] = {"PATH", "POINT", "ENDPOINT", "MULTIPLE_SHOOTING"};
const char* const kParameterTypeNames[] = {"INITIAL", "TIME_INVARIANT", "PROFILE", "DURATION"};
const char* const kParameterSensitivityTypeNames[] = {"FULL", "FRACTIONAL", "NO"};
const char* const kApproximationTypeNames[] = {"PIECEWISE_CONSTANT", "PIECEWISE_LINEAR"};
const char* const kOptimizationModeNames[] = {"Minimize", "Maximize"};
const char* const kAdaptiveStrategyNames[] = {"NOADAPTATION", "ADAPTATION", "STRUCTURE_DETECTION",
                                              "ADAPT_STRUCTURE"};
const char* const kEsoTypeNames[] = {"MAVO", "MAVO2", "FMI"};

}  // namespace

std::string runningMode(int value) {
  return enumName(value, kRunningModeNames, "RunningMode");
}

std::string integratorType(int value) {
  return enumName(value, kIntegratorTypeNames, "IntegratorType");
}

std::string integrationOrder(int value) {
  return enumName(value, kIntegrationOrderNames, "IntegrationOrder");
}

std::string constraintType(int value) {
  return enumName(value, kConstraintTypeNames, "ConstraintType");
}

std::string parameterType(int value) {
  return enumName(value, kParameterTypeNames, "ParameterType");
}

std::string parameterSensitivityType(int value) {
  return enumName(value, kParameterSensitivityTypeNames, "ParameterSensitivityType");
}

std::string approximationType(int value) {
  return enumName(value, kApproximationTypeNames, "ApproximationType");
}

std::string optimizationMode(int value) {
  return enumName(value, kOptimizationModeNames, "OptimizationMode");
}

std::string adaptiveStrategy(int value) {
  return enumName(value, kAdaptiveStrategyNames, "AdaptiveStrategy");
}

std::string esoType(int value) {
  return enumTextOrEmpty(value, kEsoTypeNames);
}

}  // namespace JsonEnumName
