// One conformance set for every integrator: each (integrator, problem) pair
// integrates the problem's stage through the real single-stage metadata with
// first-order forward sensitivities, then
//  - the end states must match the problem's independent truth (an analytic
//    solution or a published reference value), and
//  - the sensitivities of the end states must match central differences of
//    the same integrator's end states (runs without sensitivities at a much
//    tighter tolerance) with respect to the sensitivity parameters, through
//    the shared derivative checker, and the analytic sensitivities where the
//    problem has them;
//  - a reverse integrator's adjoint gradient of a weighted sum of the end
//    states must match the same weights on its forward sensitivities and on
//    the analytic ones.
// Every bound is tied to the problem's integration tolerance.
// A pair whose problem needs something the integrator does not do is
// skipped with the reason. A new integrator joins by adding a row to
// kIntegrators, a new problem by adding a row to kProblems.
//
// The results are read the way the optimizer reads them: every state is
// registered at the stage end and taken from its time-point record, whose
// sensitivity columns carry their parameters' sensitivity indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DerivativeChecker.hpp"
#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSSMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"

namespace {

using stage_records::controlRecord;
using stage_records::durationRecord;
using stage_records::gridRecord;
using stage_records::initialValueRecord;
using Vector = std::vector<double>;

// ------------------------------------------------------------ integrators

// The global error of a run at tolerance tol stays within this many local
// error weights tol * (|x| + 1) on every problem of the set (seen: up to 40
// for states, 75 for error-controlled sensitivities).
constexpr double kGlobalErrorFactor = 200.0;
// The same for sensitivities that take no part in the error control (seen:
// up to 720, on Robertson's kinetics).
constexpr double kUncontrolledSensitivityErrorFactor = 2000.0;
// The difference quotients come from runs at this fraction of the
// tolerance, so that their noise (the global error of those runs divided by
// the step) stays far below the accuracy asked of the sensitivities.
constexpr double kDifferenceToleranceRatio = 1e-4;
// Relative step of the central differences: truncation ~ 1e-8 relative.
constexpr double kDifferenceStep = 1e-4;

// What a problem may need beyond plain integration, and what an integrator
// delivers beyond it.
enum Capability : unsigned {
  LOCATES_ROOTS = 1u << 0,  // stops at roots of switching functions and switches the model
  ADJOINTS = 1u << 1,       // an adjoint pass after the forward pass (a reverse integrator)
};

// A property of a problem: every state stays constant or linear in time,
// while the sensitivities do not.
constexpr unsigned FLAT_STATES = 1u << 2;

// How an integrator's sensitivities fare on FLAT_STATES problems.
enum class OverFlatStates {
  ACCURATE,      // as anywhere else
  UNCONTROLLED,  // outside the error test, they follow the states' steps,
                 // which nothing keeps short there: not checked
};

struct IntegratorRow {
  const char* name;
  unsigned capabilities;
  // Global error of its sensitivities in local error weights tol (|s| + 1).
  // Sensitivities outside the error control follow the steps chosen for the
  // states and may be less accurate than the states by orders of magnitude.
  double sensitivityErrorFactor;
  OverFlatStates overFlatStates;
  // The integrator needs the second-order form of the stage metadata.
  bool secondOrderMetaData;
  // The integrator over md with one tolerance for states and sensitivities,
  // relative and absolute; first-order forward sensitivities on request.
  std::function<std::shared_ptr<GenericIntegrator>(std::shared_ptr<IntegratorMetaData> md,
                                                   double tolerance, bool withSensitivities)>
      make;
};

std::shared_ptr<DaeInitialization> blockInitialization() {
  return DaeInitializationFactory().createDaeInitialization(FactoryInput::DaeInitializationInput{});
}

std::shared_ptr<GenericIntegrator> lumo(std::shared_ptr<IntegratorMetaData> md, double tolerance,
                                        bool withSensitivities, LumoSensitivityStrategy strategy) {
  LumoOptions options;
  options.absoluteTolerance = tolerance;
  options.relativeTolerance = tolerance;
  options.sensitivityStrategy = strategy;
  return std::make_shared<ForwardIntegratorLumo>(std::move(md), options, blockInitialization(),
                                                 withSensitivities);
}

// IDAS with the sensitivities in its error test (the adapter's default,
// where no corrector is chosen), or, given a corrector, out of it in IDAS's
// sensitivity module.
std::shared_ptr<GenericIntegrator> idas(std::shared_ptr<IntegratorMetaData> md, double tolerance,
                                        bool withSensitivities,
                                        std::optional<int> outOfErrorTestWith = std::nullopt) {
  IdasOptions options;
  options.absoluteTolerance = tolerance;
  options.relativeTolerance = tolerance;
  options.sensErrCon = !outOfErrorTestWith.has_value();
  if (outOfErrorTestWith) options.sensMethod = *outOfErrorTestWith;
  return std::make_shared<ForwardIntegratorIdas>(std::move(md), withSensitivities,
                                                 blockInitialization(), options);
}

// A reverse Lumo integrator: with sensitivities the one the factory builds
// for the order (first order with FAST_SENSITIVITIES, second order with
// ERROR_CONTROLLED_SENSITIVITIES); without, the first-order one on states
// alone, whose forward pass is the forward integrator's.
std::shared_ptr<GenericIntegrator> reverseLumo(std::shared_ptr<IntegratorMetaData> md,
                                               double tolerance, bool withSensitivities,
                                               bool secondOrder) {
  LumoOptions options;
  options.absoluteTolerance = tolerance;
  options.relativeTolerance = tolerance;
  if (!withSensitivities) {
    options.sensitivityStrategy = NO_SENSITIVITIES;
    return std::make_shared<ReverseIntegratorLumo>(std::move(md), options, blockInitialization());
  }
  if (!secondOrder) {
    options.sensitivityStrategy = FAST_SENSITIVITIES;
    return std::make_shared<ReverseIntegratorLumo>(std::move(md), options, blockInitialization());
  }
  options.sensitivityStrategy = ERROR_CONTROLLED_SENSITIVITIES;
  return std::make_shared<Rev2ndOrdIntegratorLumo>(
      std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(md), options, blockInitialization());
}

const IntegratorRow kIntegrators[] = {
    {"LumoFast", 0, kUncontrolledSensitivityErrorFactor, OverFlatStates::ACCURATE, false,
     [](auto md, double tol, bool sens) { return lumo(md, tol, sens, FAST_SENSITIVITIES); }},
    {"LumoErrorControlled", 0, kGlobalErrorFactor, OverFlatStates::ACCURATE, false,
     [](auto md, double tol, bool sens) {
       return lumo(md, tol, sens, ERROR_CONTROLLED_SENSITIVITIES);
     }},
    // IDAS as the adapter configures it: sensitivities in the error test, as
    // states of one IDAS system (no corrector to choose there).
    {"IdasInErrorTest", LOCATES_ROOTS, kGlobalErrorFactor, OverFlatStates::ACCURATE, false,
     [](auto md, double tol, bool sens) { return idas(md, tol, sens); }},
    // Out of the error test: IDAS's sensitivity module with either corrector.
    {"IdasStaggeredOutOfErrorTest", LOCATES_ROOTS, kUncontrolledSensitivityErrorFactor,
     OverFlatStates::UNCONTROLLED, false,
     [](auto md, double tol, bool sens) { return idas(md, tol, sens, IdasOptions::STAGGERED); }},
    {"IdasSimultaneousOutOfErrorTest", LOCATES_ROOTS, kUncontrolledSensitivityErrorFactor,
     OverFlatStates::UNCONTROLLED, false,
     [](auto md, double tol, bool sens) {
       return idas(md, tol, sens, IdasOptions::SIMULTANEOUS);
     }},
    {"LumoReverse", ADJOINTS, kUncontrolledSensitivityErrorFactor, OverFlatStates::ACCURATE, false,
     [](auto md, double tol, bool sens) { return reverseLumo(md, tol, sens, false); }},
    {"LumoReverseSecondOrder", ADJOINTS, kGlobalErrorFactor, OverFlatStates::ACCURATE, true,
     [](auto md, double tol, bool sens) { return reverseLumo(md, tol, sens, true); }},
};

// --------------------------------------------------------------- problems

struct ProblemRow {
  const char* name;
  unsigned needs;  // capabilities the problem needs of the integrator
  // Integration tolerance (relative and absolute) of the run with
  // sensitivities; every bound of the case is tied to it.
  double tolerance;
  // The stage, with a freshly loaded model on every call.
  std::function<FactoryInput::IntegratorMetaDataInput()> stage;
  // Independent truth of the end states, in the model's state order.
  Vector endStates;
  // Analytic dx_i(T)/dq_j, row-major (states x sensitivity parameters in
  // sensitivity-index order); empty when there is none.
  Vector sensitivities = {};
};

FactoryInput::IntegratorMetaDataInput stageOf(const std::string& model, double duration) {
  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = kit_test::loadModel(model);
  stage.duration = durationRecord(duration);
  return stage;
}

int variable(const FactoryInput::IntegratorMetaDataInput& stage, const std::string& name) {
  const int index = stage.eso->getVariableIndex(name);
  EXPECT_GE(index, 0) << "no model variable " << name;
  return index;
}

// A model parameter held constant over the stage, with sensitivities.
FactoryInput::ParameterInput timeInvariant(const FactoryInput::IntegratorMetaDataInput& stage,
                                           const std::string& name, double value) {
  FactoryInput::ParameterInput p =
      controlRecord(variable(stage, name), {gridRecord({0.0, 1.0}, {value}, stage.duration.value)});
  p.type = FactoryInput::PARAMETER_TIME_INVARIANT;
  p.value = value;
  p.lowerBound = -1e10;
  p.upperBound = 1e10;
  return p;
}

// x' = -p x with p = 2 for 0.4 and p = 0.5 for 0.6 (two grids, so two
// integration intervals), the second grid's duration free; parameters
// q = (x(0), p1, p2, d2) in sensitivity order (initial values, control
// values, durations). With x(T) = x0 exp(-(p1 d1 + p2 d2)):
//   dx/dx0 = x / x0, dx/dp1 = -d1 x, dx/dp2 = -d2 x, dx/dd2 = -p2 x.
constexpr double kDecayX0 = 1.5, kDecayP1 = 2.0, kDecayP2 = 0.5, kDecayD1 = 0.4, kDecayD2 = 0.6;
const double kDecayEnd = kDecayX0 * std::exp(-(kDecayP1 * kDecayD1 + kDecayP2 * kDecayD2));

FactoryInput::IntegratorMetaDataInput decayStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("decay", kDecayD1 + kDecayD2);
  stage.controls = {
      controlRecord(variable(stage, "p"), {gridRecord({0.0, 1.0}, {kDecayP1}, kDecayD1),
                                           gridRecord({0.0, 1.0}, {kDecayP2}, kDecayD2, true)})};
  stage.initialValues = {initialValueRecord(variable(stage, "x"), kDecayX0)};
  stage.userGrid = {0.2, 0.7};
  return stage;
}

