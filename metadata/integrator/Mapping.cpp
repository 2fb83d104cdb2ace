#include "metadata/integrator/Mapping.hpp"

#include <algorithm>
#include <string>

#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

Mapping::~Mapping() = default;

bool Mapping::isEquationIndexMapEmpty() {
  return true;
}

// ------------------------------------------------------ SingleShootingMapping

void SingleShootingMapping::setIndexMaps(std::map<unsigned, unsigned> variables,
                                         std::map<unsigned, unsigned> equations) {
  variableIndexMap = std::move(variables);
  equationIndexMap = std::move(equations);
}

bool SingleShootingMapping::isEquationIndexMapEmpty() {
  return equationIndexMap.empty();
}

void SingleShootingMapping::doMapping(std::shared_ptr<IntegratorSingleStageMetaData> previous,
                                      std::shared_ptr<IntegratorSingleStageMetaData> next,
                                      std::vector<double>& multiStageSensitivities) {
  transferValues(*previous, *next);
  transferSensitivities(*previous, *next, multiStageSensitivities);
}

void SingleShootingMapping::transferValues(IntegratorSingleStageMetaData& previous,
                                           IntegratorSingleStageMetaData& next) {
  std::shared_ptr<GenericEso> from = previous.getGenericEso();
  std::shared_ptr<GenericEso> to = next.getGenericEso();
  // An index outside either model would make the models read or write past
  // their value arrays.
  for (const auto& entry : variableIndexMap) {
    if (entry.first >= static_cast<unsigned>(from->getNumVariables()) ||
        entry.second >= static_cast<unsigned>(to->getNumVariables())) {
      throw MetaDataException(
          "The stage mapping maps model variable " + std::to_string(entry.first) +
          " onto model variable " + std::to_string(entry.second) +
          ", but the earlier stage's model has " + std::to_string(from->getNumVariables()) +
          " variables and the later stage's model " + std::to_string(to->getNumVariables()) + ".");
    }
  }
  std::vector<int> keys, targets;
  keys.reserve(variableIndexMap.size());
  targets.reserve(variableIndexMap.size());
  for (const auto& entry : variableIndexMap) {
    keys.push_back(static_cast<int>(entry.first));
    targets.push_back(static_cast<int>(entry.second));
  }
  const unsigned n = static_cast<unsigned>(keys.size());
  utils::Array<double> values(n);
  if (n > 0) {
    from->getVariableValues(static_cast<int>(n), values.data, keys.data());
    to->setVariableValues(static_cast<int>(n), values.data, targets.data());
  } else {
    to->setVariableValues(0, values.data, nullptr);
  }
  next.setInitialValues(values, targets);
}

void SingleShootingMapping::transferSensitivities(IntegratorSingleStageMetaData& previous,
                                                  IntegratorSingleStageMetaData& next,
                                                  std::vector<double>& M) {
  // Columns of M: first the parameters of the stages before `previous`
  // (carried over from O), then those of `previous` (from S).
  const std::vector<double> S = previous.getSensitivities();
  std::shared_ptr<GenericEso> from = previous.getGenericEso();
  std::shared_ptr<GenericEso> to = next.getGenericEso();
  const std::size_t b = static_cast<std::size_t>(from->getNumEquations());
  const std::size_t f = static_cast<std::size_t>(to->getNumEquations());
  // Without sensitivities of the earlier stage (a stage without sensitivity
  // parameters) the columns of the stages before it still have to reach the
  // later stage's rows through the variable map: left as they were they
  // would sit in the wrong rows, or be read with the wrong row count when
  // the stages differ in size.
  if (S.empty() && M.empty())
    return;
  const std::vector<double> O = M;
  const std::size_t e = b > 0 ? O.size() / b : 0;
  const std::size_t l =
      S.empty() ? 0 : static_cast<std::size_t>(previous.getNumSensitivityParameters());
  if (S.size() < l * b) {
    throw MetaDataException(
        "The stage mapping needs the sensitivities of all " + std::to_string(l) +
        " sensitivity parameters of the earlier stage at its end, but the stage "
        "holds " +
        std::to_string(S.size()) + " values for " + std::to_string(b) + " equations.");
  }
  M.assign(f * (e + l), 0.0);

  std::vector<std::shared_ptr<InitialValueParameter>> nextInitialValues;
  next.getInitialValueParameters(nextInitialValues);
  const int numStates = from->getNumStates();
  std::vector<int> stateIndices(numStates > 0 ? numStates : 0);
  if (numStates > 0)
    from->getStateIndices(numStates, stateIndices.data());
  for (int x : stateIndices) {
    const std::size_t r = static_cast<std::size_t>(from->getStatePosition(x));
    auto found = variableIndexMap.find(static_cast<unsigned>(x));
    if (found == variableIndexMap.end())
      continue;
    const int y = static_cast<int>(found->second);
    const std::size_t q = static_cast<std::size_t>(to->getStatePosition(y));
    // A target whose initial value the user gave keeps that value; from now
    // on neither the value nor the sensitivities are carried over.
    if (startGivenByStage(nextInitialValues, y)) {
      variableIndexMap.erase(found);
      continue;
    }
    // A target that is no state of the later stage has no sensitivity row.
    if (q >= f || r >= b)
      continue;
    for (std::size_t c = 0; c < e; ++c)
      M[q + f * c] = O[r + b * c];
    for (std::size_t c = 0; c < l; ++c)
      M[q + f * (e + c)] = S[r + b * c];
  }
}

