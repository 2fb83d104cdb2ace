#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "metadata/integrator/GridPointTolerance.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"
#include "model/StructuralQueries.hpp"

namespace {

// A registered time matches a stage-grid point within this fraction of T.
constexpr double timePointTolerance = 1e-10;

// Sorted union of two ascending lists; equal values are taken once.
std::vector<double> mergeSorted(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> merged;
  merged.reserve(a.size() + b.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      merged.push_back(a[i++]);
    } else if (b[j] < a[i]) {
      merged.push_back(b[j++]);
    } else {
      merged.push_back(a[i]);
      ++i;
      ++j;
    }
  }
  merged.insert(merged.end(), a.begin() + i, a.end());
  merged.insert(merged.end(), b.begin() + j, b.end());
  return merged;
}

std::string formatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::vector<double> runningSums(const std::vector<double>& values) {
  std::vector<double> sums;
  sums.reserve(values.size());
  double sum = 0.0;
  for (double v : values) {
    sum += v;
    sums.push_back(sum);
  }
  return sums;
}

}  // namespace

IntegratorSingleStageMetaData::IntegratorSingleStageMetaData(
    std::shared_ptr<GenericEso> stageModel, const std::vector<Control>& stageControls,
    const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
    std::shared_ptr<DurationParameter> stageDuration, const std::vector<double>& gridPoints)
    : model(std::move(stageModel)),
      controls(stageControls),
      controlRates(static_cast<unsigned>(stageControls.size())),
      rhsStatesDtime(static_cast<unsigned>(model->getNumStates())),
      stageDurationParameter(std::move(stageDuration)),
      stageGridPoints(gridPoints) {
  // 1. One (empty) map of time-point records for this stage.
  timePointData.assign(1, std::map<unsigned, TimePointData>());
  checkControls();
  numberOfStates = model->getNumStates();
  numberOfEquations = model->getNumEquations();
  controlEsoIndices.reserve(controls.size());
  for (const Control& control : controls)
    controlEsoIndices.push_back(control.getEsoIndex());
  controlValues.assign(controls.size(), 0.0);
  const int numDifferential = model->getNumDifferentialVariables();
  zeroDerivatives.assign(numDifferential > 0 ? numDifferential : 0, 0.0);
  // Tangent directions of the sensitivity right-hand side by products.
  stateDirection.assign(numberOfStates > 0 ? numberOfStates : 0, 0.0);
  stateIndexList.assign(stateDirection.size(), 0);
  if (numberOfStates > 0) model->getStateIndices(numberOfStates, stateIndexList.data());
  const int numParameters = model->getNumParameters();
  parameterDirection.assign(numParameters > 0 ? numParameters : 0, 0.0);
  std::vector<int> parameterIndices(parameterDirection.size());
  if (numParameters > 0) model->getParameterIndices(numParameters, parameterIndices.data());
  const int numVariables = model->getNumVariables();
  parameterPositions.assign(numVariables > 0 ? numVariables : 0, -1);
  for (int j = 0; j < numParameters; ++j) {
    const int index = parameterIndices[static_cast<std::size_t>(j)];
    if (index >= 0 && index < numVariables) parameterPositions[static_cast<std::size_t>(index)] = j;
  }

  // 3. Sparsity structures and the mass matrix (refuses non-square models).
  rebuildJacobianStructures();

  // 4. Intervals at the union of the controls' grid boundaries.
  buildIntervalDurations();

  // 5. Stage grid in stage time; the controls take it into their points,
  //    a stage without controls keeps its inner points for its interval.
  if (controls.empty()) {
    for (double t : stageGridPoints)
      if (t > 0.0 && t < 1.0)
        innerPointsWithoutControls.push_back(t);
  }
  const double T = getStageDuration();
  for (double& t : stageGridPoints)
    t *= T;
  for (Control& control : controls)
    control.calculateGridPoints(stageGridPoints);
  // The parameters may still point at the controls they were copied from,
  // which need not outlive this stage; point them at the stage's own (the
  // forward start does the same again).
  for (Control& control : controls) {
    for (std::size_t g = 0; g < control.getNumberOfGrids(); ++g)
      for (const auto& p :
           control.getParameterizationGrid(static_cast<unsigned>(g))->getParameters())
        p->setControl(&control);
  }

  // 6.-7. Initial values from the model, replaced by the user's.
  buildInitialValues(initialValues);

  // 8.-9. Sensitivity and decision-variable lists, numbered.
  numberSensitivityParameters();

  // 10.
  observer = std::make_shared<IntegrationObserver>();
}

