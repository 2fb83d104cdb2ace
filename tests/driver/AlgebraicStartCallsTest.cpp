// Whole calls of runTevo whose constraints read an algebraic state (a DAE's
// algebraic variable, an FMU output) from the start of a stage on. The
// integrators make the algebraic rows of the start sensitivities consistent
// (Lumo solves the differentiated algebraic equations, IDAS its initial
// condition calculation); what a stage records at its time point 0, and what
// the optimizer reads there, must be those rows too, in the first stage and
// in a later one, for the stage's own parameters and the earlier stages'.
//
// Models (every stage of duration 1):
//   dae:       0 = z - x1 x2 - p1,  x1' = -p0 z,  x2' = x1 - p1 sin(x2)
//   decay:     x' = -p x
//   tank:      FMU, h' = q - h, output y = 2 h
//   tank_rate: the same tank with the output rate = h' = q - h
// At a stage's start z(0) = x1(0) x2(0) + p1, so dz(0)/dx1(0) = x2(0) and
// dz(0)/dp1 = 1; rate(0) = q - h(0), so drate(0)/dq = 1 and
// drate(0)/dh(0) = -1. Before, the record of time point 0 held the rows the
// integrator started from before it made them consistent: 0 for each of
// these.
//
// Shapes (the path constraint on the algebraic state of the last stage, its
// values and sensitivities at every time point checked against central
// differences of simulations of the same chain):
//   DaeFirstStage:  dae with x1(0) INITIAL, p1 time-invariant and p0 a
//                   control on 4 intervals.
//   DaeLaterStage:  decay (p) hands x over as x1 to dae with x2(0) INITIAL,
//                   p1 time-invariant and p0 a control on 2 intervals.
//   UnitFirstStage: tank_rate with h(0) INITIAL and q a control on 2
//                   intervals.
//   UnitLaterStage: tank (q) hands h over to tank_rate with q a control on
//                   2 intervals.
// And an optimization whose constraint reads z at the stage start:
//   min x1(1) over p1 in [0, 2] s.t. z(0) = 0.5 + p1 <= 0.9, where x1(1)
//   falls as p1 grows: p1* = 0.4. With dz(0)/dp1 recorded as 0, SLSQP
//   stopped at p1 = 0.378 and reported NOT_OPTIMAL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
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

using Values = std::vector<double>;

// Both integrators at 1e-9: the central differences of two simulations then
// carry an integration error near 1e-9 / kDifferenceStep = 1e-6, and
// truncation near 1e-6 on the nonlinear dae; the worst entry seen differs by
// 9e-7 relative.
const char* const kIntegrationTolerance = "1e-9";
constexpr double kDifferenceStep = 1e-3;
constexpr double kDifferenceTolerance = 1e-5;
// Values of unit scale integrated at 1e-9, from two calls or against the
// equations at the start.
constexpr double kValueTolerance = 1e-8;
// SLSQP's own stopping tolerance bounds an optimum it reports.
constexpr double kOptimumTolerance = 1e-6;
// Time points of the path constraint and of the trajectories are the same
// grid points.
constexpr double kSameTime = 1e-12;

enum class Integrator { LUMO, IDAS_IN_ERROR_TEST, IDAS_MODULE };

const char* nameOf(Integrator integrator) {
  switch (integrator) {
    case Integrator::LUMO:
      return "Lumo";
    case Integrator::IDAS_IN_ERROR_TEST:
      return "IdasInErrorTest";
    case Integrator::IDAS_MODULE:
      return "IdasModule";
  }
  return "";
}

UserInput::Input withIntegrator(UserInput::Input input, Integrator integrator,
                                UserInput::Input::RunningMode mode) {
  input.integratorInput.type = integrator == Integrator::LUMO ? UserInput::IntegratorInput::LUMO
                                                              : UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"relative tolerance", kIntegrationTolerance},
                                             {"absolute tolerance", kIntegrationTolerance}};
  if (integrator == Integrator::IDAS_MODULE)
    input.integratorInput.integratorOptions["sensitivity error control"] = "off";
  input.runningMode = mode;
  input.finalIntegration = false;
  return input;
}

