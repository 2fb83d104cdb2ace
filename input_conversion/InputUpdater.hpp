#pragma once

// Brings the internal input of a call up to date with the result of the run
// before it, so that the next run (a final integration, the next iteration
// of an iterative run) starts where the last one ended:
// - every parameter takes its value at the result, every control its grids
//   with the values and durations the optimizer chose;
// - a stage's point-constraint times (its user grid) keep their relative
//   position within the control-grid segment they lie in while the segments
//   take their new durations;
// - the constraints and the objective take the Lagrange multipliers found;
// - for multiple shooting, the simulated states at the start of every later
//   stage become that stage's initial values.
//
// The stage output lists a control's grids split at every grid boundary of
// every control of the stage (the integration metadata splits them so that
// every grid lies on one integration interval). `updateGrids` joins those
// pieces back into the control's own grids. A split that lies strictly
// inside one of the control's own intervals adds a point that is no grid
// point of the control (and, piecewise constant, repeats the interval's
// value); a split on one of the control's own grid points adds nothing. The
// first is dropped when the pieces are joined, the second is kept.
//
// Every operation returns a new record and changes none of its arguments;
// nothing is logged. A result that does not have the shape of the input it
// is applied to (fewer stages, fewer control pieces than boundaries, ...)
// raises std::invalid_argument instead of being read past its end.

#include <map>
#include <vector>

#include "core/TevoObject.hpp"
#include "input_conversion/FactoryInput.hpp"
#include "input_conversion/TevoOutput.hpp"
#include "metadata/integrator/GridPointTolerance.hpp"

class InputUpdater : public TevoObject {
 public:
  // Absolute end time of a control grid within its stage -> the esoIndex of
  // every control whose grid ends there, in control order. End times closer
  // than kBoundaryTolerance are one boundary, as in the integration metadata.
  using GridBoundaries = std::map<double, std::vector<int>>;

  // The integration metadata's own grid-point tolerance: boundaries the
  // updater joins are the ones the metadata joins.
  static constexpr double kBoundaryTolerance = kGridPointTolerance;

  // A simulation input (problemType 1): its integrator part follows the
  // result. An optimization input (problemType 0): the integrator part of its
  // optimizer input follows the result (the controls of every stage that asks
  // for continuous grids becoming continuous controls first), and its
  // optimizer metadata takes the multipliers. Any other kind: a plain copy.
  // Options, types, tolerances, mappings and models never change.
  FactoryInput::Input updateInput(const FactoryInput::Input& input,
                                  const TevoOutput::Output& output) const;

  // For stages 1 to (number of simulated stages - 1) of the optimizer's
  // integrator part: each initial value of a variable that the simulation
  // has a state of takes that state's first trajectory value (the state at
  // the stage start). The first stage, initial values without a state and
  // states with an empty trajectory change nothing.
  FactoryInput::Input setInitialValuesFromSimulation(const FactoryInput::Input& input,
                                                     const TevoOutput::Output& simulation) const;

  // Every stage of the container with the integrator part of its result
  // stage; a container without stages is itself the one stage.
  FactoryInput::IntegratorMetaDataInput updateIntegratorMetaDataInput(
      const FactoryInput::IntegratorMetaDataInput& container,
      const std::vector<TevoOutput::StageOutput>& stages) const;

  // Duration, initial values, controls and user grid of one stage.
  FactoryInput::IntegratorMetaDataInput updateIntegratorStageInput(
      const FactoryInput::IntegratorMetaDataInput& stage,
      const TevoOutput::IntegratorStageOutput& output) const;

  // The parameter with the record's value and, for a control, its grids
  // rebuilt from the record's pieces. Kind, sensitivity type, bounds and
  // scalings stay.
  FactoryInput::ParameterInput updateParameterInput(const FactoryInput::ParameterInput& parameter,
                                                    const TevoOutput::ParameterOutput& record,
                                                    GridBoundaries boundaries) const;

  // The grids `grids` of the control `esoIndex`, with their settings kept and
  // their time points, values and durations rebuilt from `pieces`, the k-th
  // of which ends at the k-th boundary. `continuous` (a continuous control)
  // keeps the start point of every piece, so that every boundary becomes a
  // grid point.
  std::vector<FactoryInput::ParameterizationGridInput> updateGrids(
      const std::vector<FactoryInput::ParameterizationGridInput>& grids,
      const std::vector<TevoOutput::ParameterGridOutput>& pieces, GridBoundaries boundaries,
      int esoIndex, bool continuous) const;

  // The grid boundaries of the stage's controls.
  GridBoundaries collectGridBoundaries(const FactoryInput::IntegratorMetaDataInput& stage) const;

  // Running sums of the grids' durations, one per grid.
  std::vector<double> cumulativeGridDurations(
      const std::vector<TevoOutput::ParameterGridOutput>& grids) const;

  // Every stage of the container with the optimizer part of its result
  // stage; a container without stages is itself the one stage.
  FactoryInput::OptimizerMetaDataInput updateOptimizerMetaDataInput(
      const FactoryInput::OptimizerMetaDataInput& container,
      const std::vector<TevoOutput::StageOutput>& stages) const;

  // The objective's multiplier, and each constraint's multipliers from the
  // result's points of its variable: all points for a PATH constraint (in
  // the result's order), the point at its time for a POINT constraint, the
  // point at 1 for an ENDPOINT and at 0 for a MULTIPLE_SHOOTING constraint.
  // A constraint of another type with a point of its variable raises
  // std::invalid_argument "unknown constraint type given.".
  FactoryInput::OptimizerMetaDataInput updateOptimizerStageInput(
      const FactoryInput::OptimizerMetaDataInput& stage,
      const TevoOutput::OptimizerStageOutput& output) const;
};
