#include "input_conversion/ModelLoading.hpp"

#include <cstring>
#include <thread>
#include <utility>

#include "model/factory/ModelFactory.hpp"
#include "model/fmi/LastingFmiLoadError.hpp"

namespace {

// The FMI loader's start-up failures that a second attempt may overcome.
// The third has a blank before its colon, as the loader writes it.
const char* const kTransientFmiLoadErrors[] = {
    "Tevo FMI Loader: Could not create the DLL loading mechanism",
    "Tevo FMI Loader: Error parsing XML",
    "Tevo FMI Loader : Only fmi version 2.0",
};

// One engine per stream and thread, seeded on its first use in the thread.
template <PauseStream stream>
std::mt19937& threadEngine() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace

bool isTransientFmiLoadError(const std::runtime_error& e) {
  // The loader knows when a start-up failure can only repeat itself: the
  // unit's files are there and say the same at every attempt.
  if (dynamic_cast<const LastingFmiLoadError*>(&e) != nullptr)
    return false;
  const char* text = e.what();
  for (const char* pattern : kTransientFmiLoadErrors) {
    if (std::strncmp(text, pattern, std::strlen(pattern)) == 0)
      return true;
  }
  return false;
}

ModelLoadServices defaultModelLoadServices(PauseStream stream, DeclaredStructureCheck check) {
  ModelLoadServices services;
  services.load = [check = std::move(check)](const FactoryInput::EsoInput& input) {
    return createGenericEso(input, check);
  };
  services.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  if (stream == PauseStream::SECOND_ORDER)
    services.engine = threadEngine<PauseStream::SECOND_ORDER>;
  else
    services.engine = threadEngine<PauseStream::FIRST_ORDER>;
  return services;
}

std::shared_ptr<GenericEso> loadEsoWithRetry(const FactoryInput::EsoInput& input,
                                             const ModelLoadServices& services) {
  if (input.type != FMI)
    return services.load(input);
  std::uniform_int_distribution<long> pauses(kShortestFmuLoadPause.count(),
                                             kLongestFmuLoadPause.count());
  for (int attempt = 1;; ++attempt) {
    try {
      return services.load(input);
    } catch (const std::runtime_error& e) {
      if (!isTransientFmiLoadError(e) || attempt == kFmuLoadAttempts)
        throw;
    }
    services.sleep(std::chrono::milliseconds(pauses(services.engine())));
  }
}

std::shared_ptr<GenericEso> loadEsoWithRetry(const FactoryInput::EsoInput& input,
                                             PauseStream stream,
                                             const DeclaredStructureCheck& check) {
  return loadEsoWithRetry(input, defaultModelLoadServices(stream, check));
}
