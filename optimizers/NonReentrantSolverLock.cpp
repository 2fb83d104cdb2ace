#include "optimizers/NonReentrantSolverLock.hpp"

namespace {

// Made on first use, so that loading the library constructs nothing.
std::recursive_mutex& nonReentrantSolverMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

NonReentrantSolverLock::NonReentrantSolverLock() : held(nonReentrantSolverMutex()) {}
