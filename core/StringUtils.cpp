#include "core/StringUtils.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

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
  s = s.substr(begin, end - begin);
}

std::optional<double> parseFiniteNumber(std::string text) {
  trimWhitespace(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars reads no '+', and no locale: "1,5" stops at the comma.
  if (begin != end && *begin == '+' && begin + 1 != end && begin[1] != '-')
    ++begin;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(begin, end, value);
  if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}
