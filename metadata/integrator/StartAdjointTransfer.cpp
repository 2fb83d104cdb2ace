#include "metadata/integrator/StartAdjointTransfer.hpp"

#include <algorithm>

#include "model/GenericEso.hpp"

namespace {
// Columns per call of deriveStartSensitivities: bounds the workspace at
// kChunk * (n_x + n_p) values whatever the size of the model.
constexpr std::size_t kChunk = 64;
}  // namespace

void StartAdjointTransfer::clear() {
  derivedRows.clear();
  stateEntries.clear();
  parameterEntries.clear();
  derivedParameters.clear();
  derivedParameterStateEntries.clear();
  derivedParameterParameterEntries.clear();
}

bool StartAdjointTransfer::capture(GenericEso& model,
                                   std::vector<ParameterDirection> parameters) {
  clear();
  captureFailed = false;
  if (!model.derivesStartValues())
    return true;
  const std::size_t nx = static_cast<std::size_t>(std::max(model.getNumStates(), 0));
  const std::size_t np = static_cast<std::size_t>(std::max(model.getNumParameters(), 0));
  derived.assign(nx, false);
  derivedParameter.assign(np, false);
  // Entries of the derived parameters by model parameter position; renumbered
  // to their place among the derived ones at the end.
  std::vector<Entry> parameterStateEntries;
  std::vector<Entry> parameterParameterEntries;
  // Column c of a chunk moves one state (c < nx) or one model parameter by 1;
  // the model fills the derived rows of each column with their derivatives.
  const std::size_t total = nx + np;
  for (std::size_t first = 0; first < total; first += kChunk) {
    const std::size_t count = std::min(kChunk, total - first);
    stateColumns.assign(nx * count, 0.0);
    parameterColumns.assign(np * count, 0.0);
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t unit = first + c;
      if (unit < nx)
        stateColumns[unit + nx * c] = 1.0;
      else
        parameterColumns[unit - nx + np * c] = 1.0;
    }
    if (model.deriveStartSensitivities(static_cast<int>(count), stateColumns.data(),
                                       parameterColumns.data()) != 0) {
      clear();
      captureFailed = true;
      return false;
    }
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t unit = first + c;
      const double* column = stateColumns.data() + nx * c;
      const double* parameterColumn = parameterColumns.data() + np * c;
      // A derived parameter's own unit is overwritten as a derived state's.
      if (unit >= nx && parameterColumn[unit - nx] != 1.0)
        derivedParameter[unit - nx] = true;
      for (std::size_t row = 0; row < np; ++row) {
        if (row + nx == unit || parameterColumn[row] == 0.0)
          continue;
        if (unit < nx) {
          parameterStateEntries.push_back({row, unit, parameterColumn[row]});
        } else {
          for (const ParameterDirection& p : parameters)
            if (p.parameterPosition == unit - nx && p.weight != 0.0)
              parameterParameterEntries.push_back(
                  {row, p.listPosition, p.weight * parameterColumn[row]});
        }
      }
      if (unit < nx) {
        // A derived row is overwritten by what follows from the given rows,
        // all zero but its own: it no longer holds its unit entry.
        if (column[unit] != 1.0)
          derived[unit] = true;
        for (std::size_t row = 0; row < nx; ++row)
          if (row != unit && column[row] != 0.0)
            stateEntries.push_back({row, unit, column[row]});
      } else {
        const std::size_t position = unit - nx;
        for (const ParameterDirection& p : parameters)
          if (p.parameterPosition == position && p.weight != 0.0)
            for (std::size_t row = 0; row < nx; ++row)
              if (column[row] != 0.0)
                parameterEntries.push_back({row, p.listPosition, p.weight * column[row]});
      }
    }
  }
  for (std::size_t row = 0; row < nx; ++row)
    if (derived[row])
      derivedRows.push_back(row);
  // Only the derived rows carry anything back; entries in a column of a
  // derived state are zero (it is not given).
  auto notDerivedRow = [this](const Entry& e) { return !derived[e.derivedRow]; };
  stateEntries.erase(std::remove_if(stateEntries.begin(), stateEntries.end(),
                                    [&](const Entry& e) {
                                      return notDerivedRow(e) || derived[e.column];
                                    }),
                     stateEntries.end());
  parameterEntries.erase(
      std::remove_if(parameterEntries.begin(), parameterEntries.end(), notDerivedRow),
      parameterEntries.end());
  // The derived parameters: rows of derived parameters, columns of given
  // states (a derived state's column holds zeros: it is not given).
  std::vector<std::size_t> place(np, 0);
  for (std::size_t row = 0; row < np; ++row)
    if (derivedParameter[row]) {
      place[row] = derivedParameters.size();
      derivedParameters.push_back(row);
    }
  for (const Entry& e : parameterStateEntries)
    if (derivedParameter[e.derivedRow] && !derived[e.column])
      derivedParameterStateEntries.push_back({place[e.derivedRow], e.column, e.value});
  for (const Entry& e : parameterParameterEntries)
    if (derivedParameter[e.derivedRow])
      derivedParameterParameterEntries.push_back({place[e.derivedRow], e.column, e.value});
  if (empty())
    clear();
  return true;
}

void StartAdjointTransfer::pullBack(double* adjoint, double* gradient,
                                    const double* parameterAdjoints) const {
  // The derived parameters first: they add onto given rows only.
  if (parameterAdjoints != nullptr) {
    if (gradient != nullptr)
      for (const Entry& e : derivedParameterParameterEntries)
        gradient[e.column] += e.value * parameterAdjoints[e.derivedRow];
    for (const Entry& e : derivedParameterStateEntries)
      adjoint[e.column] += e.value * parameterAdjoints[e.derivedRow];
  }
  if (derivedRows.empty())
    return;
  // Entries only add onto given rows, so every derived adjoint is read
  // before any is cleared.
  if (gradient != nullptr)
    for (const Entry& e : parameterEntries)
      gradient[e.column] += e.value * adjoint[e.derivedRow];
  for (const Entry& e : stateEntries)
    adjoint[e.column] += e.value * adjoint[e.derivedRow];
  for (std::size_t row : derivedRows)
    adjoint[row] = 0.0;
}
