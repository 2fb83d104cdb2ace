#include "driver/CallSteps.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "core/InputException.hpp"
#include "core/Loader.hpp"
#include "driver/BuildInfo.hpp"
#include "driver/Tevo.hpp"
#include "driver/TevoException.hpp"
#include "input_conversion/IOConversions.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputUpdater.hpp"
#include "integrators/IntegratorTypes.hpp"
#include "records/InputDocument.hpp"
#include "records/JsonFormatter.hpp"
#include "records/OptimizationOverviewFormatter.hpp"
#include "records/OutputDocument.hpp"
#include "records/TrajectoryFormatters.hpp"
#include "records/UserOutputFormatter.hpp"

namespace {

// Logger channels of a call.
constexpr int kMainLog = 0;
constexpr int kResultText = 4;
constexpr int kInputDocument = 5;
constexpr int kResultDocument = 7;
constexpr int kColumnList = 9;
constexpr int kTrajectoryTable = 10;
// Log levels: everything a call writes is progress, except its errors.
constexpr int kProgress = 2;
constexpr int kError = 3;

constexpr const char* kInputSectionPrefix = "exception thrown in input section\n";
constexpr const char* kUnknownFailure = "unknown error occurred";

using Mode = UserInput::Input::RunningMode;

// The text the failure being handled is reported with. Call inside a catch
// block only. An input error during the conversion is marked as such.
std::string currentFailureText(bool inInputSection) {
  try {
    throw;
  } catch (const InputException& e) {
    return inInputSection ? kInputSectionPrefix + std::string(e.what()) : std::string(e.what());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return kUnknownFailure;
  }
}

// Logs `text` as an error on the main log and flushes every channel. A
// logger that fails while doing so is left alone: a report that cannot be
// written must not end the call.
void reportFailure(const std::shared_ptr<Logger>& logger, const std::string& text) noexcept {
  try {
    logger->print(kMainLog, kError, text);
    logger->newlineAndFlush(kMainLog, kError);
    logger->flushAll();
  } catch (...) {
  }
}

// Runs one step that may not end the call: its failure is reported, after
// `what` when given (what the step would have done), and the call goes on.
// True when the step completed.
template <class Step>
bool guarded(const std::shared_ptr<Logger>& logger, Step&& step,
             const char* what = nullptr) noexcept {
  try {
    step();
    return true;
  } catch (...) {
    std::string text = kUnknownFailure;
    try {
      text = currentFailureText(false);
      if (what)
        text = what + (" was not written: " + text);
    } catch (...) {
    }
    reportFailure(logger, text);
    return false;
  }
}

// What each of a call's reports is, in the words of its failure message.
constexpr const char* kInputDocumentReport = "The input document (channel 5)";
constexpr const char* kResultTextReport = "The result as text (channel 4)";
constexpr const char* kColumnListReport = "The column list (channel 9)";
constexpr const char* kTrajectoryTableReport = "The trajectory table (channel 10)";
constexpr const char* kResultDocumentReport = "The result document (channel 7)";
constexpr const char* kOverviewReport = "The optimization overview (channel 0)";

void logInputDocument(const UserInput::Input& input, const std::shared_ptr<Logger>& logger) {
  JsonInputFormatter document(input, &writeInputJson);
  logger->printFormatter(kInputDocument, kProgress, document);
}

// The input, converted again with `order` (and `mode` if given).
UserInput::Input withOrder(const UserInput::Input& input,
                           UserInput::IntegratorInput::IntegrationOrder order,
                           std::optional<Mode> mode = std::nullopt) {
  UserInput::Input copy = input;
  copy.integratorInput.order = order;
  if (mode)
    copy.runningMode = *mode;
  return copy;
}

// The simulation that places the starts of a multiple-shooting call's
// later stages: the call without sensitivities, as a simulation, and
// without the host's MULTIPLE_SHOOTING records, which only the optimization
// joins (a simulation refuses them).
UserInput::Input startsSimulation(const UserInput::Input& input) {
  UserInput::Input copy =
      withOrder(input, UserInput::IntegratorInput::ZEROTH, UserInput::Input::SIMULATION);
  std::vector<UserInput::ConstraintInput>& global = copy.optimizerInput.globalConstraints;
  global.erase(std::remove_if(global.begin(), global.end(),
                              [](const UserInput::ConstraintInput& c) {
                                return c.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING;
                              }),
               global.end());
  return copy;
}

// After an iterative run the next run continues from the input its last
// iteration ran with.
FactoryInput::Input continuedInput(const FactoryInput::Input& input,
                                   const TevoOutput::Output& result) {
  return result.inputHistory.empty() ? input : result.inputHistory.back();
}

// Whether `result` holds a point that an integration computed. One that
// holds none (no integration of its run completed) says so on channel 0,
// with what does not follow for that reason.
bool holdsAPoint(const TevoOutput::Output& result, const std::shared_ptr<Logger>& logger,
                 const char* notFollowing) {
  if (!result.stages.empty())
    return true;
  logger->print(kMainLog, kProgress,
                std::string("\nThe optimization computed no point (none of its integrations "
                            "completed), so ") +
                    notFollowing + ".\n");
  return false;
}

// The result of an optimization whose integration at its start failed: no
// stages, flag FAILED.
TevoOutput::Output failedIntegration() {
  TevoOutput::Output failed;
  failed.solutionTime = 0.0;
  failed.optimizerOutput.resultFlag = TevoOutput::ResultFlag::FAILED;
  return failed;
}

// One integration with the pseudo-optimizer at the optimum `first`, which a
// run of `input` found, merged with `first`. `order`, when given, replaces the
// integration order. When the integration fails (an exception, logged and
// raised, or the result flag FAILED, logged here) `first` stands: its
// values are the optimum's, the failed integration's would be truncated.
// The result takes over what it keeps of `first` (its histories): the
// caller replaces `first` by it, and a copy of a result at the limits of a
// call would be gigabytes. `merged`, when given, tells whether the result
// is the merge (the integration completed) rather than `first`.
TevoOutput::Output integrateAtOptimum(const FactoryInput::Input& input,
                                      TevoOutput::Output& first,
                                      const std::shared_ptr<Logger>& logger,
                                      const RunBuilders& builders,
                                      std::optional<IntegrationOrder> order,
                                      const std::string& failureText, bool* merged = nullptr) {
  if (merged)
    *merged = false;
  InputUpdater updater;
  updater.setLogger(logger);
  FactoryInput::Input atOptimum;
  try {
    atOptimum = updater.updateInput(input, first);
  } catch (...) {
    reportFailure(logger, currentFailureText(false));
    throw;
  }
  atOptimum.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
  atOptimum.optimizerInput.adaptiveStrategy = UserInput::AdaptationOptionsInput::NOADAPTATION;
  if (order)
    atOptimum.optimizerInput.integratorInput.order = *order;

  TevoOutput::Output second = runProblem(atOptimum, logger, builders);
  if (second.optimizerOutput.resultFlag == TevoOutput::ResultFlag::FAILED) {
    reportFailure(logger, failureText);
    return std::move(first);
  }
  TevoOutput::Output result = mergeOutputs(first, std::move(second));
  if (merged)
    *merged = true;
  return result;
}

// The line after the overview of a multiple-shooting result whose
// optimizer had more decision variables (`optimizerVariables`) than the
// overview counts: the start values of the later stages that multiple
// shooting adds, which the result does not list. Empty otherwise.
std::string decisionVariablesNote(const UserOutput::Output& result,
                                  std::size_t optimizerVariables) {
  if (result.runningMode != UserOutput::Output::MULTIPLE_SHOOTING || result.stages.empty())
    return "";
  const UserOutput::Output& last =
      result.solutionHistory.empty() ? result : result.solutionHistory.back();
  const std::size_t listed = countDecisionVariables(last);
  if (optimizerVariables <= listed)
    return "";
  return "dec. vars counts the decision variables that the result lists (" +
         std::to_string(listed) + "); the optimizer had " + std::to_string(optimizerVariables) +
         ": multiple shooting adds a start value of each state that it joins at a stage "
         "boundary (" +
         std::to_string(optimizerVariables - listed) + " here), which the result does not list.\n";
}

// Steps 12 to 15 of a call: convert, time, log, return. Nothing raises.
// The conversion takes the internal result's tables over, and what is left
// of it goes: the reports are made from the public result, and the two
// together would hold every sensitivity twice.
UserOutput::Output publish(const UserInput::Input& input, TevoOutput::Output&& current,
                           const std::shared_ptr<Logger>& logger, bool logSolutionTime) {
  // What the optimizer was given, which the result may not list in full.
  const std::size_t optimizerVariables = current.optimizerOutput.decisionVariableValues.size();
  // 12. A result that cannot be converted leaves the default record: no
  // stages, result flag FAILED.
  UserOutput::Output result;
  guarded(logger, [&] { result = toUserOutput(input, std::move(current), logger); });
  // The heap is the host's: what the runs freed stays with the allocator for
  // the reports and the host's next use. Handing it back to the system here
  // would walk the host's whole heap at every call, and would reach into
  // glibc's allocator even where the host has put another in its place.
  current = TevoOutput::Output();
  if (logSolutionTime) {
    // 13.
    if (!result.solutionHistory.empty()) {
      double total = 0.0;
      for (const UserOutput::Output& iteration : result.solutionHistory)
        total += iteration.solutionTime;
      result.solutionTime = total;
    }
    // 14.
    guarded(logger, [&] {
      std::ostringstream line;
      line << " Solution time: \t " << result.solutionTime << " seconds" << '\n';
      logger->print(kMainLog, kProgress, line.str());
    });
  }
  // 15.
  logOutputs(result, logger);
  guarded(logger, [&] {
    const std::string note = decisionVariablesNote(result, optimizerVariables);
    if (!note.empty()) {
      logger->print(kMainLog, kProgress, note);
      logger->flushAll();
    }
  });
  return result;
}

}  // namespace

