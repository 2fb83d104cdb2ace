/*
 * Holds the default behaviour of GenericEso that concrete models inherit or override. Size getters
 * serve the fields a model fills (see adoptStructure). Index-list and structure getters copy a
 * prefix of the stored lists through copyFirst. Name lookups scan variableNames. The FMU, event
 * and start-value hooks give the neutral answers of a model without events or time dependence: no
 * next event, zero derivatives, states kept, and every mark already reached.
 */
#include "model/GenericEso.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

std::string esoTypeName(EsoType type) {
  switch (type) {
    case MAVO:
      return "MAVO";
    case MAVO2:
      return "MAVO2";
    case FMI:
      return "FMI";
  }
  return "";
}

namespace {

/// Copies the first n entries of a list; an empty list writes nothing.
void copyFirst(const std::vector<int>& list, int n, int* out) {
  // The caller must pass an n no larger than the list, because n entries are read from it. A zero
  // or negative n writes nothing.
  if (list.empty() || n <= 0) return;
  std::copy(list.begin(), list.begin() + n, out);
}

}  // namespace

int GenericEso::getNumVariables() { return numVariables; }
int GenericEso::getNumDifferentialVariables() {
  return static_cast<int>(differentialVariables.indices.size());
}
int GenericEso::getNumParameters() { return static_cast<int>(parameters.indices.size()); }
int GenericEso::getNumAlgebraicVariables() {
  return static_cast<int>(algebraicVariables.indices.size());
}
int GenericEso::getNumStates() { return static_cast<int>(states.indices.size()); }
int GenericEso::getNumEquations() { return numEquations; }
int GenericEso::getNumDifferentialEquations() {
  return static_cast<int>(differentialEquationIndices.size());
}
int GenericEso::getNumAlgebraicEquations() {
  return static_cast<int>(algebraicEquationIndices.size());
}
int GenericEso::getNumNonZeroes() { return jacobianStructure.getNumNonZeroes(); }
int GenericEso::getNumInitialNonZeroes() { return numInitialNonZeroes; }
int GenericEso::getNumDifferentialNonZeroes() {
  return differentialJacobianStructure.getNumNonZeroes();
}
int GenericEso::getNumConditions() { return numConditions; }

// rows and cols each receive n entries. A caller sizes them by getNumNonZeroes.
void GenericEso::getJacobianStruct(int n, int* rows, int* cols) {
  copyFirst(jacobianStructure.getRows(), n, rows);
  copyFirst(jacobianStructure.getCols(), n, cols);
}

void GenericEso::getDifferentialJacobianStruct(int n, int* rows, int* cols) {
  copyFirst(differentialJacobianStructure.getRows(), n, rows);
  copyFirst(differentialJacobianStructure.getCols(), n, cols);
}

// The base has no Jacobian product. A model that offers one overrides this; otherwise any call
// raises.
int GenericEso::evaluateJacobianProduct(bool, int, double*, int, double*, int, double*) {
  throw std::exception();
}

int GenericEso::getNumJacobianColours() { return 0; }
bool GenericEso::hasJacobianValuesAtPoint() { return false; }
std::vector<int> GenericEso::getJacobianColumnColours() { return {}; }
std::vector<int> GenericEso::getDifferentialJacobianColumnColours() { return {}; }

int GenericEso::getSwitchingFunctionValues(int, double*) { return 0; }
void GenericEso::setConditions(int, const int*) {}
void GenericEso::getConditions(int, int*) {}
void GenericEso::setLocks(int, const int*) {}
void GenericEso::getLocks(int, int*) {}
void GenericEso::evaluateConditions(int, int*) {}

void GenericEso::getParameterIndices(int n, int* indices) {
  copyFirst(parameters.indices, n, indices);
}
void GenericEso::getDifferentialIndices(int n, int* indices) {
  copyFirst(differentialVariables.indices, n, indices);
}
void GenericEso::getAlgebraicIndices(int n, int* indices) {
  copyFirst(algebraicVariables.indices, n, indices);
}
void GenericEso::getStateIndices(int n, int* indices) { copyFirst(states.indices, n, indices); }
void GenericEso::getDifferentialEquationIndices(int n, int* indices) {
  copyFirst(differentialEquationIndices, n, indices);
}
void GenericEso::getAlgebraicEquationIndices(int n, int* indices) {
  copyFirst(algebraicEquationIndices, n, indices);
}

