/*
 * Couples a main model with a second model of its initial section, matched by variable name, so
 * that setInitialValues can complete the main model's start values. The constructor fills both
 * index maps. setInitialValues hands the given values and the parameters to the initial model,
 * solves its equations one at a time by scalar Newton, records each solved equation in
 * solvedEquations and sectionColumns, and copies every initial-model value back to the main model.
 * deriveStartSensitivities reuses those records at the initial model's current point, while
 * restoreStartValues and any failed setInitialValues clear them.
 */
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/ESOException.hpp"

namespace {

// Absolute bound on |residual| at which solveScalar stops with success.
constexpr double kScalarResidualTolerance = 1e-12;
// Newton's method converges quadratically near a simple root; an equation
// that needs more steps than this is not going to.
constexpr int kMaxScalarNewtonSteps = 100;

}  // namespace

MavoGenericEsoWithInitialization::MavoGenericEsoWithInitialization(const std::string& model,
                                                                   const std::string& initialModel)
    : MavoGenericEso(model), initialEso(initialModel) {
  numInitialNonZeroes = initialEso.getNumNonZeroes();
  std::vector<std::string> initialNames;
  initialEso.getVariableNames(initialNames);
  std::vector<std::string> mainNames;
  getVariableNames(mainNames);
  // Every initial-model variable must be found in the main model by name, or construction fails;
  // main-model variables absent from the initial model stay unmapped in mainToInitial. If a name
  // appears twice in the main model, the first occurrence is used.
  for (int i = 0; i < static_cast<int>(initialNames.size()); ++i) {
    const auto found = std::find(mainNames.begin(), mainNames.end(), initialNames[i]);
    if (found == mainNames.end()) {
      throw ESOException("Main model and initial model are incompatible. Did not find " +
                         initialNames[i] + " in main model.\n");
    }
    const int mainIndex = static_cast<int>(found - mainNames.begin());
    initialToMain[i] = mainIndex;
    mainToInitial[mainIndex] = i;
  }
}

int MavoGenericEsoWithInitialization::getInitialJacobianStruct(int n, int* rows, int* cols,
                                                               double* values) {
  initialEso.getJacobianStruct(n, rows, cols);
  // at() throws std::out_of_range for a column the constructor did not map; the result is that of
  // getAllJacobianValues.
  for (int k = 0; k < n; ++k) cols[k] = initialToMain.at(cols[k]);
  return initialEso.getAllJacobianValues(n, values);
}

// The variable's current value in the initial model is the start. Each pass evaluates the residual
// before the step-limit test, so the iterate set on the last allowed step is still accepted if it
// meets the tolerance. Example: v = 1, residual 2, derivative 4 gives v = 1 - 2/4 = 0.5. On
// failure the last iterate stays set in the initial model.
bool MavoGenericEsoWithInitialization::solveScalar(int equation, int variable, int nonZero) {
  double v = 0.0;
  double residual = 0.0;
  double derivative = 0.0;
  initialEso.getVariableValues(1, &v, &variable);
  for (int step = 0;; ++step) {
    if (initialEso.getResiduals(1, &residual, &equation) != 0 || std::isnan(residual)) {
      return false;
    }
    if (std::fabs(residual) <= kScalarResidualTolerance) {
      return true;
    }
    // A zero or non-finite derivative ends the iteration, because it would make the step undefined
    // or not finite.
    if (step == kMaxScalarNewtonSteps ||
        initialEso.getJacobianValues(1, &derivative, &nonZero) != 0 || derivative == 0.0 ||
        !std::isfinite(derivative)) {
      return false;
    }
    v -= residual / derivative;
    initialEso.setVariableValues(1, &v, &variable);
  }
}

