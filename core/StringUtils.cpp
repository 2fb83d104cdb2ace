/*
 * Parses option texts with std::from_chars, which ignores the locale, after blanks are trimmed.
 * readOptionTexts gathers map entries under normalised keys and records the first duplicate.
 */
#include "core/StringUtils.hpp"

#include <charconv>
#include <string>
#include <cmath>
#include <system_error>

namespace {

// Tests a fixed set of bytes, so the result does not depend on the locale or on the sign of char.
bool isClassicSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void toLowerCase(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
}

void trimWhitespace(std::string& s) {
  std::size_t begin = 0;
  while (begin < s.size() && isClassicSpace(static_cast<unsigned char>(s[begin]))) ++begin;
  std::size_t end = s.size();
  while (end > begin && isClassicSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  // A text made only of blanks leaves begin == end, which gives an empty string.
  s = s.substr(begin, end - begin);
}

std::string visibleText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\0')
      shown += "\\0";
    else
      shown += c;
  }
  return shown;
}

std::optional<double> parseFiniteNumber(std::string text) {
  trimWhitespace(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars reads no '+', and no locale: "1,5" stops at the comma.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-')
    ++begin;
  double value = 0.0;
  // " +2.5 " trims to "+2.5" and is read from "2.5". "+-1" keeps its '+', which from_chars
  // rejects.
  const std::from_chars_result result = std::from_chars(begin, end, value);
  // 1e400 and 1e-400 set ec to result_out_of_range. "12x" leaves ptr short of end. "inf" and "nan"
  // are read by from_chars but fail the finiteness test.
  if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<long long> parseWholeInteger(std::string text) {
  trimWhitespace(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars reads a '-' but no '+'.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-')
    ++begin;
  long long value = 0;
  // "-0" gives 0, and the text of a number beyond the range of long long makes ec non-zero.
  const std::from_chars_result result = std::from_chars(begin, end, value);
  if (begin == end || result.ec != std::errc() || result.ptr != end)
    return std::nullopt;
  return value;
}

OptionTexts readOptionTexts(const std::map<std::string, std::string>& options,
                            std::string (*key)(const std::string& trimmedName)) {
  OptionTexts texts;
  // Names are visited in byte order as written, so " a" comes before "a" because a space sorts
  // first. Both give the key "a", and the clash becomes (" a", "a").
  for (const auto& [name, value] : options) {
    std::string trimmedName = name;
    trimWhitespace(trimmedName);
    std::string trimmedValue = value;
    trimWhitespace(trimmedValue);
    const std::string option = key != nullptr ? key(trimmedName) : trimmedName;
    const auto [entry, added] =
        texts.byKey.emplace(option, OptionText{name, value, std::move(trimmedValue)});
    if (!added && !texts.clash)
      texts.clash = std::make_pair(entry->second.writtenName, name);
  }
  return texts;
}

// Index 0 gives "stage 1 (stages[0])".
std::string stageLabel(std::size_t index) {
  return "stage " + std::to_string(index + 1) + " (stages[" + std::to_string(index) + "])";
}