IntegratorSingleStageMetaData::~IntegratorSingleStageMetaData() = default;

void IntegratorSingleStageMetaData::checkControls() const {
  // Everything below indexes model columns by a control's variable and walks
  // every control's grids over the whole stage; a record that breaks either
  // would be read or written past its end.
  const int numVariables = model->getNumVariables();
  for (std::size_t c = 0; c < controls.size(); ++c) {
    const int esoIndex = controls[c].getEsoIndex();
    if (esoIndex < 0 || esoIndex >= numVariables) {
      throw MetaDataException("Control " + std::to_string(c) + " of the stage refers to model " +
                              "variable " + std::to_string(esoIndex) + ", but the model has " +
                              std::to_string(numVariables) + " variables (indices 0 to " +
                              std::to_string(numVariables - 1) +
                              "). A control must name a variable of the stage's model.");
    }
  }
  const auto describe = [this](const Control& control) {
    const int esoIndex = control.getEsoIndex();
    return "the control of \"" + model->getVariableName(esoIndex) + "\" (model variable " +
           std::to_string(esoIndex) + ")";
  };
  const auto totalOf = [](const Control& control) {
    const std::vector<double> durations = control.getGridDurations();
    double total = 0.0;
    for (double d : durations)
      total += d;
    return total;
  };
  const double stageDuration = stageDurationParameter->getValue();
  const double tolerance = kGridPointTolerance * std::max(1.0, std::fabs(stageDuration));
  const double first = controls.empty() ? 0.0 : totalOf(controls.front());
  for (std::size_t c = 1; c < controls.size(); ++c) {
    const double total = totalOf(controls[c]);
    if (std::fabs(total - first) > tolerance) {
      throw MetaDataException("The grids of " + describe(controls[c]) + " end at " +
                              formatNumber(total) + ", those of " + describe(controls.front()) +
                              " at " + formatNumber(first) +
                              ". The grids of all controls of a stage must end together, at the "
                              "end of the stage.");
    }
  }
  if (!controls.empty() && std::fabs(first - stageDuration) > tolerance) {
    throw MetaDataException("The grids of " + describe(controls.front()) + " end at " +
                            formatNumber(first) + ", but the stage lasts " +
                            formatNumber(stageDuration) +
                            ". The grids of a control must cover the stage exactly, from its "
                            "start to its end.");
  }
}

void IntegratorSingleStageMetaData::buildIntervalDurations() {
  if (controls.empty()) {
    auto interval = std::make_shared<DurationParameter>(*stageDurationParameter);
    intervalDurationParameters.push_back(interval);
    intervalEndTimes.push_back(interval->getValue());
    return;
  }

  // Boundaries: sorted union of every control's grid end times.
  std::vector<double> boundaries = runningSums(controls.front().getGridDurations());
  for (std::size_t c = 1; c < controls.size(); ++c)
    boundaries = mergeSorted(boundaries, runningSums(controls[c].getGridDurations()));

  // Of a run of near-equal boundaries only the last survives; each boundary
  // is compared with its neighbour in the merged list.
  std::vector<double> kept;
  kept.reserve(boundaries.size());
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const bool closeToNext = i + 1 < boundaries.size() &&
                             std::fabs(boundaries[i + 1] - boundaries[i]) < kGridPointTolerance;
    if (!closeToNext)
      kept.push_back(boundaries[i]);
  }

  const std::size_t numIntervals = kept.size();
  for (std::size_t k = 0; k < numIntervals; ++k) {
    const double d = k == 0 ? kept[0] : kept[k] - kept[k - 1];
    std::shared_ptr<DurationParameter> interval;
    if (numIntervals == 1) {
      interval = stageDurationParameter;
    } else {
      interval = std::make_shared<DurationParameter>(d);
      interval->setWithSensitivity(false);
      interval->setIsDecisionVariable(false);
    }
    intervalDurationParameters.push_back(interval);
    for (Control& control : controls)
      control.replaceGridDurationParameter(interval, static_cast<unsigned>(k));
  }
}

