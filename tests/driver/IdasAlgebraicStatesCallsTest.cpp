// Sensitivities from IDAS through whole calls where an algebraic state (a
// DAE's algebraic variable, an FMU's output) depends on parameters whose
// sensitivity columns start in the middle of the horizon: a later control
// interval, a later stage. With the sensitivities in IDAS's error test (the
// default) they are states of one IDAS system; their algebraic components
// must cost no more than IDAS's sensitivity module took on the same inputs.
//
// Shapes (every stage of duration 1, a sensitivity integration):
// - dae in one stage: the kit's dae
//     0 = z - x1 x2 - p1,  x1' = -p0 z,  x2' = x1 - p1 sin(x2)
//   (p1 = 0.2) with p0 a control on 4 intervals.
// - dae in two stages: p0 a control on 4 intervals in stage 1 and the
//   model's 0.3 in stage 2, x1 and x2 handed over, z derived at the start of
//   stage 2.
// - cascade FMU in two stages: the unit's
//     h1' = q1 - k h1,  h2' = k h1 - k h2 + q2,  outputs y1 = h1 h2, y2 = 3 h2 + q2
//   (k = 1/2, q2 = 3/4 held by the unit), q1 a control on 4 intervals in
//   stage 1 and 1/4 in stage 2, h1 and h2 handed over, the outputs derived.
// Stage 2 has no parameter of its own; its record of the control carries
// the control's columns. Registered: two end values of the last stage (at
// least one algebraic) as endpoint constraints, a state as the objective.
//
// What each call must show, twice on the same input: the residual calls at
// most what IDAS's sensitivity module took on that input before the
// sensitivities of the error test became states (the figure is in the
// case), and the sensitivities of the end values with respect to the
// control's values equal to central differences of simulations of the same
// chain. An algebraic component whose Newton correction IDAS scales for a
// changed cj as it scales a differential one keeps an error that alternates
// from step to step; on these inputs that held IDAS at order 2 and at a
// fixed small step (4,372 and 49,275 residual calls, and on the FMU chain
// more than IDAS's step limit, a failed call).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/derivative_checker/DerivativeChecker.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using call_test::finalValue;

constexpr int kControlIntervals = 4;
// Central differences of simulations at the cases' IDAS tolerances (1e-9
// and below): a step of 1e-4 leaves truncation near 1e-8 and the
// integrations' error divided by the step near 1e-5 at worst; the worst
// entry seen differs by 5e-8 relative.
constexpr double kDifferenceStep = 1e-4;
constexpr double kDifferenceTolerance = 1e-6;

enum class Model { DAE, CASCADE_FMU };

struct AlgebraicCase {
  const char* name;
  Model model;
  int stages;             // 1 or 2; the control lives in stage 1
  const char* tolerance;  // IDAS's absolute and relative tolerance
  double controlValue;    // on every interval
  // Residual calls of one call with IDAS's sensitivity module in the error
  // test, before the sensitivities became states of one IDAS system.
  long sensitivityModuleResidualCalls;
};

struct Shape {
  std::string model;
  bool fmu;
  std::string control;
  std::vector<std::string> handedOver;  // states of stage 1 continued in stage 2
  std::string objective;
  std::vector<std::string> ends;  // endpoint constraints, the values checked
};

Shape shapeOf(const AlgebraicCase& c, const std::string& fmuPath) {
  if (c.model == Model::DAE)
    return {kit_test::libraryPath("dae"), false, "p0", {"x1", "x2"}, "x2", {"z", "x1"}};
  return {fmuPath, true, "q1", {"h1", "h2"}, "h1", {"y1", "y2"}};
}

UserInput::StageInput stageOver(const Shape& shape) {
  UserInput::StageInput stage;
  stage.eso.model = shape.model;
  if (shape.fmu) {
    stage.eso.type = UserInput::EsoInput::FMI;
    stage.eso.relativeFmuTolerance = 1e-8;
  }
  stage.integrator.duration.value = 1.0;
  return stage;
}

