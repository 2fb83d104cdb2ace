// The scaled forms of the single-stage metadata over the decay stage
// (x' = -p x, x(0) = 1; see SingleStageDecayTest.cpp), with a path
// constraint on x at {0, 0.25, 0.5, 0.75, 1} and the objective x(1).
//
// With x' = scale(s, x), g' = scale(c, g), f' = scale(o, f):
//   dg'/dx' = range(s) / range(c) dg/dx,  df'/dx' = range(s) / range(o) df/dx,
// and multipliers of the scaled problem map back as
//   lambda = lambda' range(o) / range(c),  z = z' range(o) / range(s).

#include <gtest/gtest.h>

#include <string>

#include "DerivativeChecker.hpp"
#include "OptimizerTestSupport.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace optimizer_test;

namespace {

// With the stage's ends added, these give the five stage-grid points on which the path constraint
// yields one row each.
const std::vector<double> kUserGrid{0.25, 0.5, 0.75};
// The path constraint's and the objective's scalings: ranges 2 and 3.
const Scaling kConstraintScaling{std::nullopt, 2.0};
// The lower scaling 1 also shifts the objective before it is divided by the range 4 - 1 = 3. The
// constraint's absent lower scaling shifts nothing.
const Scaling kObjectiveScaling{1.0, 4.0};
// The bounds of p (stage_records::controlRecord).
constexpr double kLowerBound = -10.0, kUpperBound = 10.0;

// One decision-variable scaling case: the lower and upper scalings of p, the plain value of p, and
// the scaled value and range that the metadata is expected to report for it.
struct ScalingCase {
  const char* name;
  std::optional<double> lower;
  std::optional<double> upper;
  double p;
  double scaledP;  // worked out by hand
  double range;
};

// Worked through the rule the rows show: with an upper scaling u and a lower l that differs from
// it, scaled = (p - l) / (u - l), so "LowerTwoUpperTen" gives (5 - 2) / 8 = 0.375. With an upper
// scaling alone, or a lower equal to it, scaled = p / u, so "EqualLowerAndUpperFour" gives 8 / 4 =
// 2. A lower scaling alone leaves range 1 and no shift.
const ScalingCase kCases[] = {
    {"NoScaling", std::nullopt, std::nullopt, 5.0, 5.0, 1.0},
    {"UpperTen", std::nullopt, 10.0, 5.0, 0.5, 10.0},
    {"LowerTwoUpperTen", 2.0, 10.0, 5.0, 0.375, 8.0},
    {"EqualLowerAndUpperFour", 4.0, 4.0, 8.0, 2.0, 4.0},
    {"LowerAloneHasNoEffect", 2.0, std::nullopt, 5.0, 5.0, 1.0},
};

// The stage is assigned through the reference because the callers integrate stage.metaData and
// read its time-point data. The returned metadata works on that same stage. The p scaling comes
// from the case, while the constraint and objective scalings are shared by all cases.
std::shared_ptr<OptimizerSingleStageMetaData> scaledDecay(const ScalingCase& c, Stage& stage) {
  stage = buildStage(decayInput(c.p, kUserGrid, c.lower, c.upper));
  // A path constraint on x with bounds 0.1 and 0.9, scaled by range 2 and no shift.
  FactoryInput::ConstraintInput path = constraintRecord(FactoryInput::PATH, xIndex, 0.1, 0.9);
  path.lowerScaling = kConstraintScaling.lowerScaling;
  path.upperScaling = kConstraintScaling.upperScaling;
  // The objective is recorded like an endpoint constraint with bounds 0, 0. Its scalings make it
  // the only quantity here with a shift.
  FactoryInput::ConstraintInput objective = constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0);
  objective.lowerScaling = kObjectiveScaling.lowerScaling;
  objective.upperScaling = kObjectiveScaling.upperScaling;
  return buildOptimizerMetaData(stage, {path}, objective);
}

class ScaledForms : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ScaledForms, DecisionVariableValuesAndBoundsFollowTheRule) {
  const ScalingCase& c = GetParam();
  Stage stage;
  auto md = scaledDecay(c, stage);
  // One entry each, since p is the single decision variable.
  utils::Array<double> value(1), lower(1), upper(1);
  md->getScaledDecisionVariableValues(value);
  EXPECT_DOUBLE_EQ(value[0], c.scaledP);
  md->getScaledDecisionVariableBounds(lower, upper);
  const Scaling s{c.lower, c.upper};
  // The bounds follow the same rule as the value. For "LowerTwoUpperTen", -10 becomes (-10 - 2) /
  // 8 = -1.5 and 10 becomes 1. For "UpperTen" they become -1 and 1.
  EXPECT_DOUBLE_EQ(lower[0], scaleValue(s, kLowerBound));
  EXPECT_DOUBLE_EQ(upper[0], scaleValue(s, kUpperBound));
  EXPECT_DOUBLE_EQ(scalingRange(s), c.range);