void IntegratorSingleStageMetaData::buildInitialValues(
    const std::vector<std::shared_ptr<InitialValueParameter>>& userValues) {
  const int n = model->getNumDifferentialVariables();
  std::vector<int> indices(n > 0 ? n : 0);
  if (n > 0)
    model->getDifferentialIndices(n, indices.data());

  // Per model variable: its state position and the equation that holds its
  // derivative, read in one pass over the state list and over the pattern of
  // dF/dx'. Asking the model per state (findEquationForVariable,
  // GenericEso::getStatePosition) reads both lists once per state, which
  // makes the construction quadratic in the number of states. The answers
  // are the same: the position in the state list (the number of states when
  // the variable is none), and the row of the first entry of the variable's
  // column (-1 when the column is empty).
  const int numVariables = model->getNumVariables();
  const int numStates = model->getNumStates();
  const auto isVariable = [numVariables](int v) { return v >= 0 && v < numVariables; };
  // The model's own start values, not its current point: a model object
  // serves one call after another (it is cached in the input) and the
  // optimization and the final integration of one call, and is left
  // wherever its last integration ended, with the last call's initial
  // values in it. A state index equals its variable index.
  std::vector<double> startValues(numStates > 0 ? numStates : 0);
  if (numStates > 0)
    model->getModelStartValues(numStates, startValues.data());
  std::vector<int> statePosition(numVariables > 0 ? numVariables : 0, numStates);
  if (numStates > 0) {
    std::vector<int> stateIndices(numStates);
    model->getStateIndices(numStates, stateIndices.data());
    for (int s = numStates - 1; s >= 0; --s)
      if (isVariable(stateIndices[s]))
        statePosition[stateIndices[s]] = s;
  }
  std::vector<int> derivativeEquation(numVariables > 0 ? numVariables : 0, -1);
  const int nnz = model->getNumDifferentialNonZeroes();
  if (nnz > 0) {
    std::vector<int> rows(nnz), cols(nnz);
    model->getDifferentialJacobianStruct(nnz, rows.data(), cols.data());
    for (int k = nnz - 1; k >= 0; --k)
      if (isVariable(cols[k]))
        derivativeEquation[cols[k]] = rows[k];
  }

  initialValueParameters.clear();
  // Slot of every model variable in initialValueParameters (-1 none).
  std::vector<int> slotOf(statePosition.size(), -1);
  for (int j = 0; j < n; ++j) {
    const int e = indices[j];
    auto initial = std::make_shared<InitialValueParameter>();
    initial->setValue(e >= 0 && e < numStates ? startValues[e] : 0.0);
    initial->setEsoIndex(e);
    // The state position is needed once the value gets sensitivities
    // (activateInitialValueSensitivities): start sensitivities and the
    // initial-value gradient read it.
    if (isVariable(e)) {
      initial->setEquationIndex(derivativeEquation[e]);
      initial->setStateIndex(statePosition[e]);
      if (slotOf[e] < 0)
        slotOf[e] = j;
    } else {
      initial->setEquationIndex(findEquationForVariable(e, model));
      initial->setStateIndex(model->getStatePosition(e));
    }
    initial->setWithSensitivity(false);
    initialValueParameters.push_back(initial);
  }

  for (const std::shared_ptr<InitialValueParameter>& user : userValues) {
    user->setIsUserDefined(true);
    const int e = user->getEsoIndex();
    if (!isVariable(e) || slotOf[e] < 0) {
      // A number that is no model variable has no name to report.
      const std::string name = isVariable(e) ? model->getVariableName(e) : std::string();
      throw MetaDataException("Initial parameter with esoIndex " + std::to_string(e) +
                              " and variableName \"" + name + "\"" +
                              " could not be set. Possibly, the initial parameter does not refer "
                              "to a differential state.");
    }
    initialValueParameters[slotOf[e]] = user;
  }
}

void IntegratorSingleStageMetaData::numberSensitivityParameters() {
  collectSensitivityParameters(sensitivityParameters);
  collectDecisionVariables(decisionVariables);
  for (std::size_t i = 0; i < sensitivityParameters.size(); ++i)
    sensitivityParameters[i]->setSensitivityIndex(static_cast<int>(i));
  for (std::size_t i = 0; i < decisionVariables.size(); ++i)
    decisionVariables[i]->setDecisionVariableIndex(static_cast<int>(i));
}

// ------------------------------------------------------------ stage grid

