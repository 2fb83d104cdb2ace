// The records with which a host describes one problem: fill a
// UserInput::Input and hand it to the library's entry point.
//
// Plain structures with public members. The member order and the numeric
// values of the enums are part of the interface. -1e300 and 1e300 stand for
// "no bound" throughout. Every enum is a member type of the record that holds
// it and is stored as a 32-bit int, so a record can hold any value; the input
// conversion says which values it accepts. Among others it refuses values
// that are not finite (start, parameter and control values, durations,
// tolerances, step-control constants), bounds that are not a number, a lower
// bound above its upper bound (on a decision variable, a constraint or the
// total end time), and sizes beyond the Limits below.
//
// Equality operators compare the members that describe the problem and skip
// caches and settings that do not change it; each operator says what it
// skips. Doubles compare with ==, so a NaN is unequal to everything, itself
// included, and 0.0 equals -0.0. Vectors compare by length, then element by
// element in order.
//
// The library writes to a record it is given in one place only: the input
// conversion stores each stage's loaded model in StageInput::esoPtr, even
// through a constant reference. So one Input must not be handed to two calls
// that run at the same time; copies of it may be (a call reuses a cached
// model only on the thread that loaded it).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tevo/Export.hpp"

class GenericEso;

namespace UserInput {

// Limits on the values that size what a call allocates. The input
// conversion refuses a value beyond its limit before anything is sized by
// it, naming the field, the value and the limit, so that one value cannot
// exhaust the host's memory or keep a call busy for hours. Each limit lies
// far above what a sensible problem asks for.
//
// Each value has its limit, and so do the totals that legal values add up
// to over the grids, parameters and stages of one call: the grid intervals,
// the plot points, the points of the intermediate constraint check and,
// once the models are loaded, the state values that the call records. A
// call records a state value at every point of each stage's grid (the union
// of its controls' grid points and its point constraints' times: controls
// on one grid share its points), at every plot point beside them and at
// every intermediate point, for each state of the stage's model.
//
// What the call will then hold is bounded as a whole: the conversion
// estimates it from what the call records and from the structure of its
// models and the solvers it uses (kCallMemoryBudget says how) and refuses a
// call above the memory budget of a call, 4 GiB, before anything is
// integrated, naming the estimate, what it is made of, its largest part
// and the budget.
// The estimate is for a host that writes the result text, the trajectory
// tables and the JSON documents (channels 4, 7 and 10) as they come. It was
// fitted to the peaks of calls that handed the heap their runs had freed
// back to the system before making their reports, and lies above them. A
// call now leaves the heap to the host's allocator, which keeps what the
// runs freed, resident, for the reports and the host's next use; so what a
// call at the budget or at a limit needs, resident and in address space
// (what ulimit -v or RLIMIT_AS must allow; a call short of address space
// loses each report that does not fit, with a message on channel 0), is
// more (benchmarks/CallMemory.cpp, benchmarks/README.md; GiB):
//   10^7 state values of a 100-state model            2.5 and 2.5
//   a path constraint at the budget, sensitivity
//     integration (about 6000 intervals)              5.0 and 5.0
//   the same, single-shooting optimization with its
//     final integration (about 5500 intervals)        5.3 and 9.2
//   multiple shooting of a 3-state model at the
//     budget (about 4000 stages, 98 million values)   5.6 and 5.8
//   the same with per-point result files (about
//     3600 stages, 79 million values)                 5.3 and 6.2
//   multiple shooting of 98 stages of a 100-state
//     model (47 million values)                       0.9 and 1.1
//   a million grid intervals                          1.6 and 1.6
//   a million plot points                             0.8 and 0.8
// The estimate of what the call holds lies above the peak with the heap
// handed back (3 to 15 % for calls with sensitivities near the budget);
// the allocator's freed heap beside it adds up to about 40 %. Each report
// is made from the result where it is, one after another, at about its text
// once. A host that keeps the text of a channel in memory keeps a copy of
// its own besides: the result document takes some 100 to 200 bytes of text
// per state value and up to about 170 per sensitivity value of the result.
//
// A call that computes sensitivities (every running mode but SIMULATION,
// and SIMULATION with the order SECOND_REVERSE) records, at the time points
// of the constraints, the objective and the multiple-shooting constraints
// of stage k, the sensitivities to every parameter with sensitivities of
// stages 0 to k that has entered by then; the result repeats them, and the
// optimizer's constraint Jacobian has an entry for each. They grow with the
// square of the problem: a path constraint in single shooting records about
// N^2 / 2 on a control of N intervals, and a chain of N stages records
// N (N + 1) / 2 columns of them (zeros across multiple-shooting boundaries,
// kept so that a chain's result has one layout whatever its mappings).
// What a value costs depends on the shape: about 20 bytes where many values
// share a time point (a multiple-shooting stage end), up to about 270 where
// each is a column of its own (a path constraint, whose tables have a row
// or two).
//
// What is not bounded: the time a call takes (a single-shooting
// optimization takes about N^2.2 in N intervals; 10^5 intervals did not
// finish in 600 s), the grids that an adaptive run refines from the given
// ones (up to 2^kMaxWaveletRefinementLevel intervals per grid), the results
// that an adaptive run keeps of its iterations, each with its
// sensitivities, and the number of stages, parameters and constraints,
// which the host's own record holds, but through the memory budget (a
// simulation of 10^5 one-interval stages of a 3-state model peaks at 2.8 GB
// with its reports; the budget lets through about 1.4 * 10^5).
namespace Limits {
// Intervals of one control grid, each pcresolution sub-step counted as an
// interval: numIntervals (or the given time points less one) times
// pcresolution. Each adds a point to the stage grid, where the states and
// their sensitivities are recorded, and each interval of the grid is a
// decision variable of an optimization; a million covers an input profile
// sampled every second for eleven days, far more than an optimizer handles.
constexpr unsigned kMaxGridIntervals = 1000000;
// Plot intervals of one stage (plotGridResolution). Each plot point holds
// the states of the stage; a million is a thousand times the resolution of
// any figure and still a sampling of eleven days by the second.
constexpr unsigned kMaxPlotGridResolution = 1000000;
// Points per gap between two path-constraint points in the intermediate
// constraint check of the iterative runs (numOfIntermPoints). The default
// is 4; the finer integration records its states at every point of every
// gap, so a thousand per gap already makes it a thousand times as long.
constexpr unsigned kMaxIntermediatePoints = 1000;
// Finest level of the wavelet refinement (maxRefinementLevel). Level L
// splits the grid into 2^L intervals and the refinement works on arrays of
// 3 * 2^L values: level 20 is a grid of about a million intervals, the grid
// limit above (level 30 would take 25 GB).
constexpr int kMaxWaveletRefinementLevel = 20;

// Totals of one call.
//
// Intervals of all grids of all parameters (the duration's included) of all
// stages, each counted as for kMaxGridIntervals. A call may hold one grid
// at its limit, but not a thousand of them over several controls or
// stages.
constexpr unsigned long long kMaxIntervalsPerCall = 1000000;
// Plot points of all stages: plotGridResolution plus the points of
// explicitPlotGrid, summed over the stages.
constexpr unsigned long long kMaxPlotPointsPerCall = 1000000;
// Points of the intermediate constraint check of an iterative run (an
// optimization whose adaptiveStrategy is not NOADAPTATION):
// numOfIntermPoints times the grid intervals of every stage that has a path
// constraint.
constexpr unsigned long long kMaxIntermediatePointsPerCall = 1000000;
// State values recorded by one call: for every stage, the states of its
// model times its points (its stage-grid points, the plot points beside
// them and its intermediate points), summed over the stages. Ten million is
// a 100-state model on 10^5 time points, or a 10000-state model on a
// thousand; about 2.4 GB with the result text and documents.
constexpr unsigned long long kMaxRecordedStateValues = 10000000;
// The memory budget of a call, in bytes: what a call may hold at its peak,
// with the reports of a host that writes them (the heap its runs freed not
// counted: above for what the call needs beside it). The conversion
// estimates it from the items the call records, each at what it costs in
// whole calls with their reports, rounded up, so that the estimate lies
// above the peak of every call measured from a few hundred MB up (a call
// with sensitivities near the budget by 3 to 15 %): each stage (its
// records), each stage-grid point, each state value (about 250 bytes), and
// each sensitivity value: about 20 bytes, plus about 30 for a value of a
// table that the result lists (not those of the initial values that
// multiple shooting adds) and 180 (in an optimization 225) for each column
// of such a table, which the documents write with its parameter's index.
// To these it adds what the structure of the models and the solvers the
// call uses make it hold:
//  - each stage's model (every stage has its own): about 600 bytes per
//    state, 120 per nonzero of its Jacobian and 16 per state and colour of
//    its compressed Jacobian (a dense Jacobian has a colour per state);
//  - the largest integration of one stage: Lumo factorises sparse
//    matrices, about 200 bytes per Jacobian nonzero and 300 per state, and
//    136 per state and sensitivity column (multiple shooting gives a later
//    stage a column per state the mapping hands over onto it, so a model of
//    n states handed on whole costs some 136 n^2 there); IDAS solves with a dense matrix of
//    n x n values, 8 bytes each, and 240 bytes per state and sensitivity
//    column;
//  - the largest consistent initialization (FULL, or BLOCK by its largest
//    block): a dense Jacobian of 20 bytes per entry over the algebraic
//    states it solves at once;
//  - with per-point result files, what writing one adds while the call's
//    records are held: about 10 bytes per sensitivity value, 16 per state
//    value and 64 per table row.
// A simulation of a sparse model of 20,000 or 32,000 states (a few
// nonzeros per row) holds some 100 to 200 MB and runs; IDAS on the
// 32,000-state model would hold 8 GB for its dense matrix and is refused.
// A path constraint on a control of N intervals, whose tables have a row or
// two and a column per value, is let through up to about 6000 intervals in
// a sensitivity integration and 5500 in a single-shooting optimization;
// multiple shooting over N one-interval stages of a 3-state model up to
// about 4000 stages (98 million values), 3600 with per-point result files,
// of a 100-state model up to about 190 stages. Not counted: what an
// adaptive run keeps of its iterations, and the histories of custom
// objectives.
constexpr unsigned long long kCallMemoryBudget = 4294967296;
}  // namespace Limits

// Settings of the wavelet-based refinement of one control grid.
struct TEVO_API WaveletAdaptationInput {
  // At most Limits::kMaxWaveletRefinementLevel.
  int maxRefinementLevel = 10;
  int minRefinementLevel = 3;
  int horRefinementDepth = 1;
  int verRefinementDepth = 1;
  double etres = 1e-8;
  double epsilon = 0.9;

