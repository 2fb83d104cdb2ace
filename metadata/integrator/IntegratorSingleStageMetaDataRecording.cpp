// Forward sensitivities and adjoints of a single stage, and what is recorded
// at the time points: values and sensitivities of the registered variables
// (TimePointData, read by the optimizer metadata) and the states and adjoints
// of every time point (IntegrationObserver, read by the stage outputs).
//
// Sensitivity arrays: one block of numStates values per active parameter,
// blocks in the order of the active list; entry (state s, parameter j) at
// j * numStates + s.

#include <algorithm>

#include "core/CsCscMatrix.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/GenericEso.hpp"

// ------------------------------------------------------------- forward

void IntegratorSingleStageMetaData::calculateSensitivitiesForward1stOrder(
    const utils::Array<double>& sensitivityBlocks, utils::Array<double>& rhs) {
  // rhs_j = d * F_x * s_j + e_j at the model's current point
  model->setDerivativeValues(static_cast<int>(zeroDerivatives.size()), zeroDerivatives.data());
  const std::size_t n = static_cast<std::size_t>(numberOfStates);
  const int numActive = static_cast<int>(activeParameters.size());
  // The blocks are read in place unless the caller hands the same memory in
  // and out.
  const double* s = sensitivityBlocks.data;
  const std::size_t length = n * static_cast<std::size_t>(numActive);
  if (length > 0 && s < rhs.data + length && rhs.data < s + length) {
    sensitivityWorkspace.assign(s, s + length);
    s = sensitivityWorkspace.data();
  }
  // A full Jacobian costs one tangent per colour of dF/d(x,p); a column of
  // the right-hand side costs one tangent of its own. With fewer columns
  // than colours, and no state Jacobian of this point at hand (here or in
  // the model: the first sub-step of every extrapolation column starts
  // where the step's Jacobian was evaluated), the products are the cheaper
  // way.
  const ActiveParameterList::List& active = activeParameters.ordered();
  if (jacobianFstatesStale && numActive < model->getNumJacobianColours() &&
      !model->hasJacobianValuesAtPoint()) {
    for (int j = 0; j < numActive; ++j) {
      calculateSensitivityRhsColumnByProduct(*active[j], s + j * n, rhs.data + j * n);
    }
  } else {
    // d F_x s_j for every column in one pass over F_x, then each active
    // parameter's explicit term (a substitute's is that of its inner one).
    multiplyStateJacobian(getIntervalDuration(), s, numActive, rhs.data);
    for (int j = 0; j < numActive; ++j) {
      const std::shared_ptr<Parameter> inner = active[j]->getInnerParameter();
      Parameter& owner = inner ? *inner : *active[j];
      if (owner.getIsActive())
        owner.addRhsSensitivityTerm(blockOut.over(rhs.data + j * n, n), *this);
    }
  }
  // A model that reads the time sees it move with the durations up to the
  // current interval's.
  if (model->readsIndependentVariable() && computeOwnTimeShifts())
    addTimeShiftTerms(ownTimeShifts.data(), static_cast<unsigned>(numActive), rhs.data);
  // The parameters the model derived at the start from what the columns
  // move there.
  if (ownDerivedStart.empty())
    return;
  refreshDerivedParameterColumns();
  for (int j = 0; j < numActive; ++j) {
    const int index = active[j]->getSensitivityIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < ownDerivedStart.size())
      addDerivedStartTerm(ownDerivedStart[static_cast<std::size_t>(index)], rhs.data + j * n);
  }
}

void IntegratorSingleStageMetaData::addEarlierColumnsDerivedStartTerms(unsigned columns,
                                                                       double* out) {
  if (earlierDerivedStart.empty())
    return;
  refreshDerivedParameterColumns();
  const std::size_t n = static_cast<std::size_t>(numberOfStates);
  for (std::size_t i = 0; i < columns && i < earlierDerivedStart.size(); ++i)
    addDerivedStartTerm(earlierDerivedStart[i], out + i * n);
}

void IntegratorSingleStageMetaData::refreshDerivedParameterColumns() {
  // Column r: d * dF/dp e_q for the r-th derived parameter q, one tangent
  // product each (a derived parameter is no control, so no stored Jacobian
  // has its column).
  const std::size_t m = static_cast<std::size_t>(numberOfEquations);
  derivedParameterColumns.resize(m * derivedStartPositions.size());
  zeroStateDirections.assign(static_cast<std::size_t>(numberOfStates), 0.0);
  const double d = getIntervalDuration();
  for (std::size_t r = 0; r < derivedStartPositions.size(); ++r) {
    const std::size_t q = static_cast<std::size_t>(derivedStartPositions[r]);
    double* column = derivedParameterColumns.data() + r * m;
    parameterDirection[q] = 1.0;
    model->evaluateJacobianProduct(false, numberOfStates, zeroStateDirections.data(),
                                   static_cast<int>(parameterDirection.size()),
                                   parameterDirection.data(), numberOfEquations, column);
    parameterDirection[q] = 0.0;
    for (std::size_t i = 0; i < m; ++i)
      column[i] *= d;
  }
}