// Only the first min(numVariables, names) entries are searched, so a name listed past numVariables
// is not found. When a name is repeated, the lowest index wins.
int GenericEso::getVariableIndex(const std::string& name) {
  const int n = std::min(numVariables, static_cast<int>(variableNames.size()));
  for (int i = 0; i < n; ++i) {
    if (variableNames[i] == name) return i;
  }
  return -1;
}

// The range is checked against the names list, not against numVariables.
std::string GenericEso::getVariableName(int index) {
  if (index < 0 || index >= static_cast<int>(variableNames.size())) {
    throw std::out_of_range("No model variable has the index " + std::to_string(index) +
                            "; the model names " + std::to_string(variableNames.size()) +
                            " variables.");
  }
  return variableNames[index];
}

// Reads the list through the virtual getStateIndices, so an override of that list is honoured. For
// example, with state indices {0, 1, 2}, variable 1 gives 1 and variable 5 gives 3, which is the
// count.
int GenericEso::getStatePosition(int variableIndex) {
  const int n = getNumStates();
  if (n <= 0) return 0;
  std::vector<int> list(n, 0);
  getStateIndices(n, list.data());
  for (int i = 0; i < n; ++i) {
    if (list[i] == variableIndex) return i;
  }
  return n;
}

int GenericEso::evaluateOutputs() { return 0; }
int GenericEso::evaluateDerivatives() { return 0; }
int GenericEso::reinitialize() { return 0; }
bool GenericEso::needsCompletedIntegratorSteps() { return false; }
GenericEso::StepCompletion GenericEso::completedIntegratorStep() {
  return StepCompletion::Continue;
}
// Infinity is the "none announced" value, so no time event ever stops the integration for the
// base.
double GenericEso::getNextTimeEvent() { return std::numeric_limits<double>::infinity(); }
GenericEso::EventOutcome GenericEso::runEvent() { return EventOutcome::StatesKept; }
bool GenericEso::startEventSetStates() { return false; }
GenericEso::EventInputRead GenericEso::findEventInputRead(const std::vector<int>&) {
  return EventInputRead();
}
// Fills one zero per parameter asked about and reports success, since nothing can fail without
// events.
bool GenericEso::startAnnouncedTimeDerivatives(const std::vector<int>& parameters,
                                               std::vector<double>& derivatives) {
  derivatives.assign(parameters.size(), 0.0);
  return true;
}
bool GenericEso::announcedTimePartials(const std::vector<int>& parameters,
                                       std::vector<double>& byParameters, double& byEventTime) {
  byParameters.assign(parameters.size(), 0.0);
  byEventTime = 0.0;
  return true;
}
EventMark GenericEso::markEvents() { return EventMark(); }
// The base hands out only empty marks and runs no events, so it always stands where any mark
// points.
GenericEso::MarkReturn GenericEso::returnToEventMark(const EventMark&) {
  return MarkReturn::AlreadyThere;
}
bool GenericEso::readsIndependentVariable() { return false; }
int GenericEso::getResidualTimeDerivatives(int n, double* values) {
  // Writes n zeros; std::max keeps a negative n from forming a reversed range for std::fill.
  std::fill(values, values + std::max(n, 0), 0.0);
  return 0;
}
void GenericEso::setStageDuration(double) {}
bool GenericEso::takesStartValueOf(int) { return true; }
int GenericEso::deriveStartSensitivities(int, double*, double*) { return 0; }
bool GenericEso::derivesStartValues() { return false; }

// Delegates to getStateValues, so after a set or an integration this returns those values, not the
// loaded ones, unless a model overrides it.
void GenericEso::getModelStartValues(int n, double* values) { getStateValues(n, values); }

void GenericEso::restoreStartValues() {}

void GenericEso::setLogger(std::shared_ptr<Logger> callLogger) {
  // The rest of the system never hands over an empty logger; one that did
  // would leave the model without a way to report.
  if (callLogger)
    logger = std::move(callLogger);
}
