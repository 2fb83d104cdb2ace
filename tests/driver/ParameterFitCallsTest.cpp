// Rate constants fitted to measurements through runTevo, set up as a user
// sets it up (KineticsFit.hpp): five species, eight measurement times up to
// 10 hours, each experiment a chain of stages, one per measurement
// interval, the constants carried as states. The truth is the independent
// Levenberg-Marquardt fit on the closed-form solution.
//
// - Set up well (time in hours, or the constants scaled), every optimizer
//   and integrator reaches that optimum, for one experiment and for three
//   that share the constants.
// - Set up as a user does first (time in seconds, constants of 1e-5 1/s):
//   SLSQP's steps lead away from a good start and NLopt hands the start
//   back; with concentrations of 100 its subproblem finds no step at all.
//   Neither is OK, and channel 0 says what happened.
// - The overview counts the five constants, and shows a failed run's
//   objective as its record holds it.
// - IPOPT asked for the exact Hessian with first-order derivatives is
//   refused before the model is evaluated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "IpoptLimitedMemory.hpp"
#include "KineticsFit.hpp"
#include "KitLibraries.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::JournalChannel;
using call_test::JournalLogger;
using call_test::kMainLog;
using kinetics_fit::Constants;
using kinetics_fit::FitSetup;
using Flag = UserOutput::OptimizerOutput::ResultFlag;

constexpr int kOptimizerLog = 2;
// Integrator tolerances of the fits: far below the optimizers' own.
constexpr const char* kIntegrationTolerance = "1e-10";
// The constants at the optimum agree with the closed-form fit to this,
// relatively: the objective is quadratic there, so the constants are known
// to about the square root of the optimizers' objective tolerance (1e-8).
constexpr double kConstantAgreement = 1e-4;
// The objective at the optimum, relatively: to the integration's accuracy.
constexpr double kObjectiveAgreement = 1e-7;

std::string model() {
  return kit_test::libraryPath("kinetics");
}

// A logger that keeps channel 2 (the optimizers' lines) beside the call's.
std::shared_ptr<JournalLogger> journalLogger() {
  auto logger = std::make_shared<JournalLogger>();
  logger->setChannel(kOptimizerLog,
                     std::make_shared<JournalChannel>(kOptimizerLog, logger->journal));
  return logger;
}

// The constants of the first stage's INITIAL parameters, in 1/s.
Constants fittedConstants(const UserOutput::Output& result, double timeUnit) {
  Constants k{};
  for (int i = 0; i < kinetics_fit::kConstants; ++i) {
    k[i] = NAN;
    for (const UserOutput::ParameterOutput& p : result.stages.front().integrator.parameters)
      if (p.name == kinetics_fit::kConstantNames[i] &&
          p.paramType == UserOutput::ParameterOutput::INITIAL)
        k[i] = p.value / timeUnit;
  }
  return k;
}

// The fields of the overview's row (channel 0): its decision variables and
// objective.
struct OverviewRow {
  unsigned decisionVariables = 0;
  double objective = NAN;
};

// The row's fields are right-aligned in fixed widths (step 4, CPU time 10,
// accumulated 15, flag 20, decision variables 11, objective 17), which a
// long time fills: they are read by position.
OverviewRow overviewRow(const call_test::Journal& journal) {
  const std::string text = journal.entries.at(journal.find(kMainLog, "dec. vars")).second;
  const std::string row = text.substr(text.find('\n') + 1);
  constexpr std::size_t kDecisionVariablesAt = 4 + 10 + 15 + 20, kDecisionVariablesWidth = 11;
  constexpr std::size_t kObjectiveAt = kDecisionVariablesAt + kDecisionVariablesWidth,
                        kObjectiveWidth = 17;
  OverviewRow fields;
  fields.decisionVariables =
      static_cast<unsigned>(std::stoul(row.substr(kDecisionVariablesAt, kDecisionVariablesWidth)));
  fields.objective = std::stod(row.substr(kObjectiveAt, kObjectiveWidth));
  return fields;
}

// ------------------------------------------------------------ the optimum

