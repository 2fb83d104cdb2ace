// The SNOPT adapter on the stand-in library (tests/fixtures/sqp_stand_in),
// which solves what it is handed with NLopt's SLSQP and records what it
// received. Each test runs in a fresh working directory: the adapter writes
// "input/", the summary file and print files there.
//
// Minimum energy (OptimizerProblems.hpp): u_k = 1, J = 1, multiplier
// lambda = -2 of x(1) = 1. With the first piece bounded by u_0 <= 1/2:
// u = 19/18 on the others, J = 37/36, lambda = -19/9; SNOPT's reduced cost
// of u_0 is 2 h u_0 + lambda h = 0.1 - 19/90 = -1/9, reported negated.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "OptimizerProblems.hpp"
#include "SolverStandInFixture.hpp"
#include "optimizers/OptimizerException.hpp"
#include "optimizers/SNOPTWrapper.hpp"

using namespace optimizers_test;
using Flag = TevoOutput::ResultFlag;
namespace fs = std::filesystem;

namespace {

// The stand-in's search stops at relative objective changes of the square
// of SNOPT's default optimality tolerance 1e-6; point and multiplier follow
// to about the tolerance itself.
constexpr double kObjectiveAccuracy = 1e-6;
constexpr double kPointAccuracy = 1e-5;
constexpr double kMultiplierAccuracy = 1e-5;

// The wrapper writes this line to channel 0 when a solve starts; tests build the expected channel
// text by joining it with the result code's text and kFinished.
const char* const kStarted = "Tevo: Starting optimization with SNOPT\n";
// The finish line ends in a blank line, so anything logged after the run, such as "SNOPT ended
// with INFO 72.", follows that blank line.
const char* const kFinished = "Tevo: Finished optimization with SNOPT\n\n";

// "HHMMSS.uuuuuu.log".
bool isTimeStampedLogName(const std::string& name) {
  // Each 'd' marks a position that must hold a decimal digit, and every other character must match
  // exactly, so the name is always 17 characters long.
  const std::string shape = "dddddd.dddddd.log";
  // Rejecting a length mismatch first also keeps the indexing into name within bounds in the loop
  // below.
  if (name.size() != shape.size())
    return false;
  for (std::size_t k = 0; k < shape.size(); ++k)
    if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[k])) : name[k] != shape[k])
      return false;
  return true;
}

// One line of the library's option buffers: the text blank-padded to 72.
std::string optionBuffer(const std::string& line) {
  // The padding count is unsigned, so callers pass lines of at most 72 characters. For example,
  // "major step limit\t2.0" has 20 characters and gets 52 blanks before the newline.
  return line + std::string(72 - line.size(), ' ') + "\n";
}

// Base defaults to ::testing::Test for TEST_F suites, and the parameterised suites pass
// ::testing::TestWithParam<...> so they get GetParam().
template <class Base = ::testing::Test>
class OnSnoptStandIn : public OnSolverStandIn<SNOPTWrapper, Base> {
 protected:
  OnSnoptStandIn() : OnSolverStandIn<SNOPTWrapper, Base>("snopt", "snopt") {}

  // The energy problem over the fixed-step integrator, kept by the fixture.
  std::shared_ptr<FirstOrderOptimizationProblem> energy(const EnergyOptions& options = {}) {
    // Each call replaces the energy problem kept from any earlier call.
    problem = fixedStepEnergy(options);
    return problem.problem;
  }

  // Holds the last result of energy(), and stays default-constructed until energy() runs.
  FixedStepEnergy problem;
};

using SnoptOnStandIn = OnSnoptStandIn<>;

// ------------------------------------------------------------ solves

