/*
 * Implements a control as consecutive parameterization grids laid end to end in stage time.
 * setParameterizationGrids stores the grids, computes each grid's normalised points through
 * calculateGridPoints and builds one original grid per current grid. initializeForward,
 * advanceActiveParameters, initializeReverse and retreatActiveParameters move currentGridIndex and
 * each grid's active parameter indices through the grids, and they keep nextSwitchTime and
 * previousSwitchTime, which the integrator tests with the two switch predicates. getValue, getRate
 * and getBasisFunctionValue read that shared walk state, so grids must be set and
 * initializeForward run before any of them, and the reverse walk continues from wherever the
 * forward walk stopped.
 */
#include "metadata/integrator/Control.hpp"

#include <cmath>
#include <set>
#include <stdexcept>

#include "metadata/integrator/GridPointTolerance.hpp"
#include "model/GenericEso.hpp"

namespace {

// Relative tolerance of the switch-time comparisons.
constexpr double switchTolerance = 1e-15;

} // namespace

Control::Control()
    : esoIndex(0), lowerBound(0.0), upperBound(0.0), currentGridIndex(0), nextSwitchTime(0.0),
      previousSwitchTime(0.0), isTimeInvariant(false) {}

// Each grid is copy-constructed into a new object, so walking the copy does not move the source's
// active indices.
Control::Control(const Control& other)
    : TevoObject(), esoIndex(other.esoIndex), lowerBound(other.lowerBound),
      upperBound(other.upperBound), lowerScaling(other.lowerScaling),
      upperScaling(other.upperScaling), currentGridIndex(other.currentGridIndex),
      nextSwitchTime(other.nextSwitchTime), previousSwitchTime(other.previousSwitchTime),
      isTimeInvariant(other.isTimeInvariant) {
  logger = other.logger;
  const std::size_t n = other.parameterizationGrids.size();
  parameterizationGrids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    parameterizationGrids.push_back(
        std::make_shared<ParameterizationGrid>(*other.parameterizationGrids[i]));
    // Points are copied only where the source has them, so a source whose gridPoints is shorter
    // than its grid list gives a copy with equally short gridPoints.
    if (i < other.gridPoints.size()) gridPoints.push_back(other.gridPoints[i]);
  }
  // Source and copy share the duration of their last grid.
  if (n > 0) {
    parameterizationGrids.back()->setDurationParameter(
        other.parameterizationGrids.back()->getDurationParameter());
  }
  // Which current grids came from one given grid is not carried over: the
  // copy has one original grid per current grid of the source.
  originalGrids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each original grid is built from the source's grid i and registers that source grid as its
    // part i.
    auto original = std::make_shared<OriginalParameterizationGrid>(*other.parameterizationGrids[i]);
    original->addPart(static_cast<int>(i), other.parameterizationGrids[i], nullptr);
    originalGrids.push_back(original);
  }
}

Control& Control::operator=(const Control& other) {
  // Self-assignment returns at once; every other member, the grid pointer vectors included, is
  // then overwritten with the source's.
  if (this == &other) return *this;
  logger = other.logger;
  esoIndex = other.esoIndex;
  lowerBound = other.lowerBound;
  upperBound = other.upperBound;
  lowerScaling = other.lowerScaling;
  upperScaling = other.upperScaling;
  parameterizationGrids = other.parameterizationGrids;
  originalGrids = other.originalGrids;
  currentGridIndex = other.currentGridIndex;
  nextSwitchTime = other.nextSwitchTime;
  previousSwitchTime = other.previousSwitchTime;
  isTimeInvariant = other.isTimeInvariant;
  gridPoints = other.gridPoints;
  return *this;
}

Control::~Control() = default;

void Control::setEsoIndex(int index) { esoIndex = index; }
int Control::getEsoIndex() const { return esoIndex; }
void Control::setLowerBound(double bound) { lowerBound = bound; }
double Control::getLowerBound() const { return lowerBound; }
void Control::setUpperBound(double bound) { upperBound = bound; }
double Control::getUpperBound() const { return upperBound; }
void Control::setLowerScaling(std::optional<double> scaling) { lowerScaling = scaling; }
void Control::setUpperScaling(std::optional<double> scaling) { upperScaling = scaling; }
void Control::setIsTimeInvariant(bool timeInvariant) { isTimeInvariant = timeInvariant; }
bool Control::getIsTimeInvariant() const { return isTimeInvariant; }

