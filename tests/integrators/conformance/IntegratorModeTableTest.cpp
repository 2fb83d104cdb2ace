// A table that every integrator mode must pass through runTevo: each cell is
// one call (a mode, a problem, a tolerance), and every number the call
// reports is held against a closed form. A test is a row: a mode on a
// problem, at the three tolerances.
//
// Problems (kit models, see control_shape.cpp and oscillator_copies.cpp):
//  - A control stepping an algebraic state through an equation of six shapes
//    g (linear, a square, a square root, an exponential, a logarithm, two
//    coupled states):
//      x' = u,  y' = z,  0 = g(z) - u,  x(0) = y(0) = 0,  z(0) = 1,
//    u piecewise constant on 4 intervals of a stage of length 1, stepped up
//    and down by factors 1.1 to 100. With z_i = g^-1(u_i):
//      z = z_i on interval i (at a grid point: the interval that ends there),
//      x(t) = sum_i u_i |[0, t] n interval i|,  y(t) = sum_i z_i |[0, t] n interval i|,
//    so dx/du_i and dy/du_i are those overlaps (times dz_i/du_i for y),
//    dz/du_i = (g^-1)'(u_i) on interval i and the second derivatives
//    (g^-1)''(u_i) likewise; every other derivative is 0.
//  - A harmonic oscillator with K = 0, 10, 100, 400 algebraic copies of its
//    first state, scaled by a control: x1' = omega x2, x2' = -omega x1,
//    0 = z_i - u x1, x1(0) = a = 1e-3, x2(0) = 0, omega = 1, T = 20, u on 4
//    intervals (without sensitivities): x1 = a cos(omega t),
//    x2 = -a sin(omega t), z_i = u x1, with their derivatives in a and omega
//    written out in oscillatorTruth.
//
// Modes: simulations with IDAS and Lumo; sensitivity integrations with IDAS,
// its sensitivities in its error test (the default) and out of it, and with
// Lumo (FIRST_FORWARD); one evaluation of a single-shooting problem by the
// Ipopt stand-in with FIRST_REVERSE under IDAS (forward sensitivities) and
// Lumo (adjoints), and with SECOND_REVERSE under Lumo (the exact Hessian of
// the Lagrangian, objective factor 1 and every constraint multiplier 1/2).
// Tolerances 1e-6, 1e-8 and 1e-10, relative and absolute alike.
//
// Every call records the states on its plot grid, the states with PATH
// constraints at every point of its stage grid, and the objective at its
// end (y; x1 for the oscillator). A cell checks:
//  - every state at every point of its trajectories;
//  - with sensitivities, every entry of every table of recorded
//    sensitivities;
//  - in the stand-in's evaluation, the gradient of the objective, and in
//    second order the Hessian of the Lagrangian (both triangles);
//  - with K > 0 copies, that the differential states x1, x2 and their
//    derivatives are as accurate as in the same cell without copies.
// Errors are measured in error weights of the tolerance asked,
// tol (|truth| + 1); derivatives outside the error test in the weights the
// states' steps give them (Weights).
//
// A cell whose call fails or whose numbers miss a bound fails its row,
// unless the row is named (namedCells: each with its reason, also named in
// the README); a named row is skipped while all its cells fail. The residual calls of
// each cell and its largest errors in error weights are appended as one
// tab-separated line to the file named by the environment variable
// TEVO_MODE_TABLE_COUNTS, when it is set (the counts in benchmarks/README.md
// were made so); nothing is printed otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using Vector = std::vector<double>;

// ------------------------------------------------------------- multiples

// Every number a call reports stays within this many error weights
// tol (|truth| + 1) of its closed form, tol the tolerance asked: the global
// error of local errors held to tol, accumulated over the oscillator's
// three periods (the multiple of the integrator conformance set; seen on
// the oscillator without copies at most 43 for values, IDAS, and 96 for
// sensitivities in the error test, IDAS at 1e-10).
constexpr double kGlobalErrorMultiple = 200.0;
// The oscillator with K algebraic copies holds its differential states and
// their derivatives as the oscillator without copies does: their largest
// error stays within kCopiesGrowth times the twin's, or within
// kNegligibleError error weights. Copies that thinned out the error test by
// sqrt(n / d) (n states, d = 2 differential) would loosen it 7 times at
// K = 100 and 14 times at K = 400; the different step sequences of the two
// calls alone move the error by up to 2.5 times.
constexpr double kCopiesGrowth = 3.0;
constexpr double kNegligibleError = 10.0;

