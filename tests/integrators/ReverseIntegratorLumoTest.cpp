// The reverse Lumo integrators beyond the gradient table of
// ReverseDriverTest: the checkpointed re-integration of a long grid step,
// the replay records and their pairing with the backward steps, failures,
// DAEs with their initial-point adjoints, the adjoints of what a stage
// derives at its start, and the sizes of the second-order integrator.
//
// Kit model "decay": x' = -p x, x(T) = x0 e^{-pT}: dx(T)/dx0 = e^{-pT},
// dx(T)/dp = -T x(T).
// Kit model "dae": 0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin x2;
// at the start z(0) = x1(0) x2(0) + p1, so dz(0)/dx1(0) = x2(0),
// dz(0)/dp1 = 1, dz(0)/dp0 = 0.
#include <gtest/gtest.h>

#include <Eigen/Core>

#include <cmath>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChainProblems.hpp"
#include "TestSupport.hpp"
#include "integrators/LumoProblem.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

using namespace ms_test;

namespace {

using stage_records::controlRecord;
using stage_records::gridRecord;

constexpr int kBlockInitialization = 2;

std::shared_ptr<ReverseIntegratorLumo> reverseLumo(
    const std::shared_ptr<IntegratorMetaData>& md, double tolerance,
    LumoSensitivityStrategy strategy = FAST_SENSITIVITIES,
    std::shared_ptr<DaeInitialization> initialization =
        testsupport::makeInitialization(kBlockInitialization)) {
  auto integrator = std::make_shared<ReverseIntegratorLumo>(
      md, testsupport::tolerances(tolerance, strategy), std::move(initialization));
  integrator->setLogger(std::make_shared<Logger>());
  return integrator;
}

// |value - truth| <= factor * tol * (|truth| + 1), entry by entry.
void expectWithin(const std::vector<double>& value, const std::vector<double>& truth, double factor,
                  double tolerance, const char* what) {
  ASSERT_EQ(value.size(), truth.size()) << what;
  for (std::size_t k = 0; k < value.size(); ++k)
    EXPECT_NEAR(value[k], truth[k], factor * tolerance * (std::abs(truth[k]) + 1.0))
        << what << ", entry " << k;
}

int variable(const std::shared_ptr<GenericEso>& model, const std::string& name) {
  const int index = model->getVariableIndex(name);
  EXPECT_GE(index, 0) << "no model variable " << name;
  return index;
}

// x' = -p x over the stage duration T with p = 2 as a one-piece control,
// x(0) = 1, Phi = x(T); theta = (x0, p). userGrid adds grid points.
Problem decayProblem(double T, std::vector<double> userGrid = {}) {
  Problem problem;
  problem.theta = {1.0, 2.0};
  problem.build = [T, userGrid](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput s =
        stage(loadModel("decay"), {piecewiseControl(1, {theta[1]}, T)},
              {initialValueRecord(0, theta[0])}, durationRecord(T));
    s.userGrid = userGrid;
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {s};
    return container;
  };
  problem.objective = {{0, 0, 1.0}};
  return problem;
}

// The adjoint gradient against the forward sensitivities of the same run.
// Both differentiate the same discrete steps with the Jacobian inside each
// step frozen (the forward sensitivities by internal differentiation, the
// adjoint by its transpose), so they differ by rounding, not by the
// integration tolerance: seen up to 2e-12 relative to max(1, |g|).
constexpr double kDiscreteAgreement = 1e-10;

// ------------------------------------------------ a long grid step

// The kit Brusselator (16 states) over 10 in one grid step at 1e-8: far more
// steps than snapshots, so the backward step integrates parts of the grid
// step forward several times. theta = (A, B, u1(0)), Phi = u1(T) + 0.5 v4(T).
TEST(ReverseIntegratorLumo, LongGridStepIsSweptFromSnapshotsAndMatchesTheForwardSensitivities) {
  constexpr double kTolerance = 1e-8;
  std::shared_ptr<GenericEso> model = loadModel("brusselator");
  const int u1 = variable(model, "u1"), v4 = variable(model, "v4");
  const int A = variable(model, "A"), B = variable(model, "B");
  Problem problem;
  problem.theta = {1.0, 3.0, 1.0 + std::sin(2.0 * 3.14159265358979323846 / 9.0)};
  problem.build = [=](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("brusselator"),
                              {piecewiseControl(A, {theta[0]}, 10.0),
                               piecewiseControl(B, {theta[1]}, 10.0)},
                              {initialValueRecord(u1, theta[2])}, durationRecord(10.0))};
    return container;
  };
  problem.objective = {{0, u1, 1.0}, {0, v4, 0.5}};
  const Sweep sweep = metaDataOf(problem, false);
  std::shared_ptr<ReverseIntegratorLumo> integrator = reverseLumo(sweep.metaData, kTolerance);
  ASSERT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);

  const LumoStatistics& counts = integrator->getStatistics();
  ASSERT_EQ(integrator->getReplayRecords().size(), 1u);
  EXPECT_GT(counts.acceptedSteps, 20);  // more steps than snapshots
  // The first sweep takes exactly the steps of the forward call ...
  EXPECT_EQ(counts.sweepSteps, counts.acceptedSteps);
  EXPECT_EQ(counts.sweepRejectedSteps, counts.rejectedSteps);
  EXPECT_EQ(counts.longestSweep, counts.acceptedSteps);
  // ... the adjoint goes back over each of them once, and with 20 snapshots
  // some are reached again from a restored snapshot.
  EXPECT_EQ(counts.reverseGridSteps, 1);
  EXPECT_EQ(counts.adjointSteps, counts.acceptedSteps);
  EXPECT_GT(counts.restores, 0);
  EXPECT_GT(counts.recomputedSteps, 0);
  EXPECT_GT(counts.forwardSweeps, 1);

  expectWithin(sweep.metaData->getGradient(), forwardGradient(problem, sweep), 1.0,
               kDiscreteAgreement, "adjoint against forward gradient");
}