TEST_F(SnoptOnStandIn, FindsTheMinimumEnergyAndRelaysTheWholeSummary) {
  // The output is declared outside the block so it survives the wrapper; the block destroys the
  // wrapper before the checks run.
  TevoOutput::OptimizerOutput output;
  {
    auto snopt = build(energy());
    output = snopt->solve();
  }
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 1.0, kObjectiveAccuracy);
  // There is one decision variable per piece.
  ASSERT_EQ(output.decisionVariableValues.size(), static_cast<std::size_t>(kPieces));
  for (double u : output.decisionVariableValues)
    EXPECT_NEAR(u, 1.0, kPointAccuracy);
  // The single nonlinear row is the endpoint condition x(1) = 1.
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -2.0, kMultiplierAccuracy);
  // SNOPT reports bound multipliers through the problem, not the record.
  EXPECT_TRUE(output.decisionVariableMultipliers.empty());

  // The result is the library's final point (unscaled problem: the same
  // numbers), and the library received the problem as SNOPT would.
  const std::vector<double> x = library.values("x");
  // The library's x has the kPieces columns followed by one slack for the constraint row, giving n
  // + m entries.
  ASSERT_EQ(x.size(), static_cast<std::size_t>(kPieces + 1));
  // The reported point is the library's x with its last entry, the row slack, dropped.
  EXPECT_EQ(output.decisionVariableValues, std::vector<double>(x.begin(), x.end() - 1));
  // One row, kPieces columns, and kPieces Jacobian nonzeros, since every piece moves x(1).
  EXPECT_EQ(library.count("m"), 1);
  EXPECT_EQ(library.count("n"), kPieces);
  EXPECT_EQ(library.count("ne"), kPieces);
  // The row is nonlinear, and all columns are nonlinear in both objective and Jacobian.
  EXPECT_EQ(library.count("nnCon"), 1);
  EXPECT_EQ(library.count("nnObj"), kPieces);
  EXPECT_EQ(library.count("nnJac"), kPieces);
  // nName = 1 means no row or column names are passed, and iObj = 0 means no linear objective row.
  EXPECT_EQ(library.count("nName"), 1);
  EXPECT_EQ(library.count("iObj"), 0);
  EXPECT_EQ(library.text("start"), "Cold");
  EXPECT_EQ(library.text("problemName"), "--Tevo--");
  // The hidden string lengths are 8, matching the eight characters of "--Tevo--"; "Cold" below has
  // 4.
  for (const char* length : {"problemNameLength", "namesLength", "cuLength", "cwLength"})
    EXPECT_EQ(library.count(length), 8) << length;
  EXPECT_EQ(library.count("startLength"), 4);
  EXPECT_EQ(library.count("lencw"), 5000);
  // The workspace scales with n + m. With kPieces = 10 (eleven bounds below), leniw is 1100 * 11 =
  // 12100 and lenrw is 2200 * 11 = 24200.
  EXPECT_EQ(library.count("leniw"), 1100 * (kPieces + 1));
  EXPECT_EQ(library.count("lenrw"), 2200 * (kPieces + 1));
  // The ten columns have bounds [-2, 2]; the last entry is the equality row, with both bounds
  // equal to 1.
  EXPECT_EQ(library.values("lower"),
            (std::vector<double>{-2, -2, -2, -2, -2, -2, -2, -2, -2, -2, 1}));
  EXPECT_EQ(library.values("upper"), (std::vector<double>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}));

  // Everything the library wrote to its summary file reached channel 2,
  // line breaks and all; channel 0 has the start and finish lines and the
  // text of result code 1.
  EXPECT_FALSE(library.text("summary").empty());
  EXPECT_EQ(channel2->text, library.text("summary"));
  EXPECT_EQ(channel0->text,
            std::string(kStarted) + "optimality conditions satisfied\n" + kFinished);
}

// A test name for gtest and the scalings applied to the bounded energy problem.
struct BoundedCase {
  const char* name;
  EnergyScalings scalings;
};

class SnoptBoundMultipliers : public OnSnoptStandIn<::testing::TestWithParam<BoundedCase>> {};

