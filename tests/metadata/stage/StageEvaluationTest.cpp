// Model evaluation of a single stage: right-hand side in normalised time,
// Jacobians read at most once per model point, the mass matrix, the time
// derivative caused by the controls and the report of a residual that is not
// a number.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "StageTestSupport.hpp"
#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

using namespace stage_test;

namespace {

constexpr int xIndex = 0, pIndex = 1;  // decay: F = x' + p x

// Jacobian reads of a kit model: compressed or single-entry forward mode.
int kitJacobianReads(const std::string& model) {
  return callCount(model, "t1_res") + callCount(model, "t1_res_block");
}

TEST(StageEvaluation, NotANumberResidualLogsTheStatesAndThrows) {
  // Kit model nan: F = (y' + y, x' + p sqrt(x)), states y, x: x < 0 gives NaN.
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<RecordingChannel>();
  logger->setChannel(0, channel);
  StageRecord r;
  r.eso = loadModel("nan");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  stage->initializeForwardIntegration();

  utils::Array<double> rhs(2);
  try {
    stage->calculateRhsStates(array({1.0, -1.0}), rhs);
    FAIL() << "a residual that is not a number must raise";
  } catch (const EsoEvaluationErrorException& e) {
    EXPECT_STREQ(e.what(), "MetaDataException: Eso evaluation failed.");
  }
  const std::vector<std::string> expected = {
      "Error while calculating rhs states. Listing all states:\n", "state[0] 'y'= 1.000000\n",
      "state[1] 'x'= -1.000000\n"};
  EXPECT_EQ(channel->messages, expected);
  EXPECT_EQ(logger->getRhsCalls(), 1);

  // A valid point evaluates without a message.
  channel->messages.clear();
  stage->calculateRhsStates(array({1.0, 4.0}), rhs);
  EXPECT_TRUE(channel->messages.empty());
  EXPECT_EQ(logger->getRhsCalls(), 2);
}

TEST(StageEvaluation, EachJacobianIsReadOncePerModelPoint) {
  auto logger = std::make_shared<Logger>();
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 1.0}, {0.7}, 2.0)})};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  stage->initializeForwardIntegration();
  utils::Array<double> rhs(1);
  stage->calculateRhsStates(array({3.0}), rhs);

  const int before = kitJacobianReads("decay");
  const int jacobianCalls = logger->getJacCalls();
  std::shared_ptr<CsCscMatrix> first = stage->getJacobianFstates();
  const int afterFirst = kitJacobianReads("decay");
  std::shared_ptr<CsCscMatrix> second = stage->getJacobianFstates();
  EXPECT_GT(afterFirst, before);
  EXPECT_EQ(kitJacobianReads("decay"), afterFirst);
  EXPECT_EQ(logger->getJacCalls(), jacobianCalls + 1);
  EXPECT_EQ(first, second);  // the member itself is handed out
  double value = 0.0;
  ASSERT_TRUE(first->getEntry(0, 0, value));
  EXPECT_EQ(value, 0.7);  // dF/dx = p, unscaled by the duration 2

  // The same holds for the control Jacobian: dF/dp = x.
  const int fupCalls = logger->getJacFupCalls();
  std::shared_ptr<CsCscMatrix> fup = stage->getJacobianFup();
  stage->getJacobianFup();
  EXPECT_EQ(logger->getJacFupCalls(), fupCalls + 1);
  ASSERT_TRUE(fup->getEntry(0, pIndex, value));
  EXPECT_EQ(value, 3.0);

  // New states make every Jacobian stale again.
  stage->setStates(array({5.0}));
  stage->getJacobianFstates();
  stage->getJacobianFup();
  EXPECT_EQ(logger->getJacCalls(), jacobianCalls + 2);
  EXPECT_EQ(logger->getJacFupCalls(), fupCalls + 2);
  ASSERT_TRUE(fup->getEntry(0, pIndex, value));
  EXPECT_EQ(value, 5.0);
}

