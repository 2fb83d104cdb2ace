// Constructors and equality operators of the input records. The standard
// containers' == compares sizes first, then elements in order with each
// element's own ==, which is the comparison the records promise.
#include "tevo/UserInput.hpp"

#include <stdexcept>
#include <utility>

namespace UserInput {

ParameterGridInput::ParameterGridInput(unsigned numIntervals, ApproximationType approximationType)
    : numIntervals(numIntervals), approximationType(approximationType) {
  // Zero intervals is the only value rejected here; std::invalid_argument leaves no record built,
  // and approximationType is taken as given.
  if (numIntervals == 0) {
    throw std::invalid_argument("ParameterGridInput requires at least one interval");
  }
}

ConstraintInput::ConstraintInput(std::string name, ConstraintType type)
    : name(std::move(name)), type(type) {
  // The check reads this->name because the parameter `name` has already been moved into the member
  // by this point, so testing the parameter would test a moved-from string.
  if (this->name.empty()) {
    throw std::invalid_argument("ConstraintInput requires a variable name");
  }
}

bool WaveletAdaptationInput::operator==(const WaveletAdaptationInput& other) const {
  // Every field takes part, so two adaptations that differ only in a threshold such as epsilon
  // compare unequal.
  return maxRefinementLevel == other.maxRefinementLevel &&
         minRefinementLevel == other.minRefinementLevel &&
         horRefinementDepth == other.horRefinementDepth &&
         verRefinementDepth == other.verRefinementDepth && etres == other.etres &&
         epsilon == other.epsilon;
}

bool SWAdaptationInput::operator==(const SWAdaptationInput& other) const {
  return maxRefinementLevel == other.maxRefinementLevel && includeTol == other.includeTol;
}

bool AdaptationInput::operator==(const AdaptationInput& other) const {
  // Both the wavelet and the SW settings are compared whatever adaptType says, so records with the
  // same type but different settings of the unused kind are unequal.
  return adaptType == other.adaptType && adaptWave == other.adaptWave &&
         swAdapt == other.swAdapt && maxAdaptSteps == other.maxAdaptSteps;
}

bool ParameterGridInput::operator==(const ParameterGridInput& other) const {
  // The vectors compare element by element in order, so the same time points listed in another
  // order make the grids unequal; adapt is compared through AdaptationInput::operator==.
  return numIntervals == other.numIntervals && pcresolution == other.pcresolution &&
         timePoints == other.timePoints && values == other.values &&
         lowerBounds == other.lowerBounds && upperBounds == other.upperBounds &&
         duration == other.duration && hasFreeDuration == other.hasFreeDuration &&
         approximationType == other.approximationType && adapt == other.adapt;
}

bool ParameterInput::operator==(const ParameterInput& other) const {
  // `grids == other.grids` applies ParameterGridInput::operator== to each pair of grids, after
  // checking that both lists have the same length.
  return name == other.name && lowerBound == other.lowerBound &&
         upperBound == other.upperBound && value == other.value && grids == other.grids &&
         paramType == other.paramType && sensType == other.sensType;
}

bool ConstraintInput::operator==(const ConstraintInput& other) const {
  return name == other.name && lowerBound == other.lowerBound &&
         upperBound == other.upperBound && timePoint == other.timePoint &&
         lagrangeMultiplier == other.lagrangeMultiplier && type == other.type;
}

bool EsoInput::operator==(const EsoInput& other) const {
  return model == other.model && type == other.type;
}

bool IntegratorStageInput::operator==(const IntegratorStageInput& other) const {
  return duration == other.duration && parameters == other.parameters;
}

bool StructureDetectionInput::operator==(const StructureDetectionInput& other) const {
  return maxStructureSteps == other.maxStructureSteps;
}

bool OptimizerStageInput::operator==(const OptimizerStageInput& other) const {
  return objective == other.objective && constraints == other.constraints &&
         structureDetection == other.structureDetection;
}

bool StageInput::operator==(const StageInput& other) const {
  // The mapping is compared through its two members, fullStateMapping and stateNameMapping, while
  // eso, integrator and optimizer use their own operators.
  return treatObjective == other.treatObjective &&
         mapping.fullStateMapping == other.mapping.fullStateMapping &&
         mapping.stateNameMapping == other.mapping.stateNameMapping && eso == other.eso &&
         integrator == other.integrator && optimizer == other.optimizer;
}

bool CallbackInput::operator==(const CallbackInput& other) const {
  // Both the flag and the path must match; two callbacks that differ only in path are unequal.
  return logFullOutput == other.logFullOutput && path == other.path;
}

}  // namespace UserInput
