// The IDAS adapter through the real single-stage integration metadata on
// model-kit models: analytic solutions, piecewise-constant controls, a root
// of a switching function, a failing model evaluation, and IDAS against the
// Lumo integrator on the kit's DAE and on Robertson's kinetics.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "IdasTestSupport.hpp"
#include "KitStage.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorMultiStageMetaData.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/Parameter.hpp"

namespace {

using idas_test::idasOptions;
using kit_test::loadModel;
using idas_test::lumoOptions;

constexpr double kTight = 1e-10;
constexpr double kAccuracy = 1e-6;

struct Solved {
  GenericIntegrator::ResultFlag result = GenericIntegrator::INTEGRATION_FAILED;
  std::vector<double> states;
  std::vector<double> sensitivities;  // one block of n states per active parameter
  std::string log;
};

// Solves the stage once with the given integrator and reads the end point.
Solved solveWith(GenericIntegratorForward& integrator, IntegratorSingleStageMetaData& md) {
  idas_test::RecordingLogger log;
  integrator.setLogger(log.logger);
  Solved solved;
  solved.result = integrator.solve();
  solved.log = log.channel->text();
  std::shared_ptr<GenericEso> model = md.getGenericEso();
  solved.states.resize(static_cast<std::size_t>(model->getNumStates()));
  model->getStateValues(model->getNumStates(), solved.states.data());
  solved.sensitivities = md.getSensitivities();
  return solved;
}

Solved solveWithIdas(const KitStageSpec& spec, const IdasOptions& options, bool sensitivities,
                     std::shared_ptr<IntegratorSingleStageMetaData>* stage = nullptr) {
  std::shared_ptr<IntegratorSingleStageMetaData> md = makeKitStage(spec);
  if (stage != nullptr) *stage = md;
  ForwardIntegratorIdas idas(md, sensitivities, idas_test::blockInitialization(), options);
  return solveWith(idas, *md);
}

// x' = -p x, x(0) = 1, p = 2 on [0, 1]: x(1) = e^-2, dx(1)/dp = -e^-2; with p
// piecewise constant on two halves each half contributes -e^-2 / 2, and
// dx(1)/dx(0) = e^-2.
class IdasDecayThroughTheMetadata
    : public ::testing::TestWithParam<idas_test::SensitivityPath> {};

TEST_P(IdasDecayThroughTheMetadata, MatchesTheAnalyticSolution) {
  const double e = std::exp(-2.0);
  {
    KitStageSpec spec;
    spec.model = loadModel("decay");
    spec.gridPoints = {0.0, 0.25, 0.5, 1.0};
    spec.parameters = {{"p", 2.0, 0}};
    const Solved r = solveWithIdas(spec, idasOptions(kTight, GetParam()), true);
    ASSERT_EQ(r.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << r.log;
    EXPECT_NEAR(r.states[0], e, kAccuracy);
    ASSERT_EQ(r.sensitivities.size(), 1u);
    EXPECT_NEAR(r.sensitivities[0], -e, kAccuracy);
    EXPECT_EQ(r.log, "...\n");
  }
  {
    KitStageSpec spec;
    spec.model = loadModel("decay");
    spec.parameters = {{"p", 2.0, 2}};
    spec.initialValueSensitivities = {"x"};
    const Solved r = solveWithIdas(spec, idasOptions(kTight, GetParam()), true);
    ASSERT_EQ(r.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << r.log;
    EXPECT_NEAR(r.states[0], e, kAccuracy);
    ASSERT_EQ(r.sensitivities.size(), 3u);
    EXPECT_NEAR(r.sensitivities[0], e, kAccuracy);
    EXPECT_NEAR(r.sensitivities[1], -0.5 * e, kAccuracy);
    EXPECT_NEAR(r.sensitivities[2], -0.5 * e, kAccuracy);
  }
}

INSTANTIATE_TEST_SUITE_P(SensitivityPaths, IdasDecayThroughTheMetadata,
                         ::testing::ValuesIn(idas_test::kSensitivityPaths),
                         [](const ::testing::TestParamInfo<idas_test::SensitivityPath>& info) {
                           return std::string(info.param.name);
                         });

// p = 2 on the first half and 5 on the second: x(1) = exp(-(1 + 2.5)),
// dx(1)/dp_k = -x(1) / 2 for both pieces. Each piece is integrated with its
// own value only.
TEST(IdasThroughTheMetadata, EachControlPieceActsOnItsOwnIntervalOnly) {
  KitStageSpec spec;
  spec.model = loadModel("decay");
  spec.gridPoints = {0.0, 0.2, 0.5, 0.7, 1.0};
  spec.parameters = {{"p", 2.0, 2}};
  std::shared_ptr<IntegratorSingleStageMetaData> md = makeKitStage(spec);
  std::vector<std::shared_ptr<Parameter>> pieces;
  md->getControls()[0].getGridParameters(pieces, 0);
  ASSERT_EQ(pieces.size(), 2u);
  pieces[1]->setValue(5.0);
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), idasOptions(kTight));
  const Solved r = solveWith(idas, *md);
  ASSERT_EQ(r.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << r.log;
  const double x = std::exp(-3.5);
  EXPECT_NEAR(r.states[0], x, kAccuracy * x);
  ASSERT_EQ(r.sensitivities.size(), 2u);
  EXPECT_NEAR(r.sensitivities[0], -0.5 * x, kAccuracy * x);
  EXPECT_NEAR(r.sensitivities[1], -0.5 * x, kAccuracy * x);
}

// x' = -2x until x = 0.5 at ln 2 / 2, then x' = -x: the metadata switches the
// condition at the root and the stage goes on to x(1) = 0.5 exp(-(1 - ln 2 / 2)).
TEST(IdasThroughTheMetadata, SwitchesTheConditionAtTheRootAndGoesOn) {
  KitStageSpec spec;
  spec.model = loadModel("idas_decay_switch");
  spec.gridPoints = {0.0, 0.5, 1.0};
  const Solved r = solveWithIdas(spec, idasOptions(kTight), false);
  ASSERT_EQ(r.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << r.log;
  const double rootTime = std::log(2.0) / 2.0;
  EXPECT_NEAR(r.states[0], 0.5 * std::exp(-(1.0 - rootTime)), kAccuracy);
  EXPECT_NE(r.log.find("A ROOT WAS FOUND!!!\n"), std::string::npos) << r.log;
  int condition = -1;
  spec.model->getConditions(1, &condition);
  EXPECT_EQ(condition, 0);
}

// x' = -2 sqrt(x) reaches x = 0 at t = 1; past it the residual is not a
// number and the metadata raises its model-evaluation error inside IDAS's
// residual callback. The driver logs the error's text and fails the stage.
TEST(IdasThroughTheMetadata, AModelEvaluationErrorFailsTheStageWithItsText) {
  KitStageSpec spec;
  spec.model = loadModel("nan");
  spec.duration = 3.0;
  const Solved r = solveWithIdas(spec, idasOptions(1e-6), false);
  EXPECT_EQ(r.result, GenericIntegrator::INTEGRATION_FAILED);
  const std::size_t error = r.log.find("MetaDataException: Eso evaluation failed.\n");
  ASSERT_NE(error, std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Failed on first stage. \n", error), std::string::npos) << r.log;
}

// Two decay stages joined by the identity mapping: x' = -2x for 1, then
// x' = -x for 0.5, so x = exp(-2.5) at the end. The chain's sensitivities
// (with respect to x(0) and both rates) agree with Lumo's on the same chain.
TEST(IdasThroughTheMetadata, IntegratesAChainOfStages) {
  auto decayStage = [](double rate, double duration, bool withInitialValue) {
    FactoryInput::IntegratorMetaDataInput stage;
    stage.eso = loadModel("decay");
    FactoryInput::ParameterInput p;
    p.type = FactoryInput::PARAMETER_CONTROL;
    p.sensType = FactoryInput::SENSITIVITY_FULL;
    p.esoIndex = stage.eso->getVariableIndex("p");
    p.lowerBound = -10.0;
    p.upperBound = 10.0;
    FactoryInput::ParameterizationGridInput grid;
    grid.timePoints = {0.0, 1.0};
    grid.values = {rate};
    grid.duration = duration;
    p.grids = {grid};
    stage.controls = {p};
    if (withInitialValue) {
      FactoryInput::ParameterInput x0;
      x0.type = FactoryInput::PARAMETER_INITIAL_VALUE;
      x0.sensType = FactoryInput::SENSITIVITY_FULL;
      x0.esoIndex = 0;
      x0.value = 1.0;
      x0.lowerBound = -10.0;
      x0.upperBound = 10.0;
      stage.initialValues = {x0};
    }
    stage.duration.type = FactoryInput::PARAMETER_DURATION;
    stage.duration.sensType = FactoryInput::SENSITIVITY_NONE;
    stage.duration.value = duration;
    stage.duration.lowerBound = 0.1;
    stage.duration.upperBound = 10.0;
    return stage;
  };
  FactoryInput::IntegratorMetaDataInput container;
  container.stages = {decayStage(2.0, 1.0, true), decayStage(1.0, 0.5, false)};
  FactoryInput::MappingInput mapping;
  mapping.variableIndexMap[0] = 0;
  mapping.equationIndexMap[0] = 0;
  container.mappings = {mapping};

  struct Run {
    std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> stages;
    std::shared_ptr<IntegratorMultiStageMetaData> chain;
    std::string log;
    GenericIntegrator::ResultFlag result;
  };
  auto run = [&](bool useIdas) {
    FactoryInput::IntegratorMetaDataInput input = container;
    for (FactoryInput::IntegratorMetaDataInput& stage : input.stages) stage.eso = loadModel("decay");
    IntegratorMetaDataFactory factory;
    Run r;
    r.stages = factory.createIntegratorSingleStageMetaDatas(input);
    r.chain = factory.createIntegratorMultiStageMetaData(input, r.stages);
    std::unique_ptr<GenericIntegratorForward> integrator;
    if (useIdas) {
      integrator = std::make_unique<ForwardIntegratorIdas>(
          r.chain, true, idas_test::blockInitialization(), idasOptions(kTight));
    } else {
      integrator = std::make_unique<ForwardIntegratorLumo>(
          r.chain, lumoOptions(kTight), idas_test::blockInitialization(), true);
    }
    idas_test::RecordingLogger log;
    integrator->setLogger(log.logger);
    r.result = integrator->solve();
    r.log = log.channel->text();
    return r;
  };
  const Run idas = run(true);
  ASSERT_EQ(idas.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << idas.log;
  EXPECT_EQ(std::count(idas.log.begin(), idas.log.end(), '|'), 1) << idas.log;
  double x = 0.0;
  idas.stages[1]->getGenericEso()->getStateValues(1, &x);
  const double exact = std::exp(-2.5);
  EXPECT_NEAR(x, exact, kAccuracy * exact);

  const Run lumo = run(false);
  ASSERT_EQ(lumo.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << lumo.log;
  for (const auto& which : {std::make_pair(idas.chain->getSensitivities(), lumo.chain->getSensitivities()),
                            std::make_pair(idas.stages[1]->getSensitivities(),
                                           lumo.stages[1]->getSensitivities())}) {
    ASSERT_EQ(which.first.size(), which.second.size());
    ASSERT_FALSE(which.first.empty());
    for (std::size_t k = 0; k < which.first.size(); ++k)
      EXPECT_NEAR(which.first[k], which.second[k], kAccuracy) << "entry " << k;
  }
}

// ---------------------------------------------------- IDAS against Lumo

struct ComparisonCase {
  const char* name;
  const char* model;
  double duration;
  double tolerance;
  std::vector<KitStageSpec::Parameter> parameters;
  std::vector<std::string> initialValueSensitivities;
};

class IdasAgainstLumoThroughTheMetadata : public ::testing::TestWithParam<ComparisonCase> {};

// Both integrators on the same stage at the same tolerance: end states and
// sensitivities agree to a small multiple of the tolerance, scaled by the
// size of each value (both global errors stay within a few tens of local
// tolerances on these problems).
TEST_P(IdasAgainstLumoThroughTheMetadata, EndStatesAgreeToTheTolerance) {
  const ComparisonCase& c = GetParam();
  auto spec = [&]() {
    KitStageSpec s;
    s.model = loadModel(c.model);
    s.duration = c.duration;
    s.gridPoints = {0.0, 0.25, 0.5, 0.75, 1.0};
    s.parameters = c.parameters;
    s.initialValueSensitivities = c.initialValueSensitivities;
    return s;
  };
  const bool sensitivities = !c.parameters.empty() || !c.initialValueSensitivities.empty();
  const Solved idas = solveWithIdas(spec(), idasOptions(c.tolerance), sensitivities);
  std::shared_ptr<IntegratorSingleStageMetaData> lumoStage = makeKitStage(spec());
  ForwardIntegratorLumo lumo(lumoStage, lumoOptions(c.tolerance), idas_test::blockInitialization(),
                             sensitivities);
  const Solved reference = solveWith(lumo, *lumoStage);
  ASSERT_EQ(idas.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << idas.log;
  ASSERT_EQ(reference.result, GenericIntegrator::INTEGRATION_SUCCEEDED) << reference.log;

  constexpr double kAgreement = 50.0;
  ASSERT_EQ(idas.states.size(), reference.states.size());
  for (std::size_t i = 0; i < idas.states.size(); ++i) {
    EXPECT_NEAR(idas.states[i], reference.states[i],
                kAgreement * c.tolerance * (1.0 + std::abs(reference.states[i])))
        << "state " << i;
  }
  ASSERT_EQ(idas.sensitivities.size(), reference.sensitivities.size());
  for (std::size_t k = 0; k < idas.sensitivities.size(); ++k) {
    EXPECT_NEAR(idas.sensitivities[k], reference.sensitivities[k],
                kAgreement * c.tolerance * (1.0 + std::abs(reference.sensitivities[k])))
        << "sensitivity entry " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasAgainstLumoThroughTheMetadata,
    ::testing::Values(
        ComparisonCase{"Dae_1e6", "dae", 2.0, 1e-6, {{"p0", 0.3, 0}, {"p1", 0.2, 0}}, {"x1"}},
        ComparisonCase{"Dae_1e8", "dae", 2.0, 1e-8, {{"p0", 0.3, 0}, {"p1", 0.2, 0}}, {"x1"}},
        ComparisonCase{"Robertson_1e6", "robertson", 40.0, 1e-6, {}, {}},
        ComparisonCase{"Robertson_1e8", "robertson", 40.0, 1e-8, {}, {}},
        ComparisonCase{"Robertson_1e8_sensitivities", "robertson", 40.0, 1e-8,
                       {{"k1", 0.04, 0}}, {}}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
