// Forward sensitivities and adjoint gradients of a single stage, integrated by
// the test-only fixed-step integrator.
//
// Kit model "decay": F = x' + p x with p a piecewise-constant control that
// takes the value p1 for a stage time a1 and then p2 for a2:
//   x(end) = x0 exp(-(p1 a1 + p2 a2)),   x(mid) = x0 exp(-p1 a1)
// with `mid` the switching point. Derivatives:
//   dx/dx0 = x / x0,   dx/dp1 = -a1 x,   dx/dp2 = -a2 x (0 at mid),
// and for the durations: with one grid of two equal pieces over a free stage
// duration T (a1 = a2 = T/2) dx(end)/dT = -(p1 + p2)/2 x(end) and
// dx(mid)/dT = -p1/2 x(mid); with two grids of free durations d1 = a1 and
// d2 = a2, dx/dd1 = -p1 x and dx/dd2 = -p2 x (0 at mid).
//
// The objective of the adjoint sweep is Phi = x(end) + w x(mid).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "DerivativeChecker.hpp"
#include "FixedStepIntegrator.hpp"
#include "StageTestSupport.hpp"
#include "core/CsCscMatrix.hpp"

using namespace stage_test;

namespace {

// RK4 with 40 sub-steps per grid step on exponents of order 1: the
// truncation error is far below this relative tolerance.
constexpr double kAnalyticTolerance = 1e-8;
// Adjoint gradient against forward sensitivities.
constexpr double kAdjointTolerance = 1e-6;
constexpr int kSubSteps = 40;

constexpr double x0 = 1.5, p1 = 0.7, p2 = 0.3, midWeight = 0.25;
constexpr int xIndex = 0, pIndex = 1;  // model variables of decay

struct DecayCase {
  const char* name;
  std::function<StageRecord()> record;
  double midTime;  // normalised stage time of the switch
  double a1, a2;   // stage times of the two pieces
  // Expected derivative of x(end) and x(mid) with respect to each
  // sensitivity parameter, in sensitivity-index order.
  std::function<std::vector<double>(double xEnd)> endDerivatives;
  std::function<std::vector<double>(double xMid)> midDerivatives;
};

StageRecord oneGridFreeStageDuration() {
  // One grid of two pieces over the stage: one interval that shares the
  // stage duration, which has a sensitivity.
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 0.5, 1.0}, {p1, p2}, 2.0)})};
  r.initialValues = {initialValueRecord(xIndex, x0)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_FULL);
  return r;
}

StageRecord twoGridsFreeGridDurations() {
  // Two grids of one piece each with free durations: two intervals whose
  // durations carry the grids' sensitivities.
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(
      pIndex, {gridRecord({0.0, 1.0}, {p1}, 0.8, true), gridRecord({0.0, 1.0}, {p2}, 1.2, true)})};
  r.initialValues = {initialValueRecord(xIndex, x0)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  return r;
}

const DecayCase kDecayCases[] = {
    {"OneGridTwoPiecesFreeStageDuration", oneGridFreeStageDuration, 0.5, 1.0, 1.0,
     [](double x) {
       return std::vector<double>{x / x0, -1.0 * x, -1.0 * x, -(p1 + p2) / 2.0 * x};
     },
     [](double x) {
       return std::vector<double>{x / x0, -1.0 * x, 0.0, -p1 / 2.0 * x};
     }},
    {"TwoGridsFreeGridDurations", twoGridsFreeGridDurations, 0.4, 0.8, 1.2,
     [](double x) {
       return std::vector<double>{x / x0, -0.8 * x, -1.2 * x, -p1 * x, -p2 * x};
     },
     [](double x) {
       return std::vector<double>{x / x0, -0.8 * x, 0.0, -p1 * x, 0.0};
     }},
};

// The record's sensitivities of registered variable `row`, spread over the
// sensitivity indices (parameters not active there count 0).
std::vector<double> recordedDerivatives(const TimePointData& record, unsigned row,
                                        int numParameters) {
  std::vector<double> derivatives(numParameters, 0.0);
  const int n = record.numActiveParameters;
  for (int j = 0; j < n; ++j)
    derivatives.at(record.parameterIndices.at(j)) = record.sensitivities[row * n + j];
  return derivatives;
}

