/*
 * Counts every heap allocation of the process: when built for glibc without the address sanitizer,
 * it replaces malloc, calloc, realloc and the aligned allocators with forwarders that call count()
 * and then glibc's internal allocator. Each counted allocation bumps one shared atomic counter.
 * While an attribution library is set, it also walks the call stack and bumps a second counter if
 * that library appears. While tracing is on, it prints the stack on standard error. All shared
 * state is relaxed atomics, so counts from different threads are totals, not an ordering.
 */
#include "AllocationCounter.hpp"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizer no forwarders are compiled, so allocations() stays 0 and countsAllocations()
// is false.
#define TEVO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVO_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(TEVO_COUNT_ALLOCATIONS) && defined(__GLIBC__)
#define TEVO_COUNT_ALLOCATIONS 1
#endif
#if !defined(TEVO_COUNT_ALLOCATIONS)
#define TEVO_COUNT_ALLOCATIONS 0
#endif

#if TEVO_COUNT_ALLOCATIONS
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstring>
#endif

namespace {

std::atomic<long> counted{0};
std::atomic<long> foreign{0};
std::atomic<bool> tracing{false};
std::atomic<const char*> attributed{nullptr};

#if TEVO_COUNT_ALLOCATIONS
// Set on this thread while a backtrace or dladdr runs. Their own allocations are still counted,
// but they do not start another stack walk, which would recurse without end.
thread_local bool insideTrace = false;

// Whether the call stack passes through the library named `library`.
bool fromLibrary(const char* library) {
  // Only the 32 innermost frames are searched, so a library deeper in the stack is not attributed.
  void* frames[32];
  const int depth = backtrace(frames, 32);
  for (int i = 0; i < depth; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
        std::strstr(info.dli_fname, library) != nullptr) {
      return true;
    }
  }
  return false;
}

void count() {
  counted.fetch_add(1, std::memory_order_relaxed);
  const char* library = attributed.load(std::memory_order_relaxed);
  if (library != nullptr && !insideTrace) {
    insideTrace = true;
    if (fromLibrary(library))
      foreign.fetch_add(1, std::memory_order_relaxed);
    insideTrace = false;
  }
  if (tracing.load(std::memory_order_relaxed) && !insideTrace) {
    insideTrace = true;  // backtrace itself may allocate once
    void* frames[24];
    const int depth = backtrace(frames, 24);
    static const char separator[] = "---- allocation\n";
    (void)!write(2, separator, sizeof separator - 1);
    backtrace_symbols_fd(frames, depth, 2);
    insideTrace = false;
  }
}
#endif

}  // namespace

namespace allocation_counter {

bool countsAllocations() {
  return TEVO_COUNT_ALLOCATIONS != 0;
}
long allocations() {
  return counted.load(std::memory_order_relaxed);
}
void setTracing(bool on) {
  tracing.store(on, std::memory_order_relaxed);
}

void setAttribution(const char* library) {
#if TEVO_COUNT_ALLOCATIONS
  if (library != nullptr) {
    // The first backtrace loads the unwinder, which allocates: not inside
    // a counted stretch.
    void* frame[1];
    backtrace(frame, 1);
  }
#endif
  attributed.store(library, std::memory_order_relaxed);
}

long foreignAllocations() {
  return foreign.load(std::memory_order_relaxed);
}

}  // namespace allocation_counter

#if TEVO_COUNT_ALLOCATIONS
// The C library's allocator under its internal names (glibc exports them).
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}

void* realloc(void* pointer, std::size_t size) {
  count();
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  // aligned_alloc and memalign both go to glibc's memalign entry, and each is counted once.
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  count();
  void* pointer = __libc_memalign(alignment, size);
  // Failure is reported only by the returned error code, and *result is left as it was.
  if (pointer == nullptr)
    return 12;  // ENOMEM
  *result = pointer;
  return 0;
}
}
#endif
