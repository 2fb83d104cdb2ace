#pragma once

// The SLSQP adapter: the discretised problem solved by NLopt's SLSQP
// algorithm, entirely in its plain (unscaled) form: bounds, start point,
// objective, gradient, constraint values and Jacobian. NLopt minimises; a
// maximisation is already folded into the problem's objective.
//
// Two-sided constraint bounds become NLopt equality and inequality
// components (toSlsqpConstraints). SLSQP reports no multipliers: the
// result carries zeros for all of them.
//
// No exception crosses NLopt's frames: a callback that catches one keeps it
// and stops NLopt, and the solve raises it again once NLopt returned. An
// evaluation that fails without an exception (a failed integration) also
// stops NLopt; the solve then reports the point NLopt returned with the
// result FAILED.
//
// NLopt gets the user's constraint_tol for every component: a component
// g - b (or b - g) counts as met for NLopt when it is at most constraint_tol.
//
// NLopt hands back the best point it evaluated that met that tolerance (the
// least infeasible one when none did), which need not be where SLSQP
// converged: when every iterate after an exactly feasible start misses the
// tolerance by a hair, or when SLSQP's steps lead away from a good start
// and end worse, it is the untouched start, with a success code. So the
// solve judges the point before it believes the code: OK only for a point
// that meets the tolerances relative to each component's scale (the
// magnitude of its bound but at least 1: |g - b| <= constraint_tol * max(1,
// |b|)) and stands for SLSQP's last iterate, where its stopping test held
// (is it; or agrees with it in objective to ten times NLopt's objective
// tolerances, the relative one taken of an objective of at least 1; or
// that iterate met NLopt's tolerance and lies within sqrt(ftol_rel) of it
// in objective, relative in the same way).
// Otherwise the result is INFEASIBLE (tolerances missed) or NOT_OPTIMAL,
// and channel 0 tells what happened (at level 1 also when an earlier
// iterate stands for the last). The judgement only ever takes OK away.
//
// When SLSQP's subproblem finds no step (NLopt's FAILURE, often after the
// first evaluation of a badly scaled problem), channel 0 says so with the
// sizes of the gradient and the variables.
//
// Options (keys compared after normalizeSlsqpOptionName, so "max_eval",
// "MaxEval" and "max-eval" are one option; two spellings of one option in
// one map are refused, naming both; values are read without the blanks
// around them, and messages quote them as written):
//   constraint_tol  number >= 0  tolerance of every constraint component  1e-8
//   print_level     0, 1 or 2    0 quiet, 1 objective lines, 2 also the
//                                constraint residuals, on channel 2      1
//   maxeval         integer >= 0 evaluation limit                        500
//   ftol_rel, xtol_rel  number >= 0                                       1e-8
//   ftol_abs, xtol_abs, maxtime (seconds)  number >= 0                NLopt's
//   stopval         number                                            NLopt's
//   initial_step    number > 0                                        NLopt's
// Invalid values and unknown names raise std::invalid_argument.

#include <nlopt.h>

#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "optimizers/GenericOptimizer.hpp"

// Which constraints a component is made of.
enum SlsqpConstraintKind : int { SLSQP_NONLINEAR = 0, SLSQP_LINEAR = 1 };

// The state of one solve; its address is NLopt's objective data.
struct SlsqpContext {
  std::shared_ptr<OptimizationProblem> problem;
  std::shared_ptr<Logger> logger;
  nlopt_opt opt = nullptr;  // stopped from a callback on failure
  int n = 0;
  int numNonLinearConstraints = 0;
  int numLinearConstraints = 0;
  std::vector<double> lastPoint;  // the point last handed to the problem
  bool hasPoint = false;
  bool failed = false;  // an evaluation failed or raised
  std::exception_ptr exception;
  int evaluationCount = 0;  // successful objective evaluations
  int printLevel = 1;
  // What the evaluations at lastPoint found, for judging the point NLopt
  // hands back: the objective (+infinity until evaluated) and the largest
  // violation of the constraint sets evaluated there, as NLopt measures it
  // against its tolerance (slsqpViolation).
  double lastObjective = std::numeric_limits<double>::infinity();
  double lastViolation = 0.0;
  // The largest magnitudes of the objective's gradient and of the decision
  // variables at the last point where the gradient was evaluated, for the
  // message of a step SLSQP cannot find or cannot evaluate.
  double gradientSize = 0.0;
  double gradientPointSize = 0.0;
  // Constraint values and dense Jacobians of the current callback, kept
  // here so that a callback allocates nothing after the first.
  std::vector<double> nonLinearValues, linearValues;
  std::vector<double> nonLinearJacobian, linearJacobian;