TEST_P(SnoptBoundMultipliers, AreTheNegatedReducedCostsOfThePlainProblem) {
  EnergyOptions options;
  options.firstPieceUpperBound = 0.5;
  options.scalings = GetParam().scalings;
  TevoOutput::OptimizerOutput output;
  std::vector<TevoOutput::StageOutput> stages;
  {
    auto snopt = build(energy(options));
    output = snopt->solve();
    stages = snopt->getStageOutputs();
  }
  // Both instantiations expect the same numbers, so whatever scaling is applied must be undone
  // before values reach the output.
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 37.0 / 36.0, kObjectiveAccuracy);
  ASSERT_EQ(output.lagrangeMultipliers.size(), 1u);
  EXPECT_NEAR(output.lagrangeMultipliers[0], -19.0 / 9.0, kMultiplierAccuracy);
  // The bound multipliers are read from the stage output (stage 0, parameter 0, grid 0), one per
  // piece.
  const std::vector<double>& z =
      stages.at(0).integrator.parameters.at(0).grids.at(0).lagrangeMultipliers;
  ASSERT_EQ(z.size(), static_cast<std::size_t>(kPieces));
  EXPECT_NEAR(z[0], 1.0 / 9.0, kMultiplierAccuracy);
  // The other pieces end between their bounds (state 2): exactly zero.
  for (int k = 1; k < kPieces; ++k)
    EXPECT_EQ(z[static_cast<std::size_t>(k)], 0.0) << k;
}

// There are two instances: the plain problem and one with parameters, constraint and objective
// scaled. The lambda's names become the test names.
INSTANTIATE_TEST_SUITE_P(Scalings, SnoptBoundMultipliers,
                         ::testing::Values(BoundedCase{"Unscaled", {}},
                                           BoundedCase{"ScaledParametersConstraintAndObjective",
                                                       {-2.0, 2.0, 10.0, 0.5, std::nullopt}}),
                         [](const ::testing::TestParamInfo<BoundedCase>& info) {
                           return info.param.name;
                         });

TEST_F(SnoptOnStandIn, WithoutNonlinearRowsTheObjectiveCallbackSetsEveryPoint) {
  // Only the linear duration row: u = 0 minimises J.
  TwoGridEnergy run = twoGridEnergy(false);
  // The guard asserts that the problem has no nonlinear rows, so the constraint callback is never
  // used.
  ASSERT_EQ(run.metaData->getDimensions().numNonLinearConstraints, 0);
  ASSERT_EQ(run.metaData->getDimensions().numLinearConstraints, 1);
  TevoOutput::OptimizerOutput output;
  {
    auto snopt = build(run.problem);
    output = snopt->solve();
  }
  EXPECT_EQ(output.resultFlag, Flag::OK);
  EXPECT_NEAR(output.objectiveValue, 0.0, kObjectiveAccuracy);
  // funcon is never called, so every point reaches the wrapper through funobj.
  EXPECT_EQ(library.count("funcon"), 0);
  const int calls = library.count("funobj");
  // Requiring more than one call makes the repeated line below meaningful.
  EXPECT_GT(calls, 1);
  // Without nonlinear rows there is no constraint callback to announce
  // the start.
  std::string expected;
  // The wrapper logs one line per objective call, and the count comes from the library's record.
  for (int k = 0; k < calls; ++k)
    expected +=
        "Tevo: Setting unscaled decision variable values in objfun (no nonlinear constraints)\n";
  // No start line comes before these lines; the text goes straight from the objective-call lines
  // to the code text and kFinished.
  expected += std::string("optimality conditions satisfied\n") + kFinished;
  EXPECT_EQ(channel0->text, expected);
  // The linear row went to the library with its constant coefficient.
  EXPECT_EQ(library.count("m"), 1);
  // The single Jacobian entry is the linear row's constant coefficient 1.
  EXPECT_EQ(library.values("jacobian"), std::vector<double>{1.0});
}

// ------------------------------------------------------------ result codes

TEST(SnoptResultFlag, FollowsTheResultCodeTable) {
  // Each row pairs SNOPT result codes with the flag they must map to. FAILED collects the listed
  // codes, including -1 and 142.
  const std::pair<std::vector<int>, Flag> table[] = {
      {{0, 1, 2}, Flag::OK},
      {{3, 41}, Flag::NOT_OPTIMAL},
      {{10, 11, 12, 13, 14, 43}, Flag::INFEASIBLE},
      {{30, 31, 32, 33}, Flag::TOO_MANY_ITERATIONS},
      {{51, 52}, Flag::WRONG_GRADIENTS},
      {{-1, 4, 9, 15, 20, 29, 34, 40, 42, 44, 50, 53, 62, 70, 72, 81, 142}, Flag::FAILED}};
  // Each code is streamed with a failing check so the failing entry can be identified.
  for (const auto& [codes, flag] : table)
    for (int code : codes)
      EXPECT_EQ(resultFlagOfSnoptInform(code), flag) << code;
}

