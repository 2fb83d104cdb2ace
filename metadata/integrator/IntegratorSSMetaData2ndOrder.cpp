/*
 * Extends single-stage integration metadata with second-order (tangent-over-adjoint) reverse
 * quantities. initializeReverseIntegration sizes the adjoints and the gradient with one
 * first-order block plus one block per sensitivity parameter. During the reverse pass,
 * calculateAdjointsReverse2ndOrder puts the model at the given states, controls and zero
 * derivatives. It then hands off to calculateSecondOrderAdjointBlocks, which loops over directions
 * and fills the adjoint and gradient right-hand sides through the model's second-order adjoint
 * product and calculateSecondOrderGradient. At the stage start, addInitialValueAdjointsToGradient
 * passes the second-order blocks to secondOrderObserver, and getIntegratorStageOutput reports them
 * at time 0.
 */
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"

#include <algorithm>
#include <string>

#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

// Base classes are initialised before members, so the base receives its copy of eso before
// model2ndOrder moves from it.
IntegratorSSMetaData2ndOrder::IntegratorSSMetaData2ndOrder(
    std::shared_ptr<GenericEso2ndOrder> eso, const std::vector<Control>& stageControls,
    const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
    std::shared_ptr<DurationParameter> stageDuration, const std::vector<double>& gridPoints)
    : IntegratorSingleStageMetaData(eso, stageControls, initialValues, std::move(stageDuration),
                                    gridPoints),
      secondOrderObserver(std::make_shared<IntegrationObserver>()),
      model2ndOrder(std::move(eso)) {}

IntegratorSSMetaData2ndOrder::~IntegratorSSMetaData2ndOrder() = default;

std::shared_ptr<GenericEso2ndOrder> IntegratorSSMetaData2ndOrder::getGenericEso2ndOrder() {
  return model2ndOrder;
}

// The base initialisation runs first, then both arrays are replaced with zeros in the second-order
// layout; with n = 3 and nS = 2, adjoints get 9 entries and gradient 6.
void IntegratorSSMetaData2ndOrder::initializeReverseIntegration() {
  IntegratorSingleStageMetaData::initializeReverseIntegration();
  const std::size_t nS = sensitivityParameters.size();
  adjoints.assign(static_cast<std::size_t>(numberOfEquations) * (nS + 1), 0.0);
  gradient.assign(nS * (nS + 1), 0.0);
}

// Order matters: the first-order initial-value rule runs before the second-order blocks are handed
// to the observer.
void IntegratorSSMetaData2ndOrder::addInitialValueAdjointsToGradient() {
  IntegratorSingleStageMetaData::addInitialValueAdjointsToGradient();
  storeSecondOrderAdjoints();
}

void IntegratorSSMetaData2ndOrder::storeSecondOrderAdjoints() {
  const std::size_t n = static_cast<std::size_t>(numberOfEquations);
  // Everything after block 0 (lambda) is second order; with n = 3 and nS = 2 that is 6 entries. An
  // array no longer than n yields an empty store.
  const std::size_t count = adjoints.size() > n ? adjoints.size() - n : 0;
  utils::Array<double> blocks(static_cast<unsigned>(count));
  if (count > 0)
    std::copy(adjoints.begin() + static_cast<std::ptrdiff_t>(n), adjoints.end(), blocks.data);
  // Stored under index 0, the one index getIntegratorStageOutput reads back.
  secondOrderObserver->storeAdjoints(0, blocks);
}

void IntegratorSSMetaData2ndOrder::resizeGradient(unsigned k) {
  // Growth zero-fills the new tail and a smaller k shrinks the array; with k = 2 and nS = 4 the
  // gradient holds 12 entries.
  gradient.resize((static_cast<std::size_t>(k) + 1) * sensitivityParameters.size(), 0.0);
}

TevoOutput::IntegratorStageOutput IntegratorSSMetaData2ndOrder::getIntegratorStageOutput() {
  TevoOutput::IntegratorStageOutput output =
      IntegratorSingleStageMetaData::getIntegratorStageOutput();
  // One time point, the stage start, matching the single store made in storeSecondOrderAdjoints.
  output.adjoints2ndOrder.timePoints = {0.0};
  const utils::Array<double> values = secondOrderObserver->getAdjoints(0);
  output.adjoints2ndOrder.values.assign(values.data, values.data + values.size);
  return output;
}

