#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/DeclaredStructure.hpp"
#include "model/fmi/Fmi2Abi.hpp"
#include "model/fmi/Fmi2ModelDescription.hpp"
#include "model/fmi/FmuExtraction.hpp"

class Fmi2Unit;
class Fmi2ModeDriver;
/// A state of a unit that FmiLoader::keepUnitState took (defined in
/// FmiLoader.cpp); the unit frees it when the last holder lets it go.
class KeptUnitState;

/// Imports one FMI 2.0 Model Exchange unit and offers the evaluations that
/// `FMIGenericEso` builds on.
///
/// A ".fmu" archive is unpacked once into the directory
/// <folder>/<stem>_unzip_<key> beside it, where <key> is the FNV-1a 64 hash of
/// the archive's content and its size; the file
/// ".tevo_fmu_extraction_complete" marks a finished extraction, and later
/// loads of the same archive reuse the directory when they can trust it
/// (FmuExtraction). A directory given as the path is taken as an unpacked
/// unit. Only regular files are opened, and the library's name, the
/// modelIdentifier, must be a C identifier.
///
/// The system's view of the unit: states x = the nS unit states followed by
/// the nY outputs; parameters p = the nU inputs; equation j < nS is the
/// derivative equation of state j, equation nS + k the output equation of
/// output k. Every evaluation first sends p, x[0..nS-1] and the time to the
/// unit, in the modes FMI 2.0 gives each call (Fmi2ModeDriver), and only
/// what changed since the unit last held it; the outputs x[nS..] are never
/// sent. Every unit gets the time, whatever its model structure lists: a
/// unit may read it without naming it (or without declaring an independent
/// variable at all). The unit is asked for its derivatives and outputs only
/// where something was sent to it, or it ran an event, since it last
/// answered.
///
/// What the unit refuses and Tevo then does instead (a unit that takes a
/// continuous input only in event mode, one that lacks the calls of
/// continuous-time mode, one without fmi2SetTime whose results depend on the
/// time) is told once per unit through the notice sink (setNoticeSink).
///
/// Every refusal and every unit call that answers discard, error, fatal or
/// pending raises std::runtime_error with a message that begins
/// "Tevo FMI Loader: " (the version refusal "Tevo FMI Loader : ", the missing
/// input refusal without prefix), followed by the messages the unit logged
/// during the call. Used by one thread at a time.
class FmiLoader {
 public:
  static constexpr const char* markerFileName = FmuExtraction::markerFileName;

  /// Loads the unit. `check`, when given, gets the structure the unit
  /// declares before anything is built from it, and may refuse it by
  /// raising (its exception passes unchanged).
  FmiLoader(std::string path, double relativeTolerance,
            const DeclaredStructureCheck& check = DeclaredStructureCheck());
  ~FmiLoader();
  FmiLoader(const FmiLoader&) = delete;
  FmiLoader& operator=(const FmiLoader&) = delete;

  int getNumStatesAndOutputs() const { return static_cast<int>(numStatesAndOutputs); }
  int getNumEquations() const { return static_cast<int>(numStatesAndOutputs); }
  int getNumInputs() const { return static_cast<int>(numInputs); }
  int getNumEventIndicators() const { return static_cast<int>(numEventIndicators); }
  int getNumStates() const { return static_cast<int>(numStates); }

  /// x := start values of the states and outputs, p := those of the inputs.
  void getStartValues(double* x, double* p, int& nX, int& nP, int& nC) const;
  void getStateAndOutputNames(std::vector<std::string>& names) const;
  void getInputNames(std::vector<std::string>& names) const;
  /// States, outputs, then inputs.
  void getAllVariableNames(std::vector<std::string>& names) const;

  /// Index sets of the residuals from the unit's model structure, in the
  /// combined columns x_i = i, p_j = n_x + j, xdot_i = n_x + n_p + i,
  /// ascending: state row j holds xdot_j and the states and inputs its
  /// derivative depends on, output row k x_(nS+k) and the states and inputs
  /// the output depends on (all of them where the unit leaves an unknown's
  /// dependencies open). nS + nY rows; time linear in the dependencies
  /// listed (and in nS + nU per open unknown).
  void getDependencyRows(std::vector<std::vector<int>>& rows) const;
  /// What the unit declares of its structure (see DeclaredStructure).
  const DeclaredStructure& getDeclaredStructure() const { return declared; }

