/*
 * Holds a control's grid points in normalised time [0, 1], the control parameters on them, an
 * optional duration parameter and a list of active positions. It evaluates the piecewise constant
 * (type 1) or piecewise linear (type 2) control, its basis functions and its slope, and builds the
 * grid's output. OriginalParameterizationGrid keeps the parts a grid was split into, ordered by
 * grid index. It rebuilds its own duration and points from those parts.
 */
#include "metadata/integrator/ParameterizationGrid.hpp"

#include <algorithm>

#include "model/GenericEso.hpp"

// ------------------------------------------------------ ParameterizationGrid

ParameterizationGrid::ParameterizationGrid()
    : individualBounds(false), pcresolution(0), approximationType(0) {}

// With n intervals the points are i/n followed by 1.0. Type 2 gets one parameter per point (n + 1)
// and other types get one per interval (n). For example, n = 4 gives points 0, 0.25, 0.5, 0.75, 1
// and five parameters for type 2.
ParameterizationGrid::ParameterizationGrid(unsigned n, int type)
    : individualBounds(false), pcresolution(1), approximationType(type) {
  gridPoints.reserve(n + 1);
  for (unsigned i = 0; i < n; ++i) gridPoints.push_back(double(i) / double(n));
  gridPoints.push_back(1.0);
  const unsigned numParameters = type == 2 ? n + 1 : n;
  parameters.reserve(numParameters);
  for (unsigned i = 0; i < numParameters; ++i)
    parameters.push_back(std::make_shared<ControlParameter>());
}

// The copy shares the same ControlParameter objects and the base object is default-constructed.
// The duration, however, becomes a new object that carries over only the value, flags and bounds.
// individualBounds starts false in the copy.
ParameterizationGrid::ParameterizationGrid(const ParameterizationGrid& other)
    : TevoObject(), gridPoints(other.gridPoints), individualBounds(false),
      pcresolution(other.pcresolution), approximationType(other.approximationType),
      parameters(other.parameters), activeParameterIndices(other.activeParameterIndices) {
  if (other.durationParameter) {
    const DurationParameter& source = *other.durationParameter;
    durationParameter = std::make_shared<DurationParameter>();
    durationParameter->setValue(source.getValue());
    durationParameter->setWithSensitivity(source.getWithSensitivity());
    durationParameter->setIsDecisionVariable(source.getIsDecisionVariable());
    durationParameter->setIsActive(source.getIsActive());
    // This goes through DurationParameter::setLowerBound, so the copied lower bound is kept at or
    // above minimumDuration.
    durationParameter->setLowerBound(source.getLowerBound());
    durationParameter->setUpperBound(source.getUpperBound());
  }
}

ParameterizationGrid::~ParameterizationGrid() = default;

void ParameterizationGrid::setDuration(double duration) {
  // The first call creates a default duration parameter. Later calls only change its value.
  if (!durationParameter) durationParameter = std::make_shared<DurationParameter>();
  durationParameter->setValue(duration);
}

void ParameterizationGrid::setDurationParameter(
    const std::shared_ptr<DurationParameter>& duration) {
  durationParameter = duration;
}

std::vector<double> ParameterizationGrid::getGridPoints() const { return gridPoints; }

const std::vector<double>& ParameterizationGrid::gridPointsRef() const { return gridPoints; }

// The argument is moved from and then cleared, so the caller is always left with an empty vector.
void ParameterizationGrid::setGridPoints(std::vector<double>& points) {
  gridPoints = std::move(points);
  points.clear();
}

int ParameterizationGrid::getApproximationType() const { return approximationType; }
void ParameterizationGrid::setApproximationType(int type) { approximationType = type; }
int ParameterizationGrid::getPcresolution() const { return pcresolution; }
void ParameterizationGrid::setPcresolution(int resolution) { pcresolution = resolution; }

std::vector<std::shared_ptr<ControlParameter>> ParameterizationGrid::getParameters() const {
  return parameters;
}

void ParameterizationGrid::setParameters(
    const std::vector<std::shared_ptr<ControlParameter>>& newParameters) {
  parameters = newParameters;
}

std::shared_ptr<ControlParameter> ParameterizationGrid::getParameter(unsigned index) const {
  return parameters[index];
}

std::size_t ParameterizationGrid::getNumParameters() const { return parameters.size(); }