void IntegratorSSMetaData2ndOrder::calculateGradient2ndOrder(const utils::Array<double>& lambda,
                                                             const utils::Array<double>& lambda2,
                                                             SecondOrderWorkspace& ws,
                                                             utils::Array<double>& gradientBlock) {
  // This stage's own sensitivity list is the parameter list, and the stage itself is the caller.
  calculateSecondOrderGradient(lambda, lambda2, ws, gradientBlock, sensitivityParameters, *this);
}

void IntegratorSSMetaData2ndOrder::calculateAdjointsReverse2ndOrder(
    const utils::Array<double>& states, const utils::Array<double>& sensitivityBlocks,
    const utils::Array<double>& adjointBlocks, utils::Array<double>& adjointRhs2,
    utils::Array<double>& gradientRhs2) {
  // 1.-3. The model at the given states, the controls at the evaluation time,
  // zero derivatives (the right-hand sides are taken at x' = 0).
  model2ndOrder->setStateValues(numberOfStates, states.data);
  // Zero derivatives are rebuilt on every call, sized to the model's differential variables, so
  // the right-hand sides are taken at x' = 0.
  evaluateControls();
  zeroDerivatives2ndOrder.assign(
      static_cast<std::size_t>(model2ndOrder->getNumDifferentialVariables()), 0.0);
  model2ndOrder->setDerivativeValues(static_cast<int>(zeroDerivatives2ndOrder.size()),
                                     zeroDerivatives2ndOrder.data());
  // 4. lambda is block 0, the second-order adjoints follow.
  const unsigned n = static_cast<unsigned>(numberOfEquations);
  const unsigned nS = static_cast<unsigned>(sensitivityParameters.size());
  const unsigned active = static_cast<unsigned>(activeParameters.size());
  // Sizes are checked before any slicing; with n = 3, nS = 2 and one active parameter, adjoints
  // need 9 entries, adjointRhs2 6, gradientRhs2 4 and sensitivities 3.
  if (adjointBlocks.size < n * (nS + 1) || adjointRhs2.size < n * nS ||
      gradientRhs2.size < nS * nS || sensitivityBlocks.size < n * active) {
    throw MetaDataException("The second-order arrays are too short for " + std::to_string(n) +
                            " states, " + std::to_string(nS) + " sensitivity parameters and " +
                            std::to_string(active) + " active ones.");
  }
  // lambda views the first n entries and lambda2 the remainder; the guards keep both views inside
  // the array.
  const unsigned rest = adjointBlocks.size > n ? adjointBlocks.size - n : 0;
  utils::ArrayView lambda(adjointBlocks.data, std::min(n, adjointBlocks.size));
  utils::ArrayView lambda2(adjointBlocks.data + (adjointBlocks.size > n ? n : adjointBlocks.size),
                           rest);
  // Passing *this as caller makes every size and the interval duration this stage's own.
  calculateSecondOrderAdjointBlocks(sensitivityBlocks, lambda.get(), lambda2.get(), adjointRhs2,
                                    gradientRhs2, *this);
}

