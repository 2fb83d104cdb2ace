#include "metadata/integrator/IntegratorMSMetaData2ndOrder.hpp"

#include <algorithm>
#include <string>

#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

namespace {

std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> asSingleStages(
    const std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>>& stages) {
  return {stages.begin(), stages.end()};
}

utils::Array<double> toArray(const std::vector<double>& values) {
  utils::Array<double> array(static_cast<unsigned>(values.size()));
  std::copy(values.begin(), values.end(), array.data);
  return array;
}

}  // namespace

IntegratorMSMetaData2ndOrder::IntegratorMSMetaData2ndOrder(
    std::vector<std::shared_ptr<Mapping>> chainMappings,
    std::vector<std::shared_ptr<IntegratorSSMetaData2ndOrder>> chainStages)
    : IntegratorMultiStageMetaData(std::move(chainMappings), asSingleStages(chainStages)),
      stages2ndOrder(std::move(chainStages)) {}

IntegratorMSMetaData2ndOrder::~IntegratorMSMetaData2ndOrder() = default;

const std::map<unsigned, unsigned>& IntegratorMSMetaData2ndOrder::equationMapTo(unsigned stage) {
  // Keyed by the current stage's equations, whatever the size of the target
  // stage.
  if (!equationMapsValid || equationMapsStage != currentStage) {
    equationMaps.clear();
    for (unsigned i = 0; i < stages.size(); ++i)
      equationMaps.push_back(adjointIndexMap(currentStage, i));
    equationMapsStage = currentStage;
    equationMapsValid = true;
  }
  return equationMaps[stage];
}

std::shared_ptr<GenericEso2ndOrder> IntegratorMSMetaData2ndOrder::getGenericEso2ndOrder() {
  return stages2ndOrder[currentStage]->getGenericEso2ndOrder();
}

void IntegratorMSMetaData2ndOrder::passAdjointsToPreviousStage() {}

void IntegratorMSMetaData2ndOrder::initializeReverseIntegration() {
  // 1. A new pass starts from the stages' own values.
  if (!reverseStarted || currentStage == 0)
    carriedValid = false;
  IntegratorMultiStageMetaData::initializeReverseIntegration();
  carryAdjointsToCurrentStage();
  // 2. Every stage's gradient gets one block of b entries per own parameter;
  // parameters act only in their own stage.
  const unsigned b = static_cast<unsigned>(getNumSensitivityParameters());
  for (const auto& stage : stages2ndOrder) {
    stage->resizeGradient(b);
    for (const auto& p : stage->getSensitivityParameterList())
      p->setIsActive(false);
  }
  // 3.
  stages2ndOrder[currentStage]->initializeActiveParametersForReverse();
}

bool IntegratorMSMetaData2ndOrder::beyondMultipleShootingBoundary(unsigned stage) const {
  for (unsigned s = std::min(stage, currentStage); s < std::max(stage, currentStage); ++s)
    if (isMultipleShootingBoundary(s))
      return true;
  return false;
}

void IntegratorMSMetaData2ndOrder::carryAdjointsToCurrentStage() {
  if (!carriedValid || carriedStage == currentStage)
    return;
  // One stage back: every block at the start of the stage just left (its
  // derived start already handed on to what was given) becomes the block at
  // the end of this one along the states the mapping hands over
  // (adjointIndexMap). Across a multiple-shooting boundary nothing is
  // carried; the stages' own values serve.
  const unsigned source = carriedStage;
  carriedValid = false;
  if (source != currentStage + 1 || isMultipleShootingBoundary(currentStage))
    return;
  const std::map<unsigned, unsigned> indexMap = adjointIndexMap(source, currentStage);
  const std::size_t ns = numStatesOf(source);
  const std::size_t nt = numStatesOf(currentStage);
  if (indexMap.empty() || ns == 0)
    return;
  const std::size_t blocks = carriedAdjoints.size() / ns;
  std::vector<double> carried(nt * blocks, 0.0);
  for (std::size_t r = 0; r < blocks; ++r)
    for (const auto& entry : indexMap)
      if (entry.first < ns && entry.second < nt)
        carried[r * nt + entry.second] = carriedAdjoints[r * ns + entry.first];
  carriedAdjoints.swap(carried);
  carriedStage = currentStage;
  carriedValid = true;
}

std::vector<double> IntegratorMSMetaData2ndOrder::getAdjoints() {
  if (carriedValid && carriedStage == currentStage)
    return carriedAdjoints;
  const unsigned e = numStatesOf(currentStage);
  std::vector<double> result(e, 0.0);
  for (unsigned i = 0; i < stages2ndOrder.size(); ++i) {
    // The blocks of stage i in the current stage's numbering, through the
    // map the adjoints travel along (the way setAdjointsAndGradient stored
    // them); zeros for a stage that hands nothing on to the current one (as
    // beyond a multiple-shooting boundary), which keeps no entry of the
    // current stage's states.
    const std::map<unsigned, unsigned>& indexMap = equationMapTo(i);
    const std::size_t own =
        static_cast<std::size_t>(stages2ndOrder[i]->getNumSensitivityParameters());
    const std::size_t start = result.size();
    result.resize(start + own * e, 0.0);
    if (indexMap.empty())
      continue;
    const std::vector<double> a = stages2ndOrder[i]->getAdjoints();
    const unsigned v = numStatesOf(i);
    if (i == currentStage)
      std::copy(a.begin(), a.begin() + std::min<std::size_t>(v, a.size()), result.begin());
    for (std::size_t j = 0; j < own; ++j)
      for (const auto& entry : indexMap) {
        const std::size_t source = (j + 1) * v + entry.second;
        if (entry.first < e && source < a.size())
          result[start + j * e + entry.first] = a[source];
      }
  }
  return result;
}