  // Compares all six members.
  bool operator==(const WaveletAdaptationInput& other) const;
  bool operator!=(const WaveletAdaptationInput& other) const { return !(*this == other); }
};

// Settings of the switching-function-based refinement of one control grid.
struct TEVO_API SWAdaptationInput {
  int maxRefinementLevel = 10;
  double includeTol = 0.001;

  // Compares both members.
  bool operator==(const SWAdaptationInput& other) const;
  bool operator!=(const SWAdaptationInput& other) const { return !(*this == other); }
};

// Adaptive refinement of one control grid between iterations.
struct TEVO_API AdaptationInput {
  enum AdaptationType : int { WAVELET = 0, SWITCHING_FUNCTION = 1 };

  AdaptationType adaptType = WAVELET;
  WaveletAdaptationInput adaptWave;
  SWAdaptationInput swAdapt;
  // Number of adaptation steps of the grid.
  unsigned maxAdaptSteps = 1;

  // Compares every member, the nested settings in full.
  bool operator==(const AdaptationInput& other) const;
  bool operator!=(const AdaptationInput& other) const { return !(*this == other); }
};

// One parameterization grid of a control. It has no default constructor: a
// grid has at least one interval.
struct TEVO_API ParameterGridInput {
  enum ApproximationType : int { PIECEWISE_CONSTANT = 0, PIECEWISE_LINEAR = 1 };

