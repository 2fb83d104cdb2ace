#include "core/StringUtils.hpp"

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