TEST(StageEvaluation, BothJacobianBlocksOfAPointComeFromOneModelEvaluation) {
  // Decay with p a piecewise-linear control from 0.7 (tau = 0) to 0.9
  // (tau = 1): dF/dx = p, dF/dp = x.
  auto logger = std::make_shared<Logger>();
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 1.0}, {0.7, 0.9}, 2.0, false, 2)})};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  stage->initializeForwardIntegration();
  const int colours = r.eso->getNumJacobianColours();
  ASSERT_GT(colours, 0);
  utils::Array<double> rhs(1);

  // (dF/dx, dF/dp) as the two getters hand them out, and the tangents the
  // model was asked for on the way.
  auto fetch = [&](int& tangents) {
    const int before = kitJacobianReads("decay");
    double dx = 0.0, dp = 0.0;
    EXPECT_TRUE(stage->getJacobianFstates()->getEntry(0, 0, dx));
    EXPECT_TRUE(stage->getJacobianFup()->getEntry(0, pIndex, dp));
    tangents = kitJacobianReads("decay") - before;
    return std::make_pair(dx, dp);
  };
  int tangents = 0;
  stage->setEvaluationTime(0.0);
  stage->calculateRhsStates(array({3.0}), rhs);
  EXPECT_EQ(fetch(tangents), std::make_pair(0.7, 3.0));
  EXPECT_EQ(tangents, colours);

  // New states: both blocks are the new point's, again from one evaluation.
  stage->setStates(array({5.0}));
  EXPECT_EQ(fetch(tangents), std::make_pair(0.7, 5.0));
  EXPECT_EQ(tangents, colours);

  // A new control value moves the point as well.
  stage->setEvaluationTime(1.0);
  stage->calculateRhsStates(array({5.0}), rhs);
  EXPECT_EQ(fetch(tangents), std::make_pair(0.9, 5.0));
  EXPECT_EQ(tangents, colours);

  // The same point again: nothing is evaluated, nothing stale is served.
  stage->calculateRhsStates(array({5.0}), rhs);
  EXPECT_EQ(fetch(tangents), std::make_pair(0.9, 5.0));
  EXPECT_EQ(tangents, 0);
}

TEST(StageEvaluation, RightHandSideIsScaledByTheIntervalDurationAndJacobiansAreNot) {
  // No controls: p = 0.5 from the model, one interval of duration 2.
  auto logger = std::make_shared<Logger>();
  StageRecord r;
  r.eso = loadModel("decay");
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  stage->initializeForwardIntegration();
  utils::Array<double> rhs(1);
  stage->calculateRhsStates(array({3.0}), rhs);
  EXPECT_EQ(rhs[0], 2.0 * 0.5 * 3.0);
  double value = 0.0;
  ASSERT_TRUE(stage->getJacobianFstates()->getEntry(0, 0, value));
  EXPECT_EQ(value, 0.5);
  EXPECT_EQ(stage->getNumNonZerosJacobianFstates(), 1);

  // Mass matrix dF/dx' on the state columns.
  ASSERT_EQ(stage->getMassMatrix()->getNumNonZeroes(), 1);
  ASSERT_TRUE(stage->getMassMatrix()->getEntry(0, 0, value));
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(stage->getMassMatrixTriplet()->getValue(0, 0), 1.0);

  // Without controls both control Jacobians are empty; the reduced one is
  // not read from the model at all.
  EXPECT_EQ(stage->getJacobianFup()->getNumNonZeroes(), 0);
  const int reducedCalls = logger->getJacFupReducedCalls();
  EXPECT_EQ(stage->getJacobianFupReduced()->getNumNonZeroes(), 0);
  EXPECT_EQ(logger->getJacFupReducedCalls(), reducedCalls);
}

