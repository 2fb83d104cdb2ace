#pragma once

// Pieces of the inputs of whole calls over chains of stages, and the
// comparison of two results of the same chain, for the tests of where a
// stage starts (StartValueCallsTest.cpp, StageInitializationCallsTest.cpp),
// the sensitivities a call records at the end of its last stage, and the
// rows of recorded sensitivities that central differences of whole calls
// check.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace call_test {

// Lumo's default tolerances (relative and absolute 1e-5) on smooth problems
// of unit scale: trajectories agree with their analytic values to this.
constexpr double kTrajectoryTolerance = 1e-5;

// A logger that keeps what a call reports to itself.
inline std::shared_ptr<Logger> quietLogger() {
  return std::make_shared<JournalLogger>();
}

inline UserInput::ParameterInput timeInvariant(const std::string& name, double value,
                                               double lower, double upper) {
  UserInput::ParameterInput p;
  p.name = name;
  p.paramType = UserInput::ParameterInput::TIME_INVARIANT;
  p.value = value;
  p.lowerBound = lower;
  p.upperBound = upper;
  return p;
}

// The start value of a state, without sensitivities.
inline UserInput::ParameterInput initialValue(const std::string& state, double value) {
  UserInput::ParameterInput p;
  p.name = state;
  p.paramType = UserInput::ParameterInput::INITIAL;
  p.value = value;
  p.sensType = UserInput::ParameterInput::NO;
  return p;
}

// The start value of a state as a parameter with sensitivities.
inline UserInput::ParameterInput initialWithSensitivity(const std::string& state, double value) {
  UserInput::ParameterInput p;
  p.name = state;
  p.paramType = UserInput::ParameterInput::INITIAL;
  p.value = value;
  p.lowerBound = -100.0;
  p.upperBound = 100.0;
  p.sensType = UserInput::ParameterInput::FULL;
  return p;
}

// A piecewise-constant control over the stage, one equal interval per value,
// bounded by [-100, 100].
inline UserInput::ParameterInput piecewiseConstant(const std::string& name,
                                                   const std::vector<double>& values) {
  UserInput::ParameterInput p = timeInvariant(name, values.front(), -100.0, 100.0);
  p.paramType = UserInput::ParameterInput::PROFILE;
  UserInput::ParameterGridInput grid(static_cast<unsigned>(values.size()),
                                     UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = values;
  p.grids = {grid};
  return p;
}

// A constraint on `name` at the stage's end with bounds no value of the
// tests reaches: it only makes the call report on the variable.
inline UserInput::ConstraintInput unboundedEndpoint(const std::string& name) {
  UserInput::ConstraintInput end(name, UserInput::ConstraintInput::ENDPOINT);
  end.lowerBound = -1e3;
  end.upperBound = 1e3;
  return end;
}

// A stage of duration 1 over a Mavo model library or an FMU (at relative
// tolerance 1e-8).
inline UserInput::StageInput stageOver(const std::string& model, bool fmu) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  if (fmu) {
    stage.eso.type = UserInput::EsoInput::FMI;
    stage.eso.relativeFmuTolerance = 1e-8;
  }
  stage.integrator.duration.value = 1.0;
  return stage;
}

// A stage of `duration` over a car model with a cost of time and energy
// (x' = v, v' = u, J' = 1 + u^2 / 2: the kit's car_time_energy and its
// reordered twin; `library` its path), u piecewise constant on `intervals`
// equal intervals in [-10, 10] starting at 0. The last stage brings the car
// to rest at x = 1 and minimises J at its end; an earlier one hands every
// state on by name, whatever index the next model gives it.
inline UserInput::StageInput carToRestStage(const std::string& library, double duration,
                                            unsigned intervals, bool last) {
  UserInput::StageInput stage;
  stage.eso.model = library;
  stage.integrator.duration.value = duration;
  UserInput::ParameterInput u = piecewiseConstant("u", std::vector<double>(intervals, 0.0));
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  stage.integrator.parameters = {u};
  stage.treatObjective = last;
  if (!last) {
    stage.mapping.stateNameMapping = {{"x", "x"}, {"v", "v"}, {"J", "J"}};
    return stage;
  }
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput at("x", UserInput::ConstraintInput::ENDPOINT);
  at.lowerBound = at.upperBound = 1.0;
  UserInput::ConstraintInput rest("v", UserInput::ConstraintInput::ENDPOINT);
  rest.lowerBound = rest.upperBound = 0.0;
  stage.optimizer.constraints = {at, rest};
  return stage;
}

// An optimizer a chain's optimum is checked with, and its options.
struct SolverRow {
  const char* name;
  UserInput::OptimizerInput::OptimizerType type;
  std::map<std::string, std::string> options;
};

// Ipopt and SLSQP at tolerances that place an optimum of order one within
// 1e-6 relative, the problem integrated by Lumo at 1e-10 (tightOptimization).
// SLSQP's step tolerances are those of the conformance set: its defaults
// stop before equality constraints are met to 1e-6.
inline const std::vector<SolverRow>& tightSolvers() {
  static const std::vector<SolverRow> rows = {
      {"Ipopt", UserInput::OptimizerInput::IPOPT, {{"print_level", "0"}, {"tol", "1e-9"}}},
      {"Slsqp",
       UserInput::OptimizerInput::SLSQP,
       {{"print_level", "0"}, {"ftol_rel", "1e-12"}, {"xtol_rel", "1e-12"}, {"maxeval", "1000"}}},
  };
  return rows;
}