std::shared_ptr<DurationParameter> ParameterizationGrid::getDurationParameter() const {
  return durationParameter;
}

// Requires a duration parameter to have been set; there is no null check here.
double ParameterizationGrid::getDuration() const { return durationParameter->getValue(); }

bool ParameterizationGrid::hasIndividualBounds() const { return individualBounds; }

std::vector<int> ParameterizationGrid::getActiveParameterIndices() const {
  return activeParameterIndices;
}

const std::vector<int>& ParameterizationGrid::activeParameterIndicesRef() const {
  return activeParameterIndices;
}

// Same contract as setGridPoints: the caller's vector is consumed and left empty.
void ParameterizationGrid::setActiveParameterIndices(std::vector<int>& indices) {
  activeParameterIndices = std::move(indices);
  indices.clear();
}

void ParameterizationGrid::setAllParameterBounds(double lower, double upper) {
  for (auto& p : parameters) {
    p->setLowerBound(lower);
    p->setUpperBound(upper);
  }
  individualBounds = false;
}

void ParameterizationGrid::setParameterBounds(const std::vector<double>& lower,
                                              const std::vector<double>& upper) {
  // Only the shortest of the three lengths is written. Parameters past that count keep their
  // bounds, and extra input entries are ignored.
  const std::size_t n = std::min({parameters.size(), lower.size(), upper.size()});
  for (std::size_t i = 0; i < n; ++i) {
    parameters[i]->setLowerBound(lower[i]);
    parameters[i]->setUpperBound(upper[i]);
  }
  individualBounds = true;
}

void ParameterizationGrid::setParameterScalings(std::optional<double> lower,
                                                std::optional<double> upper) {
  for (auto& p : parameters) {
    p->setLowerScaling(lower);
    p->setUpperScaling(upper);
  }
}

// Assigns values by position up to the shorter length, then empties the caller's vector.
void ParameterizationGrid::setParameterValues(std::vector<double>& values) {
  const std::size_t n = std::min(values.size(), parameters.size());
  for (std::size_t i = 0; i < n; ++i) parameters[i]->setValue(values[i]);
  values.clear();
}

void ParameterizationGrid::removeDecisionVariables() {
  for (auto& p : parameters) p->setIsDecisionVariable(false);
}

void ParameterizationGrid::disableSensitivities() {
  for (auto& p : parameters) p->setWithSensitivity(false);
}

// Without an active list, the interval is the last one whose start is at or below x. With points
// 0, 0.5, 1 and x = 0.7, a = 1 and b = 2. An active list instead supplies a and b directly as
// positions into parameters and gridPoints.
double ParameterizationGrid::getValue(double x) const {
  int a = 0;
  int b = 1;
  if (activeParameterIndices.empty()) {
    // interval k with the largest point at or below x (0 when none)
    const int n = static_cast<int>(gridPoints.size()) - 1;
    int k = 0;
    for (int i = 0; i < n; ++i)
      if (gridPoints[i] <= x) k = i;
    a = k;
    b = k + 1;
  } else {
    a = activeParameterIndices[0];
    b = activeParameterIndices.size() > 1 ? activeParameterIndices[1] : a + 1;
  }
  // Piecewise constant: the value of the interval's own parameter.
  if (approximationType == 1) return parameters[a]->getValue();

  // v_a * (1 - lambda) + v_b * lambda, clamped below at t_a
  const double ta = gridPoints[a];
  const double tb = gridPoints[b];
  const double xc = std::max(x, ta);
  // Clamped only below, so an x past t_b extrapolates. For example, t_a = 0.5, t_b = 1 and x = 0.7
  // give lambda = 0.4, so the result is 0.6 * v_a + 0.4 * v_b.
  const double lambda = (xc - ta) / (tb - ta);
  return parameters[b]->getValue() * lambda + parameters[a]->getValue() * (1.0 - lambda);
}

// Checks the hint and its two neighbours first, which suits callers that step through the grid in
// order, then scans the whole list. When searchHint is 0, the value n fails the i < n test, so
// only two neighbours are checked. Returns parameters.size() when the index is absent.
std::size_t ParameterizationGrid::positionOfSensitivityIndex(int s) const {
  const std::size_t n = std::min(parameters.size(), gridPoints.size());
  const std::size_t near[3] = {searchHint, searchHint + 1, searchHint > 0 ? searchHint - 1 : n};
  for (std::size_t i : near) {
    if (i < n && parameters[i]->getSensitivityIndex() == s) return searchHint = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (parameters[i]->getSensitivityIndex() == s) return searchHint = i;
  }
  return parameters.size();
}

