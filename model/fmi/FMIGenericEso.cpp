#include "model/fmi/FMIGenericEso.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "model/EsoStructure.hpp"

namespace {

constexpr int kMainChannel = 0;
constexpr int kErrorLevel = 3;
// What the unit refused and what is done instead: a warning.
constexpr int kNoticeLevel = 2;

// Copies values[0..n-1] to out; 1 at the first value that is not a number
// (that value is copied), else 0.
int copyUntilNaN(int n, const double* values, double* out) {
  for (int i = 0; i < n; ++i) {
    out[i] = values[i];
    if (std::isnan(values[i])) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

FMIGenericEso::FMIGenericEso(const std::string& fmuPath, double relativeFmuTolerance,
                             const DeclaredStructureCheck& check)
    : ValueStoreEso(fmuPath),
      loader(fmuPath, relativeFmuTolerance, check),
      numStates(loader.getNumStates()),
      numOutputs(loader.getNumStatesAndOutputs() - numStates) {
  allocateValueStore(loader.getNumStatesAndOutputs(), loader.getNumEquations(),
                     loader.getNumInputs(), loader.getNumEventIndicators());
  loader.getInputNames(parameters.names);
  givenStarts.assign(static_cast<std::size_t>(numStates), 0);
  timeDerivatives.assign(static_cast<std::size_t>(neq), 0.0);

  int countX = 0, countP = 0, countC = 0;
  loader.getStartValues(x.data, p.data, countX, countP, countC);
  keepStartValues();

  analyzeStructure();
  keepingStates = loader.keepsUnitStates();
  numInitialNonZeroes = 0;
  loader.getAllVariableNames(variableNames);
  // The model outlives nothing of the loader it owns; the logger is the
  // one the model holds when the notice comes.
  loader.setNoticeSink([this](const std::string& text) {
    logger->print(kMainChannel, kNoticeLevel, text);
    logger->newlineAndFlush(kMainChannel, kNoticeLevel);
  });
}

FMIGenericEso::~FMIGenericEso() = default;

// ---------------------------------------------------------------------------
// Structure

// The row sets come from the unit's declared dependencies: state row j holds
// its own derivative and what the unit's derivative j depends on, output row
// k its own output variable and what output k depends on. So the unit states
// are the differential variables and the outputs the algebraic ones.
void FMIGenericEso::analyzeStructure() {
  std::vector<std::string> stateNames;
  loader.getStateAndOutputNames(stateNames);
  std::vector<std::vector<int>> rows;
  loader.getDependencyRows(rows);
  adoptRowSets(rows, stateNames);
}

void FMIGenericEso::setIndependentVariable(double t) {
  // The unit's results may depend on the time whatever its lists say: a new
  // time is a new point.
  if (!(time == t))
    markPointMoved();
  ValueStoreEso::setIndependentVariable(t);
  loader.setEvaluationTime(t);
}

void FMIGenericEso::restoreStartValues() {
  ValueStoreEso::restoreStartValues();
  loader.setEvaluationTime(time);
}

void FMIGenericEso::getVariableNames(std::vector<std::string>& names) {
  loader.getAllVariableNames(names);
}

// ---------------------------------------------------------------------------
// Residuals

int FMIGenericEso::getAllResiduals(int, double* r) {
  try {
    loader.evaluateResiduals(residuals.data, xdot.data, x.data, p.data);
  } catch (const std::runtime_error& e) {
    std::cerr << e.what() << std::endl;
    // On channel 0 too, where the call's reader looks; an integrator that
    // retries with shorter steps meets the same failure again and again,
    // which is told once.
    if (lastReportedFailure != e.what()) {
      lastReportedFailure = e.what();
      logger->print(kMainChannel, kErrorLevel, lastReportedFailure);
      logger->newlineAndFlush(kMainChannel, kErrorLevel);
    }
    return 1;
  }
  lastReportedFailure.clear();
  int notANumber = 0;
  for (int i = 0; i < neq; ++i) {
    r[i] = residuals[i];
    if (std::isnan(r[i])) {
      notANumber = 1;
    }
  }
  return notANumber;
}

int FMIGenericEso::getDifferentialResiduals(int, double* r) {
  loader.evaluateDifferentialResiduals(residuals.data, xdot.data, x.data, p.data);
  return copyUntilNaN(getNumDifferentialEquations(), residuals.data, r);
}

int FMIGenericEso::getAlgebraicResiduals(int, double* r) {
  loader.evaluateAlgebraicResiduals(residuals.data, x.data, p.data);
  return copyUntilNaN(getNumAlgebraicEquations(), residuals.data, r);
}

int FMIGenericEso::getResiduals(int n, double* r, const int* equations) {
  if (n < neq) {
    loader.evaluateListedResiduals(r, xdot.data, x.data, p.data, n, equations);
    return std::any_of(r, r + n, [](double v) { return std::isnan(v); }) ? 1 : 0;
  }
  loader.evaluateResiduals(residuals.data, xdot.data, x.data, p.data);
  for (int i = 0; i < n; ++i) {
    r[i] = residuals[equations[i]];
    if (std::isnan(r[i])) {
      return 1;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Jacobians

double FMIGenericEso::evaluateRowTangent(int row) {
  double residual = 0.0;
  double derivative = 0.0;
  loader.evaluateRowTangents(&residual, &derivative, xdot.data, xdotDirection.data, x.data,
                             xDirection.data, p.data, pDirection.data, 1, &row);
  residuals[row] = residual;
  return derivative;
}

int FMIGenericEso::getDifferentialJacobianValues(int n, double* v) {
  std::fill(v, v + n, 1.0);
  return 0;
}

int FMIGenericEso::evaluateJacobianProduct(bool adjoint, int, double* xv, int, double* pv, int,
                                           double* rv) {
  if (adjoint) {
    throw std::runtime_error("Adjoints not available for FMI!");
  }
  for (int i = 0; i < nx; ++i) {
    xdotDirection[i] = 0.0;
  }
  evaluateFirstOrderTangent(nx, xv, nx, xdotDirection.data, np, pv, neq, rv);
  return 0;
}

void FMIGenericEso::evaluateFirstOrderTangent(int, const double* t1_x, int, const double* t1_xdot,
                                              int, const double* t1_p, int, double* t1_res) {
  loader.evaluateTangent(residuals.data, t1_res, xdot.data, t1_xdot, x.data, t1_x, p.data, t1_p);
}

void FMIGenericEso::evaluateSecondOrderAdjoint(int, double*, int, double*, int, double*, int,
                                               double* a1_x, int, double* a1_xdot, int,
                                               double* a1_p, int, double* t2_a1_x, int,
                                               double* t2_a1_xdot, int, double* t2_a1_p, int,
                                               double*, int, double*) {
  zeroSecondOrderAdjointOutputs(a1_x, a1_xdot, a1_p, t2_a1_x, t2_a1_xdot, t2_a1_p);
  throw std::runtime_error("Hessian is not implemented yet for fmu.");
}

// ---------------------------------------------------------------------------
// Conditions and switching functions

int FMIGenericEso::getSwitchingFunctionValues(int n, double* values) {
  loader.evaluateSwitchingFunctions(values);
  return std::any_of(values, values + std::min(n, nc), [](double v) { return std::isnan(v); }) ? 1
                                                                                               : 0;
}

void FMIGenericEso::evaluateConditions(int, int*) {}

// ---------------------------------------------------------------------------
// Initialization services

int FMIGenericEso::evaluateOutputs() {
  std::vector<double> buffer(static_cast<std::size_t>(numOutputs));
  loader.evaluateOutputValues(buffer.data(), x.data, p.data);
  for (int k = 0; k < numOutputs; ++k) {
    assignPointValue(x[numStates + k], buffer[k]);
  }
  return 0;
}

int FMIGenericEso::evaluateDerivatives() {
  std::vector<double> buffer(static_cast<std::size_t>(numStates));
  loader.evaluateDerivativeValues(buffer.data(), x.data, p.data);
  for (int j = 0; j < numStates; ++j) {
    assignPointValue(xdot[j], buffer[j]);
  }
  return 0;
}

int FMIGenericEso::setInitialValues(int n, const int* indices, const double* values, int nControls,
                                    const int* controlIndices) {
  std::fill(givenStarts.begin(), givenStarts.end(), 0);
  for (int i = 0; i < n; ++i)
    if (indices[i] >= 0 && indices[i] < numStates)
      givenStarts[static_cast<std::size_t>(indices[i])] = 1;
  return ValueStoreEso::setInitialValues(n, indices, values, nControls, controlIndices);
}

int FMIGenericEso::reinitialize() {
  // A new course of events begins with every restart; the last one's
  // storage serves it where no mark holds that course any more, so that a
  // pass after the first allocates nothing per event.
  if (!course || course.use_count() > 1)
    course = std::make_shared<EventCourse>();
  course->startStates.assign(initialValues.data, initialValues.data + numStates);
  course->startInputs.assign(p.data, p.data + np);
  course->givenStarts = givenStarts;
  course->startTime = time;
  course->eventTimes.clear();
  course->eventStates.clear();
  course->eventInputs.clear();
  // The states kept on the course before belong to another point.
  course->kept.clear();
  course->keptSpacing = 1;
  course->announcedCarried.clear();
  courseEvents = 0;
  const int restarted = restartUnit(*course);
  if (restarted == 0) {
    course->startedStates.assign(x.data, x.data + numStates);
    course->startAnnounced = loader.nextTimeEvent();
  }
  return restarted;
}

int FMIGenericEso::restartUnit(const EventCourse& from) {
  // The unit starts afresh: nothing evaluated before counts for it.
  markPointMoved();
  calculatedStarts = false;
  unitStart.assign(from.startStates.begin(), from.startStates.end());
  try {
    loader.reinitialize(unitStart.data(), from.startInputs.data(), from.givenStarts.data(),
                        from.startTime);
  } catch (const std::exception& e) {
    // The caller fails the integration without a word of its own: the
    // unit, the call and what the unit said are told here.
    tellFailure(e);
    return 1;
  }
  // The stored initial values, where the unit took them or was given them;
  // its own start where it started a state itself.
  for (int j = 0; j < numStates; ++j) {
    x[j] = unitStart[static_cast<std::size_t>(j)];
  }
  calculatedStarts = loader.calculatesStarts();
  for (int i = 0; i < nx; ++i) {
    xdot[i] = 0.0;
  }
  return 0;
}

bool FMIGenericEso::needsCompletedIntegratorSteps() {
  return loader.needsCompletedIntegratorSteps();
}

GenericEso::StepCompletion FMIGenericEso::completedIntegratorStep() {
  try {
    // What the unit does with a completed step may change its answers.
    markPointMoved();
    return loader.completeIntegratorStep(x.data, p.data) ? StepCompletion::EventNeeded
                                                        : StepCompletion::Continue;
  } catch (const std::runtime_error& e) {
    tellFailure(e);
    return StepCompletion::Failed;
  }
}

double FMIGenericEso::getNextTimeEvent() {
  return loader.nextTimeEvent();
}

GenericEso::EventOutcome FMIGenericEso::runEvent() {
  // Whatever ran at the event (new discrete states at least) makes every
  // answer of the point before it an answer of another mode.
  markPointMoved();
  keepEventPoint();
  try {
    unitStart.assign(x.data, x.data + numStates);
    if (!loader.runEvent(unitStart.data(), p.data))
      return EventOutcome::StatesKept;
  } catch (const std::runtime_error& e) {
    tellFailure(e);
    return EventOutcome::Failed;
  }
  assignPointValues(x.data, unitStart.data(), numStates);
  return EventOutcome::StatesChanged;
}

bool FMIGenericEso::startEventSetStates() {
  return loader.startEventSetStates();
}

void FMIGenericEso::keepEventPoint() {
  if (!course)
    return;
  if (courseEvents < course->eventTimes.size()) {
    auto branch = std::make_shared<EventCourse>(*course);
    branch->eventTimes.resize(courseEvents);
    branch->eventStates.resize(courseEvents * static_cast<std::size_t>(numStates));
    branch->eventInputs.resize(courseEvents * static_cast<std::size_t>(np));
    while (!branch->kept.empty() && branch->kept.back().first > courseEvents)
      branch->kept.pop_back();
    while (!branch->announcedCarried.empty() &&
           branch->announcedCarried.back().first >= courseEvents)
      branch->announcedCarried.pop_back();
    course = std::move(branch);
  }
  course->eventTimes.push_back(time);
  course->eventStates.insert(course->eventStates.end(), x.data, x.data + numStates);
  course->eventInputs.insert(course->eventInputs.end(), p.data, p.data + np);
  ++courseEvents;
}

namespace {

// The relative step by which findEventInputRead moves an input: any step
// shows an event that reads it, as the answers are compared to the last
// bit; a small one stays clear of the thresholds a unit's events may have.
constexpr double kEventInputStep = 1e-6;

// The step by which a probe moves an input (or a time) of value `value`.
double probeStep(double value) {
  return kEventInputStep * std::max(1.0, std::abs(value));
}

// The count of events of a unit that ran an event of its course again with
// something moved: no mark stands there.
constexpr std::size_t kOffCourse = std::numeric_limits<std::size_t>::max();

// How near an event of a course lies to the time the unit announced at its
// start to be that time event (the integration stops at it up to
// round-off).
constexpr double kAnnouncedTimeMatch = 1e-9;

}  // namespace

FMIGenericEso::HeldStanding FMIGenericEso::holdStanding() {
  return HeldStanding{markEvents(), std::vector<double>(x.data, x.data + nx),
                      std::vector<double>(xdot.data, xdot.data + nx), time};
}

bool FMIGenericEso::returnToStanding(const HeldStanding& held) {
  const MarkReturn back = returnToEventMark(held.mark);
  assignPointValues(x.data, held.x.data(), nx);
  std::copy(held.xdot.begin(), held.xdot.end(), xdot.data);
  setIndependentVariable(held.time);
  markPointMoved();
  return back != MarkReturn::Failed;
}

bool FMIGenericEso::observeMovedCourse(const EventCourse& from, int input, double move,
                                       std::vector<double>& answers) {
  answers.clear();
  const std::size_t states = static_cast<std::size_t>(numStates);
  const std::size_t inputs = static_cast<std::size_t>(np);
  const std::size_t at = static_cast<std::size_t>(input);
  EventCourse moved = from;
  moved.startInputs[at] += move;
  for (std::size_t e = 0; e < moved.eventTimes.size(); ++e)
    moved.eventInputs[e * inputs + at] += move;
  if (restartUnit(moved) != 0)
    return false;
  std::vector<double> derivatives(states);
  std::vector<double> outputs(static_cast<std::size_t>(numOutputs));
  const double stageEnd = from.startTime + stageDuration;
  // An announced time past the stage belongs to no event of it.
  const auto announced = [this, stageEnd] {
    const double next = loader.nextTimeEvent();
    return next < stageEnd ? next : std::numeric_limits<double>::infinity();
  };
  try {
    // The start: the announced time, and the answers at the states the
    // stage started from with the inputs it started with.
    answers.push_back(announced());
    loader.setEvaluationTime(from.startTime);
    unitStart.assign(from.startedStates.begin(), from.startedStates.end());
    loader.evaluateDerivativeValues(derivatives.data(), unitStart.data(), from.startInputs.data());
    loader.evaluateOutputValues(outputs.data(), unitStart.data(), from.startInputs.data());
    answers.insert(answers.end(), derivatives.begin(), derivatives.end());
    answers.insert(answers.end(), outputs.begin(), outputs.end());
    // The time event the unit announced at its start runs where the moved
    // unit announced it (a hair off the nominal time, by the move), so that
    // a unit that moves only that time answers alike afterwards; every
    // other event runs at its own time.
    // So does every event announced by one whose announced time the
    // integration carried.
    double carriedDue = from.startAnnounced < stageEnd ? from.startAnnounced
                                                       : std::numeric_limits<double>::infinity();
    double movedDue = answers.front();
    auto carriedAfter = from.announcedCarried.begin();
    for (std::size_t e = 0; e < moved.eventTimes.size(); ++e) {
      double eventTime = moved.eventTimes[e];
      if (carriedDue < std::numeric_limits<double>::infinity() &&
          std::abs(eventTime - carriedDue) <= kAnnouncedTimeMatch * (1.0 + std::abs(eventTime))) {
        carriedDue = std::numeric_limits<double>::infinity();
        if (movedDue < std::numeric_limits<double>::infinity())
          eventTime = movedDue;
      }
      loader.setEvaluationTime(eventTime);
      unitStart.assign(from.eventStates.begin() + static_cast<std::ptrdiff_t>(e * states),
                       from.eventStates.begin() + static_cast<std::ptrdiff_t>((e + 1) * states));
      loader.runEvent(unitStart.data(), moved.eventInputs.data() + e * inputs);
      answers.push_back(announced());
      while (carriedAfter != from.announcedCarried.end() && carriedAfter->first < e)
        ++carriedAfter;
      if (carriedAfter != from.announcedCarried.end() && carriedAfter->first == e) {
        carriedDue = carriedAfter->second;
        movedDue = answers.back();
      }
      answers.insert(answers.end(), unitStart.begin(), unitStart.end());
      const double* eventInputs = from.eventInputs.data() + e * inputs;
      loader.evaluateDerivativeValues(derivatives.data(), unitStart.data(), eventInputs);
      loader.evaluateOutputValues(outputs.data(), unitStart.data(), eventInputs);
      answers.insert(answers.end(), derivatives.begin(), derivatives.end());
      answers.insert(answers.end(), outputs.begin(), outputs.end());
    }
  } catch (const std::runtime_error& e) {
    loader.setEvaluationTime(time);
    tellFailure(e);
    return false;
  }
  return true;
}

GenericEso::EventInputRead FMIGenericEso::findEventInputRead(const std::vector<int>& parameters) {
  EventInputRead read;
  if (!course || parameters.empty())
    return read;
  const std::shared_ptr<EventCourse> nominal = course;
  // A unit that ran no event in the stage and announces none may still
  // have set a discrete state from an input in its initialization (a bolus
  // due before its start, counted in): where it declares one, its start is
  // asked as well.
  if (nominal->eventTimes.empty() &&
      !(nominal->startAnnounced < std::numeric_limits<double>::infinity()) &&
      !loader.declaresDiscreteStates())
    return read;
  // 1. Where the model stands: its point, and the unit's place in its course.
  const HeldStanding held = holdStanding();
  std::vector<std::string> names;
  loader.getInputNames(names);

  // 2. The course again with each input moved up and down; the first answer
  //    that differs names the event that reads it.
  course.reset();
  courseEvents = 0;
  const std::size_t states = static_cast<std::size_t>(numStates);
  const std::size_t perEvent = 1 + 2 * states + static_cast<std::size_t>(numOutputs);
  const std::size_t startAnswers = perEvent - states;  // no states set at the start
  // The time the unit announced at its start is carried (the sensitivities
  // jump at that event by the change of the right-hand side,
  // startAnnouncedTimeDerivatives): only what else differs counts. So is
  // the time announced at an event whose announcement the integration
  // carried (announcedTimePartials).
  const auto carriedAnnouncement = [&nominal, startAnswers, perEvent](std::size_t k) {
    if (k < startAnswers || (k - startAnswers) % perEvent != 0)
      return false;
    const std::size_t e = (k - startAnswers) / perEvent;
    for (const auto& carried : nominal->announcedCarried)
      if (carried.first == e)
        return true;
    return false;
  };
  std::vector<double> up;
  std::vector<double> down;
  for (int input : parameters) {
    if (input < 0 || input >= np)
      continue;
    const double step = probeStep(nominal->startInputs[static_cast<std::size_t>(input)]);
    if (!observeMovedCourse(*nominal, input, step, up) ||
        !observeMovedCourse(*nominal, input, -step, down)) {
      read.failed = true;
      break;
    }
    const auto same = [&up, &down, &carriedAnnouncement](std::size_t k) {
      return k == 0 || up[k] == down[k] || (std::isnan(up[k]) && std::isnan(down[k])) ||
             carriedAnnouncement(k);
    };
    std::size_t k = 0;
    while (k < up.size() && k < down.size() && same(k))
      ++k;
    if (k == up.size())
      continue;
    read.parameter = input;
    read.name = static_cast<std::size_t>(input) < names.size()
                    ? names[static_cast<std::size_t>(input)]
                    : "";
    if (k < startAnswers) {
      read.time = nominal->startTime;
      read.atStart = true;
      // Not the time it announced (answer 0), which is carried.
      read.what = "its derivatives or outputs after it, through a discrete state it set there";
      break;
    }
    const std::size_t e = (k - startAnswers) / perEvent;
    const std::size_t r = (k - startAnswers) % perEvent;
    read.time = nominal->eventTimes[e];
    read.what = r == 0        ? "the time it announces for its next event"
                : r <= states ? "the values it sets for its continuous states"
                              : "its derivatives or outputs after it, through a discrete state it "
                                "set there";
    break;
  }

  // 3. Back where it stood.
  const bool back = returnToStanding(held);
  if (!back)
    read.failed = true;
  return read;
}

bool FMIGenericEso::startAnnouncedTimeDerivatives(const std::vector<int>& parameters,
                                                  std::vector<double>& derivatives) {
  derivatives.assign(parameters.size(), 0.0);
  // Only right after the restart, and for a time within the stage.
  if (!course || courseEvents != 0 || !(course->startAnnounced < course->startTime + stageDuration))
    return true;
  // 1. Where the model stands: its point, and the unit's place in its course.
  const std::shared_ptr<EventCourse> nominal = course;
  const HeldStanding held = holdStanding();

  // 2. The restart again with each input moved up and down: a central
  //    difference of the announced time (the first answer of the course).
  course.reset();
  courseEvents = 0;
  bool asked = true;
  std::vector<double> up;
  std::vector<double> down;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const int input = parameters[i];
    if (input < 0 || input >= np)
      continue;
    const double step = probeStep(nominal->startInputs[static_cast<std::size_t>(input)]);
    if (!observeMovedCourse(*nominal, input, step, up) ||
        !observeMovedCourse(*nominal, input, -step, down)) {
      asked = false;
      break;
    }
    // A moved time past the stage belongs to no event of it: such an
    // input moves the event out of the stage, which no derivative tells.
    if (std::isfinite(up.front()) && std::isfinite(down.front()))
      derivatives[i] = (up.front() - down.front()) / (2.0 * step);
  }

  // 3. Back where it stood.
  const bool back = returnToStanding(held);
  return asked && back;
}

bool FMIGenericEso::announcedAfterMovedEvent(const std::shared_ptr<EventCourse>& from,
                                             std::size_t e, double eventTime, int input,
                                             double move, double& announced) {
  if (returnToEventMark(EventMark{from, e}) == MarkReturn::Failed)
    return false;
  // Off its course from here on, though on its course's start: a state the
  // unit kept on it brings it back without a restart, and no mark stands
  // where it stands now.
  courseEvents = kOffCourse;
  const std::size_t inputs = static_cast<std::size_t>(np);
  std::vector<double> eventInputs(
      from->eventInputs.begin() + static_cast<std::ptrdiff_t>(e * inputs),
      from->eventInputs.begin() + static_cast<std::ptrdiff_t>((e + 1) * inputs));
  if (input >= 0)
    eventInputs[static_cast<std::size_t>(input)] += move;
  const std::size_t states = static_cast<std::size_t>(numStates);
  try {
    loader.setEvaluationTime(eventTime);
    unitStart.assign(from->eventStates.begin() + static_cast<std::ptrdiff_t>(e * states),
                     from->eventStates.begin() + static_cast<std::ptrdiff_t>((e + 1) * states));
    loader.runEvent(unitStart.data(), eventInputs.data());
    announced = loader.nextTimeEvent();
  } catch (const std::runtime_error& error) {
    loader.setEvaluationTime(time);
    tellFailure(error);
    return false;
  }
  return true;
}

bool FMIGenericEso::announcedTimePartials(const std::vector<int>& parameters,
                                          std::vector<double>& byParameters, double& byEventTime) {
  byParameters.assign(parameters.size(), 0.0);
  byEventTime = 0.0;
  if (!course || courseEvents == 0)
    return true;
  // Only a time within the stage belongs to an event of it.
  const double stageEnd = course->startTime + stageDuration;
  const double nominalNext = loader.nextTimeEvent();
  if (!(nominalNext < stageEnd))
    return true;
  // 1. Where the model stands: its point, and the unit's place in its course.
  const std::shared_ptr<EventCourse> nominal = course;
  const std::size_t e = courseEvents - 1;
  const double eventTime = nominal->eventTimes[e];
  const HeldStanding held = holdStanding();

  // 2. The event again from where the unit stood before it: later (a
  //    forward difference, as an event run before its time is not due),
  //    and with each input moved up and down at its own time (a central
  //    difference).
  bool asked = true;
  const auto within = [stageEnd](double t) { return t < stageEnd; };
  const double timeStep = probeStep(eventTime);
  double later = 0.0;
  if (!announcedAfterMovedEvent(nominal, e, eventTime + timeStep, -1, 0.0, later))
    asked = false;
  else if (within(later))
    byEventTime = (later - nominalNext) / timeStep;
  const std::size_t inputs = static_cast<std::size_t>(np);
  for (std::size_t i = 0; asked && i < parameters.size(); ++i) {
    const int input = parameters[i];
    if (input < 0 || input >= np)
      continue;
    const double step =
        probeStep(nominal->eventInputs[e * inputs + static_cast<std::size_t>(input)]);
    double up = 0.0;
    double down = 0.0;
    if (!announcedAfterMovedEvent(nominal, e, eventTime, input, step, up) ||
        !announcedAfterMovedEvent(nominal, e, eventTime, input, -step, down)) {
      asked = false;
      break;
    }
    if (within(up) && within(down))
      byParameters[i] = (up - down) / (2.0 * step);
  }

  // 3. Back where it stood; the course tells that this announcement is
  //    carried.
  const bool back = returnToStanding(held);
  if (!asked || !back)
    return false;
  auto& carried = nominal->announcedCarried;
  if (!carried.empty() && carried.back().first == e)
    carried.back().second = nominalNext;
  else if (carried.empty() || carried.back().first < e)
    carried.emplace_back(e, nominalNext);
  return true;
}

EventMark FMIGenericEso::markEvents() {
  if (keepingStates && course && courseEvents > 0)
    keepUnitState();
  return EventMark{course, courseEvents};
}

void FMIGenericEso::keepUnitState() {
  auto& kept = course->kept;
  if (!kept.empty() && courseEvents < kept.back().first + course->keptSpacing)
    return;
  try {
    std::shared_ptr<const KeptUnitState> state = loader.keepUnitState();
    if (!state)
      return;
    kept.emplace_back(courseEvents, std::move(state));
  } catch (const std::runtime_error& e) {
    keepingStates = false;
    logger->print(kMainChannel, kNoticeLevel,
                  std::string(e.what()) +
                      "\nTevo brings the unit back to its events by restarting it and running "
                      "them again from now on.");
    logger->newlineAndFlush(kMainChannel, kNoticeLevel);
    // Its answer may have left it in its error state, which only a restart
    // leaves, and a restart loses the events it ran: it is brought back to
    // where it stands on its course now, its point kept.
    const HeldStanding held{EventMark{course, courseEvents},
                            std::vector<double>(x.data, x.data + nx),
                            std::vector<double>(xdot.data, xdot.data + nx), time};
    course.reset();
    returnToStanding(held);
    return;
  }
  if (kept.size() <= kMaxKeptStates)
    return;
  // Every other state goes (the unit frees it as its last holder lets it
  // go), the first and the last stay.
  std::size_t write = 1;
  for (std::size_t read = 2; read < kept.size(); read += 2)
    kept[write++] = std::move(kept[read]);
  if (kept.size() % 2 == 0)
    kept[write++] = std::move(kept.back());
  kept.resize(write);
  course->keptSpacing *= 2;
}

GenericEso::MarkReturn FMIGenericEso::returnToEventMark(const EventMark& mark) {
  if (!mark.course || (mark.course == course && mark.events == courseEvents))
    return MarkReturn::AlreadyThere;
  // The mark was handed out by this model, over one of its courses.
  const std::shared_ptr<EventCourse> target = std::const_pointer_cast<EventCourse>(
      std::static_pointer_cast<const EventCourse>(mark.course));
  // The last state kept at or before the mark.
  const KeptUnitState* nearest = nullptr;
  std::size_t from = 0;
  for (auto k = target->kept.rbegin(); k != target->kept.rend(); ++k) {
    if (k->first <= mark.events) {
      nearest = k->second.get();
      from = k->first;
      break;
    }
  }
  // Until the unit stands at the mark it stands on no known course. A
  // state set back on another course than the unit's needs the restart
  // that began its course, which sets what the course's start sets.
  const bool onTarget = course == target;
  course.reset();
  courseEvents = 0;
  if ((nearest == nullptr || !onTarget) && restartUnit(*target) != 0)
    return MarkReturn::Failed;
  if (nearest != nullptr) {
    markPointMoved();
    try {
      loader.returnToUnitState(*nearest);
    } catch (const std::runtime_error& e) {
      tellFailure(e);
      return MarkReturn::Failed;
    }
  }
  const std::size_t states = static_cast<std::size_t>(numStates);
  const std::size_t inputs = static_cast<std::size_t>(np);
  try {
    for (std::size_t e = from; e < mark.events && e < target->eventTimes.size(); ++e) {
      loader.setEvaluationTime(target->eventTimes[e]);
      unitStart.assign(target->eventStates.begin() + static_cast<std::ptrdiff_t>(e * states),
                       target->eventStates.begin() + static_cast<std::ptrdiff_t>((e + 1) * states));
      loader.runEvent(unitStart.data(), target->eventInputs.data() + e * inputs);
    }
  } catch (const std::runtime_error& e) {
    loader.setEvaluationTime(time);
    tellFailure(e);
    return MarkReturn::Failed;
  }
  course = target;
  courseEvents = mark.events;
  // The model's point takes the time the unit stands at: an evaluation at
  // the time it held before would reach past the unit's next event.
  setIndependentVariable(mark.events > 0 ? target->eventTimes[mark.events - 1] : target->startTime);
  markPointMoved();
  return MarkReturn::BroughtBack;
}

int FMIGenericEso::getResidualTimeDerivatives(int n, double* values) {
  try {
    loader.evaluateResidualTimeDerivatives(timeDerivatives.data(), xdot.data, x.data, p.data);
  } catch (const std::runtime_error& e) {
    tellFailure(e);
    return 1;
  }
  return copyUntilNaN(std::min(n, neq), timeDerivatives.data(), values);
}

void FMIGenericEso::tellFailure(const std::exception& e) {
  logger->print(kMainChannel, kErrorLevel, e.what());
  logger->newlineAndFlush(kMainChannel, kErrorLevel);
}

bool FMIGenericEso::takesStartValueOf(int stateIndex) {
  return stateIndex >= numStates || loader.takesStartOf(stateIndex);
}

int FMIGenericEso::deriveStartSensitivities(int columns, double* stateDirections,
                                            double* parameterDirections) {
  if (!calculatedStarts || columns <= 0)
    return 0;
  return loader.deriveCalculatedStarts(columns, stateDirections, nx, parameterDirections) ? 0 : 1;
}
