// The result of one call: UserOutput::Output, with one record per stage.
//
// Plain structures with public members, like the input records: the member
// order and the numeric values of the enums are part of the interface, each
// enum has the values of the input enum of the same name, -1e300 and 1e300
// stand for "no bound". Every record has an equality operator that compares
// the members describing the result and skips those named in its comment.
// Doubles compare with ==, so a NaN is unequal to everything, itself
// included; vectors and maps compare by size, then element by element in
// order.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tevo/Export.hpp"

class GenericEso;

namespace UserOutput {

// A sensitivity matrix with the meaning of its rows and columns:
// values[row][column] is the derivative of the row's variable with respect
// to the column's parameter.
struct TEVO_API FirstSensitivityOutput {
  // Column of values to the sensitivity index of the column's parameter:
  // its number among the parameters with sensitivities (in a stage its
  // INITIAL values, then its controls' values grid by grid, then its
  // interval durations; in the parameter records of a chain of stages the
  // stages' numbers follow one another).
  std::map<int, int> mapParamsCols;
  // Name of the row's function (a recorded variable, a custom objective's
  // term) to row of values.
  std::map<std::string, int> mapConstrRows;
  // One inner vector per row.
  std::vector<std::vector<double>> values;

  // Compares all three members.
  bool operator==(const FirstSensitivityOutput& other) const;
  bool operator!=(const FirstSensitivityOutput& other) const { return !(*this == other); }
};

// Values and multipliers of a constraint; entry k of each vector belongs to
// the same time point, in the stage's normalised time (0 at its start, 1 at
// its end).
struct TEVO_API ConstraintGridOutput {
  std::vector<double> timePoints;
  std::vector<double> values;
  std::vector<double> lagrangeMultiplier;

  // Compares all three members.
  bool operator==(const ConstraintGridOutput& other) const;
  bool operator!=(const ConstraintGridOutput& other) const { return !(*this == other); }
};

struct TEVO_API ConstraintOutput {
  enum ConstraintType : int { PATH = 0, POINT = 1, ENDPOINT = 2, MULTIPLE_SHOOTING = 3 };

  std::string name;
  double lowerBound = -1e300;
  double upperBound = 1e300;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  std::vector<ConstraintGridOutput> grids;
  ConstraintType type = PATH;

  // Skips lowerScaling and upperScaling.
  bool operator==(const ConstraintOutput& other) const;
  bool operator!=(const ConstraintOutput& other) const { return !(*this == other); }
};

struct TEVO_API CustomObjectiveOutput {
  std::string name;
  double value = 0.0;
  FirstSensitivityOutput firstSensitivity;

  // Compares all three members.
  bool operator==(const CustomObjectiveOutput& other) const;
  bool operator!=(const CustomObjectiveOutput& other) const { return !(*this == other); }
};

struct TEVO_API ParameterGridOutput {
  enum ApproximationType : int { PIECEWISE_CONSTANT = 0, PIECEWISE_LINEAR = 1 };

  unsigned numIntervals = 0;
  // Normalised over the grid, 0 to 1; `duration` is the grid's length in time.
  std::vector<double> timePoints;
  std::vector<double> values;
  std::vector<double> lowerBounds;
  std::vector<double> upperBounds;
  // Multipliers of the values' bounds.
  std::vector<double> lagrangeMultiplier;
  bool isFixed = false;
  double duration = 0.0;
  bool hasFreeDuration = false;
  ApproximationType approximationType = PIECEWISE_CONSTANT;
  // One table per time point at which the stage records values (the time
  // points of its constraints and objective), in time order. A value of
  // this grid that has not begun at a time point has no column there: its
  // sensitivities are 0. A later stage of a chain also lists the earlier
  // stages' parameters of names it does not have itself, with the
  // sensitivities of what it records with respect to them, whether or not
  // it has parameters of its own; a parameter whose name (and kind: control
  // or initial value) earlier stages have too has their columns first, also
  // when the stage holds it without sensitivities.
  std::vector<FirstSensitivityOutput> firstSensitivities;

  // Skips lagrangeMultiplier.
  bool operator==(const ParameterGridOutput& other) const;
  bool operator!=(const ParameterGridOutput& other) const { return !(*this == other); }
};

struct TEVO_API ParameterOutput {
  enum ParameterType : int { INITIAL = 0, TIME_INVARIANT = 1, PROFILE = 2, DURATION = 3 };
  enum ParameterSensitivityType : int { FULL = 0, FRACTIONAL = 1, NO = 2 };