// ---------------------------------------------------------- closed forms

// Value and first and second derivative in u of an algebraic state.
struct Inverse {
  double value, first, second;
};

Inverse linearInverse(double u) {
  return {u, 1.0, 0.0};
}
Inverse squareInverse(double u) {  // z = sqrt(u)
  const double s = std::sqrt(u);
  return {s, 0.5 / s, -0.25 / (u * s)};
}
Inverse sqrtInverse(double u) {  // z = u^2
  return {u * u, 2.0 * u, 2.0};
}
Inverse expInverse(double u) {  // z = 1 + ln u
  return {1.0 + std::log(u), 1.0 / u, -1.0 / (u * u)};
}
Inverse logInverse(double u) {  // z = e^(u - 1)
  const double e = std::exp(u - 1.0);
  return {e, e, e};
}
Inverse coupledZ(double u) {  // z = u^(2/3)
  const double z = std::cbrt(u * u);
  return {z, 2.0 * z / (3.0 * u), -2.0 * z / (9.0 * u * u)};
}
Inverse coupledW(double u) {  // w = u^(1/3)
  const double w = std::cbrt(u);
  return {w, w / (3.0 * u), -2.0 * w / (9.0 * u * u)};
}

struct ShapeRow {
  const char* name;
  const char* model;  // kit model
  // The algebraic states with their inverses: z, and w for the coupled shape.
  std::vector<std::pair<const char*, Inverse (*)(double)>> algebraic;
};

const ShapeRow kShapes[] = {
    {"Linear", "control_integral_linear", {{"z", linearInverse}}},
    {"Square", "control_integral_square", {{"z", squareInverse}}},
    {"SquareRoot", "control_integral_sqrt", {{"z", sqrtInverse}}},
    {"Exponential", "control_integral_exp", {{"z", expInverse}}},
    {"Logarithm", "control_integral_log", {{"z", logInverse}}},
    {"Coupled", "control_integral_coupled", {{"z", coupledZ}, {"w", coupledW}}},
};

constexpr std::size_t kIntervals = 4;
using Steps = std::array<double, kIntervals>;

struct StepsRow {
  const char* name;
  Steps u;
};

// Up and down by factors 1.1 to 100; the first four are the steps that
// broke IDAS's corrector on the square.
const StepsRow kSteps[] = {
    {"UpDown", {1.0, 4.0, 2.0, 9.0}},       {"UpUp", {1.0, 4.0, 4.5, 9.0}},
    {"Down", {4.0, 2.0, 1.5, 1.0}},         {"SmallSteps", {1.0, 1.1, 1.05, 1.2}},
    {"Hundredfold", {1.0, 0.1, 10.0, 0.1}},
};

// What a recorded variable is at a time, with its derivatives in the
// sensitivity parameters (in their sensitivity-index order); hessian is
// row-major.
struct Truth {
  double value = 0.0;
  Vector gradient;
  Vector hessian;
};

// The interval a normalised time belongs to: at a grid point, the one that
// ends there (what the records hold), at 0 the first.
std::size_t intervalAt(double t) {
  const double scaled = t * static_cast<double>(kIntervals);
  const auto i = static_cast<std::size_t>(std::ceil(scaled - 1e-9));
  return i == 0 ? 0 : std::min(i - 1, kIntervals - 1);
}

// Length of [0, t] inside interval i, in normalised time.
double overlap(double t, std::size_t i) {
  const double width = 1.0 / static_cast<double>(kIntervals);
  const double start = static_cast<double>(i) * width;
  return std::clamp(t - start, 0.0, width);
}

