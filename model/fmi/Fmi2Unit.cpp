/*
 * Wraps one FMI 2.0 Model Exchange shared library and one instance of it: the constructor loads
 * the library, resolves the functions every unit must export (failing with LoadError) and the
 * optional ones (left null), and hands the unit a callback record whose environment points back to
 * this object. Each call on the instance first passes requireLiving, which refuses every call once
 * the unit answered fmi2Fatal, and then note, which records an error or fatal status.
 * lifeCycleCall also moves currentMode on only when the answer is OK or warning. The logger
 * callback writes unit messages to standard error and keeps a capped copy through noteUnitMessage,
 * which check either discards on success or appends to the failure it raises. The destructor
 * terminates and frees the instance according to the recorded mode, error and fatal state.
 */
#include "model/fmi/Fmi2Unit.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/Loader.hpp"

namespace {

// Gives the name printed in each logger line; a value outside the six enumerators leaves the
// switch and is printed as "Unknown".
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

// Messages of the unit of level warning and worse go to standard error, and
// to the unit's record of its current call (the environment is the
// Fmi2Unit). Nothing may leave this frame: the unit's code called it.
static void tevoFmi2Logger(fmi2::ComponentEnvironment environment, fmi2::String instanceName,
                           fmi2::Status status, fmi2::String category, fmi2::String message, ...) {
  // OK messages are not written at all, and a null format has nothing to format.
  if (status == fmi2::OK || message == nullptr) {
    return;
  }
  va_list args;
  va_start(args, message);
  va_list copy;
  // The length is measured on a copy: a va_list that vsnprintf has consumed cannot be reused, and
  // args is still needed for the real formatting below.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, message, copy);
  va_end(copy);
  char small[256];
  std::vector<char> large;
  char* text = small;
  std::size_t capacity = sizeof small;
  // Example: a 300-character message gives length 300, so large gets 301 bytes for the text and
  // its NUL. A 100-character message is formatted into small. If the resize throws, text stays
  // small and vsnprintf cuts the message to 255 characters.
  if (length >= static_cast<int>(sizeof small)) {
    try {
      large.resize(static_cast<std::size_t>(length) + 1);
      text = large.data();
      capacity = large.size();
    } catch (...) {
      // keep the beginning of the message
    }
  }
  // Emptied first so that a length of zero or a negative one (a formatting failure) still prints
  // an empty text rather than uninitialised bytes.
  text[0] = '\0';
  if (length > 0) {
    std::vsnprintf(text, capacity, message, args);
  }
  va_end(args);
  std::fprintf(stderr, "[FMU %s][%s][%s] %s\n", instanceName ? instanceName : "",
               statusName(status), category ? category : "", text);
  std::fflush(stderr);
  // The environment is the `this` that the constructor put last in callbacks; the exception
  // handler keeps any throw from crossing back into the unit's C code.
  if (environment != nullptr) {
    try {
      static_cast<Fmi2Unit*>(environment)->noteUnitMessage(status, text);
    } catch (...) {
      // the message stays on standard error only
    }
  }
}

// calloc zeroes the block and returns null when the request cannot be met, so the unit sees the
// failure.
static void* tevoFmi2Allocate(std::size_t numberOfObjects, std::size_t size) {
  return std::calloc(numberOfObjects, size);
}

static void tevoFmi2Free(void* object) {
  std::free(object);
}

}  // extern "C"

