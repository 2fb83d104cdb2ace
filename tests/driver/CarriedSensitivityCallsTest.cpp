// Whole calls of runTevo on chains whose later stages have no control of
// their own (no parameter at all, or INITIAL ones only): the stage's values
// still depend on the earlier stages' parameters, and its record carries
// those parameters with their columns, as it does for a stage with a
// control. Before, the carried record had one grid per grid of the stage's
// first control, so none without one: a user could not read dz/dp0 of such a
// stage at all.
//
// Models (every stage of duration 1):
//   dae:       0 = z - x1 x2 - p1,  x1' = -p0 z,  x2' = x1 - p1 sin(x2)
//   tank:      FMU, h' = q - h, output y = 2 h
//   tank_rate: the same tank with the output rate = h' = q - h
// Chains (the first stage's parameters: p0 a control on 4 intervals, or the
// unit's inflow q; the last stage constrains z, or rate, on its path and at
// its middle, so that it records at 0, 1/2 and 1):
//   DaeLaterWithout:      dae -> dae, x1 and x2 handed over.
//   DaeLaterInitialOnly:  dae -> dae, x1 handed over, x2(0) INITIAL.
//   DaeMiddleWithout:     dae -> dae -> dae, the middle stage without
//                         parameters or constraints, the last without
//                         parameters.
//   DaeMiddleWithoutLastOwn: the same, the last stage with p1 of its own.
//   UnitLaterWithout:     tank (q) -> tank_rate, h handed over.
// Every table of every later stage's records (the carried parameters' and
// the stage's own) is checked against central differences of the same call,
// row by row (the recorded variables at the table's time).
// And the record carried into a stage without a control has the shape it has
// where that stage holds a control that changes nothing (p1 at the model's
// value): the same grids, tables, rows and columns, the same values to the
// integration's accuracy. A stage whose only parameter is that p1 held
// constant (sensType NO, as the README shows for holding a control) gets
// the records it gets without a parameter, checked against central
// differences as well.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/derivative_checker/DerivativeChecker.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using Parameter = UserInput::ParameterInput;
using Values = std::vector<double>;
using Units = std::function<std::string(const std::string&)>;
using Integrator = UserInput::IntegratorInput::IntegratorType;

// Both integrators at 1e-9: the central differences of two simulations then
// carry an integration error near 1e-9 / kDifferenceStep = 1e-6, and
// truncation near 1e-6.
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kDifferenceTolerance = 1e-5;
// A sensitivity integrated with one column more or less (the twin's control)
// differs by the integration's error.
constexpr double kTwinTolerance = 1e-7;

UserInput::Input withIntegrator(UserInput::Input input, Integrator integrator,
                                UserInput::Input::RunningMode mode) {
  input.integratorInput.type = integrator;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  input.runningMode = mode;
  input.finalIntegration = false;
  return input;
}

UserInput::StageInput kitStage(const char* model) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath(model), false);
  stage.treatObjective = false;
  return stage;
}

// The stage constrains `variable` on its grid (a path constraint) and in its
// middle (a point constraint, whose time joins the grid); without a control
// of its own the stage's grid is its start, that point and its end.
void constrain(UserInput::StageInput& stage, const std::string& variable) {
  UserInput::ConstraintInput path(variable, UserInput::ConstraintInput::PATH);
  UserInput::ConstraintInput middle(variable, UserInput::ConstraintInput::POINT);
  middle.timePoint = 0.5;
  for (UserInput::ConstraintInput* c : {&path, &middle}) {
    c->lowerBound = -100.0;
    c->upperBound = 100.0;
  }
  stage.optimizer.constraints = {path, middle};
}