struct ForcedCase {
  const char* name;
  int code;
  Flag flag;
  const char* logged;
};

class SnoptForcedCode : public OnSnoptStandIn<::testing::TestWithParam<ForcedCase>> {};

TEST_P(SnoptForcedCode, GivesTheFlagAndLogsTheCodesText) {
  // The code is forced before the wrapper is built, so the solve below sees it.
  library.forceCode(GetParam().code);
  TevoOutput::OptimizerOutput output;
  {
    auto snopt = build(energy());
    output = snopt->solve();
  }
  EXPECT_EQ(output.resultFlag, GetParam().flag);
  // Unless it succeeded, SNOPT's own code follows, as a host's error.
  const std::string status =
      GetParam().flag == Flag::OK
          ? ""
          : "SNOPT ended with INFO " + std::to_string(GetParam().code) + ".\n";
  // The order is start line, code text, finish line, then the INFO line. Code 0 contributes no
  // text at all.
  EXPECT_EQ(channel0->text, std::string(kStarted) + GetParam().logged + kFinished + status);
}

// The five cases cover codes mapping to OK, NOT_OPTIMAL, FAILED (twice) and WRONG_GRADIENTS, each
// with its logged text.
INSTANTIATE_TEST_SUITE_P(
    Codes, SnoptForcedCode,
    ::testing::Values(
        ForcedCase{"Finished", 0, Flag::OK, ""},
        ForcedCase{"CannotBeImproved", 41, Flag::NOT_OPTIMAL, "current point cannot be improved\n"},
        ForcedCase{"SingularBasis", 42, Flag::FAILED, "singular basis\n"},
        ForcedCase{"IncorrectConstraintDerivatives", 52, Flag::WRONG_GRADIENTS,
                   "incorrect constraint derivatives\n"},
        ForcedCase{"UserTermination", 70, Flag::FAILED, "user requested termination\n"}),
    [](const ::testing::TestParamInfo<ForcedCase>& info) { return info.param.name; });

// ------------------------------------------------------------ options

TEST_F(SnoptOnStandIn, WithoutAnOptionFileTheLibraryGetsTheDefaultsInNameOrder) {
  { auto snopt = build(energy()); }
  // The defaults are expected in alphabetical order of lowercase names. "minimize" has an empty
  // value but keeps its tab.
  std::string expected;
  for (const char* line :
       {"derivative level\t3", "function precision\t1.E-8", "iterations limit\t10000",
        "jacobian\tsparse", "linesearch tolerance\t0.5", "major feasibility tolerance\t1.E-6",
        "major iterations limit\t50", "major optimality tolerance\t1.0E-6", "major step limit\t2.0",
        "minimize\t", "minor iterations limit\t50", "solution\tYes", "system information\tYes",
        "verify level\t-1"})
    expected += optionBuffer(line);
  // The library receives one 72-wide line per option, concatenated.
  EXPECT_EQ(library.text("options"), expected);
  // Building with only defaults prints nothing.
  EXPECT_EQ(constructionOutput, "");
  EXPECT_TRUE(fs::is_directory("input"));
}

TEST_F(SnoptOnStandIn, MaximizeReplacesMinimize) {
  { auto snopt = build(energy(), {{"Maximize", ""}}); }
  const std::string options = library.text("options");
  // The run option appears lowercased as "maximize", with an empty value after the tab.
  EXPECT_NE(options.find(optionBuffer("maximize\t")), std::string::npos);
  // No "minimize" text remains anywhere in the buffer.
  EXPECT_EQ(options.find("minimize"), std::string::npos);
}

