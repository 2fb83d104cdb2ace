/*
 * Keeps active parameters in a vector whose first orderedCount entries are sorted by sensitivity
 * index, with an unsorted tail that add appends to and ordered() merges in lazily. Non-negative
 * indices are looked up in a growable table of flags; negative indices are only counted and are
 * found by binary search of the sorted list. Every change to the entries must be marked in the
 * table too.
 */
#include "metadata/integrator/ActiveParameterList.hpp"

#include <algorithm>

#include "metadata/integrator/Parameter.hpp"

namespace {

// By reference: the list is sorted and searched often, and copying the
// shared pointers would cost two atomic updates per comparison.
bool bySensitivityIndex(const std::shared_ptr<Parameter>& a, const std::shared_ptr<Parameter>& b) {
  return a->getSensitivityIndex() < b->getSensitivityIndex();
}

ActiveParameterList::List::const_iterator firstNotBelow(const ActiveParameterList::List& list,
                                                        int index) {
  // lower_bound assumes the list is sorted by index, so callers call ordered() first.
  return std::lower_bound(
      list.begin(), list.end(), index,
      [](const std::shared_ptr<Parameter>& p, int value) { return p->getSensitivityIndex() < value; });
}

}  // namespace

void ActiveParameterList::clear() {
  // The whole table: an index may have been renumbered since it was marked.
  std::fill(present.begin(), present.end(), false);
  entries.clear();
  orderedCount = 0;
  negativeEntries = 0;
}

void ActiveParameterList::assign(const List& list) {
  clear();
  entries = list;
  for (const auto& entry : entries)
    mark(entry->getSensitivityIndex(), true);
  sortTail();
}

bool ActiveParameterList::add(int index, const std::shared_ptr<Parameter>& entry) {
  if (contains(index))
    return false;
  // The sorted prefix grows only if the whole list was sorted and the new index exceeds the last
  // one. With indices 2 and 5, adding 7 makes orderedCount 3; adding 3 after that leaves the 3
  // unsorted until ordered() runs.
  const bool extendsOrder =
      orderedCount == entries.size() &&
      (entries.empty() || entries.back()->getSensitivityIndex() < entry->getSensitivityIndex());
  entries.push_back(entry);
  if (extendsOrder)
    ++orderedCount;
  mark(index, true);
  return true;
}

bool ActiveParameterList::contains(int index) {
  if (index >= 0)
    return static_cast<std::size_t>(index) < present.size() && present[static_cast<std::size_t>(index)];
  if (negativeEntries == 0)
    return false;
  const List& list = ordered();
  const auto position = firstNotBelow(list, index);
  return position != list.end() && (*position)->getSensitivityIndex() == index;
}

std::shared_ptr<Parameter> ActiveParameterList::remove(int index) {
  if (!contains(index))
    return nullptr;
  // The call sorts the entries so the binary search below holds; its result is not needed.
  ordered();
  const auto position = firstNotBelow(entries, index);
  mark(index, false);
  if (position == entries.end() || (*position)->getSensitivityIndex() != index)
    return nullptr;  // renumbered since it was added
  std::shared_ptr<Parameter> removed = *position;
  entries.erase(position);
  // Erasing from a sorted list leaves it sorted.
  orderedCount = entries.size();
  return removed;
}

const ActiveParameterList::List& ActiveParameterList::ordered() {
  if (orderedCount < entries.size())
    sortTail();
  return entries;
}

void ActiveParameterList::sortTail() {
  const auto middle = entries.begin() + static_cast<std::ptrdiff_t>(orderedCount);
  std::sort(middle, entries.end(), bySensitivityIndex);
  // Merges the sorted prefix with the tail just sorted.
  std::inplace_merge(entries.begin(), middle, entries.end(), bySensitivityIndex);
  orderedCount = entries.size();
}

void ActiveParameterList::mark(int index, bool isPresent) {
  if (index < 0) {
    if (isPresent)
      ++negativeEntries;
    else if (negativeEntries > 0)
      --negativeEntries;
    return;
  }
  const std::size_t slot = static_cast<std::size_t>(index);
  if (slot >= present.size()) {
    if (!isPresent)
      return;
    // The table at least doubles: marking index 9 in a table of 4 grows it to 10.
    present.resize(std::max(slot + 1, 2 * present.size()), false);
  }
  present[slot] = isPresent;
}
