/*
 * Streams pretty-printed JSON in two layers. JsonWriter emits tokens into a fixed buffer, adds
 * commas, newlines and indents from a stack of open containers, and flushes to the stream whenever
 * the buffer fills. JsonObject collects dotted key paths into a tree of nodes whose values are
 * JsonValueWriter closures, and writes each object's members sorted by name. mapEntries and rows
 * spell a map or list as a Size member plus field_k members ordered by the text of k, so those
 * objects also come out in byte order of their keys.
 */
#include "records/JsonDocument.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "records/EnumNames.hpp"

// ------------------------------------------------------------------ writer

JsonWriter::JsonWriter(std::ostream& out) : out(out), fill(out.fill()) {
  // indent repeats the fill character read from the stream here, which is a space on a stream
  // whose fill was never changed.
  out.width(0);
}

// Copies in chunks that fit the free part of the buffer and flushes only when the buffer is full,
// so text longer than the buffer still goes out in order. A zero length writes nothing.
void JsonWriter::put(const char* text, std::size_t length) {
  while (length > 0) {
    if (used == sizeof buffer) flush();
    const std::size_t part = std::min(length, sizeof buffer - used);
    std::memcpy(buffer + used, text, part);
    used += part;
    text += part;
    length -= part;
  }
}

void JsonWriter::indent(std::size_t levels) {
  std::size_t count = levels * 4;
  while (count > 0) {
    if (used == sizeof buffer) flush();
    const std::size_t part = std::min(count, sizeof buffer - used);
    std::memset(buffer + used, fill, part);
    used += part;
    count -= part;
  }
}

// used drops to 0 even when the write fails. StreamFailed then unwinds the whole write at once,
// and writeJsonDocument catches it.
void JsonWriter::flush() {
  if (used > 0) out.write(buffer, static_cast<std::streamsize>(used));
  used = 0;
  if (!out) throw StreamFailed{};
}

void JsonWriter::finish() {
  flush();
}

// Called before every key, value and container start. Right after a key nothing is added, so the
// value follows ": " on the same line; at top level nothing precedes the first value.
void JsonWriter::separate() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (open.empty()) return;
  // The pretty printer: "{" or "[" then a line per member, "," ending all
  // but the last.
  if (open.back())
    put(",\n", 2);
  else
    put('\n');
  open.back() = true;
  indent(open.size());
}

// An object holding key a with integer 1 at top level is written as "{", a newline, four fills,
// "a": 1, a newline, "}".
void JsonWriter::beginObject() {
  separate();
  put('{');
  open.push_back(false);
}

void JsonWriter::key(const std::string& name) {
  separate();
  quoted(name);
  put(": ", 2);
  afterKey = true;
}

// Pops before indenting, so the closing brace lines up with the depth of the enclosing container,
// column 0 at top level. An object that got no member closes as {}.
void JsonWriter::endObject() {
  const bool members = open.back();
  open.pop_back();
  if (members) {
    put('\n');
    indent(open.size());
  }
  put('}');
}

void JsonWriter::beginArray() {
  separate();
  put('[');
  open.push_back(false);
}

void JsonWriter::endArray() {
  const bool elements = open.back();
  open.pop_back();
  if (elements) {
    put('\n');
    indent(open.size());
  }
  put(']');
}

void JsonWriter::null() {
  separate();
  put("null", 4);
}

void JsonWriter::boolean(bool value) {
  separate();
  if (value)
    put("true", 4);
  else
    put("false", 5);
}

void JsonWriter::number(double value) {
  separate();
  if (!std::isfinite(value)) {
    put("null", 4);
    return;
  }
  // The routine nlohmann json's serializer writes a double with (Grisu2,
  // then "1.0", "0.001", "1e-05", "1e+300"): the same digits, not merely
  // an equally short form.
  char digits[64];
  const char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  put(digits, static_cast<std::size_t>(end - digits));
}

void JsonWriter::integer(long long value) {
  separate();
  // 24 characters hold the longest long long (20 with its sign) and the longest unsigned long long
  // (also 20), so to_chars always has room.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  put(digits, static_cast<std::size_t>(end.ptr - digits));
}

void JsonWriter::unsignedInteger(unsigned long long value) {
  separate();
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  put(digits, static_cast<std::size_t>(end.ptr - digits));
}

namespace {

// Printable ASCII but the quote and the backslash: written as it is.
bool needsNoEscape(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\';
  });
}

}  // namespace