// The car of the example: x' = v, v' = u, u = +1 then -1 on the two halves of
// T = 2, the duration free. q = (u1, u2, T):
//   x(T) = (T/2)^2 (1.5 u1 + 0.5 u2) = 1,  v(T) = (T/2)(u1 + u2) = 0,
//   dx/du1 = 1.5, dx/du2 = 0.5, dx/dT = (T/2)(1.5 u1 + 0.5 u2) = 1,
//   dv/du1 = dv/du2 = 1, dv/dT = (u1 + u2) / 2 = 0.
FactoryInput::IntegratorMetaDataInput carStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("car", 2.0);
  stage.controls = {
      controlRecord(variable(stage, "u"), {gridRecord({0.0, 0.5, 1.0}, {1.0, -1.0}, 2.0)})};
  stage.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_FULL);
  stage.plotGridResolution = 4;
  return stage;
}

// The same car from rest with the control off: u = 0 on T = 2. Every state
// stays 0, while the sensitivities grow. q = (u):
//   x(T) = v(T) = 0,  dx/du = T^2 / 2 = 2,  dv/du = T = 2.
FactoryInput::IntegratorMetaDataInput carFromRestStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("car", 2.0);
  stage.controls = {controlRecord(variable(stage, "u"), {gridRecord({0.0, 1.0}, {0.0}, 2.0)})};
  return stage;
}

