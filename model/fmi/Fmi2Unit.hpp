#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/fmi/Fmi2Abi.hpp"

namespace utils {
class Loader;
}

/// The shared library of one FMI 2.0 Model Exchange unit, its resolved
/// functions and one instance of it.
///
/// Construction loads "binaries/linux64/<modelIdentifier>.so" below the
/// unpacked unit and resolves the functions the loader calls; `instantiate`
/// creates the instance.
///
/// Every call on the instance goes through a member function below, which
/// follows the instance through the FMI 2.0 Model Exchange state machine as
/// far as its answers tell: the mode a life-cycle call enters on OK or
/// warning, whether it answered fmi2Error since its last reset (FMI 2.0
/// then allows only fmi2Reset, fmi2FreeInstance and reading values), and
/// whether it answered fmi2Fatal, after which FMI 2.0 allows no call at all:
/// every member function then raises std::runtime_error instead of calling
/// the unit, and destruction leaves the instance alone. Otherwise
/// destruction terminates the instance where the state machine allows it
/// (event or continuous-time mode, no error since its last reset; status not
/// checked), frees it and unloads the library.
///
/// The messages the unit logs through its logger callback go to standard
/// error as they come, and the texts of those of the current call are kept,
/// so that `check` can hand them on with the call's failure.
class Fmi2Unit {
 public:
  /// Raised when the library or one of its functions cannot be loaded.
  class LoadError : public std::runtime_error {
   public:
    LoadError(const std::string& message, bool lasting)
        : std::runtime_error(message), lasting(lasting) {}
    /// True when a later attempt cannot change it: the library loaded but
    /// lacks a function, or the unit names no library. False when the
    /// library did not load, which may pass (a library still being written,
    /// a shortage of memory or file descriptors).
    bool isLasting() const { return lasting; }

   private:
    bool lasting;
  };

  Fmi2Unit(const std::string& unpackedDirectory, const std::string& modelIdentifier);
  ~Fmi2Unit();
  Fmi2Unit(const Fmi2Unit&) = delete;
  Fmi2Unit& operator=(const Fmi2Unit&) = delete;

  /// The mode the instance entered last.
  enum class Mode {
    None,                // not instantiated
    Instantiated,        // also after fmi2Reset
    InitializationMode,  // between fmi2EnterInitializationMode and its exit
    EventMode,           // after fmi2ExitInitializationMode or fmi2EnterEventMode
    ContinuousTimeMode   // after fmi2EnterContinuousTimeMode
  };

  /// Creates the instance; false when the unit returns none.
  bool instantiate(const std::string& instanceName, const std::string& guid,
                   const std::string& resourceLocation);

  // The life-cycle calls. Each returns the unit's status and, on OK or
  // warning, moves `mode` on to the mode it enters.
  fmi2::Status reset();
  fmi2::Status setupExperiment(fmi2::Boolean toleranceDefined, fmi2::Real tolerance,
                               fmi2::Real startTime, fmi2::Boolean stopTimeDefined,
                               fmi2::Real stopTime);
  fmi2::Status enterInitializationMode();
  fmi2::Status exitInitializationMode();
  /// From continuous-time mode; only on a unit that exports it.
  fmi2::Status enterEventMode();
  /// One step of the event iteration in event mode; only on a unit that
  /// exports it.
  fmi2::Status newDiscreteStates(fmi2::EventInfo& info);
  /// From event mode; only on a unit that exports it (setsContinuousStates).
  fmi2::Status enterContinuousTimeMode();

