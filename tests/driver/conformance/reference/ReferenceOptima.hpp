#pragma once

// Written by compute_references.py beside this file; do not edit.
// Optimal objectives of the discretised conformance problems, solved
// without Tevo (SciPy SLSQP, DOP853 at rtol = atol = 1e-12, exact
// variational gradients; two starts agree to 1e-10 relative).

namespace oc_reference {

constexpr double kRestToRestEnergySingle = 6.0606060606060588;
constexpr double kRestToRestEnergyMultiple = 6.0606060606060588;
constexpr double kFreeEndTimeSingle = 2.753265318647323;
constexpr double kFreeEndTimeMultiple = 2.7532653186473222;
constexpr double kVanDerPolSingle = 2.9699104446196447;
constexpr double kVanDerPolMultiple = 2.9699104446196447;
constexpr double kVanDerPolLinearSingle = 2.9643805596994453;
constexpr double kVanDerPolLinearMultiple = 2.9643679268691856;
constexpr double kDaeTrackingSingle = 0.16666130326798387;
constexpr double kDaeTrackingMultiple = 0.16666130326798387;

}  // namespace oc_reference
