// The three parameter lists of a stage: all parameters with sensitivities
// (numbered by their position: the sensitivity index), the decision
// variables among them, and the parameters active at the current point of a
// forward (growing list) or reverse (shrinking list) integration.

#include <algorithm>

#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"

// The output is cleared first, then filled in a fixed order: initial values, then control
// parameters grid by grid, then interval durations. Control parameters must also be independent to
// be included.
void IntegratorSingleStageMetaData::collectSensitivityParameters(
    std::vector<std::shared_ptr<Parameter>>& out) {
  out.clear();
  for (const auto& initial : initialValueParameters)
    if (initial->getWithSensitivity())
      out.push_back(initial);
  for (const Control& control : controls) {
    for (std::size_t g = 0; g < control.getNumberOfGrids(); ++g) {
      for (const auto& p :
           control.getParameterizationGrid(static_cast<unsigned>(g))->getParameters())
        if (p->getWithSensitivity() && p->isIndependent())
          out.push_back(p);
    }
  }
  for (const auto& d : intervalDurationParameters)
    if (d->getWithSensitivity())
      out.push_back(d);
}

void IntegratorSingleStageMetaData::collectDecisionVariables(
    std::vector<std::shared_ptr<Parameter>>& out) {
  collectSensitivityParameters(out);
  // Erase-remove keeps the relative order, so decision variables stay in sensitivity order.
  out.erase(std::remove_if(
                out.begin(), out.end(),
                [](const std::shared_ptr<Parameter>& p) { return !p->getIsDecisionVariable(); }),
            out.end());
}

void IntegratorSingleStageMetaData::activateInitialValueSensitivities() {
  for (const auto& initial : initialValueParameters)
    initial->setWithSensitivity(true);
  // Every flag is set before numbering runs, so the numbering sees the full set of initial values.
  numberSensitivityParameters();
}

void IntegratorSingleStageMetaData::sortActiveParameters() {
  activeParameters.ordered();
}

void IntegratorSingleStageMetaData::clearActiveParameters() {
  activeParameters.clear();
}

int IntegratorSingleStageMetaData::getNumActiveParameters() {
  return static_cast<int>(activeParameters.size());
}

int IntegratorSingleStageMetaData::getNumSensitivityParameters() {
  return static_cast<int>(sensitivityParameters.size());
}

void IntegratorSingleStageMetaData::getSensitivityParameters(
    std::vector<std::shared_ptr<Parameter>>& out) {
  // The caller gets its own vector of shared pointers to the same parameters.
  out = sensitivityParameters;
}

// A dependent parameter is stored as its inner parameter under the outer one's sensitivity index.
// When add fails, the initialized flag is left unchanged.
void IntegratorSingleStageMetaData::activateParameter(const std::shared_ptr<Parameter>& p) {
  // O(1) amortised: a forward pass activates a parameter at every switch of
  // every control, and long control grids have many.
  if (!activeParameters.add(p->getSensitivityIndex(),
                            p->isIndependent() ? p : p->getInnerParameter()))
    return;
  // Its block starts from the initial sensitivities at the next step start.
  p->setSensitivitiesInitialized(false);
}

void IntegratorSingleStageMetaData::removeActiveParameter(const std::shared_ptr<Parameter>& p) {
  // What comes back is the stored parameter, which for a dependent one is its inner parameter. A
  // null result means nothing was stored under that index.
  const std::shared_ptr<Parameter> removed = activeParameters.remove(p->getSensitivityIndex());
  if (removed)
    removed->setIsActive(false);
}

bool IntegratorSingleStageMetaData::activateControlParametersForward() {
  const double t = stageGrid[timePointIndex];
  bool advanced = false;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    Control& control = controls[i];
    if (!control.isForwardSwitchReached(t))
      continue;
    control.advanceActiveParameters();
    const std::vector<std::shared_ptr<Parameter>> entered = control.getActiveParameters();
    for (const auto& p : entered) {
      // A newly entered independent parameter without an index takes the current active count. For
      // example, with three parameters active it gets index 3.
      if (p->getWithSensitivity() && p->isIndependent() && p->getSensitivityIndex() < 0)
        p->setSensitivityIndex(static_cast<int>(activeParameters.size()));
    }
    // The rate is kept per control position.
    controlRates[static_cast<unsigned>(i)] = control.getRate();
    for (const auto& p : entered)
      if (p->getWithSensitivity())
        activateParameter(p);
    advanced = true;
  }
  // Stored control values are dropped once, after all controls have been checked.
  if (advanced)
    forgetControlValues();
  return advanced;
}

void IntegratorSingleStageMetaData::activateIntervalDuration() {
  // intervalIndex must name an existing interval.
  const std::shared_ptr<DurationParameter>& current = intervalDurationParameters[intervalIndex];
  if (current->getWithSensitivity()) {
    activateParameter(current);
    current->setIsActive(true);
  }
  // The previous interval's duration keeps its (now inexplicit) sensitivity.
  if (intervalIndex > 0)
    intervalDurationParameters[intervalIndex - 1]->setIsActive(false);
}

void IntegratorSingleStageMetaData::deactivateControlParametersReverse() {
  // The reverse pass looks at the previous time point, so timePointIndex must be at least 1.
  const double t = stageGrid[timePointIndex - 1];
  for (Control& control : controls) {
    if (!control.isReverseSwitchReached(t))
      continue;
    const std::vector<std::shared_ptr<Parameter>> active = control.getActiveParameters();
    // The control's last active parameter leaves the list before the retreat; the parameters
    // active after it are then flagged active again.
    if (!active.empty()) {
      const std::shared_ptr<Parameter>& last = active.back();
      if (last->getWithSensitivity() && last->isIndependent())
        removeActiveParameter(last);
    }
    control.retreatActiveParameters();
    for (const auto& p : control.getActiveParameters())
      p->setIsActive(true);
    forgetControlValues();
  }
}

void IntegratorSingleStageMetaData::initializeActiveParametersForReverse() {
  // The reverse pass starts with every sensitivity parameter active. Flags are then set for what
  // is active at the stage end: initial values, the last parameter of each control's last grid,
  // and the last interval duration.
  activeParameters.assign(sensitivityParameters);
  for (const auto& initial : initialValueParameters)
    initial->setIsActive(true);
  for (const Control& control : controls) {
    const std::size_t numGrids = control.getNumberOfGrids();
    if (numGrids == 0)
      continue;
    const auto grid = control.getParameterizationGrid(static_cast<unsigned>(numGrids - 1));
    const std::size_t n = grid->getNumParameters();
    if (n == 0)
      continue;
    grid->getParameter(static_cast<unsigned>(n - 1))->setIsActive(true);
    // With approximation type 2, the second-to-last parameter is flagged too, provided the grid
    // has at least two.
    if (grid->getApproximationType() == 2 && n >= 2)
      grid->getParameter(static_cast<unsigned>(n - 2))->setIsActive(true);
  }
  if (!intervalDurationParameters.empty())
    intervalDurationParameters.back()->setIsActive(true);
}