  // The value calls, each with the arguments of its FMI 2.0 function.
  fmi2::Status getReal(const fmi2::ValueReference* vr, std::size_t n, fmi2::Real* values);
  fmi2::Status setReal(const fmi2::ValueReference* vr, std::size_t n, const fmi2::Real* values);
  fmi2::Status getDerivatives(fmi2::Real* derivatives, std::size_t n);
  fmi2::Status getDirectionalDerivative(const fmi2::ValueReference* unknowns, std::size_t nUnknown,
                                        const fmi2::ValueReference* knowns, std::size_t nKnown,
                                        const fmi2::Real* seed, fmi2::Real* result);
  /// In continuous-time mode; only on a unit that exports it.
  fmi2::Status setContinuousStates(const fmi2::Real* x, std::size_t n);
  /// The unit's continuous states; only on a unit that exports it
  /// (readsContinuousStates).
  fmi2::Status getContinuousStates(fmi2::Real* x, std::size_t n);
  /// In continuous-time mode; only on a unit that exports it (setsTime).
  fmi2::Status setTime(fmi2::Real time);
  /// In continuous-time mode, after a step the integrator accepted; only on
  /// a unit that exports it (completesIntegratorSteps). The unit's two
  /// answers land in `enterEventMode` and `terminateSimulation`.
  fmi2::Status completedIntegratorStep(bool& enterEventMode, bool& terminateSimulation);

  /// Whether the unit exports fmi2EnterContinuousTimeMode and
  /// fmi2SetContinuousStates, the way FMI 2.0 gives to set a continuous
  /// state after the initialization. Every Model Exchange unit should; one
  /// that does not is still loaded.
  bool setsContinuousStates() const {
    return setContinuousStatesFn != nullptr && enterContinuousTimeModeFn != nullptr;
  }
  /// The calls of continuous-time mode the unit lacks, for messages:
  /// "fmi2EnterContinuousTimeMode", "fmi2SetContinuousStates", both joined by
  /// " and ", or empty.
  std::string missingContinuousTimeCalls() const;
  /// Whether it exports fmi2GetContinuousStates, through which a unit that
  /// changed its states at an event hands them out.
  bool readsContinuousStates() const { return getContinuousStatesFn != nullptr; }
  /// Whether it exports fmi2EnterEventMode (and so can be brought back from
  /// continuous-time mode to event mode).
  bool entersEventMode() const { return enterEventModeFn != nullptr; }
  /// Whether it exports fmi2NewDiscreteStates.
  bool iteratesEvents() const { return newDiscreteStatesFn != nullptr; }
  /// Whether it exports fmi2SetTime; one that does not stays at the start
  /// time of its experiment.
  bool setsTime() const { return setTimeFn != nullptr; }
  /// Whether it exports fmi2CompletedIntegratorStep.
  bool completesIntegratorSteps() const { return completedIntegratorStepFn != nullptr; }
  /// Whether it exports fmi2GetFMUstate, fmi2SetFMUstate and
  /// fmi2FreeFMUstate.
  bool exportsStateCalls() const {
    return getFMUstateFn != nullptr && setFMUstateFn != nullptr && freeFMUstateFn != nullptr;
  }

  /// From now on every completed step tells the unit that a state from
  /// before it may be set again (noSetFMUStatePriorToCurrentPoint false).
  void allowEarlierStates() { earlierStatesSet = true; }
  /// fmi2GetFMUstate into `state` (null: a new state); only on a unit that
  /// exports the state calls.
  fmi2::Status getFMUstate(fmi2::FMUstate& state);
  /// fmi2SetFMUstate; on OK or warning the instance is in `mode`, the mode
  /// it was in when it handed out the state.
  fmi2::Status setFMUstate(fmi2::FMUstate state, Mode mode);
  /// fmi2FreeFMUstate; `state` is null afterwards.
  fmi2::Status freeFMUstate(fmi2::FMUstate& state);

  Mode mode() const { return currentMode; }
  /// Whether the instance answered fmi2Error (or a status outside FMI 2.0)
  /// since it was last reset: FMI 2.0 wants it reset before it goes on.
  bool erred() const { return inError; }