// -------------------------------------------------- replay records

// One record per integrate call, in call order, with the times of its grid
// step; the backward steps take them last first, the shortest grid step the
// metadata keeps (2e-10, just above what both passes pass over) included.
TEST(ReverseIntegratorLumo, RecordsPairWithTheGridStepsBothPassesIntegrate) {
  constexpr double kTolerance = 1e-10;
  constexpr double kAccuracy = 1e-8;
  const double shortStepEnd = 0.5 + 2e-10;
  const Problem problem = decayProblem(1.0, {0.5, shortStepEnd});
  const Sweep sweep = metaDataOf(problem, false);
  std::shared_ptr<ReverseIntegratorLumo> integrator = reverseLumo(sweep.metaData, kTolerance);
  ASSERT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);

  const auto& records = integrator->getReplayRecords();
  ASSERT_EQ(records.size(), 3u);
  const double times[] = {0.0, 0.5, shortStepEnd, 1.0};
  for (std::size_t k = 0; k < records.size(); ++k) {
    EXPECT_EQ(records[k].time, times[k]) << "record " << k;
    EXPECT_EQ(records[k].endTime, times[k + 1]) << "record " << k;
    ASSERT_EQ(records[k].states.size(), 1u);
    // Each call starts from the states its predecessor reached.
    EXPECT_NEAR(records[k].states[0], std::exp(-2.0 * times[k]), kAccuracy) << "record " << k;
  }
  EXPECT_EQ(integrator->getStatistics().reverseGridSteps, 3);

  const double e = std::exp(-2.0);
  expectWithin(sweep.metaData->getGradient(), {e, -e}, 1.0, kAccuracy, "gradient");
}

