// Parameters, their grids and the grids' adaptation settings; the stage
// grid of a converted stage.

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "input_conversion/StageFacts.hpp"
#include "metadata/integrator/ControlFactory.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "records/EnumException.hpp"

namespace {

// -1e300 and 1e300 (and anything beyond) stand for "no bound".
constexpr double kNoBound = 1e300;

// The first guess of a value between two bounds: their middle when both
// exist, the one that exists, or 0 without either. (The middle of an open
// side would be of the order of 1e299, far from anything a model expects.)
double firstGuess(double lower, double upper) {
  const bool hasLower = lower > -kNoBound;
  const bool hasUpper = upper < kNoBound;
  if (hasLower && hasUpper)
    return (upper - lower) * 0.5 + lower;
  if (hasLower)
    return lower;
  if (hasUpper)
    return upper;
  return 0.0;
}

const char* approximationName(UserInput::ParameterGridInput::ApproximationType type) {
  return type == UserInput::ParameterGridInput::PIECEWISE_LINEAR ? "PIECEWISE_LINEAR"
                                                                 : "PIECEWISE_CONSTANT";
}

// Grid time points as given, checked: from exactly 0.0, strictly rising, to
// exactly 1.0. Each test is written so that a NaN fails it.
std::vector<double> checkedTimePoints(const std::vector<double>& points) {
  if (!(points.front() == 0.0))
    throw WrongGridStructureException("parameterGridInput.timePoints.front() != 0.0");
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (!(points[i + 1] > points[i])) {
      throw WrongGridStructureException("parameterGridInput.timePoints[" + std::to_string(i) +
                                        "] >= parameterGridInput.timePoints[" +
                                        std::to_string(i + 1) + "]");
    }
  }
  if (!(points.back() == 1.0))
    throw WrongGridStructureException("parameterGridInput.timePoints.back() != 1.0");
  return points;
}

std::vector<double> uniformTimePoints(unsigned numIntervals) {
  if (numIntervals == 0)
    throw NoGridDefinedException();
  std::vector<double> points;
  points.reserve(static_cast<std::size_t>(numIntervals) + 1);
  for (unsigned i = 0; i < numIntervals; ++i)
    points.push_back(static_cast<double>(i) / numIntervals);
  points.push_back(1.0);
  return points;
}

// What becomes of individual bounds in an adaptive run.
const char* const kIndividualBoundsWarning =
    "Warning: individual bounds have been set on grid level together with "
    "adapt.maxAdaptSteps != 0. Each bound stays on the time span it was given for: grid "
    "adaptation keeps the grid points where the bounds change, and every new interval takes the "
    "bounds of the interval that contains it. Structure detection does not rebuild the grids of "
    "a stage on which the bounds of a control change in time. The adaptation itself judges the "
    "values against the bounds of the whole parameter.\n";

}  // namespace

FactoryInput::ParameterizationGridInput InputConverter::createParameterizationGridInput(
    const UserInput::ParameterGridInput& grid, double lowerBound, double upperBound) {
  // 1. Duration and approximation, once the grid's size is known to be one
  // that can be allocated.
  input_checks::checkGridSize(grid);
  FactoryInput::ParameterizationGridInput converted;
  converted.duration = grid.duration;
  converted.hasFreeDuration = grid.hasFreeDuration;
  converted.approximation = convertApproximationType(grid.approximationType);
  const char* approximation = approximationName(grid.approximationType);

  // 2. Time points: the given ones (numIntervals is then ignored) or
  // numIntervals equal intervals.
  converted.timePoints = grid.timePoints.empty() ? uniformTimePoints(grid.numIntervals)
                                                 : checkedTimePoints(grid.timePoints);
  // One value (and bound) per interval, or per point when linear.
  const std::size_t needed = converted.approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR
                                 ? converted.timePoints.size()
                                 : converted.timePoints.size() - 1;

  // 3.-4. Bounds per value. A list given for one side only is completed with
  // the parameter's bound of the other side.
  const bool lowerGiven = !grid.lowerBounds.empty();
  const bool upperGiven = !grid.upperBounds.empty();
  if (lowerGiven || upperGiven) {
    if (grid.adapt.maxAdaptSteps != 0)
      logger->print(0, 2, kIndividualBoundsWarning);
    converted.lowerBounds =
        lowerGiven ? grid.lowerBounds : std::vector<double>(grid.upperBounds.size(), lowerBound);
    converted.upperBounds =
        upperGiven ? grid.upperBounds : std::vector<double>(grid.lowerBounds.size(), upperBound);
    if (converted.lowerBounds.size() != converted.upperBounds.size()) {
      throw WrongNumberOfParameterBoundValuesDefinedException(
          approximation, "lowerBounds", static_cast<int>(converted.lowerBounds.size()),
          "upperBounds", static_cast<int>(converted.upperBounds.size()));
    }
    if (converted.upperBounds.size() != needed) {
      throw WrongNumberOfParameterBoundValuesDefinedException(
          approximation, "upperBounds", static_cast<int>(converted.upperBounds.size()),
          "neededSize", static_cast<int>(needed));
    }
  }

  // 5. Values: the given ones, or first guesses between the bounds that
  // apply to each value. They are not checked against the bounds.
  if (!grid.values.empty()) {
    if (grid.values.size() != needed)
      throw WrongNumberOfParameterValuesDefinedException(
          approximation, static_cast<int>(grid.values.size()), converted.timePoints.size() - 1);
    converted.values = grid.values;
  } else if (converted.lowerBounds.empty()) {
    converted.values.assign(needed, firstGuess(lowerBound, upperBound));
  } else {
    converted.values.reserve(needed);
    for (std::size_t i = 0; i < needed; ++i)
      converted.values.push_back(firstGuess(converted.lowerBounds[i], converted.upperBounds[i]));
  }

  // 6.-7.
  converted.pcresolution = grid.pcresolution;
  converted.adaptation = createAdaptationInput(grid.adapt, converted, lowerBound, upperBound);
  return converted;
}