  // Setting the scaled value back gives the plain value and the same scaled.
  md->setScaledDecisionVariableValues(array({c.scaledP}));
  // The plain value is recovered by inverting the scaling, e.g. 0.375 * 8 + 2 = 5.
  md->getDecisionVariableValues(value);
  EXPECT_DOUBLE_EQ(value[0], c.p);
  md->getScaledDecisionVariableValues(value);
  EXPECT_DOUBLE_EQ(value[0], c.scaledP);
}

TEST_P(ScaledForms, ScaledDerivativesArePlainOnesTimesTheRanges) {
  const ScalingCase& c = GetParam();
  Stage stage;
  auto md = scaledDecay(c, stage);
  // Values and derivatives are read from the last integration, so one is needed before any getter
  // below.
  integrate(stage.metaData, Integration::FIXED_STEP);
  const double rc = scalingRange(kConstraintScaling), ro = scalingRange(kObjectiveScaling);

  // The two copies of one sparsity pattern let the plain and scaled Jacobians be filled side by
  // side and compared entry for entry.
  const auto structure = md->getDimensions().nonLinearJacobian;
  std::shared_ptr<CsTripletMatrix> plain = copyJacobianStructure(*structure);
  std::shared_ptr<CsTripletMatrix> scaled = copyJacobianStructure(*structure);
  md->getNonLinearConstraintJacobian(plain);
  md->getScaledNonLinearConstraintJacobian(scaled);
  const std::vector<double> P = dense(*plain), S = dense(*scaled);
  // Five path rows with one column for p.
  ASSERT_EQ(P.size(), 5u);
  for (std::size_t i = 0; i < P.size(); ++i)
    EXPECT_DOUBLE_EQ(S[i], P[i] * c.range / rc) << "row " << i;

  utils::Array<double> g(1), gs(1);
  md->getNonLinObjDerivative(g);
  md->getScaledNonLinObjDerivative(gs);
  EXPECT_DOUBLE_EQ(gs[0], g[0] * c.range / ro);

  utils::Array<double> values(5), scaledValues(5), lower(5), upper(5), scaledLower(5),
      scaledUpper(5);
  md->getNonLinearConstraintValues(values);
  md->getScaledNonLinearConstraintValues(scaledValues);
  md->getNonLinearConstraintBounds(lower, upper);
  md->getScaledNonLinearConstraintBounds(scaledLower, scaledUpper);
  for (unsigned i = 0; i < 5; ++i) {
    // There is no shift, because the constraint has no lower scaling. Values and bounds are just
    // halved, so the bounds 0.1 and 0.9 become 0.05 and 0.45.
    EXPECT_DOUBLE_EQ(scaledValues[i], values[i] / rc);
    EXPECT_DOUBLE_EQ(scaledLower[i], lower[i] / rc);
    EXPECT_DOUBLE_EQ(scaledUpper[i], upper[i] / rc);
  }
  // The objective's lower scaling 1 is subtracted before dividing by 3, so x(1) = 1 would scale to
  // 0.
  EXPECT_DOUBLE_EQ(md->getScaledObjectiveValue(), (md->getObjectiveValue() - 1.0) / ro);
}

// The scaled problem as a solver sees it: central differences in the scaled
// variable of the scaled values against the scaled Jacobian and gradient.
TEST_P(ScaledForms, ScaledDerivativesPassTheChecker) {
  const ScalingCase& c = GetParam();
  Stage stage;
  auto md = scaledDecay(c, stage);
  // The five scaled constraint values followed by the scaled objective at index 5, each after a
  // fresh integration at the given scaled p.
  auto evaluate = [&](const derivative_check::Vector& scaledP) {
    md->setScaledDecisionVariableValues(array(scaledP));
    integrate(stage.metaData, Integration::FIXED_STEP);
    utils::Array<double> values(6);
    md->getScaledNonLinearConstraintValues(values);
    values[5] = md->getScaledObjectiveValue();
    return vector(values);
  };
  // This leaves the integration at the case's scaled p, so the Jacobian and gradient read next are
  // the derivatives there.
  evaluate({c.scaledP});
  std::shared_ptr<CsTripletMatrix> jacobian =
      copyJacobianStructure(*md->getDimensions().nonLinearJacobian);
  md->getScaledNonLinearConstraintJacobian(jacobian);
  std::vector<double> claimed = dense(*jacobian);
  utils::Array<double> gradient(1);
  md->getScaledNonLinObjDerivative(gradient);
  claimed.push_back(gradient[0]);
  const derivative_check::Report report =
      derivative_check::checkDense(evaluate, {c.scaledP}, claimed);
  EXPECT_TRUE(report.passed) << report;
}

