// One integrate call of the IDAS adapter at a time, against analytic
// solutions: decay with its parameter sensitivity, roots of switching
// functions, stop at the grid point, failing consistent initial values and
// exceptions raised inside IDAS's callbacks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "IdasTestSupport.hpp"

namespace {

using idas_test::idasOptions;
using kit_test::loadModel;

// Tight tolerances: the solution error stays far below kAccuracy.
constexpr double kTight = 1e-10;
constexpr double kAccuracy = 1e-6;
const double kRootTime = std::log(2.0) / 2.0;  // 0.346574

struct Step {
  int result = -1;
  double t = 0.0;
  std::vector<double> states;
  std::vector<double> sensitivities;
};

// One integrate call from t toward tEnd, with arrays filled with a sentinel
// so that a test sees what the call wrote.
Step integrateOnce(ForwardIntegratorIdas& integrator, StandInStageMetaData& md, double t,
                   double tEnd, double sentinel = std::numeric_limits<double>::quiet_NaN()) {
  const unsigned n = static_cast<unsigned>(md.getGenericEso()->getNumStates());
  const unsigned np = static_cast<unsigned>(md.getNumActiveParameters());
  utils::Array<double> states(n), sensitivities(n * np);
  for (unsigned i = 0; i < n; ++i) states[i] = sentinel;
  for (unsigned i = 0; i < n * np; ++i) sensitivities[i] = sentinel;
  Step step;
  step.t = t;
  step.result = integrator.integrate(step.t, tEnd, states, sensitivities);
  step.states.assign(states.data, states.data + n);
  step.sensitivities.assign(sensitivities.data, sensitivities.data + n * np);
  return step;
}

// What the driver does with a step before the next call.
void hand(StandInStageMetaData& md, const Step& step) {
  utils::Array<double> states(static_cast<unsigned>(step.states.size()));
  std::copy(step.states.begin(), step.states.end(), states.data);
  md.setEvaluationTime(step.t);
  md.setStates(states);
  if (step.result == GenericIntegratorForward::ROOT_LOCATED)
    md.handleSwitchingFunctionRoot();
}

// ------------------------------------------------------------------ decay

// x' = -p x over an interval of duration h: in normalised time
// x(1) = exp(-p h), dx/dp(1) = -h exp(-p h).
struct DecayCase {
  const char* name;
  double p;
  double h;
  idas_test::SensitivityPath path;
};

class IdasDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(IdasDecay, EndStateAndParameterSensitivityMatchTheAnalyticSolution) {
  const DecayCase c = GetParam();
  auto md =
      idas_test::stage(loadModel("decay"), c.h, std::vector<double>{0.0, 1.0}, std::vector<int>{0});
  md->setParameter(0, c.p);
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(),
                             idasOptions(kTight, c.path));
  const Step step = integrateOnce(idas, *md, 0.0, 1.0);
  ASSERT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_DOUBLE_EQ(step.t, 1.0);
  const double x = std::exp(-c.p * c.h);
  EXPECT_NEAR(step.states[0], x, kAccuracy * x);
  EXPECT_NEAR(step.sensitivities[0], -c.h * x, kAccuracy * c.h * x);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasDecay,
    ::testing::Values(DecayCase{"p2_h1", 2.0, 1.0, idas_test::kInErrorTest},
                      DecayCase{"p2_h1", 2.0, 1.0, idas_test::kSimultaneousOutOfErrorTest},
                      DecayCase{"p2_h1", 2.0, 1.0, idas_test::kStaggeredOutOfErrorTest},
                      DecayCase{"p1_h2", 1.0, 2.0, idas_test::kInErrorTest},
                      DecayCase{"p1_h2", 1.0, 2.0, idas_test::kStaggeredOutOfErrorTest},
                      DecayCase{"p05_h4", 0.5, 4.0, idas_test::kSimultaneousOutOfErrorTest}),
    [](const ::testing::TestParamInfo<DecayCase>& info) {
      return std::string(info.param.name) + "_" + info.param.path.name;
    });

// ------------------------------------------- sensitivities in the error test