  // Every other member takes its default. Raises std::invalid_argument
  // ("ParameterGridInput requires at least one interval") for 0 intervals.
  ParameterGridInput(unsigned numIntervals, ApproximationType approximationType);

  // numIntervals (or the time points less one) times pcresolution: at most
  // Limits::kMaxGridIntervals, and the grids of a call together at most
  // Limits::kMaxIntervalsPerCall.
  unsigned numIntervals = 1;
  // Equal sub-steps per interval at which the stage grid gets points too;
  // 1 or less: none.
  int pcresolution = 1;
  // Grid points in normalised grid time from 0.0 to 1.0; empty: numIntervals
  // equal intervals.
  std::vector<double> timePoints;
  // One value (and bound) per interval for piecewise-constant grids, one per
  // point for piecewise-linear grids.
  std::vector<double> values;
  std::vector<double> lowerBounds;
  std::vector<double> upperBounds;
  // Duration of this grid in stage time.
  double duration = 0.0;
  bool hasFreeDuration = false;
  ApproximationType approximationType = PIECEWISE_CONSTANT;
  AdaptationInput adapt;

  // Compares every member.
  bool operator==(const ParameterGridInput& other) const;
  bool operator!=(const ParameterGridInput& other) const { return !(*this == other); }
};

// A parameter of a stage: an initial value, a time-invariant parameter, a
// control on grids, or the stage duration.
struct TEVO_API ParameterInput {
  enum ParameterType : int { INITIAL = 0, TIME_INVARIANT = 1, PROFILE = 2, DURATION = 3 };
  enum ParameterSensitivityType : int { FULL = 0, FRACTIONAL = 1, NO = 2 };

