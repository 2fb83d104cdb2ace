// Custom objectives on the decay stage: x' = -p x, x(0) = 1 over [0, 1] with
// p piecewise constant on two grids of duration 0.5: the first has the two
// pieces 3 and 4 (decision variables), the second is fixed at 2. The stage
// grid is {0, 0.25, 0.5, 0.75, 1}, so
//   x(1) = e^{-(0.25*3 + 0.25*4 + 0.5*2)},  dx(1)/dp_k = -0.25 x(1),
//   x(0.5) = e^{-(0.25*3 + 0.25*4)},        dx(0.5)/dp_k = -0.25 x(0.5).
// The objective is J = x(1); a penalty P on the grid values and a state
// penalty S on x at grid points enter as
//   J' = originalObjectiveFactor J + penaltyFactor P + statePenaltyFactor S.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "DerivativeChecker.hpp"
#include "OptimizerTestSupport.hpp"
#include "input_conversion/InputConverter.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace optimizer_test;

namespace {

// Fixed-step RK4 with p h = 4 * 0.25 / 40 = 0.025 per sub-step: its global
// error in x and dx/dp stays below this.
constexpr double kAccuracy = 1e-8;
const double kX1 = std::exp(-2.75);
const double kXHalf = std::exp(-1.75);

FactoryInput::IntegratorMetaDataInput penaltyStageRecord() {
  FactoryInput::IntegratorMetaDataInput input;
  input.eso = kit_test::loadModel("decay");
  FactoryInput::ParameterizationGridInput fixed = stage_records::gridRecord({0.0, 1.0}, {2.0}, 0.5);
  fixed.isFixed = true;
  input.controls = {stage_records::controlRecord(
      pIndex, {stage_records::gridRecord({0.0, 0.5, 1.0}, {3.0, 4.0}, 0.5), fixed})};
  input.duration = stage_records::durationRecord(1.0);
  input.userGrid = {0.75};
  return input;
}

Stage penaltyStage() {
  return buildStage(penaltyStageRecord());
}

// Objective x(1); with a path constraint on x when `withPath`.
std::shared_ptr<OptimizerSingleStageMetaData> penaltyMetaData(const Stage& stage,
                                                              bool withPath = false) {
  std::vector<FactoryInput::ConstraintInput> records;
  if (withPath)
    records.push_back(constraintRecord(FactoryInput::PATH, xIndex, 0.0, 1.0));
  return buildOptimizerMetaData(stage, records,
                                constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
}

// The sum of the squares of every value the penalty is given.
had::AReal sumOfSquares(PenaltyInputs inputs, had::ADGraph*) {
  had::AReal sum(0.0);
  for (const auto& entry : inputs)
    for (const had::AReal& v : entry.second)
      sum = sum + v * v;
  return sum;
}

had::AReal stateSquares(StatePenaltyInputs inputs, had::ADGraph*) {
  had::AReal sum(0.0);
  for (const auto& entry : inputs)
    for (const had::AReal& v : entry.second)
      sum += v * v;
  return sum;
}

std::vector<double> objectiveGradient(OptimizerSingleStageMetaData& md) {
  utils::Array<double> g(static_cast<unsigned>(md.getDimensions().numDecisionVariables));
  md.getNonLinObjDerivative(g);
  return vector(g);
}

// g against central differences of the whole objective around p = (3, 4).
void expectObjectiveGradient(Stage& stage, OptimizerSingleStageMetaData& md,
                             const std::vector<double>& g) {
  auto objective = [&](const derivative_check::Vector& p) {
    md.setDecisionVariableValues(array(p));
    integrate(stage.metaData, Integration::FIXED_STEP);
    return md.getObjectiveValue();
  };
  const derivative_check::Report report = derivative_check::checkGradient(objective, {3.0, 4.0}, g);
  EXPECT_TRUE(report.passed) << report;
}

TEST(CustomObjectivePenalty, SquaresOfTheGridValuesAddValueAndGradient) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage);
  ASSERT_EQ(md->getDimensions().numDecisionVariables, 2);
  integrate(stage.metaData, Integration::FIXED_STEP);
  const double J = md->getObjectiveValue();
  const std::vector<double> dJ = objectiveGradient(*md);
  EXPECT_NEAR(J, kX1, kAccuracy);
  EXPECT_NEAR(dJ[0], -0.25 * kX1, kAccuracy);
  EXPECT_NEAR(dJ[1], -0.25 * kX1, kAccuracy);