// A problem: its input (without mode and tolerance), the truth of each
// recorded variable at a normalised time, the variables its constraints
// record and its objective.
struct Problem {
  std::string name;
  std::string model;
  double duration;
  std::vector<UserInput::ParameterInput> parameters;
  std::string objective;
  std::vector<std::string> pathConstrained;
  std::size_t numSensitivities;
  std::function<Truth(const std::string& variable, double t)> truth;
  // The size of the states: where it lies below 1, the absolute tolerance
  // holds them only to tol / stateScale relative, and so the steps chosen
  // for them hold the sensitivities that stay out of the error test.
  double stateScale = 1.0;
  // The oscillator's algebraic copies; -1 for the other problems.
  int copies = -1;
  std::vector<std::string> differentialStates;

  bool differential(const std::string& name) const {
    return std::find(differentialStates.begin(), differentialStates.end(), name) !=
           differentialStates.end();
  }
};

UserInput::ParameterInput controlOf(const Steps& u, double lower, double upper) {
  UserInput::ParameterInput p;
  p.name = "u";
  p.lowerBound = lower;
  p.upperBound = upper;
  UserInput::ParameterGridInput grid(kIntervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values.assign(u.begin(), u.end());
  p.grids = {grid};
  return p;
}

Problem controlShape(const ShapeRow& shape, const StepsRow& steps) {
  Problem p;
  p.name = std::string(shape.name) + "_" + steps.name;
  p.model = shape.model;
  p.duration = 1.0;
  p.parameters = {controlOf(steps.u, 1e-3, 1e3)};
  p.objective = "y";
  p.differentialStates = {"x", "y"};
  p.pathConstrained = {"x"};
  for (const auto& [name, inverse] : shape.algebraic)
    p.pathConstrained.push_back(name);
  p.numSensitivities = kIntervals;
  const Steps u = steps.u;
  const ShapeRow* s = &shape;
  p.truth = [u, s](const std::string& variable, double t) {
    Truth truth;
    truth.gradient.assign(kIntervals, 0.0);
    truth.hessian.assign(kIntervals * kIntervals, 0.0);
    auto diagonal = [&truth](std::size_t i) -> double& {
      return truth.hessian[i * kIntervals + i];
    };
    if (variable == "x" || variable == "y") {
      for (std::size_t i = 0; i < kIntervals; ++i) {
        const double d = overlap(t, i);
        if (variable == "x") {
          truth.value += d * u[i];
          truth.gradient[i] = d;
        } else {
          const Inverse z = s->algebraic.front().second(u[i]);
          truth.value += d * z.value;
          truth.gradient[i] = d * z.first;
          diagonal(i) = d * z.second;
        }
      }
      return truth;
    }
    for (const auto& [name, inverse] : s->algebraic) {
      if (variable != name)
        continue;
      const std::size_t i = intervalAt(t);
      const Inverse z = inverse(u[i]);
      truth.value = z.value;
      truth.gradient[i] = z.first;
      diagonal(i) = z.second;
      return truth;
    }
    ADD_FAILURE() << "no closed form of " << variable;
    return truth;
  };
  return p;
}

// The oscillator's start a = x1(0), omega, and the control u, stepped up and
// down by factors 1.05 to 1.2 and never below 1: a copy z = u x1 then
// carries at least the error of x1, as the copies of a model's algebraic
// states do, so that the root mean square of the local errors over all
// states weighs the differential states no less than without copies (copies
// scaled down would thin it out as any well-resolved state does).
constexpr double kOscillatorStart = 1e-3;
constexpr double kOscillatorOmega = 1.0;
constexpr double kOscillatorHorizon = 20.0;
const Steps kOscillatorSteps = {1.0, 1.2, 1.05, 1.1};

// Sensitivity indices: a (the initial value), then omega; u is held
// without sensitivities (its columns would only multiply the cost of the
// large rows).
constexpr std::size_t kA = 0, kOmega = 1, kOscillatorSensitivities = 2;

Truth oscillatorTruth(const std::string& variable, double tNormalised) {
  const double a = kOscillatorStart, w = kOscillatorOmega;
  const double t = tNormalised * kOscillatorHorizon;
  const double c = std::cos(w * t), s = std::sin(w * t);
  constexpr std::size_t n = kOscillatorSensitivities;
  Truth truth;
  truth.gradient.assign(n, 0.0);
  truth.hessian.assign(n * n, 0.0);
  auto h = [&truth](std::size_t i, std::size_t j, double v) {
    truth.hessian[i * n + j] = v;
    truth.hessian[j * n + i] = v;
  };
  // x1 = a cos(wt), x2 = -a sin(wt) and their derivatives in a and w.
  const double x1 = a * c, x1a = c, x1w = -a * t * s, x1aw = -t * s, x1ww = -a * t * t * c;
  if (variable == "x1") {
    truth.value = x1;
    truth.gradient[kA] = x1a;
    truth.gradient[kOmega] = x1w;
    h(kA, kOmega, x1aw);
    h(kOmega, kOmega, x1ww);
  } else if (variable == "x2") {
    truth.value = -a * s;
    truth.gradient[kA] = -s;
    truth.gradient[kOmega] = -a * t * c;
    h(kA, kOmega, -t * c);
    h(kOmega, kOmega, a * t * t * s);
  } else if (variable.size() > 1 && variable[0] == 'z') {
    // z_i = u x1 with u of the interval at t.
    const std::size_t i = intervalAt(tNormalised);
    const double u = kOscillatorSteps[i];
    truth.value = u * x1;
    truth.gradient[kA] = u * x1a;
    truth.gradient[kOmega] = u * x1w;
    h(kA, kOmega, u * x1aw);
    h(kOmega, kOmega, u * x1ww);
  } else {
    ADD_FAILURE() << "no closed form of " << variable;
  }
  return truth;
}

Problem oscillator(int copies) {
  Problem p;
  p.name = "Oscillator" + std::to_string(copies) + "Copies";
  p.model = "oscillator_copies_" + std::to_string(copies);
  p.duration = kOscillatorHorizon;
  UserInput::ParameterInput start;
  start.name = "x1";
  start.paramType = UserInput::ParameterInput::INITIAL;
  start.value = kOscillatorStart;
  start.lowerBound = -1.0;
  start.upperBound = 1.0;
  UserInput::ParameterInput omega;
  omega.name = "omega";
  omega.paramType = UserInput::ParameterInput::TIME_INVARIANT;
  omega.value = kOscillatorOmega;
  omega.lowerBound = 0.1;
  omega.upperBound = 10.0;
  UserInput::ParameterInput u = controlOf(kOscillatorSteps, 1e-3, 1e3);
  u.sensType = UserInput::ParameterInput::NO;
  p.parameters = {start, omega, u};
  p.objective = "x1";
  p.differentialStates = {"x1", "x2"};
  p.pathConstrained = {"x2"};
  if (copies > 0)
    p.pathConstrained.push_back("z1");
  p.numSensitivities = kOscillatorSensitivities;
  p.stateScale = kOscillatorStart;
  p.copies = copies;
  p.truth = oscillatorTruth;
  return p;
}

Problem oscillator(int copies);

std::vector<Problem> problems() {
  std::vector<Problem> all;
  for (const ShapeRow& shape : kShapes)
    for (const StepsRow& steps : kSteps)
      all.push_back(controlShape(shape, steps));
  for (int copies : {0, 10, 100, 400})
    all.push_back(oscillator(copies));
  return all;
}

// ----------------------------------------------------------------- modes

enum class Evaluation {
  SIMULATION,               // runTevo SIMULATION: trajectories only
  SENSITIVITY_INTEGRATION,  // runTevo SENSITIVITY_INTEGRATION: and the tables
  STAND_IN,                 // one evaluation by the Ipopt stand-in: and the gradient
};

struct ModeRow {
  const char* name;
  UserInput::IntegratorInput::IntegratorType integrator;
  UserInput::IntegratorInput::IntegrationOrder order;
  Evaluation evaluation;
  // IDAS's "sensitivity error control"; empty for Lumo.
  const char* errorControl;
  // Whether the sensitivities (and what the adjoints make of them) take
  // part in the error test; else they are weighted as stateScale allows.
  bool sensitivitiesInErrorTest;
};

const ModeRow kModes[] = {
    {"IdasSimulation", UserInput::IntegratorInput::IDAS, UserInput::IntegratorInput::ZEROTH,
     Evaluation::SIMULATION, "on", true},
    {"LumoSimulation", UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::ZEROTH,
     Evaluation::SIMULATION, "", true},
    {"IdasInErrorTest", UserInput::IntegratorInput::IDAS, UserInput::IntegratorInput::FIRST_FORWARD,
     Evaluation::SENSITIVITY_INTEGRATION, "on", true},
    {"IdasOutOfErrorTest", UserInput::IntegratorInput::IDAS,
     UserInput::IntegratorInput::FIRST_FORWARD, Evaluation::SENSITIVITY_INTEGRATION, "off", false},
    {"IdasFirstReverse", UserInput::IntegratorInput::IDAS,
     UserInput::IntegratorInput::FIRST_REVERSE, Evaluation::STAND_IN, "on", true},
    // Lumo's sensitivities, and its adjoints, follow the states' steps
    // outside its error test (FAST_SENSITIVITIES, the default).
    {"LumoForward", UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::FIRST_FORWARD,
     Evaluation::SENSITIVITY_INTEGRATION, "", false},
    {"LumoReverse", UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::FIRST_REVERSE,
     Evaluation::STAND_IN, "", false},
    {"LumoSecondOrder", UserInput::IntegratorInput::LUMO,
     UserInput::IntegratorInput::SECOND_REVERSE, Evaluation::STAND_IN, "", false},
};

const char* const kTolerances[] = {"1e-6", "1e-8", "1e-10"};

// -------------------------------------------------------- rows and cells

const std::vector<Problem>& allProblems() {
  static const std::vector<Problem> all = problems();
  return all;
}

std::string toleranceName(const char* tolerance) {
  std::string name = tolerance;
  std::replace(name.begin(), name.end(), '-', 'm');
  return name;
}

// A row of the table: a mode on a problem, at each tolerance (a cell).
struct Row {
  const ModeRow* mode;
  std::size_t problem;  // index into allProblems()
};

std::string rowName(const Row& r) {
  return std::string(r.mode->name) + "_" + allProblems()[r.problem].name;
}

std::string cellName(const Row& r, const char* tolerance) {
  return rowName(r) + "_" + toleranceName(tolerance);
}

void PrintTo(const Row& r, std::ostream* os) {
  *os << rowName(r);
}

UserInput::Input inputOf(const ModeRow& mode, const Problem& p, const char* tolerance,
                         const std::string& ipoptPath) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(p.model);
  stage.integrator.duration.value = p.duration;
  stage.integrator.parameters = p.parameters;
  // Two plot points inside every interval besides the grid points.
  stage.integrator.plotGridResolution = 3 * kIntervals;
  stage.optimizer.objective =
      UserInput::ConstraintInput(p.objective, UserInput::ConstraintInput::ENDPOINT);
  for (const std::string& name : p.pathConstrained) {
    UserInput::ConstraintInput path(name, UserInput::ConstraintInput::PATH);
    path.lowerBound = -1e6;
    path.upperBound = 1e6;
    stage.optimizer.constraints.push_back(path);
  }
  UserInput::Input input;
  input.stages = {stage};
  input.finalIntegration = false;
  input.integratorInput.type = mode.integrator;
  input.integratorInput.order = mode.order;
  input.integratorInput.integratorOptions = {{"relative tolerance", tolerance},
                                             {"absolute tolerance", tolerance}};
  if (mode.integrator == UserInput::IntegratorInput::IDAS)
    input.integratorInput.integratorOptions["sensitivity error control"] = mode.errorControl;
  switch (mode.evaluation) {
    case Evaluation::SIMULATION:
      input.runningMode = UserInput::Input::SIMULATION;
      break;
    case Evaluation::SENSITIVITY_INTEGRATION:
      input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
      break;
    case Evaluation::STAND_IN:
      input.runningMode = UserInput::Input::SINGLE_SHOOTING;
      input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
      input.solverLibraryPaths = {{"ipopt", ipoptPath}};
      break;
  }
  return input;
}