// A call over one ulp (below the end test of the macro step) takes no step;
// its backward step hands back the metadata's adjoints and no gradient.
TEST(ReverseIntegratorLumo, GridStepWithoutStepsReturnsTheSeed) {
  const Sweep sweep = metaDataOf(decayProblem(1.0), false);
  std::shared_ptr<IntegratorMetaData> md = sweep.metaData;
  std::shared_ptr<ReverseIntegratorLumo> integrator = reverseLumo(md, 1e-8);
  ASSERT_EQ(integrator->solveForward(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  const double start = 0.5, end = std::nextafter(start, 1.0);
  double t = start;
  utils::Array<double> states(1), sensitivities(2);
  ASSERT_EQ(integrator->integrate(t, end, states, sensitivities),
            GenericIntegratorForward::TARGET_REACHED);
  EXPECT_EQ(t, start);
  ASSERT_EQ(integrator->getReplayRecords().size(), 2u);

  md->initializeReverseIntegration();
  utils::Array<double> seed(1), none(2);
  seed[0] = 0.7;
  md->setAdjointsAndGradient(seed, none);
  utils::Array<double> adjoints(integrator->getAdjointSize()),
      gradient(integrator->getGradientSize());
  gradient[0] = gradient[1] = 42.0;
  t = end;
  integrator->integrateReverse(t, start, adjoints, gradient);
  EXPECT_EQ(t, start);
  EXPECT_EQ(adjoints[0], 0.7);
  EXPECT_EQ(gradient[0], 0.0);
  EXPECT_EQ(gradient[1], 0.0);
  EXPECT_EQ(integrator->getStatistics().adjointSteps, 0);
  EXPECT_EQ(integrator->getStatistics().sweepSteps, 0);
}

// A backward step whose grid step is not the one of its record: the passes
// would pair different steps.
TEST(ReverseIntegratorLumo, BackwardStepOverAnotherGridStepThanItsRecordIsRefused) {
  const Sweep sweep = metaDataOf(decayProblem(1.0, {0.5}), false);
  std::shared_ptr<ReverseIntegratorLumo> integrator = reverseLumo(sweep.metaData, 1e-8);
  ASSERT_EQ(integrator->solveForward(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  utils::Array<double> adjoints(integrator->getAdjointSize()),
      gradient(integrator->getGradientSize());
  double t = 0.75;
  try {
    integrator->integrateReverse(t, 0.25, adjoints, gradient);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Lumo reverse step from normalised time 0.75 back to 0.25 has no forward "
                 "record: the record at its place covers 0.5 to 1.");
  }
  EXPECT_EQ(t, 0.75);
}

TEST(ReverseIntegratorLumo, WithoutAForwardPassThereIsNothingToReplay) {
  const Sweep sweep = metaDataOf(decayProblem(1.0), false);
  std::shared_ptr<ReverseIntegratorLumo> integrator = reverseLumo(sweep.metaData, 1e-8);
  // A whole adjoint pass fails before it touches the metadata.
  try {
    integrator->solveReverse();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing Lumo forward replay values");
  }
  EXPECT_TRUE(sweep.metaData->getAdjoints().empty());
  EXPECT_TRUE(sweep.metaData->getGradient().empty());

  utils::Array<double> adjoints(integrator->getAdjointSize()),
      gradient(integrator->getGradientSize());
  double t = 1.0;
  try {
    integrator->integrateReverse(t, 0.0, adjoints, gradient);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing Lumo forward replay values");
  }
  try {
    integrator->computeInitialPointAdjoints(adjoints, gradient);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Missing Lumo initial-point values");
  }
}

// The recording integrate makes the algebraic states consistent itself; a
// solver failure there fails the step as in the forward integrator, is
// logged, and leaves no record. The forward pass fails, so no adjoint pass
// runs.
TEST(ReverseIntegratorLumo, FailedReinitializationFailsTheStepAndRecordsNothing) {
  const Sweep sweep = metaDataOf(decayProblem(1.0, {0.5}), false);
  // Call 0 is the stage start's, call 1 the second integrate call's.
  auto initialization = std::make_shared<testsupport::ScriptedInitialization>(
      std::vector<int>{testsupport::kConverged, testsupport::kSolverFailure},
      std::vector<int>{testsupport::kConverged});
  std::shared_ptr<ReverseIntegratorLumo> integrator =
      reverseLumo(sweep.metaData, 1e-8, FAST_SENSITIVITIES, initialization);
  testsupport::CapturingLogger log;
  integrator->setLogger(log.logger);
  const std::vector<double> adjointsBefore = sweep.metaData->getAdjoints();

  EXPECT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(initialization->algebraicCalls, 2);
  ASSERT_EQ(integrator->getReplayRecords().size(), 1u);
  EXPECT_EQ(integrator->getReplayRecords()[0].endTime, 0.5);
  EXPECT_EQ(log.text(),
            ".Lumo: consistent initialization of the algebraic states failed.\n."
            "Solution step failed!!!\nFailed on first stage. \n"
            "It failed in stage 1 (stages[0]) of 1, in its interval 1 of 1.\n");
  EXPECT_EQ(integrator->getStatistics().reverseGridSteps, 0);
  EXPECT_EQ(sweep.metaData->getAdjoints(), adjointsBefore);
}

// p piecewise linear from p0 to p1 over one grid step: the adjoint
// right-hand side of every sub-step needs the control at its own time.
// x(1) = x0 exp(-(p0 + p1) / 2), dx(1)/dp0 = dx(1)/dp1 = -x(1) / 2.
TEST(ReverseIntegratorLumo, AdjointRightHandSidesTakeTheControlsAtTheirTime) {
  constexpr double kTolerance = 1e-10;
  constexpr double kAccuracy = 1e-8;
  Problem problem;
  problem.theta = {1.0, 1.0, 3.0};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"),
                              {controlRecord(1, {gridRecord({0.0, 1.0}, {theta[1], theta[2]}, 1.0,
                                                            false, /*approximation=*/2)})},
                              {initialValueRecord(0, theta[0])}, durationRecord(1.0))};
    return container;
  };
  problem.objective = {{0, 0, 1.0}};
  const Sweep sweep = metaDataOf(problem, false);
  ASSERT_EQ(reverseLumo(sweep.metaData, kTolerance)->solve(),
            GenericIntegrator::INTEGRATION_SUCCEEDED);
  const double x = std::exp(-2.0);
  expectWithin(sweep.metaData->getGradient(), forwardGradient(problem, sweep), 1.0,
               kDiscreteAgreement, "adjoint against forward gradient");
  expectWithin(sweep.metaData->getGradient(), {x, -x / 2.0, -x / 2.0}, 1.0, kAccuracy,
               "analytic gradient");
}