FactoryInput::ParameterInput InputConverter::createDurationParameterInput(
    const UserInput::ParameterInput& parameter) {
  FactoryInput::ParameterInput converted = createParameterInput(parameter);
  if (converted.type != FactoryInput::PARAMETER_DURATION)
    throw TypeOfDurationParameterNotSetToDURATIONExeption();
  return converted;
}

FactoryInput::ParameterInput InputConverter::createParameterInput(
    const UserInput::ParameterInput& parameter) {
  FactoryInput::ParameterInput converted;
  // A parameter pinned by equal bounds cannot be a decision variable; it
  // keeps its sensitivities. The stage conversion warns about it, naming
  // the stage (stage_facts::pinnedParameterWarning).
  if (stage_facts::isPinned(parameter)) {
    converted.sensType = convertSensitivityType(UserInput::ParameterInput::FRACTIONAL);
  } else {
    converted.sensType = convertSensitivityType(parameter.sensType);
  }
  converted.lowerBound = parameter.lowerBound;
  converted.upperBound = parameter.upperBound;
  converted.value = parameter.value;
  converted.lowerScaling = parameter.lowerScaling;
  converted.upperScaling = parameter.upperScaling;
  converted.type = convertParameterType(parameter.paramType);
  converted.grids.reserve(parameter.grids.size());
  for (const UserInput::ParameterGridInput& grid : parameter.grids) {
    try {
      converted.grids.push_back(
          createParameterizationGridInput(grid, converted.lowerBound, converted.upperBound));
    } catch (const InputException& e) {
      // The rule's class stays behind; its message reaches the caller with
      // the parameter it concerns.
      throw parameterRuleBroken(parameter.name, e.what());
    }
  }
  // A bound or value that is no number would otherwise be dropped or fail
  // the integration far from its cause.
  input_checks::checkParameterNumbers(parameter);
  return converted;
}

FactoryInput::AdaptationInput InputConverter::createAdaptationInput(
    const UserInput::AdaptationInput& adaptation,
    const FactoryInput::ParameterizationGridInput& grid, double lowerBound, double upperBound) {
  FactoryInput::AdaptationInput converted;
  converted.maxAdaptSteps = static_cast<int>(std::min<unsigned>(adaptation.maxAdaptSteps, INT_MAX));
  const bool knownApproximation =
      grid.approximation == FactoryInput::APPROXIMATION_PIECEWISE_CONSTANT ||
      grid.approximation == FactoryInput::APPROXIMATION_PIECEWISE_LINEAR;
  switch (adaptation.adaptType) {
    case UserInput::AdaptationInput::WAVELET:
      converted.adaptType = 0;
      converted.wavelet =
          createWaveletAdaptationInput(adaptation.adaptWave, lowerBound, upperBound);
      if (knownApproximation)
        converted.wavelet.approximation = grid.approximation;
      return converted;
    case UserInput::AdaptationInput::SWITCHING_FUNCTION:
      converted.adaptType = 1;
      input_checks::checkSwitchingTolerance(adaptation.swAdapt);
      converted.switching.includeTol = adaptation.swAdapt.includeTol;
      converted.switching.maxRefinementLevel = adaptation.swAdapt.maxRefinementLevel;
      converted.switching.lowerBound = lowerBound;
      converted.switching.upperBound = upperBound;
      if (knownApproximation)
        converted.switching.approximation = grid.approximation;
      return converted;
  }
  throw EnumException(std::to_string(adaptation.adaptType), "AdaptationType");
}

FactoryInput::WaveletAdaptationInput InputConverter::createWaveletAdaptationInput(
    const UserInput::WaveletAdaptationInput& wavelet, double lowerBound, double upperBound) {
  input_checks::checkWaveletLevel(wavelet);
  input_checks::checkWaveletThresholds(wavelet);
  FactoryInput::WaveletAdaptationInput converted;
  converted.approximation = 1;
  converted.maxRefinementLevel = wavelet.maxRefinementLevel;
  converted.minRefinementLevel = wavelet.minRefinementLevel;
  converted.horRefinementDepth = wavelet.horRefinementDepth;
  converted.verRefinementDepth = wavelet.verRefinementDepth;
  converted.etres = wavelet.etres;
  converted.epsilon = wavelet.epsilon;
  converted.upperBound = upperBound;
  converted.lowerBound = lowerBound;
  return converted;
}

std::vector<double> normalisedStageGrid(const FactoryInput::IntegratorMetaDataInput& stage) {
  return normalisedStageGrid(stage, stage.userGrid);
}

std::vector<double> normalisedStageGrid(const FactoryInput::IntegratorMetaDataInput& stage,
                                        const std::vector<double>& userGrid) {
  // The metadata factory's own stage grid, so that the grid counted here is
  // the one on which the constraints are later laid out. Local factories
  // keep their default loggers.
  ControlFactory controlFactory;
  const std::vector<Control> controls = controlFactory.createControls(stage.controls);
  IntegratorMetaDataFactory metaDataFactory;
  metaDataFactory.calculateStageGridPoints(controls, stage.duration.value, userGrid);
  return metaDataFactory.getStageGrids().front();
}

std::vector<double> InputConverter::getStageGridPoints(
    const FactoryInput::IntegratorMetaDataInput& stage) {
  return normalisedStageGrid(stage);
}
