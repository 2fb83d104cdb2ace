#pragma once

// The Ipopt adapter. A solve obtains the loaded runtime (IpoptLoader.hpp)
// and checks its version, describes the scaled problem to Ipopt through its
// C interface, passes the user's options (IpoptOptions.hpp) and lets Ipopt
// drive the evaluations through five C callbacks, which reach the
// OptimizationProblem through a TevoTNLP.
//
// Ipopt sees the scaled problem throughout: scaled variables, bounds,
// objective, gradient, constraints, Jacobian and Hessian, and the linear
// constraints in the scaled variables. Its multipliers belong to the scaled
// problem and are converted to the plain one when they are handed to the
// problem.
//
// A first-order problem runs with Ipopt's limited-memory Hessian (set before
// the user's options, so a user's "hessian_approximation" replaces it); a
// second-order problem answers the Hessian callback with the exact Hessian
// of the Lagrangian over the decision variables, dense lower triangle.
//
// Ipopt is not re-entrant (its MUMPS keeps process-wide state): a solve holds
// the NonReentrantSolverLock from before the Ipopt problem is created until
// it is freed, so solves on other threads wait for it.

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "optimizers/GenericOptimizer.hpp"

class SortedCsTripletMatrix;

template <class Bool>
struct IpoptCInterface;

// Ipopt's application status, as far as the result flag tells statuses
// apart, and the failure after which the adapter advises; every other
// status is a failure.
enum IpoptApplicationStatus : int {
  IPOPT_SOLVE_SUCCEEDED = 0,
  IPOPT_SOLVED_TO_ACCEPTABLE_LEVEL = 1,
  IPOPT_INFEASIBLE_PROBLEM_DETECTED = 2,
  IPOPT_FEASIBLE_POINT_FOUND = 6,
  IPOPT_MAXIMUM_ITERATIONS_EXCEEDED = -1,
  IPOPT_RESTORATION_FAILED = -2
};

// 0 OK; 1 and 6 NOT_OPTIMAL; 2 INFEASIBLE; -1 TOO_MANY_ITERATIONS; every
// other status FAILED.
TevoOutput::ResultFlag resultFlagOfIpoptStatus(int status);

// Ipopt's own name of an application status ("Restoration_Failed" for -2);
// empty for a number Ipopt 3 does not define.
std::string ipoptStatusName(int status);

class IpoptWrapper : public GenericOptimizerWithOptimizationProblem {
 public:
  // `exactHessianObstacle`: what keeps SECOND_REVERSE from the call, in
  // words that follow "does not run with" (FactoryInput::OptimizerInput);
  // empty where it runs, and the advice after a first-order solve then
  // offers it first.
  IpoptWrapper(std::shared_ptr<OptimizationProblem> problem,
               std::map<std::string, std::string> options, std::string exactHessianObstacle = "");

  // Raises what the loader and the version rule raise (nothing is created
  // then), std::runtime_error "IPOPT requires at least one decision
  // variable", "IPOPT could not create the optimization problem" or "IPOPT
  // rejected the required limited-memory Hessian option", and the first
  // exception a callback caught, after Ipopt returned. The Ipopt problem is
  // freed on every path.
  //
  // Ipopt creates no problem whose constraints have a Jacobian without a
  // single entry. Where no decision variable moves any constraint row, the
  // rows are constant: Ipopt is given none (TevoTNLP::ipoptRows), optimizes
  // within the bounds of the decision variables, and the rows are judged at
  // its final point. A row outside its bounds there turns OK into
  // INFEASIBLE, and the record's report names it (fillOptimizerOutput), as
  // SLSQP's judgement does for the same problem.
  TevoOutput::OptimizerOutput solve() override;

 protected:
  // Ipopt ends INFEASIBLE (Infeasible_Problem_Detected) from its
  // restoration phase, which can stop at a point that meets every
  // constraint: that verdict, and what to try.
  std::string infeasibleVerdictAtAFeasiblePoint() const override;

 private:
  // What to try after a first-order solve (a limited-memory Hessian) that
  // IPOPT ended at its iteration limit or with a failed restoration phase,
  // as sentences for channel 0; empty for any other status, for a
  // second-order problem, and for max_iter 0 (an evaluation at the start:
  // nothing was iterated).
  std::string firstOrderAdvice(int status) const;

  template <class Bool>
  TevoOutput::OptimizerOutput solveWith(const IpoptCInterface<Bool>& runtime);

  // The exact Hessian as the advice offers it: "the exact Hessian (...), "
  // before what else to try, or empty where the problem is of second order
  // already or the call cannot run it.
  std::string exactHessianFirst() const;

  std::map<std::string, std::string> options;
  std::string exactHessianObstacle;
};

// The problem as the callbacks see it during one solve: its sizes, the last
// point handed on, and the first exception a callback caught (none may
// cross the runtime's frames). Its address is the user data of the solve.
class TevoTNLP : public TevoObject {
 public:
  explicit TevoTNLP(std::shared_ptr<OptimizationProblem> problem);

  // Scaled variable bounds (n), scaled nonlinear then linear constraint
  // bounds (m).
  void getBounds(double* xLower, double* xUpper, double* gLower, double* gUpper);
  // The scaled decision variables (n).
  void getStartingPoint(double* x);
  // Hands x to the problem as scaled values when newX is set and x differs
  // from the last point handed on (a NaN always differs).
  void updateDecisionVariables(bool newX, const double* x);
  // The final point and Ipopt's multipliers of the scaled problem: objective
  // factor 1, constraint multipliers, and lower minus upper bound
  // multipliers, converted to the plain problem.
  void finalizeSolution(const double* x, const double* constraintMultipliers,
                        const double* lowerBoundMultipliers, const double* upperBoundMultipliers);

  // Keeps the exception being handled unless one is kept already (the
  // first wins). Call inside a catch block.
  void captureException();
  // Raises the kept exception, if any.
  void rethrowCapturedException();

  // The evaluations behind the callbacks; true when every request they made
  // succeeded. A null `values` (Jacobian, Hessian) asks for the structure.
  bool evalF(const double* x, bool newX, double* objectiveValue);
  bool evalGradF(const double* x, bool newX, double* gradient);
  bool evalG(const double* x, bool newX, double* g);
  bool evalJacG(const double* x, bool newX, int* rowIndices, int* columnIndices, double* values);
  bool evalH(const double* x, bool newX, double objectiveFactor, const double* lambda,
             int* rowIndices, int* columnIndices, double* values);

  const int n;
  const int numNonLinear;
  const int numLinear;
  const int m;
  const int nnzJacobian;
  const int nnzHessian;
  // The constraint rows Ipopt is given: all m, or none where the Jacobian's
  // structure has no entry (no decision variable moves any row), which Ipopt
  // refuses to create a problem with. The callbacks then see no rows, and
  // the problem gets zero multipliers for them: a constant row adds
  // nothing to the Lagrangian's derivatives.
  const int ipoptRows;
  bool withholdsConstantRows() const { return ipoptRows != m; }

 private:
  std::shared_ptr<OptimizationProblem> problem;
  // The linear rows' coefficients in the scaled variables, in the order of
  // the entries of linearJacobian (constant, taken once).
  std::shared_ptr<SortedCsTripletMatrix> scaledLinearJacobian;
  std::exception_ptr capturedException;
  std::vector<double> lastX;
  // The multipliers of rows withheld from Ipopt: m zeros.
  std::vector<double> withheldRowMultipliers;
};