bool SingleShootingMapping::startGivenByStage(
    const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues, int target) {
  return std::any_of(initialValues.begin(), initialValues.end(),
                     [target](const std::shared_ptr<InitialValueParameter>& initial) {
                       return initial->getEsoIndex() == target && initial->getIsUserDefined();
                     });
}

std::map<unsigned, unsigned> SingleShootingMapping::mapEquationIndicesForward(
    const std::map<unsigned, unsigned>& indices) {
  std::map<unsigned, unsigned> result;
  for (const auto& entry : indices) {
    auto found = equationIndexMap.find(entry.second);
    if (found != equationIndexMap.end())
      result[entry.first] = found->second;
  }
  return result;
}

std::map<unsigned, unsigned> SingleShootingMapping::mapEquationIndicesBackward(
    const std::map<unsigned, unsigned>& indices) {
  std::map<unsigned, unsigned> result;
  for (const auto& entry : indices) {
    for (const auto& candidate : equationIndexMap) {
      if (candidate.second == entry.second) {
        result[entry.second] = candidate.first;
        break;
      }
    }
  }
  return result;
}

// ---------------------------------------------------- MultipleShootingMapping

void MultipleShootingMapping::doMapping(std::shared_ptr<IntegratorSingleStageMetaData>,
                                        std::shared_ptr<IntegratorSingleStageMetaData>,
                                        std::vector<double>&) {}

void MultipleShootingMapping::setIndexMaps(std::map<unsigned, unsigned>,
                                           std::map<unsigned, unsigned>) {}

std::map<unsigned, unsigned> MultipleShootingMapping::mapEquationIndicesForward(
    const std::map<unsigned, unsigned>&) {
  return {};
}

std::map<unsigned, unsigned> MultipleShootingMapping::mapEquationIndicesBackward(
    const std::map<unsigned, unsigned>&) {
  return {};
}

// ------------------------------------------------------------- composition

std::map<unsigned, unsigned> composeEquationIndexMaps(
    unsigned count, std::vector<std::shared_ptr<Mapping>> mappings, unsigned from, unsigned to) {
  std::map<unsigned, unsigned> result;
  for (unsigned i = 0; i < count; ++i)
    result[i] = i;
  const unsigned last = std::max(from, to);
  for (unsigned s = std::min(from, to); s < last; ++s) {
    if (s >= mappings.size() || !mappings[s]) {
      throw MetaDataException("The chain has no mapping between stage " + std::to_string(s) +
                              " and stage " + std::to_string(s + 1) + ".");
    }
  }
  if (to < from) {
    // A backward step keys its result by the argument's values; pass each
    // entry through on its own so that the keys stay equations of `from`
    // over several steps.
    for (unsigned s = from; s-- > to;) {
      std::map<unsigned, unsigned> stepped;
      for (const auto& entry : result) {
        const std::map<unsigned, unsigned> one =
            mappings[s]->mapEquationIndicesBackward({{entry.second, entry.second}});
        if (!one.empty())
          stepped[entry.first] = one.begin()->second;
      }
      result = std::move(stepped);
    }
  } else {
    for (unsigned s = from; s < to; ++s)
      result = mappings[s]->mapEquationIndicesForward(result);
  }
  return result;
}
