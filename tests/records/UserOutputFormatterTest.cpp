// The indented text of a result (channel 4). The text is the product, so
// every test compares it whole, character for character.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "records/TevoFormatter.hpp"
#include "records/UserOutputFormatter.hpp"
#include "tests/records/ResultText.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using result_text::lines;
using UserOutput::ConstraintOutput;
using UserOutput::Output;
using UserOutput::ParameterGridOutput;
using UserOutput::ParameterOutput;

// Builds a nested formatter over the record with an indent and returns its text. The indent is the
// number of spaces in front of every line the formatter writes: indent 1 gives " Integrator:
// IDAS", and indent 0 starts each line at column zero.
template <class F, class Record>
std::string render(const Record& record, std::uint32_t indent) {
  F formatter(record, indent);
  return formatter.toString();
}

// The top-level formatter takes no indent: its first lines start at column zero and the stages
// below it are indented from there.
std::string renderResult(const Output& output) {
  UserOutputFormatter formatter(output);
  return formatter.toString();
}

// The head of every result below up to the stage count: a simulation on
// Lumo with forward sensitivities, SNOPT reporting success.
Output simulationResult() {
  Output output;
  // SIMULATION is what puts "Simulated problem" first in the text; the other modes are checked in
  // OtherRunningModesWriteNoModeLine.
  output.runningMode = Output::SIMULATION;
  output.integratorOutput.type = UserOutput::IntegratorOutput::LUMO;
  output.integratorOutput.order = UserOutput::IntegratorOutput::FIRST_FORWARD;
  output.optimizerOutput.type = UserOutput::OptimizerOutput::SNOPT;
  output.optimizerOutput.resultFlag = UserOutput::OptimizerOutput::OK;
  return output;
}

// Each information block ends with an empty line. Tests that change the running mode or the
// end-time bounds cut "Simulated problem\n" off this head and keep the rest, which does not depend
// on the mode.
const std::string kSimulationHead = lines({
    "Simulated problem",
    "Integrator information:",
    "  Integrator: Lumo",
    "  Order: first order forward",
    "",
    "Optimizer information:",
    "  Optimizer: SNOPT",
    "  Optimization result: optimal solution found",
    "",
});

// One stage: a free duration, an initial value without sensitivities, one
// state and an endpoint objective.
UserOutput::StageOutput oneStage() {
  UserOutput::StageOutput stage;
  // Written back as "Model: car.so"; the ESO type follows as "Eso type :MAVO", with the space
  // before the colon, which the expected text pins.
  stage.eso.model = "car.so";
  stage.eso.type = UserOutput::EsoOutput::MAVO;

  // The duration has no name and sits in `durations`, not in `parameters`. The first entry of that
  // list is written under "Global final time ", so the heading above it counts 0.
  ParameterOutput duration;
  duration.paramType = ParameterOutput::DURATION;
  duration.lowerBound = 0.0;
  duration.upperBound = 10.0;
  duration.value = 2.0;
  // The optimization and sensitivity flags stay at their defaults. The expected text shows these
  // as "(with sensitivity information)" and "all sensitivity information collected", and that case
  // is the one that adds the "Lagrange multiplier: 0.5" line.
  duration.lagrangeMultiplier = 0.5;
  stage.integrator.durations = {duration};

  ParameterOutput x0 = result_text::scalar("x0", ParameterOutput::INITIAL, 1.0);
  // With neither flag set, the parameter gets no "(with sensitivity information)" suffix, reads
  // "no sensitivity information collected", and writes no Lagrange multiplier line. Its bounds
  // stay at their defaults and print as [-inf,inf].
  x0.isOptimizationParameter = false;
  x0.sensType = ParameterOutput::NO;
  stage.integrator.parameters = {x0};
  stage.integrator.states = {result_text::state("x", {0.0, 1.0}, {1.0, 0.5})};

  stage.optimizer.objective.name = "x";
  stage.optimizer.objective.type = ConstraintOutput::ENDPOINT;
  // One grid, initialized in field order: time points {1}, values {0.5}, Lagrange multipliers {0}.
  // The expected text writes them in that order.
  stage.optimizer.objective.grids = {{{1.0}, {0.5}, {0.0}}};
  return stage;
}

