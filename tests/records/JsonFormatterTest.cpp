// The JSON formatters append the document their writer renders, unchanged,
// and nothing of a document whose writer fails.
#include <gtest/gtest.h>

#include <exception>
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

// Write part of a document, then the stream fails, as a string stream does
// when its text can grow no further.
void writeUntilTheStreamFails(std::ostream& stream, const UserOutput::Output&) {
  stream << "{\"debug\": {\"output\": {\"stageGrid\": [0.0,";
  stream.setstate(std::ios::badbit);
}

void writeInputUntilTheStreamFails(std::ostream& stream, const UserInput::Input&) {
  stream << "{\"debug\": {\"input\": {\"stages\": {";
  stream.setstate(std::ios::badbit);
}

// The text of `formatter`, or what it raised.
std::string textOrFailure(OutputFormatter& formatter) {
  try {
    return "text: " + formatter.toString();
  } catch (const std::exception& e) {
    return std::string("raised: ") + e.what();
  }
}

const char* const kBrokeOff =
    "raised: the document's text could not be held in memory as a whole; no part of it is "
    "written";

TEST(JsonFormatter, ADocumentWhoseStreamFailedIsNeverHandedOn) {
  JsonFormatter formatter(UserOutput::Output{}, writeUntilTheStreamFails);
  EXPECT_EQ(textOrFailure(formatter), kBrokeOff);
  JsonInputFormatter input(UserInput::Input{}, writeInputUntilTheStreamFails);
  EXPECT_EQ(textOrFailure(input), kBrokeOff);
}

// The formatters read the record they were built over where it is (a
// result at the limits of a call is not copied for its document) and keep a
// temporary they were built over; the document has no line end.
TEST(JsonFormatter, WritesTheDocumentOfItsRecordWhereItIsWithoutALineEnd) {
  UserOutput::Output output;
  output.runningMode = UserOutput::Output::SIMULATION;
  JsonFormatter formatter(output, writeRunningMode);
  EXPECT_EQ(formatter.toString(), "{\"runningMode\": 0}");
  output.runningMode = UserOutput::Output::MULTIPLE_SHOOTING;
  EXPECT_EQ(formatter.toString(), "{\"runningMode\": 2}");
  JsonFormatter holding(UserOutput::Output{}, writeRunningMode);
  EXPECT_EQ(holding.toString(), "{\"runningMode\": 1}");
}

TEST(JsonInputFormatter, WritesTheDocumentOfItsRecordWhereItIsWithoutALineEnd) {
  UserInput::Input input;
  input.stages.resize(2);
  JsonInputFormatter formatter(input, writeStageCount);
  EXPECT_EQ(formatter.toString(), "{\"stages\": 2}");
  input.stages.clear();
  EXPECT_EQ(formatter.toString(), "{\"stages\": 0}");
}

TEST(JsonFormatter, AFailingWriterLeavesNoTextBehind) {
  failingWriterCalls = 0;
  JsonFormatter formatter(UserOutput::Output{}, writeAfterOneFailure);
  EXPECT_THROW(formatter.toString(), EnumException);
  EXPECT_EQ(formatter.toString(), "{}");
}

}  // namespace