  /// res[j] := xdot[j] - f_j (j < nS); res[nS + k] := x[nS + k] - y_k.
  void evaluateResiduals(double* res, const double* xdot, const double* x, const double* p);
  /// res[j] := xdot[j] - f_j for j < nS only.
  void evaluateDifferentialResiduals(double* res, const double* xdot, const double* x,
                                     const double* p);
  /// res[k] := x[nS + k] - y_k, written at 0..nY-1.
  void evaluateAlgebraicResiduals(double* res, const double* x, const double* p);
  /// res[i] := residual of equations[i], each read on its own from the unit.
  void evaluateListedResiduals(double* res, const double* xdot, const double* x, const double* p,
                               int n, const int* equations);
  void evaluateOutputValues(double* out, const double* x, const double* p);
  void evaluateDerivativeValues(double* out, const double* x, const double* p);
  /// res as evaluateResiduals; t1_res := dF/dx t1_x + dF/dxdot t1_xdot + dF/dp t1_p.
  void evaluateTangent(double* res, double* t1_res, const double* xdot, const double* t1_xdot,
                       const double* x, const double* t1_x, const double* p, const double* t1_p);
  /// The same for the n listed rows only; res and t1_res have n entries.
  void evaluateRowTangents(double* res, double* t1_res, const double* xdot, const double* t1_xdot,
                           const double* x, const double* t1_x, const double* p, const double* t1_p,
                           int n, const int* rows);
  /// out := d(unknowns)/d(states, inputs) (t1_x[0..nS-1], t1_p).
  void directionalDerivative(const fmi2::ValueReference* unknowns, std::size_t count,
                             const double* t1_x, const double* t1_p, double* out);
  /// n_c zeros; the unit is not called.
  void evaluateSwitchingFunctions(double* values) const;

  /// The time of the next evaluations (physical time, from the start of
  /// the first stage).
  void setEvaluationTime(double t) { time = t; }
  /// The duration of the stage the unit is integrated over next; the steps
  /// of evaluateResidualTimeDerivatives keep within it.
  void setStageDuration(double duration) { stageDuration = duration; }
  /// Whether the unit wants fmi2CompletedIntegratorStep after each step the
  /// integrator accepts: it exports the call, does not declare
  /// completedIntegratorStepNotNeeded, and has a continuous-time mode.
  bool needsCompletedIntegratorSteps() const;
  /// Sends the point of an accepted step (the states x[0..nS-1], the inputs
  /// and the evaluation time) and calls fmi2CompletedIntegratorStep there;
  /// returns whether the unit asks for an event at that point (runEvent).
  bool completeIntegratorStep(const double* x, const double* p);
  /// Sends the point (x[0..nS-1], p, the evaluation time) and runs the
  /// unit's event there (Fmi2ModeDriver::runEvent): returns true where the
  /// unit set new continuous states, which are then in x[0..nS-1].
  /// A unit runs at most kMaxTimeEventsPerStage time events (events at the
  /// time it announced) between two restarts (reinitialize, at every
  /// stage's start); the one after raises, naming the unit, the time and
  /// the time it announced next.
  bool runEvent(double* x, const double* p);
  static constexpr long kMaxTimeEventsPerStage = 100000;
  /// The physical time of the next time event the unit announced;
  /// +infinity when it announced none.
  double nextTimeEvent() const;
  /// out := dF/dt at (xdot, x, p) and the evaluation time, n_eq entries, as
  /// a difference quotient of the unit's residuals at neighbouring times
  /// (FMI 2.0 gives no derivative with respect to the time): central, or
  /// one-sided next to the stage's start or an announced time event, with
  /// steps sized by one unit of time or the stage's duration where that is
  /// shorter, never by the absolute time.
  void evaluateResidualTimeDerivatives(double* out, const double* xdot, const double* x,
                                       const double* p);
  /// Where the notices go: what the unit refused and what Tevo does instead,
  /// each told once per unit. None is told while no sink is set.
  void setNoticeSink(std::function<void(const std::string&)> sink) { noticeSink = std::move(sink); }

