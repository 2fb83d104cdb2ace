/*
 * Checks the text formatters and StdoutCapture. Newline renders its count of line breaks, and a
 * formatter's stream keeps its text across toString calls. A formatter whose stream fails throws
 * instead of returning partial text. A capture collects what std::cout receives between start and
 * stop, trims a trailing run of line ends, restores the previous buffer on stop or destruction,
 * and appends across cycles.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/StdoutCapture.hpp"
#include "tevo/OutputFormatter.hpp"

namespace {

TEST(Newline, WritesItsCountOfLineBreaks) {
  Newline three(3);
  EXPECT_EQ(three.toString(), "\n\n\n");
  Newline none(0);
  EXPECT_EQ(none.toString(), "");
}

// toString formats again into the same stream without clearing it, so the second call returns both
// renderings.
TEST(OutputFormatter, SecondRenderingRepeatsTheText) {
  Newline one(1);
  EXPECT_EQ(one.toString(), "\n");
  EXPECT_EQ(one.toString(), "\n\n");
}

// Writes part of its text, then its stream fails, as a string stream does
// when its text can grow no further.
class FailingFormatter : public OutputFormatter {
 public:
  void format() override {
    stream << "Stage 1: (1.0e+00,";
    // The bad stream state is what makes toString throw instead of returning "Stage 1: (1.0e+00,".
    stream.setstate(std::ios::badbit);
  }
};

TEST(OutputFormatter, ATextThatBrokeOffIsNeverReturned) {
  FailingFormatter formatter;
  try {
    const std::string text = formatter.toString();
    // This is reached only if toString returned, meaning partial text leaked out.
    ADD_FAILURE() << "returned \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "the formatter's text could not be held in memory as a whole; no part of it is "
                 "written");
  }
}

// The name becomes the instantiated test's suffix through the lambda below.
struct CaptureCase {
  const char* name;
  const char* written;
  const char* expected;
};

class StdoutCaptureText : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(StdoutCaptureText, DropsTheTrailingRunOfLineEnds) {
  StdoutCapture capture;
  ASSERT_TRUE(capture.start());
  std::cout << GetParam().written;
  ASSERT_TRUE(capture.stop());
  EXPECT_EQ(capture.getText(), GetParam().expected);
}

// "\r\n\n" loses its whole trailing run including the \r. A text of only line ends is kept whole.
// In "a\nb\n" only the final break goes and the inner one stays.
INSTANTIATE_TEST_SUITE_P(Cases, StdoutCaptureText,
                         ::testing::Values(CaptureCase{"TrailingRun", "abc\r\n\n", "abc"},
                                           CaptureCase{"LineEndsOnly", "\n\n", "\n\n"},
                                           CaptureCase{"Nothing", "", ""},
                                           CaptureCase{"InnerLineEnd", "a\nb\n", "a\nb"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StdoutCapture, RestoresStandardOutput) {
  // Route the "real" standard output into a stream we can read.
  std::stringstream real;
  // The capture swaps std::cout's buffer, so routing it here first shows what bypassed the
  // capture: "inside" and "lost" must never appear.
  std::streambuf* original = std::cout.rdbuf(real.rdbuf());
  {
    StdoutCapture capture;
    // stop before start fails and leaves standard output untouched.
    EXPECT_FALSE(capture.stop());  // nothing running
    std::cout << "before ";
    ASSERT_TRUE(capture.start());
    std::cout << "inside";
    ASSERT_TRUE(capture.stop());
    std::cout << "after ";
    EXPECT_EQ(capture.getText(), "inside");

    // A capture left running is ended by the destructor.
    StdoutCapture forgotten;
    forgotten.start();
    std::cout << "lost";
  }
  std::cout << "end";
  std::cout.rdbuf(original);
  EXPECT_EQ(real.str(), "before after end");
}

TEST(StdoutCapture, SecondCycleDoesNotRepeatTheFirst) {
  StdoutCapture capture;
  capture.start();
  std::cout << "one";
  capture.stop();
  capture.start();
  std::cout << "two";
  capture.stop();
  // The second start keeps the first cycle's text, so getText returns both cycles joined.
  EXPECT_EQ(capture.getText(), "onetwo");
}

}  // namespace
