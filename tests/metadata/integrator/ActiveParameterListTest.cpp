// The active list of a stage: entries read in ascending sensitivity index
// whatever order they came in (controls switching in turn add them out of
// order), one entry per index, removals that keep the order.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "metadata/integrator/ActiveParameterList.hpp"
#include "metadata/integrator/Parameter.hpp"

namespace {

std::shared_ptr<Parameter> parameterWithIndex(int index) {
  auto p = std::make_shared<ControlParameter>();
  p->setSensitivityIndex(index);
  return p;
}

std::vector<int> indicesOf(ActiveParameterList& list) {
  std::vector<int> indices;
  for (const auto& p : list.ordered()) indices.push_back(p->getSensitivityIndex());
  return indices;
}

struct AddCase {
  std::string name;
  std::vector<int> added;           // in this order, each a new parameter
  std::vector<bool> accepted;       // what add reports for each
  std::vector<int> readAfter;       // ordered() after each add, -1: not read
  std::vector<int> expected;        // the final order
};

class ActiveParameterAdds : public ::testing::TestWithParam<AddCase> {};

TEST_P(ActiveParameterAdds, ReadInAscendingIndexWithOneEntryPerIndex) {
  const AddCase& c = GetParam();
  ActiveParameterList list;
  for (std::size_t k = 0; k < c.added.size(); ++k) {
    EXPECT_EQ(list.add(c.added[k], parameterWithIndex(c.added[k])), c.accepted[k]) << k;
    if (!c.readAfter.empty() && c.readAfter[k] >= 0) {
      const std::vector<int> now = indicesOf(list);
      EXPECT_TRUE(std::is_sorted(now.begin(), now.end())) << k;
      EXPECT_EQ(static_cast<int>(now.size()), c.readAfter[k]) << k;
    }
  }
  EXPECT_EQ(indicesOf(list), c.expected);
  EXPECT_EQ(list.size(), c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ActiveParameterAdds,
    ::testing::Values(
        AddCase{"Ascending", {0, 1, 2}, {true, true, true}, {}, {0, 1, 2}},
        // Two controls of five parameters each, both switching at every point.
        AddCase{"TwoControlsInTurn",
                {0, 5, 1, 6, 2, 7},
                {true, true, true, true, true, true},
                {},
                {0, 1, 2, 5, 6, 7}},
        AddCase{"ReadBetweenAdds",
                {4, 0, 9, 2, 7},
                {true, true, true, true, true},
                {1, 2, -1, 4, 5},
                {0, 2, 4, 7, 9}},
        AddCase{"SecondEntryOfAnIndexRefused",
                {3, 1, 3, 1, 2},
                {true, true, false, false, true},
                {-1, -1, 2, -1, -1},
                {1, 2, 3}}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return info.param.name; });

TEST(ActiveParameterList, RemovalKeepsTheOrderAndFreesTheIndex) {
  ActiveParameterList list;
  for (int index : {6, 2, 8, 4}) list.add(index, parameterWithIndex(index));
  const std::shared_ptr<Parameter> removed = list.remove(4);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->getSensitivityIndex(), 4);
  EXPECT_EQ(list.remove(4), nullptr);
  EXPECT_EQ(list.remove(5), nullptr);
  EXPECT_EQ(indicesOf(list), (std::vector<int>{2, 6, 8}));
  EXPECT_FALSE(list.contains(4));
  EXPECT_TRUE(list.add(4, parameterWithIndex(4)));
  EXPECT_EQ(indicesOf(list), (std::vector<int>{2, 4, 6, 8}));
}

TEST(ActiveParameterList, ClearForgetsIndicesThatWereRenumbered) {
  // Numbering the sensitivity parameters anew between passes changes the
  // indices of entries still in the list; the next pass starts from clear().
  ActiveParameterList list;
  const std::shared_ptr<Parameter> p = parameterWithIndex(3);
  list.add(3, p);
  p->setSensitivityIndex(1);
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.contains(3));
  EXPECT_TRUE(list.add(3, parameterWithIndex(3)));
  EXPECT_TRUE(list.add(1, p));
  EXPECT_EQ(indicesOf(list), (std::vector<int>{1, 3}));
}

TEST(ActiveParameterList, AssignTakesAnyOrder) {
  ActiveParameterList list;
  list.add(0, parameterWithIndex(0));
  list.assign({parameterWithIndex(5), parameterWithIndex(1), parameterWithIndex(3)});
  EXPECT_EQ(indicesOf(list), (std::vector<int>{1, 3, 5}));
  EXPECT_FALSE(list.contains(0));
  EXPECT_FALSE(list.add(5, parameterWithIndex(5)));
}

}  // namespace
