#pragma once

// The history of Ipopt's limited-memory Hessian for the tests of whole calls
// that expect OK from it (first-order derivatives).
//
// Ipopt reports OK (Optimal Solution Found) once its scaled optimality
// error is below tol (1e-8 by default), and NOT_OPTIMAL (Solved To
// Acceptable Level) when it stays between tol and acceptable_tol (1e-6)
// for a while or its line search fails there. With its default history of
// six pairs the limited-memory Hessian circles near the optimum of the van
// der Pol and kinetics problems for dozens of iterations at a dual
// infeasibility of 1e-9 .. 1e-6, however exact the gradients (integration
// tolerances of 1e-10 and 1e-12 alike): which side of tol the last iterate
// lands on is decided by the last digits of the BLAS kernel that OpenBLAS
// picks for the machine (OpenBLAS_CORETYPE Sandybridge, Haswell, Zen,
// Nehalem and Prescott gave different verdicts). A history of 30 pairs, at
// least as many as those problems have decision variables and more than
// their iterations near the optimum, converges there like full BFGS and
// reaches tol 1e-9 under each of those kernels: a factor of ten below the
// tol the tests ask for.

namespace call_test {

inline constexpr const char* kIpoptLimitedMemoryHistory = "30";

}  // namespace call_test
