#pragma once

// The exceptions of the run layer. A run that cannot finish raises
// TevoException; a run that failed and could not even report the stage
// outputs reached raises NoOutputException.

#include <exception>
#include <string>

class TevoException : public std::exception {
 public:
  explicit TevoException(std::string message);
  const char* what() const noexcept override;

 private:
  std::string message;
};

// A simulation whose integrator reported that it did not reach the end:
// no trajectory of it is a result.
class IntegrationFailedException : public TevoException {
 public:
  // "Simulation: integration failed"
  IntegrationFailedException();
};

class NoOutputException : public TevoException {
 public:
  // "No tevo output producable"
  NoOutputException();
  // "No tevo output producable because of following error:\n" followed by
  // the cause's text.
  explicit NoOutputException(const std::exception& cause);
};
