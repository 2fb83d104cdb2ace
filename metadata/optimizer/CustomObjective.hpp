#pragma once

// Penalty terms added to a stage's objective J:
//
//   J' = originalObjectiveFactor * J + penaltyFactor * P + statePenaltyFactor * S
//
// P is a function of the values of control-parameterization grids, S of state
// values at stage-grid points. Both are evaluated on an AD graph
// (metadata/optimizer/platform/had.hpp); one reverse sweep gives their
// derivatives with respect to their inputs, from which the gradient
// contributions follow:
//   - P: dP/d(grid value) is the derivative with respect to that grid
//     parameter, added at the parameter's decision-variable index;
//   - S: dS/d(x(t_i)) reaches the decision variables through the constraint
//     row that records x at t_i: the row's sensitivities are dx(t_i)/dp, so
//     dS/dp = sum_k a_k * J(k, :) with a_k = dS/d(value of row k).
// A state value without such a row would change S without a gradient; the
// single-stage metadata refuses such requests when the terms are installed
// (checkStatePenaltyRows).
//
// Every gradient here is indexed by decision variable, like the stage's
// objective gradient. Every evaluation builds its graph anew and leaves no
// active graph behind, also when a penalty function throws.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "metadata/integrator/TimePointData.hpp"
#include "metadata/optimizer/PenaltyFunctions.hpp"

class CsTripletMatrix;
class GenericEso;
class IntegratorSingleStageMetaData;
class Parameter;

// One surrogate penalty function's weighted value and gradient, for the
// stage output; the gradient has one entry per active parameter of the
// stage's final time-point record, in that record's order.
struct CustomObjectiveTerm {
  std::string name;
  double value = 0.0;
  std::vector<double> gradient;
};

// The time point and the model's name of the variable that one nonlinear
// constraint row records.
struct ConstraintRowDescriptor {
  int timePointIndex = -1;
  std::string variableName;
};

class CustomObjective {
 public:
  // Fills a matrix of the stage's nonlinear-Jacobian structure with the
  // current, unscaled constraint Jacobian.
  using JacobianFiller = std::function<void(std::shared_ptr<CsTripletMatrix>&)>;

  // ---- installing the terms (each replaces what it sets)
  void setSurrogatePenaltyFunction(double originalObjectiveFactor, double penaltyFactor,
                                   const std::vector<PenaltyRequest>& requests,
                                   PenaltyFunction function);
  void setSurrogateStatePenaltyFunction(double originalObjectiveFactor, double statePenaltyFactor,
                                        const std::vector<StatePenaltyRequest>& requests,
                                        StatePenaltyFunction function);
  void setPenaltyFunctions(const std::vector<SurrogatePenaltyRecord>& records);
  void setStatePenaltyFunctions(const std::vector<SurrogateStatePenaltyRecord>& records);
  void setPenaltyFactor(double factor) { penaltyFactor = factor; }
  void setOriginalObjectiveFactor(double factor) { originalObjectiveFactor = factor; }
  void setPenaltyFunctionInputs(const std::vector<PenaltyRequest>& requests) {
    penaltyRequests = requests;
  }

  bool hasPenalty() const { return hasPenaltyFunction; }
  bool hasStatePenalty() const { return hasStatePenaltyFunction; }
  double getOriginalObjectiveFactor() const { return originalObjectiveFactor; }

  // ---- evaluations on the stage's current state
  // J' of the formula; J itself without penalty terms.
  double evaluate(double J, IntegratorSingleStageMetaData& stage) const;
  // gradient *= originalObjectiveFactor when a penalty term is installed.
  void applyOriginalObjectiveFactor(utils::Array<double>& gradient) const;
  // gradient[decision variable] += penaltyFactor * dP/d(its grid value).
  void addGradient(utils::Array<double>& gradient, IntegratorSingleStageMetaData& stage) const;
  // gradient[decision variable] += statePenaltyFactor * dS/d(decision variable)
  // through the first rowCount constraint rows; `structure` is the stage's
  // nonlinear-Jacobian structure, which `fillJacobian` fills.
  void addStatePenaltyGradient(utils::Array<double>& gradient, IntegratorSingleStageMetaData& stage,
                               int rowCount, const CsTripletMatrix& structure,
                               const JacobianFiller& fillJacobian) const;
  // One term per surrogate penalty record, then one per surrogate
  // state-penalty record; empty without such records. `columns`: the
  // decision variables' sensitivity indices in decision-variable order.
  std::vector<CustomObjectiveTerm> getOutputs(IntegratorSingleStageMetaData& stage, int rowCount,
                                              const CsTripletMatrix& structure,
                                              const std::vector<int>& columns,
                                              const JacobianFiller& fillJacobian) const;

  // ---- the pieces (public for the stage metadata's checks)
  // Descriptor r: where constraint row r (derivative index r < rowCount) is
  // recorded; rows that no record holds keep timePointIndex -1.
  static std::vector<ConstraintRowDescriptor> describeConstraintRows(
      const std::map<unsigned, TimePointData>& records, GenericEso& model, int rowCount);
  // Throws MetaDataException for a requested state value that no constraint
  // row records (its derivative could not reach the decision variables).
  static void checkStatePenaltyRows(const std::vector<StatePenaltyRequest>& requests,
                                    const std::vector<ConstraintRowDescriptor>& rows);
  // Every state-penalty request installed so far (the combined function's
  // and the surrogate records').
  std::vector<StatePenaltyRequest> getAllStatePenaltyRequests() const;

 private:
  // What the objective and the gradient evaluate for S: the surrogate
  // records when there are any, else the combined function.
  struct StateTerm {
    const StatePenaltyFunction* function;
    const std::vector<StatePenaltyRequest>* requests;
  };
  std::vector<StateTerm> stateTerms() const;

  // Returns P of `function` on `requests`; with `out` also adds
  // penaltyFactor * dP/d(grid value) at out[target[decision-variable index]].
  double sweepPenalty(const PenaltyFunction& function, const std::vector<PenaltyRequest>& requests,
                      IntegratorSingleStageMetaData& stage, const std::vector<int>& target,
                      double* out) const;
  // Returns S; with `out` (and J) also adds statePenaltyFactor *
  // dS/d(decision variable i) at out[target[i]], through the filled Jacobian
  // J and the row descriptors.
  double sweepStatePenalty(const StatePenaltyFunction& function,
                           const std::vector<StatePenaltyRequest>& requests,
                           IntegratorSingleStageMetaData& stage,
                           const std::vector<ConstraintRowDescriptor>& rows,
                           const CsTripletMatrix* J, const std::vector<int>& target,
                           double* out) const;

  bool hasPenaltyFunction = false;
  bool hasStatePenaltyFunction = false;
  double originalObjectiveFactor = 1.0;
  double penaltyFactor = 0.0;
  double statePenaltyFactor = 0.0;
  PenaltyFunction penaltyFunction;
  StatePenaltyFunction statePenaltyFunction;
  std::vector<PenaltyRequest> penaltyRequests;
  std::vector<StatePenaltyRequest> statePenaltyRequests;
  std::vector<SurrogatePenaltyRecord> surrogatePenalties;
  std::vector<SurrogateStatePenaltyRecord> surrogateStatePenalties;
};