void IntegratorMSMetaData2ndOrder::setAdjointsAndGradient(const utils::Array<double>& A,
                                                          const utils::Array<double>& G) {
  const std::size_t e = numStatesOf(currentStage);
  const std::size_t b = static_cast<std::size_t>(getNumSensitivityParameters());
  std::size_t os = e;
  std::size_t offset = 0;
  carriedAdjoints.assign(A.data, A.data + A.size);
  carriedAdjoints.resize(e * (b + 1), 0.0);
  carriedStage = currentStage;
  carriedValid = true;
  for (unsigned i = 0; i < stages2ndOrder.size(); ++i) {
    IntegratorSSMetaData2ndOrder& stage = *stages2ndOrder[i];
    const std::size_t v = numStatesOf(i);
    const std::size_t own = static_cast<std::size_t>(stage.getNumSensitivityParameters());
    // 1.-2. The adjoints in stage i's numbering; a stage beyond a
    // multiple-shooting boundary gets zeros (none of the current stage's
    // adjoints reach it), in the chain's copy as well.
    const std::map<unsigned, unsigned>& indexMap = equationMapTo(i);
    if (beyondMultipleShootingBoundary(i))
      std::fill(carriedAdjoints.begin() + static_cast<std::ptrdiff_t>(os),
                carriedAdjoints.begin() + static_cast<std::ptrdiff_t>(os + own * e), 0.0);
    utils::Array<double> B(static_cast<unsigned>((own + 1) * v));
    for (const auto& entry : indexMap) {
      const std::size_t k = entry.first;
      const std::size_t target = entry.second;
      if (k >= e || target >= v)
        continue;  // never past a buffer
      if (k < A.size)
        B[static_cast<unsigned>(target)] = A[static_cast<unsigned>(k)];
      for (std::size_t j = 0; j < own; ++j) {
        const std::size_t source = os + j * e + k;
        if (source < A.size)
          B[static_cast<unsigned>((j + 1) * v + target)] = A[static_cast<unsigned>(source)];
      }
    }
    // 3. The gradient slice: first order, then one block of b per own
    // parameter.
    utils::Array<double> D(static_cast<unsigned>((b + 1) * own));
    for (std::size_t j = 0; j < own; ++j) {
      if (offset + j < G.size)
        D[static_cast<unsigned>(j)] = G[static_cast<unsigned>(offset + j)];
      for (std::size_t q = 0; q < b; ++q) {
        const std::size_t source = (1 + offset + j) * b + q;
        if (source < G.size)
          D[static_cast<unsigned>(own + j * b + q)] = G[static_cast<unsigned>(source)];
      }
    }
    // 4.-5.
    stage.updateAdjointsAndGradient(B, D);
    os += own * e;
    offset += own;
  }
}

void IntegratorMSMetaData2ndOrder::addPointAdjointContributions() {
  stages2ndOrder[currentStage]->addPointAdjointContributions();
  const std::vector<double> a = stages2ndOrder[currentStage]->getAdjoints();
  const std::size_t e = numStatesOf(currentStage);
  if (carriedValid && carriedStage == currentStage)
    std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(e, a.size())),
              carriedAdjoints.begin());
  for (unsigned i = 0; i < stages2ndOrder.size(); ++i) {
    IntegratorSSMetaData2ndOrder& stage = *stages2ndOrder[i];
    const std::map<unsigned, unsigned>& indexMap = equationMapTo(i);
    if (i != currentStage && indexMap.empty())
      continue;  // nothing of stage i reaches the current stage's states
    std::vector<double> own = stage.getAdjoints();
    for (const auto& entry : indexMap)
      if (entry.first < std::min(e, a.size()) && entry.second < own.size())
        own[entry.second] = a[entry.first];
    const utils::Array<double> zeros(static_cast<unsigned>(stage.getGradient().size()));
    if (i == currentStage)
      stage.setAdjointsAndGradient(toArray(own), zeros);
    else
      stage.updateAdjointsAndGradient(toArray(own), zeros);
  }
}