// The callback record is, in order: logger, allocator, deallocator, no step-finished callback, and
// this object as environment.
Fmi2Unit::Fmi2Unit(const std::string& unpackedDirectory, const std::string& modelIdentifier)
    : callbacks{&tevoFmi2Logger, &tevoFmi2Allocate, &tevoFmi2Free, nullptr, this} {
  // An empty identifier cannot change on a later attempt, so the error is lasting.
  if (modelIdentifier.empty()) {
    throw LoadError("the model description names no Model Exchange modelIdentifier", true);
  }
  const std::string path = libraryPath(unpackedDirectory, modelIdentifier);
  try {
    // A library that does not load is reported as passing (lasting false). Once it loads, a
    // missing required function is lasting.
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
    library->loadFunction(getRealFn, "fmi2GetReal");
    library->loadFunction(setRealFn, "fmi2SetReal");
    library->loadFunction(getDerivativesFn, "fmi2GetDerivatives");
    library->loadFunction(getDirectionalDerivativeFn, "fmi2GetDirectionalDerivative");
  } catch (const utils::DllLoaderException& e) {
    throw LoadError(e.what(), true);
  }
  // The calls of the modes after the initialization. A unit without them
  // is still loaded and evaluated in event mode, as far as it lets itself
  // be (FmiLoader).
  auto optional = [this](auto& function, const char* name) {
    try {
      library->loadFunction(function, name);
    } catch (const utils::DllLoaderException&) {
      function = nullptr;
    }
  };
  optional(enterContinuousTimeModeFn, "fmi2EnterContinuousTimeMode");
  optional(setContinuousStatesFn, "fmi2SetContinuousStates");
  optional(getContinuousStatesFn, "fmi2GetContinuousStates");
  optional(enterEventModeFn, "fmi2EnterEventMode");
  optional(newDiscreteStatesFn, "fmi2NewDiscreteStates");
  optional(setTimeFn, "fmi2SetTime");
  optional(completedIntegratorStepFn, "fmi2CompletedIntegratorStep");
  optional(getFMUstateFn, "fmi2GetFMUstate");
  optional(setFMUstateFn, "fmi2SetFMUstate");
  optional(freeFMUstateFn, "fmi2FreeFMUstate");
}

Fmi2Unit::~Fmi2Unit() {
  // After fmi2Fatal FMI 2.0 allows no call, fmi2FreeInstance included.
  if (component == nullptr || !fatalFunction.empty()) {
    return;
  }
  // fmi2Terminate only where the state machine allows it; an instance that
  // was refused before its initialization, or is in its error state, is
  // freed directly.
  if (!inError && (currentMode == Mode::EventMode || currentMode == Mode::ContinuousTimeMode)) {
    // The status of fmi2Terminate is not checked; the instance is freed either way.
    terminateFn(component);
  }
  freeInstanceFn(component);
  component = nullptr;
}

bool Fmi2Unit::instantiate(const std::string& instanceName, const std::string& guid,
                           const std::string& resourceLocation) {
  component = instantiateFn(instanceName.c_str(), fmi2::ModelExchange, guid.c_str(),
                            resourceLocation.c_str(), &callbacks, fmi2::False, fmi2::False);
  // A null instance leaves the mode at None, so the destructor makes no call on it.
  currentMode = component != nullptr ? Mode::Instantiated : Mode::None;
  return component != nullptr;
}

void Fmi2Unit::requireLiving(const char* function) const {
  if (fatalFunction.empty())
    return;
  // Example: after fmi2Fatal from fmi2SetReal, a later getReal raises "...answered fmi2Fatal to
  // fmi2SetReal; ... so fmi2GetReal is not made."
  throw std::runtime_error("Tevo FMI Loader: The unit answered fmi2Fatal to " + fatalFunction +
                           "; FMI 2.0 allows no further call on it, so " + function +
                           " is not made.");
}

fmi2::Status Fmi2Unit::note(fmi2::Status status, const char* function) {
  // Discard changes neither the mode nor the error flag. Fatal records the call's name, which
  // requireLiving and the destructor test. Error, Pending or a number outside FMI 2.0 set inError,
  // which only a successful reset clears.
  switch (status) {
    case fmi2::OK:
    case fmi2::Warning:
    case fmi2::Discard:
      break;
    case fmi2::Fatal:
      fatalFunction = function;
      break;
    default:  // fmi2Error, fmi2Pending (asynchronous only), or no FMI 2.0 status
      inError = true;
      break;
  }
  return status;
}

template <class Call>
fmi2::Status Fmi2Unit::lifeCycleCall(Mode success, const char* function, Call call) {
  // Checked before the call so that nothing reaches a unit that answered fmi2Fatal; after Discard
  // or Error the instance keeps its previous mode.
  requireLiving(function);
  const fmi2::Status status = note(call(), function);
  if (status == fmi2::OK || status == fmi2::Warning) {
    currentMode = success;
  }
  return status;
}

fmi2::Status Fmi2Unit::reset() {
  const fmi2::Status status =
      lifeCycleCall(Mode::Instantiated, "fmi2Reset", [this] { return resetFn(component); });
  // lifeCycleCall has already moved the mode to Instantiated; a successful reset also ends the
  // error state.
  if (status == fmi2::OK || status == fmi2::Warning)
    inError = false;
  return status;
}