void IntegratorSingleStageMetaData::addDerivedStartTerm(const std::vector<double>& direction,
                                                        double* out) const {
  if (direction.empty())
    return;
  const std::size_t m = static_cast<std::size_t>(numberOfEquations);
  for (std::size_t r = 0; r < derivedStartPositions.size(); ++r) {
    const double weight = direction[static_cast<std::size_t>(derivedStartPositions[r])];
    if (weight == 0.0)
      continue;
    const double* column = derivedParameterColumns.data() + r * m;
    for (std::size_t i = 0; i < m; ++i)
      out[i] += weight * column[i];
  }
}

void IntegratorSingleStageMetaData::calculateSensitivityRhsColumnByProduct(Parameter& parameter,
                                                                           const double* s,
                                                                           double* out) {
  // out = d * (F_x s + F_p b e_c) for a control on model parameter c with
  // basis value b, which is d F_x s plus the control's explicit term
  // d b F_p e_c in one tangent; other parameters add their explicit term
  // (a duration: the residual) to d F_x s as the Jacobian path does.
  const std::shared_ptr<Parameter> inner = parameter.getInnerParameter();
  Parameter& owner = inner ? *inner : parameter;
  const int column = owner.getJacobianColumnIndex();
  const int parameterPosition =
      column >= 0 && column < static_cast<int>(parameterPositions.size())
          ? parameterPositions[static_cast<std::size_t>(column)]
          : -1;
  const bool controlTerm = parameterPosition >= 0;
  for (int i = 0; i < numberOfStates; ++i) stateDirection[stateIndexList[i]] = s[i];
  if (controlTerm) parameterDirection[parameterPosition] = owner.getBasisFunctionValue(*this);
  model->evaluateJacobianProduct(false, numberOfStates, stateDirection.data(),
                                 static_cast<int>(parameterDirection.size()),
                                 parameterDirection.data(), numberOfEquations, out);
  if (controlTerm) parameterDirection[parameterPosition] = 0.0;
  const double d = getIntervalDuration();
  for (int i = 0; i < numberOfEquations; ++i) out[i] *= d;
  if (!controlTerm && column != -1 && column != -3) {
    owner.addRhsSensitivityTerm(blockOut.over(out, static_cast<unsigned>(numberOfEquations)),
                                *this);
  }
}

void IntegratorSingleStageMetaData::setStates(const utils::Array<double>& states) {
  model->setStateValues(numberOfStates, states.data);
  setStale();
  recordTimePointValues();
  observer->storeStates(static_cast<int>(timePointIndex), states);
}

void IntegratorSingleStageMetaData::recordInitialStates(const utils::Array<double>& states) {
  // The model stands where it derived its start: the last moment its
  // derivation can be read for the reverse pass. A pass that carries no
  // derivatives (a simulation) has no use for it.
  if (startDerivativesCarried)
    captureStartTransfer();
  else
    startAdjointTransfer.clear();
  recordTimePointValues();
  observer->storeStates(0, states);
}

void IntegratorSingleStageMetaData::recordTimePointValues() {
  std::map<unsigned, TimePointData>& records = timePointData.front();
  auto found = records.find(timePointIndex);
  if (found == records.end())
    return;
  TimePointData& record = found->second;
  model->getVariableValues(static_cast<int>(record.esoIndices.size()), record.values.data,
                           record.esoIndices.data());
}

void IntegratorSingleStageMetaData::setSensitivities(const utils::Array<double>& values) {
  startSensitivitiesPending = false;
  // The sensitivities at the end of a step: time point 0 is done.
  if (timePointIndex > 0)
    startRecordOpen = false;
  sensitivities.assign(values.data, values.data + values.size);
  recordTimePointSensitivities();
  // An integration without sensitivities stores none, and no block becomes
  // valid; the flags are not walked at every grid step then (the active
  // list grows with every control interval entered).
  if (values.size == 0)
    return;
  for (const auto& p : activeParameters.ordered())
    p->setSensitivitiesInitialized(true);
}

