#include "records/JsonFormatter.hpp"

#include <sstream>
#include <string>

namespace {

template <typename Record>
std::string documentText(void (*writeDocument)(std::ostream&, const Record&),
                         const Record& record) {
  std::ostringstream document;
  writeDocument(document, record);
  return document.str();
}

}  // namespace

void JsonFormatter::format() {
  stream << documentText(writeDocument, output);
}

void JsonInputFormatter::format() {
  stream << documentText(writeDocument, input);
}
