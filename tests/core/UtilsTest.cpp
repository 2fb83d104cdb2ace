#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Array.hpp"
#include "core/InputException.hpp"
#include "core/NumericUtils.hpp"
#include "core/StringUtils.hpp"

namespace {

TEST(Array, ZeroFilledDeepCopiesAndEmptyArraysStillHoldStorage) {
  utils::Array<double> a(3);
  EXPECT_EQ(a.size, 3u);
  for (unsigned k = 0; k < a.size; ++k) EXPECT_EQ(a[k], 0.0);
  a[1] = 4.0;
  utils::Array<double> copy(a);
  copy[1] = 5.0;
  EXPECT_EQ(a[1], 4.0);
  EXPECT_EQ(copy[1], 5.0);

  utils::Array<int> empty(0);
  EXPECT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
  utils::Array<int> emptyCopy(empty);
  EXPECT_NE(emptyCopy.data, nullptr);
  EXPECT_EQ(emptyCopy.size, 0u);
}

TEST(Array, AxpyAddsAScaledCopyAndAViewReleasesNothing) {
  utils::Array<double> x(3);
  utils::Array<double> y(4);
  for (unsigned k = 0; k < 3; ++k) x[k] = k + 1.0;
  for (unsigned k = 0; k < 4; ++k) y[k] = 10.0;
  x.axpy(2.0, y);
  EXPECT_EQ(y[0], 12.0);
  EXPECT_EQ(y[1], 14.0);
  EXPECT_EQ(y[2], 16.0);
  EXPECT_EQ(y[3], 10.0);  // beyond x's size

  double foreign[2] = {1.0, 2.0};
  {
    utils::Array<double> view(0);
    delete[] view.data;
    view.data = foreign;
    view.size = 2;
    utils::Array<double> target(2);
    view.axpy(-1.0, target);
    EXPECT_EQ(target[1], -2.0);
    view.data = nullptr;
  }
  EXPECT_EQ(foreign[1], 2.0);
}

TEST(Tolerance, StrictComparisonsAndFirstMatches) {
  EXPECT_TRUE(isWithinTolerance(1.0, 1.05, 0.1));
  EXPECT_FALSE(isWithinTolerance(0.0, 0.1, 0.1));
  EXPECT_TRUE(isWithinTolerance(1.0, 1.0 + 5e-10));
  EXPECT_EQ(findIndexWithTolerance(1.0 + 5e-10, {0.5, 1.0, 1.0}), 1);
  EXPECT_EQ(findIndexWithTolerance(1.0 + 2e-9, {0.5, 1.0, 1.0}), -1);

  std::map<double, double> map = {{0.5, 1.0}, {1.0, 2.0}, {1.0 + 5e-10, 3.0}};
  EXPECT_EQ(getValueWithTolerance(map, 1.0 + 2e-10), 2.0);
  EXPECT_EQ(getValueWithTolerance(map, 0.75), 0.0);
  EXPECT_EQ(getValueWithTolerance({}, 1.0), 0.0);
  auto found = findKeyWithTolerance(map, 1.0 + 8e-10);
  ASSERT_NE(found, map.end());
  EXPECT_EQ(found->second, 2.0);  // the first key in ascending order
  EXPECT_EQ(findKeyWithTolerance(map, 2.0), map.end());
  std::map<double, std::string> names = {{0.25, "a"}};
  EXPECT_EQ(findKeyWithTolerance(names, 0.25 - 1e-10)->second, "a");
}

// 1.0 - 1e-9 rounds to a key that still lies within the tolerance of 1.0.
TEST(Tolerance, KeyAtTheRoundedLowerEdgeIsFound) {
  const double key = 1.0 - kDefaultTolerance;
  ASSERT_TRUE(isWithinTolerance(key, 1.0));
  std::map<double, double> map = {{0.5, 1.0}, {key, 7.0}};
  EXPECT_EQ(getValueWithTolerance(map, 1.0), 7.0);
  auto found = findKeyWithTolerance(map, 1.0);
  ASSERT_NE(found, map.end());
  EXPECT_EQ(found->first, key);
}

// The map lookups give the first key that findIndexWithTolerance accepts on
// the ascending key list, for keys on both sides of both tolerance edges of
// points of many magnitudes.
TEST(Tolerance, MapLookupsAgreeWithTheIndexLookup) {
  const double points[] = {0.0, 1e-12, 0.1, 0.7, 1.0, 3.0, 1.0 / 3.0, 12.5, 1e3, 1e7, 1e9};
  int checked = 0;
  for (double x : points) {
    std::vector<double> keys;
    for (double edge : {x - kDefaultTolerance, x + kDefaultTolerance, x}) {
      double below = edge, above = edge;
      for (int step = 0; step < 3; ++step) {
        keys.push_back(below);
        keys.push_back(above);
        below = std::nextafter(below, -1e300);
        above = std::nextafter(above, 1e300);
      }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Every window of consecutive keys, so that each key is also tried as
    // the first, the last and the only one of a map.
    for (std::size_t begin = 0; begin < keys.size(); ++begin) {
      for (std::size_t end = begin + 1; end <= keys.size(); ++end) {
        const std::vector<double> list(keys.begin() + begin, keys.begin() + end);
        std::map<double, double> map;
        for (std::size_t i = 0; i < list.size(); ++i) map[list[i]] = static_cast<double>(i + 1);
        const int index = findIndexWithTolerance(x, list);
        auto found = findKeyWithTolerance(map, x);
        if (index < 0) {
          EXPECT_EQ(found, map.end()) << "x = " << x;
          EXPECT_EQ(getValueWithTolerance(map, x), 0.0) << "x = " << x;
        } else {
          ASSERT_NE(found, map.end()) << "x = " << x << ", key " << list[index];
          EXPECT_EQ(found->first, list[index]) << "x = " << x;
          EXPECT_EQ(getValueWithTolerance(map, x), index + 1.0) << "x = " << x;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(Interpolation, NevilleReproducesAPolynomial) {
  const double xs[] = {0.0, 1.0, 2.0};
  const double ys[] = {1.0, 3.0, 7.0};
  EXPECT_DOUBLE_EQ(nevilleInterpolation(xs, ys, 3, 3.0), 13.0);  // 1 + x + x^2
  EXPECT_DOUBLE_EQ(nevilleInterpolation(xs, ys, 1, 3.0), 1.0);
}

TEST(Interpolation, OnGridByOrder) {
  const double xs[] = {0.0, 1.0, 2.0, 3.0};
  double ys[4];
  for (int k = 0; k < 4; ++k) ys[k] = std::pow(xs[k], 3);  // x^3
  const double newXs[] = {0.0, 0.5, 1.0, 2.5, 3.0};
  // Order 1: the value of the grid point at or before x.
  EXPECT_EQ(interpolateOnGrid(xs, ys, 4, newXs, 5, 1),
            (std::vector<double>{0.0, 0.0, 1.0, 8.0, 27.0}));
  // Order 2: linear between the neighbours.
  const auto linear = interpolateOnGrid(xs, ys, 4, newXs, 5, 2);
  EXPECT_DOUBLE_EQ(linear[1], 0.5);
  EXPECT_DOUBLE_EQ(linear[3], 17.5);
  // Order 4 on four points is exact for a cubic.
  const auto cubic = interpolateOnGrid(xs, ys, 4, newXs, 5, 4);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(cubic[k], std::pow(newXs[k], 3), 1e-12);
  // Grid points keep their own value for every order.
  for (int order : {1, 2, 3, 4, 7}) {
    const auto values = interpolateOnGrid(xs, ys, 4, xs, 4, order);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(values[k], ys[k]) << "order " << order;
  }
}

TEST(NumericHelpers, CeilIfCloseAndTrailingZeros) {
  EXPECT_EQ(ceilIfClose(2.99995), 3.0);
  EXPECT_EQ(ceilIfClose(2.9998), 2.9998);
  EXPECT_EQ(ceilIfClose(3.0), 3.0);
  EXPECT_EQ(countTrailingZeros(8), 3);
  EXPECT_EQ(countTrailingZeros(-2147483647 - 1), 31);
  EXPECT_EQ(countTrailingZeros(1), 0);
  EXPECT_EQ(countTrailingZeros(12), 2);
}

TEST(StringHelpers, TrimAndLowerCase) {
  std::string blanks = " \t\n\v\f\r ";
  trimWhitespace(blanks);
  EXPECT_EQ(blanks, "");
  std::string padded = "\t Major Iterations  \r\n";
  trimWhitespace(padded);
  EXPECT_EQ(padded, "Major Iterations");
  std::string mixed = "Tol-1E3_\xc3\x89!";
  toLowerCase(mixed);
  EXPECT_EQ(mixed, "tol-1e3_\xc3\x89!");
}

// Whole option texts as integers: what a reader from the front would turn
// into another number ("1e3" into 1, "2.0" into 2) is no integer.
TEST(StringHelpers, AWholeIntegerIsDigitsWithOneSignAndBlanksAround) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"42", 42},
      {" \t-7\n", -7},
      {"+3", 3},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", std::nullopt},
      {"1e3", std::nullopt},
      {"2.0", std::nullopt},
      {"12x", std::nullopt},
      {"1 2", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parseWholeInteger(text), value) << text;
}

// An options map as a consumer reads it: names and values without the
// blanks around them, the texts as written kept for messages, and the first
// two names that give one option.
TEST(StringHelpers, OptionTextsAreTrimmedAndTwoNamesOfOneOptionAreFound) {
  const OptionTexts plain = readOptionTexts({{" tol ", " 1e-8\t"}, {"max_iter", "5"}});
  EXPECT_FALSE(plain.clash.has_value());
  ASSERT_EQ(plain.byKey.count("tol"), 1u);
  EXPECT_EQ(plain.byKey.at("tol").value, "1e-8");
  EXPECT_EQ(plain.byKey.at("tol").writtenName, " tol ");
  EXPECT_EQ(plain.byKey.at("tol").writtenValue, " 1e-8\t");

  const OptionTexts twice = readOptionTexts({{"tol", "1"}, {"tol ", "2"}, {" tol", "3"}});
  ASSERT_TRUE(twice.clash.has_value());
  EXPECT_EQ(*twice.clash, std::make_pair(std::string(" tol"), std::string("tol")));

  // A consumer that compares names loosely gives its own key.
  const OptionTexts loose = readOptionTexts(
      {{"Max_Eval", "1"}, {"maxeval", "2"}}, [](const std::string& name) {
        std::string key;
        for (char c : name)
          if (c != '_') key.push_back(static_cast<char>(std::tolower(c)));
        return key;
      });
  ASSERT_TRUE(loose.clash.has_value());
  EXPECT_EQ(*loose.clash, std::make_pair(std::string("Max_Eval"), std::string("maxeval")));
}

TEST(InputException, CarriesItsMessageUnchanged) {
  const InputException e("bad input");
  const InputException copy = e;
  EXPECT_STREQ(copy.what(), "bad input");
  EXPECT_NE(dynamic_cast<const std::runtime_error*>(&copy), nullptr);
}

TEST(CopyArray, CopiesNElements) {
  const int source[] = {1, 2, 3};
  int destination[3] = {0, 0, 0};
  copyArray(2, source, destination);
  EXPECT_EQ(destination[1], 2);
  EXPECT_EQ(destination[2], 0);
  copyArray(0, source, destination);
}

}  // namespace