// The kit's index-1 DAE 0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin x2
// with p0 = 0.3, p1 = 0.2, x1(0) = 1, x2(0) = 0.5, over T = 2. q = (x1(0),
// p0, p1). Reference end states: IDAS and Lumo at tolerance 1e-12 agree to
// 1e-11 on them.
FactoryInput::IntegratorMetaDataInput kitDaeStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("dae", 2.0);
  stage.controls = {timeInvariant(stage, "p0", 0.3), timeInvariant(stage, "p1", 0.2)};
  stage.initialValues = {initialValueRecord(variable(stage, "x1"), 1.0)};
  stage.userGrid = {0.25, 0.5, 0.75};
  return stage;
}

// Robertson's kinetics as an index-1 DAE to t = 40; reference values of the
// IVP test set. q = (k1, k2, k3).
FactoryInput::IntegratorMetaDataInput robertsonStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("robertson", 40.0);
  stage.controls = {timeInvariant(stage, "k1", 0.04), timeInvariant(stage, "k2", 3e7),
                    timeInvariant(stage, "k3", 1e4)};
  return stage;
}

// HIRES to t = 321.8122; reference values of the IVP test set. q = (y1(0), k).
FactoryInput::IntegratorMetaDataInput hiresStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("hires", 321.8122);
  stage.controls = {timeInvariant(stage, "k", 280.0)};
  stage.initialValues = {initialValueRecord(variable(stage, "y1"), 1.0)};
  return stage;
}