  // Hands x (n values, plain) to the problem unless it equals the last
  // point handed over element by element; a new point forgets what was
  // found at the last one.
  void setPointIfChanged(unsigned n, const double* x);
  // Marks the solve failed, keeps `e` when it is not empty (replacing a kept
  // one) and asks NLopt to stop.
  void recordFailure(std::exception_ptr e);
};

// One NLopt constraint component: factor * g[index] + offset, g being the
// plain values of the nonlinear or the linear constraints by kind;
// equalities must be 0, inequalities at most 0.
struct SlsqpConstraintEntry {
  int kind;
  unsigned index;
  double factor;
  double offset;
};

// The data of one NLopt vector constraint.
struct SlsqpConstraintSet {
  SlsqpContext* context;
  bool isEquality;
  std::vector<SlsqpConstraintEntry> entries;
};

// The scale of a component: the magnitude of its bound, at least 1.
double slsqpComponentScale(const SlsqpConstraintEntry& entry);

// The largest violation of the components of `set` with the values
// `values` (one per entry), each divided by its scale: |v| for equalities,
// max(v, 0) for inequalities; 0 for an empty set.
double slsqpScaledViolation(const SlsqpConstraintSet& set, const double* values);
// The same without the scales: what NLopt compares with its tolerance.
double slsqpViolation(const SlsqpConstraintSet& set, const double* values);

// NLopt's result code as a result flag; any failed evaluation gives FAILED.
// Success, stop value, function and variable tolerance reached give OK;
// evaluation and time limits TOO_MANY_ITERATIONS; round-off limited
// NOT_OPTIMAL; every other code FAILED.
TevoOutput::ResultFlag resultFlagOfNloptResult(int result, bool evaluationFailed);

class SlsqpWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // Nothing is checked here; the options are read during a solve.
  SlsqpWrapper(std::shared_ptr<OptimizationProblem> problem,
               const std::map<std::string, std::string>& options);

  // Raises std::invalid_argument for an invalid option, a problem without
  // decision variables, bounds with lower above upper (variables or
  // constraints) and a setting NLopt rejects; std::runtime_error when NLopt
  // cannot create the optimizer; and the first exception an evaluation
  // raised. The NLopt handle is freed on every way out.
  TevoOutput::OptimizerOutput solve() override;

 private:
  std::map<std::string, std::string> options;
};

// NLopt's callbacks; `data` is the SlsqpContext / the SlsqpConstraintSet.
double slsqpObjective(unsigned n, const double* x, double* grad, void* data);
void slsqpConstraints(unsigned m, double* result, unsigned n, const double* x, double* grad,
                      void* data);

// Appends the components of one kind for the bounds [lower[i], upper[i]]:
// equal finite bounds give the equality g - l; otherwise a finite upper
// bound gives g - u <= 0, then a finite lower bound l - g <= 0. A bound of
// magnitude 1e300 or more, or not finite, is no bound. Raises
// std::invalid_argument when a finite lower bound exceeds the upper one.
void toSlsqpConstraints(int kind, const utils::Array<double>& lower,
                        const utils::Array<double>& upper,
                        std::vector<SlsqpConstraintEntry>& equalities,
                        std::vector<SlsqpConstraintEntry>& inequalities);

// The defaults (ftol_rel, xtol_rel, maxeval), then the user's options in
// the order of their normalised names; constraint_tol and print_level are
// read elsewhere.
void applySlsqpOptions(nlopt_opt opt, const std::map<std::string, std::string>& options);

// Letters and digits only, lower-cased.
std::string normalizeSlsqpOptionName(const std::string& name);

// The constraint_tol of `options`, 1e-8 without one.
double readConstraintTolerance(const std::map<std::string, std::string>& options);

// The whole text (blanks around it allowed) as a finite number / as an
// integer in 0..2147483647, or std::invalid_argument naming the value and
// the option.
double parseSlsqpDouble(const std::string& name, const std::string& value);
int parseSlsqpInt(const std::string& name, const std::string& value);
// std::invalid_argument "SLSQP option '<name>' must not be negative" for x < 0.
void requireNonNegative(const std::string& name, double x);
// std::invalid_argument "NLopt rejected SLSQP <name>" for a negative result.
void checkNloptResult(int rc, const std::string& name);
