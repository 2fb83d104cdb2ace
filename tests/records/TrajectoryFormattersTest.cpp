// The trajectory table (channel 10) and its column list (channel 9). Both are
// read by plotting tools, so every test compares the whole text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "records/TrajectoryFormatters.hpp"
#include "tests/records/ResultText.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using result_text::control;
using result_text::grid;
using result_text::lines;
using result_text::scalar;
using result_text::sci12;
using result_text::state;
using UserOutput::Output;
using UserOutput::ParameterGridOutput;
using UserOutput::ParameterOutput;
using UserOutput::StageOutput;

constexpr auto PWC = ParameterGridOutput::PIECEWISE_CONSTANT;
constexpr auto PWL = ParameterGridOutput::PIECEWISE_LINEAR;

// One row of the table: the entries joined by tabs, then a newline.
std::string row(std::initializer_list<std::string> entries) {
  std::string text;
  for (const std::string& entry : entries) {
    text += (text.empty() ? "" : "\t") + entry;
  }
  return text + "\n";
}

std::string table(const Output& output) {
  FinalStatesFormatter formatter(output);
  return formatter.toString();
}

std::string columnList(const Output& output) {
  StateNamesFormatter formatter(output);
  return formatter.toString();
}

StageOutput stageWith(std::vector<ParameterOutput> parameters,
                      std::vector<UserOutput::StateOutput> states) {
  StageOutput stage;
  stage.integrator.parameters = std::move(parameters);
  stage.integrator.states = std::move(states);
  return stage;
}

// ---- column list -------------------------------------------------------------

TEST(StateNamesFormatter, NamesEveryParameterColumnInTheTablesOrder) {
  Output output;
  ParameterOutput u = control("u", {grid(PWC, {}, {}, 1.0)});
  u.grids[0].numIntervals = 10;
  ParameterOutput w = control("w", {grid(PWL, {0.0, 0.5, 1.0}, {1.0, 2.0, 3.0}, 1.0)});
  ParameterOutput duration = control("T", {grid(PWC, {0.0, 1.0}, {2.0}, 1.0)});
  duration.paramType = ParameterOutput::DURATION;
  output.stages = {stageWith({u, scalar("x", ParameterOutput::INITIAL, 1.0),
                              scalar("p", ParameterOutput::TIME_INVARIANT, 2.0), w, duration},
                             {state("x", {0.0}, {1.0}), state("y", {0.0}, {2.0})})};
  EXPECT_EQ(columnList(output),
            lines({"1\tTIME", "2\tu\tCONTROL\tPiecewiseConstant\t10", "3\tx\tINITIAL",
                   "4\tp\tCONSTANT", "5\tw\tCONTROL\tPiecewiseLinear\t2", "6\tT\tDURATION",
                   "7\tx\tSTATE", "8\ty\tSTATE"}));
}

// Stages whose rows have the same columns share one list, as one stage has.
TEST(StateNamesFormatter, StagesWithTheSameColumnsShareOneList) {
  Output output;
  output.stages = {
      stageWith({scalar("x", ParameterOutput::INITIAL, 1.0)}, {state("x", {0.0, 1.0}, {1.0, 2.0})}),
      stageWith({scalar("x", ParameterOutput::INITIAL, 5.0)}, {state("x", {0.0, 1.0}, {2.0, 3.0})})};
  EXPECT_EQ(columnList(output), lines({"1\tTIME", "2\tx\tINITIAL", "3\tx\tSTATE"}));
}

// Other columns on a later stage: each stage's rows are named on their own,
// after the rows they are; a stage without rows (no states) has none to name.
TEST(StateNamesFormatter, StagesWithOtherColumnsAreListedStageByStage) {
  Output output;
  output.stages = {
      stageWith({scalar("x", ParameterOutput::INITIAL, 1.0)},
                {state("x", {0.0, 0.5, 1.0}, {1.0, 2.0, 3.0})}),
      stageWith({scalar("p", ParameterOutput::TIME_INVARIANT, 3.0)}, {}),
      stageWith({scalar("q", ParameterOutput::TIME_INVARIANT, 3.0)},
                {state("z", {0.0, 1.0}, {0.0, 1.0}), state("x", {0.0, 1.0}, {3.0, 4.0})}),
      stageWith({}, {state("x", {0.0, 1.0}, {4.0, 5.0})})};
  EXPECT_EQ(columnList(output),
            lines({"Stage 1: rows 1 to 3", "1\tTIME", "2\tx\tINITIAL", "3\tx\tSTATE",
                   "Stage 3: rows 4 to 5", "1\tTIME", "2\tq\tCONSTANT", "3\tz\tSTATE",
                   "4\tx\tSTATE", "Stage 4: rows 6 to 7", "1\tTIME", "2\tx\tSTATE"}));
}

