// The reverse-mode tape: recorded arithmetic, one sweep, node adjoints and
// the thread-local active graph.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "DerivativeChecker.hpp"
#include "metadata/optimizer/platform/had.hpp"

namespace {

// Every operation the tape offers, mixed with plain doubles on both sides.
template <class T>
T mixed(const T& a, const T& b, const T& c) {
  T r = (a * b + 3.0) / (b - a) * 2.0 - a / 4.0;
  r += (1.0 - b) * c;
  r -= 2.0 / c;
  r *= -a + 0.5;
  r /= 1.5 + c;
  return r + (c - 0.25) * 3.0;
}

class ActiveGraph {
 public:
  // The constructor makes this graph the recording target and the destructor clears it, so a later
  // test starts with no active graph, as the check at 74 needs.
  ActiveGraph() { had::activeADGraph = &graph; }
  ~ActiveGraph() { had::activeADGraph = nullptr; }
  had::ADGraph graph;
};

TEST(HadTape, OneSweepGivesTheGradientOfTheResult) {
  const std::vector<double> x{0.3, 1.7, 0.9};
  std::vector<double> gradient;
  double value = 0.0;
  {
    ActiveGraph active;
    const had::AReal a(x[0]), b(x[1]), c(x[2]);
    const had::AReal r = mixed(a, b, c);
    value = r.value;
    // Seeding the result's adjoint with 1 before the sweep makes the leaves' adjoints the partial
    // derivatives of r.
    active.graph.adjoint(r.node) = 1.0;
    had::reverseSweepActiveGraph();
    // The adjoints are read inside the block, while the graph still exists.
    gradient = {active.graph.adjoint(a.node), active.graph.adjoint(b.node),
                active.graph.adjoint(c.node)};
  }
  // The double instantiation of mixed gives the reference value, and finite differences of it
  // check the recorded gradient.
  EXPECT_DOUBLE_EQ(value, mixed(x[0], x[1], x[2]));
  const auto f = [](const derivative_check::Vector& v) { return mixed(v[0], v[1], v[2]); };
  const derivative_check::Report report = derivative_check::checkGradient(f, x, gradient);
  EXPECT_TRUE(report.passed) << report;
}

TEST(HadTape, LeavesKeepTheirAdjointsAndInnerNodesAreReset) {
  ActiveGraph active;
  const had::AReal a(2.0), b(5.0);
  const had::AReal product = a * b;          // node 2
  const had::AReal shifted = product - 1.0;  // node 3, one operand
  EXPECT_TRUE(active.graph.isLeaf(0));
  EXPECT_TRUE(active.graph.isLeaf(1));
  EXPECT_FALSE(active.graph.isLeaf(product.node));
  EXPECT_FALSE(active.graph.isLeaf(shifted.node));
  active.graph.adjoint(shifted.node) = 3.0;  // the seed
  active.graph.reverseSweep();
  EXPECT_EQ(active.graph.adjoint(a.node), 15.0);  // 3 * b
  EXPECT_EQ(active.graph.adjoint(b.node), 6.0);   // 3 * a
  EXPECT_EQ(active.graph.adjoint(product.node), 0.0);
  EXPECT_EQ(active.graph.adjoint(shifted.node), 0.0);
  // The tape holds a, b, product and shifted; the constant 1.0 in `product - 1.0` adds no node.
  EXPECT_EQ(active.graph.size(), 4u);
  active.graph.clear();
  EXPECT_EQ(active.graph.size(), 0u);
}

TEST(HadTape, NothingIsRecordedWithoutAnActiveGraph) {
  ASSERT_EQ(had::activeADGraph, nullptr);
  // Constructing an AReal records a node, so it throws when no graph is active.
  EXPECT_THROW(had::AReal(1.0), std::logic_error);
  EXPECT_THROW(had::reverseSweepActiveGraph(), std::logic_error);
}

TEST(HadTape, TheActiveGraphBelongsToOneThread) {
  ActiveGraph active;
  had::ADGraph* seenElsewhere = &active.graph;
  // The new thread reads its own thread-local pointer, which is null, and overwrites seenElsewhere
  // with it.
  std::thread other([&seenElsewhere] { seenElsewhere = had::activeADGraph; });
  other.join();
  EXPECT_EQ(seenElsewhere, nullptr);
  EXPECT_EQ(had::activeADGraph, &active.graph);
}

}  // namespace