// ------------------------------------------------------------ the courses

UserOutput::Output runTevoCourse(const UserInput::Input& input,
                                 const std::shared_ptr<Logger>& logger,
                                 const RunBuilders& builders) {
  // 1.
  const SolverLibraryPathScope overrides(input.solverLibraryPaths);
  // 2.-3.
  guarded(logger, [&] { logger->print(kMainLog, kProgress, banner()); });
  guarded(
      logger,
      [&] {
        logInputDocument(input, logger);
        logger->flushAll();
      },
      kInputDocumentReport);
  // 4.
  TevoOutput::Output current;
  current.solutionTime = 0.0;

  // 5. Each step below that fails has logged its failure; the result is the
  // last one a step completed.
  try {
    // 6.
    FactoryInput::Input internal = toFactoryInput(input, logger);
    // 7. The later stages of multiple shooting start from the simulated
    // states rather than from the model's start values. What building the
    // run refuses (an optimizer or solver library that is not there, its
    // options, the integrator's settings, the problem's metadata) is
    // refused first, as single shooting refuses it, before a stage is
    // simulated. The simulation only places those starts: it is no result
    // of the call, which fails as single shooting fails where the
    // optimization does not complete.
    if (input.runningMode == UserInput::Input::MULTIPLE_SHOOTING) {
      requireBuildable(internal, logger, builders);
      const FactoryInput::Input simulation = toFactoryInput(startsSimulation(input), logger, true);
      TevoOutput::Output starts;
      try {
        starts = runProblem(simulation, logger, builders);
      } catch (const IntegrationFailedException&) {
        // The integration of the start failed, as the first integration
        // of a single-shooting optimization fails for the same input.
        current = failedIntegration();
        throw;
      }
      InputUpdater updater;
      updater.setLogger(logger);
      try {
        internal = updater.setInitialValuesFromSimulation(internal, starts);
      } catch (...) {
        reportFailure(logger, currentFailureText(false));
        throw;
      }
    }
    // 8.
    current = runProblem(internal, logger, builders);
    // 9.
    internal = continuedInput(internal, current);
    // 10.
    const bool optimization = input.runningMode != UserInput::Input::SIMULATION &&
                              input.runningMode != UserInput::Input::SENSITIVITY_INTEGRATION;
    const bool finalIntegrator =
        internal.optimizerInput.type == UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
    if (optimization && input.finalIntegration && !finalIntegrator &&
        holdsAPoint(current, logger, "no final integration follows")) {
      logger->print(kMainLog, kProgress, "\nPerforming final integration:\n");
      current = integrateAtOptimum(
          internal, current, logger, builders, std::nullopt,
          "Final integration failed (result flag FAILED); the result is that of the "
          "optimization, without the final integration.");
    }
  } catch (...) {
  }
  // 12.-15.
  return publish(input, std::move(current), logger, true);
}