// Only the start of the text is compared, up to the stage's "    Eso:" line: the stage count, the
// stage header at indent 2 and its first section at indent 4.
TEST(UserOutputFormatter, WritesTheHeadOfASimulationResult) {
  Output output = simulationResult();
  output.stages = {oneStage()};
  const std::string head = kSimulationHead + lines({"1 Stages", "  Stage 1", "    Eso:"});
  EXPECT_EQ(renderResult(output).substr(0, head.size()), head);
}

// Whole-text comparison. The trailing spaces after "Global final time " and "Grid: ", and the runs
// of empty lines that close the state list, the integrator data and the objective, are part of the
// text byte for byte.
TEST(UserOutputFormatter, WritesAWholeOneStageResult) {
  Output output = simulationResult();
  output.stages = {oneStage()};
  const std::string expected =
      kSimulationHead +
      lines({
          "1 Stages",
          "  Stage 1",
          "    Eso:",
          "      Model: car.so",
          "      Eso type :MAVO",
          "    Integrator data:",
          "      0 Stage duration parameters:",
          "      Global final time ",
          "        Duration parameter (with sensitivity information)",
          "        Bounds: [0,10]",
          "        Parameter type: duration",
          "        all sensitivity information collected",
          "        Value: 2",
          "        Lagrange multiplier: 0.5",
          "      1 Parameters:",
          "        Parameter 1",
          "          Parameter name: x0",
          "          Bounds: [-inf,inf]",
          "          Parameter type: initial value parameter",
          "          no sensitivity information collected",
          "          Value: 1",
          "      1 States:",
          "        State 1",
          "          State name: x",
          "          Eso index: 0",
          "          Grid: ",
          "            Time points: (0.000000000000000e+00,1.000000000000000e+00)",
          "            Values: (1.000000000000000e+00,5.000000000000000e-01)",
          "",
          "",
          "    Optimizer data:",
          "      Objective:",
          "        Constraint x",
          "        Endpoint constraint",
          "        Bounds: [-inf,inf]",
          "        1 Grids:",
          "          Grid 1",
          "            Time points: (1.000000000000000e+00)",
          "            Values: (5.000000000000000e-01)",
          "            Lagrange multipliers: (0.000000000000000e+00)",
          "",
          "",
          "",
      });
  EXPECT_EQ(renderResult(output), expected);
}

// With an empty stage list nothing follows the count line, not even an empty line.
TEST(UserOutputFormatter, AResultWithoutStagesEndsWithTheCount) {
  EXPECT_EQ(renderResult(simulationResult()), kSimulationHead + lines({"0 Stages"}));
}

TEST(UserOutputFormatter, OtherRunningModesWriteNoModeLine) {
  // These two modes write no first line at all, so the text starts directly at "Integrator
  // information:". The stream message prints the mode as its enum value.
  for (Output::RunningMode mode : {Output::MULTIPLE_SHOOTING, Output::SENSITIVITY_INTEGRATION}) {
    Output output = simulationResult();
    output.runningMode = mode;
    EXPECT_EQ(
        renderResult(output),
        kSimulationHead.substr(std::string("Simulated problem\n").size()) + lines({"0 Stages"}))
        << "mode " << mode;
  }
  Output singleShooting = simulationResult();
  singleShooting.runningMode = Output::SINGLE_SHOOTING;
  // 40 characters are the 39 of the single-shooting line plus its newline, so this checks exactly
  // one whole first line.
  EXPECT_EQ(renderResult(singleShooting).substr(0, 40),
            "Optimized problem using single shooting\n");
}

// ---- total end time ----------------------------------------------------------

