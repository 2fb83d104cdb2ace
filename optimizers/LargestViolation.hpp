#pragma once

// What a run that ends INFEASIBLE tells its host: the constraint its final
// point violates most, where, by how much, and whether the optimizer could
// have moved it at all. A constraint that no decision variable moves (its
// Jacobian row is zero) is decided by what the input fixes, such as a path
// bound at a stage's start on a state the start values give: no optimizer
// meets it, however long it runs.

#include <optional>
#include <string>

class OptimizationProblem;

struct ConstraintViolation {
  // The constraint: "'T' of stage 1 (stages[0]) at t = 0 (normalised stage
  // time 0)", "multiple-shooting row 3 (the continuity of x from the end of
  // stage 1 (stages[0]) to the start of stage 2 (stages[1]))", "linear row 1
  // (a sum of free interval durations)".
  std::string constraint;
  bool atStageStart = false;  // a stage's constraint at normalised time 0
  double value = 0.0;
  double lowerBound = 0.0;
  double upperBound = 0.0;
  double amount = 0.0;  // how far the value lies outside its bounds
  bool moved = false;   // some decision variable has a nonzero derivative on it
};

// The constraint row (nonlinear or linear, plain values) that the problem's
// current point violates most; none when every row lies within its bounds.
// Evaluates the problem at its current point (an integration when the point
// is new).
std::optional<ConstraintViolation> largestViolation(OptimizationProblem& problem);

// Whether `violation` lies beyond round-off and every solver's default
// feasibility tolerance: more than 1e-8 of the size of the bound it
// violates (at least 1). A point that meets its bounds to this is feasible
// in every solver's eyes, whatever flag its solver ended with.
bool exceedsFeasibilityTolerance(const ConstraintViolation& violation);

// Whether a constraint row that no decision variable can move (its row of
// the Jacobian's structure holds no entry, so no point changes its value)
// lies outside its bounds at the problem's current point beyond the
// feasibility tolerance above: no point of the problem meets it, and the
// problem is infeasible whatever a solver's own stopping test said. False
// where the values cannot be evaluated.
bool constantRowOutsideItsBounds(OptimizationProblem& problem);

// The line channel 0 shows for `violation`, ending in a newline.
std::string violationMessage(const ConstraintViolation& violation);

// Ipopt relaxes every bound by bound_relax_factor (1e-8 unless set) of its
// size, at least 1, so a point it holds feasible lies up to that far
// outside the bounds it was given. A final point whose largest relative
// violation (largestRelativeViolation) is at most this meets every
// constraint.
constexpr double kRelativeViolationMet = 1e-8;

// The largest distance of a constraint row (nonlinear or linear, plain
// values) at the problem's current point outside its bounds, relative to
// the size of the bound it passes, at least 1; 0 when every row lies within
// its bounds. None when the values cannot be evaluated.
std::optional<double> largestRelativeViolation(OptimizationProblem& problem);

// The line channel 0 shows where a run ends INFEASIBLE at a point that meets
// every constraint (largest relative violation `relative`), followed by
// `verdict`, the solver's own part (may be empty), and a newline.
std::string metEveryConstraintMessage(double relative, const std::string& verdict);