// The largest error of a kind of number, in error weights, and where it
// was.
struct Worst {
  double ratio = 0.0;
  std::string where;

  // weight: the error weight of the truth.
  void add(double value, double truth, double weight, const std::string& what) {
    const double r = std::fabs(value - truth) / weight;
    if (!(r <= ratio)) {  // a NaN takes the place too
      ratio = r;
      std::ostringstream text;
      text.precision(12);
      text << what << ": " << value << " against " << truth;
      where = text.str();
    }
  }
};

// The main log of a call without its progress dots, for the message of a
// failed call.
class MainLog : public OutputChannel {
 public:
  void write(const std::string& message) override {
    if (message != ".")
      text += message;
  }
  void flush() override {}
  std::string text;
};

// One call and what it got right.
struct Outcome {
  bool ran = false;
  long residualCalls = 0;
  Worst values;       // states on the trajectories
  Worst derivatives;  // sensitivities, gradient, Hessian
  // The same for the differential states alone (the oscillator's x1, x2),
  // which the algebraic copies must not loosen.
  Worst differentialValues;
  Worst differentialDerivatives;
  std::string log;
};

// The error weights of the tolerance asked: tol (|truth| + 1) for values
// and for derivatives in the error test; out of it, the steps chosen for the
// states hold a derivative only to their relative accuracy,
// tol (|truth| + 1) / stateScale.
struct Weights {
  double tolerance;
  double derivativeScale;
  double value(double truth) const { return tolerance * (std::fabs(truth) + 1.0); }
  double derivative(double truth) const { return value(truth) * derivativeScale; }
};

