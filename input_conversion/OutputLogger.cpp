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

// The callable behind createOutputLogger: one file per call.
class OutputFileWriter {
 public:
  OutputFileWriter(std::filesystem::path directory, UserInput::Input input,
                   std::shared_ptr<Logger> logger)
      : directory(std::move(directory)), input(std::move(input)), logger(std::move(logger)) {}

  void operator()(double objective, const std::vector<TevoOutput::StageOutput>& stages) noexcept {
    const std::filesystem::path file = directory / outputIterationFileName(count++);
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
    writeOutputJson(out, conversions.convertOutput(input, output));
    errno = 0;
    out.close();
    if (!out)
      throw std::runtime_error(systemReason(errno, "writing the file failed"));
  }

  // A lost file is worth one error line; the solve itself is unharmed.
  void report(const std::filesystem::path& file, const std::string& reason) const noexcept {
    try {
      logger->print(0, 3,
                    "Warning: the result file '" + file.string() + "' could not be written (" +
                        reason + "); the run goes on without it.");
      logger->newlineAndFlush(0, 3);
    } catch (...) {
      // Nothing is left to tell it with.
    }
  }

  std::filesystem::path directory;
  UserInput::Input input;
  std::shared_ptr<Logger> logger;
  std::uint32_t count = 0;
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
  return OutputFileWriter(directory, input, std::move(logger));
}