  /// Reset, experiment setup (start time 0) and initialization mode.
  void startInitialization();
  /// Restarts the unit with inputs p and states x[0..nS-1] as FMI 2.0 lets
  /// an importer give them, and leaves it after its initialization:
  /// - a state the unit takes as given (initial="exact", or a start value
  ///   without `initial`) is set in initialization mode;
  /// - a state the unit starts itself (initial="approx" or "calculated", or
  ///   neither `initial` nor a start value) is read back into x after the
  ///   initialization, unless `given` (nS flags, null for none) marks it:
  ///   then an approx state's x[j] is the unit's guess before
  ///   initialization mode, and where the unit's value differs from x[j]
  ///   after it, x is set with fmi2SetContinuousStates in continuous-time
  ///   mode (std::runtime_error naming the unit, the states and the call
  ///   when the unit does not take them). On a unit that lacks that call a
  ///   given approx state is only its guess; the evaluations set it in
  ///   event mode as they set every state of such a unit.
  /// The derivatives of the states the unit starts itself with respect to
  /// the knowns of initialization mode (the inputs and the states it takes
  /// as given) are taken before it leaves (fmi2GetDirectionalDerivative;
  /// deriveCalculatedStarts uses them).
  /// The experiment starts at `startTime` (fmi2SetupExperiment), the time
  /// the unit holds afterwards. Where the event iteration that follows the
  /// initialization sets new continuous states (an event the unit runs at
  /// its start time), x[0..nS-1] := those, the states the stage starts from
  /// (startEventSetStates); one that overrides a start the stage gives a
  /// state the unit calculates itself raises std::runtime_error naming the
  /// unit, the time and what to do.
  void reinitialize(double* x, const double* p, const char* given = nullptr,
                    double startTime = 0.0);
  /// Whether the last reinitialize took new states from the unit's event at
  /// its start time.
  bool startEventSetStates() const { return startEventStates; }

  /// Whether the unit declares a discrete state of its own: a local
  /// variable or an output with variability="discrete", which its
  /// initialization or events may set from its inputs.
  bool declaresDiscreteStates() const;

  /// Whether the unit keeps and takes back its state: it declares
  /// canGetAndSetFMUstate and exports fmi2GetFMUstate, fmi2SetFMUstate and
  /// fmi2FreeFMUstate. Such a unit is told at every completed step that an
  /// earlier state may be set again.
  bool keepsUnitStates() const { return keepsStates; }
  /// The unit's state now (fmi2GetFMUstate), with what the loader knows of
  /// the unit beyond its point (the time event it announced, its time
  /// events since its restart, the inputs it holds). The state is freed
  /// (fmi2FreeFMUstate) when the last copy of the pointer goes, unless the
  /// unit went before. Null where the unit answered fmi2Error since its
  /// last restart. Only where keepsUnitStates; std::runtime_error naming
  /// the unit where it fails.
  std::shared_ptr<const KeptUnitState> keepUnitState();
  /// Sets the unit back to `kept` (fmi2SetFMUstate; a unit that answered
  /// fmi2Error since is restarted first): it stands in the modes it stood
  /// in then, and the next evaluation sends its states and time.
  /// std::runtime_error naming the unit where it fails.
  void returnToUnitState(const KeptUnitState& kept);

  /// Whether the unit starts state j (j < nS) itself.
  bool calculatesStartOf(int j) const;
  /// Whether state j (j < nS) can be given a start value: one the unit does
  /// not start itself, an approx one (its guess), or any on a unit that
  /// exports fmi2SetContinuousStates. Nothing is called to tell.
  bool takesStartOf(int j) const;
  /// Whether the last reinitialize left a state to the unit (read back).
  bool calculatesStarts() const { return derivedStarts; }
  /// For every state the unit started in the last reinitialize and that was
  /// not given: its rows of `columns` direction columns, from the rows of
  /// the knowns (state columns of nX values in stateDirections, input
  /// columns of nU values in inputDirections) and the derivatives taken
  /// then, and from the rows of the approx states that were given, whose
  /// values the unit took as its guesses. Other rows are left. False when a
  /// derived row is not a finite number.
  ///
  /// FMI 2.0 has no derivative with respect to a guess (an approx state is
  /// no known of initialization mode, and InitialUnknowns cannot list it),
  /// though a state the unit calculates may follow from it. So the first
  /// call after a reinitialize that gave an approx state, and left another
  /// to the unit, takes those derivatives as central differences of the
  /// unit's initialization, run again from each given guess moved up and
  /// down (two initializations per given approx state), and restarts the
  /// unit from its stage's start afterwards; the later calls reuse them.
  /// std::runtime_error, naming the unit and the guess, where the unit
  /// fails in one of those initializations.
  bool deriveCalculatedStarts(int columns, double* stateDirections, int nX,
                              const double* inputDirections);

  /// 16 lowercase hex digits of the FNV-1a 64 hash of the file, "_", the size.
  static std::string hashFmuFile(const std::string& path);
  /// OK: nothing; warning: a line on standard error; discard, error, fatal,
  /// pending, and any number that is no FMI 2.0 status: std::runtime_error
  /// naming the status and the step (Fmi2Unit::failureText).
  static void checkFmiStatus(int status, const std::string& step);