UserOutput::Output secondOrderOutputCourse(const UserInput::Input& input,
                                           const std::shared_ptr<Logger>& logger,
                                           const RunBuilders& builders) {
  const SolverLibraryPathScope overrides(input.solverLibraryPaths);
  guarded(logger, [&] { logInputDocument(input, logger); }, kInputDocumentReport);
  TevoOutput::Output current;
  current.solutionTime = 0.0;

  try {
    if (input.integratorInput.order == UserInput::IntegratorInput::SECOND_REVERSE &&
        input.runningMode != UserInput::Input::SIMULATION) {
      // The call is refused as runTevo refuses it: the input as given is
      // converted first, with the rules of its second-order integration at
      // the optimum (a unit, an integrator or a custom objective that gives
      // no second-order sensitivities), before the first-order optimization
      // runs. The optimization's own conversion repeats its warnings.
      toFactoryInput(input, logger);
      FactoryInput::Input internal = toFactoryInput(
          withOrder(input, UserInput::IntegratorInput::FIRST_FORWARD), logger, true);
      current = runProblem(internal, logger, builders);
      internal = continuedInput(internal, current);
      if (holdsAPoint(current, logger, "no integration with second-order sensitivities follows")) {
        // The call promises the second-order output at the optimum. Without
        // it (the integration raised, ended FAILED, or gave no Hessian of
        // the decision variables it has) the result is the first-order
        // optimum flagged FAILED, never a flag that says all went well.
        const std::string failed =
            "Integration with second-order sensitivities failed (result flag FAILED); the "
            "result is that of the first-order optimization.";
        bool merged = false;
        bool delivered = false;
        try {
          current = integrateAtOptimum(internal, current, logger, builders, SECOND_REVERSE, failed,
                                       &merged);
          delivered = merged && (!current.optimizerOutput.hessian.empty() ||
                                 current.optimizerOutput.decisionVariableValues.empty());
          if (merged && !delivered)
            reportFailure(logger,
                          "Integration with second-order sensitivities gave no Hessian (result "
                          "flag FAILED).");
        } catch (...) {
          // Its own failure is logged; what it means for the result follows.
          reportFailure(logger, failed);
        }
        if (!delivered)
          current.optimizerOutput.resultFlag = TevoOutput::ResultFlag::FAILED;
      }
    } else {
      reportFailure(logger, "Error: function was not used for 2nd order optimization.");
    }
  } catch (...) {
  }
  return publish(input, std::move(current), logger, false);
}