struct FitCase {
  std::string name;
  UserInput::OptimizerInput::OptimizerType optimizer;
  UserInput::IntegratorInput::IntegratorType integrator;
  UserInput::IntegratorInput::IntegrationOrder order;
  int experiments;
  FitSetup setup;
  std::map<std::string, std::string> integratorOptions;
  std::map<std::string, std::string> optimizerOptions;
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.name;
}

FitSetup inHours() {
  FitSetup setup;
  setup.timeUnit = 3600.0;
  setup.boundBelowByZero = true;
  return setup;
}

FitSetup scaledInSeconds() {
  FitSetup setup;
  setup.boundBelowByZero = true;
  setup.constantScaling = 1e-4;
  return setup;
}

class ParameterFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(ParameterFit, ReachesTheIndependentOptimum) {
  const FitCase& c = GetParam();
  UserInput::Input input = kinetics_fit::fitInput(model(), c.experiments, c.setup);
  input.optimizerInput.type = c.optimizer;
  input.optimizerInput.optimizerOptions = c.optimizerOptions;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  // The history with which IPOPT's limited-memory Hessian reaches tol with
  // room to spare (IpoptLimitedMemory.hpp); its exact Hessian ignores it.
  if (c.optimizer == UserInput::OptimizerInput::IPOPT)
    input.optimizerInput.optimizerOptions["limited_memory_max_history"] =
        call_test::kIpoptLimitedMemoryHistory;
  input.integratorInput.type = c.integrator;
  input.integratorInput.order = c.order;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  for (const auto& [name, value] : c.integratorOptions)
    input.integratorInput.integratorOptions[name] = value;
  const UserOutput::Output result = runTevo(input, journalLogger());

  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const Constants expected = kinetics_fit::independentOptimum(c.experiments);
  const Constants fitted = fittedConstants(result, c.setup.timeUnit);
  for (int i = 0; i < kinetics_fit::kConstants; ++i)
    EXPECT_NEAR(fitted[i], expected[i], kConstantAgreement * expected[i])
        << kinetics_fit::kConstantNames[i];
  const double optimum = kinetics_fit::objective(expected, c.experiments);
  EXPECT_NEAR(result.optimizerOutput.objVal, optimum, kObjectiveAgreement * optimum + 1e-12);
}

const std::map<std::string, std::string> kIdasSensitivitiesOutsideTheErrorTest = {
    {"sensitivity error control", "off"}};

