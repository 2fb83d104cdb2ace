#pragma once

// The optimizer interface the run driver holds for one optimization, and the
// common base of every solver adapter.
//
// Every adapter's solve has one shape: start a record (objective 0, flag
// NOT_OPTIMAL); run the solver, which evaluates the problem and ends with the
// final point (and the multipliers it reports) set in the problem; set the
// result flag from the solver's status by the adapter's own table; fill the
// record with fillOptimizerOutput as the last step. An adapter that raises
// returns no record.

#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "optimizers/OptimizerOutput.hpp"

class OptimizationProblem;

// A size of OptimizerDimensions as an array length (0 for a negative one).
inline unsigned dimensionCount(int n) {
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

// The bounds of the scaled problem as the dense SQP solvers take them, n +
// nclin + ncnln each: the scaled decision variables', the linear rows' in
// the scaled variables, the scaled nonlinear rows'.
void getScaledBoundsLinearRowsFirst(OptimizationProblem& problem, std::vector<double>& lower,
                                    std::vector<double>& upper);

class GenericOptimizer : public TevoObject {
 public:
  ~GenericOptimizer() override = default;

  virtual TevoOutput::OptimizerOutput solve() = 0;
  // The per-stage results of the last integration (after solve: the final
  // point); none where no integration completed.
  virtual std::vector<TevoOutput::StageOutput> getStageOutputs() = 0;
  virtual void fillOptimizerOutput(TevoOutput::OptimizerOutput& output) = 0;
  // Bound multipliers rebuilt from the first-order optimality conditions, one
  // per decision variable (see GenericOptimizerWithOptimizationProblem).
  virtual void computeDecisionVariableMultipliers(utils::Array<double>& out, double tolerance) = 0;
};

class GenericOptimizerWithOptimizationProblem : public GenericOptimizer {
 public:
  explicit GenericOptimizerWithOptimizationProblem(std::shared_ptr<OptimizationProblem> problem);
  ~GenericOptimizerWithOptimizationProblem() override;

  std::vector<TevoOutput::StageOutput> getStageOutputs() override;
  // Fills the record at the problem's current point: multipliers (nonlinear,
  // then linear), plain decision-variable values, the objective (integrating
  // and calling the output callback if the point is new; negated for a
  // maximisation) and, for a second-order problem, the Hessian and
  // composite-adjoint blocks. Statuses are not examined: a field whose
  // request fails keeps its value. When the point is a solver's answer and
  // `output`'s flag is not OK, the constraint the point violates most is
  // said on channel 0 at level 3 (largestViolation): under INFEASIBLE
  // whenever it violates one, under another flag where the violation
  // exceeds round-off (exceedsFeasibilityTolerance), and the amount of that
  // violation becomes `output`'s intermConstrVio, which the overview shows.
  // Where an INFEASIBLE point meets every constraint
  // (largestRelativeViolation within kRelativeViolationMet), that is said
  // instead, with infeasibleVerdictAtAFeasiblePoint.
  void fillOptimizerOutput(TevoOutput::OptimizerOutput& output) override;
  // out[i] = 0 for a variable strictly inside its bounds by more than
  // `tolerance`; otherwise entry i of the gradient of the Lagrangian
  // f + lambda^T c + mu^T A x with the stored multipliers: the objective
  // gradient plus the multiplier-weighted column i of the nonlinear and
  // linear constraint Jacobians (plain forms, gradient negated for a
  // maximisation). That is the sign Ipopt's bound multipliers are stored
  // with; the SNOPT, NPSOL and filterSQP adapters store the negation.
  void computeDecisionVariableMultipliers(utils::Array<double>& out, double tolerance) override;

 protected:
  // What the final point of solve() is: a solver's answer, or the point the
  // problem was given, integrated once without a solver (whose flag says
  // only that nothing was optimised, so its constraints are not judged).
  enum class FinalPoint { kSolverAnswer, kGivenPoint };
  GenericOptimizerWithOptimizationProblem(std::shared_ptr<OptimizationProblem> problem,
                                          FinalPoint finalPoint);

  // Unless `flag` is OK, logs on channel 0 at level 3 the solver's own word
  // for how it ended, which the flag alone does not carry: "<solver> ended
  // with <kind> <status> (<meaning>).", the parenthesis only when `meaning`
  // is not empty (kind: the solver's name for its status, e.g. "INFO").
  void reportSolverStatus(const std::string& solver, const std::string& kind, int status,
                          const std::string& meaning, TevoOutput::ResultFlag flag);
  // What the solver's INFEASIBLE verdict rests on where its final point
  // meets every constraint, and what to try, as sentences for channel 0;
  // empty (the default) where the adapter has nothing to add.
  virtual std::string infeasibleVerdictAtAFeasiblePoint() const;

  std::shared_ptr<OptimizationProblem> problem;

 private:
  FinalPoint finalPoint = FinalPoint::kSolverAnswer;
};