std::vector<double> IntegratorSingleStageMetaData::getSensitivities() {
  return sensitivities;
}

void IntegratorSingleStageMetaData::recordTimePointSensitivities() {
  std::map<unsigned, TimePointData>& records = timePointData.front();
  auto found = records.find(timePointIndex);
  if (found == records.end())
    return;
  TimePointData& record = found->second;
  const ActiveParameterList::List& active = activeParameters.ordered();
  const unsigned n = static_cast<unsigned>(active.size());
  const unsigned rows = static_cast<unsigned>(record.stateIndices.size());
  record.numActiveParameters = static_cast<int>(n);
  if (record.sensitivities.size != n * rows) {
    utils::Array<double> resized(n * rows);
    std::copy(record.sensitivities.data,
              record.sensitivities.data + std::min(record.sensitivities.size, n * rows),
              resized.data);
    record.sensitivities = resized;
  }
  std::vector<unsigned> stateRows(record.stateIndices.begin(), record.stateIndices.end());
  getStateSensitivities(stateRows, record.sensitivities);
  record.parameterIndices.resize(n);
  record.decisionVariableIndices.resize(n);
  for (unsigned j = 0; j < n; ++j) {
    record.parameterIndices[j] = active[j]->getSensitivityIndex();
    record.decisionVariableIndices[j] = active[j]->getDecisionVariableIndex();
  }
}

void IntegratorSingleStageMetaData::getStateSensitivities(const std::vector<unsigned>& stateIndices,
                                                          utils::Array<double>& out) {
  const std::size_t n = activeParameters.size();
  const std::size_t m = static_cast<std::size_t>(numberOfEquations);
  for (std::size_t i = 0; i < stateIndices.size(); ++i) {
    const std::size_t s = stateIndices[i];
    for (std::size_t j = 0; j < n; ++j) {
      // A registered variable that is no state has no row in the matrix.
      const std::size_t source = j * m + s;
      const bool exists = s < m && source < sensitivities.size();
      out[static_cast<unsigned>(i * n + j)] = exists ? sensitivities[source] : 0.0;
    }
  }
}

// ------------------------------------------------------------- reverse

void IntegratorSingleStageMetaData::calculateRhsAdjoints(const utils::Array<double>& lambda,
                                                         utils::Array<double>& adjointRhs) {
  // adjointRhs = d * F_x^T * lambda: entry j is column j of F_x times lambda,
  // so the transpose need not be formed.
  std::shared_ptr<CsCscMatrix> J = getJacobianFstates();
  const double d = getIntervalDuration();
  const cs_di* A = J->matrix;
  for (int j = 0; j < numberOfStates; ++j) {
    double sum = 0.0;
    for (int k = A->p[j]; k < A->p[j + 1]; ++k)
      sum += A->x[k] * lambda[static_cast<unsigned>(A->i[k])];
    adjointRhs[static_cast<unsigned>(j)] = d * sum;
  }
}

void IntegratorSingleStageMetaData::calculateAdjointsReverse1stOrder(
    const utils::Array<double>& states, const utils::Array<double>& lambda,
    utils::Array<double>& adjointRhs, utils::Array<double>& gradientRhs) {
  // The controls and the derivative values stay as the last evaluation left
  // them (the integrator evaluates the states' right-hand side first).
  model->setStateValues(numberOfStates, states.data);
  setStale();
  calculateRhsAdjoints(lambda, adjointRhs);
  for (const auto& p : activeParameters.ordered()) {
    gradientRhs[static_cast<unsigned>(p->getSensitivityIndex())] =
        p->calculateGradientContribution(lambda, *this);
  }
  // The derived parameters' adjoints behind the sensitivity parameters'.
  const std::size_t nS = sensitivityParameters.size();
  const std::size_t h = static_cast<std::size_t>(getNumDerivedStartParameters());
  if (h > 0 && gradientRhs.size == nS + h)
    calculateDerivedParameterAdjointRhs(lambda, gradientRhs.data + nS);
}

int IntegratorSingleStageMetaData::getNumDerivedStartParameters() {
  return static_cast<int>(startAdjointTransfer.derivedParameterPositions().size());
}

