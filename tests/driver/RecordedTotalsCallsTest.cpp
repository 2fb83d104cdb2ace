// The totals that a call's conversion holds against the per-call limits
// (input_conversion/InputTotals.hpp), against what calls that run record:
// the state values and the sensitivity values found in the UserOutput::Output
// that runTevo returns. Controls on one grid share its points, grids that
// share some points add only the others, a point constraint's time is a
// point of the stage grid, plot points on the grid are not recorded twice.
//
// State values are counted exactly. Sensitivity values are counted as every
// parameter's column at every time point a value is recorded at, an upper
// bound: the control intervals that have not begun yet at a time point
// record nothing there, so a path constraint records about half its count.
//
// Models: controls_sum (x' = the mean of its controls, one state) and
// energy_xyz (x' = u, y' = u^2, z' = x).

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputTotals.hpp"
#include "tevo/Tevo.hpp"

namespace {

using UserInput::ConstraintInput;
using UserInput::ParameterGridInput;

UserInput::ParameterInput controlOn(const std::string& name, unsigned intervals) {
  UserInput::ParameterInput u;
  u.name = name;
  u.lowerBound = 0.0;
  u.upperBound = 2.0;
  u.grids = {ParameterGridInput(intervals, ParameterGridInput::PIECEWISE_CONSTANT)};
  return u;
}

ConstraintInput constraintOn(ConstraintInput::ConstraintType type, double time = 0.0) {
  ConstraintInput constraint("x", type);
  constraint.upperBound = 100.0;
  constraint.timePoint = time;
  return constraint;
}

// One stage of controls_sum with `controls` (name and intervals), the plot
// grid `plot` and the constraints on x, as a sensitivity integration.
UserInput::Input controlsCall(const std::vector<std::pair<std::string, unsigned>>& controls,
                              unsigned plot, std::vector<ConstraintInput> constraints,
                              UserInput::Input::RunningMode mode) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("controls_sum");
  stage.integrator.duration.value = 2.0;
  for (const auto& [name, intervals] : controls)
    stage.integrator.parameters.push_back(controlOn(name, intervals));
  stage.integrator.plotGridResolution = plot;
  stage.treatObjective = false;
  stage.optimizer.constraints = std::move(constraints);
  UserInput::Input input;
  input.runningMode = mode;
  input.stages = {stage};
  input.finalIntegration = false;
  return input;
}

struct TotalsCase {
  const char* name;
  UserInput::Input input;
};

void PrintTo(const TotalsCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<TotalsCase> cases() {
  using Mode = UserInput::Input::RunningMode;
  const auto sensitivities = UserInput::Input::SENSITIVITY_INTEGRATION;
  std::vector<std::pair<std::string, unsigned>> fiveOnOneGrid;
  for (int k = 0; k < 5; ++k) fiveOnOneGrid.push_back({"u" + std::to_string(k), 8});
  const std::vector<std::pair<std::string, unsigned>> sharing = {{"u0", 4}, {"u1", 6}, {"u2", 4}};
  std::vector<TotalsCase> all = {
      {"SeveralControlsOnOneGridAPathConstraint",
       controlsCall(fiveOnOneGrid, 4, {constraintOn(ConstraintInput::PATH)}, sensitivities)},
      {"GridsThatShareSomePointsAPathAndAPointConstraint",
       controlsCall(sharing, 5,
                    {constraintOn(ConstraintInput::PATH), constraintOn(ConstraintInput::POINT, 0.3)},
                    sensitivities)},
      {"GridsThatShareSomePointsAnEndpointConstraint",
       controlsCall(sharing, 7, {constraintOn(ConstraintInput::ENDPOINT)}, sensitivities)},
      {"SubStepsAndAPointConstraint",
       [&] {
         UserInput::Input input = controlsCall(
             sharing, 3,
             {constraintOn(ConstraintInput::PATH), constraintOn(ConstraintInput::POINT, 0.45)},
             sensitivities);
         input.stages[0].integrator.parameters[1].grids[0].pcresolution = 3;
         return input;
       }()},
      {"ASimulationWithPlotPointsBesideTheGrid",
       controlsCall(sharing, 7, {constraintOn(ConstraintInput::PATH)}, Mode::SIMULATION)},
  };
  // A chain: every stage records the sensitivities to the controls of the
  // stages before it too.
  UserInput::Input chain = stage_chain::stageChain(4, stage_chain::Kind::SENSITIVITIES).input;
  all.push_back({"AChainOfStages", chain});
  return all;
}

// The state values of a result.
std::size_t stateValues(const UserOutput::Output& output) {
  std::size_t values = 0;
  for (const UserOutput::StageOutput& stage : output.stages)
    for (const UserOutput::StateOutput& state : stage.integrator.states)
      values += state.grid.values.size();
  return values;
}

// The sensitivity values of a result: those of every grid of every
// parameter (each control grid holds the columns of its own values).
std::size_t sensitivityValues(const UserOutput::Output& output) {
  std::size_t values = 0;
  const auto add = [&values](const std::vector<UserOutput::ParameterOutput>& parameters) {
    for (const UserOutput::ParameterOutput& parameter : parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        for (const UserOutput::FirstSensitivityOutput& record : grid.firstSensitivities)
          for (const std::vector<double>& row : record.values) values += row.size();
  };
  for (const UserOutput::StageOutput& stage : output.stages) {
    add(stage.integrator.durations);
    add(stage.integrator.parameters);
  }
  return values;
}

class RecordedTotals : public ::testing::TestWithParam<TotalsCase> {};

TEST_P(RecordedTotals, AreWhatTheCallRecords) {
  const UserInput::Input& input = GetParam().input;
  // The counts, from the conversion's own stage records and models.
  InputConverter converter;
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  const std::vector<input_checks::StagePoints> points =
      recordedStagePoints(input, converted.integratorInput.integratorMetaData.stages);
  const int shootingStates = input.stages.front().esoPtr->getNumDifferentialVariables();
  const unsigned long long countedStates = input_checks::recordedStateValues(input, points);
  const unsigned long long countedSensitivities =
      input_checks::recordedSensitivityValues(input, points, shootingStates);

  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output output = runTevo(input, logger);
  ASSERT_EQ(output.stages.size(), input.stages.size()) << logger->journal->text(call_test::kMainLog);

  EXPECT_EQ(countedStates, stateValues(output));
  const std::size_t recorded = sensitivityValues(output);
  // An upper bound: at most about twice the record (and a column per
  // time point), where a path constraint records its values while control
  // intervals have yet to begin.
  EXPECT_GE(countedSensitivities, recorded);
  EXPECT_LE(countedSensitivities, 2 * recorded + points.front().grid.size());
}

INSTANTIATE_TEST_SUITE_P(Calls, RecordedTotals, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<TotalsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