void Control::setParameterizationGrids(
    const std::vector<std::shared_ptr<ParameterizationGrid>>& grids) {
  parameterizationGrids = grids;
  // Running stage-time start of each grid; subdivision points are grid-relative, so they are
  // shifted by it. For example, with durations 2 and 3, a subdivision point 1 of the second grid
  // becomes the extra point 3.
  double start = 0.0;
  std::vector<double> extra;
  for (const auto& grid : parameterizationGrids) {
    // Grids that carry their own bounds keep them; only the others take the control's current
    // bounds, so the bounds must be set before this call.
    if (!grid->hasIndividualBounds()) grid->setAllParameterBounds(lowerBound, upperBound);
    for (double p : grid->getSubdivisionPoints()) extra.push_back(start + p);
    start += grid->getDuration();
  }
  calculateGridPoints(extra);
  // Any earlier mapping from original grids to split parts is discarded; every current grid
  // becomes its own original grid again.
  originalGrids.clear();
  originalGrids.reserve(parameterizationGrids.size());
  for (std::size_t j = 0; j < parameterizationGrids.size(); ++j) {
    auto original = std::make_shared<OriginalParameterizationGrid>(*parameterizationGrids[j]);
    original->addPart(static_cast<int>(j), parameterizationGrids[j], nullptr);
    originalGrids.push_back(original);
  }
}

void Control::calculateGridPoints(const std::vector<double>& extra) {
  gridPoints.clear();
  // 1. All points of all grids and the extra points, in stage time.
  std::set<double> all;
  std::vector<double> starts, ends;
  double start = 0.0;
  for (const auto& grid : parameterizationGrids) {
    const double d = grid->getDuration();
    // Grid points are normalised to [0, 1], so they are scaled by the duration and shifted by the
    // grid's start.
    for (double p : grid->getGridPoints()) all.insert(d * p + start);
    // The end is inserted explicitly so that each grid's run ends on its own end even when its
    // point list does not reach 1.
    all.insert(start + d);
    starts.push_back(start);
    ends.push_back(start + d);
    start += d;
  }
  for (double p : extra) all.insert(p);
  const std::set<double> extraSet(extra.begin(), extra.end());

  for (std::size_t i = 0; i < parameterizationGrids.size(); ++i) {
    // 2. The run of grid i, from its start to its end (both are in the set).
    auto first = i == 0 ? all.begin() : all.lower_bound(starts[i]);
    auto last = all.upper_bound(ends[i]);
    std::vector<double> run;
    for (auto it = first; it != last; ++it) run.push_back(*it);

    // 3. Merge near-duplicates: an extra point wins over a later neighbour,
    //    otherwise the later point wins.
    if (!extra.empty() && !run.empty()) {
      std::vector<double> merged;
      merged.reserve(run.size());
      merged.push_back(run[0]);
      for (std::size_t k = 1; k < run.size(); ++k) {
        // The comparison is with the last kept point, so a chain of points each closer than
        // kGridPointTolerance to the previous one collapses into one point. For example, with 0.5
        // an extra point, the run 0.5 followed by 0.5 + 1e-12 keeps 0.5. Without extra points the
        // merge is skipped entirely.
        if (run[k] - merged.back() < kGridPointTolerance) {
          if (extraSet.count(merged.back()) == 0) merged.back() = run[k];
        } else {
          merged.push_back(run[k]);
        }
      }
      run.swap(merged);
    }

    // 4. Normalise to the grid's time.
    const double d = ends[i] - starts[i];
    // The point is converted back to the grid's normalised time.
    for (double& t : run) t = (t - starts[i]) / d;
    if (!run.empty()) {
      // The ends are pinned because the merge may have replaced the first point with a later
      // neighbour, and the division leaves rounding at 1.
      run.front() = 0.0;
      run.back() = 1.0;
    }
    gridPoints.push_back(run);
  }
}

