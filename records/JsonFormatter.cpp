/*
 * Both formatters turn their held record into one string with documentText, then either put it on
 * the logger's stream (format) or return it (toString). Nothing is cached, so every call runs the
 * document writer again over the record.
 */
#include "records/JsonFormatter.hpp"

#include <ostream>
#include <string>

#include "core/WholeText.hpp"

namespace {

// The whole document, or an exception: a document that broke off is never
// logged.
template <typename Record>
std::string documentText(void (*writeDocument)(std::ostream&, const Record&),
                         const Record& record) {
  return textOfExactLength([&](std::ostream& stream) { writeDocument(stream, record); },
                           "the document's text");
}

}  // namespace

void JsonFormatter::format() {
  // The string is complete before anything reaches the stream, so a writer that throws leaves the
  // stream untouched.
  stream << documentText(writeDocument, output.get());
}

std::string JsonFormatter::toString() {
  return documentText(writeDocument, output.get());
}

void JsonInputFormatter::format() {
  stream << documentText(writeDocument, input.get());
}

std::string JsonInputFormatter::toString() {
  return documentText(writeDocument, input.get());
}