struct EndTimeCase {
  const char* name;
  double lowerBound;
  double upperBound;
  // An empty string marks that no end-time line is expected; otherwise the line is expected
  // without its newline.
  const char* line;  // empty: no line
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EndTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class TotalEndTimeLine : public ::testing::TestWithParam<EndTimeCase> {};

// A bound of magnitude 1e300 or more counts as no bound. The end-time line is written only when at
// least one bound is finite, and it goes directly after the mode line.
TEST_P(TotalEndTimeLine, IsWrittenOnlyForAFiniteBound) {
  Output output = simulationResult();
  output.totalEndTimeLowerBound = GetParam().lowerBound;
  output.totalEndTimeUpperBound = GetParam().upperBound;
  const std::string endTimeLine =
      *GetParam().line == '\0' ? std::string() : std::string(GetParam().line) + "\n";
  EXPECT_EQ(renderResult(output),
            "Simulated problem\n" + endTimeLine +
                kSimulationHead.substr(std::string("Simulated problem\n").size()) +
                lines({"0 Stages"}));
}

// -2e300 and 3e300 are still treated as infinite. Finite bounds print in the short stream form, so
// 1e-8 becomes "1e-08" and 2e6 becomes "2e+06", and an open side prints as -inf or inf.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TotalEndTimeLine,
    ::testing::Values(
        EndTimeCase{"BothInfinite", -1e300, 1e300, ""},
        EndTimeCase{"BothBeyondInfinity", -2e300, 3e300, ""},
        EndTimeCase{"OnlyLowerFinite", 0.0, 1e300, "Total end time constraint: [0,inf]"},
        EndTimeCase{"OnlyUpperFinite", -1e300, 12.5, "Total end time constraint: [-inf,12.5]"},
        EndTimeCase{"BothFinite", 1e-8, 2e6, "Total end time constraint: [1e-08,2e+06]"}),
    [](const ::testing::TestParamInfo<EndTimeCase>& info) { return info.param.name; });

// ---- stage -------------------------------------------------------------------

TEST(StageOutputFormatter, AStageOutsideTheObjectiveWarnsAtColumnZero) {
  UserOutput::StageOutput stage;
  // With the objective excluded, the warning line is written at column zero even though the stage
  // is rendered at indent 4. No "Stage k" header appears, because that header comes from the
  // enclosing formatter.
  stage.treatObjective = false;
  stage.eso.model = "m";
  stage.eso.type = UserOutput::EsoOutput::FMI;
  // Full mapping writes the single "Full state mapping" line, followed by an empty line that
  // closes the mapping block. The default objective below prints an empty name ("Constraint " with
  // a trailing space) and "Path constraint".
  stage.mapping.fullStateMapping = true;
  // The durations heading counts the entries after the stage duration, and
  // an empty list counts 0.
  const std::string expected = lines({
      "Stage objective is not taken into account for global objective!",
      "    Eso:",
      "      Model: m",
      "      Eso type :FMI",
      "    Mapping:",
      "      Full state mapping",
      "",
      "    Integrator data:",
      "      0 Stage duration parameters:",
      "      0 Parameters:",
      "      0 States:",
      "",
      "    Optimizer data:",
      "      Objective:",
      "        Constraint ",
      "        Path constraint",
      "        Bounds: [-inf,inf]",
      "        0 Grids:",
      "",
  });
  EXPECT_EQ(render<StageOutputFormatter>(stage, 4), expected);
}

TEST(MappingOutputFormatter, WritesTheStateNamesOneEntryALine) {
  UserOutput::MappingOutput mapping;
  // The entries are given as c then a but are written a then c, in key order, one per line at
  // indent + 2.
  mapping.stateNameMapping = {{"c", "d"}, {"a", "b"}};
  EXPECT_EQ(render<MappingOutputFormatter>(mapping, 6),
            lines({"      State name mapping: ", "        a->b", "        c->d"}));
  // Full mapping replaces the name list even though the map still holds both entries.
  mapping.fullStateMapping = true;
  EXPECT_EQ(render<MappingOutputFormatter>(mapping, 6), lines({"      Full state mapping"}));
}

// ---- integrator stage ------------------------------------------------------

TEST(IntegratorStageOutputFormatter, NumbersTheLaterDurations) {
  UserOutput::IntegratorStageOutput integrator;
  ParameterOutput duration;
  duration.paramType = ParameterOutput::DURATION;
  duration.isOptimizationParameter = false;
  duration.sensType = ParameterOutput::NO;
  duration.value = 3.0;
  // Two durations: the first is written as "Global final time ", the second as "Stage duration 1".
  // The heading counts only the entries after the first, so it reads 1.
  integrator.durations = {duration, duration};
  // A distinct value tells the two blocks apart in the text. Both durations have the flags off, so
  // neither writes a Lagrange multiplier line.
  integrator.durations[1].value = 1.5;
  const std::string expected = lines({
      "  1 Stage duration parameters:",
      "  Global final time ",
      "    Duration parameter",
      "    Bounds: [-inf,inf]",
      "    Parameter type: duration",
      "    no sensitivity information collected",
      "    Value: 3",
      "  Stage duration 1",
      "    Duration parameter",
      "    Bounds: [-inf,inf]",
      "    Parameter type: duration",
      "    no sensitivity information collected",
      "    Value: 1.5",
      "  0 Parameters:",
      "  0 States:",
  });
  EXPECT_EQ(render<IntegratorStageOutputFormatter>(integrator, 2), expected);
}