UserInput::Input callOf(const AlgebraicCase& c, const Shape& shape,
                        UserInput::Input::RunningMode mode, const std::vector<double>& values) {
  UserInput::ParameterInput control;
  control.name = shape.control;
  control.lowerBound = 0.0;
  control.upperBound = 3.0;
  UserInput::ParameterGridInput grid(kControlIntervals,
                                     UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = values;
  control.grids = {grid};

  UserInput::StageInput first = stageOver(shape);
  first.integrator.parameters = {control};
  UserInput::StageInput last = c.stages == 1 ? first : stageOver(shape);
  last.optimizer.objective =
      UserInput::ConstraintInput(shape.objective, UserInput::ConstraintInput::ENDPOINT);
  for (const std::string& name : shape.ends) {
    UserInput::ConstraintInput end(name, UserInput::ConstraintInput::ENDPOINT);
    end.lowerBound = -10.0;
    end.upperBound = 10.0;
    last.optimizer.constraints.push_back(end);
  }
  UserInput::Input input;
  input.runningMode = mode;
  if (c.stages == 1) {
    input.stages = {last};
  } else {
    first.treatObjective = false;
    for (const std::string& state : shape.handedOver)
      first.mapping.stateNameMapping[state] = state;
    input.stages = {first, last};
  }
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {{"absolute tolerance", c.tolerance},
                                             {"relative tolerance", c.tolerance}};
  input.finalIntegration = false;
  return input;
}

// d(end value)/d(control value k), one row per end value (row-major), from
// the last stage's record of the control (a later stage lists the earlier
// stages' parameters with their columns); not a number where none is
// reported.
derivative_check::Vector reportedSensitivities(const UserOutput::Output& output,
                                               const Shape& shape) {
  derivative_check::Vector claimed(shape.ends.size() * kControlIntervals, std::nan(""));
  for (const UserOutput::ParameterOutput& parameter : output.stages.back().integrator.parameters) {
    if (parameter.name != shape.control || parameter.grids.empty())
      continue;
    const auto& tables = parameter.grids.front().firstSensitivities;
    if (tables.empty())
      continue;
    const UserOutput::FirstSensitivityOutput& end = tables.back();
    // In stage 2 the control of stage 1 is carried with its columns.
    if (end.mapParamsCols.size() < static_cast<std::size_t>(kControlIntervals))
      continue;
    for (std::size_t i = 0; i < shape.ends.size(); ++i) {
      const auto row = end.mapConstrRows.find(shape.ends[i]);
      if (row == end.mapConstrRows.end())
        continue;
      auto column = end.mapParamsCols.begin();
      for (std::size_t k = 0; k < static_cast<std::size_t>(kControlIntervals); ++k, ++column)
        claimed[i * kControlIntervals + k] = end.values.at(static_cast<std::size_t>(row->second))
                                                 .at(static_cast<std::size_t>(column->first));
    }
  }
  return claimed;
}

void PrintTo(const AlgebraicCase& c, std::ostream* out) {
  *out << c.name;
}

class IdasAlgebraicStates : public fmutest::FmuDirectoryTest,
                            public ::testing::WithParamInterface<AlgebraicCase> {};

TEST_P(IdasAlgebraicStates, SensitivitiesCostNoMoreThanTheModuleAndMatchDifferences) {
  const AlgebraicCase& c = GetParam();
  const Shape shape = shapeOf(c, c.model == Model::CASCADE_FMU ? copyFixture("cascade") : "");
  const std::vector<double> values(kControlIntervals, c.controlValue);
  const UserInput::Input input =
      callOf(c, shape, UserInput::Input::SENSITIVITY_INTEGRATION, values);

  // The end values of a simulation of the chain at the control's values x.
  const derivative_check::Function simulate = [&](const derivative_check::Vector& x) {
    const UserOutput::Output result =
        runTevo(callOf(c, shape, UserInput::Input::SIMULATION, x), std::make_shared<Logger>());
    derivative_check::Vector ends;
    for (const std::string& name : shape.ends)
      ends.push_back(finalValue(result.stages.back(), name));
    return ends;
  };

  auto logger = std::make_shared<Logger>();
  for (int call = 0; call < 2; ++call) {
    const long before = logger->getRhsCalls();
    const UserOutput::Output output = runTevo(input, logger);
    ASSERT_EQ(output.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL)
        << "call " << call;
    EXPECT_LE(logger->getRhsCalls() - before, c.sensitivityModuleResidualCalls) << "call " << call;
    derivative_check::Options options;
    options.step = kDifferenceStep;
    options.tolerance = kDifferenceTolerance;
    const derivative_check::Report report = derivative_check::checkDense(
        simulate, values, reportedSensitivities(output, shape), options);
    EXPECT_TRUE(report.passed) << "call " << call << ": " << report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    MidHorizonColumns, IdasAlgebraicStates,
    ::testing::Values(AlgebraicCase{"DaeOneStage", Model::DAE, 1, "1e-9", 0.7, 709},
                      AlgebraicCase{"DaeTwoStages", Model::DAE, 2, "1e-10", 0.3, 1145},
                      AlgebraicCase{"FmuTwoStages", Model::CASCADE_FMU, 2, "1e-11", 2.0, 1096}),
    [](const ::testing::TestParamInfo<AlgebraicCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace

// ---------------------------------------------------------------------------
// Algebraic sensitivities whose column starts at t = 0: a decay whose rate is
// an output of the unit (the kit's idas_decay_rate),
//   x' = -k x,  0 = r + k x   (r = der(x)),
// over T = 2 with k a control of one interval, so that every sensitivity
// moves from the first step on: dr/dk = (k t - 1) x, x = x0 exp(-k t); x(T)
// the objective, r(T) a constraint. With the sensitivities in the error test
// a call may take at most kCallsOverModule times the residual calls of the
// same call out of it (IDAS's sensitivity module); its dr/dk at T must be
// the analytic one. Solved with an iteration matrix kept from an earlier cj, these held
// IDAS at one small step for about 1,500 steps (1,979 residual calls against
// the module's 485; 2,531 against 750).

namespace {

constexpr double kDecayHorizon = 2.0;
constexpr long kCallsOverModule = 3;
// The end sensitivities agree with the analytic ones to this many times the
// call's tolerance, relative to their size.
constexpr double kSensitivityErrorPerTolerance = 1e3;

struct StartColumnCase {
  const char* name;
  double k;
  double x0;
  const char* tolerance;  // IDAS's absolute and relative tolerance
};

void PrintTo(const StartColumnCase& c, std::ostream* out) {
  *out << c.name;
}

UserInput::Input decayCall(const StartColumnCase& c, bool errorControl) {
  UserInput::StageInput stage =
      call_test::stageOver(kit_test::libraryPath("idas_decay_rate"), false);
  stage.integrator.duration.value = kDecayHorizon;
  stage.integrator.parameters = {call_test::piecewiseConstant("k", {c.k}),
                                 call_test::initialValue("x", c.x0)};
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput rate("r", UserInput::ConstraintInput::ENDPOINT);
  rate.lowerBound = -100.0;
  rate.upperBound = 100.0;
  stage.optimizer.constraints = {rate};
  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.integratorInput.type = UserInput::IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = {
      {"absolute tolerance", c.tolerance},
      {"relative tolerance", c.tolerance},
      {"sensitivity error control", errorControl ? "on" : "off"}};
  input.finalIntegration = false;
  return input;
}

class IdasStartColumns : public ::testing::TestWithParam<StartColumnCase> {};

TEST_P(IdasStartColumns, CostAtMostThreeTimesTheModuleAndMatchTheAnalyticSensitivities) {
  const StartColumnCase& c = GetParam();
  long calls[2] = {0, 0};  // error control on, off
  UserOutput::Output results[2];
  for (int off = 0; off < 2; ++off) {
    auto logger = std::make_shared<Logger>();
    results[off] = runTevo(decayCall(c, off == 0), logger);
    ASSERT_EQ(results[off].optimizerOutput.resultFlag, UserOutput::OptimizerOutput::NOT_OPTIMAL)
        << (off == 0 ? "in the error test" : "out of it");
    ASSERT_FALSE(results[off].stages.empty()) << (off == 0 ? "in the error test" : "out of it");
    calls[off] = logger->getRhsCalls();
  }
  EXPECT_LE(calls[0], kCallsOverModule * calls[1])
      << "in the error test " << calls[0] << " residual calls, out of it " << calls[1];

  const double xEnd = c.x0 * std::exp(-c.k * kDecayHorizon);
  const double expected = (c.k * kDecayHorizon - 1.0) * xEnd;
  EXPECT_NEAR(call_test::endSensitivity(results[0], "k", 0, "r"), expected,
              kSensitivityErrorPerTolerance * std::stod(c.tolerance) * std::fabs(expected))
      << "dr/dk at T";
}

INSTANTIATE_TEST_SUITE_P(
    DecayRate, IdasStartColumns,
    ::testing::Values(StartColumnCase{"X0Is6At1em8", 1.0, 6.0, "1e-8"},
                      StartColumnCase{"X0Is5At1em11", 1.0, 5.0, "1e-11"},
                      StartColumnCase{"X0Is10At1em11", 2.0, 10.0, "1e-11"},
                      StartColumnCase{"X0Is100At1em11", 1.0, 100.0, "1e-11"}),
    [](const ::testing::TestParamInfo<StartColumnCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