// The car x' = v, v' = u from rest with u = 0 over T = 2 (one grid step):
// the states stay 0, dx(T)/du = T^2 / 2 = 2 and dv(T)/du = T = 2. Nothing
// but the error test on the sensitivities keeps the steps short there: IDAS
// would take the whole grid step in one for the states alone.
struct CarFromRest {
  double dxdu = 0.0;
  double dvdu = 0.0;
  long steps = 0;
};

CarFromRest carFromRest(const std::map<std::string, std::string>& options) {
  constexpr double kDuration = 2.0;
  auto md = idas_test::stage(loadModel("car"), kDuration, std::vector<double>{0.0, 1.0},
                             std::vector<int>{0});
  md->setParameter(0, 0.0);
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), readIdasOptions(options));
  const Step step = integrateOnce(idas, *md, 0.0, 1.0);
  EXPECT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_EQ(step.states, (std::vector<double>{0.0, 0.0}));
  return {step.sensitivities.at(0), step.sensitivities.at(1), idas.getStatistics().steps};
}

// At each tolerance, the sensitivities in the error test (the default): the
// gradients to within kGlobalErrorFactor tolerances, relative, in few steps.
// Before the sensitivities were states of IDAS's system, IDAS's sensitivity
// module chose order one on most steps here (the states' error estimates
// being 0): dx/du off by about sqrt(tol), and at 1e-10 the step limit of
// 100,000 ran out (IdasFlatStatesOrderTest pins that behaviour of IDAS).
struct FlatCase {
  const char* name;
  const char* tolerance;
};

class IdasFromRest : public ::testing::TestWithParam<FlatCase> {};

TEST_P(IdasFromRest, GradientsAreRightToTheToleranceInFewSteps) {
  const FlatCase c = GetParam();
  // Seen: errors of 1.5e-11 at 1e-6 and 2e-15 below; 23 to 36 steps.
  constexpr double kGlobalErrorFactor = 100.0;
  constexpr long kMostSteps = 100;
  const double tolerance = std::stod(c.tolerance);
  const CarFromRest result =
      carFromRest({{"absolute tolerance", c.tolerance}, {"relative tolerance", c.tolerance}});
  EXPECT_NEAR(result.dxdu, 2.0, kGlobalErrorFactor * tolerance * 2.0);
  EXPECT_NEAR(result.dvdu, 2.0, kGlobalErrorFactor * tolerance * 2.0);
  EXPECT_LT(result.steps, kMostSteps);
  RecordProperty("steps", std::to_string(result.steps));
  RecordProperty("dxdu_error", ::testing::PrintToString(std::fabs(result.dxdu - 2.0)));
}

INSTANTIATE_TEST_SUITE_P(
    Tolerances, IdasFromRest,
    ::testing::Values(FlatCase{"Tol1em6", "1e-6"}, FlatCase{"Tol1em8", "1e-8"},
                      FlatCase{"Tol1em10", "1e-10"}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

// "forward sensitivity method" chooses the corrector of IDAS's sensitivity
// module, which carries the sensitivities only out of the error test: in it
// (the default) the option is read and checked and changes nothing, out of
// it the two correctors take different paths to the same gradients.
TEST(IdasSensitivityMethod, ActsOnlyOutOfTheErrorTest) {
  const std::map<std::string, std::string> tolerances = {{"absolute tolerance", "1e-8"},
                                                         {"relative tolerance", "1e-8"}};
  const auto with = [&](const char* method, const char* errorControl) {
    std::map<std::string, std::string> options = tolerances;
    if (method != nullptr) options["forward sensitivity method"] = method;
    options["sensitivity error control"] = errorControl;
    return options;
  };
  const auto same = [](const CarFromRest& a, const CarFromRest& b) {
    return a.dxdu == b.dxdu && a.dvdu == b.dvdu && a.steps == b.steps;
  };
  const CarFromRest inTest = carFromRest(with(nullptr, "on"));
  EXPECT_TRUE(same(carFromRest(with("simultaneous", "on")), inTest));
  EXPECT_TRUE(same(carFromRest(with("staggered", "on")), inTest));

  // Out of the error test, on the kit's DAE over two units of time with p0
  // and p1 (nonlinear, so the correctors' iterations differ): the
  // simultaneous corrector iterates states and sensitivities together, the
  // staggered one the sensitivities after the states, and the two take
  // different numbers of sensitivity residuals.
  const auto dae = [](int sensMethod) {
    auto md = idas_test::stage(loadModel("dae"), 2.0, std::vector<double>{0.0, 1.0},
                               std::vector<int>{0, 1});
    IdasOptions options = idasOptions(kTight);
    options.sensErrCon = false;
    options.sensMethod = sensMethod;
    ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), options);
    EXPECT_EQ(integrateOnce(idas, *md, 0.0, 1.0).result, GenericIntegratorForward::TARGET_REACHED);
    return idas.getStatistics();
  };
  const IdasStatistics simultaneous = dae(IdasOptions::SIMULTANEOUS);
  const IdasStatistics staggered = dae(IdasOptions::STAGGERED);
  EXPECT_NE(simultaneous.sensitivityEvaluations, staggered.sensitivityEvaluations);
}