// ----------------------------------------------------------------- DAEs

// The kit DAE over T = 2 on four grid steps (the algebraic state is made
// consistent anew at each), theta = (x1(0), p0, p1).
Problem kitDae(std::vector<Problem::Term> objective) {
  Problem problem;
  problem.theta = {1.0, 0.3, 0.2};
  problem.build = [](const std::vector<double>& theta) {
    std::shared_ptr<GenericEso> model = loadModel("dae");
    FactoryInput::IntegratorMetaDataInput s =
        stage(model,
              {piecewiseControl(variable(model, "p0"), {theta[1]}, 2.0),
               piecewiseControl(variable(model, "p1"), {theta[2]}, 2.0)},
              {initialValueRecord(variable(model, "x1"), theta[0])}, durationRecord(2.0));
    s.userGrid = {0.25, 0.5, 0.75};
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {s};
    return container;
  };
  problem.objective = std::move(objective);
  return problem;
}

constexpr int kDaeX1 = 0, kDaeZ = 1, kDaeX2 = 2;  // model indices of the kit DAE's states

TEST(ReverseIntegratorLumo, KitDaeGradientEqualsTheForwardSensitivities) {
  constexpr double kTolerance = 1e-9;
  const Problem problem = kitDae({{0, kDaeX1, 1.0}, {0, kDaeZ, 0.7}, {0, kDaeX2, -0.5}});
  for (LumoSensitivityStrategy strategy : {FAST_SENSITIVITIES, ERROR_CONTROLLED_SENSITIVITIES}) {
    const Sweep sweep = metaDataOf(problem, false);
    ASSERT_EQ(reverseLumo(sweep.metaData, kTolerance, strategy)->solve(),
              GenericIntegrator::INTEGRATION_SUCCEEDED);
    expectWithin(sweep.metaData->getGradient(), forwardGradient(problem, sweep), 1.0,
                 kDiscreteAgreement, "adjoint against forward gradient");
  }
}