  // For INITIAL: the state whose initial value this is.
  std::string name;
  double lowerBound = -1e300;
  double upperBound = 1e300;
  double value = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  // The grids of a PROFILE parameter, one after the other in stage time.
  std::vector<ParameterGridInput> grids;
  ParameterType paramType = PROFILE;
  ParameterSensitivityType sensType = FULL;

  // Skips lowerScaling and upperScaling.
  bool operator==(const ParameterInput& other) const;
  bool operator!=(const ParameterInput& other) const { return !(*this == other); }
};

// A constraint or an objective on one model variable. A PATH constraint acts
// at every point of its stage's grid: the grid points of the stage's
// controls and the times of its POINT constraints; a stage without controls
// has its start, its end and those times.
struct TEVO_API ConstraintInput {
  enum ConstraintType : int { PATH = 0, POINT = 1, ENDPOINT = 2, MULTIPLE_SHOOTING = 3 };

  // An unnamed PATH constraint; the input conversion refuses it until a
  // variable is named.
  ConstraintInput() = default;
  // Every other member takes its default. Raises std::invalid_argument
  // ("ConstraintInput requires a variable name") for an empty name.
  ConstraintInput(std::string name, ConstraintType type);

  std::string name;
  double lowerBound = -1e300;
  double upperBound = 1e300;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  // For POINT: the time in normalised stage time, within [0, 1].
  double timePoint = 0.0;
  double lagrangeMultiplier = 0.0;
  // For PATH only: multipliers at the stage's grid points.
  std::vector<double> lagrangeMultiplierVector;
  ConstraintType type = PATH;
  // For PATH: leave out the first point of the stage grid, the stage's
  // start. A path constraint holds there too, where the start values fix
  // the value of a state: a measured state that starts outside the bound
  // makes the problem infeasible whatever the controls do (Ipopt ends
  // INFEASIBLE, and channel 0 names the constraint). Set it on a path
  // constraint on a state the start fixes (an INITIAL value without
  // sensitivities, such as a measured state, or the model's own start
  // value); leave it false where a decision variable moves the value at the
  // start (a free INITIAL value, a state handed over from an earlier stage
  // that controls move, an algebraic variable that a control sets at once).
  bool excludeZero = false;