TEST(IdasSensitivityErrorTest, HoldsTheSensitivitiesWhereTheStatesAreFlat) {
  constexpr double kTolerance = 1e-8;
  const std::map<std::string, std::string> states = {{"absolute tolerance", "1e-8"},
                                                     {"relative tolerance", "1e-8"}};
  // A bound in units of sqrt(tol) (|s| + 1), loose enough for a run at
  // order one (seen: 0.38 there).
  constexpr double kOrderOneFactor = 2.0;
  const double bound = kOrderOneFactor * std::sqrt(kTolerance) * 3.0;
  const CarFromRest inTest = carFromRest(states);
  EXPECT_NEAR(inTest.dxdu, 2.0, bound);
  EXPECT_NEAR(inTest.dvdu, 2.0, bound);

  // Tolerances of their own: looser, so fewer steps and a looser result.
  std::map<std::string, std::string> own = states;
  own["sensitivity absolute tolerance"] = own["sensitivity relative tolerance"] = "1e-4";
  const CarFromRest looser = carFromRest(own);
  EXPECT_NEAR(looser.dxdu, 2.0, kOrderOneFactor * std::sqrt(1e-4) * 3.0);
  EXPECT_LT(looser.steps, inTest.steps);

  // Out of the error test the steps grow to the whole grid step as the
  // states allow, and dx/du is off by a third.
  std::map<std::string, std::string> out = states;
  out["sensitivity error control"] = "off";
  const CarFromRest outOfTest = carFromRest(out);
  EXPECT_GT(std::fabs(outOfTest.dxdu - 2.0), 0.3);
  EXPECT_LT(outOfTest.steps, looser.steps);
}

// A value without error weight (relative tolerance |value| + absolute
// tolerance = 0) stops IDAS before its first step; the message says which
// value it is and which option to raise. The car from rest: every state and
// every sensitivity starts at 0.
struct ZeroWeightCase {
  const char* name;
  std::map<std::string, std::string> options;
  const char* message;
};

class IdasZeroErrorWeight : public ::testing::TestWithParam<ZeroWeightCase> {};

TEST_P(IdasZeroErrorWeight, FailsTheStepNamingTheOptionToRaise) {
  const ZeroWeightCase& c = GetParam();
  auto md =
      idas_test::stage(loadModel("car"), 2.0, std::vector<double>{0.0, 1.0}, std::vector<int>{0});
  md->setParameter(0, 0.0);
  idas_test::RecordingLogger log;
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(),
                             readIdasOptions(c.options));
  idas.setLogger(log.logger);
  const Step step = integrateOnce(idas, *md, 0.0, 1.0);
  EXPECT_EQ(step.result, GenericIntegratorForward::STEP_FAILED);
  EXPECT_EQ(step.t, 0.0);
  bool found = false;
  for (const idas_test::Message& m : log.channel->messages)
    found = found || (m.level == 3 && m.text == c.message);
  EXPECT_TRUE(found) << log.channel->text();
}