TEST(IntegratorStageOutputFormatter, AnEmptyDurationListCountsZero) {
  // An empty duration list prints a count of 0, not a count below zero. No duration block follows,
  // and the parameter and state headings still appear.
  EXPECT_EQ(render<IntegratorStageOutputFormatter>(UserOutput::IntegratorStageOutput{}, 0),
            lines({"0 Stage duration parameters:", "0 Parameters:", "0 States:"}));
}

// ---- parameter -----------------------------------------------------------------

ParameterOutput controlWithSensitivities() {
  ParameterGridOutput grid =
      result_text::grid(ParameterGridOutput::PIECEWISE_CONSTANT, {0.0, 0.5, 1.0}, {3.0, 4.0}, 2.0);
  grid.lagrangeMultiplier = {0.0, 0.25};
  grid.hasFreeDuration = true;
  UserOutput::FirstSensitivityOutput sensitivity;
  // The column map is written in key order, "-2->0" before "0->1", whatever order it is given in.
  // The row map follows the same rule.
  sensitivity.mapParamsCols = {{0, 1}, {-2, 0}};
  sensitivity.mapConstrRows = {{"x", 0}};
  sensitivity.values = {{1.0, 2.0}};
  grid.firstSensitivities = {sensitivity};
  // PROFILE makes this "control parameter". A control writes its grids and no "Value:" line.
  ParameterOutput parameter = result_text::control("u", {grid});
  parameter.lowerBound = 0.0;
  parameter.upperBound = 1.0;
  return parameter;
}

// Sensitivity entries are numbered from 1 as "Sensitivities on interval k". The matrix rows sit at
// the same indent as the maps, and an empty line closes each entry.
TEST(ParameterOutputFormatter, AControlListsItsGridsAndNoValue) {
  const std::string expected = lines({
      "  Parameter name: u (with sensitivity information)",
      "  Bounds: [0,1]",
      "  Parameter type: control parameter",
      "  all sensitivity information collected",
      "  Grid 1",
      "    number of intervals: 2",
      "    Time points: (0.000000000000000e+00,5.000000000000000e-01,1.000000000000000e+00)",
      "    Values: (3.000000000000000e+00,4.000000000000000e+00)",
      "    Lagrange multiplier: (0.000000000000000e+00,2.500000000000000e-01)",
      "    Duration 2 (with sensitivity information)",
      "    Approximation type: piecewise constant",
      "    First order sensitivities:",
      "      Sensitivities on interval 1",
      "      RowMap :",
      "      x->0",
      "      ColMap :",
      "      -2->0",
      "      0->1",
      "      Sensitivity matrix: ",
      "      (1.000000000000000e+00,2.000000000000000e+00)",
      "",
  });
  EXPECT_EQ(render<ParameterOutputFormatter>(controlWithSensitivities(), 2), expected);
}

TEST(ParameterOutputFormatter, AnEmptyMultiplierListWritesNoLine) {
  ParameterOutput parameter = controlWithSensitivities();
  parameter.isOptimizationParameter = false;
  // FRACTIONAL gives the "only mixed Lagrange derivatives ..." line. A flagged sensitivity type
  // still lists the grids, unlike NO in the next test.
  parameter.sensType = ParameterOutput::FRACTIONAL;
  // An empty multiplier list drops its line entirely, while the cleared values still print as
  // "Values: ()". With no sensitivity entries, only the heading "First order sensitivities:"
  // remains, with no closing empty line.
  parameter.grids[0].lagrangeMultiplier.clear();
  parameter.grids[0].values.clear();
  parameter.grids[0].hasFreeDuration = false;
  parameter.grids[0].approximationType = ParameterGridOutput::PIECEWISE_LINEAR;
  parameter.grids[0].firstSensitivities.clear();
  const std::string expected = lines({
      "Parameter name: u",
      "Bounds: [0,1]",
      "Parameter type: control parameter",
      "only mixed Lagrange derivatives and constraint derivatives collected",
      "Grid 1",
      "  number of intervals: 2",
      "  Time points: (0.000000000000000e+00,5.000000000000000e-01,1.000000000000000e+00)",
      "  Values: ()",
      "  Duration 2",
      "  Approximation type: piecewise linear",
      "  First order sensitivities:",
  });
  EXPECT_EQ(render<ParameterOutputFormatter>(parameter, 0), expected);
}