void JsonWriter::string(const std::string& text) {
  separate();
  quoted(text);
}

void JsonWriter::quoted(const std::string& text) {
  if (needsNoEscape(text)) {
    put('"');
    put(text.data(), text.size());
    put('"');
    return;
  }
  // Escapes, non-ASCII text and broken UTF-8 (U+FFFD for each broken
  // sequence, as the library decodes them) by the library itself; names
  // and paths, so short.
  const std::string escaped =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  put(escaped.data(), escaped.size());
}

void JsonWriter::numbers(const std::vector<double>& values) {
  beginArray();
  for (double value : values) number(value);
  endArray();
}

void JsonWriter::optionalNumber(const std::optional<double>& value) {
  if (value)
    number(*value);
  else
    null();
}

// ------------------------------------------------------------------ object

JsonObject::Node& JsonObject::place(const std::string& path) {
  // Walks the path one dot-separated name at a time, reusing a child of that name or appending an
  // empty one, and returns the last node. For example, "a.b" on an empty root makes a, then b
  // under a.
  Node* node = &root;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = path.find('.', begin);
    const std::string name = path.substr(begin, dot == std::string::npos ? dot : dot - begin);
    auto found = std::find_if(node->children.begin(), node->children.end(),
                              [&name](const Node& child) { return child.name == name; });
    if (found == node->children.end()) {
      node->children.push_back(Node{name, {}, {}, false});
      found = node->children.end() - 1;
    }
    node = &*found;
    if (dot == std::string::npos) return *node;
    begin = dot + 1;
  }
}

// Replaces what the node held: children placed earlier under this path are dropped, so setting "a"
// after "a.b" leaves only a's value.
void JsonObject::set(const std::string& path, JsonValueWriter value) {
  Node& node = place(path);
  node.children.clear();
  node.value = std::move(value);
  node.isRun = false;
}

// The closure writes its own keys into the enclosing object instead of one value under a key. The
// node's name only fixes where those members go among its siblings.
void JsonObject::setMembers(const std::string& path, JsonValueWriter members) {
  Node& node = place(path);
  node.children.clear();
  node.value = std::move(members);
  node.isRun = true;
}

void JsonObject::write(JsonWriter& writer) const {
  writeNode(writer, root);
}

// Sorts the children by name in byte order, so the output does not depend on the order of set
// calls. A node with a value writes only that value, even if paths were placed below it later; a
// node without one becomes a nested object.
void JsonObject::writeNode(JsonWriter& writer, const Node& node) {
  std::vector<const Node*> members;
  members.reserve(node.children.size());
  for (const Node& child : node.children) members.push_back(&child);
  std::sort(members.begin(), members.end(),
            [](const Node* a, const Node* b) { return a->name < b->name; });
  writer.beginObject();
  for (const Node* member : members) {
    if (member->isRun) {
      member->value(writer);
      continue;
    }
    writer.key(member->name);
    if (member->value)
      member->value(writer);
    else
      writeNode(writer, *member);
  }
  writer.endObject();
}

// ------------------------------------------------------------------ values

void forEachIndexInTextOrder(std::size_t count, const std::function<void(std::size_t)>& visit) {
  // For count 12 the visits are 0, 1, 10, 11, 2, 3, ..., 9. 1 descends to 10 since 1 <= 11 / 10,
  // and 10 steps to 11. Then 12 exceeds last, so 11 drops to 1 and steps to 2.
  if (count == 0) return;
  visit(0);
  // 1 .. count - 1 in the order of their decimal texts: descend to the
  // next digit while the number stays below count, else step to the next
  // number that does not end in 9 and is below count, dropping digits.
  const std::size_t last = count - 1;
  std::size_t current = 1;
  for (std::size_t k = 1; k < count; ++k) {
    visit(current);
    if (current <= last / 10) {
      current *= 10;
      continue;
    }
    while (current % 10 == 9 || current + 1 > last) current /= 10;
    ++current;
  }
}

