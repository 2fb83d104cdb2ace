// The reverse stage driver: the backward walk over stages, intervals and grid
// points, its progress output and failures (with a scripted integrator), and
// the adjoint gradients it assembles in the metadata with every reverse
// integrator (the test-only fixed-step integrator and the reverse Lumo
// integrators) against the forward sensitivities of the same runs, the
// analytic answer, the fixed-step sweep, and, in second order, central
// differences of the same integrator's first-order adjoint gradient.
//
// Kit model "decay": F = x' + p x, so with x(0) = x0 and p constant over the
// duration T, x(T) = x0 e^{-pT}: dx(T)/dx0 = e^{-pT}, dx(T)/dp = -T x(T).
// At x0 = 1, p = 2, T = 1: (e^-2, -e^-2).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChainProblems.hpp"
#include "TestSupport.hpp"
#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "integrators/GenericIntegratorReverse.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"

using namespace ms_test;

namespace {

// RK4 with 40 sub-steps per grid step on exponents of order 1 (p h = 0.05
// at most): the global error of states and gradients is about 1e-8.
constexpr int kSubSteps = 40;
constexpr double kAnalyticTolerance = 1e-7;
// Adjoint against forward gradient: each carries its own integration error.
constexpr double kReverseTolerance = 1e-7;
// Central differences with step 1e-4 of gradients of order 1: truncation
// about 1e-8, rounding about 1e-11.
constexpr double kFiniteDifferenceStep = 1e-4;
constexpr double kFiniteDifferenceTolerance = 1e-5;

constexpr int kX = 0, kP = 1;  // model variables of decay

// x' = -p x on one stage of duration T, x(0) = x0, Phi = x(T); p is a
// control of `pieces` equal pieces, all of value p (so the stage grid has as
// many steps): theta = (x0, p, ..., p).
Problem decay(double x0, double p, double T, int pieces = 1) {
  Problem problem;
  problem.theta.assign(static_cast<std::size_t>(pieces) + 1, p);
  problem.theta.front() = x0;
  problem.build = [T](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"),
                              {piecewiseControl(kP, {theta.begin() + 1, theta.end()}, T)},
                              {initialValueRecord(kX, theta[0])}, durationRecord(T))};
    return container;
  };
  problem.objective = {{0, kX, 1.0}};
  return problem;
}

// The same with p1 for d1 = 0.8, then p2 for d2 = 1.2 (two grids, so two
// integration intervals), theta = (x0, p1, p2):
//   x(T) = x0 e^{-(p1 d1 + p2 d2)},  dx(T)/dtheta = (x(T) / x0, -d1 x(T), -d2 x(T)).
constexpr double kX0 = 1.5, kP1 = 0.7, kP2 = 0.3, kD1 = 0.8, kD2 = 1.2;

Problem decayTwoIntervals() {
  Problem problem;
  problem.theta = {kX0, kP1, kP2};
  problem.build = [](const std::vector<double>& theta) {
    FactoryInput::IntegratorMetaDataInput container;
    container.stages = {stage(loadModel("decay"),
                              {stage_records::controlRecord(
                                  kP, {stage_records::gridRecord({0.0, 1.0}, {theta[1]}, kD1),
                                       stage_records::gridRecord({0.0, 1.0}, {theta[2]}, kD2)})},
                              {initialValueRecord(kX, theta[0])}, durationRecord(kD1 + kD2))};
    return container;
  };
  problem.objective = {{0, kX, 1.0}};
  return problem;
}

std::vector<double> decayTwoIntervalsGradient() {
  const double x = kX0 * std::exp(-(kP1 * kD1 + kP2 * kD2));
  return {x / kX0, -kD1 * x, -kD2 * x};
}

// ------------------------------------------------- the walk, scripted

struct TimeSpan {
  double from;
  double to;
  bool operator==(const TimeSpan& o) const { return from == o.from && to == o.to; }
};