// `input` optimized by `solver`, integrated by Lumo at relative and absolute
// tolerance 1e-10, without a final integration.
inline UserInput::Input tightOptimization(UserInput::Input input, const SolverRow& solver) {
  input.finalIntegration = false;
  input.integratorInput.type = UserInput::IntegratorInput::LUMO;
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-10"},
                                             {"relative tolerance", "1e-10"}};
  input.optimizerInput.type = solver.type;
  input.optimizerInput.optimizerOptions = solver.options;
  return input;
}

// A call with a logger of its own; one that gives no stage (a refused input,
// a failed run) throws with what it logged on channel 0.
inline UserOutput::Output runOrThrow(const UserInput::Input& input) {
  auto logger = std::make_shared<JournalLogger>();
  UserOutput::Output result = runTevo(input, logger);
  if (result.stages.size() != input.stages.size())
    throw std::runtime_error("the call gave " + std::to_string(result.stages.size()) +
                             " stages: " + logger->journal->text(kMainLog));
  return result;
}

// d(state)(end of the last stage)/d(parameter) from the last stage's record
// of the parameter (the earlier stages' parameters are carried into it), its
// column `column` in the order of their numbering. Parameters of the same
// name in several stages share one record, the first stage's column first.
inline double endSensitivity(const UserOutput::Output& result, const std::string& parameter,
                      unsigned column, const std::string& state) {
  for (const UserOutput::ParameterOutput& p : result.stages.back().integrator.parameters) {
    if (p.name != parameter || p.grids.empty()) continue;
    const std::vector<UserOutput::FirstSensitivityOutput>& tables =
        p.grids.front().firstSensitivities;
    if (tables.empty() || tables.back().mapParamsCols.size() <= column) break;
    const UserOutput::FirstSensitivityOutput& end = tables.back();
    const auto row = end.mapConstrRows.find(state);
    if (row == end.mapConstrRows.end()) break;
    const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
    // mapParamsCols: column of values -> sensitivity index, in column order.
    auto numbered = end.mapParamsCols.begin();
    std::advance(numbered, column);
    const auto position = static_cast<std::size_t>(numbered->first);
    if (position >= values.size()) break;
    return values[position];
  }
  throw std::runtime_error("the call records no sensitivity of " + state + " with respect to " +
                           parameter);
}

// d(state)(end of the stage)/d(name) from the stage's own record of the
// duration or parameter `name`: its own column, the first of its record.
// NaN, with a failure of the test, where the stage records none.
inline double stageEndSensitivity(const UserOutput::StageOutput& stage, const std::string& name,
                                  const std::string& state) {
  for (const auto* list : {&stage.integrator.durations, &stage.integrator.parameters}) {
    for (const UserOutput::ParameterOutput& p : *list) {
      if (p.name != name || p.grids.empty() || p.grids.front().firstSensitivities.empty())
        continue;
      const UserOutput::FirstSensitivityOutput& end = p.grids.front().firstSensitivities.back();
      const auto row = end.mapConstrRows.find(state);
      if (row == end.mapConstrRows.end() || end.mapParamsCols.empty())
        continue;
      const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
      const auto column = static_cast<std::size_t>(end.mapParamsCols.begin()->first);
      if (column < values.size())
        return values[column];
    }
  }
  ADD_FAILURE() << "no sensitivity of " << state << " with respect to " << name;
  return std::nan("");
}

// The times at which a stage of a result records sensitivities: those of
// its constraints, and its end.
inline std::vector<double> recordedTimes(const UserOutput::StageOutput& stage) {
  std::set<double> times{1.0};
  for (const UserOutput::ConstraintOutput& constraint : stage.optimizer.nonlinearConstraints)
    for (const UserOutput::ConstraintGridOutput& grid : constraint.grids)
      times.insert(grid.timePoints.begin(), grid.timePoints.end());
  return {times.begin(), times.end()};
}

// One row of a Jacobian checked against central differences of whole calls:
// a variable of a stage at a time.
struct RecordedRow {
  unsigned stage;
  double time;
  std::string variable;
};

// The value of `row` in `result` (the times of the stage's grid and of the
// row are the same numbers).
inline double valueAt(const UserOutput::Output& result, const RecordedRow& row) {
  constexpr double kSameTime = 1e-12;
  for (const UserOutput::StateOutput& state : result.stages.at(row.stage).integrator.states) {
    if (state.name != row.variable)
      continue;
    for (std::size_t k = 0; k < state.grid.timePoints.size(); ++k)
      if (std::abs(state.grid.timePoints[k] - row.time) <= kSameTime)
        return state.grid.values[k];
  }
  throw std::runtime_error(row.variable + " has no value at time " + std::to_string(row.time));
}

// Every state of every stage of `repeated` is that of `first`, bit for bit.
inline void expectSameTrajectories(const UserOutput::Output& first,
                                   const UserOutput::Output& repeated) {
  ASSERT_EQ(repeated.stages.size(), first.stages.size());
  for (std::size_t i = 0; i < first.stages.size(); ++i) {
    const std::vector<UserOutput::StateOutput>& states = first.stages[i].integrator.states;
    ASSERT_EQ(repeated.stages[i].integrator.states.size(), states.size());
    for (std::size_t j = 0; j < states.size(); ++j) {
      const UserOutput::StateOutput& again = repeated.stages[i].integrator.states[j];
      EXPECT_EQ(again.name, states[j].name);
      EXPECT_EQ(again.grid.timePoints, states[j].grid.timePoints)
          << "stage " << i << ", " << states[j].name;
      ASSERT_EQ(again.grid.values.size(), states[j].grid.values.size());
      for (std::size_t k = 0; k < states[j].grid.values.size(); ++k)
        EXPECT_EQ(again.grid.values[k], states[j].grid.values[k])
            << "stage " << i << ", " << states[j].name << ", point " << k;
    }
  }
}

}  // namespace call_test
