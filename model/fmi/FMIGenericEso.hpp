#pragma once

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/ValueStoreEso.hpp"
#include "model/fmi/FmiLoader.hpp"

/// The model over one FMI 2.0 Model Exchange unit.
///
/// The unit's continuous states are the differential variables, its outputs
/// the algebraic variables and its inputs the parameters:
///   F_j      = xdot_j - f_j(x_states, p)         j < nS  (unit derivative j)
///   F_(nS+k) = x_(nS+k) - y_k(x_states, p)       k < nY  (unit output k)
/// so dF/dxdot is the identity on the states. dF/d(x,p) comes from the
/// unit's directional derivatives, one per colour of the column colouring,
/// and is kept for the point (x, xdot, p, time, conditions, locks) at which
/// it was last evaluated in full. The time is the physical time from the
/// start of the first stage: the unit's experiment starts at the time the
/// model holds when it is restarted (reinitialize), and the unit gets the
/// time of each evaluation where its results may depend on it (FmiLoader).
/// What the unit refused and what is done instead is told on channel 0 at
/// level 2, once per unit. Used by one thread at a time.
class FMIGenericEso : public ValueStoreEso {
 public:
  /// Loads the unit (every loader error propagates) and analyses its
  /// structure. `check`, when given, gets the structure the unit declares
  /// before it is built, and may refuse it by raising.
  FMIGenericEso(const std::string& fmuPath, double relativeFmuTolerance,
                const DeclaredStructureCheck& check = DeclaredStructureCheck());
  ~FMIGenericEso() override;

  EsoType getType() override { return FMI; }
  /// Stores the time (the point moves where it changes) for the unit's next
  /// evaluations.
  void setIndependentVariable(double t) override;
  /// As every model does, with the time 0 for the unit.
  void restoreStartValues() override;
  void getVariableNames(std::vector<std::string>& names) override;

  /// 1 when the unit reports a failure (the message goes to standard error,
  /// and to channel 0 at level 3 unless it repeats the last one told there)
  /// or a residual is not a number.
  int getAllResiduals(int n, double* residuals) override;
  int getDifferentialResiduals(int n, double* residuals) override;
  int getAlgebraicResiduals(int n, double* residuals) override;
  int getResiduals(int n, double* residuals, const int* equations) override;

  /// n ones: dF/dxdot is the identity.
  int getDifferentialJacobianValues(int n, double* values) override;
  /// Tangent only; the adjoint product raises std::runtime_error.
  int evaluateJacobianProduct(bool adjoint, int nX, double* x, int nP, double* p, int nRes,
                              double* res) override;

  /// n_c zeros: the unit's event indicators are not evaluated.
  int getSwitchingFunctionValues(int n, double* values) override;
  /// Leaves the caller's array unchanged.
  void evaluateConditions(int n, int* conditions) override;

