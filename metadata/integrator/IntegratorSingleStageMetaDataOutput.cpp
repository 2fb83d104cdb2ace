// The output records of a single stage after an integration: trajectories of
// states and adjoints on the stage grid, the durations, controls and
// user-given initial values with their sensitivities at recorded time points.

#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/GenericEso.hpp"

// A single stage yields a one-element vector, whose only entry carries the integrator output built
// below.
std::vector<TevoOutput::StageOutput> IntegratorSingleStageMetaData::getStageOutputs() {
  std::vector<TevoOutput::StageOutput> outputs(1);
  outputs.front().integrator = getIntegratorStageOutput();
  return outputs;
}

TevoOutput::IntegratorStageOutput IntegratorSingleStageMetaData::getIntegratorStageOutput() {
  TevoOutput::IntegratorStageOutput output;
  std::shared_ptr<GenericEso> eso = getGenericEso();
  // The first record map is copied once, so every control and initial value below reads the same
  // records.
  const std::map<unsigned, TimePointData> records = getTimePointData().front();
  for (const Control& control : controls)
    output.parameters.push_back(control.getOutput(eso, records));
  output.durations = getDurationOutput();
  // Only initial values flagged as user-defined are written out; the others are skipped.
  for (const auto& initial : initialValueParameters)
    if (initial->getIsUserDefined())
      output.initialValues.push_back(initial->getOutput(eso, records));
  output.states = getStatesOutput();
  output.adjoints = getAdjointsOutput();
  return output;
}

// One parameter entry describes all durations: the stage duration is its value, and its one grid
// holds a value per interval duration.
std::vector<TevoOutput::ParameterOutput> IntegratorSingleStageMetaData::getDurationOutput() {
  TevoOutput::ParameterOutput output;
  output.name = "durations";
  output.value = getStageDuration();
  output.esoIndex = 0;
  output.lowerBound = stageDurationParameter->getLowerBound();
  output.upperBound = stageDurationParameter->getUpperBound();
  output.isTimeInvariant = true;
  output.lagrangeMultiplier = 0.0;

  TevoOutput::ParameterGridOutput grid;
  std::vector<int> sensitivityIndices;
  for (const auto& d : intervalDurationParameters) {
    grid.values.push_back(d->getValue());
    grid.lagrangeMultipliers.push_back(d->getLagrangeMultiplier());
    // The indices are collected in the same order as the values, so the sensitivities built from
    // them line up with the grid entry by entry.
    sensitivityIndices.push_back(d->getSensitivityIndex());
  }
  grid.firstSensitivities =
      buildParameterOutputWithSensitivities(getTimePointData().front(), model, sensitivityIndices);
  output.grids.push_back(std::move(grid));
  return {output};
}

std::vector<TevoOutput::StateOutput> IntegratorSingleStageMetaData::getStatesOutput() {
  const int n = model->getNumStates();
  // A negative or zero count gives an empty list, and the index query runs only when there is at
  // least one state.
  std::vector<int> stateIndices(n > 0 ? n : 0);
  if (n > 0)
    model->getStateIndices(n, stateIndices.data());
  std::vector<TevoOutput::StateOutput> outputs;
  outputs.reserve(stateIndices.size());
  // i is the position in the state list, which picks the trajectory; the eso index only gives the
  // name. For example, position 2 with eso index 7 takes its name from variable 7 and entry 2 of
  // each stored vector.
  for (int i = 0; i < n; ++i) {
    TevoOutput::StateOutput state;
    state.name = model->getVariableName(stateIndices[i]);
    state.esoIndex = stateIndices[i];
    state.grid.timePoints = stageGrid;
    state.grid.values = getStateTrajectory(static_cast<unsigned>(i));
    outputs.push_back(std::move(state));
  }
  return outputs;
}

std::vector<TevoOutput::StateGridOutput> IntegratorSingleStageMetaData::getAdjointsOutput() {
  const int n = model->getNumStates();
  std::vector<TevoOutput::StateGridOutput> outputs;
  // Adjoint grids carry no name or index; they follow the state order by position.
  for (int i = 0; i < n; ++i) {
    TevoOutput::StateGridOutput adjoint;
    adjoint.timePoints = stageGrid;
    adjoint.values = getAdjointTrajectory(static_cast<unsigned>(i));
    outputs.push_back(std::move(adjoint));
  }
  return outputs;
}

// The trajectories read the observer's vectors in place: a copy of all
// states per time point for each state made the outputs quadratic in the
// number of states.
std::vector<double> IntegratorSingleStageMetaData::getStateTrajectory(unsigned stateIndex) {
  // Zero-filled, so a time point with no stored vector, or a shorter one, stays 0.0.
  std::vector<double> trajectory(stageGrid.size(), 0.0);
  for (std::size_t t = 0; t < stageGrid.size(); ++t) {
    // t is the position in stageGrid, which is also the key under which the observer stored that
    // point.
    const std::vector<double>* states = observer->findStates(static_cast<unsigned>(t));
    if (states != nullptr && states->size() > stateIndex)
      trajectory[t] = (*states)[stateIndex];
  }
  return trajectory;
}

std::vector<double> IntegratorSingleStageMetaData::getAdjointTrajectory(unsigned stateIndex) {
  std::vector<double> trajectory(stageGrid.size(), 0.0);
  for (std::size_t t = 0; t < stageGrid.size(); ++t) {
    // A time point the reverse pass stored nothing for keeps 0.0.
    const std::vector<double>* values = observer->findAdjoints(static_cast<unsigned>(t));
    if (values != nullptr && values->size() > stateIndex)
      trajectory[t] = (*values)[stateIndex];
  }
  return trajectory;
}