// The last stage constrains `algebraic` on its whole grid and minimises
// `objective` at its end; the earlier ones count no objective.
UserInput::Input chainOf(std::vector<UserInput::StageInput> stages, const std::string& algebraic,
                         const std::string& objective) {
  for (UserInput::StageInput& stage : stages)
    stage.treatObjective = false;
  UserInput::StageInput& last = stages.back();
  last.treatObjective = true;
  UserInput::ConstraintInput path(algebraic, UserInput::ConstraintInput::PATH);
  path.lowerBound = -100.0;
  path.upperBound = 100.0;
  last.optimizer.constraints = {path};
  last.optimizer.objective =
      UserInput::ConstraintInput(objective, UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = std::move(stages);
  return input;
}

using Units = std::function<std::string(const std::string&)>;

UserInput::StageInput kitStage(const char* model) {
  return call_test::stageOver(kit_test::libraryPath(model), false);
}

UserInput::Input daeFirstStage(const Units&, const Values& v) {
  UserInput::StageInput stage = kitStage("dae");
  stage.integrator.parameters = {call_test::initialWithSensitivity("x1", v[0]),
                                 call_test::timeInvariant("p1", v[1], -10.0, 10.0),
                                 call_test::piecewiseConstant("p0", {v[2], v[3], v[4], v[5]})};
  return chainOf({stage}, "z", "x2");
}

UserInput::Input daeLaterStage(const Units&, const Values& v) {
  UserInput::StageInput first = kitStage("decay");
  first.integrator.parameters = {call_test::timeInvariant("p", v[0], -10.0, 10.0)};
  first.mapping.stateNameMapping = {{"x", "x1"}};
  UserInput::StageInput second = kitStage("dae");
  second.integrator.parameters = {call_test::initialWithSensitivity("x2", v[1]),
                                  call_test::timeInvariant("p1", v[2], -10.0, 10.0),
                                  call_test::piecewiseConstant("p0", {v[3], v[4]})};
  return chainOf({first, second}, "z", "x2");
}

UserInput::Input unitFirstStage(const Units& units, const Values& v) {
  UserInput::StageInput stage = call_test::stageOver(units("tank_rate"), true);
  stage.integrator.parameters = {call_test::initialWithSensitivity("h", v[0]),
                                 call_test::piecewiseConstant("q", {v[1], v[2]})};
  return chainOf({stage}, "rate", "h");
}

UserInput::Input unitLaterStage(const Units& units, const Values& v) {
  UserInput::StageInput first = call_test::stageOver(units("tank"), true);
  first.integrator.parameters = {call_test::timeInvariant("q", v[0], -10.0, 10.0)};
  first.mapping.stateNameMapping = {{"h", "h"}};
  UserInput::StageInput second = call_test::stageOver(units("tank_rate"), true);
  second.integrator.parameters = {call_test::piecewiseConstant("q", {v[1], v[2]})};
  return chainOf({first, second}, "rate", "h");
}

struct Shape {
  const char* name;
  std::function<UserInput::Input(const Units&, const Values&)> build;
  // The parameters' values, and the name of the parameter record of the
  // last stage that holds each one's column. Parameters of one name (a
  // control's values, a name in several stages) in the order of their
  // numbering: stage by stage, a control's values in grid order.
  Values values;
  std::vector<std::string> records;
  const char* algebraic;
  // Its value at the last stage's start, from the equations above.
  double start;
};

const double kEmHalf = std::exp(-0.5);
const double kEm1 = std::exp(-1.0);

std::vector<Shape> shapes() {
  return {
      {"DaeFirstStage",
       daeFirstStage,
       {1.0, 0.2, 0.3, 0.6, 0.2, 0.5},
       {"x1", "p1", "p0", "p0", "p0", "p0"},
       "z",
       1.0 * 0.5 + 0.2},
      // x1(0) = e^-p.
      {"DaeLaterStage",
       daeLaterStage,
       {0.5, 0.5, 0.2, 0.3, 0.6},
       {"p", "x2", "p1", "p0", "p0"},
       "z",
       kEmHalf * 0.5 + 0.2},
      {"UnitFirstStage", unitFirstStage, {1.0, 0.5, 0.8}, {"h", "q", "q"}, "rate", 0.5 - 1.0},
      // h(0) = q + (1 - q) e^-1 with the first stage's q.
      {"UnitLaterStage",
       unitLaterStage,
       {0.5, 0.7, 0.2},
       {"q", "q", "q"},
       "rate",
       0.7 - (0.5 + 0.5 * kEm1)},
  };
}

struct Case {
  Shape shape;
  Integrator integrator;
  std::string label;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.label;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Shape& shape : shapes())
    for (Integrator integrator :
         {Integrator::LUMO, Integrator::IDAS_IN_ERROR_TEST, Integrator::IDAS_MODULE})
      all.push_back({shape, integrator, std::string(shape.name) + nameOf(integrator)});
  return all;
}

