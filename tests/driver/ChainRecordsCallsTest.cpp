// Whole calls of runTevo on chains whose stages hold parameters that meet
// across stages: under the same name (a control held constant on a later
// stage, sensType NO, as the README's chain example does; an initial value
// given again without sensitivities), or under the same model index with
// other names (a time-invariant parameter of one model and a control or an
// initial value of the next model at its index). A parameter record of a
// stage is the parameter's of that kind and name: it lists the parameters of
// that name in the stage and the earlier ones, and no others.
//
// Each chain runs as a sensitivity integration with Lumo and with IDAS at
// 1e-9. Checked for every stage:
//   - the record of each parameter (of its own, or carried from an earlier
//     stage) lists at the stage's end exactly the sensitivity indices of the
//     parameters of its kind and name in this and the earlier stages;
//   - every table names each of its rows, the stage's path-constrained
//     variable among them, and at the stage's end its objective's variable
//     (a stage records its objective in a sensitivity integration too, at
//     its variable);
//   - every entry of every table of every record, and every entry no table
//     lists (claimed 0), against central differences of the same call.
// The chain numbers the parameters with sensitivities stage after stage, in
// each stage its initial values and then its controls' values, the order in
// which the case lists them.
//
// And Robertson's reaction (y1, y2 differential, y3 = 1 - y1 - y2
// algebraic) with ten time-invariant parameters integrated to t = 1e5: the
// objective's row of every record is the objective's variable's, named so,
// against central differences of the call for k1, and the three rows of
// every column sum to 0 (y1 + y2 + y3 = 1 whatever the parameters).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/derivative_checker/DerivativeChecker.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Values = std::vector<double>;
using Integrator = UserInput::IntegratorInput::IntegratorType;
using ParameterInput = UserInput::ParameterInput;

// Both integrators at 1e-9: central differences of two calls then carry an
// integration error near 1e-9 / kDifferenceStep = 1e-6, and truncation near
// 1e-6.
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kDifferenceTolerance = 1e-5;

enum class Kind { INITIAL, TIME_INVARIANT, PROFILE };

// One parameter of a stage: its values (one per interval of a PROFILE, one
// otherwise) are the case's where it has sensitivities.
struct Param {
  const char* name;
  Kind kind;
  bool sensitive;
  Values values;
};

struct StageSpec {
  const char* model;  // kit model
  std::vector<Param> parameters;
  std::map<std::string, std::string> mapping;  // onto the next stage
  const char* path;                            // a PATH constraint's variable
  const char* objective;                       // the objective's variable
};

struct Chain {
  std::string label;
  std::vector<StageSpec> stages;
};

std::string keyOf(bool initial, const std::string& name) {
  return (initial ? "I:" : "P:") + name;
}

// The values of the parameters with sensitivities, in the chain's
// numbering: stage after stage, the initial values first.
Values chainValues(const Chain& chain) {
  Values values;
  for (const StageSpec& stage : chain.stages)
    for (Kind pass : {Kind::INITIAL, Kind::TIME_INVARIANT})
      for (const Param& p : stage.parameters)
        if (p.sensitive && (p.kind == Kind::INITIAL) == (pass == Kind::INITIAL))
          values.insert(values.end(), p.values.begin(), p.values.end());
  return values;
}

// Per stage, the sensitivity indices of the parameters of each key in that
// stage and the earlier ones.
std::vector<std::map<std::string, std::set<int>>> expectedColumns(const Chain& chain) {
  std::vector<std::map<std::string, std::set<int>>> expected;
  std::map<std::string, std::set<int>> upToHere;
  int next = 0;
  for (const StageSpec& stage : chain.stages) {
    for (Kind pass : {Kind::INITIAL, Kind::TIME_INVARIANT})
      for (const Param& p : stage.parameters) {
        const bool initial = p.kind == Kind::INITIAL;
        if (!p.sensitive || initial != (pass == Kind::INITIAL))
          continue;
        for (std::size_t k = 0; k < p.values.size(); ++k)
          upToHere[keyOf(initial, p.name)].insert(next++);
      }
    expected.push_back(upToHere);
  }
  return expected;
}