Outcome measure(const ModeRow& mode, const Problem& problem, const char* tolerance) {
  const Weights weights{std::stod(tolerance),
                        mode.sensitivitiesInErrorTest ? 1.0 : 1.0 / problem.stateScale};
  ipopt_stand_in::Runtime ipopt("3_14_0");
  ipopt.configure(0);
  auto logger = std::make_shared<Logger>();
  auto log = std::make_shared<MainLog>();
  logger->setChannel(0, log);
  const UserOutput::Output out =
      runTevo(inputOf(mode, problem, tolerance, ipopt.libraryPath()), logger);

  Outcome o;
  o.residualCalls = logger->getRhsCalls();
  o.log = log->text;
  const bool standIn = mode.evaluation == Evaluation::STAND_IN;
  o.ran = out.stages.size() == 1 &&
          out.optimizerOutput.resultFlag != UserOutput::OptimizerOutput::FAILED &&
          (!standIn || ipopt.evaluation(ipopt_stand_in::GRAD_F));
  if (!o.ran)
    return o;
  const UserOutput::StageOutput& stage = out.stages.front();

  // 1. Every state at every point of its trajectory.
  for (const UserOutput::StateOutput& state : stage.integrator.states) {
    const UserOutput::StateGridOutput& grid = state.grid;
    for (std::size_t k = 0; k < grid.timePoints.size(); ++k) {
      const double truth = problem.truth(state.name, grid.timePoints[k] / problem.duration).value;
      const std::string what = state.name + "(" + std::to_string(grid.timePoints[k]) + ")";
      o.values.add(grid.values[k], truth, weights.value(truth), what);
      if (problem.differential(state.name))
        o.differentialValues.add(grid.values[k], truth, weights.value(truth), what);
    }
  }
  if (mode.evaluation == Evaluation::SIMULATION)
    return o;

  // 2. Every table of recorded sensitivities: one per point of the stage
  // grid, where the PATH constraints record (the objective at the last).
  EXPECT_FALSE(stage.optimizer.nonlinearConstraints.empty());
  if (stage.optimizer.nonlinearConstraints.empty())
    return o;
  const std::vector<double>& times =
      stage.optimizer.nonlinearConstraints.front().grids.at(0).timePoints;
  std::size_t entries = 0;
  for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters) {
    for (const UserOutput::ParameterGridOutput& grid : parameter.grids) {
      if (grid.firstSensitivities.empty())
        continue;  // held without sensitivities
      EXPECT_EQ(grid.firstSensitivities.size(), times.size()) << parameter.name;
      for (std::size_t k = 0; k < times.size() && k < grid.firstSensitivities.size(); ++k) {
        const UserOutput::FirstSensitivityOutput& table = grid.firstSensitivities[k];
        for (const auto& [variable, row] : table.mapConstrRows) {
          const Truth truth = problem.truth(variable, times[k]);
          for (const auto& [column, index] : table.mapParamsCols) {
            if (static_cast<std::size_t>(index) >= problem.numSensitivities) {
              ADD_FAILURE() << "a column of sensitivity index " << index;
              continue;
            }
            const double d = truth.gradient[static_cast<std::size_t>(index)];
            const double value =
                table.values.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
            const std::string what = "d" + variable + "(" +
                                     std::to_string(times[k] * problem.duration) + ")/dq" +
                                     std::to_string(index);
            o.derivatives.add(value, d, weights.derivative(d), what);
            if (problem.differential(variable))
              o.differentialDerivatives.add(value, d, weights.derivative(d), what);
            ++entries;
          }
        }
      }
    }
  }
  EXPECT_GT(entries, 0u) << "no sensitivities recorded";
  if (!standIn)
    return o;

  // 3. The stand-in's gradient of the objective and, in second order, its
  // Hessian of the Lagrangian: objective factor 1, multiplier 1/2 of every
  // constraint value (each PATH constraint at every grid point).
  const int n = ipopt.count("n");
  EXPECT_EQ(static_cast<std::size_t>(n), problem.numSensitivities);
  if (static_cast<std::size_t>(n) != problem.numSensitivities)
    return o;
  const Truth objective = problem.truth(problem.objective, 1.0);
  const Vector gradient = ipopt.values("gradient", n);
  for (std::size_t j = 0; j < gradient.size(); ++j) {
    const double d = objective.gradient[j];
    const std::string what = "d" + problem.objective + "(T)/dq" + std::to_string(j);
    o.derivatives.add(gradient[j], d, weights.derivative(d), what);
    o.differentialDerivatives.add(gradient[j], d, weights.derivative(d), what);
  }
  if (mode.order != UserInput::IntegratorInput::SECOND_REVERSE)
    return o;
  EXPECT_TRUE(ipopt.evaluation(ipopt_stand_in::HESSIAN_VALUES));
  Vector lagrangian = objective.hessian;
  for (const std::string& name : problem.pathConstrained) {
    for (double t : times) {
      const Truth truth = problem.truth(name, t);
      for (std::size_t k = 0; k < lagrangian.size(); ++k)
        lagrangian[k] += 0.5 * truth.hessian[k];
    }
  }
  // The lower triangle Ipopt gets, mirrored.
  const int nnz = ipopt.count("nnzHessian");
  const Vector hessian = ipopt.values("hessian", nnz);
  const std::vector<int> rows = ipopt.indices("hessianRows", nnz);
  const std::vector<int> columns = ipopt.indices("hessianColumns", nnz);
  Vector dense(lagrangian.size(), 0.0);
  for (int k = 0; k < nnz; ++k) {
    dense[static_cast<std::size_t>(rows[k] * n + columns[k])] = hessian[k];
    dense[static_cast<std::size_t>(columns[k] * n + rows[k])] = hessian[k];
  }
  for (std::size_t k = 0; k < dense.size(); ++k)
    o.derivatives.add(dense[k], lagrangian[k], weights.derivative(lagrangian[k]),
                      "d2L/dq" + std::to_string(k / static_cast<std::size_t>(n)) + "dq" +
                          std::to_string(k % static_cast<std::size_t>(n)));
  return o;
}