std::ostream& operator<<(std::ostream& os, const TimeSpan& s) {
  return os << "(" << s.from << " -> " << s.to << ")";
}

// Forward calls reach their grid point; backward calls their earlier grid
// point unless a script says otherwise. Adjoints stay as the metadata holds
// them. Records every call, per stage.
class ScriptedReverse : public GenericIntegratorReverse {
 public:
  explicit ScriptedReverse(std::shared_ptr<IntegratorMetaData> md)
      : md(std::move(md)), dae(testsupport::makeInitialization(0)) {}
  std::shared_ptr<IntegratorMetaData> getIntegratorMetaData() override { return md; }
  std::shared_ptr<DaeInitialization> getDaeInitialization() override { return dae; }

  int integrate(double& t, double tEnd, utils::Array<double>& states,
                utils::Array<double>& sensitivities) override {
    forward.push_back({t, tEnd});
    ++forwardPerStage.back();
    md->getStartValues(states, sensitivities);
    if (failForward)
      return STEP_FAILED;
    t = tEnd;
    return TARGET_REACHED;
  }
  void onStageStart() override { forwardPerStage.push_back(0); }
  void onReverseStageStart() override { backwardPerStage.push_back(0); }
  void solveIntervalReverse() override {
    ++intervalPasses;
    GenericIntegratorReverse::solveIntervalReverse();
  }
  void integrateReverse(double& t, double tEnd, utils::Array<double>& adjoints,
                        utils::Array<double>&) override {
    backward.push_back({t, tEnd});
    ++backwardPerStage.back();
    keepAdjoints(adjoints);
    if (reverseScript)
      reverseScript(t, tEnd);
    else
      t = tEnd;
  }
  void computeInitialPointAdjoints(utils::Array<double>& adjoints,
                                   utils::Array<double>&) override {
    ++initialPoints;
    keepAdjoints(adjoints);
  }

  bool failForward = false;
  std::function<void(double&, double)> reverseScript;
  std::vector<TimeSpan> forward, backward;
  std::vector<int> forwardPerStage, backwardPerStage;
  int intervalPasses = 0;
  int initialPoints = 0;

 private:
  void keepAdjoints(utils::Array<double>& adjoints) {
    const std::vector<double> a = md->getAdjoints();
    for (unsigned i = 0; i < adjoints.size && i < a.size(); ++i)
      adjoints[i] = a[i];
  }
  std::shared_ptr<IntegratorMetaData> md;
  std::shared_ptr<DaeInitialization> dae;
};

std::string dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

// What the forward pass and then the adjoint pass print for these calls.
std::string expectedLog(const std::vector<int>& forwardPerStage,
                        const std::vector<int>& backwardPerStage) {
  std::string text;
  for (std::size_t s = 0; s < forwardPerStage.size(); ++s)
    text += (s > 0 ? "|" : "") + dots(forwardPerStage[s]);
  text += "\n";
  for (std::size_t s = 0; s < backwardPerStage.size(); ++s)
    text += (s > 0 ? "|" : "") + dots(backwardPerStage[s]);
  return text + "\n";
}

struct WalkCase {
  const char* name;
  std::function<Problem()> problem;
  int stages;
  int intervals;  // in all stages together
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ReverseWalk : public ::testing::TestWithParam<WalkCase> {};

// Every backward call pairs with one forward call, last first, over the same
// grid step; one interval pass per interval, one initial point per stage.
TEST_P(ReverseWalk, RetracesTheForwardCallsBackwards) {
  const WalkCase& c = GetParam();
  ScriptedReverse integrator(metaDataOf(c.problem(), false).metaData);
  testsupport::CapturingLogger log;
  integrator.setLogger(log.logger);
  ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);