ParameterInput parameterOf(const Param& p, std::size_t& next, const Values& v) {
  ParameterInput input;
  input.name = p.name;
  input.lowerBound = -100.0;
  input.upperBound = 100.0;
  input.sensType = p.sensitive ? ParameterInput::FULL : ParameterInput::NO;
  Values values = p.values;
  if (p.sensitive)
    for (double& value : values)
      value = v.at(next++);
  input.value = values.front();
  switch (p.kind) {
    case Kind::INITIAL:
      input.paramType = ParameterInput::INITIAL;
      break;
    case Kind::TIME_INVARIANT:
      input.paramType = ParameterInput::TIME_INVARIANT;
      break;
    case Kind::PROFILE: {
      input.paramType = ParameterInput::PROFILE;
      UserInput::ParameterGridInput grid(static_cast<unsigned>(values.size()),
                                         UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
      grid.values = values;
      input.grids = {grid};
      break;
    }
  }
  return input;
}

UserInput::Input chainInput(const Chain& chain, const Values& v, Integrator integrator) {
  UserInput::Input input;
  std::size_t next = 0;
  for (const StageSpec& spec : chain.stages) {
    UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(spec.model), false);
    // The initial values first, as the chain numbers them.
    for (Kind pass : {Kind::INITIAL, Kind::TIME_INVARIANT})
      for (const Param& p : spec.parameters)
        if ((p.kind == Kind::INITIAL) == (pass == Kind::INITIAL))
          stage.integrator.parameters.push_back(parameterOf(p, next, v));
    stage.mapping.stateNameMapping = spec.mapping;
    UserInput::ConstraintInput path(spec.path, UserInput::ConstraintInput::PATH);
    path.lowerBound = -100.0;
    path.upperBound = 100.0;
    stage.optimizer.constraints = {path};
    stage.optimizer.objective =
        UserInput::ConstraintInput(spec.objective, UserInput::ConstraintInput::ENDPOINT);
    input.stages.push_back(stage);
  }
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.finalIntegration = false;
  return input;
}

Param control(const char* name, Values values) {
  return {name, Kind::PROFILE, true, std::move(values)};
}
Param timeInvariant(const char* name, double value) {
  return {name, Kind::TIME_INVARIANT, true, {value}};
}
Param held(const char* name, double value) {
  return {name, Kind::TIME_INVARIANT, false, {value}};
}
Param initial(const char* name, double value, bool sensitive = true) {
  return {name, Kind::INITIAL, sensitive, {value}};
}

// Models: car (x' = v, v' = u; u at index 2), car_time_energy (x, v, J; u
// at index 3), stage_mix (x' = -a x + b, y' = x - y; a, b at 2, 3),
// energy_xyz (x' = u, y' = u^2, z' = x; u at 3).
const std::map<std::string, std::string> kCarOn = {{"x", "x"}, {"v", "v"}};
const std::map<std::string, std::string> kMixOn = {{"x", "x"}, {"y", "y"}};

