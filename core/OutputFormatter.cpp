#include "tevo/OutputFormatter.hpp"

std::string OutputFormatter::toString() {
  stream.clear();
  format();
  return stream.str();
}

void Newline::format() {
  for (unsigned k = 0; k < count; ++k) {
    stream << "\n";
    stream.flush();
  }
}