TEST(StateNamesFormatter, AResultWithoutStagesHasOnlyTheTimeColumn) {
  EXPECT_EQ(columnList(Output{}), "1\tTIME\n");
}

TEST(StateNamesFormatter, AControlWithoutGridsHasNoLine) {
  Output output;
  output.stages = {stageWith({control("u", {}), scalar("p", ParameterOutput::TIME_INVARIANT, 2.0)},
                             {state("x", {0.0}, {1.0})})};
  EXPECT_EQ(columnList(output), lines({"1\tTIME", "2\tp\tCONSTANT", "3\tx\tSTATE"}));
}

// ---- trajectory table: a two-stage result -----------------------------------

// Stage 1 (duration 1): a piecewise-constant control on two intervals, a
// time-invariant parameter, an initial value and a state on five points.
// Stage 2 (duration 2): a piecewise-linear control on the grid 0, 1, 2 and
// the state on five points. Controls are held between grid points; stage 2's
// times continue from stage 1's end, its first row repeating time 1.
TEST(FinalStatesFormatter, WritesATwoStageResult) {
  Output output;
  output.stages = {stageWith({control("u", {grid(PWC, {0.0, 0.5, 1.0}, {3.0, 4.0}, 1.0)}),
                              scalar("p", ParameterOutput::TIME_INVARIANT, 7.0),
                              scalar("x0", ParameterOutput::INITIAL, 1.0)},
                             {state("x", {0.0, 0.25, 0.5, 0.75, 1.0}, {1.0, 2.0, 3.0, 4.0, 5.0})}),
                   stageWith({control("v", {grid(PWL, {0.0, 0.5, 1.0}, {8.0, 9.0, 10.0}, 2.0)})},
                             {state("x", {0.0, 0.5, 1.0, 1.5, 2.0}, {5.0, 5.5, 6.0, 6.5, 7.0})})};
  const std::string expected =
      row({"0.000000000000e+00", "3.000000000000e+00", "7.000000000000e+00", "1.000000000000e+00",
           "1.000000000000e+00"}) +
      row({"2.500000000000e-01", "3.000000000000e+00", "7.000000000000e+00", "1.000000000000e+00",
           "2.000000000000e+00"}) +
      row({"5.000000000000e-01", "4.000000000000e+00", "7.000000000000e+00", "1.000000000000e+00",
           "3.000000000000e+00"}) +
      row({"7.500000000000e-01", "4.000000000000e+00", "7.000000000000e+00", "1.000000000000e+00",
           "4.000000000000e+00"}) +
      row({"1.000000000000e+00", "4.000000000000e+00", "7.000000000000e+00", "1.000000000000e+00",
           "5.000000000000e+00"}) +
      row({"1.000000000000e+00", "8.000000000000e+00", "5.000000000000e+00"}) +
      row({"1.500000000000e+00", "8.000000000000e+00", "5.500000000000e+00"}) +
      row({"2.000000000000e+00", "9.000000000000e+00", "6.000000000000e+00"}) +
      row({"2.500000000000e+00", "9.000000000000e+00", "6.500000000000e+00"}) +
      row({"3.000000000000e+00", "1.000000000000e+01", "7.000000000000e+00"});
  EXPECT_EQ(table(output), expected);
}

TEST(FinalStatesFormatter, AResultWithoutStagesWritesNothing) {
  EXPECT_EQ(table(Output{}), "");
}

// ---- trajectory table: mapping a control onto the time points ---------------

struct MappingCase {
  const char* name;
  ParameterOutput parameter;
  std::vector<double> times;
  std::vector<double> column;  // expected, one entry per time
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MappingCase& c, std::ostream* os) {
  *os << c.name;
}

// One stage with the parameter and a state x whose values are its times.
std::string tableOf(const ParameterOutput& parameter, const std::vector<double>& times) {
  Output output;
  output.stages = {stageWith({parameter}, {state("x", times, times)})};
  return table(output);
}

