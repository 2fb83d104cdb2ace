// The scheme under both JSON documents: dotted key paths, the composite
// forms, the text form of numbers and strings (held to nlohmann json's own
// serializer, whose text the documents keep), the writers' own enum tables,
// and text that is not valid UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <random>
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

// ---- key paths ----------------------------------------------------------------

// The text of an object whose members `place` puts at dotted paths, each
// value an integer.
std::string objectText(const std::function<void(JsonObject&)>& place) {
  std::ostringstream out;
  JsonWriter writer(out);
  JsonObject object;
  place(object);
  object.write(writer);
  writer.finish();
  return out.str();
}

struct PathCase {
  const char* name;
  std::function<void(JsonObject&)> place;
  json expected;
};

void PrintTo(const PathCase& testCase, std::ostream* os) {
  *os << testCase.name;
}

std::vector<PathCase> pathCases() {
  using json_value::integer;
  using json_value::text;
  return {
      {"NestsOneObjectPerSegment", [](JsonObject& o) { o.set("a.b.c", integer(1)); },
       json::parse(R"({"a": {"b": {"c": 1}}})")},
      {"LaterValueWins",
       [](JsonObject& o) {
         o.set("a.b", integer(1));
         o.set("a.b", text("two"));
       },
       json::parse(R"({"a": {"b": "two"}})")},
      {"AValueReplacesAnObject",
       [](JsonObject& o) {
         o.set("a.b.c", integer(1));
         o.set("a.b", integer(2));
       },
       json::parse(R"({"a": {"b": 2}})")},
      {"SiblingsShareTheirParent",
       [](JsonObject& o) {
         o.set("a.y", integer(2));
         o.set("b", integer(3));
         o.set("a.x", integer(1));
       },
       json::parse(R"({"a": {"x": 1, "y": 2}, "b": 3})")},
      {"ARunOfMembersSortsAsItsPrefix",
       [](JsonObject& o) {
         o.set("runTime", integer(3));
         o.setMembers("run_", [](JsonWriter& w) {
           w.key("run_0");
           w.integer(0);
           w.key("run_1");
           w.integer(1);
         });
         o.set("run.runSize", integer(2));
       },
       json::parse(R"({"run": {"runSize": 2}, "runTime": 3, "run_0": 0, "run_1": 1})")},
  };
}

class JsonPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(JsonPath, PlacesTheValue) {
  const std::string text = objectText(GetParam().place);
  EXPECT_EQ(json::parse(text), GetParam().expected);
  // Members in byte order of their keys, as the parsed value prints them.
  EXPECT_EQ(text, GetParam().expected.dump(4));
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonPath, ::testing::ValuesIn(pathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// The members f_0 .. f_(n-1) of an object come in the byte order of their
// keys, that is of the decimal texts of their indices.
TEST(JsonPath, IndicesInTheOrderOfTheirTexts) {
  for (std::size_t count : {0u, 1u, 2u, 9u, 10u, 11u, 12u, 99u, 100u, 101u, 1000u, 1234u}) {
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) expected.push_back(std::to_string(i));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> visited;
    forEachIndexInTextOrder(count, [&](std::size_t i) { visited.push_back(std::to_string(i)); });
    EXPECT_EQ(visited, expected) << count << " indices";
  }
}

// ---- composite forms and text -------------------------------------------------

// Every composite form and number rule in one small document: eleven
// elements sort after their size member as _0, _1, _10, _2, ...; maps give
// "key|value" entries in key order (a negative key first); non-finite
// numbers are null, in arrays too; the default bounds print as +-1e+300;
// integers stay integers.
TEST(JsonScheme, WritesTheDocumentText) {
  using namespace json_value;
  const std::vector<int> eleven = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::map<std::string, std::string> names{{"b", "x|y"}, {"B", ""}, {"a", "1"}};
  const std::map<std::string, int> rowMap{{"V", -3}};
  const std::map<int, int> cols{{3, 0}, {-1, 7}};
  const std::map<std::string, std::string> none;
  const std::vector<std::vector<double>> matrix{{1.0, 0.9}, {}, {kNaN}};
  const std::vector<double> numberList{1.0,      0.9, 0.001,  1e-5, 1e-8, 1e15, 123456.5,
                                       0.0,      -0.0, 1e300, -1e300, kNaN, kInf, -kInf};
  const std::vector<double> empty;
  std::ostringstream out;
  writeJsonDocument(out, "root", [&](JsonWriter& w) {
    JsonObject root;
    root.set("items", records("items", eleven, [](JsonWriter& ww, int element) {
               JsonObject item;
               item.set("n", integer(element));
               item.write(ww);
             }));
    root.set("maps.names", entries("names", names));
    root.set("maps.rows", entries("rows", rowMap));
    root.set("maps.cols", entries("cols", cols));
    root.set("maps.none", entries("none", none));
    root.set("matrix", rows("matrix", matrix));
    root.set("numbers", numbers(numberList));
    root.set("scalar.nan", number(kNaN));
    root.set("scalar.unset", optionalNumber(std::nullopt));
    root.set("scalar.set", optionalNumber(2.5));
    root.set("scalar.negative", integer(-4));
    root.set("scalar.unsigned", count(4u));
    root.set("scalar.empty", numbers(empty));
    // é (UTF-8 c3 a9) is written as it is, not as an escape.
    root.set("scalar.text", text("quote \" backslash \\ tab \t \xc3\xa9"));
    root.write(w);
  });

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
  EXPECT_EQ(out.str(), expected);
}

// A number of any bit pattern is written exactly as the library's own
// serializer writes it: the same digits in the same notation.
TEST(JsonScheme, WritesNumbersAsTheLibraryDoes) {
  std::mt19937_64 engine(20261215);
  std::vector<double> values = {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                1e-4,   9.999999999999999e-5,    1e15,
                                1e16,   999999999999999.9,       0.1,
                                -0.0,   123456789012345680.0,    1.0 / 3.0};
  for (int k = 0; k < 200000; ++k) {
    const std::uint64_t bits = engine();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits % 20000001) - 10000000) /
                     std::pow(10.0, static_cast<double>(bits % 23)));
  }
  std::ostringstream out;
  JsonWriter writer(out);
  writer.numbers(values);
  writer.finish();
  EXPECT_EQ(out.str(), json(values).dump(4));
}

// Names are escaped as the library escapes them: quotes, backslashes and
// control characters, non-ASCII bytes as they are, and each broken UTF-8
// sequence as U+FFFD.
TEST(JsonScheme, WritesStringsAsTheLibraryDoes) {
  const std::vector<std::string> texts = {
      "",          "plain",      "quote \" and \\ backslash", std::string("nul \0 inside", 13),
      "\x01\x1f\x7f", "\b\f\n\r\t", "\xc3\xa9t\xc3\xa9",      "\xf0\x9f\x98\x80",
      "\xff",       "\xc3",       "\xe2\x82",                 "\xed\xa0\x80",
      "a\x80\x80" "b", "\xf4\x90\x80\x80", "\xc0\xaf",           "\xe0\x80\xaf"};
  for (const std::string& text : texts) {
    std::ostringstream out;
    JsonWriter writer(out);
    writer.string(text);
    writer.finish();
    EXPECT_EQ(out.str(), json(text).dump(-1, ' ', false, json::error_handler_t::replace))
        << ::testing::PrintToString(text);
  }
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
  std::ostringstream out;
  out.fill('\t');
  out.width(40);
  writeJsonDocument(out, "a", [](JsonWriter& w) {
    JsonObject object;
    object.set("b", json_value::integer(1));
    object.write(w);
  });
  EXPECT_EQ(out.str(), "{\n\t\t\t\t\"a\": {\n\t\t\t\t\t\t\t\t\"b\": 1\n\t\t\t\t}\n}");
  EXPECT_EQ(out.width(), 0);
}

// A stream that fails while a document is written is left failed, and the
// writing stops there.
TEST(JsonScheme, StopsAtAFailedStream) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  const std::vector<double> many(100000, 1.5);
  writeJsonDocument(out, "a", json_value::numbers(many));
  EXPECT_TRUE(out.bad());
  EXPECT_EQ(out.str(), "");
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