INSTANTIATE_TEST_SUITE_P(
    Options, IdasZeroErrorWeight,
    ::testing::Values(
        ZeroWeightCase{"StatesAbsoluteToleranceZero",
                       {{"absolute tolerance", "0"}},
                       "IDAS: state 'x' is 0 at normalised time 0, where 'relative tolerance' "
                       "(1e-06) times its size plus 'absolute tolerance' (0) leaves its error no "
                       "weight; raise 'absolute tolerance' above 0.\n"},
        ZeroWeightCase{"SensitivityAbsoluteToleranceZero",
                       {{"sensitivity absolute tolerance", "0"}},
                       "IDAS: the sensitivity of state 'x' to sensitivity parameter 0 is 0 at "
                       "normalised time 0, where 'relative tolerance' (1e-06) times its size plus "
                       "'sensitivity absolute tolerance' (0) leaves its error no weight; raise "
                       "'sensitivity absolute tolerance' above 0.\n"},
        ZeroWeightCase{"SensitivityAbsoluteToleranceZeroOutOfTheErrorTest",
                       {{"sensitivity absolute tolerance", "0"},
                        {"sensitivity relative tolerance", "1e-4"},
                        {"sensitivity error control", "off"}},
                       "IDAS: the sensitivity of state 'x' to sensitivity parameter 0 is 0 at "
                       "normalised time 0, where 'sensitivity relative tolerance' (0.0001) times "
                       "its size plus 'sensitivity absolute tolerance' (0) leaves its error no "
                       "weight; raise 'sensitivity absolute tolerance' above 0.\n"}),
    [](const ::testing::TestParamInfo<ZeroWeightCase>& info) {
      return std::string(info.param.name);
    });

TEST(IdasIntegrate, WithoutSensitivitiesTheSensitivityArrayIsLeftAlone) {
  struct Case {
    bool withSensitivities;
    std::vector<int> parameters;
  };
  for (const Case& c : {Case{false, {0}}, Case{true, {}}}) {
    SCOPED_TRACE(c.withSensitivities ? "no active parameters" : "sensitivities switched off");
    auto md =
        idas_test::stage(loadModel("decay"), 1.0, std::vector<double>{0.0, 1.0}, c.parameters);
    ForwardIntegratorIdas idas(md, c.withSensitivities, idas_test::blockInitialization(),
                               idasOptions(kTight));
    const Step step = integrateOnce(idas, *md, 0.0, 1.0, 7.0);
    ASSERT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
    EXPECT_NEAR(step.states[0], std::exp(-0.5), kAccuracy);
    for (double s : step.sensitivities) EXPECT_EQ(s, 7.0);
    EXPECT_EQ(md->sensitivityEvaluations, 0);
  }
}

// The residual must never be evaluated past the grid point: there the
// controls of the next grid step would apply.
TEST(IdasIntegrate, NeverEvaluatesPastTheGridPoint) {
  for (double tEnd : {0.3, 0.01, 1.0}) {
    SCOPED_TRACE(tEnd);
    auto md = idas_test::stage(loadModel("decay"), 1.0);
    ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(1e-6));
    const Step step = integrateOnce(idas, *md, 0.0, tEnd);
    ASSERT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
    EXPECT_EQ(step.t, tEnd);
    EXPECT_LE(md->maxRhsTime, tEnd);
    EXPECT_NEAR(step.states[0], std::exp(-0.5 * tEnd), 1e-5);
    // A model without conditions has no root functions.
    EXPECT_EQ(idas.getStatistics().rootFunctionEvaluations, 0);
  }
}