void PrintTo(const DecayCase& c, std::ostream* os) {
  *os << c.name;
}

class DecaySensitivities : public ::testing::TestWithParam<DecayCase> {};

TEST_P(DecaySensitivities, ForwardAndAdjointMatchTheAnalyticDerivatives) {
  const DecayCase& c = GetParam();
  auto stage = buildStage(c.record());
  const unsigned endPoint = stage->addTimePointVariable(xIndex, 0, 1.0, 1.0);
  const unsigned midPoint = stage->addTimePointVariable(xIndex, 1, c.midTime, midWeight);
  EXPECT_EQ(endPoint, 2u);
  EXPECT_EQ(midPoint, 1u);
  stage->initializeTimePointData();

  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);

  const double xEnd = x0 * std::exp(-(p1 * c.a1 + p2 * c.a2));
  const double xMid = x0 * std::exp(-p1 * c.a1);
  const std::vector<double> endExpected = c.endDerivatives(xEnd);
  const std::vector<double> midExpected = c.midDerivatives(xMid);
  const int numParameters = stage->getNumSensitivityParameters();
  ASSERT_EQ(numParameters, static_cast<int>(endExpected.size()));

  const auto records = stage->getTimePointData().front();
  const TimePointData& end = records.at(endPoint);
  const TimePointData& mid = records.at(midPoint);
  EXPECT_NEAR(end.values[0], xEnd, kAnalyticTolerance * xEnd);
  EXPECT_NEAR(mid.values[0], xMid, kAnalyticTolerance * xMid);
  const std::vector<double> endForward = recordedDerivatives(end, 0, numParameters);
  const std::vector<double> midForward = recordedDerivatives(mid, 0, numParameters);
  for (int k = 0; k < numParameters; ++k) {
    EXPECT_NEAR(endForward[k], endExpected[k], kAnalyticTolerance) << "end, parameter " << k;
    EXPECT_NEAR(midForward[k], midExpected[k], kAnalyticTolerance) << "mid, parameter " << k;
  }
  // Every parameter is active at the end; the second piece's parameter (and
  // the second interval's duration) not yet at the switch.
  EXPECT_EQ(end.numActiveParameters, numParameters);
  EXPECT_LT(mid.numActiveParameters, numParameters);

  integrator.integrateReverse();
  const std::vector<double> gradient = stage->getGradient();
  ASSERT_EQ(gradient.size(), endExpected.size());
  for (int k = 0; k < numParameters; ++k) {
    const double forward = endForward[k] + midWeight * midForward[k];
    EXPECT_NEAR(gradient[k], forward, kAdjointTolerance) << "parameter " << k;
    EXPECT_NEAR(gradient[k], endExpected[k] + midWeight * midExpected[k], kAnalyticTolerance)
        << "parameter " << k;
  }
  // The adjoint at the stage start is dPhi/dx(0).
  EXPECT_NEAR(stage->getAdjoints().at(0), (xEnd + midWeight * xMid) / x0, kAnalyticTolerance);
}