  /// Outputs of the unit into the algebraic variables.
  int evaluateOutputs() override;
  /// Derivatives of the unit into xdot.
  int evaluateDerivatives() override;
  /// Notes which unit states the stage gives (the rest start from the
  /// model's own values), then stores the values as every model does.
  int setInitialValues(int n, const int* indices, const double* values, int nControls,
                       const int* controlIndices) override;
  /// Restarts the unit from the stored initial values and the parameters,
  /// its experiment starting at the time the model holds (which it keeps);
  /// 1 when the unit fails, with the reason (the unit, the call and what the
  /// unit logged) on channel 0 at level 3. A state the unit starts itself in
  /// its initialization (initial="approx" or "calculated") starts from the
  /// value the unit gave it, unless the last setInitialValues gave it one:
  /// then from that (FmiLoader::reinitialize).
  int reinitialize() override;
  /// False for a state the unit calculates itself where the unit does not
  /// export fmi2SetContinuousStates: it cannot be given a start value. Calls
  /// nothing.
  bool takesStartValueOf(int stateIndex) override;
  /// The rows of the states the unit started itself in the last
  /// reinitialize and that were not given, from the rows of its knowns (the
  /// states it takes as given and the inputs) through the derivatives the
  /// unit gave in initialization mode.
  int deriveStartSensitivities(int columns, double* stateDirections,
                               double* parameterDirections) override;
  bool derivesStartValues() override { return calculatedStarts; }
  /// Whether the unit wants fmi2CompletedIntegratorStep (FmiLoader).
  bool needsCompletedIntegratorSteps() override;
  /// fmi2CompletedIntegratorStep at the model's point: EventNeeded where the
  /// unit asks for an event there; Failed, with the reason on channel 0 at
  /// level 3, where it fails.
  StepCompletion completedIntegratorStep() override;
  /// The next time event the unit announced (FmiLoader::nextTimeEvent).
  double getNextTimeEvent() override;
  /// The unit's event at the model's point; where the unit set new
  /// continuous states there, they become the model's states. Failed, with
  /// the reason on channel 0 at level 3, where the unit fails. The point is
  /// kept in the course of the unit's events (markEvents).
  EventOutcome runEvent() override;
  /// Whether the last reinitialize took new states from the unit's event at
  /// its start time (FmiLoader::reinitialize).
  bool startEventSetStates() override;
  /// Whether the events of the unit's course since its last restart read one
  /// of `parameters` (inputs): FMI 2.0 gives no derivative of an event with
  /// respect to an input. The course is run again from the restart, each
  /// event at the point it ran at, once with the input moved up and once
  /// down by a small step; an input the events do not read leaves every
  /// answer the same to the last bit. Compared: the time announced after the
  /// initialization and after each event (where it falls within the stage),
  /// the states each event sets, and the derivatives and outputs right after
  /// each event at its states and the inputs it ran with, which show a
  /// discrete state the event set from the input; and at the start, the
  /// derivatives and outputs at the states the stage started from, which
  /// show one its initialization set. Runs nothing for a course without
  /// events whose unit announced no time event at its start.
  /// The unit is brought back to where it stood (returnToEventMark) and the
  /// model's point kept.
  EventInputRead findEventInputRead(const std::vector<int>& parameters) override;
  bool startAnnouncedTimeDerivatives(const std::vector<int>& parameters,
                                     std::vector<double>& derivatives) override;
  /// The event runs again from the unit's state before it (kept where the
  /// unit keeps states). Notes on the course that the announcement is
  /// carried: findEventInputRead then runs the event it announced at its
  /// moved time, and does not count that time as read.
  bool announcedTimePartials(const std::vector<int>& parameters, std::vector<double>& byParameters,
                             double& byEventTime) override;
  /// The course of the unit's events: each reinitialize begins one, each
  /// runEvent adds its point to it. A unit that keeps its state
  /// (FmiLoader::keepsUnitStates) hands it out here, after an event, to be
  /// kept with the course: a mark is taken where an adjoint pass will bring
  /// the unit back. At most kMaxKeptStates are kept per course; past that
  /// every other one is let go (freed), and later ones are kept twice as
  /// far apart.
  EventMark markEvents() override;
  static constexpr std::size_t kMaxKeptStates = 1024;
  /// Brings the unit back to the modes it was in at the mark, unless it
  /// stands there: sets it back to the last state kept at or before the
  /// mark (fmi2SetFMUstate), restarting it first where it stands on another
  /// course, or, where none was kept, restarts it from the course's start;
  /// then runs the events between there and the mark again at their points
  /// (the unit's discrete states are its own, and those two are the ways
  /// FMI 2.0 gives back to them). Failed where the unit fails (told on
  /// channel 0 at level 3).
  MarkReturn returnToEventMark(const EventMark& mark) override;
  /// True: a unit may read the time whatever its model structure says.
  bool readsIndependentVariable() override { return true; }
  /// dF/dt from the unit's residuals at neighbouring times
  /// (FmiLoader::evaluateResidualTimeDerivatives); 1 where the unit fails
  /// (told on channel 0) or a value is not a number.
  int getResidualTimeDerivatives(int n, double* values) override;
  /// FmiLoader::setStageDuration.
  void setStageDuration(double duration) override {
    stageDuration = duration;
    loader.setStageDuration(duration);
  }

  /// Zeroes its six outputs, then raises std::runtime_error: no second
  /// derivatives for units.
  void evaluateSecondOrderAdjoint(int nT2X, double* t2_x, int nT2Xdot, double* t2_xdot, int nT2P,
                                  double* t2_p, int nA1X, double* a1_x, int nA1Xdot,
                                  double* a1_xdot, int nA1P, double* a1_p, int nT2A1X,
                                  double* t2_a1_x, int nT2A1Xdot, double* t2_a1_xdot, int nT2A1P,
                                  double* t2_a1_p, int nA1Res, double* a1_res, int nT2A1Res,
                                  double* t2_a1_res) override;
  void evaluateFirstOrderTangent(int nX, const double* t1_x, int nXdot, const double* t1_xdot,
                                 int nP, const double* t1_p, int nRes, double* t1_res) override;

  /// The loader, for inspection (extraction directory, counts).
  const FmiLoader& getLoader() const { return loader; }