TEST(IdasIntegrate, StartsFromTheMetadataNotFromTheCallersArrays) {
  auto md = idas_test::stage(loadModel("decay"), 1.0);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  const Step first = integrateOnce(idas, *md, 0.0, 0.5);
  ASSERT_EQ(first.result, GenericIntegratorForward::TARGET_REACHED);
  hand(*md, first);
  // The second call's arrays hold rubbish; the metadata holds x(0.5).
  const Step second = integrateOnce(idas, *md, 0.5, 1.0, 1e6);
  ASSERT_EQ(second.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_NEAR(second.states[0], std::exp(-0.5), kAccuracy);
}

// ------------------------------------------------------------------- roots

// The decay-switch model with its condition at the start point (x > 0.5).
std::shared_ptr<StandInStageMetaData> decaySwitch(double duration) {
  auto md = idas_test::stage(loadModel("idas_decay_switch"), duration);
  const int conditionAtStart[1] = {1};
  md->getGenericEso()->setConditions(1, conditionAtStart);
  md->rebuildJacobianStructures();
  return md;
}

// Switching function x - 0.5 with x' = -2x: root at ln 2 / 2; after it the
// rate is 1, so x(1) = 0.5 exp(-(1 - ln 2 / 2)).
TEST(IdasRoots, StopsAtTheRootThenGoesOnToTheEnd) {
  auto md = decaySwitch(1.0);
  auto model = md->getGenericEso();
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));

  const Step atRoot = integrateOnce(idas, *md, 0.0, 1.0);
  ASSERT_EQ(atRoot.result, GenericIntegratorForward::ROOT_LOCATED);
  EXPECT_NEAR(atRoot.t, kRootTime, kAccuracy);
  EXPECT_NEAR(atRoot.states[0], 0.5, kAccuracy);
  EXPECT_GT(idas.getStatistics().rootFunctionEvaluations, 0);

  hand(*md, atRoot);
  int condition = -1;
  model->getConditions(1, &condition);
  EXPECT_EQ(condition, 0);

  const Step toEnd = integrateOnce(idas, *md, atRoot.t, 1.0);
  ASSERT_EQ(toEnd.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_DOUBLE_EQ(toEnd.t, 1.0);
  EXPECT_NEAR(toEnd.states[0], 0.5 * std::exp(-(1.0 - kRootTime)), kAccuracy);
}

// The root lies in normalised time: with duration 2 it is half as far.
TEST(IdasRoots, RootTimeIsNormalised) {
  auto md = decaySwitch(2.0);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  const Step atRoot = integrateOnce(idas, *md, 0.0, 1.0);
  ASSERT_EQ(atRoot.result, GenericIntegratorForward::ROOT_LOCATED);
  EXPECT_NEAR(atRoot.t, kRootTime / 2.0, kAccuracy);
}

// A grid point before the root: no root is reported.
TEST(IdasRoots, NoRootBeforeTheSignChange) {
  auto md = decaySwitch(1.0);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  const Step step = integrateOnce(idas, *md, 0.0, 0.3);
  EXPECT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_NEAR(step.states[0], std::exp(-0.6), kAccuracy);
}

// A switching function of a derivative, with the algebraic state ahead of the
// differential one: the model must receive x' of its differential variable,
// not the first entry of IDAS's y'. x' = -2 exp(-2t) crosses -1 at ln 2 / 2.
TEST(IdasRoots, SwitchingFunctionsSeeTheDerivativesOfTheDifferentialVariables) {
  auto md = idas_test::stage(loadModel("idas_derivative_switch"), 1.0);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  const Step atRoot = integrateOnce(idas, *md, 0.0, 1.0);
  ASSERT_EQ(atRoot.result, GenericIntegratorForward::ROOT_LOCATED);
  EXPECT_NEAR(atRoot.t, kRootTime, kAccuracy);
  EXPECT_NEAR(atRoot.states[1], 0.5, kAccuracy);
  EXPECT_NEAR(atRoot.states[0], 1.0, kAccuracy);
}

// Collects what is written to file descriptor 2 (standard error) while it
// lives, so that a test can show that nothing went there.
class StandardErrorToFile {
 public:
  StandardErrorToFile() : file(std::tmpfile()) {
    std::fflush(stderr);
    saved = dup(2);
    dup2(fileno(file), 2);
  }
  StandardErrorToFile(const StandardErrorToFile&) = delete;
  StandardErrorToFile& operator=(const StandardErrorToFile&) = delete;
  ~StandardErrorToFile() {
    restore();
    std::fclose(file);
  }
  std::string text() {
    restore();
    std::string all;
    std::rewind(file);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) all += static_cast<char>(c);
    return all;
  }

 private:
  void restore() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
  }
  std::FILE* file;
  int saved = -1;
};