// Multipliers of the scaled problem are stored as those of the plain one
// and, as such, become the adjoint weights.
TEST_P(ScaledForms, ScaledMultipliersAreStoredForThePlainProblem) {
  const ScalingCase& c = GetParam();
  Stage stage;
  auto md = scaledDecay(c, stage);
  const double rc = scalingRange(kConstraintScaling), ro = scalingRange(kObjectiveScaling);
  // One multiplier per path row, with no linear constraints and hence an empty second array.
  const std::vector<double> scaled{1.0, -2.0, 0.5, 4.0, -0.25};
  md->setScaledLagrangeMultipliers(array(scaled), utils::Array<double>(0));
  utils::Array<double> plain(5), linear(0);
  md->getLagrangeMultipliers(plain, linear);
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_DOUBLE_EQ(plain[i], scaled[i] * ro / rc) << i;
  // Constraint rows occupy derivative indices 0 to 4, so any entry with a higher index, such as
  // the objective's, is skipped. Each constraint's adjoint weight must equal its plain multiplier.
  for (const auto& entry : stage.metaData->getTimePointDataView().front())
    for (std::size_t k = 0; k < entry.second.derivativeIndices.size(); ++k) {
      const unsigned row = entry.second.derivativeIndices[k];
      if (row < 5) {
        EXPECT_DOUBLE_EQ(entry.second.adjointContributions[k], plain[row]);
      }
    }

  // The bound multiplier of p is stored on the stage's parameter in plain form: z = z' * 3 /
  // range(p), e.g. 3 * 3 / 10 = 0.9 for "UpperTen".
  md->setScaledDecisionVariableMultipliers(array({3.0}));
  std::vector<std::shared_ptr<Parameter>> decisionVariables;
  stage.metaData->getDecisionVariables(decisionVariables);
  EXPECT_DOUBLE_EQ(decisionVariables.at(0)->getLagrangeMultiplier(), 3.0 * ro / c.range);
}

// Each instance is named after its case, so a failing scaling shows by name.
INSTANTIATE_TEST_SUITE_P(Scalings, ScaledForms, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScalingCase>& info) {
                           return std::string(info.param.name);
                         });

// Without any scaling the range is 1 and there is no shift, so exact equality is expected, not
// merely near equality.
TEST(ScaledFormsWithoutScalings, EqualThePlainFormsExactly) {
  Stage stage = buildStage(decayInput(0.7, kUserGrid));
  auto md = buildOptimizerMetaData(stage, {constraintRecord(FactoryInput::PATH, xIndex, 0.1, 0.9)},
                                   constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0));
  integrate(stage.metaData, Integration::FIXED_STEP);
  utils::Array<double> a(5), b(5), c(5), d(5);
  md->getNonLinearConstraintValues(a);
  md->getScaledNonLinearConstraintValues(b);
  EXPECT_EQ(vector(a), vector(b));
  // The arrays a and b are reused here as the plain lower and upper bounds.
  md->getNonLinearConstraintBounds(a, b);
  md->getScaledNonLinearConstraintBounds(c, d);
  EXPECT_EQ(vector(a), vector(c));
  EXPECT_EQ(vector(b), vector(d));
  EXPECT_EQ(md->getObjectiveValue(), md->getScaledObjectiveValue());
  const auto structure = md->getDimensions().nonLinearJacobian;
  std::shared_ptr<CsTripletMatrix> plain = copyJacobianStructure(*structure);
  std::shared_ptr<CsTripletMatrix> scaled = copyJacobianStructure(*structure);
  md->getNonLinearConstraintJacobian(plain);
  md->getScaledNonLinearConstraintJacobian(scaled);
  EXPECT_EQ(dense(*plain), dense(*scaled));
}