void IntegratorMSMetaData2ndOrder::addInitialValueAdjointsToGradient() {
  if (!claimInitialValueAdjoints())
    return;
  // 1. Every block of the adjoints at the current stage's start, in its own
  // numbering; one block of b entries per block in the increment.
  std::vector<double> A = getAdjoints();
  const std::size_t l = numStatesOf(currentStage);
  const std::size_t t = static_cast<std::size_t>(getNumSensitivityParameters());
  std::vector<double> D(t * (t + 1), 0.0);
  const std::size_t blocks = l > 0 ? A.size() / l : 0;
  const std::size_t o = offsetOf(currentStage);
  // What the stage's model derived at its start hands every block on to
  // what it was given (the values the stage before handed over among them),
  // with the terms of the stage's own parameters that moved the derivation.
  IntegratorSSMetaData2ndOrder& stage = *stages2ndOrder[currentStage];
  for (std::size_t r = 0; r < blocks; ++r)
    stage.pullStartAdjointsBack(A.data() + r * l,
                                r * t + o + stage.getNumSensitivityParameters() <= D.size()
                                    ? D.data() + r * t + o
                                    : nullptr);
  // 2. The current stage's initial values: the entry of block r is the
  // adjoint of the initial value's state in that block (lambda for r = 0,
  // d lambda / dp for r = 1 + p). The other stages' initial values get
  // theirs when the reverse pass leaves them.
  const std::vector<std::shared_ptr<Parameter>>& list = stage.getSensitivityParameterList();
  std::vector<std::shared_ptr<InitialValueParameter>> initialValues;
  stage.getInitialValueParameters(initialValues);
  for (const auto& initial : initialValues) {
    if (!initial->getWithSensitivity())
      continue;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<Parameter>& p) {
          return p->getSensitivityIndex() == initial->getSensitivityIndex();
        });
    const int row = initial->getStateIndex();
    if (found == list.end() || row < 0 || static_cast<std::size_t>(row) >= l)
      continue;
    const std::size_t p = static_cast<std::size_t>(found - list.begin());
    for (std::size_t r = 0; r < blocks; ++r) {
      const std::size_t target = r * t + o + p;
      if (target < D.size())
        D[target] = A[r * l + static_cast<std::size_t>(row)];
    }
  }
  // 3.-4. Into the stages' gradients; the stage output keeps the
  // second-order adjoints at the stage's start.
  setAdjointsAndGradient(toArray(A), toArray(D));
  stage.storeSecondOrderAdjoints();
}

void IntegratorMSMetaData2ndOrder::calculateGradient2ndOrder(const utils::Array<double>& lambda,
                                                             const utils::Array<double>& lambda2,
                                                             SecondOrderWorkspace& workspace,
                                                             utils::Array<double>& gradientBlock) {
  calculateSecondOrderGradient(lambda, lambda2, workspace, gradientBlock,
                               getSensitivityParameterList(), *this);
}

void IntegratorMSMetaData2ndOrder::calculateAdjointsReverse2ndOrder(const utils::Array<double>& X,
                                                                    const utils::Array<double>& P,
                                                                    const utils::Array<double>& A,
                                                                    utils::Array<double>& R,
                                                                    utils::Array<double>& H) {
  // 1. The current stage's model at the given point with zero derivatives.
  std::shared_ptr<GenericEso> eso = getGenericEso();
  eso->setStateValues(eso->getNumStates(), X.data);
  stages[currentStage]->evaluateControls();
  zeroDerivatives.assign(static_cast<std::size_t>(eso->getNumDifferentialVariables()), 0.0);
  eso->setDerivativeValues(static_cast<int>(zeroDerivatives.size()), zeroDerivatives.data());
  // 2. Each stage's own directions, with this chain as the caller.
  const std::size_t e = numStatesOf(currentStage);
  const std::size_t b = static_cast<std::size_t>(getNumSensitivityParameters());
  std::size_t ps = 0, as = 0, gs = 0;
  for (unsigned i = 0; i < stages2ndOrder.size(); ++i) {
    IntegratorSSMetaData2ndOrder& stage = *stages2ndOrder[i];
    const std::size_t active = static_cast<std::size_t>(stage.getNumActiveParameters());
    const std::size_t own = static_cast<std::size_t>(stage.getNumSensitivityParameters());
    if (ps + active * e > P.size || e + as + own * e > A.size || as + own * e > R.size ||
        gs + b * own > H.size || e > A.size) {
      throw MetaDataException(
          "The second-order arrays passed to the chain are too short for stage " +
          std::to_string(i) + " (" + std::to_string(e) + " states, " + std::to_string(own) +
          " sensitivity parameters, " + std::to_string(b) + " in the chain).");
    }
    utils::ArrayView sensitivities(P.data + ps, static_cast<unsigned>(active * e));
    utils::ArrayView lambda(A.data, static_cast<unsigned>(e));
    utils::ArrayView lambda2(A.data + e + as, static_cast<unsigned>(own * e));
    utils::ArrayView rhs(R.data + as, static_cast<unsigned>(own * e));
    utils::ArrayView gradientRhs(H.data + gs, static_cast<unsigned>(b * own));
    stage.calculateSecondOrderAdjointBlocks(sensitivities.get(), lambda.get(), lambda2.get(),
                                            rhs.get(), gradientRhs.get(), *this);
    ps += active * e;
    as += own * e;
    gs += b * own;
  }
}
