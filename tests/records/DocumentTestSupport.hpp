// What the tests of the input and the result document share: their golden
// texts, and the cases of an enum field outside its enum.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "records/EnumException.hpp"

namespace document_test {

// The text of golden/<name>, kept as a file so that a reviewer reads it as
// the document it is. A document ends without a newline; the one an editor
// adds at the end of the file is dropped.
inline std::string golden(const std::string& name) {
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

template <class Enum>
Enum outside(int value) {
  return static_cast<Enum>(value);
}

// A record with one enum field (or more) set outside its enum, and the text
// of the EnumException its document writer must raise.
template <class Record>
struct BrokenRecord {
  const char* name;
  std::function<void(Record&)> breakIt;
  std::string message;
};

template <class Record>
void PrintTo(const BrokenRecord<Record>& testCase, std::ostream* os) {
  *os << testCase.name;
}

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return info.param.name;
  }
};

// Breaks `record` as the case says and writes it: the writer must raise the
// case's EnumException and leave the stream empty.
template <class Record, class Writer>
void expectRefusedBeforeWriting(const BrokenRecord<Record>& testCase, Record record, Writer write) {
  testCase.breakIt(record);
  std::ostringstream out;
  try {
    write(out, record);
    ADD_FAILURE() << "no exception";
  } catch (const EnumException& error) {
    EXPECT_EQ(std::string(error.what()), testCase.message);
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace document_test