  const std::string& getResolvedPath() const { return resolvedPath; }
  const std::string& getExtractionDirectory() const { return extractionDirectory; }
  int getLastStatus() const { return lastStatus; }

 private:
  void resolvePath(const std::string& path, bool& isArchive);
  void prepareExtractionDirectory();
  void importUnit();
  void collectVariables();
  /// The rows of the unknowns (derivatives, then outputs) in combined
  /// columns, whether each leaves its dependencies open, and what the unit
  /// declares (`declared`).
  void collectDependencies();
  void checkOutputs() const;
  std::string missingDependenciesRemedy(std::size_t output) const;
  void collectNames();
  /// Which states the unit starts itself and which are knowns of its
  /// initialization mode, from their `initial` attributes and start values.
  void classifyStarts();
  /// Reset, experiment setup, the given approx guesses, initialization mode
  /// with the inputs p and the states the unit takes as given, and its
  /// exit (with the derivatives of the unit's own starts when `derive`);
  /// calculatedValues := the states the unit started itself, as it left
  /// initialization mode, before the event iteration that follows.
  void initializeUnit(const double* x, const double* p, const char* given, bool derive,
                      double startTime);
  /// fmi2SetupExperiment: the relative tolerance, the start time, no stop
  /// time (a stage's end moves with its duration).
  void setUpExperiment(double startTime);
  /// Initializes the unit again as it was last initialized, after it
  /// answered fmi2Error (FMI 2.0 wants it reset then) or refused a call the
  /// driver learnt from; the next evaluation sends its whole point.
  void restart();
  /// The message of given starts the unit did not take.
  std::string refusedStartsMessage(const double* x, int status);
  /// The message of a point the unit did not take, naming the unit, the
  /// states and inputs with their values, and the failure.
  std::string pointNotTakenMessage(const double* x, const double* p,
                                   const std::string& failure) const;
  /// d(calculated states)/d(knowns) in initialization mode, the knowns that
  /// the initial unknowns depend on only.
  void takeInitialDerivatives();
  /// d(calculated states)/d(guesses of the given approx states), by central
  /// differences of the unit's initialization (deriveCalculatedStarts);
  /// restarts the unit afterwards.
  void takeGuessDerivatives();
  void readStartValues();
  void check(int status, const char* step);
  /// Sends the point of an evaluation with its time (Fmi2ModeDriver),
  /// restarting the unit first where it answered fmi2Error before.
  void setPoint(const double* x, const double* p);
  /// derivativeValues and outputValues := the unit's answers at the point
  /// it holds, asked only where the unit changed since it last answered.
  void readDerivatives();
  void readOutputs();
  /// Where the event iteration after the last initialization set
  /// continuous states other than start[0..nS-1]: start := those, and true.
  bool takeInitialEventStates(double* start);
  /// The refusal of a time event beyond kMaxTimeEventsPerStage, at the
  /// evaluation time, the unit having announced it for `announced`.
  std::string endlessTimeEventsMessage(double announced) const;
  /// Tells `text` through the notice sink.
  void tell(const std::string& text) const;
  /// The notice of a unit that refused continuous inputs in continuous-time
  /// mode.
  std::string inputRefusalNotice() const;

  int lastStatus = 0;
  std::string resolvedPath;
  std::string extractionDirectory;
  std::string fmuFilePath;
  double relativeTolerance;

  Fmi2ModelDescription description;
  // Shared with the states it hands out, which free themselves only while
  // it lives.
  std::shared_ptr<Fmi2Unit> unit;
  bool keepsStates = false;
  std::unique_ptr<Fmi2ModeDriver> driver;

  std::uint64_t numOutputs = 0;
  std::uint64_t numInputs = 0;
  std::uint64_t numStatesAndOutputs = 0;
  std::uint64_t numStates = 0;
  std::uint64_t numDerivatives = 0;
  std::uint64_t numEventIndicators = 0;

  // The unknowns' rows (derivatives, then outputs): the states and inputs
  // each lists, in combined columns (state j is j, input u is n_x + u),
  // rowColumns[rowStart[i] .. rowStart[i + 1] - 1]; and whether it leaves
  // its dependencies open (depends on every state and input).
  std::vector<std::size_t> rowStart;
  std::vector<int> rowColumns;
  std::vector<char> rowOpen;
  DeclaredStructure declared;