// The switched model: x' = -p0 x while x > p2, then x' = -p1; the algebraic
// y = x^2 throughout. With x(0) = 1 the switch comes at t1 = ln(1/p2) / p0,
// and x(T) = p2 - p1 (T - t1). q = (p1): it does not move the switch, so
// dx/dp1 = -(T - t1), dy/dp1 = 2 x dx/dp1.
constexpr double kSwitchP0 = 0.7, kSwitchP1 = 0.4, kSwitchP2 = 0.5, kSwitchT = 2.0;
const double kSwitchTime = std::log(1.0 / kSwitchP2) / kSwitchP0;
const double kSwitchEnd = kSwitchP2 - kSwitchP1 * (kSwitchT - kSwitchTime);

FactoryInput::IntegratorMetaDataInput switchedStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("switched", kSwitchT);
  stage.controls = {timeInvariant(stage, "p1", kSwitchP1)};
  stage.userGrid = {0.25, 0.5, 0.75};
  return stage;
}

// 0 = x' - z, 0 = z^3 + z - u with u piecewise linear on two grids, 2 -> 10
// over [0, 1] and 10 -> 30 over [1, 30]; q = the four grid values. With
// G(u) = 3 z^4 / 4 + z^2 / 2 (dG/du = z), each piece adds
// (G(u_end) - G(u_start)) * duration / (u_end - u_start) to x: z goes 1 -> 2
// -> 3, so x(30) = 12.75 / 8 + 51.25 * 29 / 20 = 75.90625 and z(30) = 3.
FactoryInput::IntegratorMetaDataInput cubicStage() {
  FactoryInput::IntegratorMetaDataInput stage = stageOf("cubic", 30.0);
  FactoryInput::ParameterInput u =
      controlRecord(variable(stage, "u"), {gridRecord({0.0, 1.0}, {2.0, 10.0}, 1.0, false, 2),
                                           gridRecord({0.0, 1.0}, {10.0, 30.0}, 29.0, false, 2)});
  u.lowerBound = 0.0;
  u.upperBound = 100.0;
  stage.controls = {u};
  stage.userGrid = {0.5};
  return stage;
}

