/*
 * Checks the numbers, sizes and strings of a user input before it is converted, one field or
 * record per function. A failure throws InputValueOutOfRangeException,
 * LowerBoundAboveUpperBoundException or NulCharacterException naming the field by its path, e.g.
 * "ParameterInput.grids[0].values[5]". The parameter, constraint and duration checks rethrow such
 * a failure through parameterRuleBroken, constraintRuleBroken or ParameterBoundsReversedException
 * with the record's name. The integrator-option check throws nothing of its own: it logs a warning
 * per unknown option name. The helpers in the anonymous namespaces build the requirement texts and
 * the indexed field names.
 */
#include "input_conversion/InputValueChecks.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/StringUtils.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "integrators/IntegratorOptions.hpp"
#include "metadata/integrator/Scaling.hpp"
#include "tevo/Logger.hpp"

namespace {

namespace limits = UserInput::Limits;

// The requirement texts go in as the third argument of InputValueOutOfRangeException, after the
// field name and the value as text.
const char* const kFinite = "it must be a finite number";
const char* const kBound = "a bound must be a number (-1e300 and 1e300 stand for no bound)";
const char* const kTolerance = "it must be a finite number, 0 or greater";
const char* const kPositive = "it must be a finite number greater than 0";
const char* const kScalingRange =
    "the range of the scaling (upperScaling, less lowerScaling where that is given and "
    "differs) must be a finite number other than 0, since scaled values divide by it";

// Passed as the first two arguments of Logger::print when an unknown integrator option is
// reported.
constexpr int kMainLog = 0;
constexpr int kError = 3;

std::string notAbove(unsigned long long limit) {
  return "it must not exceed " + std::to_string(limit);
}

// NaN and both infinities fail.
void requireFinite(const std::string& field, double value) {
  if (!std::isfinite(value))
    throw InputValueOutOfRangeException(field, numberText(value), kFinite);
}

// A bound may be infinite (no bound), but it must be a number.
void requireBound(const std::string& field, double value) {
  // Only NaN fails here, so an infinite bound such as -inf for a lower bound passes.
  if (std::isnan(value))
    throw InputValueOutOfRangeException(field, numberText(value), kBound);
}

// NaN is refused before the order test because every comparison with NaN is false, so `lower >
// upper` alone would let a NaN bound through. Equal bounds pass.
void requireBoundsInOrder(const std::string& lowerField, double lower,
                          const std::string& upperField, double upper) {
  requireBound(lowerField, lower);
  requireBound(upperField, upper);
  if (lower > upper)
    throw LowerBoundAboveUpperBoundException(lowerField, lower, upperField, upper);
}

// For example, indexed("x.values", 3) gives "x.values[3]".
std::string indexed(const std::string& field, std::size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

// isFinite and isNumber are plain functions with the exact type bool(double) that requireEach
// takes; std::isfinite and std::isnan are overloaded and do not convert to that pointer directly.
bool isFinite(double value) {
  return std::isfinite(value);
}

bool isNumber(double value) {
  return !std::isnan(value);
}

// Refuses the first entry of `values` that fails `holds`, named
// "<field>[index]"; the name is built only for that entry (a grid may hold
// a million values).
void requireEach(const std::vector<double>& values, const std::string& field, bool (*holds)(double),
                 const char* requirement) {
  // Stops at the first failing entry, so only one entry is ever reported.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!holds(values[i]))
      throw InputValueOutOfRangeException(indexed(field, i), numberText(values[i]), requirement);
  }
}

// The grid values and the bounds per grid point of one grid.
void checkGridNumbers(const UserInput::ParameterGridInput& grid, const std::string& field,
                      bool decisionVariable) {
  requireEach(grid.values, field + ".values", isFinite, kFinite);
  requireEach(grid.lowerBounds, field + ".lowerBounds", isNumber, kBound);
  requireEach(grid.upperBounds, field + ".upperBounds", isNumber, kBound);
  // Bounds that do not bound a decision variable are still refused when NaN, above, but their
  // order is not checked.
  if (!decisionVariable)
    return;
  // Only indices present in both lists are compared: with 3 lower and 2 upper bounds, pairs 0 and
  // 1 are checked and lowerBounds[2] is not.
  const std::size_t both = std::min(grid.lowerBounds.size(), grid.upperBounds.size());
  for (std::size_t i = 0; i < both; ++i) {
    if (grid.lowerBounds[i] > grid.upperBounds[i]) {
      throw LowerBoundAboveUpperBoundException(
          indexed(field + ".lowerBounds", i), grid.lowerBounds[i],
          indexed(field + ".upperBounds", i), grid.upperBounds[i]);
    }
  }
}

// The intervals a grid is given: its time points less one, or numIntervals
// when it gives none.
unsigned long long givenIntervals(const UserInput::ParameterGridInput& grid) {
  // Three time points give 2 intervals; with no time points numIntervals is taken as it stands.
  return grid.timePoints.empty() ? grid.numIntervals : grid.timePoints.size() - 1;
}

void warnAboutUnknownOptions(const std::map<std::string, std::string>& options,
                             const char* integrator, const std::vector<std::string>& known,
                             Logger& logger) {
  // For the names a, b, c this builds "'a', 'b' and 'c'"; a single name gives "'a'", and no names
  // give an empty list.
  std::string knownList;
  for (std::size_t i = 0; i < known.size(); ++i)
    knownList += (i == 0 ? "'" : i + 1 == known.size() ? " and '" : ", '") + known[i] + "'";
  for (const auto& option : options) {
    // Names are read without the blanks around them; the warning shows the
    // name as written.
    std::string name = option.first;
    // Only the trimmed copy is compared, so " tol " matches a known "tol".
    trimWhitespace(name);
    if (std::find(known.begin(), known.end(), name) != known.end())
      continue;
    // A warning, not an exception: each unknown name is reported once, in the map's key order, and
    // the run goes on.
    logger.print(kMainLog, kError,
                 std::string("Warning: the integrator ") + integrator + " has no option '" +
                     visibleText(option.first) + "'; it is ignored. The options of " +
                     integrator + " are " + knownList + ".\n");
  }
}

}  // namespace