// --------------------------------------------------------- named cells

// Rows whose cells do not pass, each with the reason; benchmarks/README.md
// and the README name them too. Such a row still runs at every tolerance:
// it is skipped with its reason while every cell fails, and fails once a
// cell passes, so that the list stays exact.
struct NamedCells {
  std::vector<std::string> modes;     // empty: every mode
  std::vector<std::string> problems;  // empty: every problem
  const char* reason;
};

const std::vector<NamedCells>& namedCells() {
  static const std::vector<NamedCells> named = {
  };
  return named;
}

const char* namedReason(const Row& r) {
  const std::string mode = r.mode->name;
  const std::string problem = allProblems()[r.problem].name;
  auto lists = [](const std::vector<std::string>& names, const std::string& name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const NamedCells& named : namedCells())
    if (lists(named.modes, mode) && lists(named.problems, problem))
      return named.reason;
  return nullptr;
}

// ------------------------------------------------------------- the table

// One cell: the call, and with copies its twin without them; the verdict
// goes through gtest's assertions unless `named`, and to the counts file.
// Returns whether the cell passes.
bool checkCell(const Row& r, const char* tolerance, bool named) {
  const Problem& problem = allProblems()[r.problem];
  const Outcome o = measure(*r.mode, problem, tolerance);
  Outcome twin;
  if (o.ran && problem.copies > 0)
    twin = measure(*r.mode, oscillator(0), tolerance);
  auto grown = [](const Worst& copies, const Worst& alone) {
    return copies.ratio > kCopiesGrowth * std::max(alone.ratio, kNegligibleError);
  };
  const bool valuesGrew = twin.ran && grown(o.differentialValues, twin.differentialValues);
  const bool derivativesGrew =
      twin.ran && grown(o.differentialDerivatives, twin.differentialDerivatives);
  const bool passes = o.ran && o.values.ratio <= kGlobalErrorMultiple &&
                      o.derivatives.ratio <= kGlobalErrorMultiple && !valuesGrew &&
                      !derivativesGrew;

  // One line per cell: name, verdict (passes, fails, or named: a cell of a
  // named row that fails), whether the call ran, its residual calls, and
  // its largest errors in error weights: values, derivatives, and both of
  // the differential states alone.
  if (const char* file = std::getenv("TEVO_MODE_TABLE_COUNTS")) {
    std::ofstream counts(file, std::ios::app);
    counts << cellName(r, tolerance) << '\t'
           << (passes  ? "passes"
               : named ? "named"
                       : "fails")
           << '\t' << (o.ran ? "ran" : "failed") << '\t' << o.residualCalls << '\t'
           << o.values.ratio << '\t' << o.derivatives.ratio << '\t' << o.differentialValues.ratio
           << '\t' << o.differentialDerivatives.ratio << '\n';
  }
  if (named)
    return passes;

  SCOPED_TRACE(cellName(r, tolerance));
  EXPECT_TRUE(o.ran) << "the call failed after " << o.residualCalls << " residual calls:\n"
                     << o.log;
  if (!o.ran)
    return false;
  EXPECT_LE(o.values.ratio, kGlobalErrorMultiple)
      << "largest error of a value in error weights, at " << o.values.where;
  EXPECT_LE(o.derivatives.ratio, kGlobalErrorMultiple)
      << "largest error of a derivative in error weights, at " << o.derivatives.where;
  EXPECT_FALSE(valuesGrew) << "differential states: " << o.differentialValues.ratio
                           << " error weights with " << problem.copies << " copies, "
                           << twin.differentialValues.ratio << " without (at "
                           << o.differentialValues.where << ")";
  EXPECT_FALSE(derivativesGrew) << "their derivatives: " << o.differentialDerivatives.ratio
                                << " error weights with " << problem.copies << " copies, "
                                << twin.differentialDerivatives.ratio << " without (at "
                                << o.differentialDerivatives.where << ")";
  return passes;
}

class IntegratorModeTable : public ::testing::TestWithParam<Row> {};

TEST_P(IntegratorModeTable, EveryReportedNumberMatchesItsClosedForm) {
  const Row& r = GetParam();
  const char* reason = namedReason(r);
  for (const char* tolerance : kTolerances) {
    const bool passes = checkCell(r, tolerance, reason != nullptr);
    if (reason != nullptr && passes)
      ADD_FAILURE() << cellName(r, tolerance) << " passes now: narrow the named cells (" << reason
                    << ")";
  }
  if (reason != nullptr && !HasFailure())
    GTEST_SKIP() << reason;
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (const ModeRow& mode : kModes)
    for (std::size_t p = 0; p < allProblems().size(); ++p)
      rows.push_back({&mode, p});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, IntegratorModeTable, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return rowName(info.param);
                         });

}  // namespace