TEST(ParameterOutputFormatter, WithoutSensitivitiesNoGridIsListed) {
  ParameterOutput parameter = controlWithSensitivities();
  parameter.isOptimizationParameter = false;
  // With sensType NO the grids are not listed at all, although the parameter still holds one.
  parameter.sensType = ParameterOutput::NO;
  EXPECT_EQ(render<ParameterOutputFormatter>(parameter, 0),
            lines({"Parameter name: u", "Bounds: [0,1]", "Parameter type: control parameter",
                   "no sensitivity information collected"}));
}

TEST(ParameterOutputFormatter, ADecisionVariableWithoutGridsEndsWithItsMultiplier) {
  // A time-invariant parameter has no grids, so it ends with "Value:" and then its multiplier.
  // -1e-8 prints as "-1e-08" and 2e6 as "2e+06".
  ParameterOutput parameter = result_text::scalar("p", ParameterOutput::TIME_INVARIANT, 2e6);
  parameter.lowerBound = -1e-8;
  parameter.lagrangeMultiplier = -0.125;
  EXPECT_EQ(render<ParameterOutputFormatter>(parameter, 0),
            lines({"Parameter name: p (with sensitivity information)", "Bounds: [-1e-08,inf]",
                   "Parameter type: time invariant control parameter",
                   "all sensitivity information collected", "Value: 2e+06",
                   "Lagrange multiplier: -0.125"}));
}

// ---- optimizer ---------------------------------------------------------------

TEST(OptimizerOutputFormatter, WritesTheSecondOrderSectionWhenItHasValues) {
  UserOutput::OptimizerOutput optimizer;
  optimizer.type = UserOutput::OptimizerOutput::IPOPT;
  optimizer.resultFlag = UserOutput::OptimizerOutput::NOT_OPTIMAL;
  // The Hessian index map is written in key order, p before u_1. The constant-parameter Hessian
  // set below appears nowhere in the expected text.
  optimizer.secondOrder.indicesHessian = {{"u_1", 1}, {"p", 0}};
  optimizer.secondOrder.values = {{1.0, 2.0}, {3.0, 4.0}};
  optimizer.secondOrder.constParamHessian = {{9.0}};
  optimizer.secondOrder.compositeAdjoints = {{5.0}};
  // Each block of the second-order section ends with an empty line, and one more empty line closes
  // the section.
  const std::string expected = lines({
      "  Optimizer: IPOPT",
      "  Optimization result: solution not optimal",
      "  Second order output:",
      "  Hessian indices map:",
      "    p->0",
      "    u_1->1",
      "",
      "  Second order derivatives:",
      "    (1.000000000000000e+00,2.000000000000000e+00)",
      "    (3.000000000000000e+00,4.000000000000000e+00)",
      "",
      "  Composite adjoints:",
      "    (5.000000000000000e+00)",
      "",
      "",
  });
  EXPECT_EQ(render<OptimizerOutputFormatter>(optimizer, 2), expected);

  // Without second-order values the section is left out, map and adjoints
  // notwithstanding.
  optimizer.secondOrder.values.clear();
  EXPECT_EQ(render<OptimizerOutputFormatter>(optimizer, 2),
            lines({"  Optimizer: IPOPT", "  Optimization result: solution not optimal"}));
}

