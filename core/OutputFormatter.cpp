/*
 * Formatters write into their own stream, and toString clears its error flags but keeps its
 * earlier text.
 */
#include "tevo/OutputFormatter.hpp"

#include "core/WholeText.hpp"

std::string OutputFormatter::toString() {
  stream.clear();
  format();
  return wholeText(stream, "the formatter's text");
}

void Newline::format() {
  for (unsigned k = 0; k < count; ++k) {
    stream << "\n";
    stream.flush();
  }
}