// ------------------------------------------------ consistent initial values

TEST(IdasInitialValues, AlgebraicStatesAreMadeConsistentBeforeTheRun) {
  // No differential variables at all: every component is algebraic.
  auto md = idas_test::stage(loadModel("idas_algebraic"), 1.0);
  ForwardIntegratorIdas idas(md, false, idas_test::blockInitialization(), idasOptions(kTight));
  const Step step = integrateOnce(idas, *md, 0.0, 1.0);
  ASSERT_EQ(step.result, GenericIntegratorForward::TARGET_REACHED);
  EXPECT_NEAR(step.states[0], 3.0, kAccuracy);
  EXPECT_NEAR(step.states[1], 9.5, kAccuracy);
}

TEST(IdasInitialValues, AFailingCalculationReturnsOneAndLeavesEverythingAlone) {
  idas_test::RecordingLogger log;
  auto md = idas_test::stage(loadModel("idas_no_consistent_start"), 1.0,
                             std::vector<double>{0.0, 1.0}, std::vector<int>{0});
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), idasOptions(1e-6));
  idas.setLogger(log.logger);
  StandardErrorToFile standardError;
  const Step step = integrateOnce(idas, *md, 0.25, 1.0, 7.0);
  EXPECT_EQ(standardError.text(), "");
  EXPECT_EQ(step.result, GenericIntegratorForward::STEP_FAILED);
  EXPECT_EQ(step.t, 0.25);
  for (double x : step.states) EXPECT_EQ(x, 7.0);
  for (double s : step.sensitivities) EXPECT_EQ(s, 7.0);
  // IDAS's own complaint reached the logger as an error, not standard error.
  bool reported = false;
  for (const idas_test::Message& m : log.channel->messages) {
    if (m.level == 3 && m.text.find("IDACalcIC") != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported) << log.channel->text();
}

// --------------------------------------------------------------- exceptions

// An exception thrown inside a callback leaves integrate with its type and
// text after IDAS returned; the integrator works again afterwards.
struct ThrowCase {
  const char* name;
  const char* where;  // the evaluation that throws
  int after;          // evaluations of that kind before the failing one
};

class IdasCallbackException : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(IdasCallbackException, ReachesTheCallerWithItsTextAndTheIntegratorRunsAgain) {
  const ThrowCase c = GetParam();
  auto md = idas_test::stage(loadModel("dae"), 1.0, std::vector<double>{0.0, 1.0},
                             std::vector<int>{0, 1});
  ForwardIntegratorIdas idas(md, true, idas_test::blockInitialization(), idasOptions(1e-8));
  int count = 0;
  md->evaluationHook = [&](const std::string& where) {
    if (where == c.where && count++ == c.after) {
      throw std::invalid_argument(std::string("injected failure in ") + c.where);
    }
  };
  const unsigned n = 3;
  utils::Array<double> states(n), sensitivities(2 * n);
  double t = 0.0;
  try {
    idas.integrate(t, 1.0, states, sensitivities);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), std::string("injected failure in ") + c.where);
  }
  EXPECT_EQ(count, c.after + 1);

  md->evaluationHook = nullptr;
  md->initializeForwardIntegration();
  t = 0.0;
  EXPECT_EQ(idas.integrate(t, 1.0, states, sensitivities),
            GenericIntegratorForward::TARGET_REACHED);
  EXPECT_EQ(t, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdasCallbackException,
    ::testing::Values(ThrowCase{"FirstResidual", "rhs", 0},
                      ThrowCase{"ResidualDuringTheRun", "rhs", 40},
                      ThrowCase{"Jacobian", "jacobian", 2},
                      ThrowCase{"SensitivityResidual", "sensitivities", 3}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

}  // namespace