namespace input_checks {

// A pcresolution of 0 or 1 counts as 1: 4 intervals with pcresolution 3 give 12.
unsigned long long gridIntervalCount(const UserInput::ParameterGridInput& grid) {
  const unsigned long long subSteps = grid.pcresolution > 1 ? grid.pcresolution : 1;
  return givenIntervals(grid) * subSteps;
}

// A piecewise linear grid has one value per point, the others one per interval: 4 intervals need 5
// or 4 values.
unsigned long long gridValueCount(const UserInput::ParameterGridInput& grid) {
  const bool linear = grid.approximationType == UserInput::ParameterGridInput::PIECEWISE_LINEAR;
  return givenIntervals(grid) + (linear ? 1 : 0);
}

void checkGridSize(const UserInput::ParameterGridInput& grid) {
  // The field the host wrote: given time points count, numIntervals is then
  // not read.
  const bool givenPoints = !grid.timePoints.empty();
  const unsigned long long intervals = givenIntervals(grid);
  // The intervals alone are checked first, so the message names whichever field the host wrote,
  // timePoints or numIntervals, before pcresolution is blamed.
  if (intervals > limits::kMaxGridIntervals) {
    if (givenPoints) {
      throw InputValueOutOfRangeException(
          "ParameterGridInput.timePoints.size()", std::to_string(grid.timePoints.size()),
          "the time points less one (" + std::to_string(intervals) +
              " intervals) must not exceed " + std::to_string(limits::kMaxGridIntervals));
    }
    throw InputValueOutOfRangeException("ParameterGridInput.numIntervals",
                                        std::to_string(intervals),
                                        notAbove(limits::kMaxGridIntervals));
  }
  // Each interval gets pcresolution - 1 further stage-grid points.
  const unsigned long long subSteps = gridIntervalCount(grid);
  // The product is held to the same limit as the intervals alone; at pcresolution 1 it equals the
  // intervals and cannot fail here.
  if (subSteps > limits::kMaxGridIntervals) {
    throw InputValueOutOfRangeException(
        "ParameterGridInput.pcresolution", std::to_string(grid.pcresolution),
        std::string(givenPoints ? "the time points less one" : "numIntervals") +
            " times pcresolution (" + std::to_string(subSteps) + ") must not exceed " +
            std::to_string(limits::kMaxGridIntervals));
  }
}

void checkWaveletLevel(const UserInput::WaveletAdaptationInput& wavelet) {
  // A level equal to the limit passes.
  if (wavelet.maxRefinementLevel > limits::kMaxWaveletRefinementLevel) {
    throw InputValueOutOfRangeException("WaveletAdaptationInput.maxRefinementLevel",
                                        std::to_string(wavelet.maxRefinementLevel),
                                        notAbove(limits::kMaxWaveletRefinementLevel));
  }
}

void checkPlotGridResolution(unsigned resolution) {
  if (resolution > limits::kMaxPlotGridResolution) {
    throw InputValueOutOfRangeException("IntegratorStageInput.plotGridResolution",
                                        std::to_string(resolution),
                                        notAbove(limits::kMaxPlotGridResolution));
  }
}

void checkIntermediatePoints(const UserInput::AdaptationOptionsInput& adaptation) {
  if (adaptation.numOfIntermPoints > limits::kMaxIntermediatePoints) {
    throw InputValueOutOfRangeException("AdaptationOptionsInput.numOfIntermPoints",
                                        std::to_string(adaptation.numOfIntermPoints),
                                        notAbove(limits::kMaxIntermediatePoints));
  }
}

void checkParameterNumbers(const UserInput::ParameterInput& parameter) {
  // A duration is reported under the stage's duration field, every other parameter under
  // ParameterInput.
  const std::string record = parameter.paramType == UserInput::ParameterInput::DURATION
                                 ? "IntegratorStageInput.duration"
                                 : "ParameterInput";
  // Bounds bound the value only where the parameter is a decision variable;
  // elsewhere they are carried along, but a NaN is never a bound.
  const bool decisionVariable = parameter.sensType == UserInput::ParameterInput::FULL;
  // Every failure below is caught and thrown again with the parameter's name attached.
  try {
    requireBound(record + ".lowerBound", parameter.lowerBound);
    requireBound(record + ".upperBound", parameter.upperBound);
    // Reversed bounds fail only for a FULL decision variable: lower 2 and upper 1 throw there and
    // pass for any other sensType.
    if (decisionVariable && parameter.lowerBound > parameter.upperBound) {
      throw LowerBoundAboveUpperBoundException(record + ".lowerBound", parameter.lowerBound,
                                               record + ".upperBound", parameter.upperBound);
    }
    // A control's value is that of its grids; the record's own is not read.
    if (parameter.paramType == UserInput::ParameterInput::INITIAL ||
        parameter.paramType == UserInput::ParameterInput::TIME_INVARIANT)
      requireFinite(record + ".value", parameter.value);
    // Each grid is named by its index, e.g. "ParameterInput.grids[1]", before its own entries are
    // indexed.
    for (std::size_t k = 0; k < parameter.grids.size(); ++k)
      checkGridNumbers(parameter.grids[k], indexed(record + ".grids", k), decisionVariable);
  } catch (const LowerBoundAboveUpperBoundException& e) {
    // Bounds in the wrong order are often a slip on one stage of several:
    // the stage loop adds where the parameter is.
    throw ParameterBoundsReversedException(
        parameter.name, parameter.paramType == UserInput::ParameterInput::DURATION, e.what());
  } catch (const InputException& e) {
    // Any other failure, such as a NaN bound or a non-finite value, is rethrown with the
    // parameter's name.
    throw parameterRuleBroken(parameter.name, e.what());
  }
}

void checkConstraintBounds(const UserInput::ConstraintInput& constraint) {
  // Unlike a parameter's bounds, a constraint's are always checked for order as well as for NaN.
  try {
    requireBoundsInOrder("ConstraintInput.lowerBound", constraint.lowerBound,
                         "ConstraintInput.upperBound", constraint.upperBound);
  } catch (const InputException& e) {
    throw constraintRuleBroken(constraint.name, e.what());
  }
}

void checkTotalEndTime(const UserInput::Input& input) {
  // Failures here are thrown as they are, without a record name.
  requireBoundsInOrder("Input.totalEndTimeLowerBound", input.totalEndTimeLowerBound,
                       "Input.totalEndTimeUpperBound", input.totalEndTimeUpperBound);
}

void checkStageDuration(const UserInput::ParameterInput& duration) {
  if (!std::isfinite(duration.value)) {
    // The exception is built only for its message, which parameterRuleBroken wraps with the
    // duration's name.
    throw parameterRuleBroken(duration.name,
                              InputValueOutOfRangeException("IntegratorStageInput.duration.value",
                                                            numberText(duration.value), kFinite)
                                  .what());
  }
}

void checkFreeDurationScaling(const UserInput::ParameterInput& duration) {
  // Without an upper value the scaling is off, and the lower one is not read.
  if (!duration.upperScaling)
    return;
  // The range comes from scalingRange; it is judged only after both given scalings are known to be
  // finite.
  const Scaling scaling{duration.lowerScaling, duration.upperScaling};
  const double range = scalingRange(scaling);
  try {
    requireFinite("IntegratorStageInput.duration.upperScaling", *duration.upperScaling);
    if (duration.lowerScaling)
      requireFinite("IntegratorStageInput.duration.lowerScaling", *duration.lowerScaling);
    // The negated test also refuses a NaN range, since both comparisons are false for NaN.
    if (!(std::isfinite(range) && range != 0.0)) {
      throw InputValueOutOfRangeException("IntegratorStageInput.duration.upperScaling",
                                          numberText(*duration.upperScaling), kScalingRange);
    }
  } catch (const InputException& e) {
    throw parameterRuleBroken(duration.name, e.what());
  }
}

void checkFmuTolerance(const UserInput::EsoInput& eso) {
  // Only an FMI model's tolerance is checked; other model types keep whatever value they carry.
  if (eso.type == UserInput::EsoInput::FMI &&
      !(std::isfinite(eso.relativeFmuTolerance) && eso.relativeFmuTolerance >= 0.0)) {
    // Zero passes; a negative, NaN or infinite tolerance fails.
    throw InputValueOutOfRangeException("EsoInput.relativeFmuTolerance",
                                        numberText(eso.relativeFmuTolerance), kTolerance);
  }
}

void checkLumoStepControl(const UserInput::LumoStepControlInput& stepControl) {
  // The table holds references to the four optional fields with their names, so one loop checks
  // them all.
  const struct {
    const std::optional<double>& value;
    const char* field;
  } constants[] = {
      {stepControl.orderDependentDivisor, "IntegratorInput.lumoStepControl.orderDependentDivisor"},
      {stepControl.orderIndependentDivisor,
       "IntegratorInput.lumoStepControl.orderIndependentDivisor"},
      {stepControl.orderDependentSafety, "IntegratorInput.lumoStepControl.orderDependentSafety"},
      {stepControl.orderIndependentSafety,
       "IntegratorInput.lumoStepControl.orderIndependentSafety"}};
  for (const auto& constant : constants) {
    // A field that is not given passes; a given one must be positive, so 0 fails.
    if (constant.value && !(std::isfinite(*constant.value) && *constant.value > 0.0))
      throw InputValueOutOfRangeException(constant.field, numberText(*constant.value), kPositive);
  }
}

void checkDaeInitialization(const UserInput::DaeInitializationInput& daeInit) {
  const struct {
    double value;
    const char* field;
  } tolerances[] = {
      {daeInit.nonLinSolver.tolerance, "DaeInitializationInput.nonLinSolver.tolerance"},
      {daeInit.maximumErrorTolerance, "DaeInitializationInput.maximumErrorTolerance"}};
  for (const auto& tolerance : tolerances) {
    // Written as a negated conjunction so that NaN fails too; 0 is accepted.
    if (!(std::isfinite(tolerance.value) && tolerance.value >= 0.0))
      throw InputValueOutOfRangeException(tolerance.field, numberText(tolerance.value), kTolerance);
  }
}

void checkIntegratorOptions(const UserInput::IntegratorInput& integrator,
                            const std::shared_ptr<Logger>& logger) {
  const std::map<std::string, std::string>& options = integrator.integratorOptions;
  switch (integrator.type) {
    case UserInput::IntegratorInput::LUMO:
      // The options are read first by the same reader the integrator uses, so anything that reader
      // throws surfaces here; only then are unknown names reported.
      readLumoOptions(options, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      FAST_SENSITIVITIES);
      // The logger is dereferenced, so a LUMO or IDAS integrator needs a non-null logger.
      warnAboutUnknownOptions(options, "LUMO", lumoOptionNames(), *logger);
      return;
    case UserInput::IntegratorInput::IDAS:
      readIdasOptions(options);
      warnAboutUnknownOptions(options, "IDAS", idasOptionNames(), *logger);
      return;
    // Options given to such an integrator are neither read nor warned about.
    default:
      // No integrator of this type reads options.
      return;
  }
}

namespace {

// Unlike kFinite, infinities meet this requirement; only NaN fails.
const char* const kNumber = "it must be a number";

void requireNumber(const std::string& field, double value) {
  if (std::isnan(value))
    throw InputValueOutOfRangeException(field, numberText(value), kNumber);
}

}  // namespace

void checkIntermediateTolerance(const UserInput::AdaptationOptionsInput& adaptation) {
  requireNumber("AdaptationOptionsInput.intermConstraintViolationTolerance",
                adaptation.intermConstraintViolationTolerance);
}

void checkWaveletThresholds(const UserInput::WaveletAdaptationInput& wavelet) {
  requireNumber("WaveletAdaptationInput.etres", wavelet.etres);
  requireNumber("WaveletAdaptationInput.epsilon", wavelet.epsilon);
}

void checkSwitchingTolerance(const UserInput::SWAdaptationInput& switching) {
  requireNumber("SWAdaptationInput.includeTol", switching.includeTol);
}

void checkCustomObjectiveFactors(const UserInput::CustomObjectiveInput& customObjective) {
  // All three factors must be finite; zero and negative factors pass.
  requireFinite("CustomObjectiveInput.originalObjectiveFactor",
                customObjective.originalObjectiveFactor);
  requireFinite("CustomObjectiveInput.penaltyFactor", customObjective.penaltyFactor);
  requireFinite("CustomObjectiveInput.statePenaltyFactor", customObjective.statePenaltyFactor);
}

namespace {

bool holdsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// A path or name that the system would read only up to its first NUL.
void requireNoNulInPath(const std::string& field, const std::string& text) {
  // The message shows what would be read: a path "a" NUL "b" is reported as 'a'.
  if (holdsNul(text))
    throw NulCharacterException(field + " = '" + text + "'",
                                "the system would read it only up to there, as '" +
                                    text.substr(0, text.find('\0')) + "'");
}

}  // namespace

void checkNoNulCharacters(const UserInput::Input& input) {
  // Both model paths of every stage are checked, also an initialModel that is empty.
  for (std::size_t i = 0; i < input.stages.size(); ++i) {
    const std::string eso = "Input.stages[" + std::to_string(i) + "].eso";
    requireNoNulInPath(eso + ".model", input.stages[i].eso.model);
    requireNoNulInPath(eso + ".initialModel", input.stages[i].eso.initialModel);
  }
  for (const auto& entry : input.solverLibraryPaths) {
    // A key holding a NUL is refused on its own, before its path is looked at.
    if (holdsNul(entry.first))
      throw NulCharacterException("The key '" + entry.first + "' of Input.solverLibraryPaths",
                                  "no library is known by it, so its entry would be ignored");
    requireNoNulInPath("Input.solverLibraryPaths['" + entry.first + "']", entry.second);
  }
  // The path is read only when files are asked for.
  if (input.callback.logFullOutput)
    requireNoNulInPath("Input.callback.path", input.callback.path);
}

}  // namespace input_checks
