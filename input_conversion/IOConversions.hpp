#pragma once

// Turns the internal result of a run (TevoOutput::Output) into the public
// result (UserOutput::Output). The internal records carry the computed
// values: trajectories, parameter values and grids, constraint values with
// their multipliers, sensitivities, the optimizer's result. The public input
// of the call supplies what they do not keep or keep in another form: names,
// bounds, enum values, the model's identity, and the order of parameters and
// constraints, which the public result follows.
//
// Every operation returns a new record and changes none of its arguments;
// IOConversions logs nothing. What cannot be converted is raised as
// std::invalid_argument: an internal result with more stages than the input,
// a constraint whose type is outside ConstraintType.

#include <vector>

#include "core/TevoObject.hpp"
#include "input_conversion/TevoOutput.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

// Whether `integrator` asks for adjoints (FIRST_REVERSE) from IDAS, which
// integrates forward sensitivities for every order: the gradients are the
// same, but no adjoint is computed, and the result's adjoint records are
// left empty.
bool forwardSensitivitiesForReverseOrder(const UserInput::IntegratorInput& integrator);

class IOConversions : public TevoObject {
 public:
  IOConversions() = default;

  // The whole result. The integrator's type and order, the optimizer type,
  // the running mode, the total-end-time bounds and the final-integration
  // flag come from `input`; the stages from `output`, one public stage per
  // internal one, each sharing the model object (esoPtr) of its input stage,
  // without adjoint records where the integrator computed none
  // (forwardSensitivitiesForReverseOrder); every history entry is converted
  // the same way and holds no history of its own.
  UserOutput::Output convertOutput(const UserInput::Input& input,
                                   const TevoOutput::Output& output) const;
  // The same, taking the sensitivity tables, trajectories and other vectors
  // over from `output` rather than copying them: a call converts its result
  // once and needs no internal copy of gigabytes of it afterwards. `output`
  // is left without them.
  UserOutput::Output convertOutput(const UserInput::Input& input, TevoOutput::Output&& output) const;
  // Result flag, objective value, intermediate violation and second-order
  // blocks of `output`; the type of `optimizerInput`. The global and linear
  // constraints stay empty.
  UserOutput::OptimizerOutput convertOptimizerOutput(
      const UserInput::OptimizerInput& optimizerInput, const TevoOutput::Output& output) const;
  // SIMULATION, MULTIPLE_SHOOTING and SENSITIVITY_INTEGRATION keep their
  // values; everything else reads SINGLE_SHOOTING.
  UserOutput::Output::RunningMode convertRunningMode(const UserInput::Input& input) const;
  // The flags 0 to 5 keep their values; anything else reads FAILED.
  UserOutput::OptimizerOutput::ResultFlag convertResultFlag(TevoOutput::ResultFlag flag) const;
  // The types 0 to 8 keep their values; anything else reads SNOPT.
  UserOutput::OptimizerOutput::OptimizerType convertOptimizerType(
      UserInput::OptimizerInput::OptimizerType type) const;

  // A copy of `input` in which every later stage also lists the parameters
  // of the earlier stages that have sensitivities (sensType other than NO),
  // as the internal stage records carry them: its own first, then those of
  // stage 0, of stage 1, ... A parameter is not added to a stage that lists
  // one of that name already, both being initial values or both not.
  UserInput::Input completeStageParameters(const UserInput::Input& input) const;