void IntegratorSingleStageMetaData::calculateDerivedParameterAdjointRhs(
    const utils::Array<double>& lambda, double* out) {
  // One adjoint product gives lambda^T dF/dp for every parameter.
  const std::vector<std::size_t>& derived = startAdjointTransfer.derivedParameterPositions();
  adjointProductStates.assign(static_cast<std::size_t>(numberOfStates), 0.0);
  adjointProductParameters.assign(parameterDirection.size(), 0.0);
  adjointProductWeights.assign(lambda.data,
                               lambda.data + std::min<std::size_t>(lambda.size, numberOfEquations));
  adjointProductWeights.resize(static_cast<std::size_t>(numberOfEquations), 0.0);
  model->evaluateJacobianProduct(true, numberOfStates, adjointProductStates.data(),
                                 static_cast<int>(adjointProductParameters.size()),
                                 adjointProductParameters.data(), numberOfEquations,
                                 adjointProductWeights.data());
  const double d = getIntervalDuration();
  for (std::size_t r = 0; r < derived.size(); ++r)
    out[r] = d * adjointProductParameters[derived[r]];
}

void IntegratorSingleStageMetaData::addDerivedParameterAdjoints(const double* increment) {
  for (std::size_t r = 0; r < derivedParameterAdjoints.size(); ++r)
    derivedParameterAdjoints[r] += increment[r];
}

void IntegratorSingleStageMetaData::updateAdjointsAndGradient(
    const utils::Array<double>& lambda, const utils::Array<double>& increment) {
  adjoints.assign(lambda.data, lambda.data + lambda.size);
  const std::size_t n = std::min<std::size_t>(increment.size, gradient.size());
  for (std::size_t i = 0; i < n; ++i)
    gradient[i] += increment[static_cast<unsigned>(i)];
  const std::size_t h = static_cast<std::size_t>(getNumDerivedStartParameters());
  if (h > 0 && derivedParameterAdjoints.size() == h && increment.size == gradient.size() + h)
    addDerivedParameterAdjoints(increment.data + gradient.size());
}

void IntegratorSingleStageMetaData::setAdjointsAndGradient(const utils::Array<double>& lambda,
                                                           const utils::Array<double>& increment) {
  updateAdjointsAndGradient(lambda, increment);
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(numberOfStates, adjoints.size()));
  observer->storeAdjoints(static_cast<int>(timePointIndex), stateView.over(adjoints.data(), n));
}

void IntegratorSingleStageMetaData::addPointAdjointContributions() {
  std::map<unsigned, TimePointData>& records = timePointData.front();
  auto found = records.find(timePointIndex);
  if (found == records.end())
    return;
  const TimePointData& record = found->second;
  const std::size_t limit = std::min<std::size_t>(numberOfStates, adjoints.size());
  for (std::size_t i = 0; i < record.stateIndices.size(); ++i) {
    const int s = record.stateIndices[i];
    // A registered variable that is no state has no adjoint.
    if (s >= 0 && static_cast<std::size_t>(s) < limit)
      adjoints[s] += record.adjointContributions[i];
  }
}

void IntegratorSingleStageMetaData::addInitialValueAdjointsToGradient() {
  const std::size_t m = static_cast<std::size_t>(numberOfEquations);
  const std::size_t nS = sensitivityParameters.size();
  if (m == 0)
    return;
  const std::size_t blocks = adjoints.size() / m;
  // What the model derived at the start passes its adjoints on to what it
  // was given, in every block, also where the stage has no parameters of
  // its own: a stage before it receives them.
  // The derived parameters' adjoints belong to the first block.
  const bool parametersDerived =
      !derivedParameterAdjoints.empty() &&
      derivedParameterAdjoints.size() == static_cast<std::size_t>(getNumDerivedStartParameters());
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t offset = b * nS;
    pullStartAdjointsBack(adjoints.data() + b * m,
                          nS > 0 && offset + nS <= gradient.size() ? gradient.data() + offset
                                                                   : nullptr,
                          b == 0 && parametersDerived ? derivedParameterAdjoints.data() : nullptr);
  }
  if (nS == 0)
    return;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t offset = b * nS;
    if (offset + nS > gradient.size())
      break;
    setInitialValueGradientEntries(initialValueParameters, sensitivityParameters,
                                   adjoints.data() + b * m, gradient.data() + offset);
  }
}

void IntegratorSingleStageMetaData::setTimePointAdjointContributions(
    const utils::Array<double>& weights) {
  for (auto& entry : timePointData.front()) {
    TimePointData& record = entry.second;
    for (std::size_t i = 0; i < record.derivativeIndices.size(); ++i) {
      const unsigned key = record.derivativeIndices[i];
      if (key < weights.size)
        record.adjointContributions[i] = weights[key];
    }
  }
}

std::vector<double> IntegratorSingleStageMetaData::getAdjoints() {
  return adjoints;
}

std::vector<double> IntegratorSingleStageMetaData::getGradient() {
  return gradient;
}
