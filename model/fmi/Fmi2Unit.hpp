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
/// creates the instance. Destruction terminates the instance (status not
/// checked), frees it and unloads the library.
class Fmi2Unit {
 public:
  /// Raised when the library or one of its functions cannot be loaded.
  class LoadError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  Fmi2Unit(const std::string& unpackedDirectory, const std::string& modelIdentifier);
  ~Fmi2Unit();
  Fmi2Unit(const Fmi2Unit&) = delete;
  Fmi2Unit& operator=(const Fmi2Unit&) = delete;

  /// Creates the instance; false when the unit returns none.
  bool instantiate(const std::string& instanceName, const std::string& guid,
                   const std::string& resourceLocation);

  /// "<unpackedDirectory>/binaries/linux64/<modelIdentifier>.so".
  static std::string libraryPath(const std::string& unpackedDirectory,
                                 const std::string& modelIdentifier);

  /// "file://" URI of a directory, with the bytes that a URI path may not
  /// hold percent-encoded.
  static std::string fileUri(const std::string& directory);

  fmi2::Component component = nullptr;
  fmi2::InstantiateFn instantiateFn = nullptr;
  fmi2::FreeInstanceFn freeInstance = nullptr;
  fmi2::SetupExperimentFn setupExperiment = nullptr;
  fmi2::EnterInitializationModeFn enterInitializationMode = nullptr;
  fmi2::ExitInitializationModeFn exitInitializationMode = nullptr;
  fmi2::TerminateFn terminate = nullptr;
  fmi2::ResetFn reset = nullptr;
  fmi2::GetRealFn getReal = nullptr;
  fmi2::SetRealFn setReal = nullptr;
  fmi2::GetDerivativesFn getDerivatives = nullptr;
  fmi2::GetDirectionalDerivativeFn getDirectionalDerivative = nullptr;

 private:
  std::unique_ptr<utils::Loader> library;
  // The instance keeps a pointer to this record for its whole life.
  fmi2::CallbackFunctions callbacks;
};