TEST_P(DecaySensitivities, StageOutputsHoldTheTrajectories) {
  const DecayCase& c = GetParam();
  auto stage = buildStage(c.record());
  stage->addTimePointVariable(xIndex, 0, 1.0, 1.0);
  stage->initializeTimePointData();
  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);

  std::vector<TevoOutput::StageOutput> outputs = stage->getStageOutputs();
  ASSERT_EQ(outputs.size(), 1u);
  const TevoOutput::IntegratorStageOutput& out = outputs.front().integrator;
  ASSERT_EQ(out.states.size(), 1u);
  EXPECT_EQ(out.states[0].name, "x");
  const std::vector<double> times = {0.0, c.a1, c.a1 + c.a2};
  ASSERT_EQ(out.states[0].grid.timePoints.size(), times.size());
  for (std::size_t t = 0; t < times.size(); ++t) {
    EXPECT_NEAR(out.states[0].grid.timePoints[t], times[t], 1e-14);
    const double expected =
        t == 0
            ? x0
            : x0 * std::exp(-(p1 * std::min(times[t], c.a1) + p2 * std::max(0.0, times[t] - c.a1)));
    EXPECT_NEAR(out.states[0].grid.values[t], expected, kAnalyticTolerance) << "time point " << t;
  }
  // A forward pass alone leaves the adjoint trajectories at 0.
  ASSERT_EQ(out.adjoints.size(), 1u);
  for (double v : out.adjoints[0].values)
    EXPECT_EQ(v, 0.0);
  // Durations: one record holding every interval's duration.
  ASSERT_EQ(out.durations.size(), 1u);
  EXPECT_EQ(out.durations[0].name, "durations");
  EXPECT_DOUBLE_EQ(out.durations[0].value, c.a1 + c.a2);
  EXPECT_EQ(out.parameters.size(), 1u);
  EXPECT_EQ(out.initialValues.size(), 1u);
  EXPECT_TRUE(out.adjoints2ndOrder.values.empty());
}

INSTANTIATE_TEST_SUITE_P(Decay, DecaySensitivities, ::testing::ValuesIn(kDecayCases),
                         [](const ::testing::TestParamInfo<DecayCase>& info) {
                           return info.param.name;
                         });

// Initial values that come from the model carry no sensitivity until they
// are activated; afterwards their start sensitivities and their gradient
// entries need the state position of the variable.
TEST(StageSensitivities, ActivatedModelInitialValuesGetSensitivitiesAndGradient) {
  StageRecord r;
  r.eso = loadModel("decay");  // x(0) = 1, p = 0.5 from the model
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  EXPECT_EQ(stage->getNumSensitivityParameters(), 0);
  stage->activateInitialValueSensitivities();
  ASSERT_EQ(stage->getNumSensitivityParameters(), 1);
  EXPECT_EQ(stage->getNumDecisionVariables(), 1);

  stage->addTimePointVariable(xIndex, 0, 1.0, 1.0);
  // A registered parameter has no state row and no adjoint: its weight must
  // not reach the gradient.
  stage->addTimePointVariable(pIndex, 1, 1.0, 100.0);
  stage->initializeTimePointData();
  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);
  const double expected = std::exp(-0.5 * 2.0);  // dx(T)/dx0
  const TimePointData end = stage->getTimePointData().front().at(1);
  ASSERT_EQ(end.numActiveParameters, 1);
  ASSERT_EQ(end.sensitivities.size, 2u);
  EXPECT_NEAR(end.sensitivities[0], expected, kAnalyticTolerance);
  EXPECT_EQ(end.sensitivities[1], 0.0);
  EXPECT_EQ(end.values[1], 0.5);  // the parameter's value
  integrator.integrateReverse();
  ASSERT_EQ(stage->getGradient().size(), 1u);
  EXPECT_NEAR(stage->getGradient()[0], expected, kAnalyticTolerance);
}

// A stage without sensitivity parameters integrates with empty lists and
// leaves an empty gradient.
TEST(StageSensitivities, StageWithoutSensitivityParameters) {
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 0.5, 1.0}, {p1, p2}, 2.0)},
                              FactoryInput::SENSITIVITY_NONE)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  EXPECT_EQ(stage->getNumSensitivityParameters(), 0);
  EXPECT_EQ(stage->getNumDecisionVariables(), 0);
  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);
  EXPECT_EQ(stage->getNumActiveParameters(), 0);
  integrator.integrateReverse();
  EXPECT_TRUE(stage->getGradient().empty());
  // x(T) = exp(-(p1 + p2))
  const std::vector<double> states = stage->getStateTrajectory(0);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_NEAR(states.back(), std::exp(-(p1 + p2)), kAnalyticTolerance);
}