// ------------------------------------------------------------ the steps

FactoryInput::Input toFactoryInput(const UserInput::Input& input,
                                   const std::shared_ptr<Logger>& logger, bool repeated) {
  try {
    InputConverter converter;
    // A logger without channels keeps nothing.
    converter.setLogger(repeated ? std::make_shared<Logger>() : logger);
    return converter.createFactoryInput(input);
  } catch (...) {
    reportFailure(logger, currentFailureText(true));
    throw;
  }
}

void requireBuildable(const FactoryInput::Input& input, const std::shared_ptr<Logger>& logger,
                      const RunBuilders& builders) {
  try {
    TevoFactory factory(builders.integrators, builders.optimizers);
    // The run built later says what it has to say; this one is quiet.
    factory.setLogger(std::make_shared<Logger>());
    factory.createTevo(input);
  } catch (...) {
    reportFailure(logger, currentFailureText(false));
    throw;
  }
}

TevoOutput::Output runProblem(const FactoryInput::Input& input,
                              const std::shared_ptr<Logger>& logger,
                              const RunBuilders& builders) {
  TevoOutput::Output output;
  output.solutionTime = 0.0;
  try {
    TevoFactory factory(builders.integrators, builders.optimizers);
    factory.setLogger(logger);
    const std::shared_ptr<Tevo> run = factory.createTevo(input);
    run->run(output);
  } catch (...) {
    reportFailure(logger, currentFailureText(false));
    throw;
  }
  std::ostringstream counters;
  counters << "Rhs calls (cumulative): " << logger->getRhsCalls() << '\n'
           << "Jac calls (cumulative): " << logger->getJacCalls() << '\n'
           << "JacFup calls (cumulative): " << logger->getJacFupCalls() << '\n'
           << "JacFupReduced calls (cumulative): " << logger->getJacFupReducedCalls() << '\n';
  logger->print(kMainLog, kProgress, counters.str());
  return output;
}