int MavoGenericEsoWithInitialization::setInitialValues(int n, const int* indices,
                                                       const double* values, int nControls,
                                                       const int* controlIndices) {
  // Cleared first so that every early return leaves derivesStartValues() false.
  solvedEquations.clear();
  // 1. The given initial values, in the initial model's numbering. A given
  //    variable the initial model does not have plays no part in it.
  std::vector<int> givenInitial;
  std::vector<double> givenValues;
  // A given value whose main-model variable has no counterpart in the initial model is dropped.
  for (int i = 0; i < n; ++i) {
    const auto found = mainToInitial.find(indices[i]);
    if (found != mainToInitial.end()) {
      givenInitial.push_back(found->second);
      givenValues.push_back(values[i]);
    }
  }
  initialEso.setVariableValues(static_cast<int>(givenInitial.size()), givenValues.data(),
                               givenInitial.data());

  // 2. The initial model's parameters take the main model's values.
  const int numInitialParameters = initialEso.getNumParameters();
  // The vectors hold at least one element so that data() has storage even with no parameters.
  std::vector<int> q(std::max(numInitialParameters, 1));
  initialEso.getParameterIndices(numInitialParameters, q.data());
  std::vector<int> mainOfQ(q.size());
  std::vector<double> parameterValues(q.size());
  for (int j = 0; j < numInitialParameters; ++j) mainOfQ[j] = initialToMain.at(q[j]);
  getVariableValues(numInitialParameters, parameterValues.data(), mainOfQ.data());
  initialEso.setVariableValues(numInitialParameters, parameterValues.data(), q.data());

  // 3.-6. Solve the equations of the initial section one at a time.
  const int numStructure = initialEso.getNumNonZeroes();
  // The equation-by-equation solve runs only when the initial model has parameters and a nonempty
  // structure; otherwise only the given values, the parameters and the final copy take effect.
  if (numInitialParameters > 0 && numStructure > 0) {
    std::vector<int> rows(numStructure), cols(numStructure);
    initialEso.getJacobianStruct(numStructure, rows.data(), cols.data());
    // Kept in the member so that deriveStartSensitivities can map each nonzero to its main-model
    // variable later.
    std::vector<int>& mainCols = sectionColumns;
    mainCols.assign(numStructure, 0);
    for (int k = 0; k < numStructure; ++k) mainCols[k] = initialToMain.at(cols[k]);

    // A variable is fixed when it is given in this call or is a control; both checks are linear
    // searches.
    auto isFixed = [&](int mainIndex) {
      return std::find(indices, indices + n, mainIndex) != indices + n ||
             std::find(controlIndices, controlIndices + nControls, mainIndex) !=
                 controlIndices + nControls;
    };
    std::vector<int> differential(getNumDifferentialVariables());
    getDifferentialIndices(static_cast<int>(differential.size()), differential.data());
    auto isDifferential = [&](int mainIndex) {
      return std::find(differential.begin(), differential.end(), mainIndex) != differential.end();
    };

    // Equation groups: each row with the variables it leaves free, and the
    // range of its nonzeros.
    std::vector<int> equations;
    std::vector<std::vector<int>> freeLists;
    std::vector<std::pair<int, int>> ranges;
    // Each run of consecutive nonzeros with the same row forms one group. An equation's nonzeros
    // therefore form a single group only if the structure lists each row's entries together.
    for (int begin = 0; begin < numStructure;) {
      int end = begin;
      while (end < numStructure && rows[end] == rows[begin]) ++end;
      std::vector<int> freeVariables;
      for (int k = begin; k < end; ++k) {
        if (!isFixed(mainCols[k])) freeVariables.push_back(mainCols[k]);
      }
      const int numColumns = end - begin;
      // A row whose single nonzero is fixed is passed over. A row with two or more nonzeros, all
      // fixed, fails the whole call.
      if (freeVariables.empty()) {
        if (numColumns >= 2) {
          solvedEquations.clear();
          return 1;  // over-determined: nothing left to solve for
        }
      } else {
        // When none of a row's variables is fixed and one of them is differential, the row is
        // narrowed to that variable. Example: free {a, d} with d differential becomes {d}, which
        // makes the row solvable at once.
        if (static_cast<int>(freeVariables.size()) == numColumns) {
          const auto differentialOne =
              std::find_if(freeVariables.begin(), freeVariables.end(), isDifferential);
          if (differentialOne != freeVariables.end()) {
            freeVariables = {*differentialOne};
          }
        }
        equations.push_back(rows[begin]);
        freeLists.push_back(freeVariables);
        ranges.emplace_back(begin, end);
      }
      begin = end;
    }

    // Each pass solves the first remaining equation with exactly one free variable, then removes
    // that variable from the other lists. This produces the lower-triangular order
    // deriveStartSensitivities relies on. Example: g1(y, z) and g2(z): g2 fixes z, and g1's list
    // becomes {y}. A list emptied this way can never be picked, so its equation leads to the
    // failure below.
    while (!equations.empty()) {
      std::size_t pick = 0;
      while (pick < equations.size() && freeLists[pick].size() != 1) ++pick;
      if (pick == equations.size()) {
        solvedEquations.clear();
        return 1;  // no equation has exactly one free variable left
      }
      const int equation = equations[pick];
      const int mainVariable = freeLists[pick][0];
      const std::pair<int, int> range = ranges[pick];
      // The pivot is the variable's nonzero within this row's range; it is always found because
      // the variable was taken from that range.
      int nonZero = -1;
      for (int k = range.first; k < range.second; ++k) {
        if (mainCols[k] == mainVariable) {
          nonZero = k;
          break;
        }
      }
      // solveScalar works in initial-model numbering.
      if (!solveScalar(equation, mainToInitial.at(mainVariable), nonZero)) {
        solvedEquations.clear();
        return 1;
      }
      solvedEquations.push_back({mainVariable, nonZero, range.first, range.second});
      equations.erase(equations.begin() + pick);
      freeLists.erase(freeLists.begin() + pick);
      ranges.erase(ranges.begin() + pick);
      for (auto& freeVariables : freeLists) {
        const auto found = std::find(freeVariables.begin(), freeVariables.end(), mainVariable);
        if (found != freeVariables.end()) freeVariables.erase(found);
      }
    }
  }

  // 7. Copy every value of the initial model to the main model.
  const int numInitialVariables = initialEso.getNumVariables();
  // At least one element, for the same reason as the parameter vectors.
  std::vector<double> all(std::max(numInitialVariables, 1));
  initialEso.getAllVariableValues(numInitialVariables, all.data());
  for (int i = 0; i < numInitialVariables; ++i) {
    const int mainIndex = initialToMain.at(i);
    setVariableValues(1, &all[i], &mainIndex);
  }
  return 0;
}