// Kit model stage_mix: x' = -a x + b, y' = x - y with a piecewise-constant
// control a on two grids with free durations (cutting the stage into two
// intervals) and a piecewise-linear control b on one grid that the interval
// boundary splits inside a piece. No closed form: the derivatives of
//   Phi = x(T) + 0.5 y(T) + 0.3 x(T/4) - 0.7 y(T/2)
// are checked against central differences of the same integration, and the
// adjoint gradient against the forward sensitivities.
TEST(StageSensitivities, TwoControlsWithSplitGridsMatchFiniteDifferences) {
  constexpr int a = 2, b = 3, yIndex = 1;
  StageRecord r;
  r.eso = loadModel("stage_mix");
  r.controls = {controlRecord(a, {gridRecord({0.0, 0.5, 1.0}, {0.6, 0.9}, 1.0, true),
                                  gridRecord({0.0, 1.0}, {0.4}, 1.0, true)}),
                controlRecord(b, {gridRecord({0.0, 0.25, 1.0}, {0.2, 0.5, 0.1}, 2.0, false, 2)})};
  r.initialValues = {initialValueRecord(xIndex, 1.0), initialValueRecord(yIndex, 0.0)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  ASSERT_EQ(stage->getNumIntervals(), 0);  // grids are built by the forward start
  struct Term {
    int variable;
    double time, weight;
  };
  const Term terms[] = {
      {xIndex, 1.0, 1.0}, {yIndex, 1.0, 0.5}, {xIndex, 0.25, 0.3}, {yIndex, 0.5, -0.7}};
  std::vector<unsigned> points;
  for (int k = 0; k < 4; ++k)
    points.push_back(
        stage->addTimePointVariable(terms[k].variable, k, terms[k].time, terms[k].weight));
  stage->initializeTimePointData();
  ASSERT_EQ(stage->getNumIntervals(), 2);

  std::vector<std::shared_ptr<Parameter>> parameters;
  stage->getSensitivityParameters(parameters);
  // x0, y0, three values of a, the three values of b (the point added by
  // the split stands in for them), two interval durations.
  ASSERT_EQ(parameters.size(), 10u);
  const int n = static_cast<int>(parameters.size());

  // Row of registered variable `variable` in a record.
  auto rowOf = [](const TimePointData& record, int key) {
    for (std::size_t i = 0; i < record.derivativeIndices.size(); ++i)
      if (record.derivativeIndices[i] == static_cast<unsigned>(key))
        return static_cast<unsigned>(i);
    return 0u;
  };
  auto phi = [&]() {
    const auto records = stage->getTimePointData().front();
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      const TimePointData& record = records.at(points[k]);
      sum += terms[k].weight * record.values[rowOf(record, k)];
    }
    return sum;
  };

  FixedStepIntegrator integrator(stage, kSubSteps);
  integrator.integrateForward(true);
  std::vector<double> forward(n, 0.0);
  {
    const auto records = stage->getTimePointData().front();
    for (int k = 0; k < 4; ++k) {
      const TimePointData& record = records.at(points[k]);
      const std::vector<double> d = recordedDerivatives(record, rowOf(record, k), n);
      for (int i = 0; i < n; ++i)
        forward[i] += terms[k].weight * d[i];
    }
  }
  integrator.integrateReverse();
  const std::vector<double> adjoint = stage->getGradient();
  ASSERT_EQ(adjoint.size(), parameters.size());

  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(adjoint[i], forward[i], kAdjointTolerance) << "parameter " << i;

  // Central differences; the same fixed steps make the integration error
  // cancel, leaving O(h^2).
  derivative_check::Vector values;
  for (const auto& p : parameters)
    values.push_back(p->getValue());
  derivative_check::Options options;
  options.step = 1e-5;
  options.tolerance = 1e-6;
  const derivative_check::Report report = derivative_check::checkGradient(
      [&](const derivative_check::Vector& q) {
        for (int i = 0; i < n; ++i)
          parameters[i]->setValue(q[i]);
        integrator.integrateForward(false);
        return phi();
      },
      values, forward, options);
  EXPECT_TRUE(report.passed) << report;
  for (int i = 0; i < n; ++i)
    parameters[i]->setValue(values[i]);
}

}  // namespace