std::vector<double> Control::getGridPoints(unsigned gridIndex) const {
  // gridIndex must be below the number of grids handled by the last calculateGridPoints; the index
  // is not checked.
  return gridPoints[gridIndex];
}

std::vector<double> Control::getControlGridPoints() const {
  std::vector<double> result;
  double x = 0.0;
  const std::vector<double> durations = getGridDurations();
  // Stops at the shorter of gridPoints and the grid list.
  for (std::size_t i = 0; i < gridPoints.size() && i < durations.size(); ++i) {
    const std::vector<double>& points = gridPoints[i];
    const std::size_t offset = result.size();
    for (double p : points) result.push_back(durations[i] * p + x);
    if (!points.empty()) {
      // The ends are pinned to exact stage times. For example, with durations 2 and 3 and points
      // {0, 0.5, 1} and {0, 1}, the result is 0, 1, 2, 2, 5.
      result[offset] = x;
      result.back() = x + durations[i];
    }
    x += durations[i];
  }
  return result;
}

std::vector<double> Control::getGridDurations() const {
  std::vector<double> durations;
  durations.reserve(parameterizationGrids.size());
  for (const auto& grid : parameterizationGrids) durations.push_back(grid->getDuration());
  return durations;
}

double Control::getDuration() const {
  double sum = 0.0;
  for (const auto& grid : parameterizationGrids) sum += grid->getDuration();
  return sum;
}

std::size_t Control::getNumberOfGrids() const { return parameterizationGrids.size(); }

std::shared_ptr<ParameterizationGrid> Control::getParameterizationGrid(unsigned index) const {
  if (index >= parameterizationGrids.size()) return nullptr;
  return parameterizationGrids[index];
}

std::size_t Control::getNumberOfOriginalGrids() const { return originalGrids.size(); }

std::shared_ptr<OriginalParameterizationGrid> Control::getOriginalGrid(unsigned index) const {
  if (index >= originalGrids.size()) return nullptr;
  return originalGrids[index];
}

void Control::getGridParameters(std::vector<std::shared_ptr<ControlParameter>>& out,
                                unsigned index) const {
  // Unlike getOriginalGrid, which returns null for a bad index, the three getGridParameters-style
  // accessors throw.
  if (index >= originalGrids.size()) throw std::out_of_range("invalid vector subscript");
  out = originalGrids[index]->getParameters();
}

void Control::getGridParameters(std::vector<std::shared_ptr<Parameter>>& out,
                                unsigned index) const {
  if (index >= originalGrids.size()) throw std::out_of_range("invalid vector subscript");
  const auto parameters = originalGrids[index]->getParameters();
  // Each ControlParameter pointer is converted to a Parameter pointer; the parameter objects
  // themselves are shared.
  out.assign(parameters.begin(), parameters.end());
}

std::vector<double> Control::getGridParameterValues(unsigned index) const {
  if (index >= originalGrids.size()) throw std::out_of_range("invalid vector subscript");
  std::vector<double> values;
  for (const auto& p : originalGrids[index]->getParameters()) values.push_back(p->getValue());
  return values;
}

void Control::disableSensitivities() {
  for (const auto& grid : parameterizationGrids) {
    // The grid's own sensitivity switch is turned off as well, which removeDecisionVariables
    // leaves alone; both act only on the current grids' parameters.
    grid->disableSensitivities();
    for (const auto& p : grid->getParameters()) p->setIsDecisionVariable(false);
  }
}

void Control::removeDecisionVariables() {
  for (const auto& grid : parameterizationGrids)
    for (const auto& p : grid->getParameters()) p->setIsDecisionVariable(false);
}