// Fills in the times and values of the two active parameters. Returns false when fewer than two
// are given, when one is not found, or when both share a time, because callers divide by tb - ta.
bool ParameterizationGrid::findActivePoints(const std::vector<int>& active, double& ta,
                                            double& va, double& tb, double& vb) const {
  ta = va = tb = vb = 0.0;
  if (active.size() < 2) return false;
  if (active[0] >= 0 && active[1] >= 0 && active[0] != active[1]) {
    // Sensitivity indices of a grid's parameters are unique: find each one.
    const std::size_t a = positionOfSensitivityIndex(active[0]);
    const std::size_t b = positionOfSensitivityIndex(active[1]);
    if (a >= parameters.size() || b >= parameters.size()) return false;
    ta = gridPoints[a];
    va = parameters[a]->getValue();
    tb = gridPoints[b];
    vb = parameters[b]->getValue();
    // The lookup of b moved the hint to b; it is set back to a, so the next search starts at the
    // first active parameter.
    searchHint = a;
    return tb != ta;
  }
  // Indices without sensitivities (-1) may repeat: the last match counts.
  bool foundA = false;
  bool foundB = false;
  const std::size_t n = std::min(parameters.size(), gridPoints.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int s = parameters[i]->getSensitivityIndex();
    // With equal active indices a match only ever fills A, so foundB stays false and the call
    // fails.
    if (s == active[0]) {
      ta = gridPoints[i];
      va = parameters[i]->getValue();
      foundA = true;
    } else if (s == active[1]) {
      tb = gridPoints[i];
      vb = parameters[i]->getValue();
      foundB = true;
    }
  }
  return foundA && foundB && tb != ta;
}

// Type 1 uses an indicator on active[0]. Type 2 uses the hat pair 1 - lambda and lambda,
// unclamped: with t_a = 0.2, t_b = 0.6 and x = 0.3, lambda = 0.25, so active[0] gets 0.75 and
// active[1] gets 0.25.
double ParameterizationGrid::getBasisFunctionValue(double x, int s,
                                                  const std::vector<int>& active) const {
  if (active.empty()) return 0.0;
  if (approximationType == 1) return s == active[0] ? 1.0 : 0.0;
  double ta, va, tb, vb;
  // An active index that is not a parameter of this grid singles out no
  // basis function: report 0 rather than dividing by a meaningless width.
  if (!findActivePoints(active, ta, va, tb, vb)) return 0.0;
  const double lambda = (x - ta) / (tb - ta);
  if (s == active[0]) return 1.0 - lambda;
  if (s == active[1]) return lambda;
  return 0.0;
}

// The slope of the linear piece between the two active parameters. It is 0 for constant pieces or
// when the pair cannot be found.
double ParameterizationGrid::getSlope(const std::vector<int>& active) const {
  if (approximationType == 1) return 0.0;
  double ta, va, tb, vb;
  if (!findActivePoints(active, ta, va, tb, vb)) return 0.0;
  return (vb - va) / (tb - ta);
}

// Adds pcresolution - 1 evenly spaced interior points per interval, converted to time units by the
// duration. With points 0, 0.5, 1, pcresolution 2 and duration 10, the points are 2.5 and 7.5. A
// duration must exist whenever pcresolution > 1.
std::vector<double> ParameterizationGrid::getSubdivisionPoints() const {
  std::vector<double> points;
  if (pcresolution <= 1) return points;
  const double duration = getDuration();
  for (std::size_t i = 0; i + 1 < gridPoints.size(); ++i) {
    const double h = (gridPoints[i + 1] - gridPoints[i]) / pcresolution;
    for (int j = 1; j < pcresolution; ++j) points.push_back((j * h + gridPoints[i]) * duration);
  }
  return points;
}