std::vector<Chain> chains() {
  return {
      // The README's chain: u free on stage 1, held at 0 on stage 2.
      {"HeldControlAsInTheReadme",
       {{"car", {control("u", {0.3, 0.6, 0.2, 0.5})}, kCarOn, "x", "v"},
        {"car", {held("u", 0.0)}, {}, "x", "v"}}},
      {"HeldControlOnTheLastOfThree",
       {{"car", {control("u", {0.3, 0.6})}, kCarOn, "x", "v"},
        {"car", {control("u", {-0.2, 0.5})}, kCarOn, "v", "x"},
        {"car", {held("u", 0.0)}, {}, "x", "v"}}},
      {"HeldControlBetweenTwo",
       {{"car", {control("u", {0.3, 0.6})}, kCarOn, "x", "v"},
        {"car", {held("u", 0.1)}, kCarOn, "x", "v"},
        {"car", {control("u", {-0.2, 0.5})}, {}, "v", "x"}}},
      // b (index 3 of stage_mix) and u (index 3 of energy_xyz).
      {"TimeInvariantBeforeAControlOfItsIndex",
       {{"stage_mix", {timeInvariant("b", 0.3)}, kMixOn, "x", "y"},
        {"energy_xyz", {control("u", {0.6, -0.2})}, {}, "x", "z"}}},
      // a (index 2 of stage_mix) and the initial value of z (index 2 of
      // energy_xyz).
      {"ControlBeforeAnInitialValueOfItsIndex",
       {{"stage_mix", {timeInvariant("a", 0.5)}, kMixOn, "x", "y"},
        {"energy_xyz", {initial("z", 0.2), control("u", {0.6, -0.2})}, {}, "y", "z"}}},
      // x given again on stage 2, without sensitivities.
      {"InitialValueGivenAgainWithout",
       {{"stage_mix", {initial("x", 1.2), control("a", {0.5, 0.3})}, kMixOn, "x", "y"},
        {"stage_mix", {initial("x", 0.7, false), timeInvariant("b", 0.2)}, {}, "y", "x"}}},
      // u at index 2 of car, at index 3 of car_time_energy.
      {"SameNameAtAnotherIndex",
       {{"car", {control("u", {0.3, 0.6})}, kCarOn, "x", "v"},
        {"car_time_energy", {control("u", {-0.2, 0.5})}, {}, "x", "J"}}},
      // b held on stage 1, free on stage 2; a carried on.
      {"HeldThenFree",
       {{"stage_mix", {control("a", {0.5, 0.3}), held("b", 0.2)}, kMixOn, "x", "y"},
        {"stage_mix", {timeInvariant("b", 0.3)}, {}, "y", "x"}}},
      // All of it over three stages and two models: initial values, controls,
      // time-invariant and held parameters, of the same and of other names,
      // at the same and at other indices.
      {"AllKindsOverThree",
       {{"stage_mix",
         {initial("x", 1.2), control("a", {0.5, 0.3}), held("b", 0.2)},
         kMixOn,
         "x",
         "y"},
        {"energy_xyz", {initial("z", 0.2), timeInvariant("u", 0.4)}, kMixOn, "y", "z"},
        {"stage_mix", {initial("y", 0.1), held("a", 0.4), timeInvariant("b", 0.3)}, {}, "x", "y"}}},
  };
}