std::vector<FitCase> fitCases() {
  using Opt = UserInput::OptimizerInput;
  using Int = UserInput::IntegratorInput;
  std::vector<FitCase> cases;
  for (int experiments : {1, 3}) {
    const std::string n = experiments == 1 ? "OneExperiment" : "ThreeExperiments";
    cases.push_back({"IpoptSecondOrderLumoInHours" + n,
                     Opt::IPOPT,
                     Int::LUMO,
                     Int::SECOND_REVERSE,
                     experiments,
                     inHours(),
                     {},
                     {}});
    cases.push_back({"IpoptSecondOrderLumoScaled" + n,
                     Opt::IPOPT,
                     Int::LUMO,
                     Int::SECOND_REVERSE,
                     experiments,
                     scaledInSeconds(),
                     {},
                     {}});
    cases.push_back({"IpoptFirstOrderLumoInHours" + n,
                     Opt::IPOPT,
                     Int::LUMO,
                     Int::FIRST_FORWARD,
                     experiments,
                     inHours(),
                     {},
                     {}});
    cases.push_back({"SlsqpLumoInHours" + n,
                     Opt::SLSQP,
                     Int::LUMO,
                     Int::FIRST_FORWARD,
                     experiments,
                     inHours(),
                     {},
                     {}});
    // IDAS with its sensitivities in the error test (its default), in hours
    // and in seconds with the constants scaled, and out of the error test.
    cases.push_back({"IpoptIdasInHours" + n,
                     Opt::IPOPT,
                     Int::IDAS,
                     Int::FIRST_FORWARD,
                     experiments,
                     inHours(),
                     {},
                     {}});
    cases.push_back({"IpoptIdasScaled" + n, Opt::IPOPT, Int::IDAS, Int::FIRST_FORWARD, experiments,
                     scaledInSeconds(), {}, {}});
    cases.push_back({"SlsqpIdasInHours" + n, Opt::SLSQP, Int::IDAS, Int::FIRST_FORWARD, experiments,
                     inHours(), {}, {}});
    cases.push_back({"IpoptIdasOutOfTheErrorTestInHours" + n,
                     Opt::IPOPT,
                     Int::IDAS,
                     Int::FIRST_FORWARD,
                     experiments,
                     inHours(),
                     kIdasSensitivitiesOutsideTheErrorTest,
                     {}});
    cases.push_back({"SlsqpIdasOutOfTheErrorTestInHours" + n,
                     Opt::SLSQP,
                     Int::IDAS,
                     Int::FIRST_FORWARD,
                     experiments,
                     inHours(),
                     kIdasSensitivitiesOutsideTheErrorTest,
                     {}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ParameterFit, ::testing::ValuesIn(fitCases()),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                           return info.param.name;
                         });

// ------------------------------------------------------------ SLSQP

UserInput::Input slsqpInSeconds(const FitSetup& setup) {
  UserInput::Input input = kinetics_fit::fitInput(model(), 1, setup);
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  return input;
}

// The number that follows `head` at the start of `text`.
double numberAfter(const std::string& text, const std::string& head) {
  std::istringstream in(text.substr(head.size()));
  double value = NAN;
  in >> value;
  return value;
}

std::string formatted(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The largest entry of the objective's gradient at the start, from the
// closed form, with concentrations of `scale`.
double largestGradientEntry(double scale) {
  const Constants gradient =
      kinetics_fit::objectiveGradient(kinetics_fit::startConstants(), 1, scale);
  double largest = 0.0;
  for (double g : gradient)
    largest = std::max(largest, std::fabs(g));
  return largest;
}

// What channel 0 advises where SLSQP's gradient dwarfs the constants: the
// whole text, the gradient's size read from it and compared with the
// closed form's (to the integration's accuracy, Lumo's default 1e-5).
void expectScaleAdvice(const std::string& advice, double largestGradient) {
  const std::string head = "The objective's gradient (largest entry ";
  ASSERT_EQ(advice.substr(0, head.size()), head) << advice;
  EXPECT_NEAR(numberAfter(advice, head), largestGradient, 1e-4 * largestGradient);
  const std::string tail =
      ") is far larger than the decision variables (largest 6e-05), and SLSQP's first step is "
      "the negative gradient: give the decision variables and the objective a scale of about 1 "
      "(other units in the model, such as hours instead of seconds for rate constants of 1e-5 "
      "1/s; SLSQP does not apply upperScaling), or use IPOPT with upperScaling on the "
      "parameters.\n";
  ASSERT_GE(advice.size(), tail.size());
  EXPECT_EQ(advice.substr(advice.size() - tail.size()), tail);
}

// Time in seconds, constants of 1e-5 1/s bounded below by 0: SLSQP's first
// step reaches the bound, its iterates never come back below the start's
// objective, and NLopt hands back the start, the best point it evaluated,
// with a success code. That is no optimum: NOT_OPTIMAL, and channel 0 says
// where SLSQP's stopping test held.
TEST(SlsqpParameterFit, TheStartHandedBackIsNotOk) {
  FitSetup setup;
  setup.boundBelowByZero = true;
  auto logger = journalLogger();
  const UserOutput::Output result = runTevo(slsqpInSeconds(setup), logger);

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL);
  const double start = kinetics_fit::objective(kinetics_fit::startConstants(), 1);
  // Lumo's default tolerances (1e-5): the start's objective to about that.
  EXPECT_NEAR(result.optimizerOutput.objVal, start, 1e-4 * start);
  const Constants fitted = fittedConstants(result, 1.0);
  for (int i = 0; i < kinetics_fit::kConstants; ++i)
    EXPECT_EQ(fitted[i], kinetics_fit::startConstants()[i]);

  const call_test::Journal& journal = *logger->journal;
  const std::string head =
      "SLSQP's result is not its last iterate: NLopt handed back its start "
      "point (objective " +
      formatted(result.optimizerOutput.objVal) +
      "), the best point SLSQP evaluated, but SLSQP's stopping test held "
      "at its last iterate (objective ";
  ASSERT_EQ(journal.count(kMainLog, head), 1);
  const std::string message = journal.entries.at(journal.find(kMainLog, head)).second;
  const int evaluations = journal.count(kOptimizerLog, "SLSQP evaluation ");
  std::istringstream rest(message.substr(head.size()));
  double last = NAN;
  std::string evaluationWord;
  int evaluation = 0;
  rest >> last;
  rest.ignore(2);  // ", "
  rest >> evaluationWord >> evaluation;
  EXPECT_GT(last, start);
  EXPECT_EQ(evaluation, evaluations);
  const std::string tail =
      "): its steps led away and did not come back, so neither point is an optimum. Give the "
      "decision variables a scale of about 1 (upperScaling, or other units in the model), start "
      "nearer the optimum, or use IPOPT.\n";
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  EXPECT_EQ(journal.count(kMainLog, "SLSQP ended with NLopt result"), 1);
}

// The same with concentrations of 100: the gradient (5e7) dwarfs the
// constants, SLSQP's first step is its negative, and the subproblem of
// that step finds the bounds incompatible: NLopt's FAILURE after one
// evaluation. Channel 0 says so with the sizes and what to do.
TEST(SlsqpParameterFit, NoStepFromABadlyScaledStartIsExplained) {
  FitSetup setup;
  setup.boundBelowByZero = true;
  setup.concentrationScale = 100.0;
  UserInput::Input input = slsqpInSeconds(setup);
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  auto logger = journalLogger();
  const UserOutput::Output result = runTevo(input, logger);

  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kOptimizerLog, "SLSQP evaluation "), 1);
  const double start = kinetics_fit::objective(kinetics_fit::startConstants(), 1, 100.0);

  const std::string head = "SLSQP found no step after evaluation 1 (objective ";
  ASSERT_EQ(journal.count(kMainLog, head), 1);
  const std::string message = journal.entries.at(journal.find(kMainLog, head)).second;
  EXPECT_NEAR(numberAfter(message, head), start, 1e-5 * start);
  const std::string middle =
      "): the quadratic subproblem of its next step, with the bounds and the linearised "
      "constraints, has no solution (NLopt: \"bug: more than iter SQP iterations\"). ";
  ASSERT_NE(message.find(middle), std::string::npos) << message;
  expectScaleAdvice(message.substr(message.find(middle) + middle.size()),
                    largestGradientEntry(100.0));
}