TevoOutput::ParameterOutput Control::getOutput(std::shared_ptr<GenericEso> eso,
                                               std::map<unsigned, TimePointData> timePoints) const {
  TevoOutput::ParameterOutput output;
  output.name = eso->getVariableName(esoIndex);
  output.esoIndex = esoIndex;
  output.lowerBound = lowerBound;
  output.upperBound = upperBound;
  output.lowerScaling = lowerScaling;
  output.upperScaling = upperScaling;
  output.isTimeInvariant = isTimeInvariant;
  // One output grid is written per current grid, not per original grid.
  for (const auto& grid : parameterizationGrids) output.grids.push_back(grid->getOutput(timePoints, eso));
  if (isTimeInvariant && !parameterizationGrids.empty())
    output.value = parameterizationGrids.front()->getValue(0.0);
  return output;
}

// ------------------------------------------------------------------ walking

double Control::gridStart(unsigned gridIndex) const {
  // The loop is clamped to the grid count. For example, with durations 2 and 3, gridStart(1) is 2
  // and gridStart(5) is 5. The cost grows with gridIndex on every call.
  double sum = 0.0;
  for (unsigned i = 0; i < gridIndex && i < parameterizationGrids.size(); ++i)
    sum += parameterizationGrids[i]->getDuration();
  return sum;
}

void Control::initializeForward() {
  currentGridIndex = 0;
  if (parameterizationGrids.empty()) return;
  const auto& grid = parameterizationGrids[0];
  std::vector<int> active;
  // Approximation type 1 starts with one active parameter and type 2 with a pair; any other type
  // starts with none. The next switch is then the grid's point 1.
  if (grid->getApproximationType() == 1) active = {0};
  if (grid->getApproximationType() == 2) active = {0, 1};
  const int next = active.empty() ? 1 : active[0] + 1;
  grid->setActiveParameterIndices(active);
  const std::vector<double>& points = grid->gridPointsRef();
  // Grid 0 starts at stage time 0, so no offset is added. For example, points {0, 0.25, 1} with
  // duration 4 give the switch time 1.
  nextSwitchTime = grid->getDuration() * points[std::min<std::size_t>(next, points.size() - 1)];

  // Every parameter points back at this control, which is why the control must not move until the
  // walk ends.
  for (const auto& g : parameterizationGrids)
    for (const auto& p : g->getParameters()) p->setControl(this);
  for (const auto& p : getActiveParameters()) p->setIsActive(true);
  grid->getDurationParameter()->setIsActive(true);
  // The factor of every grid's duration is reset, while only the first grid's duration is marked
  // active.
  for (const auto& g : parameterizationGrids) g->getDurationParameter()->resetFactor();
  // Original grids refresh from their parts so that they reflect the current grids at the start of
  // the walk.
  for (const auto& original : originalGrids) original->updateFromParts();
}

bool Control::isForwardSwitchReached(double t) const {
  const double a = nextSwitchTime;
  // A zero switch time counts as reached immediately and also avoids dividing by zero.
  if (a == 0.0) return true;
  // This is a relative test. For example, with a = 2 and t = 2 - 1e-16, (a - t) / a = 5e-17, which
  // is at most 1e-15, so the switch counts as reached.
  return (a - t) / a <= switchTolerance;
}

void Control::advanceActiveParameters() {
  std::shared_ptr<ParameterizationGrid> grid = parameterizationGrids[currentGridIndex];
  std::vector<int> active = grid->getActiveParameterIndices();
  const int numPoints = static_cast<int>(grid->gridPointsRef().size());
  // All active parameters are deactivated first; the new set is reactivated below, which also
  // happens when the walk cannot advance.
  for (int index : active) grid->getParameter(index)->setIsActive(false);

  // A constant grid has one parameter per interval, so its last parameter index is numPoints - 2
  // rather than numPoints - 1.
  const int k = grid->getApproximationType() == 1 ? 1 : 0;
  // With three points, a constant grid goes from {0} to {1} and then leaves; a linear grid goes
  // from {0, 1} to {1, 2} and then leaves.
  if (!active.empty() && active.back() < numPoints - 1 - k) {
    for (int& index : active) ++index;
  } else if (currentGridIndex + 1 < parameterizationGrids.size()) {
    // the grid is used up: the next grid begins
    ++currentGridIndex;
    grid = parameterizationGrids[currentGridIndex];
    active = {0};
    if (grid->getApproximationType() == 2) active.push_back(1);
    // The new grid's duration parameter becomes active; the previous grid's duration parameter is
    // not touched here.
    grid->getDurationParameter()->setIsActive(true);
  }
  // (Past the last grid the traversal never advances; the active list stays.)
  const std::vector<int> stored = active;
  grid->setActiveParameterIndices(active);
  for (int index : stored) grid->getParameter(index)->setIsActive(true);
  const std::vector<double>& points = grid->gridPointsRef();
  // The next switch is the point after the first active index, clamped to the last point.
  const std::size_t next = std::min<std::size_t>(stored.empty() ? 1 : stored[0] + 1, points.size() - 1);
  // For example, with durations 2 and 3, grid 1 of points {0, 0.5, 1} and active {0} switch at 0.5
  // * 3 + 2 = 3.5.
  nextSwitchTime = points[next] * grid->getDuration() + gridStart(currentGridIndex);
}