struct Case {
  Chain chain;
  Integrator integrator;
  std::string label;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Chain& chain : chains())
    for (Integrator integrator :
         {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS})
      all.push_back(
          {chain, integrator,
           chain.label + (integrator == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas")});
  return all;
}

using call_test::recordedTimes;
using call_test::valueAt;
using Row = call_test::RecordedRow;

class ChainRecords : public ::testing::TestWithParam<Case> {};

TEST_P(ChainRecords, EachRecordListsItsNameAndMatchesCentralDifferences) {
  const Case& c = GetParam();
  const Values values = chainValues(c.chain);
  const UserOutput::Output result =
      call_test::runOrThrow(chainInput(c.chain, values, c.integrator));
  const std::vector<std::map<std::string, std::set<int>>> expected = expectedColumns(c.chain);

  std::vector<Row> rows;
  std::map<std::tuple<unsigned, std::size_t, std::string>, int> rowOf;
  std::vector<derivative_check::Entry> entries;
  for (unsigned s = 0; s < result.stages.size(); ++s) {
    const UserOutput::StageOutput& stage = result.stages[s];
    const StageSpec& spec = c.chain.stages[s];
    const std::vector<double> times = recordedTimes(stage);
    std::set<std::string> listed;
    for (const UserOutput::ParameterOutput& record : stage.integrator.parameters) {
      const std::string key =
          keyOf(record.paramType == UserOutput::ParameterOutput::INITIAL, record.name);
      EXPECT_TRUE(listed.insert(key).second) << "stage " << s << " lists " << key << " twice";
      const auto wanted = expected[s].find(key);
      if (wanted == expected[s].end())
        continue;  // held without sensitivities, and by no earlier stage
      ASSERT_EQ(record.grids.size(), 1u) << "stage " << s << ", " << key;
      const std::vector<UserOutput::FirstSensitivityOutput>& tables =
          record.grids.front().firstSensitivities;
      ASSERT_EQ(tables.size(), times.size()) << "stage " << s << ", " << key;
      // At the stage's end every parameter has entered.
      std::set<int> atEnd;
      for (const auto& column : tables.back().mapParamsCols)
        atEnd.insert(column.second);
      EXPECT_EQ(atEnd, wanted->second) << "stage " << s << ", " << key;
      for (std::size_t i = 0; i < times.size(); ++i) {
        const UserOutput::FirstSensitivityOutput& table = tables[i];
        EXPECT_EQ(table.mapConstrRows.size(), table.values.size())
            << "a row without a name: stage " << s << ", " << key << ", time " << times[i];
        // The path constraint's variable everywhere, the objective's at the
        // end.
        EXPECT_EQ(table.mapConstrRows.count(spec.path), 1u)
            << "stage " << s << ", " << key << ", time " << times[i];
        if (i + 1 == times.size()) {
          EXPECT_EQ(table.mapConstrRows.count(spec.objective), 1u)
              << "stage " << s << ", " << key << ", the objective " << spec.objective;
        }
        for (const auto& name : table.mapConstrRows) {
          const auto position = std::make_tuple(s, i, name.first);
          if (rowOf.find(position) == rowOf.end()) {
            rowOf[position] = static_cast<int>(rows.size());
            rows.push_back({s, times[i], name.first});
          }
          const std::vector<double>& row = table.values.at(static_cast<std::size_t>(name.second));
          // mapParamsCols: column of values -> sensitivity index.
          for (const auto& column : table.mapParamsCols)
            entries.push_back(
                {rowOf[position], column.second, row.at(static_cast<std::size_t>(column.first))});
        }
      }
    }
  }

  const derivative_check::Function simulate = [&](const Values& v) {
    const UserOutput::Output shifted = call_test::runOrThrow(chainInput(c.chain, v, c.integrator));
    Values at;
    for (const Row& row : rows)
      at.push_back(valueAt(shifted, row));
    return at;
  };
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDifferenceTolerance;
  const derivative_check::Report report =
      derivative_check::checkTriplets(simulate, values, entries, options);
  EXPECT_TRUE(report.passed) << report;
}

std::string labelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainRecords, ::testing::ValuesIn(cases()), labelOf);

// ------------------------------------------------------------ the objective's row

// Robertson at its own start to t = 1e5, the objective and the two
// constraints on its three variables in every role. The sensitivities of
// y1 and y3 are of order 1, those of y2 of 1e-6: tight tolerances, so that
// y2's row is known to its scale.
const char* const kRobertsonTolerance = "1e-10";
constexpr double kRobertsonEnd = 1e5;
// dy/dk1 by central differences at k1 +- 1e-5 (of 0.04): truncation near
// 1e-8 relative, integration noise near 1e-10 / 1e-5.
constexpr double kK1Step = 1e-5;
constexpr double kK1Tolerance = 1e-4;
// y1 + y2 + y3 = 1 holds for the sensitivities to the integration's
// accuracy, relative to the largest of them.
constexpr double kConservationTolerance = 1e-6;

struct ObjectiveCase {
  const char* objective;
  const char* first;
  const char* second;
  Integrator integrator;
  std::string label;
};

void PrintTo(const ObjectiveCase& c, std::ostream* os) {
  *os << c.label;
}

UserInput::Input robertson(const ObjectiveCase& c, double k1) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("robertson10"), false);
  stage.integrator.duration.value = kRobertsonEnd;
  const std::vector<std::pair<const char*, double>> parameters = {
      {"k1", k1},  {"k2", 3e7}, {"k3", 1e4}, {"q1", 0.0}, {"q2", 0.0},
      {"q3", 0.0}, {"q4", 0.0}, {"q5", 0.0}, {"q6", 0.0}, {"q7", 0.0}};
  for (const auto& p : parameters) {
    ParameterInput parameter = call_test::timeInvariant(p.first, p.second, -1e9, 1e9);
    stage.integrator.parameters.push_back(parameter);
  }
  stage.optimizer.constraints = {call_test::unboundedEndpoint(c.first),
                                 call_test::unboundedEndpoint(c.second)};
  stage.optimizer.objective =
      UserInput::ConstraintInput(c.objective, UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = c.integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", kRobertsonTolerance},
                                             {"absolute tolerance", kRobertsonTolerance}};
  input.finalIntegration = false;
  return input;
}