  // 3^2 + 4^2 = 25 with gradient (6, 8); the fixed grid's 2 adds 4 to the
  // value but has no decision variable to receive its 4.
  md->setSurrogatePenaltyFunction(1.0, 1.0, {{"p", 0, 2}, {"p", 1, 1}}, sumOfSquares);
  EXPECT_NEAR(md->getObjectiveValue(), J + 29.0, 1e-12);
  const std::vector<double> g = objectiveGradient(*md);
  EXPECT_NEAR(g[0], dJ[0] + 6.0, 1e-12);
  EXPECT_NEAR(g[1], dJ[1] + 8.0, 1e-12);
  EXPECT_EQ(had::activeADGraph, nullptr);
}

TEST(CustomObjectivePenalty, FactorsWeighTheObjectiveAndTheConstantPenalty) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage);
  integrate(stage.metaData, Integration::FIXED_STEP);
  const double J = md->getObjectiveValue();
  const std::vector<double> dJ = objectiveGradient(*md);
  md->setSurrogatePenaltyFunction(2.0, 0.5, {},
                                  [](PenaltyInputs, had::ADGraph*) { return had::AReal(4.0); });
  EXPECT_DOUBLE_EQ(md->getObjectiveValue(), 2.0 * J + 2.0);
  const std::vector<double> g = objectiveGradient(*md);
  EXPECT_DOUBLE_EQ(g[0], 2.0 * dJ[0]);
  EXPECT_DOUBLE_EQ(g[1], 2.0 * dJ[1]);
  EXPECT_EQ(md->getOriginalObjectiveFactor(), 2.0);
  EXPECT_TRUE(md->hasCustomObjective());
}

// A penalty that throws halfway through its tape: the error passes through,
// and no graph stays active on the thread.
TEST(CustomObjectivePenalty, AnExceptionInsideTheTapeLeavesNoActiveGraph) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage);
  integrate(stage.metaData, Integration::FIXED_STEP);
  md->setSurrogatePenaltyFunction(1.0, 1.0, {{"p", 0, 2}},
                                  [](PenaltyInputs inputs, had::ADGraph*) -> had::AReal {
                                    had::AReal partial = inputs.begin()->second[0] * 2.0;
                                    if (partial.value > 0.0)
                                      throw std::runtime_error("penalty failed");
                                    return partial;
                                  });
  EXPECT_THROW(md->getObjectiveValue(), std::runtime_error);
  EXPECT_EQ(had::activeADGraph, nullptr);
  utils::Array<double> g(2);
  EXPECT_THROW(md->getNonLinObjDerivative(g), std::runtime_error);
  EXPECT_EQ(had::activeADGraph, nullptr);
}

TEST(CustomObjectivePenalty, ARequestForAVariableThatIsNoControlIsRefused) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage);
  integrate(stage.metaData, Integration::FIXED_STEP);
  md->setSurrogatePenaltyFunction(1.0, 1.0, {{"x", 0, 1}}, sumOfSquares);
  EXPECT_THROW(md->getObjectiveValue(), MetaDataException);
  EXPECT_EQ(had::activeADGraph, nullptr);
}

// S = x(0.5)^2 reaches p through the path constraint's row at t = 0.5:
//   dS/dp_k = 2 x(0.5) dx(0.5)/dp_k = -0.5 x(0.5)^2.
TEST(CustomObjectiveStatePenalty, GradientReachesTheDecisionVariablesThroughTheConstraintRow) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage, true);
  const double factor = 3.0;
  md->setSurrogateStatePenaltyFunction(1.0, factor, {{"x", {2}}}, stateSquares);
  integrate(stage.metaData, Integration::FIXED_STEP);
  EXPECT_NEAR(md->getObjectiveValue(), kX1 + factor * kXHalf * kXHalf, kAccuracy);
  const std::vector<double> g = objectiveGradient(*md);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(g[k], -0.25 * kX1 - factor * 0.5 * kXHalf * kXHalf, kAccuracy) << k;

  // And against central differences of the whole objective.
  expectObjectiveGradient(stage, *md, g);
}