  // Skips lowerScaling, upperScaling, lagrangeMultiplierVector and
  // excludeZero: two records that differ only there compare equal.
  bool operator==(const ConstraintInput& other) const;
  bool operator!=(const ConstraintInput& other) const { return !(*this == other); }
};

// How a stage's final states become the next stage's initial values. Left
// at its defaults (no mapping) on the last stage. The next stage's INITIAL
// parameters win over what a mapping hands over, and a value handed over
// onto a state the next stage derives (an algebraic state, an FMU output)
// is not used; the conversion warns on channel 0 where a mapping hands a
// value over to no effect, or nothing at all (README.md, "Chains of
// stages").
struct TEVO_API MappingInput {
  // Map every state onto the state with the same index of the next stage.
  bool fullStateMapping = false;
  // State name of this stage to state name of the next stage, used when
  // fullStateMapping is false.
  std::map<std::string, std::string> stateNameMapping;
};

// The model of a stage.
struct TEVO_API EsoInput {
  enum EsoType : int { MAVO = 0, MAVO2 = 1, FMI = 2 };

  // Path or name of the Mavo model library or of the FMU file.
  std::string model;
  // A second Mavo model library for the initialization; empty: none.
  std::string initialModel;
  EsoType type = MAVO;
  // Relative tolerance handed to an FMU; used only for FMI.
  double relativeFmuTolerance = 0.0;

  // Skips initialModel and relativeFmuTolerance.
  bool operator==(const EsoInput& other) const;
  bool operator!=(const EsoInput& other) const { return !(*this == other); }
};

// Duration, parameters and plot grid of a stage.
struct TEVO_API IntegratorStageInput {
  // The stage duration; its paramType must stay DURATION. It starts fixed
  // (no sensitivities): set sensType to FULL to make it a decision variable.
  // A free duration reaches the optimizer unscaled: its lowerScaling and
  // upperScaling are not applied, but they are refused as any decision
  // variable's are when they could not be (a value that is not finite, a
  // range of 0).
  ParameterInput duration = [] {
    ParameterInput parameter;
    parameter.paramType = ParameterInput::DURATION;
    parameter.sensType = ParameterInput::NO;
    return parameter;
  }();
  std::vector<ParameterInput> parameters;
  // Number of equal plot intervals; 1 plots the stage's start and end only.
  // From 1 to Limits::kMaxPlotGridResolution.
  unsigned plotGridResolution = 1;
  // Additional plot points in normalised stage time, strictly ascending
  // within [0, 1]. With plotGridResolution, summed over the stages, at most
  // Limits::kMaxPlotPointsPerCall.
  std::vector<double> explicitPlotGrid;

  // Compares duration and parameters (order included); skips
  // plotGridResolution and explicitPlotGrid.
  bool operator==(const IntegratorStageInput& other) const;
  bool operator!=(const IntegratorStageInput& other) const { return !(*this == other); }
};

struct TEVO_API StructureDetectionInput {
  unsigned maxStructureSteps = 0;
  // When the input is updated between runs, the stage's controls become
  // continuous controls.
  bool createContinuousGrids = false;

  // Skips createContinuousGrids.
  bool operator==(const StructureDetectionInput& other) const;
  bool operator!=(const StructureDetectionInput& other) const { return !(*this == other); }
};

// One penalty term of a custom objective.
struct TEVO_API PenaltyFunction {
  std::string parameterName;
  int n = 0;
  std::vector<std::vector<double>> A;
  std::vector<double> b;
  double c = 0.0;
  std::vector<double> xRef;
};

struct TEVO_API SurrogatePenaltyFunction {
  std::string name;
  std::vector<PenaltyFunction> penaltyFunctionList;
};

struct TEVO_API SurrogateStatePenaltyFunction {
  std::string name;
  std::vector<double> timePoints;
  std::vector<PenaltyFunction> penaltyFunctionList;
};

// Custom objective and penalties of a stage; the defaults leave the
// objective as it is.
struct TEVO_API CustomObjectiveInput {
  double originalObjectiveFactor = 1.0;
  double penaltyFactor = 0.0;
  double statePenaltyFactor = 0.0;
  std::vector<SurrogatePenaltyFunction> surrogatePenaltyFunctionList;
  std::vector<SurrogateStatePenaltyFunction> surrogateStatePenaltyFunctionList;
};

// Objective, constraints, structure detection and custom objective of a
// stage.
struct TEVO_API OptimizerStageInput {
  // A model variable; unnamed until the host names one.
  ConstraintInput objective;
  std::vector<ConstraintInput> constraints;
  StructureDetectionInput structureDetection;
  CustomObjectiveInput customObjectiveInformation;