fmi2::Status Fmi2Unit::setupExperiment(fmi2::Boolean toleranceDefined, fmi2::Real tolerance,
                                       fmi2::Real startTime, fmi2::Boolean stopTimeDefined,
                                       fmi2::Real stopTime) {
  // The experiment is set up on an instantiated unit and leaves it there.
  return lifeCycleCall(currentMode, "fmi2SetupExperiment", [&] {
    return setupExperimentFn(component, toleranceDefined, tolerance, startTime, stopTimeDefined,
                             stopTime);
  });
}

fmi2::Status Fmi2Unit::enterInitializationMode() {
  return lifeCycleCall(Mode::InitializationMode, "fmi2EnterInitializationMode",
                       [this] { return enterInitializationModeFn(component); });
}

fmi2::Status Fmi2Unit::exitInitializationMode() {
  return lifeCycleCall(Mode::EventMode, "fmi2ExitInitializationMode",
                       [this] { return exitInitializationModeFn(component); });
}

fmi2::Status Fmi2Unit::enterEventMode() {
  return lifeCycleCall(Mode::EventMode, "fmi2EnterEventMode",
                       [this] { return enterEventModeFn(component); });
}

fmi2::Status Fmi2Unit::newDiscreteStates(fmi2::EventInfo& info) {
  // Each step of the event iteration keeps the instance in event mode.
  return lifeCycleCall(Mode::EventMode, "fmi2NewDiscreteStates",
                       [&] { return newDiscreteStatesFn(component, &info); });
}

fmi2::Status Fmi2Unit::enterContinuousTimeMode() {
  return lifeCycleCall(Mode::ContinuousTimeMode, "fmi2EnterContinuousTimeMode",
                       [this] { return enterContinuousTimeModeFn(component); });
}

fmi2::Status Fmi2Unit::getReal(const fmi2::ValueReference* vr, std::size_t n, fmi2::Real* values) {
  // Value calls never move the mode, but their status is still noted, so an Error puts the
  // instance into its error state.
  requireLiving("fmi2GetReal");
  return note(getRealFn(component, vr, n, values), "fmi2GetReal");
}

fmi2::Status Fmi2Unit::setReal(const fmi2::ValueReference* vr, std::size_t n,
                               const fmi2::Real* values) {
  requireLiving("fmi2SetReal");
  return note(setRealFn(component, vr, n, values), "fmi2SetReal");
}

fmi2::Status Fmi2Unit::getDerivatives(fmi2::Real* derivatives, std::size_t n) {
  requireLiving("fmi2GetDerivatives");
  return note(getDerivativesFn(component, derivatives, n), "fmi2GetDerivatives");
}

fmi2::Status Fmi2Unit::getDirectionalDerivative(const fmi2::ValueReference* unknowns,
                                                std::size_t nUnknown,
                                                const fmi2::ValueReference* knowns,
                                                std::size_t nKnown, const fmi2::Real* seed,
                                                fmi2::Real* result) {
  requireLiving("fmi2GetDirectionalDerivative");
  return note(
      getDirectionalDerivativeFn(component, unknowns, nUnknown, knowns, nKnown, seed, result),
      "fmi2GetDirectionalDerivative");
}

fmi2::Status Fmi2Unit::setContinuousStates(const fmi2::Real* x, std::size_t n) {
  requireLiving("fmi2SetContinuousStates");
  return note(setContinuousStatesFn(component, x, n), "fmi2SetContinuousStates");
}

fmi2::Status Fmi2Unit::getContinuousStates(fmi2::Real* x, std::size_t n) {
  requireLiving("fmi2GetContinuousStates");
  return note(getContinuousStatesFn(component, x, n), "fmi2GetContinuousStates");
}

fmi2::Status Fmi2Unit::getFMUstate(fmi2::FMUstate& state) {
  requireLiving("fmi2GetFMUstate");
  return note(getFMUstateFn(component, &state), "fmi2GetFMUstate");
}

fmi2::Status Fmi2Unit::setFMUstate(fmi2::FMUstate state, Mode mode) {
  // The caller names the mode the state was taken in; on OK or warning the instance is recorded
  // there.
  return lifeCycleCall(mode, "fmi2SetFMUstate", [&] { return setFMUstateFn(component, state); });
}

fmi2::Status Fmi2Unit::freeFMUstate(fmi2::FMUstate& state) {
  requireLiving("fmi2FreeFMUstate");
  return note(freeFMUstateFn(component, &state), "fmi2FreeFMUstate");
}