void IntegratorSingleStageMetaData::calculateStageGrid() {
  intervalGrids.clear();
  const double T = getStageDuration();
  std::size_t plotIndex = 0;  // persists across intervals
  double s = 0.0;
  for (std::size_t k = 0; k < intervalDurationParameters.size(); ++k) {
    const double d = intervalDurationParameters[k]->getValue();
    std::set<double> points{0.0, 1.0};
    for (const Control& control : controls)
      for (double g : control.getGridPoints(static_cast<unsigned>(k)))
        points.insert(g);
    // Without controls the one interval is the stage.
    points.insert(innerPointsWithoutControls.begin(), innerPointsWithoutControls.end());

    if (usePlotGrid) {
      while (plotIndex < plotGrid.size() && s >= T * plotGrid[plotIndex])
        ++plotIndex;
      while (plotIndex < plotGrid.size() && s + d > T * plotGrid[plotIndex] + kGridPointTolerance) {
        points.insert((T * plotGrid[plotIndex] - s) / d);
        ++plotIndex;
      }
      // From the top down, the larger of two points closer than the
      // tolerance leaves.
      auto it = points.end();
      --it;
      while (it != points.begin()) {
        auto lower = std::prev(it);
        if (*it - *lower < kGridPointTolerance) {
          points.erase(it);
        }
        it = lower;
      }
    }

    std::vector<double> grid(points.begin(), points.end());
    grid.front() = 0.0;
    grid.back() = 1.0;
    intervalGrids.push_back(std::move(grid));
    s += d;
  }

  stageGrid.assign(1, 0.0);
  s = 0.0;
  for (std::size_t k = 0; k < intervalGrids.size(); ++k) {
    const double d = intervalDurationParameters[k]->getValue();
    const std::vector<double>& grid = intervalGrids[k];
    for (std::size_t g = 1; g < grid.size(); ++g)
      stageGrid.push_back(s + d * grid[g]);
    stageGrid.back() = s + d;
    s += d;
  }
}

void IntegratorSingleStageMetaData::setPlotGrid(unsigned resolution,
                                                const std::vector<double>& explicitPoints) {
  plotGrid.clear();
  std::size_t e = 0;
  if (resolution > 1) {
    const double step = 1.0 / resolution;
    for (unsigned j = 1; j < resolution; ++j) {
      const double uniform = j * step;
      while (e < explicitPoints.size() && explicitPoints[e] < uniform)
        plotGrid.push_back(explicitPoints[e++]);
      plotGrid.push_back(uniform);
    }
  }
  while (e < explicitPoints.size())
    plotGrid.push_back(explicitPoints[e++]);
  plotGrid.push_back(1.0);
}

void IntegratorSingleStageMetaData::activatePlotGrid() {
  usePlotGrid = true;
}

std::vector<double> IntegratorSingleStageMetaData::getNormalizedStageGrid() {
  std::vector<double> normalized(stageGrid);
  if (normalized.empty())
    return normalized;
  const double T = getStageDuration();
  for (double& t : normalized)
    t /= T;
  normalized.front() = 0.0;
  normalized.back() = 1.0;
  return normalized;
}

double IntegratorSingleStageMetaData::getNormalizedTimeOfTimePoint(unsigned index) {
  if (index >= stageGrid.size())
    return getCurrentNormalizedStageTime();
  // The ends are exact, as in getNormalizedStageGrid.
  if (index + 1 == stageGrid.size())
    return 1.0;
  if (index == 0)
    return 0.0;
  return stageGrid[index] / getStageDuration();
}

unsigned IntegratorSingleStageMetaData::addTimePointVariable(int esoIndex, int derivativeIndex,
                                                             double x, double weight) {
  const int stateIndex = model->getStatePosition(esoIndex);
  if (stageGrid.empty())
    calculateStageGrid();
  const double T = getStageDuration();
  unsigned index = 0;
  while (index < stageGrid.size() &&
         !(std::fabs(T * x - stageGrid[index]) < T * timePointTolerance))
    ++index;
  if (index == stageGrid.size()) {
    // A record there would never be reached by an integration and would
    // silently keep zeros.
    std::ostringstream message;
    message.precision(17);
    message << "cannot register model variable " << esoIndex << " at normalised stage time " << x
            << ": it is no point of the stage grid (" << stageGrid.size()
            << " time points); register variables at stage-grid times only.";
    throw MetaDataException(message.str());
  }

  std::map<unsigned, TimePointData>& records = timePointData.front();
  auto found = records.find(index);
  const unsigned key = static_cast<unsigned>(derivativeIndex);
  if (found == records.end()) {
    TimePointData record;
    record.numActiveParameters = 0;
    record.normalizedTime = x;
    record.esoIndices = {esoIndex};
    record.stateIndices = {stateIndex};
    record.derivativeIndices = {key};
    record.adjointContributions = {weight};
    record.values = utils::Array<double>(1);
    records.emplace(index, std::move(record));
    return index;
  }

  TimePointData& record = found->second;
  for (unsigned known : record.derivativeIndices)
    if (known == key)
      return index;
  record.esoIndices.push_back(esoIndex);
  record.stateIndices.push_back(stateIndex);
  record.derivativeIndices.push_back(key);
  record.adjointContributions.push_back(weight);
  utils::Array<double> grown(record.values.size + 1);
  std::copy(record.values.data, record.values.data + record.values.size, grown.data);
  record.values = grown;
  record.numActiveParameters = 0;
  return index;
}

