/*
 * Adds the terms that a moved interval start puts into sensitivities with respect to interval
 * durations. bind must run first, so that shiftOf can tell by address which interval each duration
 * parameter belongs to. shiftOf gives each column a shift factor; addTimeTerms multiplies it into
 * the residuals' time derivative, and jump multiplies it into the state jump at a switch.
 */
#include "metadata/integrator/TimeShiftTerms.hpp"

#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "model/GenericEso.hpp"

void TimeShiftTerms::bind(
    const std::vector<std::shared_ptr<DurationParameter>>& intervalDurations) {
  intervalOf.clear();
  for (std::size_t k = 0; k < intervalDurations.size(); ++k)
    intervalOf.emplace(intervalDurations[k].get(), static_cast<unsigned>(k));
}

// Example: the duration of interval 1 gives 1.0 in interval 3, tau in interval 1, and 0.0 in
// interval 0.
double TimeShiftTerms::shiftOf(const Parameter& parameter, unsigned interval, double tau) const {
  const auto found = intervalOf.find(&parameter);
  if (found == intervalOf.end() || found->second > interval)
    return 0.0;
  return found->second < interval ? 1.0 : tau;
}

bool TimeShiftTerms::anyShift(const double* shifts, unsigned columns) {
  for (unsigned j = 0; j < columns; ++j)
    if (shifts[j] != 0.0)
      return true;
  return false;
}

void TimeShiftTerms::addTimeTerms(GenericEso& model, const double* shifts, unsigned columns,
                                  unsigned rows, double scale, double* out) {
  // When every shift is zero, returning early saves the call to the model for time derivatives.
  if (!anyShift(shifts, columns))
    return;
  const int n = model.getNumEquations();
  timeDerivatives.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  if (n > 0 && model.getResidualTimeDerivatives(n, timeDerivatives.data()) != 0)
    throw MetaDataException(
        "The model's residuals could not be differentiated with respect to the time, which the "
        "sensitivities with respect to a duration need (the reason is given above).");
  // Only the first min(rows, n) entries of each column are changed; column j starts at j * rows in
  // out.
  const unsigned count = std::min(rows, static_cast<unsigned>(timeDerivatives.size()));
  for (unsigned j = 0; j < columns; ++j) {
    if (shifts[j] == 0.0)
      continue;
    const double factor = scale * shifts[j];
    double* column = out + static_cast<std::size_t>(j) * rows;
    for (unsigned i = 0; i < count; ++i)
      column[i] += factor * timeDerivatives[i];
  }
}

void TimeShiftTerms::jump(const double* shifts, unsigned columns, const std::vector<double>& before,
                          const std::vector<double>& after, const std::vector<char>& differential,
                          double* sensitivities) {
  const std::size_t rows = differential.size();
  for (unsigned j = 0; j < columns; ++j) {
    if (shifts[j] == 0.0)
      continue;
    double* column = sensitivities + static_cast<std::size_t>(j) * rows;
    // Only differential rows take the jump before - after. A row beyond the end of either vector
    // is skipped.
    for (std::size_t i = 0; i < rows && i < before.size() && i < after.size(); ++i)
      if (differential[i])
        column[i] += shifts[j] * (before[i] - after[i]);
  }
}