  // Compares objective, constraints (order included) and
  // structureDetection.maxStructureSteps; skips
  // structureDetection.createContinuousGrids and customObjectiveInformation.
  bool operator==(const OptimizerStageInput& other) const;
  bool operator!=(const OptimizerStageInput& other) const { return !(*this == other); }
};

// One stage of the problem.
struct TEVO_API StageInput {
  // The stage's objective takes part in the problem's objective (the sum of
  // those of the stages that set this); such a stage must name its
  // objective. Set it false on the stages whose objective does not count.
  bool treatObjective = true;
  MappingInput mapping;
  EsoInput eso;
  // Model cache: the input conversion stores the model it loads for this
  // stage here (through a constant reference too) and reuses it later. A
  // stage copied together with its cache (a chain built from a stage that
  // has run) still gets a model of its own: a call loads one for every stage
  // whose cached model an earlier stage of the same input holds.
  mutable std::shared_ptr<GenericEso> esoPtr;
  IntegratorStageInput integrator;
  OptimizerStageInput optimizer;

  // Compares treatObjective, both members of mapping, eso, integrator and
  // optimizer; skips esoPtr.
  bool operator==(const StageInput& other) const;
  bool operator!=(const StageInput& other) const { return !(*this == other); }
};

// Per-point result files.
struct TEVO_API CallbackInput {
  // Write a result file each time the solver asks for the objective at a
  // new point: user_output_iteration_0000.json, 0001, ... Each file is
  // written whole or not at all (a hidden temporary file beside it, flushed
  // to the disk, then renamed over the file of that name): a file that
  // cannot be written, for example on a full disk, is reported on channel 0
  // and leaves a file of that name from an earlier run as it was.
  bool logFullOutput = false;
  // Directory of those files; required when logFullOutput is set.
  std::string path;

  // Compares both members.
  bool operator==(const CallbackInput& other) const;
  bool operator!=(const CallbackInput& other) const { return !(*this == other); }
};

// Step-control constants of the Lumo integrator; unset leaves the
// integrator's own value.
struct TEVO_API LumoStepControlInput {
  std::optional<double> orderDependentDivisor;
  std::optional<double> orderIndependentDivisor;
  std::optional<double> orderDependentSafety;
  std::optional<double> orderIndependentSafety;
};

struct TEVO_API LinearSolverInput {
  enum SolverType : int { MA28 = 0, KLU = 1 };

  SolverType solverType = KLU;
};

struct TEVO_API NonLinearSolverInput {
  enum SolverType : int { NLEQ1S = 0, CMINPACK = 1 };

  SolverType solverType = CMINPACK;
  double tolerance = 1e-10;
};

// Consistent initialization of the model.
struct TEVO_API DaeInitializationInput {
  enum DaeInitializationType : int { NO = 0, FULL = 1, BLOCK = 2, FMI = 3 };

  DaeInitializationType daeInitializationType = BLOCK;
  LinearSolverInput linSolver;
  NonLinearSolverInput nonLinSolver;
  // Largest residual accepted after the initialization. A larger residual
  // of the algebraic equations is warned about; the stage fails instead,
  // since its algebraic states were not made consistent, where an
  // equation's residual reaches 1000 times the larger of this tolerance,
  // the machine precision and the round-off of the equation's terms
  // (machine precision times the sum over its variables of |derivative|
  // times |value|, so that an exact root of an equation in large units,
  // 1e9 (z^2 - 2) with its residual of 4.4e-7, is only warned about). The
  // failure names the equation, its residual and its variables' values.
  double maximumErrorTolerance = 1e-10;
};

// Integrator choice and options for all stages.
struct TEVO_API IntegratorInput {
  enum IntegratorType : int { LUMO = 0, LIMEX = 1, IDAS = 2 };
  enum IntegrationOrder : int {
    ZEROTH = 0,
    FIRST_FORWARD = 1,
    FIRST_REVERSE = 2,
    SECOND_REVERSE = 3
  };
  enum LumoSensitivityStrategy : int {
    NO_SENSITIVITIES = 0,
    FAST_SENSITIVITIES = 1,
    ERROR_CONTROLLED_SENSITIVITIES = 2
  };

