#pragma once

// A small reverse-mode automatic-differentiation tape for the penalty terms of
// a custom objective. The `had` library that such penalty functions are
// written against is not available on this platform; this header offers the
// part of it that the optimizer metadata and the penalty functions use and
// nothing more:
//   - had::AReal made from a double: a leaf node on the active graph;
//   - arithmetic on had::AReal (and with plain doubles), one node per step;
//   - the adjoint of any node, by node index, to read and to seed;
//   - one reverse sweep over the active graph;
//   - the thread-local pointer to the graph in use (activeADGraph).
//
// A node records two parents with the partial derivative of the node with
// respect to each. A leaf names itself as both parents (partials 0); an
// operation of one operand names itself as its second parent. After seeding
// the adjoint of a result node with w and sweeping, the adjoint of every leaf
// is w times the derivative of the result with respect to that leaf.

#include <stdexcept>
#include <vector>

namespace had {

struct ADNode {
  unsigned parent1 = 0;
  unsigned parent2 = 0;
  double partial1 = 0.0;
  double partial2 = 0.0;
  double adjoint = 0.0;
};

// The nodes of one evaluation in creation order.
class ADGraph {
 public:
  ADGraph() = default;

  // Appends a node and returns its index.
  unsigned addNode(unsigned parent1, double partial1, unsigned parent2, double partial2) {
    ADNode node;
    node.parent1 = parent1;
    node.partial1 = partial1;
    node.parent2 = parent2;
    node.partial2 = partial2;
    nodes.push_back(node);
    return static_cast<unsigned>(nodes.size() - 1);
  }
  unsigned addLeaf() {
    const unsigned self = static_cast<unsigned>(nodes.size());
    return addNode(self, 0.0, self, 0.0);
  }
  unsigned addUnary(unsigned parent, double partial) {
    const unsigned self = static_cast<unsigned>(nodes.size());
    return addNode(parent, partial, self, 0.0);
  }

  // The adjoint of a node; an index past the graph raises std::out_of_range.
  double& adjoint(unsigned node) { return nodes.at(node).adjoint; }
  double adjoint(unsigned node) const { return nodes.at(node).adjoint; }
  bool isLeaf(unsigned node) const {
    const ADNode& n = nodes.at(node);
    return n.parent1 == node && n.parent2 == node;
  }
  std::size_t size() const { return nodes.size(); }
  void clear() { nodes.clear(); }

  // From the last node down to node 1: a node that is not a leaf passes its
  // adjoint times each partial on to its parents and is reset to 0; leaves
  // keep what they collected. Node 0 is always a leaf.
  void reverseSweep() {
    for (std::size_t k = nodes.size(); k-- > 1;) {
      const unsigned self = static_cast<unsigned>(k);
      ADNode& n = nodes[k];
      if (n.parent1 == self && n.parent2 == self)
        continue;
      const double a = n.adjoint;
      nodes[n.parent1].adjoint += a * n.partial1;
      if (n.parent2 != self)
        nodes[n.parent2].adjoint += a * n.partial2;
      nodes[k].adjoint = 0.0;
    }
  }

 private:
  std::vector<ADNode> nodes;
};

// The graph into which had::AReal operations record; null outside an
// evaluation. One per thread, so evaluations on different threads do not
// meet; evaluations on one thread must not nest.
inline thread_local ADGraph* activeADGraph = nullptr;

inline ADGraph& activeGraph() {
  if (activeADGraph == nullptr)
    throw std::logic_error("had: an AD number was made or combined while no graph is active");
  return *activeADGraph;
}

// A value with the index of its node in the graph that was active when it
// was made.
class AReal {
 public:
  // A leaf: a new node without parents.
  AReal(double v = 0.0) : value(v), node(activeGraph().addLeaf()) {}  // NOLINT: implicit by design

  static AReal binary(double v, const AReal& a, double da, const AReal& b, double db) {
    return AReal(v, activeGraph().addNode(a.node, da, b.node, db));
  }
  static AReal unary(double v, const AReal& a, double da) {
    return AReal(v, activeGraph().addUnary(a.node, da));
  }

  AReal& operator+=(const AReal& b) { return *this = *this + b; }
  AReal& operator-=(const AReal& b) { return *this = *this - b; }
  AReal& operator*=(const AReal& b) { return *this = *this * b; }
  AReal& operator/=(const AReal& b) { return *this = *this / b; }
  AReal& operator+=(double b) { return *this = *this + b; }
  AReal& operator-=(double b) { return *this = *this - b; }
  AReal& operator*=(double b) { return *this = *this * b; }
  AReal& operator/=(double b) { return *this = *this / b; }

  friend AReal operator+(const AReal& a, const AReal& b) {
    return binary(a.value + b.value, a, 1.0, b, 1.0);
  }
  friend AReal operator-(const AReal& a, const AReal& b) {
    return binary(a.value - b.value, a, 1.0, b, -1.0);
  }
  friend AReal operator*(const AReal& a, const AReal& b) {
    return binary(a.value * b.value, a, b.value, b, a.value);
  }
  friend AReal operator/(const AReal& a, const AReal& b) {
    const double q = a.value / b.value;
    return binary(q, a, 1.0 / b.value, b, -q / b.value);
  }
  friend AReal operator-(const AReal& a) { return unary(-a.value, a, -1.0); }

  friend AReal operator+(const AReal& a, double k) { return unary(a.value + k, a, 1.0); }
  friend AReal operator+(double k, const AReal& a) { return unary(k + a.value, a, 1.0); }
  friend AReal operator-(const AReal& a, double k) { return unary(a.value - k, a, 1.0); }
  friend AReal operator-(double k, const AReal& a) { return unary(k - a.value, a, -1.0); }
  friend AReal operator*(const AReal& a, double k) { return unary(a.value * k, a, k); }
  friend AReal operator*(double k, const AReal& a) { return unary(k * a.value, a, k); }
  friend AReal operator/(const AReal& a, double k) { return unary(a.value / k, a, 1.0 / k); }
  friend AReal operator/(double k, const AReal& a) {
    const double q = k / a.value;
    return unary(q, a, -q / a.value);
  }

  double value;
  unsigned node;

 private:
  AReal(double v, unsigned n) : value(v), node(n) {}
};

// The sweep of ADGraph::reverseSweep on the active graph.
inline void reverseSweepActiveGraph() {
  activeGraph().reverseSweep();
}

}  // namespace had
