// The integrator factory: its decision table over integrator type,
// integration order and Lumo sensitivity strategy, with the products run on
// a small problem (so that what they integrate, and where their progress
// goes, is observed), the refusals with their texts and their order against
// metadata and option errors.
//
// Problem: kit model "decay", x' = -p x over T = 1 with p = 1 a one-piece
// control with sensitivities: after a run with sensitivities the
// metadata's sensitivity dx(1)/dp = -x(1) = -e^-1; without them it stays 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "StageRecords.hpp"
#include "TestSupport.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/IntegratorFactory.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/MetaDataException.hpp"

namespace {

// Both integrators reach e^-1 far closer than this at their default
// tolerances (1e-5 and 1e-6).
constexpr double kAccuracy = 1e-4;

// Builds the stage record that both the integrator factory and the metadata factory read: the
// named kit model, one control from stage_records with the single value 1.0, and a duration record
// of 1.0. Only the metadata-error test passes another model ("switched").
FactoryInput::IntegratorMetaDataInput decayStage(const std::string& model = "decay") {
  FactoryInput::IntegratorMetaDataInput s;
  s.eso = kit_test::loadModel(model);
  s.controls = {stage_records::piecewiseControl(1, {1.0}, 1.0)};
  s.duration = stage_records::durationRecord(1.0);
  return s;
}

// Each call builds a fresh decay stage, so no two cases share metadata. The strategy defaults to
// FAST_SENSITIVITIES, so only the cases about the strategy name one.
FactoryInput::IntegratorInput input(IntegratorType type, IntegrationOrder order,
                                    LumoSensitivityStrategy strategy = FAST_SENSITIVITIES) {
  FactoryInput::IntegratorInput in;
  in.type = type;
  in.order = order;
  in.sensitivityStrategy = strategy;
  in.integratorMetaData = decayStage();
  return in;
}

// What the factory builds.
enum class Product {
  FORWARD_LUMO,          // ForwardIntegratorLumo, not a reverse one
  REVERSE_LUMO,          // ReverseIntegratorLumo, first order
  SECOND_ORDER_LUMO,     // Rev2ndOrdIntegratorLumo
  IDAS,                  // ForwardIntegratorIdas
};

// One row of the decision table. The name is also the gtest parameter name, through the lambda at
// the end of the instantiation.
struct TableCase {
  const char* name;
  IntegratorType type;
  IntegrationOrder order;
  LumoSensitivityStrategy strategy;
  Product product;
  bool sensitivities;  // the product integrates them
};

// gtest prints a parameter with this function in failure output, so a failing row shows its name
// rather than its bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

// The product's kind, and the Lumo options' integration order (-1 for IDAS).
void expectProduct(const std::shared_ptr<GenericIntegrator>& integrator, Product product,
                   IntegrationOrder order) {
  ASSERT_NE(integrator, nullptr);
  // A dynamic_cast yields nullptr when the product does not derive from that class. This lets one
  // product be tested against all three Lumo kinds at once.
  auto* lumo = dynamic_cast<ForwardIntegratorLumo*>(integrator.get());
  auto* reverse = dynamic_cast<ReverseIntegratorLumo*>(integrator.get());
  auto* second = dynamic_cast<Rev2ndOrdIntegratorLumo*>(integrator.get());
  switch (product) {
    case Product::FORWARD_LUMO:
      ASSERT_NE(lumo, nullptr);
      // A forward Lumo product must not also be a reverse one. So FORWARD_LUMO also fails if a
      // reverse integrator comes back.
      EXPECT_EQ(reverse, nullptr);
      // Only the forward product is checked against the input's order (ZEROTH or FIRST_FORWARD).
      // The reverse products are checked against fixed constants, whatever order was passed.
      EXPECT_EQ(lumo->getOptions().integrationOrder, static_cast<int>(order));
      break;
    case Product::REVERSE_LUMO:
      ASSERT_NE(reverse, nullptr);
      EXPECT_EQ(second, nullptr);
      EXPECT_FALSE(reverse->isSecondOrder());
      EXPECT_EQ(reverse->getOptions().integrationOrder, static_cast<int>(FIRST_REVERSE));
      break;
    case Product::SECOND_ORDER_LUMO:
      ASSERT_NE(second, nullptr);
      EXPECT_TRUE(second->isSecondOrder());
      EXPECT_EQ(second->getOptions().integrationOrder, static_cast<int>(SECOND_REVERSE));
      break;
    case Product::IDAS:
      // For IDAS only the class is checked. The input's order is not compared with anything here.
      EXPECT_NE(dynamic_cast<ForwardIntegratorIdas*>(integrator.get()), nullptr);
      break;
  }
}

class FactoryDecisionTable : public ::testing::TestWithParam<TableCase> {};

// Each product runs on decay with the factory's logger: one "." for the one
// grid step forward (and one backward for a reverse integrator), and the
// sensitivities it integrates, or none at all (a run without sensitivities
// hands the metadata an empty sensitivity matrix).
TEST_P(FactoryDecisionTable, BuildsTheIntegratorOfTheTypeAndOrder) {
  // Each row gets its own factory and capturing logger, so the progress text compared below holds
  // only this run's output.
  const TableCase& c = GetParam();
  IntegratorFactory factory;
  testsupport::CapturingLogger log;
  factory.setLogger(log.logger);
  const std::shared_ptr<GenericIntegrator> integrator =
      factory.createGenericIntegrator(input(c.type, c.order, c.strategy));
  expectProduct(integrator, c.product, c.order);

  // The captured log is streamed into the failure message, so a failed solve shows how far the
  // integrator got.
  ASSERT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED) << log.text();
  const bool reverse = c.product == Product::REVERSE_LUMO || c.product == Product::SECOND_ORDER_LUMO;
  // Forward products write one ".\n"; reverse products write two: one for the forward sweep and
  // one for the backward sweep over the single grid step.
  EXPECT_EQ(log.text(), reverse ? ".\n.\n" : ".\n");
  // Every product, including the reverse ones, must be a GenericIntegratorForward. The
  // sensitivities are read back from its metadata after the solve.
  auto* forward = dynamic_cast<GenericIntegratorForward*>(integrator.get());
  ASSERT_NE(forward, nullptr);
  const std::vector<double> s = forward->getIntegratorMetaData()->getSensitivities();
  if (!c.sensitivities) {
    EXPECT_TRUE(s.empty());
    return;
  }
  // The control's single value is the only sensitivity parameter, so there is one entry. It must
  // be within 1e-4 of -e^-1 ≈ -0.36788.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NEAR(s[0], -std::exp(-1.0), kAccuracy);
}

