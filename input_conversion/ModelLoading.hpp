// Loading a stage's model, with a second chance for FMUs that fail to start
// up for a passing reason.
//
// Opening an FMU can fail for a moment: the FMI loader then reports that it
// could not create its library-loading mechanism, could not parse the model
// description, or found no FMI 2.0 description, because the files could not
// be read or the library not be loaded just then. Such a load is tried again
// after a random pause of 1 to 2000 ms, six attempts in all. The same
// failures raised as LastingFmiLoadError (a description that is missing,
// malformed or of another version, a library the unit does not hold) would
// only repeat themselves; they, every other failure, and every failure of a
// Mavo model are reported at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

#include "model/DeclaredStructure.hpp"
#include "model/factory/EsoInput.hpp"

class GenericEso;

// True when the text of `e` begins with one of the three start-up failures
// of the FMI loader (a prefix test: the same text further inside a message
// does not count), unless `e` is a LastingFmiLoadError.
bool isTransientFmiLoadError(const std::runtime_error& e);

// What a retrying load needs from outside; tests replace each piece.
struct ModelLoadServices {
  // Builds one model (createGenericEso by default).
  std::function<std::shared_ptr<GenericEso>(const FactoryInput::EsoInput&)> load;
  // Blocks the calling thread (std::this_thread::sleep_for by default).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The random engine the pause lengths are drawn from.
  std::function<std::mt19937&()> engine;
};

// At most this many attempts, so at most one pause fewer.
constexpr int kFmuLoadAttempts = 6;
// Pause lengths are drawn uniformly from [kShortestFmuLoadPause, kLongestFmuLoadPause].
constexpr std::chrono::milliseconds kShortestFmuLoadPause{1};
constexpr std::chrono::milliseconds kLongestFmuLoadPause{2000};

// Which of the two pause streams a load draws from: one for second-order
// runs and one for all others, each a Mersenne Twister of its own per
// thread, seeded from std::random_device on its first use in the thread.
// The streams keep concurrent conversions on different threads from
// pausing in step; nothing else depends on which one is used.
enum class PauseStream { FIRST_ORDER, SECOND_ORDER };

// The services of the conversion: createGenericEso (handing an FMU's
// declared structure to `check`), a real sleep and the calling thread's
// engine of `stream`.
ModelLoadServices defaultModelLoadServices(PauseStream stream,
                                           DeclaredStructureCheck check = DeclaredStructureCheck());

// The model of `input`. Not an FMU (type other than FMI): services.load once,
// its errors unchanged. An FMU: up to kFmuLoadAttempts attempts; a
// std::runtime_error that isTransientFmiLoadError accepts is followed by a
// pause and the next attempt, and the last attempt's error is raised as it
// is; any other exception passes at once.
std::shared_ptr<GenericEso> loadEsoWithRetry(const FactoryInput::EsoInput& input,
                                             const ModelLoadServices& services);
// The same with defaultModelLoadServices(stream, check).
std::shared_ptr<GenericEso> loadEsoWithRetry(
    const FactoryInput::EsoInput& input, PauseStream stream = PauseStream::FIRST_ORDER,
    const DeclaredStructureCheck& check = DeclaredStructureCheck());