// Unbounded constants in seconds: SLSQP's first step makes them of size
// 1e3, the integration fails there, and the run FAILED. Channel 0 says why
// the step went so far.
TEST(SlsqpParameterFit, AFirstStepThatCannotBeEvaluatedIsExplained) {
  auto logger = journalLogger();
  const UserOutput::Output result = runTevo(slsqpInSeconds(FitSetup()), logger);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  const call_test::Journal& journal = *logger->journal;
  EXPECT_EQ(journal.count(kOptimizerLog, "SLSQP evaluation "), 1);
  const std::string head = "SLSQP's first step could not be evaluated. ";
  ASSERT_EQ(journal.count(kMainLog, head), 1);
  const std::string message = journal.entries.at(journal.find(kMainLog, head)).second;
  expectScaleAdvice(message.substr(head.size()), largestGradientEntry(1.0));
}

// ------------------------------------------------------------ the overview

// The five constants are INITIAL parameters with full sensitivities on the
// first stage, listed again by every later stage: five decision variables,
// for one experiment and for three.
TEST(ParameterFitOverview, CountsTheConstantsOnce) {
  for (int experiments : {1, 3}) {
    UserInput::Input input = kinetics_fit::fitInput(model(), experiments, inHours());
    input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
    input.optimizerInput.optimizerOptions = {{"maxeval", "1"}, {"print_level", "0"}};
    auto logger = journalLogger();
    runTevo(input, logger);
    EXPECT_EQ(overviewRow(*logger->journal).decisionVariables, 5u) << experiments;
  }
}

