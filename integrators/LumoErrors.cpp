/*
 * Builds the Lumo error messages, each starting "Error at time = <t> : " and a newline before the
 * cause.
 */
#include "integrators/LumoErrors.hpp"

#include <cstdio>
#include <sstream>

namespace Lumo {

namespace {

// The stream's default format shows the time to six significant digits.
std::string timePrefix(double t) {
  std::ostringstream stream;
  stream << "Error at time = " << t << " : \n";
  return stream.str();
}

// "%.16e" prints 17 significant digits, enough to show why time + H rounded back to time.
std::string scientific16(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.16e", value);
  return buffer;
}

}  // namespace

// The message repeats the time prefix but writes t in full precision; t is also kept for time().
StepSizeTooSmallError::StepSizeTooSmallError(double t, double stepSize)
    : RuntimeError("Error at time = " + scientific16(t) + " : \n" +
                   "step size H = " + scientific16(stepSize) + " too small:  time + H == time"),
      normalisedTime(t) {}

TooManyStepsError::TooManyStepsError(double t, int maxSteps)
    : RuntimeError(timePrefix(t) + "exceeded maximal number of allowed steps " +
                   std::to_string(maxSteps)) {}

}  // namespace Lumo
