// Errors of the Lumo integrator core.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Lumo {

// Root of the Lumo errors; what() is the message.
class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(std::string message) : message(std::move(message)) {}
  const char* what() const noexcept override { return message.c_str(); }

 private:
  std::string message;
};

// The step size fell so far that time + H == time (t: normalised time at the
// start of the macro step).
class StepSizeTooSmallError : public RuntimeError {
 public:
  StepSizeTooSmallError(double t, double stepSize);

  // The normalised time of the message, so that a caller that knows the
  // interval can place it in the stage.
  double time() const { return normalisedTime; }

 private:
  double normalisedTime;
};

// An integrate call used up its attempts (accepted plus rejected steps).
class TooManyStepsError : public RuntimeError {
 public:
  TooManyStepsError(double t, int maxSteps);
};

}  // namespace Lumo
