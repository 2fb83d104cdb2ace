// Option files of the SNOPT and NPSOL adapters: value kinds and the
// admission rule, reading files into clean lines, splitting lines at the
// longest known name, checking run options, merging, the generated NPSOL
// options file, the assembly of an adapter's options, and the SNOPT
// catalogue. The checks' warnings are the product here: compared exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FreshWorkingDirectory.hpp"
#include "optimizers/SNOPTWrapper.hpp"
#include "optimizers/SnoptOptionCatalogue.hpp"
#include "optimizers/SolverOptionFiles.hpp"

namespace fs = std::filesystem;
using K = OptionValueKind;

namespace {

// What `action` writes to std::cout.
std::string stdoutOf(const std::function<void()>& action) {
  std::ostringstream captured;
  std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
  try {
    action();
  } catch (...) {
    std::cout.rdbuf(saved);
    throw;
  }
  std::cout.rdbuf(saved);
  return captured.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A table like NPSOL's, with the names the cases below need.
OptionKindTable npsolLikeTable() {
  return {{"feasibility tolerance", {K::REAL}},
          {"nonlinear feasibility tolerance", {K::REAL}},
          {"infinite bound size", {K::REAL}},
          {"major iterations limit", {K::NON_NEGATIVE_INTEGER}},
          {"iteration limit", {K::NON_NEGATIVE_INTEGER}},
          {"major print level", {K::NON_NEGATIVE_INTEGER}},
          {"derivative level", {K::INTEGER}},
          {"hessian", {K::STRING}},
          {"warm start", {K::NO_VALUE}}};
}

// ------------------------------------------------------------ value kinds

struct ClassifyCase {
  const char* name;
  const char* value;
  OptionValueKind kind;
  double number;  // NaN: not compared
};

class ClassifyOptionValue : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyOptionValue, GivesTheKindAndTheNumberRead) {
  const ClassifyCase& c = GetParam();
  const auto [kind, number] = classifyOptionValue(c.value);
  EXPECT_EQ(kind, c.kind);
  if (!std::isnan(c.number)) {
    EXPECT_EQ(number, c.number);
  }
}

const double kNotCompared = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Values, ClassifyOptionValue,
    ::testing::Values(ClassifyCase{"Empty", "", K::NO_VALUE, 0.0},
                      ClassifyCase{"Word", "yes", K::STRING, 0.0},
                      ClassifyCase{"NumberThenLetters", "3abc", K::STRING, 0.0},
                      ClassifyCase{"TwoNumbers", "1 2", K::STRING, 0.0},
                      ClassifyCase{"Whole", "3", K::NON_NEGATIVE_INTEGER, 3.0},
                      ClassifyCase{"WholeWithExponent", "1e3", K::NON_NEGATIVE_INTEGER, 1000.0},
                      ClassifyCase{"HugeWhole", "1.0e+20", K::NON_NEGATIVE_INTEGER, 1e20},
                      ClassifyCase{"NegativeWhole", "-3", K::INTEGER, -3.0},
                      ClassifyCase{"Fraction", "0.5", K::NON_NEGATIVE_REAL, 0.5},
                      ClassifyCase{"NegativeFraction", "-0.5", K::REAL, -0.5},
                      ClassifyCase{"NotANumber", "nan", K::REAL, kNotCompared},
                      ClassifyCase{"Infinity", "inf", K::NON_NEGATIVE_REAL, kNotCompared},
                      ClassifyCase{"LeadingBlank", " 7", K::NON_NEGATIVE_INTEGER, 7.0},
                      ClassifyCase{"TrailingBlank", "7 ", K::STRING, 0.0}),
    [](const ::testing::TestParamInfo<ClassifyCase>& info) { return info.param.name; });

TEST(OptionAdmission, WidensOnlyNonNegativeKindsToTheirSignedKinds) {
  EXPECT_TRUE(admitsOptionValue({K::INTEGER}, K::NON_NEGATIVE_INTEGER));
  EXPECT_TRUE(admitsOptionValue({K::REAL}, K::NON_NEGATIVE_REAL));
  EXPECT_TRUE(admitsOptionValue({K::STRING, K::NO_VALUE}, K::NO_VALUE));
  // A whole number is no REAL, a fraction no INTEGER, a negative number no
  // non-negative one; an empty list admits nothing.
  EXPECT_FALSE(admitsOptionValue({K::REAL}, K::NON_NEGATIVE_INTEGER));
  EXPECT_FALSE(admitsOptionValue({K::INTEGER}, K::NON_NEGATIVE_REAL));
  EXPECT_FALSE(admitsOptionValue({K::NON_NEGATIVE_INTEGER}, K::INTEGER));
  EXPECT_FALSE(admitsOptionValue({K::NON_NEGATIVE_REAL}, K::REAL));
  EXPECT_FALSE(admitsOptionValue({}, K::NO_VALUE));
}

// ------------------------------------------------------------ option files

using OptionFile = InFreshWorkingDirectory<>;