// approximation is written only for types 1 and 2. isFixed becomes true if any parameter lacks
// sensitivities. Only parameters with sensitivities report their Lagrange multiplier (others 0)
// and add their sensitivity index, in grid order, to the requested columns.
TevoOutput::ParameterGridOutput ParameterizationGrid::getOutput(
    std::map<unsigned, TimePointData> timePoints, const std::shared_ptr<GenericEso> eso) const {
  TevoOutput::ParameterGridOutput output;
  if (approximationType == 1) output.approximation = 1;
  if (approximationType == 2) output.approximation = 2;
  if (durationParameter) {
    output.duration = durationParameter->getValue();
    output.hasFreeDuration = durationParameter->getWithSensitivity();
  }
  output.timePoints = gridPoints;
  output.values.assign(parameters.size(), 0.0);
  output.lagrangeMultipliers.assign(parameters.size(), 0.0);
  std::vector<int> wanted;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const auto& p = parameters[i];
    if (p->getWithSensitivity()) {
      wanted.push_back(p->getSensitivityIndex());
      output.lagrangeMultipliers[i] = p->getLagrangeMultiplier();
    } else {
      output.isFixed = true;
    }
    output.values[i] = p->getValue();
  }
  output.firstSensitivities =
      buildParameterOutputWithSensitivities(timePoints, eso, wanted);
  return output;
}

// ---------------------------------------------- OriginalParameterizationGrid

OriginalParameterizationGrid::OriginalParameterizationGrid(const ParameterizationGrid& grid)
    : ParameterizationGrid(grid) {}

OriginalParameterizationGrid::~OriginalParameterizationGrid() = default;

// The first call stores part under whatever index g is given and drops newPart. Later calls
// replace the entry with index g, insert newPart right after it as g + 1, and renumber every later
// entry. For example, indices 0, 1, 2 with addPart(1) become 0, 1, 2 (new), 3, 4. If no entry has
// index g, nothing changes.
void OriginalParameterizationGrid::addPart(int g, std::shared_ptr<ParameterizationGrid> part,
                                           std::shared_ptr<ParameterizationGrid> newPart) {
  if (parts.empty()) {
    parts.push_back({g, std::move(part)});
    return;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].gridIndex != g) continue;
    parts[k].part = std::move(part);
    parts.insert(parts.begin() + k + 1, Part{g + 1, std::move(newPart)});
    for (std::size_t j = k + 2; j < parts.size(); ++j) ++parts[j].gridIndex;
    return;
  }
}

void OriginalParameterizationGrid::shiftPartIndices() {
  for (auto& entry : parts) ++entry.gridIndex;
}

int OriginalParameterizationGrid::getNumberOfParts() const { return static_cast<int>(parts.size()); }

const std::vector<OriginalParameterizationGrid::Part>& OriginalParameterizationGrid::getParts()
    const {
  return parts;
}

// Sums the durations of the parts before the entry with index g. If no entry has that index, the
// result is the total of all parts.
double OriginalParameterizationGrid::getPartOffset(int g) const {
  double offset = 0.0;
  for (const auto& entry : parts) {
    if (entry.gridIndex == g) break;
    offset += entry.part->getDuration();
  }
  return offset;
}

// The total duration must be set before the points are rewritten, because each point is scaled by
// it.
void OriginalParameterizationGrid::updateFromParts() {
  double total = 0.0;
  for (const auto& entry : parts) total += entry.part->getDuration();
  setDuration(total);

  std::size_t i = 0;
  double offset = 0.0;
  for (const auto& entry : parts) {
    const ParameterizationGrid& part = *entry.part;
    const double partDuration = part.getDuration();
    const std::vector<double> points = part.getGridPoints();
    const std::vector<std::shared_ptr<ControlParameter>> partParameters = part.getParameters();
    const std::size_t n = std::min(partParameters.size(), points.size());
    // More independent parameters than points would be a broken split; the
    // bound on i keeps such a grid from writing past its point list.
    for (std::size_t j = 0; j < n && i < gridPoints.size(); ++j) {
      // Parameters whose isIndependent is false contribute no point.
      if (!partParameters[j]->isIndependent()) continue;
      // Maps a part's normalised point into the whole grid. With part durations 2 and 3, point 0.5
      // of the second part becomes (3 * 0.5 + 2) / 5 = 0.7.
      gridPoints[i] = (partDuration * points[j] + offset) / total;
      ++i;
    }
    offset += partDuration;
  }
}