// The cubic DAE's sensitivities: with Du = u_end - u_start and DG the gain of
// G over a piece of duration d, dx/du_start = d (DG - z_start Du) / Du^2 and
// dx/du_end = d (z_end Du - DG) / Du^2; z(T) = z(u_end of the last piece)
// with dz/du = 1 / (3 z^2 + 1).
const Vector kCubicSensitivities = {
    4.75 / 64.0, 3.25 / 64.0, 29.0 * 11.25 / 400.0, 29.0 * 8.75 / 400.0, 0.0, 0.0, 0.0, 1.0 / 28.0};

const ProblemRow kProblems[] = {
    {"DecayTwoPieceControl",
     0,
     1e-8,
     decayStage,
     {kDecayEnd},
     {kDecayEnd / kDecayX0, -kDecayD1* kDecayEnd, -kDecayD2* kDecayEnd, -kDecayP2* kDecayEnd}},
    {"CarOfTheExample", 0, 1e-8, carStage, {1.0, 0.0}, {1.5, 0.5, 1.0, 1.0, 1.0, 0.0}},
    {"CarFromRest", FLAT_STATES, 1e-8, carFromRestStage, {0.0, 0.0}, {2.0, 2.0}},
    {"KitDae", 0, 1e-8, kitDaeStage, {0.4177966780466, 0.8593022483064, 1.5780456929168}},
    {"RobertsonToForty", 0, 1e-8, robertsonStage, {0.7158270687, 9.185534764e-6, 0.2841637457}},
    {"Hires",
     0,
     1e-8,
     hiresStage,
     {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4, 0.1175651343283149e-2,
      0.2386356198831331e-2, 0.6238968252742796e-2, 0.2849998395185769e-2, 0.2850001604814231e-2}},
    {"SwitchedModel",
     LOCATES_ROOTS,
     1e-8,
     switchedStage,
     {kSwitchEnd, kSwitchEnd* kSwitchEnd},
     {-(kSwitchT - kSwitchTime), -2.0 * kSwitchEnd*(kSwitchT - kSwitchTime)}},
    {"CubicDaePiecewiseLinearControl", 0, 1e-8, cubicStage, {75.90625, 3.0}, kCubicSensitivities},
};

// --------------------------------------------------------------- the test

struct Case {
  const IntegratorRow* integrator;
  const ProblemRow* problem;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.integrator->name << "_" << c.problem->name;
}

// Every pair whose integrator has all the capabilities asked for.
std::vector<Case> allCases(unsigned capabilities = 0) {
  std::vector<Case> cases;
  for (const IntegratorRow& integrator : kIntegrators)
    for (const ProblemRow& problem : kProblems)
      if ((integrator.capabilities & capabilities) == capabilities)
        cases.push_back({&integrator, &problem});
  return cases;
}

// The stage metadata of a stage record, in its second-order form on
// request: through the factory, except for a first-order stage over a model
// with conditions, which the factory still refuses while the integrators
// handle it.
std::shared_ptr<IntegratorSingleStageMetaData> stageMetaData(
    const FactoryInput::IntegratorMetaDataInput& stage, bool secondOrder) {
  if (secondOrder)
    return IntegratorMetaDataFactory().createIntegratorSSMetaData2ndOrder(stage);
  if (stage.eso->getNumConditions() > 0)
    return stage_records::buildStage(stage);
  return IntegratorMetaDataFactory().createIntegratorSingleStageMetaData(stage);
}

