// Stage mappings: translation of equation indices forwards and backwards,
// their composition along a chain, the factory, and the transfer of values
// and sensitivities between two stages.

#include <gtest/gtest.h>

#include <cmath>

#include "ChainProblems.hpp"
#include "metadata/integrator/MappingFactory.hpp"
#include "metadata/integrator/MetaDataException.hpp"

using namespace ms_test;

namespace {

using IndexMap = std::map<unsigned, unsigned>;

// RK4 with 20 sub-steps over one step of exponent 0.7.
constexpr double kTolerance = 1e-7;

// Wraps the index maps in a SingleShootingMapping and returns it as the base Mapping, so the tests
// call the translation through the base interface.
std::shared_ptr<Mapping> singleShooting(IndexMap variables, IndexMap equations) {
  auto mapping = std::make_shared<SingleShootingMapping>();
  mapping->setIndexMaps(std::move(variables), std::move(equations));
  return mapping;
}

// One parameterized translation case. The name becomes the test's suffix, and forward picks
// mapEquationIndicesForward over mapEquationIndicesBackward. The argument map goes in and the
// expected map should come out.
struct TranslationCase {
  const char* name;
  bool forward;
  IndexMap argument;
  IndexMap expected;
};

class EquationTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(EquationTranslation, SingleShootingMapping) {
  const TranslationCase& c = GetParam();
  // The equation map sends stage-0 equation 0 to 2 and 1 to 0. Forward keeps each argument key and
  // replaces its value by that value's target, so {5:1} gives {5:0}. Backward keys the result by
  // the argument's value and gives the source equation mapping to it, so {5:2} gives {2:0}.
  std::shared_ptr<Mapping> mapping = singleShooting({}, {{0, 2}, {1, 0}});
  const IndexMap result = c.forward ? mapping->mapEquationIndicesForward(c.argument)
                                    : mapping->mapEquationIndicesBackward(c.argument);
  EXPECT_EQ(result, c.expected);
}

// Entries whose value has no target (forward 7) or no source (backward 1) are dropped. In the
// forward case of several, {3:0, 4:1, 6:9} keeps only 3 and 4, as {3:2, 4:0}.
INSTANTIATE_TEST_SUITE_P(
    IndexMaps, EquationTranslation,
    ::testing::Values(
        TranslationCase{"ForwardKeepsKeys", true, {{5, 1}}, {{5, 0}}},
        TranslationCase{"BackwardKeysByValue", false, {{5, 2}}, {{2, 0}}},
        TranslationCase{"ForwardDropsUnmapped", true, {{5, 7}}, {}},
        TranslationCase{"BackwardDropsUnmapped", false, {{5, 1}}, {}},
        TranslationCase{"BackwardOfIdentityIsInverse", false, {{0, 0}, {2, 2}}, {{0, 1}, {2, 0}}},
        TranslationCase{"ForwardOfSeveral", true, {{3, 0}, {4, 1}, {6, 9}}, {{3, 2}, {4, 0}}}),
    [](const ::testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

// A MultipleShootingMapping with index maps set still translates nothing in either direction and
// reports an empty equation map. For single shooting, only the equation map decides emptiness and
// the variable map does not.
TEST(Mapping, MultipleShootingTranslatesNothing) {
  MultipleShootingMapping mapping;
  mapping.setIndexMaps({{0, 0}}, {{0, 0}});
  EXPECT_TRUE(mapping.mapEquationIndicesForward({{0, 0}}).empty());
  EXPECT_TRUE(mapping.mapEquationIndicesBackward({{0, 0}}).empty());
  EXPECT_TRUE(mapping.isEquationIndexMapEmpty());
  EXPECT_TRUE(singleShooting({{0, 0}}, {}).get()->isEquationIndexMapEmpty());
  EXPECT_FALSE(singleShooting({}, {{0, 0}}).get()->isEquationIndexMapEmpty());
}

// With equal start and end stages the result is the identity over the given equation count,
// whatever the mappings say. A count of 0 gives an empty map.
TEST(ComposeEquationIndexMaps, SameStageIsIdentity) {
  const std::vector<std::shared_ptr<Mapping>> mappings = {singleShooting({}, {{0, 1}, {1, 0}})};
  EXPECT_EQ(composeEquationIndexMaps(3, mappings, 1, 1), (IndexMap{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(composeEquationIndexMaps(0, mappings, 0, 0), IndexMap{});
}

// One mapping links stage 0 and stage 1. Going down the chain uses the equation map as it stands;
// going up inverts it.
TEST(ComposeEquationIndexMaps, OneStepEitherWay) {
  const std::vector<std::shared_ptr<Mapping>> mappings = {singleShooting({}, {{0, 2}, {1, 0}})};
  // Stage 0 -> stage 1: equations 0 and 1 go to 2 and 0; 2 has no target.
  EXPECT_EQ(composeEquationIndexMaps(3, mappings, 0, 1), (IndexMap{{0, 2}, {1, 0}}));
  // Stage 1 -> stage 0: the inverse.
  EXPECT_EQ(composeEquationIndexMaps(3, mappings, 1, 0), (IndexMap{{0, 1}, {2, 0}}));
}

TEST(ComposeEquationIndexMaps, KeysStayEquationsOfTheStartingStage) {
  // Two swaps: stage 2 equation 0 is stage 1 equation 1 is stage 0 equation
  // 0, so the composed maps are identities, in both directions.
  const std::vector<std::shared_ptr<Mapping>> mappings = {singleShooting({}, {{0, 1}, {1, 0}}),
                                                          singleShooting({}, {{0, 1}, {1, 0}})};
  // The keys are equations of the starting stage, whichever direction the chain is walked.
  EXPECT_EQ(composeEquationIndexMaps(2, mappings, 2, 0), (IndexMap{{0, 0}, {1, 1}}));
  EXPECT_EQ(composeEquationIndexMaps(2, mappings, 0, 2), (IndexMap{{0, 0}, {1, 1}}));
  // A shift then a swap: 0 -> 1 -> 0 and 1 -> 2 (no further target).
  const std::vector<std::shared_ptr<Mapping>> shifted = {singleShooting({}, {{0, 1}, {1, 2}}),
                                                         singleShooting({}, {{1, 0}, {0, 1}})};
  // Forward: 0 goes to 1 and then to 0. 1 goes to 2, which the second mapping does not name, so it
  // drops. Backward: stage 2 equation 1 comes from stage 1 equation 0, which no equation of stage
  // 0 reaches, so only {0:0} is left.
  EXPECT_EQ(composeEquationIndexMaps(2, shifted, 0, 2), (IndexMap{{0, 0}}));
  EXPECT_EQ(composeEquationIndexMaps(2, shifted, 2, 0), (IndexMap{{0, 0}}));
}

TEST(ComposeEquationIndexMaps, MissingMappingIsAnError) {
  // Asking for stage 1 to stage 0 with no mappings at all throws instead of giving an empty map.
  EXPECT_THROW(composeEquationIndexMaps(1, {}, 1, 0), MetaDataException);
}

// Mapping type 0 builds single shooting and 1 builds multiple shooting. The unknown type 7 still
// fills its slot, with a null pointer, so the result keeps one entry per input.
TEST(MappingFactory, BuildsByType) {
  MappingFactory factory;
  FactoryInput::MappingInput single = identityMapping(2, 0);
  FactoryInput::MappingInput multiple = identityMapping(2, 1);
  FactoryInput::MappingInput unknown = identityMapping(2, 7);
  const auto mappings = factory.createMappings({single, multiple, unknown});
  ASSERT_EQ(mappings.size(), 3u);
  auto first = std::dynamic_pointer_cast<SingleShootingMapping>(mappings[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->getVariableIndexMap(), (IndexMap{{0, 0}, {1, 1}}));
  EXPECT_EQ(first->getEquationIndexMap(), (IndexMap{{0, 0}, {1, 1}}));
  EXPECT_TRUE(std::dynamic_pointer_cast<MultipleShootingMapping>(mappings[1]));
  EXPECT_FALSE(mappings[2]);
}

// Two decay stages: stage 0 with x0 and p1 (sensitivities), stage 1 with p2.
struct TwoStages {
  // Two decay stages. Only the first is integrated, so doMapping has an end state and
  // sensitivities to carry.
  std::shared_ptr<IntegratorSingleStageMetaData> first, second;
};

// Stage 0 starts at 1.5 with control 0.7 for duration 1 and is integrated with sensitivities in 20
// sub-steps. With the flag, stage 1 gets its own initial value record of 4.0.
TwoStages integratedFirstStage(bool userInitialValueInSecond) {
  IntegratorMetaDataFactory factory;
  TwoStages s;
  s.first = factory.createIntegratorSingleStageMetaData(
      stage(loadModel("decay"), {piecewiseControl(1, {0.7}, 1.0)}, {initialValueRecord(0, 1.5)},
            durationRecord(1.0)));
  std::vector<FactoryInput::ParameterInput> initial;
  if (userInitialValueInSecond)
    initial.push_back(initialValueRecord(0, 4.0));
  s.second = factory.createIntegratorSingleStageMetaData(
      stage(loadModel("decay"), {piecewiseControl(1, {0.3}, 1.0)}, initial, durationRecord(1.0)));
  FixedStepIntegrator integrator(s.first, 20);
  integrator.integrateForward(true);
  return s;
}

TEST(SingleShootingMapping, CarriesValuesAndSensitivities) {
  TwoStages s = integratedFirstStage(false);
  auto mapping = singleShooting({{0, 0}}, {{0, 0}});
  std::vector<double> M;
  mapping->doMapping(s.first, s.second, M);
  // x(1) = 1.5 exp(-0.7) ≈ 0.7449. Stage 1's initial value must take this value.
  const double x = 1.5 * std::exp(-0.7);
  std::vector<std::shared_ptr<InitialValueParameter>> initial;
  s.second->getInitialValueParameters(initial);
  EXPECT_NEAR(initial.front()->getValue(), x, kTolerance);
  ASSERT_EQ(M.size(), 2u);  // one row, columns x0 and p1
  // dx/dx0 = exp(-0.7) = x/1.5 and dx/dp1 = -T x with T = 1. These are the two columns of the
  // single mapped row.
  EXPECT_NEAR(M[0], x / 1.5, kTolerance);
  EXPECT_NEAR(M[1], -x, kTolerance);
}

TEST(SingleShootingMapping, EmptyVariableMapGivesZeroColumns) {
  TwoStages s = integratedFirstStage(false);
  auto mapping = singleShooting({}, {});
  std::vector<double> M;
  mapping->doMapping(s.first, s.second, M);
  // Even with nothing mapped, M is sized for stage 0's two sensitivity columns and filled with
  // zeros.
  EXPECT_EQ(M, std::vector<double>(2, 0.0));
}

// A user initial value in the target stage wins. The carried value is not written, its
// sensitivities are zero, and doMapping empties the mapping's variable map.
TEST(SingleShootingMapping, UserInitialValueStopsTheCarry) {
  TwoStages s = integratedFirstStage(true);
  auto mapping = std::make_shared<SingleShootingMapping>();
  mapping->setIndexMaps({{0, 0}}, {{0, 0}});
  std::vector<double> M;
  mapping->doMapping(s.first, s.second, M);
  std::vector<std::shared_ptr<InitialValueParameter>> initial;
  s.second->getInitialValueParameters(initial);
  EXPECT_DOUBLE_EQ(initial.front()->getValue(), 4.0);  // the user's value stays
  EXPECT_EQ(M, std::vector<double>(2, 0.0));
  EXPECT_TRUE(mapping->getVariableIndexMap().empty());  // no longer carried
}

// With no sensitivity parameters in stage 0, doMapping leaves the column count to the M it is
// given. It only permutes or zeroes rows by the variable map.
TEST(SingleShootingMapping, WithoutSensitivitiesTheEarlierColumnsFollowTheVariableMap) {
  IntegratorMetaDataFactory factory;
  // A first stage without sensitivity parameters: the drivers hand every
  // integrated stage its sensitivity columns, zero or not, so only a stage
  // without any holds none.
  auto first = factory.createIntegratorSingleStageMetaData(
      stage(loadModel("pair"), {piecewiseControl(2, {0.7}, 1.0, FactoryInput::SENSITIVITY_NONE)},
            {initialValueRecord(0, 1.5, FactoryInput::SENSITIVITY_NONE)}, durationRecord(1.0)));
  auto second = factory.createIntegratorSingleStageMetaData(
      stage(loadModel("pair"), {piecewiseControl(2, {0.3}, 1.0)}, {}, durationRecord(1.0)));
  FixedStepIntegrator integrator(first, 20);
  integrator.integrateForward(false);
  // Two columns of two rows: the swap exchanges the rows, the values stay.
  auto swap = std::make_shared<SingleShootingMapping>();
  swap->setIndexMaps({{0, 1}, {1, 0}}, {});
  std::vector<double> M = {1.0, 2.0, 3.0, 4.0};
  swap->doMapping(first, second, M);
  // M holds two columns, [1,2] and [3,4]. The swap exchanges the two entries inside each column.
  // Unlike the user-initial-value case, the variable map is kept.
  EXPECT_EQ(M, (std::vector<double>{2.0, 1.0, 4.0, 3.0}));
  EXPECT_EQ(swap->getVariableIndexMap().size(), 2u);
  // Rows that nothing maps are zero.
  auto partial = std::make_shared<SingleShootingMapping>();
  partial->setIndexMaps({{1, 1}}, {});
  M = {1.0, 2.0, 3.0, 4.0};
  partial->doMapping(first, second, M);
  // Only target row 1 is named, by source 1, so row 0 of each column becomes 0.
  EXPECT_EQ(M, (std::vector<double>{0.0, 2.0, 0.0, 4.0}));
  // Nothing to carry: nothing changes.
  M.clear();
  swap->doMapping(first, second, M);
  // An empty M has no columns, so it stays empty.
  EXPECT_TRUE(M.empty());
}

TEST(SingleShootingMapping, VariableOutsideAModelIsRefused) {
  TwoStages s = integratedFirstStage(false);
  // Variable 9 does not exist in the one-state model, so doMapping throws.
  auto mapping = singleShooting({{0, 9}}, {});
  std::vector<double> M;
  EXPECT_THROW(mapping->doMapping(s.first, s.second, M), MetaDataException);
}

}  // namespace
