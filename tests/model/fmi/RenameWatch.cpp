/*
 * Replaces the C library's rename and renameat2 with wrappers that forward to the next definition
 * found by dlsym(RTLD_NEXT). When the installed watch's path is about to lose its entry, the
 * wrapper runs the watch's hooks around the real call. The single global `installed` is cleared
 * before the hooks run, so any renames they make pass straight through and the watch fires only
 * once.
 */
#include "model/fmi/RenameWatch.hpp"

#include <dlfcn.h>
#include <stdio.h>

#include <cerrno>

namespace {

fmutest::RenameWatch* installed = nullptr;

template <class Function>
Function nextDefinition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Runs the watch around `call` when `takesPathAway` holds for it.
template <class Call>
int watched(bool takesPathAway, Call call) {
  fmutest::RenameWatch* watch = installed;
  if (watch == nullptr || !takesPathAway) {
    return call();
  }
  installed = nullptr;
  ++watch->fired;
  if (watch->before) watch->before();
  const int result = call();
  // Keeps the real call's errno so that the after hook cannot change what the caller reads.
  const int error = errno;
  if (watch->after) watch->after();
  errno = error;
  return result;
}

}  // namespace

namespace fmutest {

void watchRenames(RenameWatch* watch) { installed = watch; }

}  // namespace fmutest

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  // Looked up once, on the first call.
  static const Rename next = nextDefinition<Rename>("rename");
  return watched(installed != nullptr && installed->path == from,
                 [&] { return next(from, to); });
}

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                         unsigned int flags) {
  using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
  static const Renameat2 next = nextDefinition<Renameat2>("renameat2");
  // With RENAME_EXCHANGE the entry at `to` moves to `from`, so the watched name loses its entry
  // here too.
  const bool takesAway = installed != nullptr &&
                         (installed->path == from ||
                          ((flags & RENAME_EXCHANGE) != 0 && installed->path == to));
  return watched(takesAway, [&] { return next(fromDirectory, from, toDirectory, to, flags); });
}