// The end of one integration: states, and with sensitivities the matrix
// dx_i/dq_j (row-major, columns in sensitivity-index order); after an
// adjoint pass the first-order gradient of sum_i w_i x_i(T) in q.
struct End {
  Vector states;
  Vector sensitivities;
  Vector gradient;
};

class IntegratorConformance : public ::testing::TestWithParam<Case> {
 protected:
  // Integrates the problem's stage once at the given tolerance. q: values
  // for the sensitivity parameters in sensitivity-index order (empty: the
  // stage's own).
  // weights: w_i of the end states in the adjoint pass (none: 0).
  End integrate(double tolerance, bool withSensitivities, const Vector& q = {},
                const Vector& weights = {}) {
    const Case& c = GetParam();
    // One logger for the metadata and the integrator; what reaches it is
    // shown when the integration fails.
    auto logger = std::make_shared<Logger>();
    auto channel = std::make_shared<TextChannel>();
    logger->setChannel(0, channel);
    std::shared_ptr<IntegratorSingleStageMetaData> md =
        stageMetaData(c.problem->stage(), c.integrator->secondOrderMetaData);
    md->setLogger(logger);
    std::shared_ptr<GenericEso> model = md->getGenericEso();
    const int n = model->getNumStates();
    std::vector<int> stateIndices(static_cast<std::size_t>(n));
    model->getStateIndices(n, stateIndices.data());
    for (int i = 0; i < n; ++i)
      md->addTimePointVariable(stateIndices[i], i, 1.0,
                               weights.empty() ? 0.0 : weights[static_cast<std::size_t>(i)]);
    md->initializeTimePointData();

    std::vector<std::shared_ptr<Parameter>> parameters;
    md->getSensitivityParameters(parameters);
    if (!q.empty()) {
      EXPECT_EQ(q.size(), parameters.size());
      for (std::size_t j = 0; j < parameters.size() && j < q.size(); ++j)
        parameters[j]->setValue(q[j]);
    }
    nominal.clear();
    for (const auto& p : parameters)
      nominal.push_back(p->getValue());

    std::shared_ptr<GenericIntegrator> integrator =
        c.integrator->make(md, tolerance, withSensitivities);
    integrator->setLogger(logger);
    EXPECT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << channel->text;

    End end;
    if (c.integrator->capabilities & ADJOINTS) {
      const Vector gradient = md->getGradient();
      end.gradient.assign(gradient.begin(),
                          gradient.begin() + std::min(gradient.size(), parameters.size()));
    }
    const std::map<unsigned, TimePointData>& records = md->getTimePointDataView().front();
    if (records.empty())
      return end;
    const TimePointData& last = records.rbegin()->second;
    end.states.assign(last.values.data, last.values.data + last.values.size);
    if (!withSensitivities)
      return end;
    const std::size_t np = parameters.size();
    end.sensitivities.assign(static_cast<std::size_t>(n) * np, 0.0);
    const int columns = last.numActiveParameters;
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < columns; ++k) {
        const std::size_t j = static_cast<std::size_t>(last.parameterIndices[k]);
        end.sensitivities[static_cast<std::size_t>(i) * np + j] =
            last.sensitivities[static_cast<unsigned>(i * columns + k)];
      }
    }
    return end;
  }

  // The sensitivity parameters' values of the last run.
  Vector nominal;
};

// |value - truth| within the global error bound of tolerance tol.
// |value - truth| <= factor * tol * (|truth| + 1) entry by entry.
void expectWithinGlobalError(const Vector& values, const Vector& truth, double factor, double tol,
                             const char* what) {
  ASSERT_EQ(values.size(), truth.size()) << what;
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_NEAR(values[k], truth[k], factor * tol * (std::abs(truth[k]) + 1.0)) << what << " " << k;
  }
}

