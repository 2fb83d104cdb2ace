// The JSON formatters append the document their writer renders, unchanged,
// and nothing of a document whose writer fails.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "records/EnumException.hpp"
#include "records/JsonFormatter.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

void writeRunningMode(std::ostream& stream, const UserOutput::Output& output) {
  stream << "{\"runningMode\": " << output.runningMode << "}";
}

void writeStageCount(std::ostream& stream, const UserInput::Input& input) {
  stream << "{\"stages\": " << input.stages.size() << "}";
}

// Fails on its first call after writing part of a document, as a writer may
// when it finds an enum value outside its enum; writes "{}" afterwards.
int failingWriterCalls = 0;
void writeAfterOneFailure(std::ostream& stream, const UserOutput::Output&) {
  if (failingWriterCalls++ == 0) {
    stream << "{\"debug\":";
    throw EnumException("7", "ResultFlag");
  }
  stream << "{}";
}

TEST(JsonFormatter, AppendsTheDocumentOfItsOwnCopyWithoutALineEnd) {
  UserOutput::Output output;
  output.runningMode = UserOutput::Output::SIMULATION;
  JsonFormatter formatter(output, writeRunningMode);
  output.runningMode = UserOutput::Output::MULTIPLE_SHOOTING;
  EXPECT_EQ(formatter.toString(), "{\"runningMode\": 0}");
}

TEST(JsonInputFormatter, AppendsTheDocumentOfItsOwnCopyWithoutALineEnd) {
  UserInput::Input input;
  input.stages.resize(2);
  JsonInputFormatter formatter(input, writeStageCount);
  input.stages.clear();
  EXPECT_EQ(formatter.toString(), "{\"stages\": 2}");
}

TEST(JsonFormatter, AFailingWriterLeavesNoTextBehind) {
  failingWriterCalls = 0;
  JsonFormatter formatter(UserOutput::Output{}, writeAfterOneFailure);
  EXPECT_THROW(formatter.toString(), EnumException);
  EXPECT_EQ(formatter.toString(), "{}");
}

}  // namespace