// ---------------------------------------------------- durations, accessors

double IntegratorSingleStageMetaData::getStageDuration() {
  double T = 0.0;
  for (const auto& d : intervalDurationParameters)
    T += d->getValue();
  return T;
}

void IntegratorSingleStageMetaData::updateStageDuration() {
  stageDurationParameter->setValue(getStageDuration());
}

void IntegratorSingleStageMetaData::setStageDuration(const double& value) {
  stageDurationParameter->setValue(value);
}

std::shared_ptr<DurationParameter> IntegratorSingleStageMetaData::getStageDurationParameter() {
  return stageDurationParameter;
}

void IntegratorSingleStageMetaData::getIntervalDurationParameters(
    std::vector<std::shared_ptr<DurationParameter>>& out) {
  out = intervalDurationParameters;
}

void IntegratorSingleStageMetaData::getInitialValueParameters(
    std::vector<std::shared_ptr<InitialValueParameter>>& out) {
  out = initialValueParameters;
}

std::vector<Control>& IntegratorSingleStageMetaData::getControls() {
  return controls;
}

void IntegratorSingleStageMetaData::getDecisionVariables(
    std::vector<std::shared_ptr<Parameter>>& out) {
  out = decisionVariables;
}

int IntegratorSingleStageMetaData::getNumDecisionVariables() {
  return static_cast<int>(decisionVariables.size());
}

std::shared_ptr<GenericEso> IntegratorSingleStageMetaData::getGenericEso() {
  return model;
}

int IntegratorSingleStageMetaData::getNumIntervals() {
  return static_cast<int>(intervalGrids.size());
}

int IntegratorSingleStageMetaData::getNumberOfStages() {
  return 1;
}

// ----------------------------------------------------------------- times

void IntegratorSingleStageMetaData::setStepStartTime(double tau) {
  stepStartTime = tau;
}
double IntegratorSingleStageMetaData::getStepStartTime() {
  return stepStartTime;
}
void IntegratorSingleStageMetaData::setStepEndTime(double tau) {
  stepEndTime = tau;
}
double IntegratorSingleStageMetaData::getStepEndTime() {
  return stepEndTime;
}
void IntegratorSingleStageMetaData::setEvaluationTime(double tau) {
  evaluationTime = tau;
}
double IntegratorSingleStageMetaData::getEvaluationTime() {
  return evaluationTime;
}

double IntegratorSingleStageMetaData::getPhysicalTime() {
  return evaluationTime * intervalDuration + intervalStartTime;
}

double IntegratorSingleStageMetaData::getIntervalDuration() {
  return intervalDuration;
}

void IntegratorSingleStageMetaData::evaluateControls() {
  // Every evaluation of the model comes here first (a right-hand side, the
  // start of a stage or of a grid step, a switching function): the model
  // takes the time, from the start of the chain, with its controls. A model
  // compares it with the one it holds.
  model->setIndependentVariable(std::max(chainStartTime + getPhysicalTime(), lastModelEventTime));
  // Every right-hand side evaluates the controls. Between two moves of the
  // traversal a piecewise-constant control keeps its value, and nobody else
  // writes the model's control variables during a pass: the values are
  // written again only after a move that switched a control, or at a new
  // evaluation time while some control is piecewise linear. Declared
  // parameters then cost nothing per step.
  if (!controls.empty() &&
      !(controlValuesWritten && (!controlValuesVaryInTime || evaluationTime == controlValuesTime))) {
    bool varyInTime = false;
    for (std::size_t i = 0; i < controls.size(); ++i) {
      controlValues[i] = controls[i].getValue(evaluationTime);
      varyInTime = varyInTime || !controls[i].hasConstantValue();
    }
    model->setVariableValues(static_cast<int>(controls.size()), controlValues.data(),
                             controlEsoIndices.data());
    controlValuesWritten = true;
    controlValuesVaryInTime = varyInTime;
    controlValuesTime = evaluationTime;
  }
  setStale();
}

void IntegratorSingleStageMetaData::forgetControlValues() {
  controlValuesWritten = false;
}

void IntegratorSingleStageMetaData::setStale() {
  jacobianFstatesStale = true;
  jacobianFupStale = true;
  jacobianFupReducedStale = true;
}
