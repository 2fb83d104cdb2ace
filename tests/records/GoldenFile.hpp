// The expected texts of the JSON document tests, kept as files under
// tests/records/golden so that a reviewer reads them as the documents they
// are.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace golden {

// The text of golden/<name>. A document ends without a newline; the one an
// editor adds at the end of the file is dropped.
inline std::string read(const std::string& name) {
  const std::string path = std::string(TEVO_RECORDS_GOLDEN_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("cannot read golden file " + path);
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string content = text.str();
  if (!content.empty() && content.back() == '\n') {
    content.pop_back();
  }
  return content;
}

}  // namespace golden
