#include "records/JsonFormatter.hpp"

#include <sstream>
#include <string>

#include "core/WholeText.hpp"

namespace {

// The whole document, or an exception: a document that broke off is never
// logged.
template <typename Record>
std::string documentText(void (*writeDocument)(std::ostream&, const Record&),
                         const Record& record) {
  std::ostringstream document;
  writeDocument(document, record);
  return wholeText(document, "the document's text");
}

}  // namespace

void JsonFormatter::format() {
  stream << documentText(writeDocument, output);
}

void JsonInputFormatter::format() {
  stream << documentText(writeDocument, input);
}
