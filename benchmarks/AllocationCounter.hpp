// Counts the heap allocations of the whole process (our code, the linear
// algebra, the model libraries): the benchmark program replaces malloc,
// calloc, realloc and the aligned allocators with counting forwarders to
// the C library's own (operator new allocates through malloc). Under the
// address sanitizer, which owns the allocator, nothing is counted and
// countsAllocations() is false.
#pragma once

namespace allocation_counter {

// Whether this build counts at all.
bool countsAllocations();
// Allocations since the program started.
long allocations();
// While set, every counted allocation prints its call stack on standard
// error (for finding the allocations of a hot loop).
void setTracing(bool on);
// While set, every counted allocation whose call stack passes through a
// shared library whose file name contains `library` is also counted in
// foreignAllocations() (nullptr: no attribution). The name must outlive
// the attribution.
void setAttribution(const char* library);
long foreignAllocations();

}  // namespace allocation_counter
