// The maps from public enum values to internal codes: every value of every
// table, and the refusal of everything else. A public enum is stored as an
// int, so a host can put any number into a record; such a number is refused
// with EnumException naming the enum, never mapped to some code. The two
// solver kinds that exist in the public enums but have no implementation are
// refused as not supported.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "records/EnumException.hpp"

namespace {

using Map = std::function<int(InputConverter&, int)>;

template <class Enum, class Result>
Map map(Result (InputConverter::*convert)(Enum)) {
  return [convert](InputConverter& converter, int value) {
    return static_cast<int>((converter.*convert)(static_cast<Enum>(value)));
  };
}

struct MapCase {
  const char* name;
  Map convert;
  // (public value, internal code) for every value of the table.
  std::vector<std::pair<int, int>> table;
  // Just outside the table on either side.
  std::vector<int> refused;
  const char* enumName;
};

void PrintTo(const MapCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<MapCase> mapCases() {
  return {
      {"ApproximationType",
       map(&InputConverter::convertApproximationType),
       {{0, 1}, {1, 2}},
       {-1, 2},
       "ApproximationType"},
      // The public order reversed: FULL 0 -> 2, NO 2 -> 0.
      {"SensitivityType",
       map(&InputConverter::convertSensitivityType),
       {{0, 2}, {1, 1}, {2, 0}},
       {-1, 3},
       "ParameterSensitivityType"},
      // INITIAL 0, TIME_INVARIANT 1, PROFILE 2, DURATION 3.
      {"ParameterType",
       map(&InputConverter::convertParameterType),
       {{0, 0}, {1, 4}, {2, 1}, {3, 3}},
       {-1, 4},
       "ParameterType"},
      // Only MULTIPLE_SHOOTING gives the multiple-shooting mapping.
      {"MappingType",
       map(&InputConverter::convertMappingType),
       {{0, 0}, {1, 0}, {2, 1}, {3, 0}},
       {-1, 4},
       "RunningMode"},
      {"IntegrationOrder",
       map(&InputConverter::convertIntegrationOrder),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {-1, 4},
       "IntegrationOrder"},
      {"IntegratorType",
       map(&InputConverter::convertIntegratorType),
       {{0, 0}, {1, 1}, {2, 2}},
       {-1, 3},
       "IntegratorType"},
      {"SensitivityStrategy",
       map(&InputConverter::convertSensitivityStrategy),
       {{0, 0}, {1, 1}, {2, 2}},
       {-1, 3},
       "LumoSensitivityStrategy"},
      {"NonLinearSolverType",
       map(&InputConverter::convertNonLinearSolverType),
       {{1, 0}},
       {-1, 2},
       "SolverType"},
      {"LinearSolverType",
       map(&InputConverter::convertLinearSolverType),
       {{1, 0}},
       {-1, 2},
       "SolverType"},
      {"DaeInitializationType",
       map(&InputConverter::convertDaeInitializationType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {-1, 4},
       "DaeInitializationType"},
      {"ConstraintType",
       map(&InputConverter::convertConstraintType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {-1, 4},
       "ConstraintType"},
      {"OptimizerType",
       map(&InputConverter::convertOptimizerType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}},
       {-1, 9},
       "OptimizerType"},
      {"AdaptiveStrategy",
       map(&InputConverter::convertAdaptiveStrategy),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
       {-1, 4},
       "AdaptiveStrategy"},
  };
}

class EnumCodes : public ::testing::TestWithParam<MapCase> {};

TEST_P(EnumCodes, MapsEveryValueOfItsTable) {
  InputConverter converter;
  for (const auto& [value, code] : GetParam().table) {
    SCOPED_TRACE("public value " + std::to_string(value));
    EXPECT_EQ(GetParam().convert(converter, value), code);
  }
}

TEST_P(EnumCodes, RefusesAValueOutsideItsTableNamingTheEnum) {
  InputConverter converter;
  for (int value : GetParam().refused) {
    SCOPED_TRACE("public value " + std::to_string(value));
    try {
      GetParam().convert(converter, value);
      ADD_FAILURE() << "accepted";
    } catch (const EnumException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::to_string(value) + " is no member of enum " + GetParam().enumName);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, EnumCodes, ::testing::ValuesIn(mapCases()),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                           return std::string(info.param.name);
                         });

// MA28 and NLEQ1S are public values without an implementation: an input
// error that says so, not an EnumException (the value is a member).
TEST(EnumCodes, SolversWithoutAnImplementationAreRefusedAsNotSupported) {
  InputConverter converter;
  try {
    converter.convertLinearSolverType(UserInput::LinearSolverInput::MA28);
    ADD_FAILURE() << "MA28 accepted";
  } catch (const EnumException&) {
    ADD_FAILURE() << "MA28 refused as no member";
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()), "The linear solver type MA28 is not supported.");
  }
  try {
    converter.convertNonLinearSolverType(UserInput::NonLinearSolverInput::NLEQ1S);
    ADD_FAILURE() << "NLEQ1S accepted";
  } catch (const EnumException&) {
    ADD_FAILURE() << "NLEQ1S refused as no member";
  } catch (const InputException& e) {
    EXPECT_EQ(std::string(e.what()), "The non-linear solver type NLEQ1S is not supported.");
  }
}

}  // namespace