// A scaling of range 0 would divide every scaled value, bound and derivative
// by zero: refused when the metadata is built, with a message naming the
// quantity. Constraints and the objective in the constraint factory,
// decision variables when the optimizer metadata is initialised.
enum class ScaledQuantity { CONSTRAINT, OBJECTIVE, DECISION_VARIABLE };

// One refused scaling: which quantity carries it, its lower and upper scalings, and the full text
// the exception's what() must return.
struct RefusedScaling {
  const char* name;
  ScaledQuantity quantity;
  std::optional<double> lower;
  std::optional<double> upper;
  std::string message;
};

// A decision-variable scaling goes into the stage input as p's scaling. Otherwise it is set on the
// point constraint at 0.5 or on the objective at the stage end, which are the times the expected
// messages name.
void buildWith(const RefusedScaling& c) {
  const bool onParameter = c.quantity == ScaledQuantity::DECISION_VARIABLE;
  Stage stage = buildStage(decayInput(0.7, kUserGrid, onParameter ? c.lower : std::nullopt,
                                      onParameter ? c.upper : std::nullopt));
  FactoryInput::ConstraintInput point = constraintRecord(FactoryInput::POINT, xIndex, 0, 1, 0.5);
  FactoryInput::ConstraintInput objective = constraintRecord(FactoryInput::ENDPOINT, xIndex, 0, 0);
  // The reference picks the record that receives the scaling, so a constraint case leaves the
  // objective unscaled and vice versa.
  FactoryInput::ConstraintInput& scaled =
      c.quantity == ScaledQuantity::OBJECTIVE ? objective : point;
  if (!onParameter) {
    scaled.lowerScaling = c.lower;
    scaled.upperScaling = c.upper;
  }
  // The result is dropped, since only whether and what it throws is tested.
  buildOptimizerMetaData(stage, {point}, objective);
}

class ZeroRangeScaling : public ::testing::TestWithParam<RefusedScaling> {};

TEST_P(ZeroRangeScaling, IsRefusedWhenTheMetadataIsBuilt) {
  try {
    buildWith(GetParam());
    FAIL() << "no MetaDataException";
  } catch (const MetaDataException& e) {
    EXPECT_EQ(e.what(), GetParam().message);
  }
}

// This text is appended to every expected message.
const std::string kAdvice =
    "; scaled values would divide by it. Give an upper scaling that is finite, not 0 and "
    "different from the lower scaling, or none.";

// Each quantity is refused both with an upper scaling of 0 alone and with lower and upper scalings
// both 0. Either way the rule gives range 0.
INSTANTIATE_TEST_SUITE_P(
    Scalings, ZeroRangeScaling,
    ::testing::Values(
        RefusedScaling{"ConstraintUpperZeroAlone", ScaledQuantity::CONSTRAINT, std::nullopt, 0.0,
                       "MetaDataException: the scaling of the constraint on model variable 0 at "
                       "normalised stage time 0.5 has the range 0 (lower scaling none, "
                       "upper scaling 0)" +
                           kAdvice},
        RefusedScaling{"ConstraintLowerEqualsUpperEqualsZero", ScaledQuantity::CONSTRAINT, 0.0, 0.0,
                       "MetaDataException: the scaling of the constraint on model variable 0 at "
                       "normalised stage time 0.5 has the range 0 (lower scaling 0, upper "
                       "scaling 0)" +
                           kAdvice},
        RefusedScaling{"ObjectiveUpperZeroAlone", ScaledQuantity::OBJECTIVE, std::nullopt, 0.0,
                       "MetaDataException: the scaling of the constraint on model variable 0 at "
                       "normalised stage time 1 has the range 0 (lower scaling none, "
                       "upper scaling 0)" +
                           kAdvice},
        RefusedScaling{"DecisionVariableUpperZeroAlone", ScaledQuantity::DECISION_VARIABLE,
                       std::nullopt, 0.0,
                       "MetaDataException: the scaling of decision variable 0 (model variable "
                       "'p') has the range 0 (lower scaling none, upper scaling "
                       "0)" +
                           kAdvice},
        RefusedScaling{"DecisionVariableLowerEqualsUpperEqualsZero",
                       ScaledQuantity::DECISION_VARIABLE, 0.0, 0.0,
                       "MetaDataException: the scaling of decision variable 0 (model variable "
                       "'p') has the range 0 (lower scaling 0, upper scaling 0)" +
                           kAdvice}),
    [](const ::testing::TestParamInfo<RefusedScaling>& info) {
      // The case name becomes the test name.
      return std::string(info.param.name);
    });

}  // namespace
