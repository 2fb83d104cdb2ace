// The totals of one call: what legal values add up to over the grids,
// parameters and stages of an input, bounded by the per-call limits of
// UserInput::Limits, and what the call will hold, bounded by its memory
// budget. Each check raises CallTotalAboveLimitException
// (InputRuleExceptions.hpp) naming the total, the fields that add up to it,
// the limit and the largest share, or CallAboveMemoryBudgetException naming
// the estimate, what it is made of and the budget, or returns normally.
//
// The conversion runs the first check before any model is loaded and before
// anything is sized by a grid or a plot grid; the others once every stage's
// model is loaded and its controls are built, before anything is
// integrated.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "model/DeclaredStructure.hpp"
#include "tevo/UserInput.hpp"

namespace input_checks {

// What one stage records at, once its model is loaded and its controls are
// converted: the states of its model and its stage grid, normalised to 0..1
// (every point of every control grid, sub-steps included, joined with the
// point constraints' times, as the integration lays it out). Controls on
// one grid share its points: the stage grid is the union of the grids'
// points, not their sum.
//
// For the sensitivities, what the stage records them with: its converted
// record (controls and time-invariant parameters with their grids, the
// initial values the host gave, the duration), the model variable of each
// of its constraints, of its objective and of the multiple-shooting
// constraints recorded at its end, and the initial values that multiple
// shooting adds to it (name and model variable).
struct StagePoints {
  int states = 0;
  // The model's structure, which sizes what its stage holds besides its
  // records: the nonzeros of dF/d(x, p), the colours of its compressed
  // Jacobian evaluations (each a column of values per equation), its
  // algebraic states, and the largest block of the algebraic equations in
  // their block-triangular order (the consistent initialization solves
  // these with a dense Jacobian).
  unsigned long long nonZeros = 0;
  int jacobianColours = 0;
  int algebraicStates = 0;
  int largestAlgebraicBlock = 0;
  std::vector<double> grid;
  // Valid while the totals are checked; without it the stage records no
  // sensitivities.
  const FactoryInput::IntegratorMetaDataInput* converted = nullptr;
  // One per constraint of Input.stages[k].optimizer.constraints, in order;
  // -1 for a name the model does not have.
  std::vector<int> constraintVariables;
  // The objective's variable; an objective that does not count is recorded
  // all the same, at the model's variable 0.
  int objectiveVariable = 0;
  std::vector<int> shootingVariables;
  std::vector<std::pair<std::string, int>> shootingInitialValues;
};

// The sensitivity values one stage records in the result, and what they
// are made of (for the message of a refusal).
struct SensitivityShare {
  unsigned long long values = 0;
  // Values the stage records at its time points (its rows) and the
  // parameters with sensitivities that can be columns of them.
  unsigned long long rows = 0;
  unsigned long long ownParameters = 0;
  unsigned long long earlierParameters = 0;
  // Its tables, with values or without: one per grid of a parameter (the
  // durations one grid) at every time point that records a value, from the
  // first where a parameter of the stage has entered.
  unsigned long long tables = 0;
  // The rows of those tables, with values or without.
  unsigned long long tableRows = 0;
  // Of the values, those in the tables that the result the host gets lists
  // (all but those of the initial values that multiple shooting adds), and
  // the columns of those tables, each table's columns taken as its values
  // over its rows. A listed column is written in the documents with its
  // parameter's index, each value as a number.
  unsigned long long listedValues = 0;
  unsigned long long listedColumns = 0;
};

// From the record alone, in this order:
//  1. every grid (of the duration and of every parameter, in stage order)
//     within UserInput::Limits::kMaxGridIntervals, every plot grid
//     resolution within kMaxPlotGridResolution and numOfIntermPoints within
//     kMaxIntermediatePoints, with the messages of those value checks;
//  2. the grid intervals of all stages within kMaxIntervalsPerCall (each
//     grid counts: every interval is a decision variable);
//  3. plotGridResolution plus explicitPlotGrid.size() of all stages within
//     kMaxPlotPointsPerCall.
void checkCallTotals(const UserInput::Input& input);

// What the call records, from its stages' points (one entry per stage of
// `input`), in this order:
//  1. for an iterative run, numOfIntermPoints times the stage-grid
//     intervals of the stages with a path constraint within
//     kMaxIntermediatePointsPerCall;
//  2. the state values within kMaxRecordedStateValues (recordedStateValues);
//  3. what the call will hold at its peak (callFootprint) within
//     kCallMemoryBudget, refused with CallAboveMemoryBudgetException, which
//     names the largest part of the estimate and, where the call records
//     sensitivities, the stage that records the most.
void checkRecordedTotals(const UserInput::Input& input, const std::vector<StagePoints>& stages);

// What a call will hold at its peak, with the result text, the trajectory
// tables and the JSON documents of a host that writes them: an estimate
// from what it records, each item at what it was measured to cost in whole
// calls (benchmarks/CallMemory.cpp), so that the shapes that cost a value
// little (many values at one time point, as at a multiple-shooting stage
// end) are not held to what the costliest shape (a path constraint, a few
// values per time point in a table each) costs; and from the structure of
// its models and the solvers the call uses: each stage's model by its
// states, Jacobian nonzeros and colours, the largest integration of one
// stage by its solver (Lumo's sparse LU and its sensitivity columns, IDAS's
// dense n x n matrix), the largest consistent initialization (a dense
// Jacobian over the algebraic states solved at once), and the per-point
// result files where the call writes them.
struct CallFootprint {
  unsigned long long stateValues = 0;
  unsigned long long sensitivityValues = 0;
  // The sensitivity tables of the result, with values or without, and
  // their rows.
  unsigned long long sensitivityTables = 0;
  unsigned long long sensitivityTableRows = 0;
  unsigned long long listedSensitivityValues = 0;
  unsigned long long listedSensitivityColumns = 0;
  // The estimate, in bytes: at least the peak of what the call holds. The
  // heap its runs freed, which the allocator keeps resident beside it, is
  // not counted (UserInput.hpp gives what a call needs with it).
  unsigned long long bytes = 0;
  // What the estimate is made of: the bytes of each part and what it is, in
  // words of the input (a refusal names the largest).
  struct Part {
    unsigned long long bytes = 0;
    std::string what;
  };
  std::vector<Part> parts;
  // The largest part.
  const Part& largestPart() const;
};

CallFootprint callFootprint(const UserInput::Input& input, const std::vector<StagePoints>& stages);

// What the model of stage `stage` declares, before it builds its structure
// (an FMU's model description), against the memory budget: the part of the
// call's estimate that its structure alone sizes (the model and one
// integration of its stage, without sensitivities) must fit, or the
// structure is not built: ModelAboveMemoryBudgetException, naming the
// model, its size and what makes it that large.
void checkDeclaredStructure(const UserInput::Input& input, std::size_t stage,
                            const DeclaredStructure& declared);

// The state values the call records: for every stage, its states times its
// points: the stage grid joined with its plot points (plotGridResolution
// uniform points and the explicit ones; one closer than 1e-10 to a point of
// the stage grid is that point) and its intermediate points.
unsigned long long recordedStateValues(const UserInput::Input& input,
                                       const std::vector<StagePoints>& stages);

// Whether the call computes sensitivities: any running mode but
// SIMULATION, and SIMULATION with the order SECOND_REVERSE.
bool recordsSensitivities(const UserInput::Input& input);

// The sensitivity values the call records, per stage: the values of the
// tables (firstSensitivities) of the durations and parameters of its
// stages' results, counted exactly from the stages' points in time
// proportional to their grid points and parameters
// (InputTotalsSensitivities.cpp says how). The result a host gets lists
// them all, but for the initial values that multiple shooting adds and the
// grids after the first of a time-invariant parameter or an initial value
// given without a grid. Not counted: the tables of the iterations an
// adaptive run keeps in its history, and those of custom objectives.
std::vector<SensitivityShare> recordedSensitivityShares(const UserInput::Input& input,
                                                        const std::vector<StagePoints>& stages);

// Their sum.
unsigned long long recordedSensitivityValues(const UserInput::Input& input,
                                             const std::vector<StagePoints>& stages);

}  // namespace input_checks