TEST(CustomObjectiveStatePenalty, AStateValueWithoutAConstraintRowIsRefused) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage, false);
  try {
    md->setSurrogateStatePenaltyFunction(1.0, 1.0, {{"x", {2}}}, stateSquares);
    FAIL() << "no MetaDataException";
  } catch (const MetaDataException& e) {
    EXPECT_STREQ(e.what(),
                 "MetaDataException: the state penalty on 'x' at stage-grid point 2 has no "
                 "constraint row that records 'x' there, so its gradient could not reach the "
                 "decision variables; add a path or point constraint on 'x' at that time (wide "
                 "bounds will do).");
  }
  EXPECT_FALSE(md->hasCustomObjective());
  // The same for a surrogate record.
  EXPECT_THROW(md->setStatePenaltyFunctions({{"s", {{"x", {1}}}, stateSquares}}),
               MetaDataException);
}

TEST(CustomObjectiveStatePenalty, SurrogateRecordsReplaceTheCombinedFunction) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage, true);
  int combinedCalls = 0;
  md->setSurrogateStatePenaltyFunction(
      1.0, 2.0, {{"x", {2}}, {"x", {4}}},
      [&combinedCalls](StatePenaltyInputs inputs, had::ADGraph* graph) {
        ++combinedCalls;
        return stateSquares(std::move(inputs), graph);
      });
  integrate(stage.metaData, Integration::FIXED_STEP);
  const double J = md->getObjectiveValue();  // with the combined function
  EXPECT_EQ(combinedCalls, 1);
  EXPECT_NEAR(J, kX1 + 2.0 * kX1 * kX1, kAccuracy);  // the later request holds x(1)
  // Its derivative goes through the row at the stage end, whose value the
  // function was given: dS/dp_k = 2 x(1) dx(1)/dp_k = -0.5 x(1)^2.
  const std::vector<double> g = objectiveGradient(*md);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(g[k], -0.25 * kX1 - 2.0 * 0.5 * kX1 * kX1, kAccuracy);
  EXPECT_EQ(combinedCalls, 2);

  md->setStatePenaltyFunctions(
      {{"half", {{"x", {2}}}, stateSquares}, {"end", {{"x", {4}}}, stateSquares}});
  EXPECT_NEAR(md->getObjectiveValue(), kX1 + 2.0 * (kXHalf * kXHalf + kX1 * kX1), kAccuracy);
  EXPECT_EQ(combinedCalls, 2);
}

TEST(CustomObjectiveOutputs, OneRecordPerSurrogateFunction) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage, true);
  md->setSurrogatePenaltyFunction(1.0, 0.5, {{"p", 0, 2}}, sumOfSquares);
  md->setPenaltyFunctions({{"smooth", {{"p", 0, 2}}, sumOfSquares}});
  md->setSurrogateStatePenaltyFunction(1.0, 3.0, {{"x", {2}}}, stateSquares);
  md->setStatePenaltyFunctions({{"mid", {{"x", {2}}}, stateSquares}});
  integrate(stage.metaData, Integration::FIXED_STEP);

  const TevoOutput::OptimizerStageOutput out = md->getStageOutputs().front().optimizer;
  ASSERT_EQ(out.customObjectives.size(), 2u);
  const TevoOutput::CustomObjectiveOutput& penalty = out.customObjectives[0];
  EXPECT_EQ(penalty.name, "smooth");
  EXPECT_DOUBLE_EQ(penalty.value, 0.5 * 25.0);
  EXPECT_EQ(penalty.firstSensitivity.mapParamsCols, (std::map<int, int>{{0, 0}, {1, 1}}));
  EXPECT_EQ(penalty.firstSensitivity.mapConstrRows, (std::map<std::string, int>{{"smooth", 0}}));
  ASSERT_EQ(penalty.firstSensitivity.values.size(), 1u);
  EXPECT_EQ(penalty.firstSensitivity.values[0], (std::vector<double>{3.0, 4.0}));

  const TevoOutput::CustomObjectiveOutput& state = out.customObjectives[1];
  EXPECT_EQ(state.name, "mid");
  EXPECT_NEAR(state.value, 3.0 * kXHalf * kXHalf, kAccuracy);
  ASSERT_EQ(state.firstSensitivity.values.size(), 1u);
  ASSERT_EQ(state.firstSensitivity.values[0].size(), 2u);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(state.firstSensitivity.values[0][k], -3.0 * 0.5 * kXHalf * kXHalf, kAccuracy);
  // The objective record carries the penalty terms as well.
  EXPECT_NEAR(out.objective.value, kX1 + 0.5 * 25.0 + 3.0 * kXHalf * kXHalf, kAccuracy);
}