TEST(StageEvaluation, TimeDerivativeOfTheRightHandSideFollowsTheControlRate) {
  // A piecewise-linear p from 0.2 to 0.6 over a stage of duration 2: rate
  // (0.6 - 0.2) * 2 = 0.8 per unit of normalised time; dF/dp = x(0) = 1.5.
  StageRecord r;
  r.eso = loadModel("decay");
  r.controls = {controlRecord(pIndex, {gridRecord({0.0, 1.0}, {0.2, 0.6}, 2.0, false, 2)})};
  r.initialValues = {initialValueRecord(xIndex, 1.5)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  stage->initializeForwardIntegration();
  utils::Array<double> out(1);
  stage->calculateRhsStatesDtime(out);
  EXPECT_NEAR(out[0], 1.5 * 0.8, 1e-14);

  // The control's value reaches the model at the evaluation time.
  stage->setEvaluationTime(0.25);
  utils::Array<double> rhs(1);
  stage->calculateRhsStates(array({1.0}), rhs);
  EXPECT_NEAR(rhs[0], 2.0 * (0.2 + 0.25 * 0.4) * 1.0, 1e-14);
}

TEST(StageEvaluation, RootOfASwitchingFunctionSwitchesItsCondition) {
  // Kit model switched: s0 = x - p2 (p2 = 0.5) with c0 = x > p2, s1 = y - 4.
  auto logger = std::make_shared<Logger>();
  auto channel = std::make_shared<RecordingChannel>();
  logger->setChannel(0, channel);
  StageRecord r;
  r.eso = loadModel("switched");
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  std::shared_ptr<GenericEso> eso = stage->getGenericEso();
  int conditions[2], locks[2];
  eso->getConditions(2, conditions);
  const int before[2] = {conditions[0], conditions[1]};

  struct Case {
    std::vector<double> states;
    const char* error;
  };
  const Case cases[] = {
      {{1.0, 1.0},
       "MetaDataException: The integrator reported a root of the switching function but I "
       "can't find one!"},
      {{0.5, 4.0},
       "MetaDataException: Found more than one active switching function. Don't know what "
       "to do..."},
  };
  for (const Case& c : cases) {
    stage->setStates(array(c.states));
    channel->messages.clear();
    try {
      stage->handleSwitchingFunctionRoot();
      FAIL() << "no single root at x = " << c.states[0] << ", y = " << c.states[1];
    } catch (const MetaDataException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    eso->getConditions(2, conditions);
    EXPECT_EQ(conditions[0], before[0]);
    EXPECT_EQ(conditions[1], before[1]);
  }

  stage->setStates(array({0.5, 1.0}));
  channel->messages.clear();
  stage->handleSwitchingFunctionRoot();
  EXPECT_EQ(channel->messages,
            (std::vector<std::string>{"A switch in the conditions was reported to ISSMD.\n",
                                      "Found switch in function "}));
  eso->getConditions(2, conditions);
  EXPECT_EQ(conditions[0], before[0] == 0 ? 1 : 0);
  EXPECT_EQ(conditions[1], before[1]);
  eso->getLocks(2, locks);
  EXPECT_EQ(locks[0], 1);
  EXPECT_EQ(locks[1], 1);
}

TEST(StageEvaluation, ReducedControlJacobianFollowsTheControlOrder) {
  // stage_mix: F0 = x' + a x - b, F1 = y' - x + y; controls listed b, a.
  constexpr int a = 2, b = 3;
  auto logger = std::make_shared<Logger>();
  StageRecord r;
  r.eso = loadModel("stage_mix");
  r.controls = {controlRecord(b, {gridRecord({0.0, 1.0}, {0.2}, 1.0)}),
                controlRecord(a, {gridRecord({0.0, 1.0}, {0.5}, 1.0)})};
  r.initialValues = {initialValueRecord(xIndex, 3.0)};
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, logger);
  stage->initializeForwardIntegration();  // reads the reduced Jacobian once
  EXPECT_EQ(logger->getJacFupReducedCalls(), 1);
  std::shared_ptr<CsCscMatrix> reduced = stage->getJacobianFupReduced();
  EXPECT_EQ(logger->getJacFupReducedCalls(), 1);
  ASSERT_EQ(reduced->getNumCols(), 2);
  double value = 0.0;
  ASSERT_TRUE(reduced->getEntry(0, 0, value));
  EXPECT_EQ(value, -1.0);  // dF0/db
  ASSERT_TRUE(reduced->getEntry(0, 1, value));
  EXPECT_EQ(value, 3.0);  // dF0/da = x
  EXPECT_FALSE(reduced->getEntry(1, 0, value));
  EXPECT_FALSE(reduced->getEntry(1, 1, value));
  // The full control Jacobian keeps the model's columns.
  std::shared_ptr<CsCscMatrix> full = stage->getJacobianFup();
  EXPECT_EQ(full->getNumCols(), 4);
  ASSERT_TRUE(full->getEntry(0, b, value));
  EXPECT_EQ(value, -1.0);
  ASSERT_TRUE(full->getEntry(0, a, value));
  EXPECT_EQ(value, 3.0);
  EXPECT_EQ(full->getNumNonZeroes(), 2);
}


// The decay model counting how often a value is written into its parameter.
class ParameterWriteCountingEso : public MavoGenericEso {
 public:
  ParameterWriteCountingEso() : MavoGenericEso(libraryPath("decay")) {}
  void setVariableValues(int n, const double* values, const int* indices) override {
    for (int i = 0; i < n; ++i)
      if (indices[i] == pIndex) ++parameterWrites;
    MavoGenericEso::setVariableValues(n, values, indices);
  }
  int parameterWrites = 0;
};

struct ControlWriteCase {
  std::string name;
  int approximation;  // 1 piecewise constant, 2 piecewise linear
};

class ControlWrites : public ::testing::TestWithParam<ControlWriteCase> {};

// p on a grid of four intervals over a stage of duration 2, ten right-hand
// sides at distinct times in each grid step, x = 1: each right-hand side is
// d p(t) x = 2 p(t). A piecewise-constant control reaches the model at the
// first evaluation of a pass (after the initial section, which may write
// the model) and again only when the walk switches it, so that a declared
// parameter costs nothing per step; a piecewise-linear one at every new
// evaluation time.
TEST_P(ControlWrites, ControlsReachTheModelWhenTheirValueCanChange) {
  const bool linear = GetParam().approximation == 2;
  const std::vector<double> points{0.0, 0.25, 0.5, 0.75, 1.0};
  const std::vector<double> values =
      linear ? std::vector<double>{1.0, 2.0, 4.0, 3.0, 5.0} : std::vector<double>{1.0, 2.0, 4.0, 3.0};
  auto eso = std::make_shared<ParameterWriteCountingEso>();
  StageRecord r;
  r.eso = eso;
  r.controls = {
      controlRecord(pIndex, {gridRecord(points, values, 2.0, false, GetParam().approximation)},
                    FactoryInput::SENSITIVITY_NONE)};
  r.initialValues = {initialValueRecord(xIndex, 1.0)};
  r.duration = durationRecord(2.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r);
  stage->initializeForwardIntegration();
  const int writesAtStart = eso->parameterWrites;

  const int evaluationsPerStep = 10;
  utils::Array<double> rhs(1);
  for (std::size_t k = 0; k + 1 < points.size(); ++k) {
    stage->moveToNextGridPoint();
    for (int i = 1; i <= evaluationsPerStep; ++i) {
      const double tau = points[k] + (points[k + 1] - points[k]) * i / evaluationsPerStep;
      stage->setEvaluationTime(tau);
      stage->calculateRhsStates(array({1.0}), rhs);
      const double lambda = (tau - points[k]) / (points[k + 1] - points[k]);
      const double p = linear ? values[k] * (1.0 - lambda) + values[k + 1] * lambda : values[k];
      EXPECT_NEAR(rhs[0], 2.0 * p, 1e-13) << "step " << k << ", tau " << tau;
    }
  }
  const int switches = static_cast<int>(points.size()) - 2;
  const int writes = eso->parameterWrites - writesAtStart;
  if (linear)
    EXPECT_EQ(writes, evaluationsPerStep * static_cast<int>(points.size() - 1));
  else
    EXPECT_EQ(writes, 1 + switches);

  // A new pass writes the values again, also those changed in between.
  stage->getControls()[0].getParameterizationGrid(0)->getParameter(0)->setValue(7.0);
  stage->initializeForwardIntegration();
  stage->setEvaluationTime(0.0);
  stage->calculateRhsStates(array({1.0}), rhs);
  EXPECT_NEAR(rhs[0], 2.0 * 7.0, 1e-13);
}

INSTANTIATE_TEST_SUITE_P(Approximations, ControlWrites,
                         ::testing::Values(ControlWriteCase{"PiecewiseConstant", 1},
                                           ControlWriteCase{"PiecewiseLinear", 2}),
                         [](const ::testing::TestParamInfo<ControlWriteCase>& info) {
                           return info.param.name;
                         });

}  // namespace