TEST_F(SnoptOnStandIn, AnOptionFileReplacesTheDefaultsAndRunOptionsOverrideIt) {
  // The directory must exist before the option file can be written into it.
  fs::create_directories("input");
  // The file's Begin and End lines and the trailing "* outer loop" remark must not reach the
  // library; names and exponents come out lowercased.
  std::ofstream("input/snopt.config") << "Begin\n"
                                      << "   Major Iterations Limit   80  * outer loop\n"
                                      << "Function Precision 1.0E-10\n"
                                      << "End\n";
  { auto snopt = build(energy(), {{"Major  Iterations Limit", "90"}}); }
  // None of the defaults survive once a file exists. The run option named with a double blank
  // still matches the file's "Major Iterations Limit", and its 90 replaces 80.
  EXPECT_EQ(library.text("options"), optionBuffer("function precision\t1.0e-10") +
                                         optionBuffer("major iterations limit\t90"));
}

TEST_F(SnoptOnStandIn, PrintAndSummaryFileOptionsAreTakenOut) {
  std::string name;
  {
    // The summary file value 5 is ignored, and the print file value becomes the output file name.
    auto snopt = build(energy(), {{"print file", "run.out"}, {"summary file", "5"}});
    // The summary file name is read while the wrapper is alive, because the last wrapper deletes
    // that file.
    name = snoptSummaryFileNameInUse();
    EXPECT_TRUE(fs::is_regular_file("run.out"));
    EXPECT_TRUE(fs::is_regular_file(name));
  }
  // The summary warning is printed before the print file warning.
  EXPECT_EQ(constructionOutput,
            "SNOPTWrapper: Value for summary file given. This is not supported as summary file "
            "is needed to log output to console. Ignoring.\n"
            "SNOPTWrapper: Value for print file given. Option is not passed to SNOPT, but "
            "interpreted as string for output file name. \nOutput file is now run.out.\n");
  // The print file is opened on unit 9 and the summary file on unit 10.
  EXPECT_EQ(library.text("opened"), "9 run.out\n10 " + name + "\n");
  // Both units are closed, in the order they were opened.
  EXPECT_EQ(library.text("closed"), "9\n10\n");
  const std::string options = library.text("options");
  EXPECT_EQ(options.find("print file"), std::string::npos);
  EXPECT_EQ(options.find("summary file"), std::string::npos);
  // The print file holds what the library wrote on unit 9.
  std::ifstream printed("run.out");
  const std::string text((std::istreambuf_iterator<char>(printed)),
                         std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" option derivative level\t3\n"), std::string::npos) << text;
  // The last wrapper deleted the summary file.
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(SnoptOnStandIn, TheSummaryFileIsNamedOncePerProcessAndLivesWithTheWrappers) {
  // Building the wrapper creates the summary file and fixes its name.
  auto first = build(energy());
  const std::string name = snoptSummaryFileNameInUse();
  // The name is a time stamp of the form HHMMSS.uuuuuu.log.
  EXPECT_TRUE(isTimeStampedLogName(name)) << name;
  FixedStepEnergy other = fixedStepEnergy();
  auto second = build(other.problem);
  // A second wrapper reuses the same name rather than creating a new file.
  EXPECT_EQ(snoptSummaryFileNameInUse(), name);
  first.reset();
  // The file survives the first reset while the second wrapper still lives.
  EXPECT_TRUE(fs::is_regular_file(name));
  second.reset();
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(SnoptOnStandIn, AnOptionLineOver72CharactersFailsTheConstructionAndClosesItsFiles) {
  const std::string value(60, '1');  // name, tab and value: 83 characters
  try {
    // The exception comes from build, so no wrapper is left to destroy.
    build(energy(), {{"major iterations limit", value}});
    ADD_FAILURE() << "an 83-character option line was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Length of option string is too large.");
  }
  // Only unit 10 is closed, because no print file was requested.
  EXPECT_EQ(library.text("closed"), "10\n");
  // The summary file opened during the failed construction is also removed.
  EXPECT_FALSE(fs::exists(snoptSummaryFileNameInUse()));
}

// ------------------------------------------------------------ timeout

struct TimeoutCase {
  // The timeout string as written, and whether the solve must stop early.
  const char* name;
  const char* value;
  bool stops;
};

class SnoptTimeout : public OnSnoptStandIn<::testing::TestWithParam<TimeoutCase>> {};