TevoOutput::Output mergeOutputs(TevoOutput::Output& first, TevoOutput::Output second) {
  TevoOutput::Output merged = std::move(second);
  merged.optimizerOutput.resultFlag = first.optimizerOutput.resultFlag;
  // The violation belongs to the optimum, as the flag does.
  merged.optimizerOutput.intermConstrVio = first.optimizerOutput.intermConstrVio;
  merged.solutionTime = first.solutionTime + merged.solutionTime;

  const std::size_t stages = std::min(merged.stages.size(), first.stages.size());
  for (std::size_t i = 0; i < stages; ++i) {
    std::vector<TevoOutput::ParameterOutput>& to = merged.stages[i].integrator.parameters;
    const std::vector<TevoOutput::ParameterOutput>& from = first.stages[i].integrator.parameters;
    for (std::size_t c = 0; c < std::min(to.size(), from.size()); ++c) {
      to[c].lagrangeMultiplier = from[c].lagrangeMultiplier;
      const std::size_t grids = std::min(to[c].grids.size(), from[c].grids.size());
      for (std::size_t j = 0; j < grids; ++j)
        to[c].grids[j].lagrangeMultipliers = from[c].grids[j].lagrangeMultipliers;
    }
  }
  // Last, when nothing can fail any more: `first` keeps its histories until
  // the merge has succeeded.
  merged.outputHistory = std::move(first.outputHistory);
  merged.inputHistory = std::move(first.inputHistory);
  return merged;
}

UserOutput::Output toUserOutput(const UserInput::Input& input, const TevoOutput::Output& output,
                                const std::shared_ptr<Logger>& logger) {
  IOConversions conversions;
  conversions.setLogger(logger);
  return conversions.convertOutput(input, output);
}

UserOutput::Output toUserOutput(const UserInput::Input& input, TevoOutput::Output&& output,
                                const std::shared_ptr<Logger>& logger) {
  IOConversions conversions;
  conversions.setLogger(logger);
  return conversions.convertOutput(input, std::move(output));
}

void logOutputs(const UserOutput::Output& output, const std::shared_ptr<Logger>& logger) {
  guarded(logger, [&] { logger->newline(kMainLog, kProgress); });
  // Each formatter reads the result where it is and makes its text once
  // (the text of a result at the limits of a call is gigabytes): it is
  // built inside its own guard, so that running out of memory costs that
  // one report and never the call.
  const auto write = [&logger](int channel, const char* what, auto makeFormatter) {
    guarded(
        logger,
        [&] {
          auto formatter = makeFormatter();
          logger->printFormatter(channel, kProgress, formatter);
        },
        what);
  };
  write(kResultText, kResultTextReport, [&] { return UserOutputFormatter(output); });
  write(kColumnList, kColumnListReport, [&] { return StateNamesFormatter(output); });
  write(kTrajectoryTable, kTrajectoryTableReport, [&] { return FinalStatesFormatter(output); });
  write(kResultDocument, kResultDocumentReport,
        [&] { return JsonFormatter(output, &writeOutputJson); });
  write(kMainLog, kOverviewReport, [&] { return OptimizationOverviewFormatter(output); });
  guarded(logger, [&] { logger->flushAll(); });
}

std::string banner() {
  std::ostringstream text;
  text << "------------- Tevo ------------- \n"
       << "  \n"
       << " If results computed with Tevo appear in a publication, please cite the\n"
       << " library by its name, its version (" << buildVersion() << ") and the commit\n"
       << " hash below, so that readers can repeat the computation.\n"
       << " \n"
       << " Git commit hash: " << buildCommitHash() << "\n \n";
  return text.str();
}