void IntegratorSSMetaData2ndOrder::calculateSecondOrderAdjointBlocks(
    const utils::Array<double>& sensitivityBlocks, const utils::Array<double>& lambda,
    const utils::Array<double>& lambda2, utils::Array<double>& adjointRhs2,
    utils::Array<double>& gradientRhs2, IntegratorMetaData2ndOrder& caller) {
  // Every size is the caller's: a chain evaluates the blocks of all its
  // stages with the current stage's model, whose size may differ from this
  // stage's.
  std::shared_ptr<GenericEso2ndOrder> eso = caller.getGenericEso2ndOrder();
  const unsigned n = static_cast<unsigned>(eso->getNumStates());
  const unsigned m = static_cast<unsigned>(eso->getNumEquations());
  const unsigned np = static_cast<unsigned>(eso->getNumParameters());
  const unsigned stride = static_cast<unsigned>(caller.getNumSensitivityParameters());
  const double d = caller.getIntervalDuration();
  // The workspace is resized only when the model's dimensions differ from those it was last sized
  // for.
  if (workspace.n != n || workspace.np != np || workspace.numEquations != static_cast<int>(m))
    workspace.resize(n, np, static_cast<int>(m));
  // Parameter indices are reread only when the model object changes.
  indexModelParameters(workspace, *eso);
  // Advancing the counter makes calculateSecondOrderGradient recompute its cached positions and
  // basis values once for this evaluation.
  ++workspace.evaluation;
  SecondOrderWorkspace& ws = workspace;

  const std::size_t numDirections = sensitivityParameters.size();
  // The directions are this stage's sensitivity parameters, not the caller's.
  for (std::size_t i = 0; i < numDirections; ++i) {
    const std::shared_ptr<Parameter>& p = sensitivityParameters[i];
    // 1. Direction in the states: the sensitivities of p_i when it is active
    // (zero before its support begins).
    std::fill(ws.t2_x.begin(), ws.t2_x.end(), 0.0);
    const ActiveParameterList::List& active = activeParameters.ordered();
    // Block k of the sensitivities belongs to the k-th active parameter. With n = 3, if p matches
    // active[1], entries 3 to 5 are copied. If p is inactive or its block lies past the end, t2_x
    // stays zero.
    for (std::size_t k = 0; k < active.size(); ++k) {
      if (active[k]->getSensitivityIndex() != p->getSensitivityIndex())
        continue;
      const std::size_t first = k * n;
      if (first + n <= sensitivityBlocks.size)
        std::copy(sensitivityBlocks.data + first, sensitivityBlocks.data + first + n,
                  ws.t2_x.begin());
      break;
    }
    // 2. Zero outputs, the seeds lambda and lambda2_i.
    std::fill(ws.a1_x.data, ws.a1_x.data + n, 0.0);
    std::fill(ws.a1_xdot.data, ws.a1_xdot.data + n, 0.0);
    std::fill(ws.t2_a1_xdot.data, ws.t2_a1_xdot.data + n, 0.0);
    std::fill(ws.a1_p.data, ws.a1_p.data + np, 0.0);
    std::fill(ws.t2_a1_p.begin(), ws.t2_a1_p.end(), 0.0);
    std::copy(lambda.data, lambda.data + m, ws.a1_res.data);
    std::copy(lambda2.data + i * m, lambda2.data + i * m + m, ws.t2_a1_res.data);
    // 3. Direction in the model parameters.
    const int c = findModelParameterPosition(*p, *eso, ws);
    const double phi = p->getBasisFunctionValue(*this);
    if (c >= 0)
      ws.t2_p[static_cast<std::size_t>(c)] = phi;
    // 4. t2_a1 = lambda2_i^T dF + lambda^T d2F t2, straight into the block.
    double* block = adjointRhs2.data + i * m;
    // The model writes the first-order adjoint products into a1_x and a1_p. It writes the tangent
    // of the state adjoint straight into this direction's slice of adjointRhs2.
    eso->evaluateSecondOrderAdjoint(
        static_cast<int>(n), ws.t2_x.data(), static_cast<int>(n), ws.t2_xdot.data,
        static_cast<int>(np), ws.t2_p.data(), static_cast<int>(n), ws.a1_x.data,
        static_cast<int>(n), ws.a1_xdot.data, static_cast<int>(np), ws.a1_p.data,
        static_cast<int>(m), block, static_cast<int>(n), ws.t2_a1_xdot.data, static_cast<int>(np),
        ws.t2_a1_p.data(), static_cast<int>(m), ws.a1_res.data, static_cast<int>(m),
        ws.t2_a1_res.data);
    // 5.-6. Normalised time; a duration direction also differentiates the
    // factor d itself.
    for (unsigned j = 0; j < m; ++j)
      block[j] *= d;
    for (unsigned j = 0; j < np; ++j)
      ws.t2_a1_p[j] *= d;
    // For a duration direction, the product rule on d * F_x^T lambda adds the undifferentiated
    // first-order terms a1_x and a1_p.
    if (c == -2) {
      for (unsigned j = 0; j < m && j < n; ++j)
        block[j] += ws.a1_x[j];
      for (unsigned j = 0; j < np; ++j)
        ws.t2_a1_p[j] += ws.a1_p[j];
    }
    // 7.-8. The gradient block of direction i.
    std::copy(lambda.data, lambda.data + m, ws.a1_res.data);
    std::copy(lambda2.data + i * m, lambda2.data + i * m + m, ws.t2_a1_res.data);
    // Direction i owns stride consecutive entries of gradientRhs2, stride being the caller's
    // number of sensitivity parameters.
    utils::ArrayView out(gradientRhs2.data + i * stride, stride);
    // Dispatching through the caller lets a chain apply its own gradient layout.
    caller.calculateGradient2ndOrder(ws.a1_res, ws.t2_a1_res, ws, out.get());
    // 9.
    if (c >= 0)
      ws.t2_p[static_cast<std::size_t>(c)] = 0.0;
  }
}