const UserOutput::ConstraintGridOutput& pathOf(const UserOutput::Output& result) {
  const std::vector<UserOutput::ConstraintOutput>& constraints =
      result.stages.back().optimizer.nonlinearConstraints;
  if (constraints.size() != 1 || constraints.front().grids.size() != 1)
    throw std::runtime_error("the last stage reports no grid of its path constraint");
  return constraints.front().grids.front();
}

// The values of `name` in the last stage at the stage times `times`.
Values trajectoryAt(const UserOutput::Output& result, const std::string& name,
                    const std::vector<double>& times) {
  const UserOutput::StateGridOutput& grid = call_test::stateOf(result.stages.back(), name).grid;
  Values values;
  for (double t : times) {
    const auto found = std::find_if(grid.timePoints.begin(), grid.timePoints.end(),
                                    [t](double s) { return std::abs(s - t) <= kSameTime; });
    if (found == grid.timePoints.end())
      throw std::runtime_error(name + " has no value at time " + std::to_string(t));
    values.push_back(grid.values[static_cast<std::size_t>(found - grid.timePoints.begin())]);
  }
  return values;
}

// d(algebraic at path time point i)/d(parameter j) from the last stage's
// parameter records: table i of a record's grid is time point i, its
// columns the parameters of the sensitivity indices it names. A
// parameter's columns that a table lacks are 0 there (a control value that
// has not begun).
std::vector<derivative_check::Entry> reported(const UserOutput::Output& result, const Shape& shape,
                                              std::size_t points) {
  std::vector<derivative_check::Entry> entries;
  for (const UserOutput::ParameterOutput& record : result.stages.back().integrator.parameters) {
    std::vector<int> columns;  // the parameters of this record, in order
    for (std::size_t j = 0; j < shape.records.size(); ++j)
      if (shape.records[j] == record.name)
        columns.push_back(static_cast<int>(j));
    if (columns.empty())
      continue;
    EXPECT_EQ(record.grids.size(), 1u) << record.name;
    if (record.grids.empty())
      continue;
    const std::vector<UserOutput::FirstSensitivityOutput>& tables =
        record.grids.front().firstSensitivities;
    EXPECT_EQ(tables.size(), points) << record.name;
    std::set<int> indices;
    for (const UserOutput::FirstSensitivityOutput& table : tables)
      for (const auto& column : table.mapParamsCols)
        indices.insert(column.second);
    EXPECT_EQ(indices.size(), columns.size()) << record.name << ": sensitivity indices";
    if (indices.size() != columns.size())
      continue;
    for (std::size_t i = 0; i < tables.size() && i < points; ++i) {
      const UserOutput::FirstSensitivityOutput& table = tables[i];
      const auto row = table.mapConstrRows.find(shape.algebraic);
      if (row == table.mapConstrRows.end()) {
        ADD_FAILURE() << record.name << ": table " << i << " has no row " << shape.algebraic;
        continue;
      }
      const std::vector<double>& values = table.values.at(static_cast<std::size_t>(row->second));
      // mapParamsCols: column of values -> sensitivity index.
      for (const auto& column : table.mapParamsCols) {
        const auto position = std::distance(indices.begin(), indices.find(column.second));
        entries.push_back({static_cast<int>(i), columns[static_cast<std::size_t>(position)],
                           values.at(static_cast<std::size_t>(column.first))});
      }
    }
  }
  return entries;
}

class AlgebraicStart : public fmutest::FmuDirectoryTest,
                       public ::testing::WithParamInterface<Case> {};

