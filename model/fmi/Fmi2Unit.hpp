#pragma once

#include <memory>
#include <stdexcept>
#include <string>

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
/// The life-cycle calls go through the member functions below, which follow
/// the instance through the FMI 2.0 Model Exchange state machine, since a
/// unit may refuse a call out of sequence ("Illegal call sequence") or
/// misbehave on it: fmi2Terminate is allowed only on an initialized instance
/// (event or continuous-time mode), never on one that is merely instantiated,
/// still initializing or in its error state. The other calls are made
/// through the public function pointers, and their statuses reported with
/// `noteStatus`. Destruction terminates the instance when the state machine
/// allows it (status not checked), frees it and unloads the library.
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

  /// Where the instance stands in the life cycle, as far as its answers tell.
  enum class Mode {
    None,                // not instantiated
    Instantiated,        // also after fmi2Reset
    InitializationMode,  // between fmi2EnterInitializationMode and its exit
    Initialized,         // event mode after fmi2ExitInitializationMode
    ContinuousTimeMode,  // after fmi2EnterContinuousTimeMode
    Failed               // answered fmi2Error, fmi2Fatal or a status outside the standard's
  };

  /// Creates the instance; false when the unit returns none.
  bool instantiate(const std::string& instanceName, const std::string& guid,
                   const std::string& resourceLocation);

  // The life-cycle calls. Each returns the unit's status and moves `mode`
  // on: to the mode it enters on OK or warning, to Failed on an error.
  fmi2::Status reset();
  fmi2::Status setupExperiment(fmi2::Boolean toleranceDefined, fmi2::Real tolerance,
                               fmi2::Real startTime, fmi2::Boolean stopTimeDefined,
                               fmi2::Real stopTime);
  fmi2::Status enterInitializationMode();
  fmi2::Status exitInitializationMode();
  /// From event mode; only on a unit that exports it (setsContinuousStates).
  fmi2::Status enterContinuousTimeMode();

  /// Whether the unit exports fmi2EnterContinuousTimeMode and
  /// fmi2SetContinuousStates, the way FMI 2.0 gives to set a continuous
  /// state after the initialization. Every Model Exchange unit should; one
  /// that does not is still loaded, and such a state is then never set
  /// after its initialization.
  bool setsContinuousStates() const { return setContinuousStates != nullptr; }

  /// Takes the status of any other call into account: fmi2Error, fmi2Fatal
  /// or an unknown status puts the instance into its error state, from which
  /// only fmi2Reset leads back.
  void noteStatus(int status);

  /// "<unpackedDirectory>/binaries/linux64/<modelIdentifier>.so".
  static std::string libraryPath(const std::string& unpackedDirectory,
                                 const std::string& modelIdentifier);

  /// "file://" URI of a directory, with the bytes that a URI path may not
  /// hold percent-encoded.
  static std::string fileUri(const std::string& directory);

  fmi2::Component component = nullptr;
  fmi2::GetRealFn getReal = nullptr;
  fmi2::SetRealFn setReal = nullptr;
  fmi2::GetDerivativesFn getDerivatives = nullptr;
  fmi2::GetDirectionalDerivativeFn getDirectionalDerivative = nullptr;
  /// Null where the unit does not export it (or fmi2EnterContinuousTimeMode).
  fmi2::SetContinuousStatesFn setContinuousStates = nullptr;

 private:
  // A life-cycle call; on OK or warning the instance moves to `success`.
  template <class Call>
  fmi2::Status lifeCycleCall(Mode success, Call call);

  fmi2::InstantiateFn instantiateFn = nullptr;
  fmi2::FreeInstanceFn freeInstanceFn = nullptr;
  fmi2::SetupExperimentFn setupExperimentFn = nullptr;
  fmi2::EnterInitializationModeFn enterInitializationModeFn = nullptr;
  fmi2::ExitInitializationModeFn exitInitializationModeFn = nullptr;
  fmi2::TerminateFn terminateFn = nullptr;
  fmi2::ResetFn resetFn = nullptr;
  fmi2::EnterContinuousTimeModeFn enterContinuousTimeModeFn = nullptr;
  Mode currentMode = Mode::None;
  std::unique_ptr<utils::Loader> library;
  // The instance keeps a pointer to this record for its whole life.
  fmi2::CallbackFunctions callbacks;
};
