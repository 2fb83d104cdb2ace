#pragma once

// Ipopt (Debian's is built with MUMPS, which keeps the state of its
// factorizations in process-wide Fortran data), SNOPT, NPSOL and filterSQP
// (closed Fortran libraries with common blocks and process-wide file units,
// whose adapters reach the problem through process-wide callback contexts)
// are not re-entrant: two solves at once in one process corrupt each other.
// One process-wide lock serialises all of them: an adapter holds a
// NonReentrantSolverLock for as long as the library may keep state of its
// solve, so a call that needs one of these solvers waits until the solve of
// another thread has ended. SLSQP (NLopt), the integrators and everything
// else of a call keep their state per call and run concurrently.
//
// The lock is recursive, so that one thread may hold several (an iterative
// run builds the next solver before the last one is gone); each is released
// on the thread that took it.

#include <mutex>

class NonReentrantSolverLock {
 public:
  // Waits until no other thread holds the lock.
  NonReentrantSolverLock();
  NonReentrantSolverLock(const NonReentrantSolverLock&) = delete;
  NonReentrantSolverLock& operator=(const NonReentrantSolverLock&) = delete;
  ~NonReentrantSolverLock() = default;

 private:
  std::unique_lock<std::recursive_mutex> held;
};
