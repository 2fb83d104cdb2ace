// Base of every object that renders a record as text for the logger.
#pragma once

#include <sstream>
#include <string>

#include "tevo/Export.hpp"

// A formatter writes its text into a stream of its own; the logger prints
// what `toString` returns. The stream is not emptied between calls, so each
// formatter is meant to be rendered once.
class TEVO_API OutputFormatter {
 public:
  OutputFormatter() = default;
  OutputFormatter(const OutputFormatter&) = delete;
  OutputFormatter& operator=(const OutputFormatter&) = delete;
  virtual ~OutputFormatter() = default;

  // Appends the formatter's text to `stream`.
  virtual void format() = 0;

  // Clears the stream's error state, formats once and returns all text the
  // stream holds. A stream that failed while formatting (its text could not
  // grow) holds a truncated text, which is not returned: std::runtime_error
  // is raised instead.
  virtual std::string toString();

 protected:
  std::stringstream stream;
};

// `count` line breaks; the formatter behind Logger::newline.
class TEVO_API Newline : public OutputFormatter {
 public:
  explicit Newline(unsigned count) : count(count) {}
  void format() override;

 private:
  unsigned count;
};