// An order cast from 4, outside the named orders. The IDAS row accepts it and integrates
// sensitivities; the LUMO and LIMEX refusal rows reject it.
const IntegrationOrder kBeyondSecondReverse = static_cast<IntegrationOrder>(4);

// The rows show that the strategy matters only to Lumo. IdasFirstForward integrates sensitivities
// with NO_SENSITIVITIES, while LumoZerothWithoutStrategy is accepted because ZEROTH needs no
// strategy.
INSTANTIATE_TEST_SUITE_P(
    TypesAndOrders, FactoryDecisionTable,
    ::testing::Values(
        TableCase{"LumoZeroth", LUMO, ZEROTH, FAST_SENSITIVITIES, Product::FORWARD_LUMO, false},
        TableCase{"LumoZerothWithoutStrategy", LUMO, ZEROTH, NO_SENSITIVITIES,
                  Product::FORWARD_LUMO, false},
        TableCase{"LumoFirstForward", LUMO, FIRST_FORWARD, FAST_SENSITIVITIES,
                  Product::FORWARD_LUMO, true},
        TableCase{"LumoFirstForwardErrorControlled", LUMO, FIRST_FORWARD,
                  ERROR_CONTROLLED_SENSITIVITIES, Product::FORWARD_LUMO, true},
        TableCase{"LumoFirstReverse", LUMO, FIRST_REVERSE, FAST_SENSITIVITIES,
                  Product::REVERSE_LUMO, true},
        TableCase{"LumoSecondReverse", LUMO, SECOND_REVERSE, ERROR_CONTROLLED_SENSITIVITIES,
                  Product::SECOND_ORDER_LUMO, true},
        TableCase{"IdasZeroth", IDAS, ZEROTH, FAST_SENSITIVITIES, Product::IDAS, false},
        TableCase{"IdasFirstForward", IDAS, FIRST_FORWARD, NO_SENSITIVITIES, Product::IDAS, true},
        TableCase{"IdasFirstReverse", IDAS, FIRST_REVERSE, FAST_SENSITIVITIES, Product::IDAS,
                  true},
        TableCase{"IdasBeyondSecondReverse", IDAS, kBeyondSecondReverse, FAST_SENSITIVITIES,
                  Product::IDAS, true}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// ------------------------------------------------------------ refusals

struct RefusalCase {
  const char* name;
  // Called with a fresh factory inside the try. It is expected to throw; returning normally fails
  // the test.
  std::function<void(IntegratorFactory&)> build;
  // The exact what() text, compared with EXPECT_STREQ.
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FactoryRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Only IntegratorInputException is caught. Any other exception type leaves the test body, and
// gtest reports it as an error, so a wrong exception class also fails.
TEST_P(FactoryRefusal, RaisesIntegratorInputExceptionWithItsText) {
  IntegratorFactory factory;
  try {
    GetParam().build(factory);
    FAIL() << "no error";
  } catch (const IntegratorInputException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

// The lambda captures by value, so it stays valid after generic returns. The input and its stage
// are built only when the lambda runs, inside the test's try.
std::function<void(IntegratorFactory&)> generic(IntegratorType type, IntegrationOrder order,
                                                LumoSensitivityStrategy strategy =
                                                    FAST_SENSITIVITIES) {
  return [=](IntegratorFactory& f) { f.createGenericIntegrator(input(type, order, strategy)); };
}

// Metadata for the direct calls to createFirstOrderIntegrator, built from the same decay stage as
// the inputs.
std::shared_ptr<IntegratorMetaData> firstOrderMetaData() {
  return IntegratorMetaDataFactory().createIntegratorMetaData(decayStage());
}

// Second-order metadata for createSecondOrderIntegrator, from the same decay stage.
std::shared_ptr<IntegratorMetaData2ndOrder> secondOrderMetaData() {
  return IntegratorMetaDataFactory().createIntegratorMetaData2ndOrder(decayStage());
}

const char* const kUnsupportedOrder = "LUMO received an unsupported integration order.";
const char* const kNeedsLumo = "SECOND_REVERSE requires LUMO.";
const char* const kNoLimex = "LIMEX is not available; use LUMO or IDAS.";

// The rows fix which check wins. SECOND_REVERSE is refused as needing LUMO for both IDAS and
// LIMEX, before the LIMEX refusal. Every other LIMEX order, including 4, gets kNoLimex. An unknown
// type prints its number, here 7.
INSTANTIATE_TEST_SUITE_P(
    Combinations, FactoryRefusal,
    ::testing::Values(
        RefusalCase{"LumoBeyondSecondReverse", generic(LUMO, kBeyondSecondReverse),
                    kUnsupportedOrder},
        RefusalCase{"LumoFirstForwardWithoutStrategy",
                    generic(LUMO, FIRST_FORWARD, NO_SENSITIVITIES),
                    "FIRST_FORWARD requires a Lumo sensitivity strategy."},
        RefusalCase{"LumoFirstReverseWithoutStrategy",
                    generic(LUMO, FIRST_REVERSE, NO_SENSITIVITIES),
                    "FIRST_REVERSE requires a Lumo sensitivity strategy."},
        RefusalCase{"LumoSecondReverseWithoutStrategy",
                    generic(LUMO, SECOND_REVERSE, NO_SENSITIVITIES),
                    "SECOND_REVERSE requires a Lumo sensitivity strategy."},
        RefusalCase{"IdasSecondReverse", generic(IDAS, SECOND_REVERSE), kNeedsLumo},
        RefusalCase{"LimexSecondReverse", generic(LIMEX, SECOND_REVERSE), kNeedsLumo},
        RefusalCase{"LimexZeroth", generic(LIMEX, ZEROTH), kNoLimex},
        RefusalCase{"LimexFirstForward", generic(LIMEX, FIRST_FORWARD), kNoLimex},
        RefusalCase{"LimexFirstReverse", generic(LIMEX, FIRST_REVERSE), kNoLimex},
        RefusalCase{"LimexBeyondSecondReverse", generic(LIMEX, kBeyondSecondReverse), kNoLimex},
        RefusalCase{"UnknownType", generic(static_cast<IntegratorType>(7), FIRST_FORWARD),
                    "Unknown integrator type 7; use LUMO or IDAS."},
        RefusalCase{"FirstOrderLumoSecondReverse",
                    [](IntegratorFactory& f) {
                      // The first-order creator refuses SECOND_REVERSE with the generic
                      // unsupported-order text, not the SECOND_REVERSE one.
                      f.createFirstOrderIntegrator(input(LUMO, SECOND_REVERSE),
                                                   firstOrderMetaData());
                    },
                    kUnsupportedOrder},
        RefusalCase{"FirstOrderLimex",
                    [](IntegratorFactory& f) {
                      f.createFirstOrderIntegrator(input(LIMEX, FIRST_FORWARD),
                                                   firstOrderMetaData());
                    },
                    kNoLimex},
        RefusalCase{"SecondOrderIdas",
                    [](IntegratorFactory& f) {
                      // The input's order is ZEROTH, yet the second-order creator still refuses
                      // IDAS with kNeedsLumo.
                      f.createSecondOrderIntegrator(input(IDAS, ZEROTH), secondOrderMetaData());
                    },
                    kNeedsLumo}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The metadata is built before the type is examined: its input errors come
// first (here a model with conditions, which the metadata factory refuses).
TEST(IntegratorFactory, MetaDataErrorsComeBeforeTheRefusalOfTheType) {
  // The combinations run here would all be refused by type, since LIMEX is never available and
  // IDAS cannot take SECOND_REVERSE. A ModelHasConditionsException therefore shows that the
  // metadata was built before the type check.
  for (IntegrationOrder order : {ZEROTH, FIRST_FORWARD, SECOND_REVERSE}) {
    for (IntegratorType type : {LIMEX, IDAS}) {
      if (type == IDAS && order != SECOND_REVERSE)
        continue;  // IDAS accepts the other orders
      FactoryInput::IntegratorInput in = input(type, order);
      // Only the stage is swapped. Type, order and strategy stay as input() set them.
      in.integratorMetaData = decayStage("switched");
      EXPECT_THROW(IntegratorFactory().createGenericIntegrator(in), ModelHasConditionsException)
          << "type " << type << ", order " << order;
    }
  }
}

// Option errors against strategy refusals: the forward creator reads the
// options first, the reverse creators check the strategy first.
TEST(IntegratorFactory, OptionsAreReadBeforeOrAfterTheStrategyCheckPerCreator) {
  // FIRST_FORWARD with NO_SENSITIVITIES alone would be refused, as the refusal table shows. The
  // unreadable timeout must be reported instead.
  FactoryInput::IntegratorInput forward = input(LUMO, FIRST_FORWARD, NO_SENSITIVITIES);
  forward.integratorOptions = {{"timeout", "soon"}};
  try {
    IntegratorFactory().createGenericIntegrator(forward);
    FAIL() << "no error";
  } catch (const IntegratorInputException&) {
    FAIL() << "the strategy was checked before the options";
  } catch (const InputException& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid numeric Lumo option 'timeout': 'soon'; expected a number within the "
                 "range of a double (seconds; 0 or below: no limit), written whole with a "
                 "decimal point.");
  }
  // Same bad option and missing strategy, but the reverse creator reports the strategy and never
  // gets to the options.
  FactoryInput::IntegratorInput reverse = input(LUMO, FIRST_REVERSE, NO_SENSITIVITIES);
  reverse.integratorOptions = forward.integratorOptions;
  try {
    IntegratorFactory().createGenericIntegrator(reverse);
    FAIL() << "no error";
  } catch (const IntegratorInputException& e) {
    EXPECT_STREQ(e.what(), "FIRST_REVERSE requires a Lumo sensitivity strategy.");
  }
}

// The options reach the integrator; the second-order creator ignores the
// input's order.
TEST(IntegratorFactory, OptionsReachTheIntegrators) {
  // The order is ZEROTH, but the second-order creator is called directly, so this also checks that
  // the input's order is ignored there.
  FactoryInput::IntegratorInput in = input(LUMO, ZEROTH);
  // " 0.25 " carries blanks around the number and must still read as 0.25.
  in.integratorOptions = {{"absolute tolerance", "1e-9"}, {"initial stepsize", " 0.25 "}};
  in.orderDependentSafety = 1.5;
  IntegratorFactory factory;
  const std::shared_ptr<GenericIntegratorReverse> second =
      factory.createSecondOrderIntegrator(in, secondOrderMetaData());
  auto* lumo = dynamic_cast<Rev2ndOrdIntegratorLumo*>(second.get());
  ASSERT_NE(lumo, nullptr);
  EXPECT_EQ(lumo->getOptions().absoluteTolerance, 1e-9);
  EXPECT_EQ(lumo->getOptions().initialStepSize, 0.25);
  EXPECT_EQ(lumo->getOptions().orderDependentSafety, 1.5);
  EXPECT_EQ(lumo->getOptions().integrationOrder, static_cast<int>(SECOND_REVERSE));

  // The same input is reused: the type, order and options change, while orderDependentSafety stays
  // 1.5 without being checked for IDAS.
  in.type = IDAS;
  in.order = FIRST_FORWARD;
  in.integratorOptions = {{"relative tolerance", "1e-9"}, {"forward sensitivity method",
                                                           "simultaneous"}};
  const std::shared_ptr<GenericIntegrator> idas =
      factory.createFirstOrderIntegrator(in, firstOrderMetaData());
  auto* adapter = dynamic_cast<ForwardIntegratorIdas*>(idas.get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->getOptions().relativeTolerance, 1e-9);
  EXPECT_EQ(adapter->getOptions().sensMethod, IdasOptions::SIMULTANEOUS);
}

}  // namespace