void Control::initializeReverse() {
  if (parameterizationGrids.empty()) return;
  const auto& last = parameterizationGrids.back();
  const std::vector<double>& points = last->gridPointsRef();
  // The reverse walk first switches at the last grid's second-to-last point. For example, a last
  // grid starting at 2 with duration 3 and points {0, 0.5, 1} gives 3.5. currentGridIndex and the
  // active indices are left as the forward walk set them.
  const double point = points.size() >= 2 ? points[points.size() - 2] : 0.0;
  previousSwitchTime = last->getDuration() * point +
                       gridStart(static_cast<unsigned>(parameterizationGrids.size() - 1));
}

bool Control::isReverseSwitchReached(double t) const {
  const double a = previousSwitchTime;
  // The denominator is floored at the tolerance so that a switch time of 0 does not divide by
  // zero.
  const double q = (a - t) / (a < switchTolerance ? switchTolerance : a);
  // The switch is reached only once t lies below the switch time by the relative tolerance. For
  // example, with a = 3.5, t = 3.4 gives about 0.029 and counts as reached, while t = 3.5 gives 0
  // and does not.
  return q >= switchTolerance;
}

void Control::retreatActiveParameters() {
  std::shared_ptr<ParameterizationGrid> grid = parameterizationGrids[currentGridIndex];
  std::vector<int> active = grid->getActiveParameterIndices();
  if (!active.empty() && active[0] != 0) {
    for (int& index : active) --index;
  } else if (currentGridIndex > 0) {
    --currentGridIndex;
    grid = parameterizationGrids[currentGridIndex];
    active = grid->getActiveParameterIndices();
  }
  const int first = active.empty() ? 0 : active[0];
  grid->setActiveParameterIndices(active);
  // The previous switch is the point at the first active index. For example, a constant grid that
  // retreats from {1} to {0} switches at the grid's start.
  previousSwitchTime =
      grid->gridPointsRef()[first] * grid->getDuration() + gridStart(currentGridIndex);
}

std::vector<std::shared_ptr<Parameter>> Control::getActiveParameters() const {
  std::vector<std::shared_ptr<Parameter>> result;
  // An empty list is returned when the walk index lies past the grids, as it does for a control
  // without grids.
  if (currentGridIndex >= parameterizationGrids.size()) return result;
  const auto& grid = parameterizationGrids[currentGridIndex];
  for (int index : grid->activeParameterIndicesRef()) result.push_back(grid->getParameter(index));
  return result;
}

std::vector<int> Control::getActiveSensitivityIndices(
    const std::shared_ptr<ParameterizationGrid>& grid) const {
  std::vector<int> result;
  collectActiveSensitivityIndices(grid, result);
  return result;
}

void Control::collectActiveSensitivityIndices(const std::shared_ptr<ParameterizationGrid>& grid,
                                              std::vector<int>& out) const {
  out.clear();
  const std::vector<int>& active = grid->activeParameterIndicesRef();
  if (active.empty()) return;
  out.push_back(grid->getParameter(active[0])->getSensitivityIndex());
  // A constant grid contributes one sensitivity index; other grids contribute two when a pair is
  // active.
  if (grid->getApproximationType() != 1 && active.size() > 1)
    out.push_back(grid->getParameter(active[1])->getSensitivityIndex());
}