// Example: when both calls are missing, the result is "fmi2EnterContinuousTimeMode and
// fmi2SetContinuousStates"; when only the second is missing, it is "fmi2SetContinuousStates".
std::string Fmi2Unit::missingContinuousTimeCalls() const {
  std::string missing;
  if (enterContinuousTimeModeFn == nullptr)
    missing = "fmi2EnterContinuousTimeMode";
  if (setContinuousStatesFn == nullptr)
    missing += (missing.empty() ? "" : " and ") + std::string("fmi2SetContinuousStates");
  return missing;
}

fmi2::Status Fmi2Unit::setTime(fmi2::Real time) {
  requireLiving("fmi2SetTime");
  return note(setTimeFn(component, time), "fmi2SetTime");
}

fmi2::Status Fmi2Unit::completedIntegratorStep(bool& enterEventMode, bool& terminateSimulation) {
  requireLiving("fmi2CompletedIntegratorStep");
  // Unless an adjoint pass may set one of its earlier states again, the
  // unit may forget what lies before this point.
  fmi2::Boolean enter = fmi2::False;
  fmi2::Boolean terminate = fmi2::False;
  // Once allowEarlierStates was called, every step passes False for
  // noSetFMUStatePriorToCurrentPoint, so the unit keeps what an earlier state needs.
  const fmi2::Boolean noEarlierState = earlierStatesSet ? fmi2::False : fmi2::True;
  const fmi2::Status status =
      note(completedIntegratorStepFn(component, noEarlierState, &enter, &terminate),
           "fmi2CompletedIntegratorStep");
  // Any nonzero fmi2Boolean the unit writes counts as true.
  enterEventMode = enter != fmi2::False;
  terminateSimulation = terminate != fmi2::False;
  return status;
}

// On OK or warning, the messages logged during the call are dropped, so that they are not attached
// to a later, unrelated failure.
void Fmi2Unit::check(int status, const std::string& step) {
  const std::string failure = failureText(status, step);
  if (failure.empty()) {
    if (!unitMessages.empty() || droppedUnitMessages > 0) {
      unitMessages.clear();
      droppedUnitMessages = 0;
    }
    return;
  }
  throw std::runtime_error(failure + takeUnitMessages());
}

std::string Fmi2Unit::failureText(int status, const std::string& step) {
  // names is indexed by status minus Discard, which relies on discard, error, fatal and pending
  // being consecutive, as they are in FMI 2.0. Example: Error gives names[1], "error".
  static const char* const names[] = {"discard", "error", "fatal", "pending"};
  if (status == fmi2::OK) {
    return "";
  }
  if (status == fmi2::Warning) {
    std::fprintf(stderr, "Tevo FMI Loader: FMI status 'warning' in function: %s\n", step.c_str());
    std::fflush(stderr);
    return "";
  }
  if (status >= fmi2::Discard && status <= fmi2::Pending) {
    return std::string("Tevo FMI Loader: FMI status '") + names[status - fmi2::Discard] +
           "' in function: " + step;
  }
  // A unit that answers with a number outside the FMI 2.0 statuses has not
  // said that it succeeded.
  return "Tevo FMI Loader: FMI status " + std::to_string(status) +
         ", which is no FMI 2.0 status, in function: " + step;
}

namespace {
// What a call keeps of what the unit logs during it: a unit that logs on
// every call of a failing evaluation loop must not make the record grow.
constexpr std::size_t kKeptUnitMessages = 8;
constexpr std::size_t kKeptUnitMessageLength = 2000;
}  // namespace

void Fmi2Unit::noteUnitMessage(fmi2::Status, const std::string& text) {
  // Messages past the eighth are only counted. Example: twelve messages keep eight, and the
  // dropped count is four, which takeUnitMessages reports as "The unit logged 4 more messages."
  if (unitMessages.size() >= kKeptUnitMessages) {
    ++droppedUnitMessages;
    return;
  }
  unitMessages.push_back(text.size() > kKeptUnitMessageLength
                             ? text.substr(0, kKeptUnitMessageLength) + "..."
                             : text);
}

// Clears what it returns, so each failure carries only the messages logged since the last check or
// take.
std::string Fmi2Unit::takeUnitMessages() {
  std::string joined;
  for (const std::string& message : unitMessages)
    joined += "\nThe unit logged: " + message;
  if (droppedUnitMessages > 0)
    joined += "\nThe unit logged " + std::to_string(droppedUnitMessages) + " more messages.";
  unitMessages.clear();
  droppedUnitMessages = 0;
  return joined;
}

std::string Fmi2Unit::libraryPath(const std::string& unpackedDirectory,
                                  const std::string& modelIdentifier) {
  // Only the 64-bit Linux binary of the unit is ever looked for.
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
