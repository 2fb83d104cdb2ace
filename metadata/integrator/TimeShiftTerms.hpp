// How the durations of a stage move the time its model sees, for a model
// that reads the time.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

class DurationParameter;
class GenericEso;
class Parameter;

/// In interval k of a stage the model sees the physical time
///   t = t_chain + d_0 + ... + d_(k-1) + tau d_k,
/// t_chain the durations of the stages before it. A model whose residuals
/// depend on the time, F(x', x, p, t), therefore depends on every duration
/// up to the current interval's: the sensitivity of a state with respect to
/// a duration p gains the term d_k dF/dt dt/dp in its right-hand side, with
///   dt/dp = 1    for the durations of the earlier intervals and stages,
///   dt/dp = tau  for the current interval's own duration,
///   dt/dp = 0    for every other parameter
/// (the "shift" of p). And where the right-hand side jumps at an event at a
/// fixed time t_e, the event's normalised time moves with the shifted
/// parameters, tau_e = (t_e - t_chain - ...) / d_k, so each sensitivity
/// jumps by the change of the (normalised) right-hand side times
/// -dtau_e/dp = shift / d_k: in residual terms by (F_before - F_after) shift.
///
/// Holds the stage's interval durations and the workspaces of those terms,
/// sized once; used by one stage at a time.
class TimeShiftTerms {
 public:
  /// The stage's interval durations, in interval order.
  void bind(const std::vector<std::shared_ptr<DurationParameter>>& intervalDurations);

  /// The shift of `parameter` in interval `interval` at normalised time tau.
  double shiftOf(const Parameter& parameter, unsigned interval, double tau) const;

  /// Column j of `out` (blocks of `rows` values, `columns` of them) +=
  /// scale * shifts[j] * dF/dt, dF/dt from the model at its current point
  /// (read once, and only where a shift is nonzero). Raises
  /// MetaDataException when the model cannot give dF/dt there.
  void addTimeTerms(GenericEso& model, const double* shifts, unsigned columns, unsigned rows,
                    double scale, double* out);

  /// Whether any of the first `columns` shifts is nonzero.
  static bool anyShift(const double* shifts, unsigned columns);

  /// Column j of `sensitivities` += shifts[j] * (before - after) on the
  /// rows flagged in `differential` (the algebraic rows follow from the
  /// states after the event).
  static void jump(const double* shifts, unsigned columns, const std::vector<double>& before,
                   const std::vector<double>& after, const std::vector<char>& differential,
                   double* sensitivities);

 private:
  std::unordered_map<const Parameter*, unsigned> intervalOf;
  std::vector<double> timeDerivatives;
};