class ControlColumn : public ::testing::TestWithParam<MappingCase> {};

TEST_P(ControlColumn, HoldsEachValueFromItsGridPoint) {
  const MappingCase& c = GetParam();
  std::string expected;
  for (std::size_t j = 0; j < c.times.size(); ++j) {
    expected += row({sci12(c.times[j]), sci12(c.column[j]), sci12(c.times[j])});
  }
  EXPECT_EQ(tableOf(c.parameter, c.times), expected);
}

const double kNan = std::numeric_limits<double>::quiet_NaN();

ParameterOutput durationParameter() {
  ParameterOutput parameter = control("", {grid(PWC, {0.0, 1.0}, {2.0}, 1.0)});
  parameter.paramType = ParameterOutput::DURATION;
  return parameter;
}

INSTANTIATE_TEST_SUITE_P(
    Grids, ControlColumn,
    ::testing::Values(
        MappingCase{"PiecewiseConstant",
                    control("u", {grid(PWC, {0, 0.5, 1}, {3, 4}, 1)}),
                    {0, 0.25, 0.5, 0.75, 1},
                    {3, 3, 4, 4, 4}},
        MappingCase{"PiecewiseLinearIsHeldNotInterpolated",
                    control("u", {grid(PWL, {0, 0.5, 1}, {3, 4, 5}, 1)}),
                    {0, 0.25, 0.5, 0.75, 1},
                    {3, 3, 4, 4, 5}},
        MappingCase{"GridDurationScalesItsTimePoints",
                    control("u", {grid(PWC, {0, 0.5, 1}, {3, 4}, 4)}),
                    {0, 1, 2, 3, 4},
                    {3, 3, 4, 4, 4}},
        MappingCase{"ConstantGridsLaidEndToEnd",
                    control("u", {grid(PWC, {0, 1}, {3}, 1), grid(PWC, {0, 0.5, 1}, {4, 5}, 2)}),
                    {0, 0.5, 1, 2, 2.5, 3},
                    {3, 3, 4, 5, 5, 5}},
        MappingCase{"LinearGridsShareTheirEndPointWithTheLaterValue",
                    control("u", {grid(PWL, {0, 1}, {1, 2}, 1), grid(PWL, {0, 1}, {5, 6}, 1)}),
                    {0, 0.5, 1, 1.5, 2},
                    {1, 1, 5, 5, 6}},
        MappingCase{"APointWithinTheToleranceHasReachedTheGridPoint",
                    control("u", {grid(PWC, {0, 0.5, 1}, {3, 4}, 1)}),
                    {0, 0.5 - 5e-11, 1},
                    {3, 4, 4}},
        MappingCase{
            "ADurationParameterIsMappedLikeAControl", durationParameter(), {0, 0.5, 1}, {2, 2, 2}},
        MappingCase{"ATimeInvariantParameterIsConstant",
                    scalar("p", ParameterOutput::TIME_INVARIANT, -2.5),
                    {0, 0.5, 1},
                    {-2.5, -2.5, -2.5}},
        // Results the output conversion can build from an input alone: the
        // table reads no value past the grids, it holds the last one.
        MappingCase{"TimesPastTheLastGridPointHoldTheLastValue",
                    control("u", {grid(PWC, {0, 1}, {3}, 0.5)}),
                    {0, 0.5, 0.75, 1},
                    {3, 3, 3, 3}},
        MappingCase{"AGridWithTooFewValuesHoldsItsLast",
                    control("u", {grid(PWL, {0, 0.5, 1}, {3}, 1)}),
                    {0, 0.5, 1},
                    {3, 3, 3}},
        MappingCase{"AGridWithoutValuesReadsNan",
                    control("u", {grid(PWL, {0, 0.5, 1}, {}, 1)}),
                    {0, 0.5, 1},
                    {kNan, kNan, kNan}}),
    [](const ::testing::TestParamInfo<MappingCase>& info) { return info.param.name; });

// ---- the list names the table's columns -------------------------------------