TEST_P(SnoptTimeout, StopsTheSolverOnlyWhenPositiveAndPassed) {
  TevoOutput::OptimizerOutput output;
  {
    // The timeout is passed as a run option, like any SNOPT option.
    auto snopt = build(energy(), {{"timeout", GetParam().value}});
    output = snopt->solve();
  }
  if (GetParam().stops) {
    // Passed before the first evaluation: SNOPT stops in its constraint
    // callback, at the start u = 0.5, whose x(1) = 0.5 misses x(1) = 1; a
    // solve that ends short of OK names that.
    EXPECT_EQ(output.resultFlag, Flag::FAILED);
    // stopModes counts how many times the wrapper asked the library to stop.
    EXPECT_EQ(library.count("stopModes"), 1);
    EXPECT_EQ(channel0->text,
              std::string(kStarted) +
                  "SNOPTWrapper: optimization timeout exceeded\n"
                  "terminated during constraint evaluation\n" +
                  kFinished +
                  "SNOPT ended with INFO 72.\n"
                  "The largest constraint violation at the final point: 'x' of stage 1 "
                  "(stages[0]) at t = 1 (normalised stage time 1) is 0.5, outside its bounds [1, "
                  "1] by 0.5. Decision "
                  "variables move it (its Jacobian row is not zero).\n");
  } else {
    EXPECT_EQ(output.resultFlag, Flag::OK);
    EXPECT_EQ(library.count("stopModes"), 0);
  }
  // "timeout" is no SNOPT option: it draws both warnings and still reaches
  // the library.
  EXPECT_EQ(constructionOutput, std::string("warning: invalid option timeout\n") +
                                    "warning: invalid option input '" + GetParam().value +
                                    "' for option 'timeout'\n");
  // The option buffer still contains the line "timeout" followed by a tab and the value.
  EXPECT_NE(library.text("options").find(optionBuffer(std::string("timeout\t") + GetParam().value)),
            std::string::npos);
}

// Zero and negative values never stop the solver, 3600 seconds does not pass during the solve, and
// "1e-9 seconds" has passed by the first evaluation even with a unit suffix.
INSTANTIATE_TEST_SUITE_P(Values, SnoptTimeout,
                         ::testing::Values(TimeoutCase{"Zero", "0", false},
                                           TimeoutCase{"Negative", "-5", false},
                                           TimeoutCase{"Hours", "3600", false},
                                           TimeoutCase{"NanosecondWithUnit", "1e-9 seconds", true}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) {
                           return info.param.name;
                         });

// The run option is found and read without the blanks around its name and
// value.
TEST_F(SnoptOnStandIn, ATimeoutWrittenWithBlanksAroundStopsTheSolverToo) {
  TevoOutput::OptimizerOutput output;
  {
    // The blanks around both name and value must not keep the timeout from being found and read.
    auto snopt = build(energy(), {{" timeout ", " 1e-9 "}});
    output = snopt->solve();
  }
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
  EXPECT_EQ(library.count("stopModes"), 1);
}

TEST_F(SnoptOnStandIn, ATimeoutThatIsNoNumberFailsTheConstruction) {
  try {
    // The value is read at construction, so "soon" is rejected before any solve.
    build(energy(), {{"timeout", "soon"}});
    ADD_FAILURE() << "timeout 'soon' was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid timeout value: 'soon'");
  }
}

// ------------------------------------------------------------ failures

TEST_F(SnoptOnStandIn, AProblemWithoutConstraintsHasNoJacobianForSnopt) {
  // Energy without x(1) = 1.
  optimizer_test::Stage stage = optimizer_test::buildStage(energyStageInput({}));
  // Only the objective record is given, so the problem has no constraint rows.
  auto md = optimizer_test::buildOptimizerMetaData(
      stage, {}, optimizer_test::constraintRecord(FactoryInput::ENDPOINT, kJ, 0.0, 0.0));
  auto unconstrained = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<FixedStepReverseIntegrator>(stage.metaData, false), md, true);
  // Construction succeeds; the missing Jacobian surfaces only when solve is called.
  auto snopt = build(unconstrained);
  try {
    snopt->solve();
    ADD_FAILURE() << "SNOPT ran without a constraint Jacobian";
  } catch (const NoJacobianForSNOPTException& e) {
    EXPECT_STREQ(e.what(),
                 "OptimizerException: Defined constraints do not have parameters with "
                 "sensitivity information on that timepoint. To fix this, set senstype of "
                 "parameters from NO to FRACTIONAL");
  }
  // The library's solve entry is never reached, because the exception is raised before the call.
  EXPECT_EQ(library.count("snopt"), 0);
}

