// The scheme under both JSON documents: dotted key paths, the composite
// forms, the text form of numbers and strings, the writers' own enum tables,
// and text that is not valid UTF-8.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/EnumException.hpp"
#include "records/InputDocument.hpp"
#include "records/JsonDocument.hpp"
#include "records/OutputDocument.hpp"

namespace {

using nlohmann::json;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string text(const json& document) {
  std::ostringstream out;
  writeJsonDocument(out, document);
  return out.str();
}

// ---- key paths ----------------------------------------------------------------

struct PathCase {
  const char* name;
  std::function<void(json&)> write;
  json expected;
};

void PrintTo(const PathCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

std::vector<PathCase> pathCases() {
  return {
      {"NestsOneObjectPerSegment", [](json& d) { setJsonPath(d, "a.b.c", 1); },
       json::parse(R"({"a": {"b": {"c": 1}}})")},
      {"EmptyPathReplacesTheDocument",
       [](json& d) {
         setJsonPath(d, "a", 1);
         setJsonPath(d, "", "whole");
       },
       json("whole")},
      {"LeadingDotGivesAnEmptyMember", [](json& d) { setJsonPath(d, ".a", 1); },
       json::parse(R"({"": {"a": 1}})")},
      {"DoubleDotGivesAnEmptyMember", [](json& d) { setJsonPath(d, "a..b", 1); },
       json::parse(R"({"a": {"": {"b": 1}}})")},
      {"FinalDotAddsNothing", [](json& d) { setJsonPath(d, "a.", 1); }, json::parse(R"({"a": 1})")},
      {"LaterValueWins",
       [](json& d) {
         setJsonPath(d, "a.b", 1);
         setJsonPath(d, "a.b", "two");
       },
       json::parse(R"({"a": {"b": "two"}})")},
      {"SiblingsShareTheirParent",
       [](json& d) {
         setJsonPath(d, "a.x", 1);
         setJsonPath(d, "a.y", 2);
       },
       json::parse(R"({"a": {"x": 1, "y": 2}})")},
  };
}

class JsonPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(JsonPath, PlacesTheValue) {
  json document;
  GetParam().write(document);
  EXPECT_EQ(document, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonPath, ::testing::ValuesIn(pathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(JsonPath, RefusesToStepThroughALeaf) {
  json document;
  setJsonPath(document, "a.b", 1.5);
  EXPECT_THROW(setJsonPath(document, "a.b.c", 2), json::type_error);
  EXPECT_EQ(document["a"]["b"], json(1.5));
}

// ---- composite forms and text -------------------------------------------------

// Every composite form and number rule in one small document: eleven
// elements sort after their size member as _0, _1, _10, _2, ...; maps give
// "key|value" entries in key order (a negative key first); non-finite
// numbers are null, in arrays too; the default bounds print as +-1e+300;
// integers stay integers.
TEST(JsonScheme, WritesTheDocumentText) {
  json document;
  const std::vector<int> eleven = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  addVectorToJson(document, "root", "items", eleven, [&](int element, const std::string& key) {
    setJsonPath(document, key + ".n", element);
  });
  addMapToJson(document, "root.maps", "names",
               std::map<std::string, std::string>{{"b", "x|y"}, {"B", ""}, {"a", "1"}});
  addMapToJson(document, "root.maps", "rows", std::map<std::string, int>{{"V", -3}});
  addMapToJson(document, "root.maps", "cols", std::map<int, int>{{3, 0}, {-1, 7}});
  addMapToJson(document, "root.maps", "none", std::map<std::string, std::string>{});
  addMatrixToJson(document, "root", "matrix", {{1.0, 0.9}, {}, {kNaN}});
  setJsonPath(document, "root.numbers",
              std::vector<double>{1.0, 0.9, 0.001, 1e-5, 1e-8, 1e15, 123456.5, 0.0, -0.0, 1e300,
                                  -1e300, kNaN, kInf, -kInf});
  setJsonPath(document, "root.scalar.nan", kNaN);
  setJsonPath(document, "root.scalar.unset", optionalToJson(std::nullopt));
  setJsonPath(document, "root.scalar.set", optionalToJson(2.5));
  setJsonPath(document, "root.scalar.negative", -4);
  setJsonPath(document, "root.scalar.unsigned", 4u);
  setJsonPath(document, "root.scalar.empty", std::vector<double>{});
  // é (UTF-8 c3 a9) is written as it is, not as an escape.
  setJsonPath(document, "root.scalar.text", "quote \" backslash \\ tab \t \xc3\xa9");

  const std::string expected = R"({
    "root": {
        "items": {
            "itemsSize": 11,
            "items_0": {
                "n": 0
            },
            "items_1": {
                "n": 1
            },
            "items_10": {
                "n": 10
            },
            "items_2": {
                "n": 2
            },
            "items_3": {
                "n": 3
            },
            "items_4": {
                "n": 4
            },
            "items_5": {
                "n": 5
            },
            "items_6": {
                "n": 6
            },
            "items_7": {
                "n": 7
            },
            "items_8": {
                "n": 8
            },
            "items_9": {
                "n": 9
            }
        },
        "maps": {
            "cols": {
                "colsSize": 2,
                "cols_0": "-1|7",
                "cols_1": "3|0"
            },
            "names": {
                "namesSize": 3,
                "names_0": "B|",
                "names_1": "a|1",
                "names_2": "b|x|y"
            },
            "none": {
                "noneSize": 0
            },
            "rows": {
                "rowsSize": 1,
                "rows_0": "V|-3"
            }
        },
        "matrix": {
            "matrixSize": 3,
            "matrix_0": [
                1.0,
                0.9
            ],
            "matrix_1": [],
            "matrix_2": [
                null
            ]
        },
        "numbers": [
            1.0,
            0.9,
            0.001,
            1e-05,
            1e-08,
            1e+15,
            123456.5,
            0.0,
            -0.0,
            1e+300,
            -1e+300,
            null,
            null,
            null
        ],
        "scalar": {
            "empty": [],
            "nan": null,
            "negative": -4,
            "set": 2.5,
            "text": "quote \" backslash \\ tab \t é",
            "unset": null,
            "unsigned": 4
        }
    }
})";
  EXPECT_EQ(text(document), expected);
}

// ---- text that is not valid UTF-8 -----------------------------------------------

// Host names and paths may arrive in any encoding. Each broken sequence is
// written as U+FFFD, in values and in member names alike, and the document
// stays valid JSON.
TEST(JsonScheme, ReplacesInvalidUtf8) {
  const std::string replacement = "\xef\xbf\xbd";
  UserInput::Input input;
  input.stages.resize(1);
  input.stages[0].eso.model = "tank\xff.so";               // a byte that never starts UTF-8
  input.stages[0].optimizer.objective.name = "h\xc3";      // cut off at the end
  input.solverLibraryPaths["ipopt\xe9"] = "/opt/\x80lib";  // in a member name too

  std::ostringstream out;
  ASSERT_NO_THROW(writeInputJson(out, input));
  const json parsed = json::parse(out.str());
  const json& in = parsed["debug"]["input"];
  EXPECT_EQ(in["stages"]["stages_0"]["eso"]["model"], "tank" + replacement + ".so");
  EXPECT_EQ(in["stages"]["stages_0"]["optimizer"]["objective"]["name"], "h" + replacement);
  EXPECT_EQ(in["solverLibraryPaths"]["ipopt" + replacement], "/opt/" + replacement + "lib");

  UserOutput::Output output;
  output.stages.resize(1);
  output.stages[0].integrator.states.resize(1);
  output.stages[0].integrator.states[0].name = "T\xfe\xfe";
  std::ostringstream outputText;
  ASSERT_NO_THROW(writeOutputJson(outputText, output));
  EXPECT_EQ(json::parse(outputText.str())["debug"]["output"]["stages"]["stages_0"]["integrator"]
                                         ["states"]["states_0"]["name"],
            "T" + replacement + replacement);
}

// A width the caller left on the stream neither pads the text nor survives
// the write; the indent uses the stream's fill character.
TEST(JsonScheme, TakesIndentFromTheFillAndClearsTheWidth) {
  json document;
  setJsonPath(document, "a.b", 1);
  std::ostringstream out;
  out.fill('\t');
  out.width(40);
  writeJsonDocument(out, document);
  EXPECT_EQ(out.str(), "{\n\t\t\t\t\"a\": {\n\t\t\t\t\t\t\t\t\"b\": 1\n\t\t\t\t}\n}");
  EXPECT_EQ(out.width(), 0);
}

// ---- the writers' own enum tables ---------------------------------------------

struct Table {
  const char* name;
  std::function<std::string(int)> toName;
  std::vector<std::string> names;
};

void PrintTo(const Table& testCase, std::ostream* os) {
  *os << testCase.name;
}

std::vector<Table> tables() {
  using namespace JsonEnumName;
  return {
      {"RunningMode",
       runningMode,
       {"SIMULATION", "SINGLE_SHOOTING", "MULTIPLE_SHOOTING", "SENSITIVITY_INTEGRATION"}},
      {"IntegratorType", integratorType, {"LUMO", "LIMEX", "IDAS"}},
      {"IntegrationOrder",
       integrationOrder,
       {"ZEROTH", "FIRST_FORWARD", "FIRST_REVERSE", "SECOND_REVERSE"}},
      {"ConstraintType", constraintType, {"PATH", "POINT", "ENDPOINT", "MULTIPLE_SHOOTING"}},
      {"ParameterType", parameterType, {"INITIAL", "TIME_INVARIANT", "PROFILE", "DURATION"}},
      {"ParameterSensitivityType", parameterSensitivityType, {"FULL", "FRACTIONAL", "NO"}},
      {"ApproximationType", approximationType, {"PIECEWISE_CONSTANT", "PIECEWISE_LINEAR"}},
      {"OptimizationMode", optimizationMode, {"Minimize", "Maximize"}},
      {"AdaptiveStrategy",
       adaptiveStrategy,
       {"NOADAPTATION", "ADAPTATION", "STRUCTURE_DETECTION", "ADAPT_STRUCTURE"}},
  };
}

class JsonEnumTable : public ::testing::TestWithParam<Table> {};

TEST_P(JsonEnumTable, NamesEveryValueAndRefusesOthers) {
  const Table& table = GetParam();
  const int count = static_cast<int>(table.names.size());
  for (int value = 0; value < count; ++value) {
    EXPECT_EQ(table.toName(value), table.names[value]) << "value " << value;
  }
  for (int value : {-1, count}) {
    try {
      table.toName(value);
      ADD_FAILURE() << "no exception for value " << value;
    } catch (const EnumException& error) {
      EXPECT_EQ(std::string(error.what()),
                std::to_string(value) + " is no member of enum " + table.name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, JsonEnumTable, ::testing::ValuesIn(tables()),
                         [](const ::testing::TestParamInfo<Table>& info) {
                           return std::string(info.param.name);
                         });

// An unknown model type must not stop a document: it is written as "".
TEST(JsonEnumTable, EsoTypeOutsideItsTableIsEmpty) {
  EXPECT_EQ(JsonEnumName::esoType(0), "MAVO");
  EXPECT_EQ(JsonEnumName::esoType(1), "MAVO2");
  EXPECT_EQ(JsonEnumName::esoType(2), "FMI");
  EXPECT_EQ(JsonEnumName::esoType(3), "");
  EXPECT_EQ(JsonEnumName::esoType(-1), "");
}

}  // namespace
