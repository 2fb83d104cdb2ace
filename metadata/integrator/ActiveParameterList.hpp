#pragma once

// The active parameters of a stage: those whose sensitivities are integrated
// at the current point of a forward pass, or whose gradient contributions
// are still open in a reverse pass, read in ascending sensitivity index with
// no two entries of the same index.
//
// A forward pass over a long control grid activates a parameter at every
// switch of a control; a simulation never reads the order at all. Adding an
// entry therefore costs O(1) amortised: a table by sensitivity index refuses
// a second entry of the same index, an entry above all others extends the
// ordered part, and any other entry waits in an unordered tail that the
// next read sorts and merges in (O(m + t log t) for m entries and a tail of
// t). Entries that arrive in ascending order (one control, or controls that
// switch in index order) never leave the ordered part.

#include <cstddef>
#include <memory>
#include <vector>

class Parameter;

class ActiveParameterList {
 public:
  using List = std::vector<std::shared_ptr<Parameter>>;

  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

  void clear();
  // Replaces the entries by `list` (any order, distinct sensitivity indices).
  void assign(const List& list);
  // Adds `entry` under the sensitivity index `index` unless an entry of that
  // index is present; returns whether it was added.
  bool add(int index, const std::shared_ptr<Parameter>& entry);
  // Whether an entry of sensitivity index `index` is present.
  bool contains(int index);
  // Removes the entry of sensitivity index `index` and returns it (empty
  // when there is none); the other entries keep their order.
  std::shared_ptr<Parameter> remove(int index);
  // The entries in ascending sensitivity index. The reference stays valid
  // until the next change of the list.
  const List& ordered();

 private:
  void sortTail();
  void mark(int index, bool present);

  List entries;
  // entries[0, orderedCount) ascend by sensitivity index; the rest were
  // added since, in any order.
  std::size_t orderedCount = 0;
  // By sensitivity index: an entry of that index is in the list.
  std::vector<bool> present;
  // Entries under a negative index (none in practice) are found by search.
  std::size_t negativeEntries = 0;
};