// A weight on the algebraic state at the initial point: the initial-point
// adjoints move it onto the differential states (dz(0)/dx1(0) = x2(0)) and
// onto the parameter that moves z(0) directly (dz(0)/dp1 = 1).
TEST(ReverseIntegratorLumo, InitialPointAdjointsOfAnAlgebraicStateReachStatesAndParameters) {
  constexpr double kAccuracy = 1e-9;
  const Problem problem = kitDae({});
  const Sweep sweep = metaDataOf(problem, false);
  sweep.stages.front()->addTimePointVariable(kDaeZ, 0, 0.0, 1.0);
  ASSERT_EQ(reverseLumo(sweep.metaData, 1e-10)->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  const double x2 = 0.5;  // the kit DAE's x2(0)
  expectWithin(sweep.metaData->getGradient(), {x2, 0.0, 1.0}, 1.0, kAccuracy, "dz(0)/dtheta");
}

// ---------------------------------------------------- derived stage starts

// Stages of duration 1. decay: x' = -p x. init_main: x' = -k x, y' = x - y,
// with its initial section x^3 = x0, y = 2 x (x given or handed over: only
// y = 2 x is solved). The kit DAE: x1's equation is its second.
FactoryInput::IntegratorMetaDataInput decayStage(const std::vector<double>& theta) {
  std::shared_ptr<GenericEso> model = loadModel("decay");
  return stage(model, {piecewiseControl(variable(model, "p"), {theta[1]}, 1.0)},
               {initialValueRecord(variable(model, "x"), theta[0])}, durationRecord(1.0));
}

std::shared_ptr<GenericEso> sectionModel() {
  return std::make_shared<MavoGenericEsoWithInitialization>(kit_test::libraryPath("init_main"),
                                                            kit_test::libraryPath("init_section"));
}

// The mapping the input conversion makes for one state by name: the
// variables, and the equation of each.
FactoryInput::MappingInput namedStateMapping(int from, int to, int fromEquation, int toEquation) {
  FactoryInput::MappingInput mapping;
  mapping.variableIndexMap[from] = to;
  mapping.equationIndexMap[fromEquation] = toEquation;
  return mapping;
}

// decay -> init_main, x handed over; theta = (x(0), p, k); Phi = y + 0.3 x.
Problem sectionChain() {
  Problem problem;
  problem.theta = {1.0, 0.5, 0.5};
  problem.build = [](const std::vector<double>& theta) {
    std::shared_ptr<GenericEso> model = sectionModel();
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {decayStage(theta),
                        stage(model, {piecewiseControl(variable(model, "k"), {theta[2]}, 1.0)}, {},
                              durationRecord(1.0))};
    container.mappings = {namedStateMapping(0, 0, 0, 0)};
    return container;
  };
  problem.objective = {{1, 1, 1.0}, {1, 0, 0.3}};
  return problem;
}

// decay -> dae, x handed over as x1 (equation 0 -> equation 1); theta =
// (x(0), p, p0); Phi = x2 + 0.5 z.
Problem algebraicChain() {
  Problem problem;
  problem.theta = {1.0, 0.5, 0.3};
  problem.build = [](const std::vector<double>& theta) {
    std::shared_ptr<GenericEso> model = loadModel("dae");
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {decayStage(theta),
                        stage(model, {piecewiseControl(variable(model, "p0"), {theta[2]}, 1.0)},
                              {}, durationRecord(1.0))};
    container.mappings = {namedStateMapping(0, kDaeX1, 0, 1)};
    return container;
  };
  problem.objective = {{1, kDaeX2, 1.0}, {1, kDaeZ, 0.5}};
  return problem;
}

// init_main alone with x0 a parameter: x(0) = x0^(1/3), y(0) = 2 x(0) move
// with it; theta = (k, x0); Phi = y + 0.3 x.
Problem sectionParameter() {
  Problem problem;
  problem.theta = {0.5, 8.0};
  problem.build = [](const std::vector<double>& theta) {
    std::shared_ptr<GenericEso> model = sectionModel();
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(model,
                              {piecewiseControl(variable(model, "k"), {theta[0]}, 1.0),
                               piecewiseControl(variable(model, "x0"), {theta[1]}, 1.0)},
                              {}, durationRecord(1.0))};
    return container;
  };
  problem.objective = {{0, 1, 1.0}, {0, 0, 0.3}};
  return problem;
}

struct DerivedStart {
  const char* name;
  Problem (*problem)();
};

void PrintTo(const DerivedStart& c, std::ostream* os) {
  *os << c.name;
}

class DerivedStartAdjoints : public ::testing::TestWithParam<DerivedStart> {};