TEST_P(AlgebraicStart, PathSensitivitiesMatchDifferences) {
  const Case& c = GetParam();
  const Units units = [this](const std::string& unit) { return copyFixture(unit); };
  const UserInput::Input input = withIntegrator(c.shape.build(units, c.shape.values), c.integrator,
                                                UserInput::Input::SENSITIVITY_INTEGRATION);

  // The same input twice: the same records, bit for bit.
  const UserOutput::Output result = call_test::runOrThrow(input);
  const UserOutput::Output again = call_test::runOrThrow(input);
  EXPECT_EQ(again.stages.back().integrator.parameters, result.stages.back().integrator.parameters);

  const UserOutput::ConstraintGridOutput& path = pathOf(result);
  ASSERT_GE(path.timePoints.size(), 2u);
  ASSERT_EQ(path.timePoints.front(), 0.0);
  // The recorded start is consistent: the value the equations give.
  EXPECT_NEAR(path.values.front(), c.shape.start, kValueTolerance);

  const derivative_check::Function simulate = [&](const Values& v) {
    return trajectoryAt(call_test::runOrThrow(withIntegrator(c.shape.build(units, v), c.integrator,
                                                             UserInput::Input::SIMULATION)),
                        c.shape.algebraic, path.timePoints);
  };
  // The values the sensitivity call records are the simulation's.
  const Values simulated = simulate(c.shape.values);
  for (std::size_t i = 0; i < path.values.size(); ++i)
    EXPECT_NEAR(path.values[i], simulated[i], kValueTolerance) << "time point " << i;

  derivative_check::Options options;
  options.step = kDifferenceStep;
  options.tolerance = kDifferenceTolerance;
  const derivative_check::Report report = derivative_check::checkTriplets(
      simulate, c.shape.values, reported(result, c.shape, path.timePoints.size()), options);
  EXPECT_TRUE(report.passed) << "rows: time points of " << c.shape.algebraic
                             << ", columns: parameters in the shape's order; " << report;
}

INSTANTIATE_TEST_SUITE_P(Records, AlgebraicStart, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.label;
                         });

// ------------------------------------------- an optimum on the start value

struct OptimumCase {
  const char* label;
  Integrator integrator;
  UserInput::IntegratorInput::IntegrationOrder order;
};

void PrintTo(const OptimumCase& c, std::ostream* os) {
  *os << c.label;
}

class AlgebraicStartOptimum : public ::testing::TestWithParam<OptimumCase> {};

TEST_P(AlgebraicStartOptimum, ConstraintAtTheStartIsMetAtTheOptimum) {
  const OptimumCase& c = GetParam();
  UserInput::StageInput stage = kitStage("dae");
  stage.integrator.parameters = {call_test::timeInvariant("p1", 0.2, 0.0, 2.0)};
  UserInput::ConstraintInput start("z", UserInput::ConstraintInput::POINT);
  start.timePoint = 0.0;
  start.upperBound = 0.9;
  stage.optimizer.constraints = {start};
  stage.optimizer.objective =
      UserInput::ConstraintInput("x1", UserInput::ConstraintInput::ENDPOINT);
  UserInput::Input input;
  input.stages = {stage};
  input = withIntegrator(input, c.integrator, UserInput::Input::SINGLE_SHOOTING);
  input.integratorInput.order = c.order;
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;

  const UserOutput::Output result = call_test::runOrThrow(input);
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  ASSERT_EQ(result.stages.front().integrator.parameters.size(), 1u);
  // z(0) = 0.5 + p1 = 0.9 at the optimum.
  EXPECT_NEAR(result.stages.front().integrator.parameters.front().value, 0.4, kOptimumTolerance);
}

INSTANTIATE_TEST_SUITE_P(Optimizations, AlgebraicStartOptimum,
                         ::testing::Values(OptimumCase{"LumoForward", Integrator::LUMO,
                                                       UserInput::IntegratorInput::FIRST_FORWARD},
                                           OptimumCase{"LumoReverse", Integrator::LUMO,
                                                       UserInput::IntegratorInput::FIRST_REVERSE},
                                           OptimumCase{"IdasInErrorTest",
                                                       Integrator::IDAS_IN_ERROR_TEST,
                                                       UserInput::IntegratorInput::FIRST_FORWARD},
                                           OptimumCase{"IdasModule", Integrator::IDAS_MODULE,
                                                       UserInput::IntegratorInput::FIRST_FORWARD}),
                         [](const ::testing::TestParamInfo<OptimumCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