  // Option name to value, each value as text; blanks around a name or a
  // value are no part of it. Each integrator reads the names of its own rows
  // below; it ignores any other name, and the input conversion warns about
  // it on channel 0. A number is read whole ("1e-8";
  // text after it, as in "1e-8 s" or "1,5", is refused with a message).
  //
  //   integrator  option                           default      range
  //   LUMO        "relative tolerance"             1e-5         > 0
  //               "absolute tolerance"             1e-5         > 0
  //                 error weight of each state: rtol |x| + atol
  //               "initial stepsize"               1e-3         > 0
  //                 the first step of each step between grid points, in
  //                 normalised time: a fraction of the stage's duration (of
  //                 its interval, where controls of several grids cut the
  //                 stage into intervals)
  //               "timeout"                        0            any number
  //                 wall-clock seconds one step between grid points may
  //                 take; one that took longer fails the integration;
  //                 0 or below: no limit
  //               lumoStepControl (below, members, not options): the
  //                 step-size factor q = s2 (s1 e)^(1/(j+1)) of column j
  //                 and error e, kept within [d, 1/d], d = d2 d1^(1/(j+1))
  //                 orderDependentDivisor   d1   0.1     > 0
  //                 orderIndependentDivisor d2   0.25    > 0
  //                 orderDependentSafety    s1   1.65    > 0
  //                 orderIndependentSafety  s2   1.08    > 0
  //               lumoSensitivityStrategy (below, a member, not an option):
  //                 FAST_SENSITIVITIES (default): the sensitivities follow
  //                 the states' steps outside the error test; from a
  //                 start at rest (a steady state under its steady
  //                 controls) those steps grow unchecked and the
  //                 sensitivities can be percents off at any tolerance;
  //                 ERROR_CONTROLLED_SENSITIVITIES: they take part in it,
  //                 with the states' tolerances, for more residual calls
  //                 (README, "Sensitivities from a start at rest");
  //                 NO_SENSITIVITIES: none, refused for every order but
  //                 ZEROTH
  //   IDAS        "relative tolerance"             1e-6         >= 0
  //               "absolute tolerance"             1e-6         >= 0
  //                 not both 0: a value needs an error weight
  //               "sensitivity relative tolerance" the states'  >= 0
  //               "sensitivity absolute tolerance" the states'  >= 0
  //                 not both 0 (a missing one counts as the states')
  //                 of the sensitivities in the error test (the absolute
  //                 one for every parameter's)
  //               "sensitivity error control"      "on"         "on" or "off"
  //                 whether the sensitivities take part in the error test
  //                 (those of differential states: the sensitivities of
  //                 algebraic states follow from them and are not tested
  //                 themselves)
  //               "forward sensitivity method"     "staggered"  "staggered" or
  //                 "simultaneous": the sensitivities corrected after the
  //                 states, or together with them; acts only with
  //                 "sensitivity error control" "off" (IDAS's sensitivity
  //                 module). With it "on" the sensitivities are states of
  //                 one IDAS system, corrected with the states by a Newton
  //                 iteration of Tevo's own, and the value is checked but
  //                 has no effect
  //
  // Set the integrator's tolerances well below the optimizer's. Every
  // objective, constraint and gradient the optimizer sees carries the
  // integration error: the optimum is no more accurate than the integration,
  // and an optimizer asked for more than that error allows takes many more
  // iterations or stops at its acceptable level (result flag NOT_OPTIMAL).
  // Lumo's defaults (1e-5) are far above Ipopt's default tol (1e-8).
  std::map<std::string, std::string> integratorOptions;
  LumoStepControlInput lumoStepControl;
  LumoSensitivityStrategy lumoSensitivityStrategy = FAST_SENSITIVITIES;
  IntegratorType type = LUMO;
  // An optimization or a sensitivity integration raises ZEROTH to
  // FIRST_FORWARD.
  IntegrationOrder order = ZEROTH;
  DaeInitializationInput daeInit;
};

// Iterative re-optimization settings.
struct TEVO_API AdaptationOptionsInput {
  enum AdaptiveStrategy : int {
    NOADAPTATION = 0,
    ADAPTATION = 1,
    STRUCTURE_DETECTION = 2,
    ADAPT_STRUCTURE = 3
  };