// What the column list says of one column: the name and the kind ("TIME",
// "CONTROL", "INITIAL", ...).
struct Label {
  std::string name;
  std::string kind;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

// The labels the list gives each of `rows` table rows: its one block for
// every row, or each block for the rows its "Stage k: rows a to b" line
// names. A row that no block names gets none.
std::vector<std::vector<Label>> labelsPerRow(const std::string& list, std::size_t rows) {
  std::vector<std::vector<Label>> perRow(rows);
  std::size_t first = 1;
  std::size_t last = rows;
  for (const std::string& line : splitAt(list, '\n')) {
    std::size_t a = 0;
    std::size_t b = 0;
    if (std::sscanf(line.c_str(), "Stage %*u: rows %zu to %zu", &a, &b) == 2) {
      first = a;
      last = b;
      continue;
    }
    const std::vector<std::string> fields = splitAt(line, '\t');
    const Label label{fields.size() > 2 ? fields[1] : "", fields.size() > 2 ? fields[2] : fields[1]};
    for (std::size_t r = first; r <= last && r <= rows; ++r) perRow[r - 1].push_back(label);
  }
  return perRow;
}

// The entries of each row of the table ("nan" included).
std::vector<std::vector<double>> tableEntries(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : splitAt(text, '\n')) {
    std::vector<double> entries;
    for (const std::string& field : splitAt(line, '\t'))
      entries.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(entries);
  }
  return rows;
}

// What the column the label names holds on row `j` of `stage`. The results
// below give every parameter a value of its own, and every control and
// duration one value on all of its intervals, so that each column shows
// which record it was made of.
double expectedEntry(const StageOutput& stage, const Label& label, std::size_t j) {
  const UserOutput::IntegratorStageOutput& integrator = stage.integrator;
  if (label.kind == "TIME") return integrator.states.front().grid.timePoints[j];
  if (label.kind == "STATE") {
    for (const UserOutput::StateOutput& s : integrator.states)
      if (s.name == label.name) return s.grid.values[j];
  }
  const std::pair<const char*, ParameterOutput::ParameterType> kinds[] = {
      {"CONTROL", ParameterOutput::PROFILE},
      {"DURATION", ParameterOutput::DURATION},
      {"INITIAL", ParameterOutput::INITIAL},
      {"CONSTANT", ParameterOutput::TIME_INVARIANT}};
  for (const auto& kind : kinds) {
    if (label.kind != kind.first) continue;
    for (const ParameterOutput& p : integrator.parameters) {
      if (p.name == label.name && p.paramType == kind.second)
        return p.grids.empty() ? p.value : p.grids.front().values.front();
    }
  }
  ADD_FAILURE() << "no column " << label.name << " " << label.kind;
  return kNan;
}