TEST_F(OptionFile, FramingLinesBlankLinesAndCommentsGo) {
  writeFile("framed.config",
            "Begin\n"
            "\n"
            "   Major   Iterations  Limit   100   * the outer loop\r\n"
            "* a line that is all comment\n"
            "   \t\n"
            "Derivative Level 3*\n"
            "Print Level 1 *\n"
            "End\n");
  EXPECT_EQ(readOptionFileLines("framed.config"),
            (std::vector<std::string>{"major iterations limit 100", "derivative level",
                                      "print level 1"}));

  // The first and the last non-empty line go whatever they hold.
  writeFile("unframed.config", "x 1\n\ny 2\nz 3");
  EXPECT_EQ(readOptionFileLines("unframed.config"), (std::vector<std::string>{"y 2"}));
}

TEST_F(OptionFile, TooFewLinesOrNoFileGiveNoOptions) {
  writeFile("empty.config", "Begin\n\n  \nEnd\n");
  writeFile("one.config", "major iterations limit 100\n");
  writeFile("two.config", "Begin\nmajor iterations limit 100\n");
  for (const char* file : {"empty.config", "one.config", "two.config", "missing.config"})
    EXPECT_TRUE(readOptionFileLines(file).empty()) << file;
}

TEST(OptionFileLines, NameIsTheLongestKeyAndTheValueTheRest) {
  OptionMap options;
  const std::string warnings = stdoutOf([&] {
    options = parseOptionFile(npsolLikeTable(),
                              {"major iterations limit 100", "nonlinear feasibility tolerance 1e-6",
                               "hessian yes", "hessian no"});
  });
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(options, (OptionMap{{"major iterations limit", "100"},
                                {"nonlinear feasibility tolerance", "1e-6"},
                                {"hessian", "no"}}));
}

TEST(OptionFileLines, RefusedValuesAndUnknownLinesWarnAndAreKept) {
  OptionMap options;
  const std::string warnings = stdoutOf([&] {
    options = parseOptionFile(
        npsolLikeTable(), {"infinite bound size 1.0e+20", "derivative level", "no such option 4"});
  });
  // A REAL-only option refuses the whole number 1e20; an empty value is no
  // INTEGER; a line without a known name keeps the whole line under the
  // empty name.
  EXPECT_EQ(warnings,
            "warning: invalid Option Input '1.0e+20' for option infinite bound size\n"
            "warning: invalid Option Input '' for option derivative level\n"
            "warning: invalid Option no such option 4\n"
            "warning: invalid Option Input 'no such option 4' for option \n");
  EXPECT_EQ(options, (OptionMap{{"infinite bound size", "1.0e+20"},
                                {"derivative level", ""},
                                {"", "no such option 4"}}));
}

TEST(OptionFileLines, AmongEquallyLongKeysTheFirstInKeyOrderWins) {
  const OptionKindTable table = {{"ab", {K::STRING}}, {"ba", {K::STRING}}};
  OptionMap options;
  stdoutOf([&] { options = parseOptionFile(table, {"aba x"}); });
  // "ab" is found first; the value is the line after its two characters.
  EXPECT_EQ(options, (OptionMap{{"ab", "a x"}}));
}

TEST(RunOptions, NamesAreNormalisedValuesTrimmedAndChecked) {
  OptionMap options;
  const std::string warnings = stdoutOf([&] {
    options = validateOptions(npsolLikeTable(), {{"Major   Print   Level", " 10 "},
                                                 {"hessian", "yes"},
                                                 {"iteration limit", "-5"},
                                                 {"warm start", ""},
                                                 {"Unknown Thing", " X "}});
  });
  // In the map's byte order, "Unknown Thing" comes first.
  EXPECT_EQ(warnings,
            "warning: invalid option unknown thing\n"
            "warning: invalid option input ' X ' for option 'unknown thing'\n"
            "warning: invalid option input '-5' for option 'iteration limit'\n");
  // The values reach the solver without the blanks around them; the
  // warning quotes them as written.
  EXPECT_EQ(options, (OptionMap{{"major print level", "10"},
                                {"hessian", "yes"},
                                {"iteration limit", "-5"},
                                {"warm start", ""},
                                {"unknown thing", "X"}}));
}

TEST(MergeOptions, OverridesWinAndMaximizeRemovesMinimize) {
  OptionMap base = {{"minimize", ""}, {"major iterations limit", "50"}};
  mergeOptions(base, {{"major iterations limit", "80"}, {"maximize", ""}});
  EXPECT_EQ(base, (OptionMap{{"major iterations limit", "80"}, {"maximize", ""}}));

  OptionMap both = {{"minimize", ""}, {"maximize", ""}};
  mergeOptions(both, {});
  EXPECT_EQ(both, (OptionMap{{"maximize", ""}}));
}

// ------------------------------------------------------------ NPSOL file

using NpsolSpecFile = InFreshWorkingDirectory<>;