// Unbounded constants in seconds: SLSQP's first step makes them of size
// 1e3, the integration fails, and the run FAILED with no objective of its
// point (objVal 0), while the stages still hold the start's. The overview
// shows the record's objective.
TEST(ParameterFitOverview, AFailedRunShowsTheObjectiveOfItsRecord) {
  auto logger = journalLogger();
  const UserOutput::Output result = runTevo(slsqpInSeconds(FitSetup()), logger);
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::FAILED);
  double stages = 0.0;
  for (const UserOutput::StageOutput& stage : result.stages)
    stages += stage.optimizer.objective.grids.at(0).values.at(0);
  const double start = kinetics_fit::objective(kinetics_fit::startConstants(), 1);
  EXPECT_NEAR(stages, start, 1e-4 * start);  // the start's, not the failed point's
  EXPECT_EQ(overviewRow(*logger->journal).objective, result.optimizerOutput.objVal);
}

// ------------------------------------------------------------ IPOPT's Hessian

int modelEvaluations() {
  int total = 0;
  for (const char* e : {"res", "res_block", "t1_res", "t1_res_block", "a1_res", "t2_a1_res"})
    total += std::max(kit_test::callCount("kinetics", e), 0);
  return total;
}

struct HessianCase {
  std::string name;
  UserInput::IntegratorInput::IntegrationOrder order;
  std::string orderText;
};

void PrintTo(const HessianCase& c, std::ostream* out) {
  *out << c.name;
}

class ExactHessianWithoutSecondOrder : public ::testing::TestWithParam<HessianCase> {};

TEST_P(ExactHessianWithoutSecondOrder, IsRefusedBeforeTheModelIsEvaluated) {
  const HessianCase& c = GetParam();
  UserInput::Input input = kinetics_fit::fitInput(model(), 1, inHours());
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"hessian_approximation", "exact"}};
  input.integratorInput.order = c.order;
  auto logger = journalLogger();
  const int before = modelEvaluations();
  const UserOutput::Output result = runTevo(input, logger);

  EXPECT_EQ(modelEvaluations(), before);
  EXPECT_TRUE(result.stages.empty());
  EXPECT_EQ(logger->journal->count(
                kMainLog,
                "exception thrown in input section\nIPOPT option 'hessian_approximation' is "
                "'exact', but integratorInput.order is " +
                    c.orderText +
                    ": first-order derivatives give no Hessian, and IPOPT would fail at its "
                    "first iteration (\"eval_h returns false\"). The exact Hessian comes with "
                    "integratorInput.order SECOND_REVERSE; with first-order derivatives leave "
                    "hessian_approximation unset, and IPOPT approximates the Hessian "
                    "(limited-memory)."),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ExactHessianWithoutSecondOrder,
    ::testing::Values(
        HessianCase{"FirstForward", UserInput::IntegratorInput::FIRST_FORWARD, "FIRST_FORWARD"},
        HessianCase{"FirstReverse", UserInput::IntegratorInput::FIRST_REVERSE, "FIRST_REVERSE"},
        HessianCase{"Zeroth", UserInput::IntegratorInput::ZEROTH,
                    "ZEROTH, which an optimization runs as FIRST_FORWARD"}),
    [](const ::testing::TestParamInfo<HessianCase>& info) { return info.param.name; });

// With SECOND_REVERSE the exact Hessian is IPOPT's and the fit reaches the
// optimum.
TEST(ExactHessianWithSecondOrder, ReachesTheIndependentOptimum) {
  UserInput::Input input = kinetics_fit::fitInput(model(), 1, inHours());
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"hessian_approximation", "exact"},
                                           {"print_level", "0"}};
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  const UserOutput::Output result = runTevo(input, journalLogger());
  ASSERT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  const Constants expected = kinetics_fit::independentOptimum(1);
  const Constants fitted = fittedConstants(result, 3600.0);
  for (int i = 0; i < kinetics_fit::kConstants; ++i)
    EXPECT_NEAR(fitted[i], expected[i], kConstantAgreement * expected[i]);
}

}  // namespace
