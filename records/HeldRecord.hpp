// The record a formatter renders, read where it is: a formatter built over
// a record that outlives it (the call's result, a field of a record its
// parent renders) holds only its address; one built over a temporary takes
// it over (moved, not copied), so that it cannot outlive it. A result at
// the limits of a call holds gigabytes of sensitivities, which a formatter
// must not copy.
#pragma once

#include <memory>
#include <utility>

template <class Record>
class HeldRecord {
 public:
  // The record must outlive the holder.
  explicit HeldRecord(const Record& record) : address(&record) {}
  explicit HeldRecord(Record&& record)
      : owned(std::make_unique<Record>(std::move(record))), address(owned.get()) {}

  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  const Record& get() const { return *address; }
  const Record* operator->() const { return address; }

 private:
  std::unique_ptr<Record> owned;
  const Record* address;
};