  double adaptationThreshold = 0.01;
  double intermConstraintViolationTolerance = 0.1;
  // At most Limits::kMaxIntermediatePoints; times the intervals of the
  // stages with path constraints at most
  // Limits::kMaxIntermediatePointsPerCall.
  unsigned numOfIntermPoints = 4;
  AdaptiveStrategy adaptiveStrategy = NOADAPTATION;
};

// Optimizer choice and options, global constraints, adaptation options.
struct TEVO_API OptimizerInput {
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
  enum OptimizationMode : int { Minimize = 0, Maximize = 1 };

  // Option name to value, each value as text; blanks around a name or a
  // value are no part of it. IPOPT, SNOPT and NPSOL refuse a name or value
  // that holds a NUL character (the library would read the text only up to
  // there), as filterSQP refuses one inside a number. IPOPT's "hessian_approximation"
  // "exact" needs IntegratorInput::order SECOND_REVERSE, which gives the
  // Hessian; with a first order the conversion refuses it.
  std::map<std::string, std::string> optimizerOptions;
  // Ipopt: the solver of the list whose library is freely available.
  OptimizerType type = IPOPT;
  // Constraints on variables of the first stage's model. A MULTIPLE_SHOOTING
  // one names a differential state that multiple shooting joins at every
  // stage boundary, without bounds (a join is an equality), with one start
  // multiplier per boundary or none; in another running mode it is refused
  // (README.md, "Chains of stages").
  std::vector<ConstraintInput> globalConstraints;
  AdaptationOptionsInput adaptationOptions;
  OptimizationMode optimizationMode = Minimize;
};

// The whole problem of one call.
struct TEVO_API Input {
  // MULTIPLE_SHOOTING shoots one interval per stage: at the start of each
  // stage after the first, every differential state onto which the mapping
  // of the stage before hands a value becomes a decision variable (started
  // where a first simulation puts it), held to the end of the state it is
  // handed from by a continuity constraint (x -> v joins v's start to x's
  // end). It joins exactly what single shooting hands over, so both pose the
  // same problem: a state the stage gives an INITIAL parameter starts from
  // that parameter, and one the mapping hands nothing onto from its model's
  // start value, joined to nothing. On one stage it is single shooting. For
  // multiple shooting over N intervals, cut the horizon into N stages on the
  // same model, each joined to the next by a mapping:
  //
  //   std::vector<UserInput::StageInput> stages(N);
  //   for (unsigned k = 0; k < N; ++k) {
  //     stages[k].eso.model = "/path/to/libmymodel.so";
  //     stages[k].integrator.duration.value = T / N;
  //     stages[k].integrator.parameters = {u};  // u with its own grid per stage
  //     stages[k].mapping.fullStateMapping = k + 1 < N;
  //     stages[k].treatObjective = k + 1 == N;  // J(T) on the last stage
  //   }
  //   stages.back().optimizer.objective =
  //       UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  //   input.stages = stages;
  //   input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  enum RunningMode : int {
    SIMULATION = 0,
    SINGLE_SHOOTING = 1,
    MULTIPLE_SHOOTING = 2,
    SENSITIVITY_INTEGRATION = 3
  };

  // In time order; stage i's mapping joins it to stage i + 1.
  std::vector<StageInput> stages;
  // Bounds on the sum of all stage durations; the constraint is set up when
  // either bound lies strictly inside (-1e300, 1e300), the other side then
  // open.
  double totalEndTimeLowerBound = -1e300;
  double totalEndTimeUpperBound = 1e300;
  RunningMode runningMode = SINGLE_SHOOTING;
  // After an optimization, integrate once more at the optimum (on the plot
  // grid) and merge the outputs.
  bool finalIntegration = true;
  // Per-call overrides of the file names or paths of the libraries loaded at
  // run time.
  std::map<std::string, std::string> solverLibraryPaths;
  IntegratorInput integratorInput;
  OptimizerInput optimizerInput;
  CallbackInput callback;
};

}  // namespace UserInput