TEST_P(IntegratorConformance, EndStatesAndSensitivities) {
  const Case& c = GetParam();
  const ProblemRow& problem = *c.problem;
  if ((problem.needs & ~c.integrator->capabilities) & LOCATES_ROOTS) {
    GTEST_SKIP() << c.integrator->name << " does not locate roots of switching functions";
  }

  const bool flat = (problem.needs & FLAT_STATES) != 0;
  if (flat && c.integrator->overFlatStates == OverFlatStates::UNCONTROLLED) {
    GTEST_SKIP() << c.integrator->name
                 << " leaves the sensitivities out of its error test, and the states are flat";
  }

  const double tol = problem.tolerance;
  const End end = integrate(tol, true);
  expectWithinGlobalError(end.states, problem.endStates, kGlobalErrorFactor, tol, "state");
  // The sensitivities' bound, in units of |s| + 1.
  const double sensitivityFactor = c.integrator->sensitivityErrorFactor;
  const double sensitivityScale = tol;
  if (!problem.sensitivities.empty()) {
    expectWithinGlobalError(end.sensitivities, problem.sensitivities, sensitivityFactor,
                            sensitivityScale, "sensitivity (row-major, states x parameters)");
  }

  // Central differences of the same integrator's end states, from runs
  // without sensitivities at a tighter tolerance.
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = sensitivityFactor * sensitivityScale;
  const Vector q = nominal;
  const derivative_check::Report report = derivative_check::checkDense(
      [this, tol](const Vector& x) {
        return integrate(tol * kDifferenceToleranceRatio, false, x).states;
      },
      q, end.sensitivities, options);
  EXPECT_TRUE(report.passed) << report;
}

// The adjoint gradient of Phi = sum_i w_i x_i(T), w_i = 1 / (i + 1), against
// the same run's forward sensitivities (w^T dx(T)/dq) and the analytic ones.
// Both differentiate the same discrete steps, the adjoint by the transpose
// of the forward sensitivities' linearisation (the Jacobian inside a step
// frozen in both), so they agree far below the integration tolerance.
class AdjointConformance : public IntegratorConformance {};

TEST_P(AdjointConformance, AdjointGradientOfTheEndStates) {
  const Case& c = GetParam();
  const ProblemRow& problem = *c.problem;
  if ((problem.needs & ~c.integrator->capabilities) & LOCATES_ROOTS) {
    GTEST_SKIP() << c.integrator->name << " does not locate roots of switching functions";
  }
  // The two derivatives of one run differ by rounding (seen: up to 3e-13
  // relative to max(1, |g|), on HIRES).
  constexpr double kDiscreteAgreement = 1e-10;
  const double tol = problem.tolerance;
  Vector weights(problem.endStates.size());
  for (std::size_t i = 0; i < weights.size(); ++i)
    weights[i] = 1.0 / static_cast<double>(i + 1);
  const End end = integrate(tol, true, {}, weights);
  const std::size_t np = nominal.size();
  ASSERT_EQ(end.gradient.size(), np);
  ASSERT_EQ(end.sensitivities.size(), weights.size() * np);
  auto weighted = [&](const Vector& sensitivities) {
    Vector g(np, 0.0);
    for (std::size_t i = 0; i < weights.size(); ++i)
      for (std::size_t j = 0; j < np; ++j)
        g[j] += weights[i] * sensitivities[i * np + j];
    return g;
  };
  expectWithinGlobalError(end.gradient, weighted(end.sensitivities), kDiscreteAgreement, 1.0,
                          "adjoint against forward gradient");
  if (!problem.sensitivities.empty()) {
    expectWithinGlobalError(end.gradient, weighted(problem.sensitivities),
                            c.integrator->sensitivityErrorFactor, tol, "adjoint gradient");
  }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.integrator->name) + "_" + info.param.problem->name;
}

INSTANTIATE_TEST_SUITE_P(Pairs, IntegratorConformance, ::testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Pairs, AdjointConformance, ::testing::ValuesIn(allCases(ADJOINTS)),
                         caseName);

}  // namespace
