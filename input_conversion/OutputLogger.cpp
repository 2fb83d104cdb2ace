// Per-point result files.

#include "input_conversion/OutputLogger.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/InputException.hpp"
#include "input_conversion/IOConversions.hpp"
#include "input_conversion/TevoOutput.hpp"
#include "records/OutputDocument.hpp"

namespace {

// The text of the error number a failed stream operation left behind, when
// it left one.
std::string systemReason(int error, const std::string& fallback) {
  return error != 0 ? std::error_code(error, std::generic_category()).message() : fallback;
}

// What every copy of one callable shares: the directory, the input the
// points are converted with, the logger for lost files and the count of the
// points handled. The optimizers of one call (the later iterations of an
// iterative run, its extra integrations, the final integration) each hold a
// copy of the callable made from the converted input; sharing the count
// gives every point of the call a file of its own, numbered in the order the
// points came, instead of each optimizer starting again at 0000.
struct OutputFileState {
  std::filesystem::path directory;
  UserInput::Input input;
  std::shared_ptr<Logger> logger;
  // One call runs on one thread, so its points come one at a time.
  std::uint32_t count = 0;
};

// The callable behind createOutputLogger: one file per call.
class OutputFileWriter {
 public:
  explicit OutputFileWriter(std::shared_ptr<OutputFileState> state) : state(std::move(state)) {}

  void operator()(double objective, const std::vector<TevoOutput::StageOutput>& stages) noexcept {
    const std::filesystem::path file = state->directory / outputIterationFileName(state->count++);
    try {
      write(file, objective, stages);
    } catch (const std::exception& e) {
      report(file, e.what());
    } catch (...) {
      report(file, "an unknown error");
    }
  }

 private:
  // 1.-4. The point's result, converted with the kept input, into a file of
  // its own; a file of that name is replaced. Raises what went wrong.
  void write(const std::filesystem::path& file, double objective,
             const std::vector<TevoOutput::StageOutput>& stages) const {
    TevoOutput::Output output;
    output.stages = stages;
    output.optimizerOutput.objectiveValue = objective;

    // Opened before the conversion: a point that does not convert leaves an
    // empty file, never the stale one of an earlier run.
    errno = 0;
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out)
      throw std::runtime_error(systemReason(errno, "the file could not be opened for writing"));
    const IOConversions conversions;
    writeOutputJson(out, conversions.convertOutput(state->input, output));
    errno = 0;
    out.close();
    if (!out)
      throw std::runtime_error(systemReason(errno, "writing the file failed"));
  }

  // A lost file is worth one error line; the solve itself is unharmed.
  void report(const std::filesystem::path& file, const std::string& reason) const noexcept {
    try {
      state->logger->print(0, 3,
                           "Warning: the result file '" + file.string() +
                               "' could not be written (" + reason +
                               "); the run goes on without it.");
      state->logger->newlineAndFlush(0, 3);
    } catch (...) {
      // Nothing is left to tell it with.
    }
  }

  std::shared_ptr<OutputFileState> state;
};

}  // namespace

std::string outputIterationFileName(std::uint32_t count) {
  // Up to ten digits and the terminating zero.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04lu", static_cast<unsigned long>(count));
  return std::string("user_output_iteration_") + digits + ".json";
}

FactoryInput::OutputCallback createOutputLogger(const UserInput::CallbackInput& callback,
                                                const UserInput::Input& input,
                                                std::shared_ptr<Logger> logger) {
  if (!callback.logFullOutput)
    return {};
  if (callback.path.empty())
    throw InputException("A path must be provided when callback logging is enabled.");
  // The directory and its parents; one that exists already is fine, a file
  // in its place is not.
  const std::filesystem::path directory(callback.path);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory, error))
    throw InputException("Could not create callback output directory '" + callback.path + "'.");
  if (!logger)
    logger = std::make_shared<StandardLogger>();
  auto state = std::make_shared<OutputFileState>();
  state->directory = directory;
  state->input = input;
  state->logger = std::move(logger);
  return OutputFileWriter(std::move(state));
}