void MavoGenericEsoWithInitialization::restoreStartValues() {
  MavoGenericEso::restoreStartValues();
  initialEso.restoreStartValues();
  solvedEquations.clear();
}

int MavoGenericEsoWithInitialization::deriveStartSensitivities(int columns,
                                                               double* stateDirections,
                                                               double* parameterDirections) {
  // With nothing solved or no columns, the directions are left unchanged and the result is
  // success.
  if (solvedEquations.empty() || columns <= 0)
    return 0;
  // The initial model still stands at the point the section was solved at.
  const int numStructure = initialEso.getNumNonZeroes();
  sectionJacobian.resize(static_cast<std::size_t>(numStructure));
  if (initialEso.getAllJacobianValues(numStructure, sectionJacobian.data()) != 0)
    return 1;
  // Directions are column-major: column c of the states starts at nx * c, and column c of the
  // parameters at np * c. Parameter directions go through a workspace, filled with zeros when none
  // are given, so solved parameters can still feed later equations.
  const std::size_t nx = static_cast<std::size_t>(getNumStates());
  const std::size_t np = static_cast<std::size_t>(getNumParameters());
  const std::size_t count = static_cast<std::size_t>(columns);
  if (parameterDirections != nullptr)
    parameterDirectionsWork.assign(parameterDirections, parameterDirections + np * count);
  else
    parameterDirectionsWork.assign(np * count, 0.0);
  // The direction of main-model variable v in column c (state index equals
  // variable index below n_x).
  auto direction = [&](int v, std::size_t c) -> double& {
    const std::size_t index = static_cast<std::size_t>(v);
    return index < nx ? stateDirections[index + nx * c]
                      : parameterDirectionsWork[index - nx + np * c];
  };
  // Rows are computed in solve order, so each later equation reads rows already written. Example:
  // g = 2v + 3w with dw = 1 gives dv = -(3 * 1) / 2 = -1.5.
  for (const SolvedEquation& solved : solvedEquations) {
    const double pivot = sectionJacobian[static_cast<std::size_t>(solved.pivot)];
    // A zero or non-finite pivot returns 1; rows written for earlier equations stay overwritten.
    if (!std::isfinite(pivot) || pivot == 0.0)
      return 1;
    for (std::size_t c = 0; c < count; ++c) {
      double others = 0.0;
      for (int k = solved.begin; k < solved.end; ++k) {
        if (k != solved.pivot)
          others += sectionJacobian[static_cast<std::size_t>(k)] *
                    direction(sectionColumns[static_cast<std::size_t>(k)], c);
      }
      direction(solved.variable, c) = -others / pivot;
    }
  }
  // The parameters the section solved for (every other row is as given).
  if (parameterDirections != nullptr)
    std::copy(parameterDirectionsWork.begin(), parameterDirectionsWork.end(), parameterDirections);
  return 0;
}
