// Collects what is written to the process's standard output stream for a
// while, so that text a model prints during a check can go to a logger
// channel instead.
#pragma once

#include <sstream>
#include <streambuf>
#include <string>

// Swaps the stream buffer of std::cout: while a capture runs, output of every
// thread through std::cout lands in it. Output written to the standard output
// device by other means (printf, write) is not captured.
//
// Because the stream is process-wide, no step of a call may use it: calls
// run on several threads at once, and two overlapping captures restore each
// other's buffers, leaving std::cout on a destroyed one. It serves programs
// that own the whole process, such as tests.
class StdoutCapture {
 public:
  StdoutCapture() = default;
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  // Restores standard output when a capture is still running.
  ~StdoutCapture();

  // Flushes std::cout and redirects it into the capture; true when std::cout
  // had a buffer to restore later.
  bool start();
  // Appends what was captured to the text and restores std::cout; false when
  // no capture was running.
  bool stop();
  // All captured text without its trailing run of "\r" and "\n" characters
  // (unchanged when it consists of nothing else).
  std::string getText() const;

 private:
  bool active = false;
  std::string text;
  std::stringstream buffer;
  std::streambuf* savedBuffer = nullptr;
};