 private:
  /// The unit's declared dependencies, analysed and adopted.
  void analyzeStructure() override;
  /// One row of the unit's directional derivatives; also refreshes that
  /// row's residual.
  double evaluateRowTangent(int row) override;

  /// The reason of a failure of the unit, on channel 0 at level 3.
  void tellFailure(const std::exception& e);

  /// What a restart of the unit began from and the points of the events it
  /// ran since, in order: enough to bring the unit back to the modes it
  /// was in after any of them.
  struct EventCourse {
    std::vector<double> startStates;  // the stored initial values, nS
    std::vector<double> startInputs;  // nU
    std::vector<char> givenStarts;    // nS
    double startTime = 0.0;
    // What the restart gave: the states the stage started from, and the
    // time event the unit announced (+infinity for none).
    std::vector<double> startedStates;
    double startAnnounced = std::numeric_limits<double>::infinity();
    std::vector<double> eventTimes;
    std::vector<double> eventStates;  // nS per event, before it
    std::vector<double> eventInputs;  // nU per event
    // The unit's states kept after events, by the count of events run
    // before each (ascending), and the least count between two kept ones.
    std::vector<std::pair<std::size_t, std::shared_ptr<const KeptUnitState>>> kept;
    std::size_t keptSpacing = 1;
    // The events (by their index, ascending) after which the integration
    // carried how the inputs move the time the unit announced there.
    std::vector<std::pair<std::size_t, double>> announcedCarried;  // with the time announced
  };
  /// Keeps the unit's state at the point it stands on its course (after
  /// courseEvents events) where that is due; a unit that fails to hand it
  /// out is told once, and brought back by replays from then on.
  void keepUnitState();
  /// The unit restarted as `from` began (reinitialize's work); 1 where it
  /// fails (told).
  int restartUnit(const EventCourse& from);
  /// Where the model stands before a probe of its events runs the unit
  /// elsewhere: its point and the unit's place in its course (markEvents).
  struct HeldStanding {
    EventMark mark;
    std::vector<double> x;
    std::vector<double> xdot;
    double time = 0.0;
  };
  HeldStanding holdStanding();
  /// Brings the unit back to `held` (returnToEventMark) and the model's
  /// point with it; false where the unit could not be brought back (told).
  bool returnToStanding(const HeldStanding& held);
  /// What the unit answers along `from` run again with input `input` moved
  /// by `move` (at its restart and at every event): the time it announces
  /// after its initialization, then per event the time it announces, the
  /// states it set and its derivatives and outputs at those states and the
  /// event's own inputs. False where the unit fails (told).
  bool observeMovedCourse(const EventCourse& from, int input, double move,
                          std::vector<double>& answers);
  /// The time the unit announces after it ran event `e` of `from` again at
  /// `eventTime` with input `input` moved by `move` (none: input -1), from
  /// where it stood before that event; +infinity for none. False where the
  /// unit fails (told).
  bool announcedAfterMovedEvent(const std::shared_ptr<EventCourse>& from, std::size_t e,
                                double eventTime, int input, double move, double& announced);
  /// Adds the model's point to the course before the unit runs an event
  /// there; a course that the unit was brought back into the middle of goes
  /// on as a copy, so that the marks of its later events stay as they were.
  void keepEventPoint();

  FmiLoader loader;
  int numStates;   // nS, the unit's states: x[0..nS-1]
  int numOutputs;  // nY, the outputs: x[nS..n_x-1]
  // The states the unit starts from after reinitialize, or sets at an
  // event (workspace).
  std::vector<double> unitStart;
  // dF/dt (workspace of getResidualTimeDerivatives), n_eq entries.
  std::vector<double> timeDerivatives;
  // Per unit state: whether the last setInitialValues gave its start.
  std::vector<char> givenStarts;
  // Whether the unit calculated states in the last reinitialize, whose
  // derivatives deriveStartSensitivities then hands out.
  bool calculatedStarts = false;
  // The failure of the full residual last told on channel 0; empty after a
  // residual evaluation that succeeded.
  std::string lastReportedFailure;
  // The course the unit is on and how many of its events it has run.
  std::shared_ptr<EventCourse> course;
  std::size_t courseEvents = 0;
  // Whether the unit's states are kept (it keeps them, and never failed to
  // hand one out).
  bool keepingStates = false;
  // The duration of the stage the unit is integrated over (setStageDuration);
  // none known: infinity.
  double stageDuration = std::numeric_limits<double>::infinity();
};