unsigned Control::getCurrentOriginalGridIndex() const {
  if (originalGrids.empty()) return 0;
  unsigned i = 0;
  unsigned count = static_cast<unsigned>(originalGrids[0]->getNumberOfParts());
  // Part counts are accumulated until they exceed the current index. For example, with parts {2,
  // 1}, current grids 0 and 1 map to original 0, grid 2 maps to 1, and any later index stays at
  // the last original grid.
  while (currentGridIndex >= count && i + 1 < originalGrids.size()) {
    ++i;
    count += static_cast<unsigned>(originalGrids[i]->getNumberOfParts());
  }
  return i;
}

unsigned Control::getCurrentGridIndex() const { return currentGridIndex; }
double Control::getNextSwitchTime() const { return nextSwitchTime; }
double Control::getPreviousSwitchTime() const { return previousSwitchTime; }

double Control::getValue(double tau) const {
  const auto& grid = parameterizationGrids[currentGridIndex];
  if (grid->getApproximationType() == 1) {
    const std::vector<int>& active = grid->activeParameterIndicesRef();
    // A constant grid ignores tau and reads the active parameter, or parameter 0 when none is
    // active.
    return grid->getParameter(active.empty() ? 0 : active[0])->getValue();
  }
  return grid->getValue(tau);
}

bool Control::hasConstantValue() const {
  return currentGridIndex < parameterizationGrids.size() &&
         parameterizationGrids[currentGridIndex]->getApproximationType() == 1;
}

double Control::getRate() const {
  const auto& grid = parameterizationGrids[currentGridIndex];
  const auto& original = originalGrids[getCurrentOriginalGridIndex()];
  // The approximation type of the original grid decides this, not that of the current grid.
  if (original->getApproximationType() == 1) return 0.0;
  const std::vector<int> active = getActiveSensitivityIndices(grid);
  double slope = 0.0;
  // The slope comes from the original grid only when both active parameters have distinct
  // non-negative sensitivity indices.
  const bool identifiable =
      active.size() == 2 && active[0] >= 0 && active[1] >= 0 && active[0] != active[1];
  if (identifiable) {
    slope = original->getSlope(active);
  } else {
    // Without sensitivity indices the parameters cannot be found in the
    // original grid; take the slope of the current grid's active piece and,
    // when the original grid spans several current grids, convert it to the
    // original grid's normalised time (dtau_g / dtau_o = D_o / D_g).
    const std::vector<int>& positions = grid->activeParameterIndicesRef();
    if (positions.size() >= 2) {
      const std::vector<double>& points = grid->gridPointsRef();
      const double ta = points[positions[0]];
      const double tb = points[positions[1]];
      if (tb != ta) {
        slope = (grid->getParameter(positions[1])->getValue() -
                 grid->getParameter(positions[0])->getValue()) /
                (tb - ta);
        if (original->getNumberOfParts() > 1)
          slope *= original->getDuration() / grid->getDuration();
      }
    }
  }
  // Multiplying by the whole control's duration turns the slope into the scaling used by the
  // caller, as the header states.
  return slope * getDuration();
}

double Control::getBasisFunctionValue(double tau, int sensitivityIndex) const {
  const auto& grid = parameterizationGrids[currentGridIndex];
  const auto& original = originalGrids[getCurrentOriginalGridIndex()];
  double t = tau;
  if (original->getNumberOfParts() > 1) {
    // the same instant in the original grid's normalised time
    t = (tau * grid->getDuration() +
         original->getPartOffset(static_cast<int>(currentGridIndex))) /
        original->getDuration();
  }
  // The member scratch is reused, so this per-column call does not allocate once the scratch has
  // grown to two entries.
  collectActiveSensitivityIndices(grid, activeIndicesScratch);
  return original->getBasisFunctionValue(t, sensitivityIndex, activeIndicesScratch);
}