// The terms as the input conversion makes them from a user's custom
// objective, installed the way the metadata factory installs them:
//   P = (p_0 - 3.5)^2 + (p_1 - 3.5)^2 = 0.5,       dP/dp = 2 (p - 3.5) = (-1, 1),
//   S = x(0.5)^2,                                  dS/dp_k = -0.5 x(0.5)^2.
TEST(CustomObjectiveFromTheInput, ConvertedTermsAddTheirValuesAndGradients) {
  UserInput::PenaltyFunction onP;
  onP.parameterName = "p";
  onP.n = 2;
  onP.A = {{1.0, 0.0}, {0.0, 1.0}};
  onP.b = {0.0, 0.0};
  onP.xRef = {3.5, 3.5};
  UserInput::PenaltyFunction onX;
  onX.parameterName = "x";
  onX.n = 1;
  onX.A = {{1.0}};
  onX.b = {0.0};
  onX.xRef = {0.0};
  UserInput::CustomObjectiveInput user;
  user.originalObjectiveFactor = 2.0;
  user.penaltyFactor = 0.5;
  user.statePenaltyFactor = 3.0;
  user.surrogatePenaltyFunctionList = {{"smooth", {onP}}};
  user.surrogateStatePenaltyFunctionList = {{"mid", {0.5}, {onX}}};
  InputConverter converter;
  const FactoryInput::CustomObjectiveInput custom =
      converter.createCustomObjectiveInput(user, {}, penaltyStageRecord());
  ASSERT_EQ(custom.statePenaltyRequests, (std::vector<StatePenaltyRequest>{{"x", {2}}}));

  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage, true);
  md->setSurrogatePenaltyFunction(custom.originalObjectiveFactor, custom.penaltyFactor,
                                  custom.penaltyRequests, custom.penaltyFunction);
  md->setPenaltyFunctions(custom.surrogatePenalties);
  md->setSurrogateStatePenaltyFunction(custom.originalObjectiveFactor, custom.statePenaltyFactor,
                                       custom.statePenaltyRequests, custom.statePenaltyFunction);
  md->setStatePenaltyFunctions(custom.surrogateStatePenalties);
  integrate(stage.metaData, Integration::FIXED_STEP);

  const double S = kXHalf * kXHalf;
  EXPECT_NEAR(md->getObjectiveValue(), 2.0 * kX1 + 0.5 * 0.5 + 3.0 * S, kAccuracy);
  const std::vector<double> g = objectiveGradient(*md);
  EXPECT_NEAR(g[0], 2.0 * -0.25 * kX1 + 0.5 * -1.0 + 3.0 * -0.5 * S, kAccuracy);
  EXPECT_NEAR(g[1], 2.0 * -0.25 * kX1 + 0.5 * 1.0 + 3.0 * -0.5 * S, kAccuracy);
  EXPECT_EQ(had::activeADGraph, nullptr);

  expectObjectiveGradient(stage, *md, g);

  // One output per surrogate function, by name.
  md->setDecisionVariableValues(array({3.0, 4.0}));
  integrate(stage.metaData, Integration::FIXED_STEP);
  const TevoOutput::OptimizerStageOutput out = md->getStageOutputs().front().optimizer;
  ASSERT_EQ(out.customObjectives.size(), 2u);
  EXPECT_EQ(out.customObjectives[0].name, "smooth");
  EXPECT_DOUBLE_EQ(out.customObjectives[0].value, 0.5 * 0.5);
  EXPECT_EQ(out.customObjectives[1].name, "mid");
  EXPECT_NEAR(out.customObjectives[1].value, 3.0 * S, kAccuracy);
}

TEST(CustomObjectiveNone, LeavesValueAndGradientExactlyAsRecorded) {
  Stage stage = penaltyStage();
  auto md = penaltyMetaData(stage);
  md->setOriginalObjectiveFactor(5.0);  // without a penalty term this weighs nothing
  integrate(stage.metaData, Integration::FIXED_STEP);
  const TimePointData& end = stage.metaData->getTimePointDataView().front().rbegin()->second;
  EXPECT_EQ(md->getObjectiveValue(), end.values[0]);
  const std::vector<double> g = objectiveGradient(*md);
  EXPECT_EQ(g, (std::vector<double>{end.sensitivities[0], end.sensitivities[1]}));
  EXPECT_FALSE(md->hasCustomObjective());
}

}  // namespace