  // Variable lists as 0-based indices into the model description's variables.
  std::vector<std::size_t> outputVariables;
  std::vector<std::size_t> inputVariables;
  std::vector<std::size_t> stateVariables;
  std::vector<std::size_t> derivativeVariables;

  // Value references of the lists.
  std::vector<fmi2::ValueReference> statesAndOutputsVr;
  std::vector<fmi2::ValueReference> inputsVr;
  std::vector<fmi2::ValueReference> statesVr;
  std::vector<fmi2::ValueReference> outputsVr;
  std::vector<fmi2::ValueReference> derivativesVr;
  std::vector<fmi2::ValueReference> derivativesAndOutputsVr;
  std::vector<fmi2::ValueReference> statesAndInputsVr;

  std::vector<double> derivativeValues;
  std::vector<double> outputValues;
  // The driver's count of the unit's changes at which derivativeValues and
  // outputValues were read (Fmi2ModeDriver::unitChanges); kNeverAnswered
  // where they hold no answer of the unit.
  static constexpr std::uint64_t kNeverAnswered = ~std::uint64_t{0};
  std::uint64_t derivativesAnswered = kNeverAnswered;
  std::uint64_t outputsAnswered = kNeverAnswered;
  // The same per value, for the values read one at a time (listed
  // residuals).
  std::vector<std::uint64_t> derivativeAnsweredAt;
  std::vector<std::uint64_t> outputAnsweredAt;
  std::vector<double> timeDifference;  // workspace of evaluateResidualTimeDerivatives
  // Whether the event iteration after the last initialization reported
  // changed continuous states.
  bool initialEventChangedStates = false;
  // Whether the last reinitialize took the states of that iteration.
  bool startEventStates = false;
  std::vector<double> directionalDerivatives;
  std::vector<double> seed;
  std::vector<double> startValues;
  std::vector<double> inputStartValues;
  std::vector<fmi2::ValueReference> rowUnknowns;  // workspace of evaluateRowTangents

  // Starts: the states the unit starts itself (approx or calculated;
  // positions among the states) with their value references, and the
  // approx ones among them; the knowns of initialization mode (the states
  // it takes as given, then the inputs) with their value references, the
  // known states' positions, and whether each known is seeded (an initial
  // unknown the unit starts depends on it). initialDerivatives: row i the
  // unit-started state i, column k the known k, from the last reinitialize;
  // startGiven: whether that state was given then.
  std::vector<std::size_t> calculatedStates;
  std::vector<fmi2::ValueReference> calculatedStatesVr;
  std::vector<std::size_t> approxStates;
  std::vector<fmi2::ValueReference> approxStatesVr;
  std::vector<fmi2::ValueReference> initialKnownsVr;
  std::vector<std::size_t> knownStates;
  std::vector<char> knownSeeded;
  std::vector<double> initialDerivatives;
  std::vector<char> startGiven;
  bool derivedStarts = false;
  // guessDerivatives: row i the unit-started state i, column a the approx
  // state a, where the last reinitialize gave that approx state (its
  // guess) and left state i to the unit; taken at the first
  // deriveCalculatedStarts after it (guessDerivativesDue until then).
  std::vector<double> guessDerivatives;
  bool guessDerivativesDue = false;
  std::vector<double> movedGuess;         // workspace of takeGuessDerivatives
  std::vector<double> guessUp;            // workspace of takeGuessDerivatives
  // The last initialization's states, inputs and given flags, for restart.
  std::vector<double> lastStart;
  std::vector<double> lastInputs;
  std::vector<char> lastGiven;
  std::vector<double> heldStart;          // workspace of reinitialize
  std::vector<double> knownValues;        // workspace of reinitialize
  std::vector<double> calculatedValues;   // workspace of reinitialize
  std::vector<double> knownSeed;          // workspace of takeInitialDerivatives

  std::vector<std::string> stateAndOutputNames;
  std::vector<std::string> inputNames;

  // The time of the evaluations, and the start time of the last
  // initialization (for restart).
  double time = 0.0;
  double lastStartTime = 0.0;
  // The duration of the stage (setStageDuration); none known: infinity.
  double stageDuration = std::numeric_limits<double>::infinity();
  // The time events the unit ran since its last reinitialize, and the
  // time of the last of them (the stage's start before the first).
  long timeEventsOfStage = 0;
  double lastTimeEventTime = 0.0;
  std::function<void(const std::string&)> noticeSink;
  // The notices told, each once per unit.
  bool toldInputRefusal = false;
  bool toldStatesInEventMode = false;
  bool toldTimeNotSet = false;
};
