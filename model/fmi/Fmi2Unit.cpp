#include "model/fmi/Fmi2Unit.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Loader.hpp"

namespace {

const char* statusName(fmi2::Status status) {
  switch (status) {
    case fmi2::OK:
      return "OK";
    case fmi2::Warning:
      return "Warning";
    case fmi2::Discard:
      return "Discard";
    case fmi2::Error:
      return "Error";
    case fmi2::Fatal:
      return "Fatal";
    case fmi2::Pending:
      return "Pending";
  }
  return "Unknown";
}

}  // namespace

extern "C" {

// Messages of the unit of level warning and worse go to standard error.
static void tevoFmi2Logger(fmi2::ComponentEnvironment, fmi2::String instanceName,
                           fmi2::Status status, fmi2::String category, fmi2::String message, ...) {
  if (status == fmi2::OK || message == nullptr) {
    return;
  }
  va_list args;
  va_start(args, message);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, message, copy);
  va_end(copy);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) {
    std::vsnprintf(text.data(), text.size(), message, args);
  }
  va_end(args);
  std::fprintf(stderr, "[FMU %s][%s][%s] %s\n", instanceName ? instanceName : "",
               statusName(status), category ? category : "", text.data());
  std::fflush(stderr);
}

static void* tevoFmi2Allocate(std::size_t numberOfObjects, std::size_t size) {
  return std::calloc(numberOfObjects, size);
}

static void tevoFmi2Free(void* object) {
  std::free(object);
}

}  // extern "C"

Fmi2Unit::Fmi2Unit(const std::string& unpackedDirectory, const std::string& modelIdentifier)
    : callbacks{&tevoFmi2Logger, &tevoFmi2Allocate, &tevoFmi2Free, nullptr, nullptr} {
  if (modelIdentifier.empty()) {
    throw LoadError("the model description names no Model Exchange modelIdentifier", true);
  }
  const std::string path = libraryPath(unpackedDirectory, modelIdentifier);
  try {
    library = std::make_unique<utils::Loader>(path);
  } catch (const utils::DllLoaderException& e) {
    throw LoadError(e.what(), false);
  }
  try {
    library->loadFunction(instantiateFn, "fmi2Instantiate");
    library->loadFunction(freeInstanceFn, "fmi2FreeInstance");
    library->loadFunction(setupExperimentFn, "fmi2SetupExperiment");
    library->loadFunction(enterInitializationModeFn, "fmi2EnterInitializationMode");
    library->loadFunction(exitInitializationModeFn, "fmi2ExitInitializationMode");
    library->loadFunction(terminateFn, "fmi2Terminate");
    library->loadFunction(resetFn, "fmi2Reset");
    library->loadFunction(getReal, "fmi2GetReal");
    library->loadFunction(setReal, "fmi2SetReal");
    library->loadFunction(getDerivatives, "fmi2GetDerivatives");
    library->loadFunction(getDirectionalDerivative, "fmi2GetDirectionalDerivative");
  } catch (const utils::DllLoaderException& e) {
    throw LoadError(e.what(), true);
  }
  // Needed only to set a state the unit starts itself; the two together.
  try {
    library->loadFunction(enterContinuousTimeModeFn, "fmi2EnterContinuousTimeMode");
    library->loadFunction(setContinuousStates, "fmi2SetContinuousStates");
  } catch (const utils::DllLoaderException&) {
    enterContinuousTimeModeFn = nullptr;
    setContinuousStates = nullptr;
  }
}

Fmi2Unit::~Fmi2Unit() {
  if (component == nullptr) {
    return;
  }
  // fmi2Terminate only where the state machine allows it; an instance that
  // was refused before its initialization, or failed, is freed directly.
  if (currentMode == Mode::Initialized || currentMode == Mode::ContinuousTimeMode) {
    terminateFn(component);
  }
  freeInstanceFn(component);
  component = nullptr;
}

bool Fmi2Unit::instantiate(const std::string& instanceName, const std::string& guid,
                           const std::string& resourceLocation) {
  component = instantiateFn(instanceName.c_str(), fmi2::ModelExchange, guid.c_str(),
                            resourceLocation.c_str(), &callbacks, fmi2::False, fmi2::False);
  currentMode = component != nullptr ? Mode::Instantiated : Mode::None;
  return component != nullptr;
}

void Fmi2Unit::noteStatus(int status) {
  switch (status) {
    case fmi2::OK:
    case fmi2::Warning:
    case fmi2::Discard:
      return;
    default:
      currentMode = Mode::Failed;
      return;
  }
}

template <class Call>
fmi2::Status Fmi2Unit::lifeCycleCall(Mode success, Call call) {
  const fmi2::Status status = call();
  if (status == fmi2::OK || status == fmi2::Warning) {
    currentMode = success;
  } else {
    noteStatus(status);
  }
  return status;
}

fmi2::Status Fmi2Unit::reset() {
  return lifeCycleCall(Mode::Instantiated, [this] { return resetFn(component); });
}

fmi2::Status Fmi2Unit::setupExperiment(fmi2::Boolean toleranceDefined, fmi2::Real tolerance,
                                       fmi2::Real startTime, fmi2::Boolean stopTimeDefined,
                                       fmi2::Real stopTime) {
  // The experiment is set up on an instantiated unit and leaves it there.
  return lifeCycleCall(currentMode, [&] {
    return setupExperimentFn(component, toleranceDefined, tolerance, startTime, stopTimeDefined,
                             stopTime);
  });
}

fmi2::Status Fmi2Unit::enterInitializationMode() {
  return lifeCycleCall(Mode::InitializationMode,
                       [this] { return enterInitializationModeFn(component); });
}

fmi2::Status Fmi2Unit::exitInitializationMode() {
  return lifeCycleCall(Mode::Initialized, [this] { return exitInitializationModeFn(component); });
}

fmi2::Status Fmi2Unit::enterContinuousTimeMode() {
  return lifeCycleCall(Mode::ContinuousTimeMode,
                       [this] { return enterContinuousTimeModeFn(component); });
}

std::string Fmi2Unit::libraryPath(const std::string& unpackedDirectory,
                                  const std::string& modelIdentifier) {
  return unpackedDirectory + "/binaries/linux64/" + modelIdentifier + ".so";
}

std::string Fmi2Unit::fileUri(const std::string& directory) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : directory) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}
