// The documents of records of every shape (DocumentSamples.hpp) against
// their golden texts, byte for byte, written to a stream and through the
// formatters that log them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "DocumentSamples.hpp"
#include "DocumentTestSupport.hpp"
#include "records/InputDocument.hpp"
#include "records/JsonFormatter.hpp"
#include "records/OutputDocument.hpp"

namespace {

using document_test::golden;

constexpr std::uint64_t kSeed = 1;

TEST(DocumentSamples, InputDocumentIsTheGoldenText) {
  const UserInput::Input input = document_samples::richInput(kSeed);
  std::ostringstream out;
  writeInputJson(out, input);
  EXPECT_EQ(out.str(), golden("input_document_samples.json"));
  EXPECT_EQ(JsonInputFormatter(input, writeInputJson).toString(),
            golden("input_document_samples.json"));
}

TEST(DocumentSamples, OutputDocumentIsTheGoldenText) {
  const UserOutput::Output output = document_samples::richOutput(kSeed);
  std::ostringstream out;
  writeOutputJson(out, output);
  EXPECT_EQ(out.str(), golden("output_document_samples.json"));
  EXPECT_EQ(JsonFormatter(output, writeOutputJson).toString(),
            golden("output_document_samples.json"));
}

}  // namespace