struct ListCase {
  const char* name;
  Output output;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ColumnListOfTheTable : public ::testing::TestWithParam<ListCase> {};

// Every row of the table has as many entries as the list names for it, and
// each named column holds what its name says, in the table's order.
TEST_P(ColumnListOfTheTable, NamesEveryEntryOfEveryRow) {
  const Output& output = GetParam().output;
  const std::vector<std::vector<double>> rows = tableEntries(table(output));
  const std::vector<std::vector<Label>> labels = labelsPerRow(columnList(output), rows.size());
  std::size_t r = 0;
  for (const StageOutput& stage : output.stages) {
    const std::size_t stageRows =
        stage.integrator.states.empty() ? 0 : stage.integrator.states.front().grid.timePoints.size();
    for (std::size_t j = 0; j < stageRows; ++j, ++r) {
      ASSERT_LT(r, rows.size());
      ASSERT_EQ(rows[r].size(), labels[r].size()) << "row " << r + 1;
      for (std::size_t c = 1; c < labels[r].size(); ++c) {
        EXPECT_EQ(rows[r][c], expectedEntry(stage, labels[r][c], j))
            << "row " << r + 1 << ", column " << c + 1 << " (" << labels[r][c].name << " "
            << labels[r][c].kind << ")";
      }
    }
  }
  EXPECT_EQ(r, rows.size());
}

ParameterOutput constantControl(const std::string& name, double value) {
  return control(name, {grid(PWC, {0.0, 0.5, 1.0}, {value, value}, 1.0)});
}

ParameterOutput durationWithGrid(double value) {
  ParameterOutput parameter = control("", {grid(PWC, {0.0, 1.0}, {value}, 1.0)});
  parameter.paramType = ParameterOutput::DURATION;
  return parameter;
}

Output resultOf(std::vector<StageOutput> stages) {
  Output output;
  output.stages = std::move(stages);
  return output;
}

INSTANTIATE_TEST_SUITE_P(
    Results, ColumnListOfTheTable,
    ::testing::Values(
        ListCase{"AnInitialValueBetweenAControlAndAConstant",
                 resultOf({stageWith({constantControl("u", 4.0),
                                      scalar("v", ParameterOutput::INITIAL, 1.5),
                                      scalar("p", ParameterOutput::TIME_INVARIANT, 2.5)},
                                     {state("x", {0.0, 0.5, 1.0}, {0.0, 0.1, 0.2}),
                                      state("v", {0.0, 0.5, 1.0}, {1.5, 1.6, 1.7})})})},
        ListCase{"ADurationWithAGridAndAControlWithout",
                 resultOf({stageWith({control("w", {}), durationWithGrid(3.0),
                                      scalar("x", ParameterOutput::INITIAL, -1.0)},
                                     {state("x", {0.0, 1.0}, {-1.0, 7.0})})})},
        ListCase{"StagesWithTheSameColumns",
                 resultOf({stageWith({constantControl("u", 4.0),
                                      scalar("x", ParameterOutput::INITIAL, 1.0)},
                                     {state("x", {0.0, 1.0}, {1.0, 2.0})}),
                           stageWith({constantControl("u", 5.0),
                                      scalar("x", ParameterOutput::INITIAL, 2.0)},
                                     {state("x", {0.0, 0.5, 1.0}, {2.0, 2.5, 3.0})})})},
        ListCase{"StagesWithOtherColumnsAndAStageWithoutRows",
                 resultOf({stageWith({scalar("x", ParameterOutput::INITIAL, 1.0),
                                      constantControl("u", 4.0)},
                                     {state("x", {0.0, 1.0}, {1.0, 2.0})}),
                           stageWith({scalar("p", ParameterOutput::TIME_INVARIANT, 9.0)}, {}),
                           stageWith({scalar("q", ParameterOutput::TIME_INVARIANT, 6.0)},
                                     {state("y", {0.0, 1.0}, {3.0, 4.0}),
                                      state("x", {0.0, 1.0}, {2.0, 2.5})}),
                           stageWith({constantControl("u", 8.0)},
                                     {state("x", {0.0, 1.0}, {2.5, 3.0})})})}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// ---- trajectory table: results that lack entries -----------------------------

TEST(FinalStatesFormatter, AStageWithoutStatesWritesNoRows) {
  Output output;
  output.stages = {stageWith({}, {state("x", {0.0, 1.0}, {1.0, 2.0})}),
                   stageWith({scalar("p", ParameterOutput::TIME_INVARIANT, 3.0)}, {}),
                   stageWith({}, {state("x", {0.0, 1.0}, {2.0, 4.0})})};
  EXPECT_EQ(table(output), row({sci12(0.0), sci12(1.0)}) + row({sci12(1.0), sci12(2.0)}) +
                               row({sci12(1.0), sci12(2.0)}) + row({sci12(2.0), sci12(4.0)}));
}

TEST(FinalStatesFormatter, AControlWithoutGridsHasNoColumn) {
  Output output;
  output.stages = {stageWith({control("u", {}), scalar("p", ParameterOutput::TIME_INVARIANT, 3.0)},
                             {state("x", {0.0, 1.0}, {1.0, 2.0})})};
  EXPECT_EQ(table(output),
            row({sci12(0.0), sci12(3.0), sci12(1.0)}) + row({sci12(1.0), sci12(3.0), sci12(2.0)}));
}

TEST(FinalStatesFormatter, AStateShorterThanTheTimeColumnIsHeldAtItsLastValue) {
  Output output;
  output.stages = {stageWith({}, {state("x", {0.0, 0.5, 1.0}, {1.0, 2.0, 3.0}),
                                  state("y", {0.0, 0.5}, {4.0, 5.0}), state("z", {}, {})})};
  EXPECT_EQ(table(output), row({sci12(0.0), sci12(1.0), sci12(4.0), "nan"}) +
                               row({sci12(0.5), sci12(2.0), sci12(5.0), "nan"}) +
                               row({sci12(1.0), sci12(3.0), sci12(5.0), "nan"}));
}

}  // namespace