  ASSERT_EQ(integrator.backward.size(), integrator.forward.size());
  const std::size_t n = integrator.forward.size();
  EXPECT_GE(n, static_cast<std::size_t>(c.intervals));
  for (std::size_t k = 0; k < n; ++k) {
    const TimeSpan& f = integrator.forward[n - 1 - k];
    EXPECT_EQ(integrator.backward[k], (TimeSpan{f.to, f.from})) << "backward call " << k;
  }
  EXPECT_EQ(integrator.intervalPasses, c.intervals);
  EXPECT_EQ(integrator.initialPoints, c.stages);
  ASSERT_EQ(integrator.backwardPerStage.size(), static_cast<std::size_t>(c.stages));
  EXPECT_EQ(log.text(), expectedLog(integrator.forwardPerStage, integrator.backwardPerStage));
}

// Another adjoint pass after the same forward pass walks back from the end
// of the last stage again, over the same grid steps.
TEST_P(ReverseWalk, ASecondAdjointPassRetracesTheFirst) {
  ScriptedReverse integrator(metaDataOf(GetParam().problem(), false).metaData);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  const std::vector<TimeSpan> first = integrator.backward;
  integrator.backward.clear();
  integrator.solveReverse();
  EXPECT_EQ(integrator.backward, first);
  EXPECT_EQ(integrator.intervalPasses, 2 * GetParam().intervals);
  EXPECT_EQ(integrator.initialPoints, 2 * GetParam().stages);
}