namespace json_value {

JsonValueWriter number(double value) {
  return [value](JsonWriter& writer) { writer.number(value); };
}

JsonValueWriter integer(long long value) {
  return [value](JsonWriter& writer) { writer.integer(value); };
}

JsonValueWriter count(unsigned long long value) {
  return [value](JsonWriter& writer) { writer.unsignedInteger(value); };
}

JsonValueWriter flag(bool value) {
  return [value](JsonWriter& writer) { writer.boolean(value); };
}

JsonValueWriter text(std::string value) {
  return [value = std::move(value)](JsonWriter& writer) { writer.string(value); };
}

// Captures the vector by reference, as arrayOfArrays, entries and rows do with their containers,
// so the container must outlive the closure's call. The scalar helpers and text keep copies.
JsonValueWriter numbers(const std::vector<double>& values) {
  return [&values](JsonWriter& writer) { writer.numbers(values); };
}

JsonValueWriter optionalNumber(const std::optional<double>& value) {
  return [value](JsonWriter& writer) { writer.optionalNumber(value); };
}

JsonValueWriter arrayOfArrays(const std::vector<std::vector<double>>& rows) {
  return [&rows](JsonWriter& writer) {
    writer.beginArray();
    for (const std::vector<double>& row : rows) writer.numbers(row);
    writer.endArray();
  };
}

namespace {

std::string entryText(const std::string& text) {
  return text;
}
std::string entryText(int value) {
  return std::to_string(value);
}

template <class Key, class Value>
JsonValueWriter mapEntries(std::string field, const std::map<Key, Value>& map) {
  return [field = std::move(field), &map](JsonWriter& writer) {
    writer.beginObject();
    writer.key(field + "Size");
    writer.unsignedInteger(map.size());
    // Entry k is the k-th in key order; the members come in the text
    // order of k, so the entries are looked up by position.
    std::vector<typename std::map<Key, Value>::const_iterator> positions;
    positions.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) positions.push_back(it);
    const std::string prefix = field + "_";
    forEachIndexInTextOrder(map.size(), [&](std::size_t k) {
      writer.key(prefix + std::to_string(k));
      writer.string(entryText(positions[k]->first) + "|" + entryText(positions[k]->second));
    });
    writer.endObject();
  };
}

}  // namespace

JsonValueWriter entries(std::string field, const std::map<std::string, std::string>& map) {
  return mapEntries(std::move(field), map);
}

JsonValueWriter entries(std::string field, const std::map<std::string, int>& map) {
  return mapEntries(std::move(field), map);
}

JsonValueWriter entries(std::string field, const std::map<int, int>& map) {
  return mapEntries(std::move(field), map);
}

// Same scheme as mapEntries, with each row written as a number array: rows {{1.5}, {}} under "A"
// give {"ASize": 2, "A_0": [1.5], "A_1": []}.
JsonValueWriter rows(std::string field, const std::vector<std::vector<double>>& rows) {
  return [field = std::move(field), &rows](JsonWriter& writer) {
    writer.beginObject();
    writer.key(field + "Size");
    writer.unsignedInteger(rows.size());
    const std::string prefix = field + "_";
    forEachIndexInTextOrder(rows.size(), [&](std::size_t i) {
      writer.key(prefix + std::to_string(i));
      writer.numbers(rows[i]);
    });
    writer.endObject();
  };
}

}  // namespace json_value

// rootPath is split on its dots like any key, so "debug.input" wraps the root in two objects.
// finish writes the last partial buffer; a failure there or earlier lands in the catch.
void writeJsonDocument(std::ostream& out, const std::string& rootPath,
                       const JsonValueWriter& writeRoot) {
  JsonWriter writer(out);
  JsonObject document;
  document.set(rootPath, writeRoot);
  try {
    document.write(writer);
    writer.finish();
  } catch (const JsonWriter::StreamFailed&) {
    // The stream stays failed; its text broke off.
  }
}

// ------------------------------------------------------------------ enums

namespace JsonEnumName {
namespace {

// Entry i of each table names enum value i, so the names must follow the enum's order.
const char* const kRunningModeNames[] = {"SIMULATION", "SINGLE_SHOOTING", "MULTIPLE_SHOOTING",
                                         "SENSITIVITY_INTEGRATION"};
const char* const kIntegratorTypeNames[] = {"LUMO", "LIMEX", "IDAS"};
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
  return enumToString(static_cast<UserInput::IntegratorInput::IntegrationOrder>(value));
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

// The one converter here that never throws: an unknown value gives the empty text, so checkEnums
// has nothing to check for eso.type.
std::string esoType(int value) {
  return enumTextOrEmpty(value, kEsoTypeNames);
}

}  // namespace JsonEnumName