class ObjectiveRow : public ::testing::TestWithParam<ObjectiveCase> {};

TEST_P(ObjectiveRow, IsTheObjectivesVariable) {
  const ObjectiveCase& c = GetParam();
  const double k1 = 0.04;
  const UserOutput::Output result = call_test::runOrThrow(robertson(c, k1));
  const UserOutput::StageOutput& stage = result.stages.front();
  const std::set<std::string> variables = {"y1", "y2", "y3"};

  double dObjectiveDk1 = NAN;
  for (const UserOutput::ParameterOutput& record : stage.integrator.parameters) {
    ASSERT_EQ(record.grids.size(), 1u) << record.name;
    const UserOutput::FirstSensitivityOutput& end = record.grids.front().firstSensitivities.back();
    std::set<std::string> named;
    for (const auto& row : end.mapConstrRows)
      named.insert(row.first);
    EXPECT_EQ(named, variables) << record.name;
    ASSERT_EQ(end.values.size(), variables.size()) << record.name;
    ASSERT_EQ(end.mapParamsCols.size(), 1u) << record.name;
    const auto valueOf = [&](const char* variable) {
      return end.values.at(static_cast<std::size_t>(end.mapConstrRows.at(variable))).front();
    };
    const double sum = valueOf("y1") + valueOf("y2") + valueOf("y3");
    const double scale = std::max({1.0, std::fabs(valueOf("y1")), std::fabs(valueOf("y3"))});
    EXPECT_NEAR(sum, 0.0, kConservationTolerance * scale) << record.name;
    if (record.name == "k1")
      dObjectiveDk1 = valueOf(c.objective);
  }

  const derivative_check::Function objectiveAtTheEnd = [&](const Values& v) {
    const UserOutput::Output shifted = call_test::runOrThrow(robertson(c, v.front()));
    return Values{call_test::stateOf(shifted.stages.front(), c.objective).grid.values.back()};
  };
  derivative_check::Options options;
  options.step = kK1Step;
  options.tolerance = kK1Tolerance;
  const derivative_check::Report report =
      derivative_check::checkDense(objectiveAtTheEnd, {k1}, {dObjectiveDk1}, options);
  EXPECT_TRUE(report.passed) << report;
}

std::vector<ObjectiveCase> objectiveCases() {
  std::vector<ObjectiveCase> all;
  const char* const roles[][3] = {{"y2", "y1", "y3"}, {"y3", "y1", "y2"}, {"y1", "y2", "y3"}};
  for (const auto& role : roles)
    for (Integrator integrator :
         {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS})
      all.push_back({role[0], role[1], role[2], integrator,
                     std::string("Objective_") + role[0] +
                         (integrator == UserInput::IntegratorInput::LUMO ? "_Lumo" : "_Idas")});
  return all;
}

std::string objectiveLabel(const ::testing::TestParamInfo<ObjectiveCase>& info) {
  return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Robertson, ObjectiveRow, ::testing::ValuesIn(objectiveCases()),
                         objectiveLabel);

}  // namespace