INSTANTIATE_TEST_SUITE_P(
    Problems, ReverseWalk,
    ::testing::Values(WalkCase{"OneStageOneInterval", [] { return decay(1.0, 2.0, 1.0, 3); }, 1, 1},
                      WalkCase{"OneStageTwoIntervals", decayTwoIntervals, 1, 2},
                      WalkCase{"TwoStages", [] { return pairThenTriple(0, true); }, 2, 2},
                      WalkCase{"ThreeStages", [] { return swappedPairs(3); }, 3, 3}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(ReverseDriver, FailedForwardPassRunsNoAdjointPass) {
  std::shared_ptr<IntegratorMetaData> md = metaDataOf(decay(1.0, 2.0, 1.0), false).metaData;
  ScriptedReverse integrator(md);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  integrator.failForward = true;
  const std::vector<double> adjointsBefore = md->getAdjoints();
  EXPECT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_TRUE(integrator.backward.empty());
  EXPECT_EQ(integrator.initialPoints, 0);
  EXPECT_EQ(md->getAdjoints(), adjointsBefore);
}

TEST(ReverseDriver, ExceptionsOfTheAdjointPassLeaveSolve) {
  ScriptedReverse integrator(metaDataOf(decay(1.0, 2.0, 1.0), false).metaData);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  integrator.reverseScript = [](double&, double) { throw std::runtime_error("adjoint failure"); };
  EXPECT_THROW(integrator.solve(), std::runtime_error);
}

// A backward integration that returns where it started would be called
// again and again; the driver stops it.
TEST(ReverseDriver, BackwardCallWithoutProgressIsAnError) {
  ScriptedReverse integrator(metaDataOf(decay(1.0, 2.0, 1.0), false).metaData);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  integrator.reverseScript = [](double&, double) {};
  try {
    integrator.solve();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "The reverse integration toward normalised time 0 made no progress: it returned "
                 "at 1.");
  }
  EXPECT_EQ(integrator.backward.size(), 1u);
}

// A backward call may stop short of its grid point; the driver calls again
// from where it stopped, and records the adjoints at every stop.
TEST(ReverseDriver, ContinuesAShortBackwardCallTowardTheSameGridPoint) {
  ScriptedReverse integrator(metaDataOf(decay(1.0, 2.0, 1.0), false).metaData);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  integrator.reverseScript = [](double& t, double tEnd) { t = std::max(tEnd, t - 0.4); };
  ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  ASSERT_EQ(integrator.backward.size(), 3u);
  EXPECT_EQ(integrator.backward[1].from, 0.6);
  EXPECT_NEAR(integrator.backward[2].from, 0.2, 1e-15);
}

// ------------------------------------------- gradients, per integrator

// Lumo's tolerance in the gradient tests: its global error on these
// problems stays near 1e-9, below the fixed-step integrator's 1e-8.
constexpr double kLumoTolerance = 1e-10;

// A reverse integrator over the metadata (second-order metadata for a
// second-order sweep), with sensitivities in its forward pass.
using MakeReverse = std::function<std::shared_ptr<GenericIntegratorReverse>(
    const std::shared_ptr<IntegratorMetaData>& md, bool secondOrder)>;

struct ReverseRow {
  const char* name;
  MakeReverse make;
  bool isReference;  // the fixed-step sweep the others are compared with
};

std::shared_ptr<GenericIntegratorReverse> fixedStep(const std::shared_ptr<IntegratorMetaData>& md,
                                                    bool secondOrder) {
  return std::make_shared<FixedStepIntegrator>(md, kSubSteps, /*withSensitivities=*/true,
                                               secondOrder);
}

std::shared_ptr<GenericIntegratorReverse> lumo(const std::shared_ptr<IntegratorMetaData>& md,
                                               bool secondOrder,
                                               LumoSensitivityStrategy strategy) {
  const LumoOptions options = testsupport::tolerances(kLumoTolerance, strategy);
  std::shared_ptr<GenericIntegratorReverse> integrator;
  if (secondOrder) {
    integrator = std::make_shared<Rev2ndOrdIntegratorLumo>(
        std::dynamic_pointer_cast<IntegratorMetaData2ndOrder>(md), options,
        testsupport::makeInitialization(2));
  } else {
    integrator = std::make_shared<ReverseIntegratorLumo>(md, options,
                                                         testsupport::makeInitialization(2));
  }
  integrator->setLogger(std::make_shared<Logger>());
  return integrator;
}

const ReverseRow kReverseRows[] = {
    {"FixedStep", fixedStep, true},
    {"LumoFast", [](const auto& md, bool so) { return lumo(md, so, FAST_SENSITIVITIES); }, false},
    {"LumoErrorControlled",
     [](const auto& md, bool so) { return lumo(md, so, ERROR_CONTROLLED_SENSITIVITIES); }, false},
};

// The row's integrator as a ReverseSolve, for central differences of its
// first-order adjoint gradient.
ReverseSolve solveWith(const ReverseRow& row) {
  return [&row](const std::shared_ptr<IntegratorMetaData>& md, bool secondOrder) {
    if (row.make(md, secondOrder)->solve() != GenericIntegrator::INTEGRATION_SUCCEEDED)
      throw std::runtime_error(std::string(row.name) + ": the forward pass failed");
  };
}

struct GradientCase {
  const char* name;
  std::function<Problem()> problem;
  std::vector<double> analytic;  // dPhi/dtheta, empty when there is none
};

struct ReverseCase {
  const ReverseRow* integrator;
  GradientCase problem;
};

void PrintTo(const ReverseCase& c, std::ostream* os) {
  *os << c.integrator->name << "_" << c.problem.name;
}

class ReverseGradient : public ::testing::TestWithParam<ReverseCase> {
 protected:
  // A forward and an adjoint pass of the row's integrator; the metadata
  // keeps the results.
  Sweep run(const Problem& problem, bool secondOrder) {
    Sweep sweep = metaDataOf(problem, secondOrder);
    // As the second-order problem holds it.
    std::shared_ptr<GenericIntegratorReverse> integrator =
        GetParam().integrator->make(sweep.metaData, secondOrder);
    EXPECT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
    return sweep;
  }
};

void expectNear(const std::vector<double>& value, const std::vector<double>& truth,
                double tolerance, const char* what) {
  ASSERT_EQ(value.size(), truth.size()) << what;
  for (std::size_t k = 0; k < value.size(); ++k)
    EXPECT_NEAR(value[k], truth[k], tolerance) << what << ", entry " << k;
}

TEST_P(ReverseGradient, FirstOrderEqualsTheForwardSensitivities) {
  const Problem problem = GetParam().problem.problem();
  const Sweep sweep = run(problem, false);
  const std::vector<double> adjoint = sweep.metaData->getGradient();
  ASSERT_EQ(adjoint.size(), problem.theta.size());
  expectNear(adjoint, forwardGradient(problem, sweep), kReverseTolerance, "forward gradient");
  const std::vector<double>& analytic = GetParam().problem.analytic;
  if (!analytic.empty())
    expectNear(adjoint, analytic, kAnalyticTolerance, "analytic gradient");
}

// Both orders against the fixed-step integrator's sweep of the same
// problem: each carries its own integration error.
class ReverseGradientOfLumo : public ReverseGradient {};

TEST_P(ReverseGradientOfLumo, EqualsTheFixedStepSweep) {
  const Problem problem = GetParam().problem.problem();
  for (bool secondOrder : {false, true}) {
    const Sweep reference = metaDataOf(problem, secondOrder);
    ASSERT_EQ(fixedStep(reference.metaData, secondOrder)->solve(),
              GenericIntegrator::INTEGRATION_SUCCEEDED);
    expectNear(run(problem, secondOrder).metaData->getGradient(),
               reference.metaData->getGradient(), kReverseTolerance,
               secondOrder ? "second-order gradient" : "first-order gradient");
  }
}

TEST_P(ReverseGradient, SecondOrderBlockIsTheDerivativeOfTheFirstOrderGradient) {
  const Problem problem = GetParam().problem.problem();
  const Sweep sweep = run(problem, true);
  derivative_check::Options differences;
  differences.step = kFiniteDifferenceStep;
  differences.tolerance = kFiniteDifferenceTolerance;
  expectSecondOrderGradient(problem, sweep.metaData->getGradient(), forwardGradient(problem, sweep),
                            solveWith(*GetParam().integrator), kReverseTolerance, differences);
}

// The adjoints recorded at every time point of every stage.
std::vector<std::vector<double>> adjointTrajectories(const Sweep& sweep) {
  std::vector<std::vector<double>> trajectories;
  for (const auto& stage : sweep.stages)
    for (const TevoOutput::StateGridOutput& adjoint : stage->getAdjointsOutput())
      trajectories.push_back(adjoint.values);
  return trajectories;
}

// Several adjoint passes may follow one forward pass (the second-order
// problem runs one for each new set of weights): each gives what the first
// gave, to the last bit.
TEST_P(ReverseGradient, ASecondAdjointPassRepeatsTheFirst) {
  const Problem problem = GetParam().problem.problem();
  for (bool secondOrder : {false, true}) {
    const Sweep sweep = metaDataOf(problem, secondOrder);
    std::shared_ptr<GenericIntegratorReverse> integrator =
        GetParam().integrator->make(sweep.metaData, secondOrder);
    ASSERT_EQ(integrator->solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
    const std::vector<double> gradient = sweep.metaData->getGradient();
    const std::vector<std::vector<double>> adjoints = adjointTrajectories(sweep);
    integrator->solveReverse();
    EXPECT_EQ(sweep.metaData->getGradient(), gradient)
        << (secondOrder ? "second order" : "first order");
    EXPECT_EQ(adjointTrajectories(sweep), adjoints)
        << (secondOrder ? "second order" : "first order");
  }
}

const double kE2 = std::exp(-2.0);

const GradientCase kGradientCases[] = {
    {"Decay", [] { return decay(1.0, 2.0, 1.0); }, {kE2, -kE2}},
    {"DecayTwoIntervals", decayTwoIntervals, decayTwoIntervalsGradient()},
    {"TwoStageChain", [] { return pairThenTriple(0, true); }, {}},
    {"ThreeStageChain", [] { return swappedPairs(3); }, {}},
    // Stages after a multiple-shooting mapping start from initial values of
    // their own; no adjoint crosses such a boundary.
    {"MultipleShootingChain",
     [] { return pairShootingChain({kMultipleShooting, kMultipleShooting}); }, {}},
    {"MixedChain",
     [] { return pairShootingChain({kSingleShooting, kMultipleShooting, kSingleShooting}); }, {}},
    // Later stages that start states from INITIAL parameters of their own
    // while the mapping names them, or from their model's start values:
    // those starts take nothing from the stage before, so no adjoint of any
    // order goes back onto its end there.
    {"BothStartsFree",
     [] { return pairStartsChain({{StartKind::Free, StartKind::Free}}, PairMapping::OneToOne); },
     {}},
    {"BothStartsFreeSwapped",
     [] { return pairStartsChain({{StartKind::Free, StartKind::Free}}, PairMapping::Swapped); },
     {}},
    {"OneStartFree",
     [] { return pairStartsChain({{StartKind::Free, StartKind::Mapped}}, PairMapping::Swapped); },
     {}},
    {"OneStartHeld",
     [] {
       return pairStartsChain({{StartKind::Mapped, StartKind::Held}}, PairMapping::OneToOne);
     },
     {}},
    {"BothStartsHeld",
     [] { return pairStartsChain({{StartKind::Held, StartKind::Held}}, PairMapping::Swapped); },
     {}},
    {"NothingHandedOver",
     [] {
       return pairStartsChain({{StartKind::Mapped, StartKind::Mapped}}, PairMapping::Nothing);
     },
     {}},
    {"FreeStartsInTheMiddleStage",
     [] {
       return pairStartsChain(
           {{StartKind::Free, StartKind::Free}, {StartKind::Mapped, StartKind::Mapped}},
           PairMapping::Swapped);
     },
     {}},
    {"StartsOfEveryKindOverThreeStages",
     [] {
       return pairStartsChain(
           {{StartKind::Held, StartKind::Mapped}, {StartKind::Mapped, StartKind::Free}},
           PairMapping::OneToOne);
     },
     {}},
};

// Every problem with every integrator, or with every one but the reference.
std::vector<ReverseCase> reverseCases(bool withReference) {
  std::vector<ReverseCase> cases;
  for (const ReverseRow& row : kReverseRows)
    if (withReference || !row.isReference)
      for (const GradientCase& problem : kGradientCases)
        cases.push_back({&row, problem});
  return cases;
}

std::string reverseCaseName(const ::testing::TestParamInfo<ReverseCase>& info) {
  return std::string(info.param.integrator->name) + "_" + info.param.problem.name;
}

INSTANTIATE_TEST_SUITE_P(Integrators, ReverseGradient, ::testing::ValuesIn(reverseCases(true)),
                         reverseCaseName);
INSTANTIATE_TEST_SUITE_P(Integrators, ReverseGradientOfLumo,
                         ::testing::ValuesIn(reverseCases(false)), reverseCaseName);

// Grid steps of 1e-11 and of none are passed over by the forward driver; the
// reverse driver passes over them too, so an integrator that replays its
// forward calls meets each one with the backward call of its own grid step.
// The adjoints are still recorded at every grid point. (The stand-in stage
// takes any grid; the real metadata merges points that close.)
TEST(ReverseDriver, PassesOverTheGridStepsTheForwardPassPassedOver) {
  const double a = 0.5, b = 0.5 + 1e-11;
  auto md = std::make_shared<StandInStageMetaData>(kit_test::loadModel("decay"), 1.0, 1,
                                                   std::vector<double>{0.0, a, b, b, 1.0});
  ScriptedReverse integrator(md);
  integrator.setLogger(testsupport::CapturingLogger().logger);
  ASSERT_EQ(integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(integrator.forward, (std::vector<TimeSpan>{{0.0, a}, {b, 1.0}}));
  EXPECT_EQ(integrator.backward, (std::vector<TimeSpan>{{1.0, b}, {a, 0.0}}));
  // Four grid points of the interval and the initial point, and the two
  // backward calls.
  EXPECT_EQ(md->pointContributionCalls, 5);
  EXPECT_EQ(md->getAdjointRecords().size(), 7u);
  EXPECT_EQ(md->initialValueGradientCalls, 1);
}

}  // namespace