// The adjoints of what the model derived at a stage's start reach what it
// was given (the values the stage before handed over, the stage's own
// initial values) and the parameters that moved it: the adjoint gradient
// equals the forward sensitivities, which follow the derivation forwards.
TEST_P(DerivedStartAdjoints, GradientEqualsTheForwardSensitivities) {
  constexpr double kTolerance = 1e-9;
  const Problem problem = GetParam().problem();
  const Sweep sweep = metaDataOf(problem, false);
  ASSERT_EQ(reverseLumo(sweep.metaData, kTolerance)->solve(),
            GenericIntegrator::INTEGRATION_SUCCEEDED);
  expectWithin(sweep.metaData->getGradient(), forwardGradient(problem, sweep), 1.0,
               kDiscreteAgreement, "adjoint against forward gradient");
}

INSTANTIATE_TEST_SUITE_P(Chains, DerivedStartAdjoints,
                         ::testing::Values(DerivedStart{"SectionOfALaterStage", sectionChain},
                                           DerivedStart{"AlgebraicStateOfALaterStage",
                                                        algebraicChain},
                                           DerivedStart{"SectionOfAParameter", sectionParameter}),
                         [](const ::testing::TestParamInfo<DerivedStart>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------- second order

TEST(Rev2ndOrdIntegratorLumo, SizesFollowTheSensitivityParameters) {
  const Sweep withParameters = metaDataOf(decayProblem(1.0), true);  // np = 2
  Rev2ndOrdIntegratorLumo second(
      std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(withParameters.metaData),
      testsupport::tolerances(1e-8), testsupport::makeInitialization(kBlockInitialization));
  EXPECT_EQ(second.getAdjointSize(), 1u * 3u);
  EXPECT_EQ(second.getGradientSize(), 2u * 3u);
  EXPECT_TRUE(second.isSecondOrder());
  ReverseIntegratorLumo first(withParameters.metaData, testsupport::tolerances(1e-8),
                              testsupport::makeInitialization(kBlockInitialization));
  EXPECT_EQ(first.getAdjointSize(), 1u);
  EXPECT_EQ(first.getGradientSize(), 2u);

  // np = 0: a fixed control and initial value.
  FactoryInput::IntegratorMetaDataInput fixed =
      stage(loadModel("decay"), {piecewiseControl(1, {2.0}, 1.0, FactoryInput::SENSITIVITY_NONE)},
            {}, durationRecord(1.0));
  Rev2ndOrdIntegratorLumo none(IntegratorMetaDataFactory().createIntegratorSSMetaData2ndOrder(fixed),
                               testsupport::tolerances(1e-8),
                               testsupport::makeInitialization(kBlockInitialization));
  EXPECT_EQ(none.getAdjointSize(), 1u);
  EXPECT_EQ(none.getGradientSize(), 0u);
}

TEST(Rev2ndOrdIntegratorLumo, NeedsSecondOrderMetaDataAndSensitivities) {
  const Sweep firstOrder = metaDataOf(decayProblem(1.0), false);
  try {
    ReverseIntegratorLumo integrator(firstOrder.metaData, testsupport::tolerances(1e-8),
                                     testsupport::makeInitialization(kBlockInitialization),
                                     /*secondOrder=*/true);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Second-order Lumo requires second-order integrator metadata");
  }
  const Sweep secondOrder = metaDataOf(decayProblem(1.0), true);
  try {
    Rev2ndOrdIntegratorLumo integrator(
        std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(secondOrder.metaData),
        testsupport::tolerances(1e-8, NO_SENSITIVITIES),
        testsupport::makeInitialization(kBlockInitialization));
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "Second-order Lumo needs a sensitivity strategy: its adjoint right-hand side "
                 "reads the forward sensitivities");
  }
}

// The metadata's adjoints before a reverse pass sized them: not the N x c
// the problem expects.
TEST(LumoProblemAdjoints, AdjointVectorOfAnotherLengthIsRefused) {
  const Sweep sweep = metaDataOf(decayProblem(1.0), true);
  ASSERT_NE(sweep.metaData->getAdjoints().size(), 3u);
  LumoProblem problem(sweep.metaData, /*secondOrder=*/true);
  Eigen::MatrixXd lambda;
  try {
    problem.getAdjoints(lambda);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected Lumo adjoint vector size");
  }
}

}  // namespace