  std::string name;
  bool isOptimizationParameter = true;
  double lowerBound = -1e300;
  double upperBound = 1e300;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  // Value at the solution.
  double value = 0.0;
  std::vector<ParameterGridOutput> grids;
  ParameterType paramType = PROFILE;
  ParameterSensitivityType sensType = FULL;
  // Multiplier of the parameter's bounds.
  double lagrangeMultiplier = 0.0;

  // Skips lowerScaling, upperScaling and lagrangeMultiplier.
  bool operator==(const ParameterOutput& other) const;
  bool operator!=(const ParameterOutput& other) const { return !(*this == other); }
};

// A trajectory: values[k] belongs to timePoints[k]. A state's time points
// are in its stage's own time, 0 at the stage's start (the trajectory table
// on channel 10 counts from the start of the first stage instead).
struct TEVO_API StateGridOutput {
  std::vector<double> timePoints;
  std::vector<double> values;

  // Compares both members.
  bool operator==(const StateGridOutput& other) const;
  bool operator!=(const StateGridOutput& other) const { return !(*this == other); }
};

struct TEVO_API StateOutput {
  std::string name;
  // The variable's index in the model; -1 until the result names one.
  int esoIndex = -1;
  StateGridOutput grid;

  // Compares all three members.
  bool operator==(const StateOutput& other) const;
  bool operator!=(const StateOutput& other) const { return !(*this == other); }
};

// Parameters, states and adjoints of a stage.
struct TEVO_API IntegratorStageOutput {
  std::vector<ParameterOutput> durations;
  std::vector<ParameterOutput> parameters;
  std::vector<StateOutput> states;
  // One record per state on the stage grid; none where IDAS ran under
  // FIRST_REVERSE, since IDAS computes forward sensitivities only.
  std::vector<StateGridOutput> adjoints;
  StateGridOutput adjoints2ndOrder;

  // Compares all five members.
  bool operator==(const IntegratorStageOutput& other) const;
  bool operator!=(const IntegratorStageOutput& other) const { return !(*this == other); }
};

// Objective and constraints of a stage.
struct TEVO_API OptimizerStageOutput {
  ConstraintOutput objective;
  std::vector<CustomObjectiveOutput> customObjectives;
  // One entry per constraint of the stage input, in its order.
  std::vector<ConstraintOutput> nonlinearConstraints;
  std::vector<ConstraintOutput> linearConstraints;

  // Compares all four members.
  bool operator==(const OptimizerStageOutput& other) const;
  bool operator!=(const OptimizerStageOutput& other) const { return !(*this == other); }
};

struct TEVO_API MappingOutput {
  bool fullStateMapping = false;
  std::map<std::string, std::string> stateNameMapping;

  // Compares both members.
  bool operator==(const MappingOutput& other) const;
  bool operator!=(const MappingOutput& other) const { return !(*this == other); }
};

struct TEVO_API EsoOutput {
  enum EsoType : int { MAVO = 0, MAVO2 = 1, FMI = 2 };

  std::string model;
  EsoType type = MAVO;
  // Set for FMI only.
  double relativeFmuTolerance = 0.0;

  // Skips relativeFmuTolerance.
  bool operator==(const EsoOutput& other) const;
  bool operator!=(const EsoOutput& other) const { return !(*this == other); }
};

// The result of one stage.
struct TEVO_API StageOutput {
  bool treatObjective = true;
  MappingOutput mapping;
  EsoOutput eso;
  // The stage input's model object, shared.
  std::shared_ptr<GenericEso> esoPtr;
  IntegratorStageOutput integrator;
  OptimizerStageOutput optimizer;
  std::vector<double> stageGrid;

  // Skips esoPtr and stageGrid.
  bool operator==(const StageOutput& other) const;
  bool operator!=(const StageOutput& other) const { return !(*this == other); }
};

struct TEVO_API IntegratorOutput {
  enum IntegratorType : int { LUMO = 0, LIMEX = 1, IDAS = 2 };
  enum IntegrationOrder : int {
    ZEROTH = 0,
    FIRST_FORWARD = 1,
    FIRST_REVERSE = 2,
    SECOND_REVERSE = 3
  };

  IntegratorType type = LUMO;
  IntegrationOrder order = ZEROTH;