UserInput::Input chainOf(std::vector<UserInput::StageInput> stages, const std::string& objective) {
  UserInput::StageInput& last = stages.back();
  last.treatObjective = true;
  last.optimizer.objective =
      UserInput::ConstraintInput(objective, UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = std::move(stages);
  return input;
}

// What the last stage holds besides its constraints: no parameter, a
// control that changes nothing (p1 at the model's value, with
// sensitivities), or p1 at that value held constant (sensType NO).
enum class LaterOwn { NOTHING, NEUTRAL_CONTROL, CONSTANT };

// The model's value of dae's p1.
constexpr double kDaeP1 = 0.2;

UserInput::StageInput daeWithControl(const Values& v) {
  UserInput::StageInput stage = kitStage("dae");
  stage.integrator.parameters = {call_test::piecewiseConstant("p0", {v[0], v[1], v[2], v[3]})};
  stage.mapping.stateNameMapping = {{"x1", "x1"}, {"x2", "x2"}};
  return stage;
}

// A later dae stage holding `own`.
UserInput::StageInput laterDae(LaterOwn own) {
  UserInput::StageInput stage = kitStage("dae");
  if (own == LaterOwn::NEUTRAL_CONTROL)
    stage.integrator.parameters = {call_test::timeInvariant("p1", kDaeP1, 0.0, 1.0)};
  if (own == LaterOwn::CONSTANT) {
    UserInput::ParameterInput p1 = call_test::timeInvariant("p1", kDaeP1, 0.0, 1.0);
    p1.sensType = UserInput::ParameterInput::NO;
    stage.integrator.parameters = {p1};
  }
  constrain(stage, "z");
  return stage;
}

UserInput::Input daeLaterWithout(const Units&, const Values& v, LaterOwn own) {
  return chainOf({daeWithControl(v), laterDae(own)}, "x2");
}

UserInput::Input daeLaterInitialOnly(const Units&, const Values& v, LaterOwn own) {
  UserInput::StageInput first = daeWithControl(v);
  first.mapping.stateNameMapping = {{"x1", "x1"}};
  UserInput::StageInput second = laterDae(own);
  second.integrator.parameters.push_back(call_test::initialWithSensitivity("x2", v[4]));
  return chainOf({first, second}, "x2");
}

UserInput::Input daeMiddleWithout(const Units&, const Values& v, LaterOwn own) {
  UserInput::StageInput middle = kitStage("dae");
  middle.mapping.stateNameMapping = {{"x1", "x1"}, {"x2", "x2"}};
  return chainOf({daeWithControl(v), middle, laterDae(own)}, "x2");
}

UserInput::Input daeMiddleWithoutLastOwn(const Units&, const Values& v, LaterOwn) {
  UserInput::StageInput middle = kitStage("dae");
  middle.mapping.stateNameMapping = {{"x1", "x1"}, {"x2", "x2"}};
  UserInput::StageInput last = laterDae(LaterOwn::NOTHING);
  last.integrator.parameters = {call_test::timeInvariant("p1", v[4], 0.0, 1.0)};
  return chainOf({daeWithControl(v), middle, last}, "x2");
}

UserInput::Input unitLaterWithout(const Units& units, const Values& v, LaterOwn) {
  UserInput::StageInput first = call_test::stageOver(units("tank"), true);
  first.treatObjective = false;
  first.integrator.parameters = {call_test::timeInvariant("q", v[0], -10.0, 10.0)};
  first.mapping.stateNameMapping = {{"h", "h"}};
  UserInput::StageInput second = call_test::stageOver(units("tank_rate"), true);
  constrain(second, "rate");
  return chainOf({first, second}, "h");
}

struct Case {
  std::string label;
  Integrator integrator;
  std::function<UserInput::Input(const Units&, const Values&, LaterOwn)> build;
  Values values;
  // The stages whose records are checked.
  std::vector<unsigned> stages;
  // Whether the chain has twins with p1 in its last stage, a control or a
  // constant (the unit's only input is the first stage's parameter, whose
  // record a parameter of the same variable would share).
  bool hasTwin;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

std::vector<Case> cases() {
  const Values p0 = {0.3, 0.6, 0.2, 0.5};
  const Values p0x2 = {0.3, 0.6, 0.2, 0.5, 0.4};
  const Values p0p1 = {0.3, 0.6, 0.2, 0.5, 0.3};
  std::vector<Case> all;
  for (Integrator integrator :
       {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS}) {
    const std::string suffix = integrator == UserInput::IntegratorInput::LUMO ? "Lumo" : "Idas";
    all.push_back({"DaeLaterWithout" + suffix, integrator, daeLaterWithout, p0, {1}, true});
    all.push_back(
        {"DaeLaterInitialOnly" + suffix, integrator, daeLaterInitialOnly, p0x2, {1}, true});
    all.push_back({"DaeMiddleWithout" + suffix, integrator, daeMiddleWithout, p0, {1, 2}, true});
    all.push_back({"DaeMiddleWithoutLastOwn" + suffix,
                   integrator,
                   daeMiddleWithoutLastOwn,
                   p0p1,
                   {1, 2},
                   false});
    all.push_back({"UnitLaterWithout" + suffix, integrator, unitLaterWithout, {0.8}, {1}, false});
  }
  return all;
}

using call_test::recordedTimes;
using call_test::valueAt;
using Row = call_test::RecordedRow;

// The name of the parameter that `own` adds to the last stage held constant:
// its record has no sensitivities to check.
std::string constantOf(LaterOwn own) {
  return own == LaterOwn::CONSTANT ? "p1" : "";
}

// Every row of every table of the checked stages' records (but the record
// of the last stage's parameter named `constant`), and its entries: the
// chain numbers the parameters of all stages one after the other, the same
// order as the case's values.
void collect(const UserOutput::Output& result, const Case& c, const std::string& constant,
             std::vector<Row>& rows, std::vector<derivative_check::Entry>& entries) {
  for (unsigned s : c.stages) {
    const UserOutput::StageOutput& stage = result.stages.at(s);
    const std::vector<double> times = recordedTimes(stage);
    std::map<std::pair<std::size_t, std::string>, int> rowOf;
    for (std::size_t i = 0; i < times.size(); ++i) {
      // Every parameter's first table names the stage's rows at that time.
      for (const UserOutput::ParameterOutput& record : stage.integrator.parameters) {
        if (s + 1 == result.stages.size() && record.name == constant)
          continue;
        ASSERT_EQ(record.grids.size(), 1u) << "stage " << s << ", " << record.name;
        const std::vector<UserOutput::FirstSensitivityOutput>& tables =
            record.grids.front().firstSensitivities;
        ASSERT_EQ(tables.size(), times.size()) << "stage " << s << ", " << record.name;
        const UserOutput::FirstSensitivityOutput& table = tables[i];
        for (const auto& name : table.mapConstrRows) {
          const auto key = std::make_pair(i, name.first);
          if (rowOf.find(key) == rowOf.end()) {
            rowOf[key] = static_cast<int>(rows.size());
            rows.push_back({s, times[i], name.first});
          }
          const std::vector<double>& values =
              table.values.at(static_cast<std::size_t>(name.second));
          // mapParamsCols: column of values -> sensitivity index.
          for (const auto& column : table.mapParamsCols)
            entries.push_back(
                {rowOf[key], column.second, values.at(static_cast<std::size_t>(column.first))});
        }
      }
    }
  }
}

class CarriedSensitivity : public fmutest::FmuDirectoryTest,
                           public ::testing::WithParamInterface<Case> {
 protected:
  // Every checked stage's records of the chain whose last stage holds
  // `own` against central differences of the same call.
  void checkAgainstCentralDifferences(LaterOwn own);
};

void CarriedSensitivity::checkAgainstCentralDifferences(LaterOwn own) {
  const Case& c = GetParam();
  const Units units = [this](const std::string& unit) { return copyFixture(unit); };
  const UserInput::Input input = withIntegrator(c.build(units, c.values, own), c.integrator,
                                                UserInput::Input::SENSITIVITY_INTEGRATION);
  const UserOutput::Output result = call_test::runOrThrow(input);
  EXPECT_EQ(call_test::runOrThrow(input).stages, result.stages) << "the same input twice";

  std::vector<Row> rows;
  std::vector<derivative_check::Entry> entries;
  collect(result, c, constantOf(own), rows, entries);
  // Every parameter of the first stage reaches every checked stage.
  std::set<int> columns;
  for (const derivative_check::Entry& e : entries)
    columns.insert(e.col);
  EXPECT_EQ(columns.size(), c.values.size());

  // The same call at shifted values: a simulation would not step through
  // the point constraint's time.
  const derivative_check::Function simulate = [&](const Values& v) {
    const UserOutput::Output simulated = call_test::runOrThrow(withIntegrator(
        c.build(units, v, own), c.integrator, UserInput::Input::SENSITIVITY_INTEGRATION));
    Values values;
    for (const Row& row : rows)
      values.push_back(valueAt(simulated, row));
    return values;
  };
  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDifferenceTolerance;
  const derivative_check::Report report =
      derivative_check::checkTriplets(simulate, c.values, entries, options);
  EXPECT_TRUE(report.passed) << report;
}

TEST_P(CarriedSensitivity, LaterStagesReportTheEarlierColumns) {
  checkAgainstCentralDifferences(LaterOwn::NOTHING);
}

// Every record of the last stage of `result` against the record of the same
// name in the last stage of `twin`: the same grids, tables, rows and
// columns, the same values to the integration's accuracy.
void expectRecordsAsInTwin(const UserOutput::Output& result, const UserOutput::Output& twin) {
  const UserOutput::StageOutput& last = result.stages.back();
  const UserOutput::StageOutput& beside = twin.stages.back();
  for (const UserOutput::ParameterOutput& record : last.integrator.parameters) {
    const auto same = std::find_if(
        beside.integrator.parameters.begin(), beside.integrator.parameters.end(),
        [&](const UserOutput::ParameterOutput& other) { return other.name == record.name; });
    ASSERT_NE(same, beside.integrator.parameters.end()) << record.name;
    ASSERT_EQ(record.grids.size(), same->grids.size()) << record.name;
    for (std::size_t g = 0; g < record.grids.size(); ++g) {
      const auto& tables = record.grids[g].firstSensitivities;
      const auto& twinTables = same->grids[g].firstSensitivities;
      ASSERT_EQ(tables.size(), twinTables.size()) << record.name;
      for (std::size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(tables[i].mapConstrRows, twinTables[i].mapConstrRows) << record.name << i;
        EXPECT_EQ(tables[i].mapParamsCols, twinTables[i].mapParamsCols) << record.name << i;
        ASSERT_EQ(tables[i].values.size(), twinTables[i].values.size()) << record.name << i;
        for (std::size_t r = 0; r < tables[i].values.size(); ++r) {
          ASSERT_EQ(tables[i].values[r].size(), twinTables[i].values[r].size());
          for (std::size_t k = 0; k < tables[i].values[r].size(); ++k)
            EXPECT_NEAR(tables[i].values[r][k], twinTables[i].values[r][k], kTwinTolerance)
                << record.name << ", table " << i << ", row " << r << ", column " << k;
        }
      }
    }
  }
  // The twin's stage lists its own p1 besides; the stage lists what the twin
  // lists but that one.
  EXPECT_EQ(last.integrator.parameters.size() + 1, beside.integrator.parameters.size());
}

// The carried records of a stage without a control against those of its
// twins: one whose control changes nothing, one that holds that control
// constant.
class CarriedShape : public CarriedSensitivity {
 protected:
  UserOutput::Output run(LaterOwn own) {
    const Case& c = GetParam();
    const Units units = [this](const std::string& unit) { return copyFixture(unit); };
    return call_test::runOrThrow(withIntegrator(c.build(units, c.values, own), c.integrator,
                                                UserInput::Input::SENSITIVITY_INTEGRATION));
  }
};

TEST_P(CarriedShape, CarriedRecordsHaveTheShapeTheyHaveBesideAControl) {
  expectRecordsAsInTwin(run(LaterOwn::NOTHING), run(LaterOwn::NEUTRAL_CONTROL));
}

TEST_P(CarriedShape, AConstantParameterLeavesTheCarriedRecordsAsWithoutOne) {
  expectRecordsAsInTwin(run(LaterOwn::NOTHING), run(LaterOwn::CONSTANT));
}

TEST_P(CarriedShape, CarriedRecordsBesideAConstantParameterMatchCentralDifferences) {
  checkAgainstCentralDifferences(LaterOwn::CONSTANT);
}

std::string labelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

std::vector<Case> twinCases() {
  std::vector<Case> twins;
  for (const Case& c : cases())
    if (c.hasTwin)
      twins.push_back(c);
  return twins;
}

INSTANTIATE_TEST_SUITE_P(Chains, CarriedSensitivity, ::testing::ValuesIn(cases()), labelOf);
INSTANTIATE_TEST_SUITE_P(Chains, CarriedShape, ::testing::ValuesIn(twinCases()), labelOf);

}  // namespace