  /// Checks the status of a call named `step`: OK does nothing; warning
  /// writes "Tevo FMI Loader: FMI status 'warning' in function: " + step to
  /// standard error; any other status raises std::runtime_error with
  /// `failureText`, followed by the messages the unit logged during the
  /// call, each on a line "The unit logged: " + text.
  void check(int status, const std::string& step);
  /// The text of a status that is a failure: "Tevo FMI Loader: FMI status
  /// '<discard|error|fatal|pending>' in function: " + step, or for a number
  /// that is no FMI 2.0 status "Tevo FMI Loader: FMI status <n>, which is no
  /// FMI 2.0 status, in function: " + step; empty for OK and warning (a
  /// warning is written to standard error).
  static std::string failureText(int status, const std::string& step);

  /// A message the unit logged (its logger callback); kept for `check`.
  void noteUnitMessage(fmi2::Status status, const std::string& text);
  /// The kept messages as `check` appends them, and forgets them.
  std::string takeUnitMessages();

  /// "<unpackedDirectory>/binaries/linux64/<modelIdentifier>.so".
  static std::string libraryPath(const std::string& unpackedDirectory,
                                 const std::string& modelIdentifier);

  /// "file://" URI of a directory, with the bytes that a URI path may not
  /// hold percent-encoded.
  static std::string fileUri(const std::string& directory);

 private:
  // Raises std::runtime_error, naming `function`, when the instance answered
  // fmi2Fatal before.
  void requireLiving(const char* function) const;
  // Takes a status into account: fmi2Error or a status outside FMI 2.0 put
  // the instance into its error state, fmi2Fatal ends it.
  fmi2::Status note(fmi2::Status status, const char* function);
  // A life-cycle call; on OK or warning the instance moves to `success`.
  template <class Call>
  fmi2::Status lifeCycleCall(Mode success, const char* function, Call call);

  fmi2::Component component = nullptr;
  fmi2::InstantiateFn instantiateFn = nullptr;
  fmi2::FreeInstanceFn freeInstanceFn = nullptr;
  fmi2::SetupExperimentFn setupExperimentFn = nullptr;
  fmi2::EnterInitializationModeFn enterInitializationModeFn = nullptr;
  fmi2::ExitInitializationModeFn exitInitializationModeFn = nullptr;
  fmi2::TerminateFn terminateFn = nullptr;
  fmi2::ResetFn resetFn = nullptr;
  fmi2::GetRealFn getRealFn = nullptr;
  fmi2::SetRealFn setRealFn = nullptr;
  fmi2::GetDerivativesFn getDerivativesFn = nullptr;
  fmi2::GetDirectionalDerivativeFn getDirectionalDerivativeFn = nullptr;
  // Null where the unit does not export them.
  fmi2::EnterContinuousTimeModeFn enterContinuousTimeModeFn = nullptr;
  fmi2::SetContinuousStatesFn setContinuousStatesFn = nullptr;
  fmi2::GetContinuousStatesFn getContinuousStatesFn = nullptr;
  fmi2::EnterEventModeFn enterEventModeFn = nullptr;
  fmi2::NewDiscreteStatesFn newDiscreteStatesFn = nullptr;
  fmi2::SetTimeFn setTimeFn = nullptr;
  fmi2::CompletedIntegratorStepFn completedIntegratorStepFn = nullptr;
  fmi2::GetFMUstateFn getFMUstateFn = nullptr;
  fmi2::SetFMUstateFn setFMUstateFn = nullptr;
  fmi2::FreeFMUstateFn freeFMUstateFn = nullptr;
  bool earlierStatesSet = false;

  Mode currentMode = Mode::None;
  bool inError = false;
  // The call that was answered with fmi2Fatal; empty while none was.
  std::string fatalFunction;
  std::vector<std::string> unitMessages;
  std::size_t droppedUnitMessages = 0;
  std::unique_ptr<utils::Loader> library;
  // The instance keeps a pointer to this record for its whole life.
  fmi2::CallbackFunctions callbacks;
};