  // One stage: model identity (the FMU tolerance for FMI models only),
  // mapping, treatObjective, integrator and optimizer parts. esoPtr and
  // stageGrid stay empty.
  UserOutput::StageOutput convertStageOutput(const UserInput::StageInput& stage,
                                             const TevoOutput::StageOutput& stageOutput) const;
  UserOutput::MappingOutput convertMappingOutput(const UserInput::MappingInput& mapping) const;
  // Durations (one per internal record, each with the stage duration's
  // bounds and types), states, adjoints, and exactly one parameter per
  // parameter of `stageInput`, in its order, matched by name: an initial
  // value takes the first initial-value record of its name, any other
  // parameter the first record of its name among the controls that no
  // earlier parameter has taken. A parameter without a record of its name
  // is reported from the input alone (name, bounds, types, value, no grids).
  UserOutput::IntegratorStageOutput convertIntegratorStageOutput(
      const UserInput::IntegratorStageInput& stageInput,
      const TevoOutput::IntegratorStageOutput& stageOutput) const;
  // The record's name, value, multiplier and grids with the bounds and types
  // of `parameterInput`. A parameter given without grids whose record has
  // grids (a time-invariant parameter) shows the first one, as one interval;
  // otherwise every grid of the record, each with as many intervals as its
  // time points make. Grid bounds are not reported.
  UserOutput::ParameterOutput convertParameterOutput(
      const UserInput::ParameterInput& parameterInput,
      const TevoOutput::ParameterOutput& record) const;
  // The values of `grid` with the interval count and point bounds of
  // `gridInput`.
  UserOutput::ParameterGridOutput convertParameterGridOutput(
      const UserInput::ParameterGridInput& gridInput,
      const TevoOutput::ParameterGridOutput& grid) const;
  // The first record named `name`; nullptr when there is none.
  const TevoOutput::ParameterOutput* findParameterOutput(
      const std::vector<TevoOutput::ParameterOutput>& records, const std::string& name) const;
  UserOutput::StateOutput convertStateOutput(const TevoOutput::StateOutput& state) const;
  UserOutput::FirstSensitivityOutput convertFirstSensitivityOutput(
      const TevoOutput::FirstSensitivityOutput& sensitivity) const;
  // Objective, custom objectives, and exactly one constraint per constraint
  // of `stageInput`, in its order, from the internal points of its name that
  // fit its type: every point (PATH), the points within 1e-10 of its time
  // (POINT), at time 1.0 (ENDPOINT) or at time 0.0 (MULTIPLE_SHOOTING). The
  // objective, too, takes the internal point only when it is the value of
  // the variable the input names: a stage whose objective does not count
  // records its model's first variable, and its record then holds no point.
  UserOutput::OptimizerStageOutput convertOptimizerStageOutput(
      const UserInput::OptimizerStageInput& stageInput,
      const TevoOutput::OptimizerStageOutput& stageOutput) const;
  // One constraint on one grid of its points, sorted by time, with the
  // bounds, scalings, name and type of `constraintInput`. A point's
  // multiplier is dropped (0) where the optimizer's lower bound differs from
  // the constraint's and the value is not on the constraint's upper bound,
  // and likewise with the two bounds swapped (all within 1e-10).
  UserOutput::ConstraintOutput convertConstraintOutput(
      const UserInput::ConstraintInput& constraintInput,
      std::vector<TevoOutput::ConstraintOutput> points) const;

 private:
  // The conversions of a result, of one without its history (over the
  // completed input), of a stage and of the parts of it that hold vectors,
  // each from a record that is copied (a const `Source`) or taken over.
  template <class Output>
  UserOutput::Output convertAll(const UserInput::Input& input, Output& output) const;
  template <class Output>
  UserOutput::Output convertOneOutput(const UserInput::Input& input,
                                      const UserInput::Input& completed, Output& output) const;
  template <class Stage>
  UserOutput::StageOutput convertStage(const UserInput::StageInput& stage, Stage& stageOutput) const;
  template <class Stage>
  UserOutput::IntegratorStageOutput convertIntegratorStage(
      const UserInput::IntegratorStageInput& stageInput, Stage& stageOutput) const;
  template <class Record>
  UserOutput::ParameterOutput convertParameter(const UserInput::ParameterInput& parameterInput,
                                               Record& record) const;
  template <class Grid>
  UserOutput::ParameterGridOutput convertParameterGrid(const UserInput::ParameterGridInput& gridInput,
                                                       Grid& grid) const;
};