// The cache is keyed by the model's address; a model with no parameters leaves the index list
// empty.
void indexModelParameters(SecondOrderWorkspace& workspace, GenericEso& model) {
  if (workspace.indexedModel == &model)
    return;
  const int np = model.getNumParameters();
  workspace.modelParameterIndices.assign(np > 0 ? static_cast<std::size_t>(np) : 0, 0);
  if (np > 0)
    model.getParameterIndices(np, workspace.modelParameterIndices.data());
  workspace.indexedModel = &model;
}

int findModelParameterPosition(Parameter& parameter, GenericEso& model,
                               const SecondOrderWorkspace& workspace) {
  // Negative codes (initial value, duration, inactive) are returned unchanged.
  const int c = parameter.getJacobianColumnIndex();
  if (c < 0)
    return c;
  const std::vector<int>& indices = workspace.modelParameterIndices;
  // The returned value is a position in the model's parameter list and indexes t2_p and t2_a1_p.
  const auto found = std::find(indices.begin(), indices.end(), c);
  if (found == indices.end()) {
    throw MetaDataException("The control on model variable " + std::to_string(c) +
                            " is no parameter of the model \"" + model.getModelName() +
                            "\", so its second-order direction cannot be formed.");
  }
  return static_cast<int>(found - indices.begin());
}

void calculateSecondOrderGradient(const utils::Array<double>& lambda,
                                  const utils::Array<double>& lambda2, SecondOrderWorkspace& ws,
                                  utils::Array<double>& out,
                                  const std::vector<std::shared_ptr<Parameter>>& parameters,
                                  IntegratorMetaData2ndOrder& caller) {
  std::shared_ptr<GenericEso2ndOrder> eso = caller.getGenericEso2ndOrder();
  const int m = eso->getNumEquations();
  const int np = eso->getNumParameters();
  const int n = eso->getNumStates();
  indexModelParameters(ws, *eso);
  // Positions and basis values hold for every direction of one evaluation.
  if (ws.gradientList != &parameters || ws.gradientEvaluation != ws.evaluation ||
      ws.gradientPositions.size() != parameters.size()) {
    ws.gradientPositions.resize(parameters.size());
    ws.gradientBasis.resize(parameters.size());
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      Parameter& p = *parameters[k];
      ws.gradientPositions[k] = findModelParameterPosition(p, *eso, ws);
      ws.gradientBasis[k] = ws.gradientPositions[k] >= 0 ? p.getBasisFunctionValue(caller) : 0.0;
    }
    ws.gradientList = &parameters;
    ws.gradientEvaluation = ws.evaluation;
  }
  std::vector<double> residuals, tangent, zeros;
  // Entries are written only where both the parameter list and out reach.
  for (std::size_t k = 0; k < parameters.size() && k < out.size; ++k) {
    const int c = ws.gradientPositions[k];
    if (c >= 0) {
      // Control parameter: basis value times the second-order adjoint of its model parameter.
      out[static_cast<unsigned>(k)] = ws.gradientBasis[k] * ws.t2_a1_p[static_cast<std::size_t>(c)];
    } else if (c == -1) {
      // Initial values have no integrand; any code other than -1 and -2 leaves out[k] as it was.
      out[static_cast<unsigned>(k)] = 0.0;
    } else if (c == -2) {
      // d/dp_i of lambda . F(0, x, p): lambda2_i . F + lambda . (dF t2)
      residuals.assign(static_cast<std::size_t>(m), 0.0);
      tangent.assign(static_cast<std::size_t>(m), 0.0);
      zeros.assign(static_cast<std::size_t>(n), 0.0);
      eso->getAllResiduals(m, residuals.data());
      eso->evaluateFirstOrderTangent(n, ws.t2_x.data(), n, zeros.data(), np,
                                     np > 0 ? ws.t2_p.data() : nullptr, m, tangent.data());
      double sum = 0.0;
      for (int j = 0; j < m; ++j)
        sum += lambda2[static_cast<unsigned>(j)] * residuals[static_cast<std::size_t>(j)] +
               lambda[static_cast<unsigned>(j)] * tangent[static_cast<std::size_t>(j)];
      out[static_cast<unsigned>(k)] = sum;
    }
  }
}