TEST_F(SnoptOnStandIn, AFailedIntegrationAnswersModeMinusOne) {
  EnergyProblem energyProblem = optimizers_test::energyProblem();
  auto inner = std::make_shared<FixedStepReverseIntegrator>(energyProblem.stage.metaData, false);
  // The counting wrapper is set up so that integration fails at the first evaluation.
  auto failing = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<CountingIntegrator>(inner, 1), energyProblem.metaData, true);
  TevoOutput::OptimizerOutput output;
  {
    auto snopt = build(failing);
    output = snopt->solve();
  }
  // Undefined at the start point: SNOPT's result 62.
  EXPECT_EQ(library.count("undefinedModes"), 1);
  // SNOPT's result 62 is the undefined-function case at the initial point, which the wrapper maps
  // to FAILED.
  EXPECT_EQ(library.count("inform"), 62);
  EXPECT_EQ(output.resultFlag, Flag::FAILED);
  EXPECT_EQ(channel0->text, std::string(kStarted) +
                                "SNOPTWrapper: integration failed, return mode -1\n"
                                "undefined function at the initial point\n" +
                                kFinished + "SNOPT ended with INFO 62.\n");
}

struct ThrowingCase {
  const char* name;
  bool nonLinearRows;  // the throwing integration runs in funcon, else in funobj
  // The result code the library is expected to finish with: 72 when the raise happens in the
  // constraint callback, 73 when it happens in the objective callback.
  int inform;
};

class SnoptThrowingEvaluation : public OnSnoptStandIn<::testing::TestWithParam<ThrowingCase>> {};

TEST_P(SnoptThrowingEvaluation, StopsTheLibraryAndIsRaisedAfterItReturned) {
  TwoGridEnergy run = twoGridEnergy(GetParam().nonLinearRows);
  // The counting wrapper makes an integration raise std::domain_error during a callback.
  auto throwing = std::make_shared<FirstOrderOptimizationProblem>(
      std::make_shared<CountingIntegrator>(run.integrator, 0, 2), run.metaData, true);
  auto snopt = build(throwing);
  // The exception is held back while the library runs and is raised from solve once the library
  // has returned.
  try {
    snopt->solve();
    ADD_FAILURE() << "solve returned although an integration raised";
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "integration raised");
  }
  // The exception stayed on Tevo's side: the library was asked to stop
  // once and finished its call normally, with its own result code.
  EXPECT_EQ(library.count("stopModes"), 1);
  // The library's own code tells which callback was stopped.
  EXPECT_EQ(library.count("inform"), GetParam().inform);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, SnoptThrowingEvaluation,
                         ::testing::Values(ThrowingCase{"InConstraintCallback", true, 72},
                                           ThrowingCase{"InObjectiveCallback", false, 73}),
                         [](const ::testing::TestParamInfo<ThrowingCase>& info) {
                           return info.param.name;
                         });

TEST_F(SnoptOnStandIn, AMissingSummaryFileIsReported) {
  auto snopt = build(energy());
  const std::string name = snoptSummaryFileNameInUse();
  // Deleting the summary file while the wrapper lives makes the end of the solve find it missing.
  fs::remove(name);
  try {
    snopt->solve();
    ADD_FAILURE() << "solve returned without its summary file";
  } catch (const NonExistingFileException& e) {
    // The message names the time-stamped file.
    EXPECT_EQ(std::string(e.what()),
              "OptimizerException: A file named " + name + " does not exist.");
  }
  // The library still ran and received one stop request before the missing file was reported.
  EXPECT_EQ(library.count("stopModes"), 1);
}

}  // namespace