struct FlagCase {
  const char* name;
  UserOutput::OptimizerOutput::OptimizerType type;
  UserOutput::OptimizerOutput::ResultFlag flag;
  const char* text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

class OptimizerOutputLines : public ::testing::TestWithParam<FlagCase> {};

TEST_P(OptimizerOutputLines, NameTheOptimizerAndItsVerdict) {
  UserOutput::OptimizerOutput optimizer;
  optimizer.type = GetParam().type;
  optimizer.resultFlag = GetParam().flag;
  // At indent 0 the whole text is these two lines, each followed by a newline.
  EXPECT_EQ(render<OptimizerOutputFormatter>(optimizer, 0), GetParam().text);
}

using Opt = UserOutput::OptimizerOutput;
INSTANTIATE_TEST_SUITE_P(
    Verdicts, OptimizerOutputLines,
    ::testing::Values(
        FlagCase{"TooManyIterations", Opt::SLSQP, Opt::TOO_MANY_ITERATIONS,
                 "Optimizer: SLSQP\nOptimization result: not optimal because of too many "
                 "iterations\n"},
        FlagCase{"Infeasible", Opt::FILTER_SQP, Opt::INFEASIBLE,
                 "Optimizer: FILTER_SQP\nOptimization result: solution infeasible\n"},
        FlagCase{"WrongGradients", Opt::SENSITIVITY_INTEGRATION, Opt::WRONG_GRADIENTS,
                 "Optimizer: SENSITIVITY_INTEGRATION\nOptimization result: wrong gradients\n"},
        FlagCase{"Failed", Opt::UNO_FILTERSQP, Opt::FAILED,
                 "Optimizer: UNO_FILTERSQP\nOptimization result: optimization failed\n"},
        // A value outside its enum prints no name; reporting a result never
        // fails on it.
        FlagCase{"OutsideTheEnums", static_cast<Opt::OptimizerType>(9),
                 static_cast<Opt::ResultFlag>(-1), "Optimizer: \nOptimization result: \n"}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.name; });

TEST(IntegratorOutputFormatter, NamesTheIntegratorAndTheOrder) {
  UserOutput::IntegratorOutput integrator;
  integrator.type = UserOutput::IntegratorOutput::IDAS;
  // Each sensitivity order has its own phrase: SECOND_REVERSE reads "second order reverse", ZEROTH
  // reads "no sensitivities" and FIRST_REVERSE reads "first order reverse".
  integrator.order = UserOutput::IntegratorOutput::SECOND_REVERSE;
  EXPECT_EQ(render<IntegratorOutputFormatter>(integrator, 1),
            " Integrator: IDAS\n Order: second order reverse\n");
  integrator.type = UserOutput::IntegratorOutput::LIMEX;
  integrator.order = UserOutput::IntegratorOutput::ZEROTH;
  EXPECT_EQ(render<IntegratorOutputFormatter>(integrator, 0),
            "Integrator: LIMEX\nOrder: no sensitivities\n");
  integrator.order = UserOutput::IntegratorOutput::FIRST_REVERSE;
  EXPECT_EQ(render<IntegratorOutputFormatter>(integrator, 0),
            "Integrator: LIMEX\nOrder: first order reverse\n");
}

// ---- constraints ---------------------------------------------------------------

TEST(ConstraintOutputFormatter, WritesAnEndpointConstraint) {
  ConstraintOutput constraint;
  constraint.name = "x";
  constraint.type = ConstraintOutput::ENDPOINT;
  // -1e300 counts as no lower bound and prints as -inf.
  constraint.lowerBound = -1e300;
  constraint.upperBound = 1.0;
  // The grid is written at indent + 2 and its three fields at indent + 4, and an empty line
  // follows each grid.
  constraint.grids = {{{1.0}, {0.5}, {0.0}}};
  const std::string expected = lines({
      "  Constraint x",
      "  Endpoint constraint",
      "  Bounds: [-inf,1]",
      "  1 Grids:",
      "    Grid 1",
      "      Time points: (1.000000000000000e+00)",
      "      Values: (5.000000000000000e-01)",
      "      Lagrange multipliers: (0.000000000000000e+00)",
      "",
  });
  EXPECT_EQ(render<ConstraintOutputFormatter>(constraint, 2), expected);
}

TEST(ConstraintOutputFormatter, AConstraintGridAlwaysWritesItsMultipliers) {
  ConstraintOutput constraint;
  constraint.name = "y";
  constraint.type = ConstraintOutput::POINT;
  constraint.lowerBound = -1.0;
  constraint.upperBound = 2.5;
  // One default grid. Unlike a parameter grid, a constraint grid writes all three lines even when
  // empty, each as "()".
  constraint.grids = {{}};
  EXPECT_EQ(render<ConstraintOutputFormatter>(constraint, 0),
            lines({"Constraint y", "Point constraint", "Bounds: [-1,2.5]", "1 Grids:", "  Grid 1",
                   "    Time points: ()", "    Values: ()", "    Lagrange multipliers: ()", ""}));
}

TEST(ConstraintOutputFormatter, AMultipleShootingConstraintIsNamedOnALineOfItsOwn) {
  ConstraintOutput constraint;
  constraint.name = "x";
  constraint.type = ConstraintOutput::MULTIPLE_SHOOTING;
  constraint.lowerBound = 0.0;
  // Equal bounds print as [0,0]. Without grids the text stops at "0 Grids:" with no empty line
  // after it.
  constraint.upperBound = 0.0;
  EXPECT_EQ(render<ConstraintOutputFormatter>(constraint, 0),
            lines({"Constraint x", "Multiple shooting constraint", "Bounds: [0,0]", "0 Grids:"}));
}

TEST(OptimizerStageOutputFormatter, ListsNonlinearAndLinearConstraints) {
  UserOutput::OptimizerStageOutput optimizer;
  optimizer.objective.name = "J";
  ConstraintOutput path;
  path.name = "T";
  // The constraint type stays at its default, which prints as "Path constraint".
  path.upperBound = 400.0;
  optimizer.nonlinearConstraints = {path};
  ConstraintOutput linear;
  linear.name = "c";
  linear.type = ConstraintOutput::POINT;
  optimizer.linearConstraints = {linear};
  // The custom objective appears nowhere in the expected text. Numbering restarts at "Constraint
  // 1" in each list.
  optimizer.customObjectives = {UserOutput::CustomObjectiveOutput{"penalty", 3.0, {}}};
  // The linear heading differs from the nonlinear one, with three spaces before "linear" and no
  // colon; the test pins it as written.
  const std::string expected = lines({
      "  Objective:",
      "    Constraint J",
      "    Path constraint",
      "    Bounds: [-inf,inf]",
      "    0 Grids:",
      "  1 nonlinear constraints:",
      "    Constraint 1",
      "      Constraint T",
      "      Path constraint",
      "      Bounds: [-inf,400]",
      "      0 Grids:",
      "  1   linear constraints",
      "    Constraint 1",
      "      Constraint c",
      "      Point constraint",
      "      Bounds: [-inf,inf]",
      "      0 Grids:",
  });
  EXPECT_EQ(render<OptimizerStageOutputFormatter>(optimizer, 2), expected);
}

// ---- generic formatters and rendering ----------------------------------------

TEST(FieldFormatter, WritesEveryElementWithFifteenDigits) {
  // Parentheses around comma-separated entries with no spaces, each in %.15e: 123456.789 becomes
  // 1.234567890000000e+05, and -1e-300 keeps its three-digit exponent.
  EXPECT_EQ(fieldText({}), "()");
  EXPECT_EQ(fieldText({1.0, 0.25}), "(1.000000000000000e+00,2.500000000000000e-01)");
  EXPECT_EQ(fieldText({-1e-300, 123456.789}), "(-1.000000000000000e-300,1.234567890000000e+05)");
}

TEST(DoubleVectorMatrixFormatter, AnEmptyMatrixGivesNoText) {
  // An empty matrix writes nothing, not even a newline. An empty row inside a matrix still gets
  // its own indented "()" line.
  EXPECT_EQ(render<DoubleVectorMatrixFormatter>(std::vector<std::vector<double>>{}, 4), "");
  EXPECT_EQ(render<DoubleVectorMatrixFormatter>(std::vector<std::vector<double>>{{}, {1.0}}, 1),
            " ()\n (1.000000000000000e+00)\n");
}

// A result of gigabytes is written without a copy: the formatter reads the
// record it was built over where it is, and makes the whole text on every
// call. Built over a temporary, it keeps it.
TEST(UserOutputFormatter, ReadsItsRecordWhereItIsAndRendersItWholeOnEveryCall) {
  Output output = simulationResult();
  // The formatter refers to `output` rather than a copy of it, so the changes below show up in
  // later texts.
  UserOutputFormatter formatter(output);
  const std::string once = kSimulationHead + lines({"0 Stages"});
  EXPECT_EQ(formatter.toString(), once);
  // A second call gives the same text, not the first text twice, so each call builds the text
  // anew.
  EXPECT_EQ(formatter.toString(), once);
  // Adding a default stage after construction changes the count line to "1 Stages". The head is
  // unchanged because the mode and information fields were left alone.
  output.stages.resize(1);
  EXPECT_EQ(formatter.toString().substr(0, kSimulationHead.size()), kSimulationHead);
  EXPECT_NE(formatter.toString().find("1 Stages\n  Stage 1\n"), std::string::npos);

  UserOutputFormatter holding(simulationResult());
  // The text matches the head of simulationResult(), so the record is still read after the full
  // expression that built the formatter has ended.
  EXPECT_EQ(holding.toString(), once);
}

}  // namespace
