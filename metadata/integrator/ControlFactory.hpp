#pragma once

#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"

// Builds Controls from the parameter records of a stage's controls and
// time-invariant parameters. The controls, grids and grid durations it makes
// receive the factory's logger; the copies it returns carry that logger on
// the control only.
class ControlFactory : public TevoObject {
public:
  // One control per record, in order: types 1 and 2 through createControl,
  // type 4 through createTimeInvariantControl, other types a default control.
  std::vector<Control> createControls(const std::vector<FactoryInput::ParameterInput>& inputs);
  // One grid per grid record. A continuous control (type 2) with several
  // grid records is merged into joint piecewise-linear runs first and then
  // cut back at the records' boundaries.
  Control createControl(const FactoryInput::ParameterInput& input);
  // One constant grid over the record's first grid record.
  Control createTimeInvariantControl(const FactoryInput::ParameterInput& input);
  // The record with type 1 and every run of neighbouring grid records that
  // contains a piecewise-linear one merged into one piecewise-linear record
  // that joins without a jump.
  FactoryInput::ParameterInput mergeContinuousGrids(const FactoryInput::ParameterInput& input);

private:
  Control createContinuousControl(const FactoryInput::ParameterInput& input);
};