  // Compares both members.
  bool operator==(const IntegratorOutput& other) const;
  bool operator!=(const IntegratorOutput& other) const { return !(*this == other); }
};

// Second-order information; each matrix has one inner vector per row.
struct TEVO_API SecondOrderOutput {
  // Name to index in the second-order matrices.
  std::map<std::string, int> indicesHessian;
  std::vector<std::vector<double>> values;
  std::vector<std::vector<double>> constParamHessian;
  std::vector<std::vector<double>> compositeAdjoints;

  // Skips constParamHessian.
  bool operator==(const SecondOrderOutput& other) const;
  bool operator!=(const SecondOrderOutput& other) const { return !(*this == other); }
};

struct TEVO_API OptimizerOutput {
  enum OptimizerType : int {
    SNOPT = 0,
    IPOPT = 1,
    UNO_IPOPT = 2,
    UNO_FILTERSQP = 3,
    NPSOL = 4,
    FILTER_SQP = 5,
    SENSITIVITY_INTEGRATION = 6,
    KNITRO = 7,
    SLSQP = 8
  };
  enum ResultFlag : int {
    OK = 0,
    TOO_MANY_ITERATIONS = 1,
    INFEASIBLE = 2,
    WRONG_GRADIENTS = 3,
    NOT_OPTIMAL = 4,
    FAILED = 5
  };

  OptimizerType type = SNOPT;
  // The verdict of the last run that completed: the solver's for an
  // optimization, NOT_OPTIMAL for a simulation or a sensitivity integration.
  // When no run completed (the conversion refused the input, or the first
  // run failed: a solver that cannot be loaded or started, an evaluation
  // that raised), runTevo returns NOT_OPTIMAL with no stages and a solution
  // time of 0, and logs the reason on channel 0 at level 3: the empty stages
  // tell a refused input from a finished run. FAILED is the default of a
  // record the host constructs, which a run replaces; the library returns it
  // for an optimization or sensitivity integration that failed, and when it
  // cannot convert a result (logged).
  //
  // The stages hold only values an integration computed. Where no
  // integration of the run completed (the integration at the start failed),
  // the record has no stages: FAILED for an optimization (the solver's
  // verdict) or a sensitivity integration. Multiple shooting ends as single
  // shooting does: the simulation that places its start values is no result
  // of its own, so a failed optimization returns no stages, and a failed
  // integration of that simulation returns FAILED with no stages, as single
  // shooting's first integration does.
  ResultFlag resultFlag = FAILED;
  std::vector<ConstraintOutput> globalConstraints;
  std::vector<ConstraintOutput> linearConstraints;
  // Objective value at the solution, as the optimizer minimised it: for
  // OptimizerInput::Maximize the negated objective. The objective grid of
  // each stage (StageOutput::optimizer.objective) holds the plain value. A
  // call that runs no optimizer (a sensitivity integration, a second-order
  // simulation) gives the sum of the values its stages that treat their
  // objective record, with the same sign.
  double objVal = 0.0;
  // Violation of the path constraints found by the intermediate check of an
  // iterative run. Where an optimization ends with another flag than OK at
  // a point that violates a constraint (named on channel 0), the amount by
  // which it violates it; 0 otherwise.
  double intermConstrVio = 0.0;
  SecondOrderOutput secondOrder;

  // Skips objVal and intermConstrVio.
  bool operator==(const OptimizerOutput& other) const;
  bool operator!=(const OptimizerOutput& other) const { return !(*this == other); }
};

// The result of one call.
struct TEVO_API Output {
  enum RunningMode : int {
    SIMULATION = 0,
    SINGLE_SHOOTING = 1,
    MULTIPLE_SHOOTING = 2,
    SENSITIVITY_INTEGRATION = 3
  };

  // Complete results of the earlier iterations of an iterative run; each
  // entry's own history is empty.
  std::vector<Output> solutionHistory;
  std::vector<StageOutput> stages;
  double totalEndTimeLowerBound = -1e300;
  double totalEndTimeUpperBound = 1e300;
  // Elapsed time of the run in seconds.
  double solutionTime = 0.0;
  bool finalIntegration = true;
  RunningMode runningMode = SINGLE_SHOOTING;
  IntegratorOutput integratorOutput;
  OptimizerOutput optimizerOutput;

  // Compares stages, both total-end-time bounds, runningMode,
  // integratorOutput, optimizerOutput and solutionHistory (recursively);
  // skips solutionTime and finalIntegration.
  bool operator==(const Output& other) const;
  bool operator!=(const Output& other) const { return !(*this == other); }
};

}  // namespace UserOutput