TEST_F(NpsolSpecFile, HoldsTheFramedOptionLinesInNameOrder) {
  writeNpsolSpecFile(
      "spec.config",
      {{"major iterations limit", "100"}, {"warm start", ""}, {"", "no such option 4"}});
  EXPECT_EQ(readFile("spec.config"),
            "Begin\n"
            "* This file includes the optimizer options set in the '.config'-file\n"
            "* and options that might have been added in UserInput.\n"
            "* If there was no '.config'-file, standard options were added.\n"
            "  \tno such option 4\n"
            "  major iterations limit\t100\n"
            "  warm start\t\n"
            "End\n");
}

TEST_F(NpsolSpecFile, ThatCannotBeCreatedRaisesAndLeavesNothingToBeRead) {
  // A folder stands where the file should go, or the file's folder is
  // missing: the solver must never read a stale or foreign file as this
  // run's options.
  fs::create_directories("input/npsol2.config");
  EXPECT_THROW(writeNpsolSpecFile("input/npsol2.config", {{"hessian", "yes"}}),
               fs::filesystem_error);
  EXPECT_THROW(writeNpsolSpecFile("missing/npsol2.config", {{"hessian", "yes"}}),
               fs::filesystem_error);
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(NpsolSpecFile, ALineBreakInAValueIsRefusedBeforeTheFileIsTouched) {
  // The library reads one option per line: "yes\nprint file 6" would set
  // an option the run never asked for.
  for (const char* value : {"yes\nprint file 6", "yes\rprint file 6"}) {
    EXPECT_THROW(writeNpsolSpecFile("spec.config", {{"hessian", value}}), std::invalid_argument)
        << value;
    EXPECT_FALSE(fs::exists("spec.config")) << value;
  }
  EXPECT_THROW(writeNpsolSpecFile("spec.config", {{"hessian\nwarm start", "yes"}}),
               std::invalid_argument);
  EXPECT_FALSE(fs::exists("spec.config"));
}

// ------------------------------------------------------------ assembly

using OptionAssembly = InFreshWorkingDirectory<>;

TEST_F(OptionAssembly, WithoutAFileTheRunOptionsGoOverTheDefaults) {
  OptionMap options;
  stdoutOf([&] {
    options = assembleSolverOptions(npsolLikeTable(), "input/solver.config",
                                    {{"hessian", "yes"}, {"iteration limit", "10"}},
                                    {{"Iteration Limit", "20"}});
  });
  EXPECT_TRUE(fs::is_directory("input"));
  EXPECT_EQ(options, (OptionMap{{"hessian", "yes"}, {"iteration limit", "20"}}));
}

TEST_F(OptionAssembly, WithAFileTheDefaultsPlayNoPart) {
  fs::create_directories("input");
  writeFile("input/solver.config", "Begin\niteration limit 30\nhessian no\nEnd\n");
  const OptionMap defaults = {{"warm start", ""}, {"iteration limit", "10"}};
  OptionMap withRun, fileOnly;
  stdoutOf([&] {
    withRun = assembleSolverOptions(npsolLikeTable(), "input/solver.config", defaults,
                                    {{"hessian", "yes"}});
    fileOnly = assembleSolverOptions(npsolLikeTable(), "input/solver.config", defaults, {});
  });
  EXPECT_EQ(withRun, (OptionMap{{"hessian", "yes"}, {"iteration limit", "30"}}));
  EXPECT_EQ(fileOnly, (OptionMap{{"hessian", "no"}, {"iteration limit", "30"}}));
}

TEST_F(OptionAssembly, AFileWhereTheInputFolderBelongsRaises) {
  writeFile("input", "not a folder");
  EXPECT_THROW(assembleSolverOptions(npsolLikeTable(), "input/solver.config", {}, {}),
               fs::filesystem_error);
}

// ------------------------------------------------------------ SNOPT catalogue

TEST(SnoptCatalogue, HasItsEightyEightNamesAndTakesTheDefaultsWithoutWarning) {
  const OptionKindTable table = buildSnoptOptionKinds();
  EXPECT_EQ(table.size(), 88u);
  OptionMap checked;
  const std::string warnings =
      stdoutOf([&] { checked = validateOptions(table, snoptDefaultOptions()); });
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(checked.size(), 14u);
}

TEST(SnoptCatalogue, WarnsAsItsKindsSay) {
  const OptionKindTable table = buildSnoptOptionKinds();
  const std::string warnings = stdoutOf([&] {
    validateOptions(table, {{"cold start", ""},
                            {"infinite bound", "1e20"},
                            {"hessian full memory", ""},
                            {"print file", "run.out"},
                            {"summary file", "7"},
                            {"timeout", "10"}});
  });
  // "cold Start" keeps its capital in the table, so "cold start" is
  // unknown; "infinite bound" takes fractional numbers only; "hessian full
  // memory" needs a value; "timeout" is no SNOPT option.
  EXPECT_EQ(warnings,
            "warning: invalid option cold start\n"
            "warning: invalid option input '' for option 'cold start'\n"
            "warning: invalid option input '' for option 'hessian full memory'\n"
            "warning: invalid option input '1e20' for option 'infinite bound'\n"
            "warning: invalid option timeout\n"
            "warning: invalid option input '10' for option 'timeout'\n");
}

}  // namespace
