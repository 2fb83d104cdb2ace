// Optimal-control problems with known optima on model-kit models, each
// solved through the optimizer factory by every optimizer and integration
// order that supports it, in single and in multiple shooting (see
// README.md for the problems, the counts and the figures of the last run).
//
//   tevo_optimizer_benchmark              every problem, solver and order
//   tevo_optimizer_benchmark --smoke      the quick check that CTest runs:
//                                         minimum energy, first order, each
//                                         solver once (exit status 1 on a miss)
//   tevo_optimizer_benchmark --only <s>   the problems whose name contains s
//   tevo_optimizer_benchmark --repeat k   each solve k times, the shortest
//                                         counts (default 3)
//   tevo_optimizer_benchmark --controller a controller's horizon (60
//                                         controls) with Ipopt in first
//                                         order and with the exact Hessian:
//                                         residual calls and time; with
//                                         --order first|second one order
//                                         alone (for callgrind)
//   tevo_optimizer_benchmark --steady-start  the controller's horizon from
//                                         the reactor's steady state: the
//                                         gradient by Lumo's two
//                                         sensitivity strategies and by
//                                         IDAS, and Ipopt with each
//   tevo_optimizer_benchmark --bits       the tables with J to the bit (hex),
//                                         Lumo's residual and Jacobian calls
//                                         and the model library's calls of
//                                         its evaluation exports, then whole
//                                         calls through runTevo (the fed
//                                         batch under SLSQP, the controller's
//                                         horizon) alike: to compare two
//                                         builds
//   tevo_optimizer_benchmark --idas       the problems with IDAS instead,
//                                         its sensitivities in and out of its
//                                         error test (first order), then
//                                         whole calls with algebraic states
//                                         whose parameters start mid-horizon
//                                         (IdasAlgebraicShapes.hpp; --only
//                                         "algebraic" runs these alone)
//
// SNOPT, NPSOL and filterSQP are the stand-in libraries of the test suite
// (NLopt's SLSQP behind each solver's interface): their rows show what the
// adapters ask of the problem, not how the real solvers perform. Ipopt is
// the installed runtime, SLSQP NLopt's. The integrator is Lumo, except with
// --idas.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CountingOptimizationProblem.hpp"
#include "IdasAlgebraicShapes.hpp"
#include "KitLibraries.hpp"
#include "OptimizerChain.hpp"
#include "SqpStandIn.hpp"
#include "StageRecords.hpp"
#include "core/Loader.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/IntegratorFactory.hpp"
#include "integrators/IntegratorInputException.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/optimizer/OptimizerMetaDataFactory.hpp"
#include "optimizers/OptimizationProblem.hpp"
#include "optimizers/OptimizerFactory.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"

namespace {

using Type = UserInput::OptimizerInput::OptimizerType;
using Flag = TevoOutput::ResultFlag;
using stage_records::constraintRecord;

// --------------------------------------------------------------- problems

enum class Shooting { SINGLE, MULTIPLE };

struct Problem {
  std::string name;
  double optimum;           // the known optimal objective
  const char* optimumNote;  // where it comes from
  std::function<FactoryInput::OptimizerInput(Shooting)> input;
  // The smoke run fails when |J - optimum| exceeds this.
  double smokeBound;
  // The kit model of every stage (its export calls are counted).
  const char* model;
};

// Model indices. energy: x' = u, J' = u^2. car_clock_cost: x' = v, v' = u,
// t' = 1, J' = u^2 / 2.
constexpr int kEnergyX = 0, kEnergyJ = 1, kEnergyU = 2;
constexpr int kCarX = 0, kCarV = 1, kCarT = 2, kCarJ = 3, kCarU = 4;
constexpr int kCarStates = 4;

FactoryInput::ConstraintInput objectiveOn(int esoIndex) {
  FactoryInput::ConstraintInput objective =
      constraintRecord(FactoryInput::ENDPOINT, esoIndex, 0.0, 0.0);
  objective.lagrangeMultiplier = 1.0;
  return objective;
}

FactoryInput::ParameterInput control(int esoIndex, int pieces, double start, double bound,
                                     double duration, bool freeDuration) {
  FactoryInput::ParameterInput u = stage_records::piecewiseControl(
      esoIndex, std::vector<double>(static_cast<std::size_t>(pieces), start), duration);
  u.lowerBound = -bound;
  u.upperBound = bound;
  u.grids[0].hasFreeDuration = freeDuration;
  return u;
}

// The stage duration: fixed, or free between the bounds.
FactoryInput::ParameterInput duration(double value, bool free, double lower = 0.0,
                                      double upper = 0.0) {
  FactoryInput::ParameterInput d = stage_records::durationRecord(
      value, free ? FactoryInput::SENSITIVITY_FULL : FactoryInput::SENSITIVITY_NONE);
  if (free) {
    d.lowerBound = lower;
    d.upperBound = upper;
  }
  return d;
}

// Initial values of the states of a later stage, free (the shooting
// variables).
std::vector<FactoryInput::ParameterInput> shootingStarts(int states, double start) {
  std::vector<FactoryInput::ParameterInput> starts;
  for (int state = 0; state < states; ++state)
    starts.push_back(stage_records::initialValueRecord(state, start));
  return starts;
}

// The problem on `stages` stages split from one: stage records, the
// identity mappings (multiple shooting) and the container record joining
// every state.
FactoryInput::OptimizerInput chain(std::vector<FactoryInput::IntegratorMetaDataInput> stages,
                                   std::vector<FactoryInput::OptimizerMetaDataInput> records,
                                   int states) {
  FactoryInput::OptimizerInput input;
  input.integratorInput.integratorMetaData.stages = std::move(stages);
  const std::size_t count = input.integratorInput.integratorMetaData.stages.size();
  for (std::size_t k = 1; k < count; ++k)
    input.integratorInput.integratorMetaData.mappings.push_back(
        ms_test::identityMapping(static_cast<unsigned>(states), 1));
  std::vector<bool> treat(count, false);
  treat.back() = true;
  std::vector<FactoryInput::ConstraintInput> shooting;
  for (int state = 0; state < states; ++state)
    shooting.push_back(ms_test::shootingRecord(state));
  input.optimizerMetaData = ms_test::chainRecord(std::move(records), treat, shooting);
  return input;
}

// 1. Minimum energy: x' = u, J' = u^2 on [0, 1], x(1) = 1, min J(1), u
//    piecewise constant on 10 pieces in [-2, 2]. Optimum u = 1, J = 1,
//    exactly for every grid.
FactoryInput::OptimizerInput minimumEnergy(Shooting shooting) {
  if (shooting == Shooting::SINGLE) {
    FactoryInput::OptimizerInput input;
    FactoryInput::IntegratorMetaDataInput& stage = input.integratorInput.integratorMetaData;
    stage.eso = kit_test::loadModel("energy");
    stage.controls = {control(kEnergyU, 10, 0.5, 2.0, 1.0, false)};
    stage.duration = duration(1.0, false);
    input.optimizerMetaData.constraints = {
        constraintRecord(FactoryInput::ENDPOINT, kEnergyX, 1.0, 1.0)};
    input.optimizerMetaData.objective = objectiveOn(kEnergyJ);
    return input;
  }
  std::vector<FactoryInput::IntegratorMetaDataInput> stages;
  std::vector<FactoryInput::OptimizerMetaDataInput> records;
  for (int k = 0; k < 2; ++k) {
    stages.push_back(ms_test::stage(kit_test::loadModel("energy"),
                                    {control(kEnergyU, 5, 0.5, 2.0, 0.5, false)},
                                    k == 0 ? std::vector<FactoryInput::ParameterInput>{}
                                           : shootingStarts(2, 0.0),
                                    duration(0.5, false)));
    records.push_back(
        k == 0 ? ms_test::stageRecord({}, objectiveOn(kEnergyJ))
               : ms_test::stageRecord({constraintRecord(FactoryInput::ENDPOINT, kEnergyX, 1.0, 1.0)},
                                      objectiveOn(kEnergyJ)));
  }
  return chain(std::move(stages), std::move(records), 2);
}

// 2. Minimum time: the car x'' = u, |u| <= 1, from rest at 0 to rest at 1,
//    min t(T) = T over a free duration. Bang-bang: u = 1, then -1, switching
//    at T/2; T = 2, exactly on an even number of pieces.
FactoryInput::OptimizerInput minimumTime(Shooting shooting) {
  if (shooting == Shooting::SINGLE) {
    FactoryInput::OptimizerInput input;
    FactoryInput::IntegratorMetaDataInput& stage = input.integratorInput.integratorMetaData;
    stage.eso = kit_test::loadModel("car_clock_cost");
    stage.controls = {control(kCarU, 10, 0.0, 1.0, 3.0, true)};
    stage.duration = duration(3.0, true, 0.5, 10.0);
    input.optimizerMetaData.constraints = {
        constraintRecord(FactoryInput::ENDPOINT, kCarX, 1.0, 1.0),
        constraintRecord(FactoryInput::ENDPOINT, kCarV, 0.0, 0.0)};
    input.optimizerMetaData.objective = objectiveOn(kCarT);
    return input;
  }
  std::vector<FactoryInput::IntegratorMetaDataInput> stages;
  std::vector<FactoryInput::OptimizerMetaDataInput> records;
  for (int k = 0; k < 2; ++k) {
    stages.push_back(ms_test::stage(kit_test::loadModel("car_clock_cost"),
                                    {control(kCarU, 5, 0.0, 1.0, 1.5, true)},
                                    k == 0 ? std::vector<FactoryInput::ParameterInput>{}
                                           : shootingStarts(kCarStates, 0.0),
                                    duration(1.5, true, 0.25, 5.0)));
    records.push_back(
        k == 0 ? ms_test::stageRecord({}, objectiveOn(kCarT))
               : ms_test::stageRecord({constraintRecord(FactoryInput::ENDPOINT, kCarX, 1.0, 1.0),
                                       constraintRecord(FactoryInput::ENDPOINT, kCarV, 0.0, 0.0)},
                                      objectiveOn(kCarT)));
  }
  return chain(std::move(stages), std::move(records), kCarStates);
}

// 3. Bryson-Denham: the car from x = 0, v = 1 to x = 0, v = -1 in unit
//    time, min J = int u^2 / 2 under the state path constraint x <= 1/9.
//    Optimum J = 4 / (9 l) = 4 (l = 1/9 <= 1/6, Bryson and Ho) for
//    continuous u; the piecewise-constant control on 18 pieces, with the
//    path constraint imposed at the grid points, comes close to it.
constexpr double kPathBound = 1.0 / 9.0;

FactoryInput::ParameterInput fixedStart(int state, double value) {
  FactoryInput::ParameterInput start =
      stage_records::initialValueRecord(state, value, FactoryInput::SENSITIVITY_NONE);
  start.lowerBound = start.upperBound = value;
  return start;
}

FactoryInput::OptimizerInput brysonDenham(Shooting shooting) {
  const FactoryInput::ConstraintInput path =
      constraintRecord(FactoryInput::PATH, kCarX, -100.0, kPathBound);
  if (shooting == Shooting::SINGLE) {
    FactoryInput::OptimizerInput input;
    FactoryInput::IntegratorMetaDataInput& stage = input.integratorInput.integratorMetaData;
    stage.eso = kit_test::loadModel("car_clock_cost");
    stage.controls = {control(kCarU, 18, 0.0, 20.0, 1.0, false)};
    stage.initialValues = {fixedStart(kCarV, 1.0)};
    stage.duration = duration(1.0, false);
    input.optimizerMetaData.constraints = {
        path, constraintRecord(FactoryInput::ENDPOINT, kCarX, 0.0, 0.0),
        constraintRecord(FactoryInput::ENDPOINT, kCarV, -1.0, -1.0)};
    input.optimizerMetaData.objective = objectiveOn(kCarJ);
    return input;
  }
  std::vector<FactoryInput::IntegratorMetaDataInput> stages;
  std::vector<FactoryInput::OptimizerMetaDataInput> records;
  for (int k = 0; k < 2; ++k) {
    stages.push_back(ms_test::stage(kit_test::loadModel("car_clock_cost"),
                                    {control(kCarU, 9, 0.0, 20.0, 0.5, false)},
                                    k == 0 ? std::vector<FactoryInput::ParameterInput>{fixedStart(kCarV, 1.0)}
                                           : shootingStarts(kCarStates, 0.0),
                                    duration(0.5, false)));
    records.push_back(
        k == 0 ? ms_test::stageRecord({path}, objectiveOn(kCarJ))
               : ms_test::stageRecord({path, constraintRecord(FactoryInput::ENDPOINT, kCarX, 0.0, 0.0),
                                       constraintRecord(FactoryInput::ENDPOINT, kCarV, -1.0, -1.0)},
                                      objectiveOn(kCarJ)));
  }
  return chain(std::move(stages), std::move(records), kCarStates);
}

const std::vector<Problem>& problems() {
  static const std::vector<Problem> list = {
      {"minimum energy", 1.0, "exact", minimumEnergy, 1e-6, "energy"},
      {"minimum time", 2.0, "exact", minimumTime, 1e-5, "car_clock_cost"},
      {"Bryson-Denham", 4.0, "continuous control", brysonDenham, 0.1, "car_clock_cost"}};
  return list;
}

// ---------------------------------------------------------------- solvers

struct Solver {
  const char* name;
  int type;
  std::vector<IntegrationOrder> orders;
};

const std::vector<Solver>& solvers() {
  static const std::vector<Solver> list = {
      {"Ipopt", Type::IPOPT, {FIRST_FORWARD, FIRST_REVERSE, SECOND_REVERSE}},
      {"SLSQP", Type::SLSQP, {FIRST_FORWARD, FIRST_REVERSE}},
      {"SNOPT*", Type::SNOPT, {FIRST_FORWARD, FIRST_REVERSE}},
      {"NPSOL*", Type::NPSOL, {FIRST_FORWARD, FIRST_REVERSE}},
      {"filterSQP*", Type::FILTER_SQP, {SECOND_REVERSE}}};
  return list;
}

const char* orderName(IntegrationOrder order) {
  switch (order) {
    case ZEROTH:
      return "zeroth";
    case FIRST_FORWARD:
      return "1st forward";
    case FIRST_REVERSE:
      return "1st reverse";
    case SECOND_REVERSE:
      return "2nd reverse";
  }
  return "?";
}

const char* flagName(Flag flag) {
  switch (flag) {
    case Flag::OK:
      return "OK";
    case Flag::TOO_MANY_ITERATIONS:
      return "TOO_MANY_ITERATIONS";
    case Flag::INFEASIBLE:
      return "INFEASIBLE";
    case Flag::WRONG_GRADIENTS:
      return "WRONG_GRADIENTS";
    case Flag::NOT_OPTIMAL:
      return "NOT_OPTIMAL";
    case Flag::FAILED:
      return "FAILED";
  }
  return "?";
}

// -------------------------------------------------------------------- runs

// Lumo's tolerances: far below the solvers' stopping tolerances.
constexpr const char* kLumoTolerance = "1e-9";

// The integrator of a run: Lumo as in the tables, or IDAS (`--idas`) with
// its sensitivities in its error test or out of it.
struct IntegratorChoice {
  bool idas = false;
  bool sensitivityErrorTest = true;
};

// IDAS's tolerances, tight enough for the solvers' stopping tolerances.
// In the error test the sensitivities are states of one IDAS system, which
// also holds them where the states are flat (a start at rest with the
// control off); out of it IDAS's sensitivity module carries them.
constexpr const char* kIdasTolerance = "1e-8";

// ---------------------------------------------------------- model exports

// Calls of the evaluation exports of a kit model library (the kit counts
// each call of each export) over a stretch of the program.
struct ExportCounts {
  long res = 0;      // residuals
  long t1Res = 0;    // first-order tangents: Jacobian colours, products
  long a1Res = 0;    // adjoints
  long t2A1Res = 0;  // second-order adjoints
};

// The library is held open from construction on: a call through runTevo
// loads and unloads its model inside, and a library loaded afresh would
// count from zero.
class ExportCalls {
 public:
  explicit ExportCalls(const std::string& path) : handle(dlopen(path.c_str(), RTLD_NOW)) {
    if (handle == nullptr)
      throw std::runtime_error("cannot load the model library " + path);
    count = reinterpret_cast<Counter>(dlsym(handle, "tevo_kit_call_count"));
    if (count == nullptr) {
      dlclose(handle);
      throw std::runtime_error(path + " counts no calls (not a kit model)");
    }
    start = now();
  }
  ~ExportCalls() { dlclose(handle); }
  ExportCalls(const ExportCalls&) = delete;
  ExportCalls& operator=(const ExportCalls&) = delete;

  ExportCounts since() const {
    const ExportCounts end = now();
    return {end.res - start.res, end.t1Res - start.t1Res, end.a1Res - start.a1Res,
            end.t2A1Res - start.t2A1Res};
  }

 private:
  using Counter = int (*)(const char*);
  ExportCounts now() const {
    return {count("res"), count("t1_res"), count("a1_res"), count("t2_a1_res")};
  }

  void* handle;
  Counter count = nullptr;
  ExportCounts start;
};

// The counts as `--bits` prints them: the four exports, res per
// right-hand side (residual call of the metadata) and t1_res per Jacobian
// (of the states or of the parameters).
std::string exportColumns(const ExportCounts& e, long residualCalls, long jacobians) {
  char text[160];
  std::snprintf(text, sizeof text, "%ld %ld %ld %ld | %.3f | %.3f", e.res, e.t1Res, e.a1Res,
                e.t2A1Res,
                static_cast<double>(e.res) / static_cast<double>(std::max(1L, residualCalls)),
                static_cast<double>(e.t1Res) / static_cast<double>(std::max(1L, jacobians)));
  return text;
}

// --------------------------------------------------------------- runs

struct Run {
  // false: the integrator side refused the order (IntegratorInputException).
  bool available = true;
  bool failed = false;  // an exception left the set-up or the solve
  std::string reason;   // the exception's text
  Flag flag = Flag::FAILED;
  double objective = 0.0;
  int derivativePoints = 0;
  int integrations = 0;
  int gradients = 0;
  int hessians = 0;
  long idasSteps = 0;  // IDAS's internal steps over all integrations
  // The metadata's evaluation counters: residuals, state Jacobians,
  // Jacobians in the states and parameters.
  long residualCalls = 0;
  long jacobianCalls = 0;
  long jacobianFupCalls = 0;
  // The model library's calls in the solve (the set-up's structure
  // analysis and mass-matrix check left out).
  ExportCounts exports;
  double seconds = 0.0;
};

Run solveInput(FactoryInput::OptimizerInput input, const char* model, const Solver& solver,
               IntegrationOrder order, const IntegratorChoice& integrator);

Run solveOnce(const Problem& problem, Shooting shooting, const Solver& solver,
              IntegrationOrder order, const IntegratorChoice& integrator = {}) {
  return solveInput(problem.input(shooting), problem.model, solver, order, integrator);
}

Run solveInput(FactoryInput::OptimizerInput input, const char* model, const Solver& solver,
               IntegrationOrder order, const IntegratorChoice& integrator) {
  input.type = solver.type;
  input.integratorInput.order = order;
  if (integrator.idas) {
    input.integratorInput.type = IDAS;
    input.integratorInput.integratorOptions = {
        {"absolute tolerance", kIdasTolerance},
        {"relative tolerance", kIdasTolerance},
        {"sensitivity error control", integrator.sensitivityErrorTest ? "on" : "off"}};
  } else {
    input.integratorInput.type = LUMO;
    input.integratorInput.sensitivityStrategy = ERROR_CONTROLLED_SENSITIVITIES;
    input.integratorInput.integratorOptions = {{"absolute tolerance", kLumoTolerance},
                                               {"relative tolerance", kLumoTolerance}};
  }
  if (solver.type == Type::IPOPT)
    input.optimizerOptions = {{"print_level", "0"}};
  if (solver.type == Type::SNOPT)
    input.optimizerOptions = {{"major iterations limit", "500"}};

  // A logger without channels: the integrators' progress and the solvers'
  // summaries go nowhere.
  auto quiet = std::make_shared<Logger>();
  OptimizerFactory factory;
  IntegratorMetaDataFactory integratorMetaData;
  IntegratorFactory integrators;
  OptimizerMetaDataFactory optimizerMetaData;
  for (TevoObject* object : std::initializer_list<TevoObject*>{
           &factory, &integratorMetaData, &integrators, &optimizerMetaData})
    object->setLogger(quiet);

  Run run;
  try {
    std::shared_ptr<OptimizationProblem> inner =
        order == SECOND_REVERSE
            ? std::shared_ptr<OptimizationProblem>(factory.createSecondOrderOptimizationProblem(
                  input, integratorMetaData, integrators, optimizerMetaData))
            : factory.createFirstOrderOptimizationProblem(input, integratorMetaData, integrators,
                                                          optimizerMetaData);
    auto counting = std::make_shared<CountingOptimizationProblem>(inner);
    auto* firstOrder = dynamic_cast<FirstOrderOptimizationProblem*>(inner.get());
    if (auto idas = std::dynamic_pointer_cast<ForwardIntegratorIdas>(
            firstOrder != nullptr ? firstOrder->getIntegrator() : nullptr)) {
      // Its statistics start anew with every integration.
      counting->onIntegration = [&run, idas] { run.idasSteps += idas->getStatistics().steps; };
    }
    std::unique_ptr<GenericOptimizer> optimizer =
        order == SECOND_REVERSE ? factory.createSecondOrderOptimizer(input, counting)
                                : factory.createFirstOrderOptimizer(input, counting);
    const ExportCalls exports(kit_test::libraryPath(model));
    const auto start = std::chrono::steady_clock::now();
    const TevoOutput::OptimizerOutput output = optimizer->solve();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.flag = output.resultFlag;
    run.objective = output.objectiveValue;
    run.derivativePoints = counting->derivativePoints;
    run.integrations = counting->integrations;
    run.gradients = counting->gradients;
    run.hessians = counting->hessians;
    run.residualCalls = quiet->getRhsCalls();
    run.jacobianCalls = quiet->getJacCalls();
    run.jacobianFupCalls = quiet->getJacFupCalls();
    run.exports = exports.since();
  } catch (const IntegratorInputException& e) {
    run.available = false;
    run.reason = e.what();
  } catch (const std::exception& e) {
    run.failed = true;
    run.reason = e.what();
  }
  return run;
}

// The shortest of `repeat` solves (counts and results are the same each
// time).
Run solve(const Problem& problem, Shooting shooting, const Solver& solver, IntegrationOrder order,
          int repeat, const IntegratorChoice& integrator = {}) {
  Run best = solveOnce(problem, shooting, solver, order, integrator);
  for (int k = 1; k < repeat && best.available && !best.failed; ++k)
    best.seconds =
        std::min(best.seconds, solveOnce(problem, shooting, solver, order, integrator).seconds);
  return best;
}

// ------------------------------------------------------ working directory

// SNOPT, NPSOL and filterSQP write their files into the working directory:
// a fresh temporary one, removed at the end.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tevo_optimizer_bench_XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary working directory");
    directory = pattern;
    std::filesystem::current_path(directory);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(directory, ignored);
  }

 private:
  std::filesystem::path previous, directory;
};

// ------------------------------------------------------------------- main

struct Arguments {
  bool smoke = false;
  bool idas = false;
  bool controller = false;
  bool steadyStart = false;
  bool bits = false;
  std::string order;  // --controller: "first", "second" or both
  std::string only;
  int repeat = 3;
};

Arguments parse(int argc, char** argv) {
  Arguments arguments;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--smoke") == 0) {
      arguments.smoke = true;
      arguments.repeat = 1;
    } else if (std::strcmp(argv[k], "--idas") == 0) {
      arguments.idas = true;
    } else if (std::strcmp(argv[k], "--controller") == 0) {
      arguments.controller = true;
    } else if (std::strcmp(argv[k], "--steady-start") == 0) {
      arguments.steadyStart = true;
    } else if (std::strcmp(argv[k], "--bits") == 0) {
      arguments.bits = true;
    } else if (std::strcmp(argv[k], "--order") == 0 && k + 1 < argc) {
      arguments.order = argv[++k];
    } else if (std::strcmp(argv[k], "--only") == 0 && k + 1 < argc) {
      arguments.only = argv[++k];
    } else if (std::strcmp(argv[k], "--repeat") == 0 && k + 1 < argc) {
      arguments.repeat = std::max(1, std::atoi(argv[++k]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--smoke] [--idas] [--bits] [--only <problem>] [--repeat <k>]\n"
                   "       %s --controller [--order first|second] [--repeat <k>]\n"
                   "       %s --steady-start [--repeat <k>]\n",
                   argv[0], argv[0], argv[0]);
      std::exit(2);
    }
  }
  return arguments;
}

int smoke() {
  const Problem& energy = problems().front();
  int misses = 0;
  for (const Solver& solver : solvers()) {
    const IntegrationOrder order = solver.orders.front();
    const Run run = solve(energy, Shooting::SINGLE, solver, order, 1);
    const bool met = run.available && !run.failed && run.flag == Flag::OK &&
                     std::fabs(run.objective - energy.optimum) <= energy.smokeBound;
    std::printf("%-11s %-12s %s J = %.10f\n", solver.name, orderName(order),
                met ? "ok  " : "MISS", run.objective);
    if (!run.available || run.failed)
      std::printf("  %s\n", run.reason.c_str());
    misses += met ? 0 : 1;
  }
  return misses == 0 ? 0 : 1;
}

void table(const Problem& problem, int repeat, bool bits) {
  std::printf("\n### %s (J* = %g, %s)\n\n", problem.name.c_str(), problem.optimum,
              problem.optimumNote);
  if (bits) {
    std::printf(
        "| shooting | solver | order | result | J | J - J* | deriv. points | integrations "
        "| gradients | Hessians | residuals, Jacobians, parameter Jacobians | res, t1_res, "
        "a1_res, t2_a1_res | res per residual | t1_res per Jacobian |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  } else {
    std::printf(
        "| shooting | solver | order | result | J | J - J* | deriv. points | integrations "
        "| gradients | Hessians | ms |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  }
  for (Shooting shooting : {Shooting::SINGLE, Shooting::MULTIPLE})
    for (const Solver& solver : solvers())
      for (IntegrationOrder order : solver.orders) {
        const Run run = solve(problem, shooting, solver, order, repeat);
        const char* kind = shooting == Shooting::SINGLE ? "single" : "multiple";
        if (!run.available || run.failed) {
          std::printf("| %s | %s | %s | %s: %s | | | | | | | |\n", kind, solver.name,
                      orderName(order), run.failed ? "failed" : "not run", run.reason.c_str());
          continue;
        }
        if (bits) {
          // J to the bit, what Lumo evaluated and what the model library
          // was called for, in place of the time.
          std::printf("| %s | %s | %s | %s | %a | %.1e | %d | %d | %d | %d | %ld %ld %ld | %s |\n",
                      kind, solver.name, orderName(order), flagName(run.flag), run.objective,
                      run.objective - problem.optimum, run.derivativePoints, run.integrations,
                      run.gradients, run.hessians, run.residualCalls, run.jacobianCalls,
                      run.jacobianFupCalls,
                      exportColumns(run.exports, run.residualCalls,
                                    run.jacobianCalls + run.jacobianFupCalls)
                          .c_str());
        } else {
          std::printf("| %s | %s | %s | %s | %.8f | %.1e | %d | %d | %d | %d | %.1f |\n", kind,
                      solver.name, orderName(order), flagName(run.flag), run.objective,
                      run.objective - problem.optimum, run.derivativePoints, run.integrations,
                      run.gradients, run.hessians, 1e3 * run.seconds);
        }
        std::fflush(stdout);
      }
}

// ------------------------------------------------- a controller's horizon

// 4. A controller's horizon, as a host calls it (runTevo, one stage): the
//    van de Vusse reactor (kit model vandevusse, states cA, cB, T, TK, J)
//    from its steady state over 1/6 h, 30 samples of 20 s, the dilution
//    rate F in [5, 35] 1/h and the cooling duty Q in [-8.5, 0] MJ/h
//    piecewise constant on each (60 decision variables), 100 <= T <= 120 on
//    the grid, min J(end) = -int F cB dt plus a small cost of moving away
//    from the steady controls: an economic controller's objective.
constexpr unsigned kControllerSamples = 30;
constexpr double kControllerHorizon = 1.0 / 6.0;
constexpr double kSteadyF = 14.19, kSteadyQ = -1.1135;
// How far the start lies above the temperature bound of the last table.
constexpr double kStartAboveBound = 1e-5;
const char* const kReactorStates[] = {"cA", "cB", "T", "TK"};

// One call on the horizon: the order, the solver and its options (beside
// print_level 0), and where it starts: the states (cA, cB, T, TK; the
// model's steady state when empty) and the controls' values per sample (the
// steady controls when empty).
struct ControllerSetting {
  IntegrationOrder order = FIRST_FORWARD;
  UserInput::OptimizerInput::OptimizerType solver = UserInput::OptimizerInput::IPOPT;
  std::map<std::string, std::string> options;
  std::vector<double> startStates;
  std::vector<double> startF, startQ;
  double temperatureUpper = 120.0;  // the path bound T <= this
  bool excludeZero = false;         // the bound left out at the start
  // The integrator: Lumo with its sensitivity strategy, or IDAS (its
  // sensitivities in its error test), at this relative and absolute
  // tolerance.
  bool idas = false;
  UserInput::IntegratorInput::LumoSensitivityStrategy strategy =
      UserInput::IntegratorInput::FAST_SENSITIVITIES;
  std::string tolerance = kLumoTolerance;
  // A sensitivity integration at the start controls instead of the
  // optimization.
  bool sensitivityIntegration = false;
};

UserInput::Input controllerHorizon(const ControllerSetting& setting) {
  const auto control = [](const char* name, const std::vector<double>& start, double steady,
                          double lower, double upper) {
    UserInput::ParameterInput p = idas_shapes::timeInvariant(name, steady, lower, upper);
    p.paramType = UserInput::ParameterInput::PROFILE;
    UserInput::ParameterGridInput grid(kControllerSamples,
                                       UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
    grid.values = start.empty() ? std::vector<double>(kControllerSamples, steady) : start;
    p.grids = {grid};
    return p;
  };
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("vandevusse");
  stage.integrator.duration.value = kControllerHorizon;
  stage.integrator.parameters = {control("F", setting.startF, kSteadyF, 5.0, 35.0),
                                 control("Q", setting.startQ, kSteadyQ, -8.5, 0.0)};
  // The measured states: fixed starts, no decision variables.
  for (std::size_t k = 0; k < setting.startStates.size(); ++k) {
    UserInput::ParameterInput start;
    start.name = kReactorStates[k];
    start.paramType = UserInput::ParameterInput::INITIAL;
    start.sensType = UserInput::ParameterInput::NO;
    start.value = setting.startStates[k];
    stage.integrator.parameters.push_back(start);
  }
  UserInput::ConstraintInput temperature("T", UserInput::ConstraintInput::PATH);
  temperature.lowerBound = 100.0;
  temperature.upperBound = setting.temperatureUpper;
  temperature.excludeZero = setting.excludeZero;
  stage.optimizer.constraints = {temperature};
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);

  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = setting.sensitivityIntegration ? UserInput::Input::SENSITIVITY_INTEGRATION
                                                     : UserInput::Input::SINGLE_SHOOTING;
  input.finalIntegration = false;
  input.integratorInput.type =
      setting.idas ? UserInput::IntegratorInput::IDAS : UserInput::IntegratorInput::LUMO;
  input.integratorInput.lumoSensitivityStrategy = setting.strategy;
  input.integratorInput.order =
      static_cast<UserInput::IntegratorInput::IntegrationOrder>(setting.order);
  input.integratorInput.integratorOptions = {{"absolute tolerance", setting.tolerance},
                                             {"relative tolerance", setting.tolerance}};
  input.optimizerInput.type = setting.solver;
  input.optimizerInput.optimizerOptions = setting.options;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  return input;
}

// A controller's horizon as a host calls it: every call with a logger
// without channels, whose counters give the call's residual and Jacobian
// evaluations.
struct ControllerCall {
  UserOutput::Output output;  // of the last call
  double objective = 0.0;
  long residualCalls = 0;
  long jacobianCalls = 0;
  double seconds = 0.0;  // the shortest of the repeated calls
};

ControllerCall callController(const ControllerSetting& setting, int repeat) {
  ControllerCall best;
  const UserInput::Input input = controllerHorizon(setting);
  for (int k = 0; k < repeat; ++k) {
    auto logger = std::make_shared<Logger>();
    const auto start = std::chrono::steady_clock::now();
    best.output = runTevo(input, logger);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k == 0 || seconds < best.seconds)
      best.seconds = seconds;
    best.objective = best.output.optimizerOutput.objVal;
    best.residualCalls = logger->getRhsCalls();
    best.jacobianCalls = logger->getJacCalls() + logger->getJacFupCalls();
  }
  return best;
}

const char* flagOf(const ControllerCall& call) {
  switch (call.output.optimizerOutput.resultFlag) {
    case UserOutput::OptimizerOutput::OK:
      return "OK";
    case UserOutput::OptimizerOutput::TOO_MANY_ITERATIONS:
      return "TOO_MANY_ITERATIONS";
    case UserOutput::OptimizerOutput::INFEASIBLE:
      return "INFEASIBLE";
    case UserOutput::OptimizerOutput::NOT_OPTIMAL:
      return "NOT_OPTIMAL";
    default:
      return "FAILED";
  }
}

// A control's values at the optimum: the first grid of its record.
std::vector<double> controlValues(const UserOutput::Output& output, const std::string& name) {
  for (const UserOutput::ParameterOutput& p : output.stages.at(0).integrator.parameters)
    if (p.name == name && !p.grids.empty())
      return p.grids.front().values;
  return {};
}

// A state's value at stage time t (a point of the stage grid).
double stateAt(const UserOutput::Output& output, const std::string& name, double t) {
  for (const UserOutput::StateOutput& state : output.stages.at(0).integrator.states) {
    if (state.name != name)
      continue;
    for (std::size_t k = 0; k < state.grid.timePoints.size(); ++k)
      if (std::fabs(state.grid.timePoints[k] - t) < 1e-12)
        return state.grid.values[k];
  }
  return std::nan("");
}

// The largest value of a state over the horizon.
double stateMaximum(const UserOutput::Output& output, const std::string& name) {
  double largest = -HUGE_VAL;
  for (const UserOutput::StateOutput& state : output.stages.at(0).integrator.states)
    if (state.name == name)
      for (double v : state.grid.values)
        largest = std::max(largest, v);
  return largest;
}

// Ipopt on the controller's horizon in first order (limited-memory Hessian)
// and with the exact Hessian (SECOND_REVERSE): what each costs per residual
// call of the model, J to the bit (to compare two builds); SLSQP against
// Ipopt's optimum; Ipopt's bound relaxation; and the next sample started
// cold or from the shifted optimum.
void controllerTable(int repeat, const std::string& only) {
  std::printf("\n### A controller's horizon (van de Vusse, 2 controls x %u samples)\n\n",
              kControllerSamples);
  std::printf(
      "| order | result | J | J (bits) | residual calls | Jacobians | ms | "
      "us per residual call |\n");
  std::printf("|---|---|---:|---|---:|---:|---:|---:|\n");
  for (IntegrationOrder order : {FIRST_FORWARD, SECOND_REVERSE}) {
    if ((only == "first" && order != FIRST_FORWARD) ||
        (only == "second" && order != SECOND_REVERSE))
      continue;
    ControllerSetting setting;
    setting.order = order;
    const ControllerCall call = callController(setting, repeat);
    std::printf("| %s | %s | %.10f | %a | %ld | %ld | %.1f | %.2f |\n", orderName(order),
                flagOf(call), call.objective, call.objective, call.residualCalls,
                call.jacobianCalls, 1e3 * call.seconds,
                1e6 * call.seconds / static_cast<double>(std::max(1L, call.residualCalls)));
    std::fflush(stdout);
  }
  if (!only.empty())
    return;

  // The reference: Ipopt to 1e-10.
  ControllerSetting tight;
  tight.options = {{"tol", "1e-10"}};
  const ControllerCall reference = callController(tight, 1);
  const double best = reference.objective;
  std::printf("\nSolvers against Ipopt at tol 1e-10 (J* = %.10f, max T %.8f)\n\n", best,
              stateMaximum(reference.output, "T"));
  std::printf("| solver | options | result | J | (J - J*) / abs(J*) | max T | residual calls |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|\n");
  struct Row {
    const char* name;
    UserInput::OptimizerInput::OptimizerType solver;
    std::map<std::string, std::string> options;
  };
  const std::vector<Row> rows = {
      {"Ipopt", UserInput::OptimizerInput::IPOPT, {}},
      {"Ipopt", UserInput::OptimizerInput::IPOPT, {{"bound_relax_factor", "0"}}},
      {"SLSQP", UserInput::OptimizerInput::SLSQP, {}},
      {"SLSQP",
       UserInput::OptimizerInput::SLSQP,
       {{"ftol_rel", "1e-12"}, {"xtol_rel", "1e-12"}, {"maxeval", "5000"}}}};
  for (const Row& row : rows) {
    ControllerSetting setting;
    setting.solver = row.solver;
    setting.options = row.options;
    const ControllerCall call = callController(setting, 1);
    std::string options;
    for (const auto& [name, value] : row.options)
      options += (options.empty() ? "" : ", ") + name + " " + value;
    std::printf("| %s | %s | %s | %.10f | %.1e | %.8f | %ld |\n", row.name,
                options.empty() ? "defaults" : options.c_str(), flagOf(call), call.objective,
                (call.objective - best) / std::fabs(best), stateMaximum(call.output, "T"),
                call.residualCalls);
    std::fflush(stdout);
  }

  // The next sample: the horizon again from the states the first optimum
  // reaches after one sample, its controls started at the steady values
  // (cold) or at the first optimum shifted by one sample, the last value
  // repeated (warm).
  std::printf("\nThe next sample, cold and warm (Ipopt)\n\n");
  std::printf("| order | start | result | J | residual calls | ms |\n");
  std::printf("|---|---|---|---:|---:|---:|\n");
  const double sample = kControllerHorizon / kControllerSamples;
  for (IntegrationOrder order : {FIRST_FORWARD, SECOND_REVERSE}) {
    ControllerSetting first;
    first.order = order;
    const ControllerCall previous = callController(first, 1);
    ControllerSetting next = first;
    for (const char* state : kReactorStates)
      next.startStates.push_back(stateAt(previous.output, state, sample));
    const auto shifted = [&](const char* name) {
      std::vector<double> values = controlValues(previous.output, name);
      values.erase(values.begin());
      values.push_back(values.back());
      return values;
    };
    for (bool warm : {false, true}) {
      ControllerSetting setting = next;
      if (warm) {
        setting.startF = shifted("F");
        setting.startQ = shifted("Q");
      }
      const ControllerCall call = callController(setting, repeat);
      std::printf("| %s | %s | %s | %.10f | %ld | %.1f |\n", orderName(order),
                  warm ? "warm" : "cold", flagOf(call), call.objective, call.residualCalls,
                  1e3 * call.seconds);
      std::fflush(stdout);
    }
  }

  // A plant above the temperature bound at the start: T <= 114.19 - d from
  // T(0) = 114.19, the bound held at the start or left out there
  // (excludeZero).
  std::printf("\nA start %g above the bound T <= 114.19 - %g (Ipopt, first order)\n\n",
              kStartAboveBound, kStartAboveBound);
  std::printf("| excludeZero | result | J | residual calls | ms |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  for (bool exclude : {false, true}) {
    ControllerSetting setting;
    setting.temperatureUpper = 114.19 - kStartAboveBound;
    setting.excludeZero = exclude;
    const ControllerCall call = callController(setting, repeat);
    std::printf("| %s | %s | %.10f | %ld | %.1f |\n", exclude ? "true" : "false", flagOf(call),
                call.objective, call.residualCalls, 1e3 * call.seconds);
    std::fflush(stdout);
  }
}

// ------------------------------------------------- a start at rest

// The controller's horizon from the reactor's steady state: the gradient of
// J(end) with respect to the 60 control values by a sensitivity
// integration at the steady controls, where no state moves until a control
// does, and at F = 20, Q = -3, where the states move from the start; each
// with Lumo's two sensitivity strategies and with IDAS over four
// tolerances, against Lumo's error-controlled sensitivities at 1e-12. Then
// Ipopt's optimization from the steady controls with each.
struct SensitivityIntegrator {
  const char* name;
  bool idas;
  UserInput::IntegratorInput::LumoSensitivityStrategy strategy;
};

const SensitivityIntegrator kSensitivityIntegrators[] = {
    {"Lumo, FAST_SENSITIVITIES", false, UserInput::IntegratorInput::FAST_SENSITIVITIES},
    {"Lumo, ERROR_CONTROLLED_SENSITIVITIES", false,
     UserInput::IntegratorInput::ERROR_CONTROLLED_SENSITIVITIES},
    {"IDAS", true, UserInput::IntegratorInput::FAST_SENSITIVITIES}};

// dJ(end)/d(control values), F's then Q's, from a sensitivity integration.
std::vector<double> objectiveGradient(const UserOutput::Output& output) {
  std::vector<double> gradient;
  for (const UserOutput::ParameterOutput& p : output.stages.at(0).integrator.parameters) {
    if (p.grids.empty() || p.grids.front().firstSensitivities.empty())
      continue;
    const UserOutput::FirstSensitivityOutput& end = p.grids.front().firstSensitivities.back();
    const auto row = end.mapConstrRows.find("J");
    if (row == end.mapConstrRows.end())
      continue;
    const std::vector<double>& values = end.values.at(static_cast<std::size_t>(row->second));
    gradient.insert(gradient.end(), values.begin(), values.end());
  }
  return gradient;
}

void steadyStartTable(int repeat) {
  std::printf("\n### A start at rest (van de Vusse, 2 controls x %u samples)\n",
              kControllerSamples);
  const struct {
    const char* name;
    double F, Q;
  } starts[] = {{"the steady controls (F = 14.19, Q = -1.1135): at rest", kSteadyF, kSteadyQ},
                {"F = 20, Q = -3: the states move from the start", 20.0, -3.0}};
  for (const auto& start : starts) {
    ControllerSetting base;
    base.sensitivityIntegration = true;
    base.startF.assign(kControllerSamples, start.F);
    base.startQ.assign(kControllerSamples, start.Q);
    ControllerSetting reference = base;
    reference.strategy = UserInput::IntegratorInput::ERROR_CONTROLLED_SENSITIVITIES;
    reference.tolerance = "1e-12";
    const std::vector<double> exact = objectiveGradient(callController(reference, 1).output);
    ControllerSetting idasReference = reference;
    idasReference.idas = true;
    const std::vector<double> idas = objectiveGradient(callController(idasReference, 1).output);
    double scale = 0.0, agreement = 0.0;
    for (std::size_t k = 0; k < exact.size(); ++k) {
      scale = std::max(scale, std::fabs(exact[k]));
      agreement = std::max(agreement, std::fabs(idas.at(k) - exact[k]));
    }
    std::printf(
        "\nFrom %s. dJ(end)/d(controls), %zu entries, largest %.4g; the reference "
        "(Lumo, error-controlled, 1e-12) and IDAS at 1e-12 agree to %.1e of it. Error: "
        "the largest deviation from the reference relative to the largest entry, its "
        "digits, and the largest relative deviation of an entry above 1e-3 of the "
        "largest.\n\n",
        start.name, exact.size(), scale, agreement / scale);
    std::printf(
        "| integrator | tolerance | error | digits | largest entry error | residual calls "
        "| ms |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (const SensitivityIntegrator& integration : kSensitivityIntegrators)
      for (const char* tolerance : {"1e-6", "1e-8", "1e-9", "1e-10"}) {
        ControllerSetting setting = base;
        setting.idas = integration.idas;
        setting.strategy = integration.strategy;
        setting.tolerance = tolerance;
        const ControllerCall call = callController(setting, repeat);
        const std::vector<double> gradient = objectiveGradient(call.output);
        double error = 0.0, entryError = 0.0;
        for (std::size_t k = 0; k < exact.size(); ++k) {
          const double deviation = std::fabs(gradient.at(k) - exact[k]);
          error = std::max(error, deviation);
          if (std::fabs(exact[k]) > 1e-3 * scale)
            entryError = std::max(entryError, deviation / std::fabs(exact[k]));
        }
        std::printf("| %s | %s | %.1e | %.1f | %.1e | %ld | %.1f |\n", integration.name, tolerance,
                    error / scale, -std::log10(error / scale), entryError, call.residualCalls,
                    1e3 * call.seconds);
        std::fflush(stdout);
      }
  }

  std::printf("\nIpopt (first order) from the steady controls, tolerance 1e-9\n\n");
  std::printf("| integrator | result | J | residual calls | ms |\n|---|---|---:|---:|---:|\n");
  for (const SensitivityIntegrator& integration : kSensitivityIntegrators) {
    ControllerSetting setting;
    setting.idas = integration.idas;
    setting.strategy = integration.strategy;
    const ControllerCall call = callController(setting, repeat);
    std::printf("| %s | %s | %.10f | %ld | %.1f |\n", integration.name, flagOf(call),
                call.objective, call.residualCalls, 1e3 * call.seconds);
    std::fflush(stdout);
  }
}

// ------------------------------------- IDAS: the sensitivities' error test

// A problem with IDAS in first-order forward sensitivities, Ipopt and
// SLSQP, the sensitivities in IDAS's error test (the default) and out of it.
void idasTable(const Problem& problem, int repeat) {
  std::printf("\n### %s with IDAS (J* = %g)\n\n", problem.name.c_str(), problem.optimum);
  std::printf("| shooting | solver | sensitivities | result | J - J* | deriv. points | "
              "integrations | IDAS steps | ms |\n");
  std::printf("|---|---|---|---|---:|---:|---:|---:|---:|\n");
  for (Shooting shooting : {Shooting::SINGLE, Shooting::MULTIPLE})
    for (const Solver& solver : solvers()) {
      if (solver.type != Type::IPOPT && solver.type != Type::SLSQP)
        continue;
      for (bool errorTest : {true, false}) {
        const Run run = solve(problem, shooting, solver, FIRST_FORWARD, repeat,
                              IntegratorChoice{true, errorTest});
        const char* kind = shooting == Shooting::SINGLE ? "single" : "multiple";
        const char* sensitivities = errorTest ? "in error test" : "out of it";
        if (!run.available || run.failed) {
          std::printf("| %s | %s | %s | %s: %s | | | | | |\n", kind, solver.name, sensitivities,
                      run.failed ? "failed" : "not run", run.reason.c_str());
          continue;
        }
        std::printf("| %s | %s | %s | %s | %.1e | %d | %d | %ld | %.1f |\n", kind, solver.name,
                    sensitivities, flagName(run.flag), run.objective - problem.optimum,
                    run.derivativePoints, run.integrations, run.idasSteps, 1e3 * run.seconds);
        std::fflush(stdout);
      }
    }
}

void idasStartTable(const idas_shapes::Models& models, int repeat);

const char* resultName(UserOutput::OptimizerOutput::ResultFlag flag) {
  return flag == UserOutput::OptimizerOutput::OK            ? "OK"
         : flag == UserOutput::OptimizerOutput::NOT_OPTIMAL ? "NOT_OPTIMAL"
                                                            : "not OK";
}

// Whole calls through runTevo on the shapes of IdasAlgebraicShapes.hpp: a
// DAE's algebraic state or an FMU's output depending on a control whose
// columns start mid-horizon, in one stage and in chains, with the
// sensitivities in IDAS's error test and out of it. The FMU archives are
// copied into the working directory, where they unpack.
void idasAlgebraicTable(int repeat) {
  std::filesystem::copy_file(std::string(TEVO_FMU_FIXTURE_DIR) + "/tank_rate.fmu", "tank_rate.fmu",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(std::string(TEVO_FMU_FIXTURE_DIR) + "/cascade.fmu", "cascade.fmu",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path here = std::filesystem::current_path();
  const idas_shapes::Models models{kit_test::libraryPath("dae"),
                                   (here / "tank_rate.fmu").string(),
                                   (here / "cascade.fmu").string(),
                                   kit_test::libraryPath("idas_decay_rate"),
                                   kit_test::libraryPath("idas_fed_batch"),
                                   kit_test::libraryPath("idas_catalyst"),
                                   kit_test::libraryPath("robertson10"),
                                   kit_test::libraryPath("idas_kinetic_fit"),
                                   kit_test::libraryPath("idas_fed_batch_feed"),
                                   kit_test::libraryPath("idas_batch_product")};
  std::printf("\n### Algebraic states with columns from mid-horizon, IDAS\n\n");
  std::printf("| model | call | tolerance | sensitivities | result | J | residual calls | ms |\n");
  std::printf("|---|---|---|---|---|---:|---:|---:|\n");
  for (const idas_shapes::Shape& shape : idas_shapes::shapes()) {
    for (bool errorTest : {true, false}) {
      const idas_shapes::Call call = idas_shapes::run(shape, models, errorTest, repeat);
      const char* result = resultName(call.flag);
      // A sensitivity integration has no objective to report.
      char objective[32] = "";
      if (call.flag != UserOutput::OptimizerOutput::NOT_OPTIMAL)
        std::snprintf(objective, sizeof objective, "%.8f", call.objective);
      std::printf("| %s | %s | %s | %s | %s | %s | %ld | %.1f |\n", shape.name,
                  shape.description, shape.tolerance, errorTest ? "in error test" : "out of it",
                  result, objective, call.residualCalls, 1e3 * call.seconds);
      std::fflush(stdout);
    }
  }
  idasStartTable(models, repeat);
}

// Whole calls through runTevo on the shapes of IdasAlgebraicShapes.hpp whose
// algebraic sensitivities start at t = 0, with IDAS's sensitivities in its
// error test and out of it and with Lumo's in its error test; then
// Robertson's reaction with ten parameters over IDAS's tolerances, the
// largest relative error of its end values and of their sensitivities
// against IDAS at 1e-13.
void idasStartTable(const idas_shapes::Models& models, int repeat) {
  using idas_shapes::Integration;
  std::printf("\n### Algebraic sensitivities from t = 0, IDAS and Lumo\n\n");
  std::printf("| model | call | tolerance | integrator | result | J | residual calls | ms |\n");
  std::printf("|---|---|---|---|---|---:|---:|---:|\n");
  const std::pair<Integration, const char*> integrations[] = {
      {Integration::IDAS_IN_ERROR_TEST, "IDAS, in error test"},
      {Integration::IDAS_OUT_OF_IT, "IDAS, out of it"},
      {Integration::LUMO, "Lumo"}};
  for (const idas_shapes::Shape& shape : idas_shapes::startShapes()) {
    for (const auto& [integration, name] : integrations) {
      const idas_shapes::Call call = idas_shapes::run(shape, models, integration, repeat);
      char objective[32] = "";
      // A sensitivity integration has no objective to report.
      if (shape.input(models, shape.tolerance, true).runningMode !=
          UserInput::Input::SENSITIVITY_INTEGRATION)
        std::snprintf(objective, sizeof objective, "%.8f", call.objective);
      std::printf("| %s | %s | %s | %s | %s | %s | %ld | %.1f |\n", shape.name, shape.description,
                  shape.tolerance, name, resultName(call.flag), objective, call.residualCalls,
                  1e3 * call.seconds);
      std::fflush(stdout);
    }
  }

  const idas_shapes::Shape& robertson = *std::find_if(
      idas_shapes::startShapes().begin(), idas_shapes::startShapes().end(),
      [](const idas_shapes::Shape& shape) { return shape.input == idas_shapes::robertson10; });
  const idas_shapes::Call reference =
      idas_shapes::run(robertson, models, Integration::IDAS_IN_ERROR_TEST, 1, "1e-13");
  std::printf("\n%s, IDAS over its tolerances (errors: the largest relative deviation of the "
              "end values and of their sensitivities from IDAS at 1e-13)\n\n",
              robertson.name);
  std::printf("| tolerance | in error test: residual calls | error | sens. error | ms | out of "
              "it: residual calls | error | sens. error | ms |\n"
              "|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const std::string& tolerance : idas_shapes::sweepTolerances()) {
    std::printf("| %s", tolerance.c_str());
    for (Integration integration : {Integration::IDAS_IN_ERROR_TEST, Integration::IDAS_OUT_OF_IT}) {
      const idas_shapes::Call call =
          idas_shapes::run(robertson, models, integration, repeat, tolerance.c_str());
      double error = 0.0;
      for (std::size_t k = 0; k < call.ends.size(); ++k)
        error = std::max(error, std::fabs(call.ends[k] / reference.ends[k] - 1.0));
      double sensitivityError = 0.0;
      for (std::size_t k = 0; k < call.endSensitivities.size(); ++k)
        sensitivityError = std::max(
            sensitivityError,
            std::fabs(call.endSensitivities[k] / reference.endSensitivities.at(k) - 1.0));
      std::printf(" | %ld | %.2e | %.2e | %.1f", call.residualCalls, error, sensitivityError,
                  1e3 * call.seconds);
    }
    std::printf(" |\n");
    std::fflush(stdout);
  }
}

// Whole calls through runTevo with Lumo, to compare two builds: the fed
// batch under SLSQP (single shooting, 1e-8; an algebraic state, a control
// on 8 intervals) and the controller's horizon in first order and with the
// exact Hessian (60 controls): J to the bit, the call's residual and
// Jacobian calls and the model library's calls of its evaluation exports.
void wholeCallBits() {
  std::printf("\n### Whole calls through runTevo, Lumo\n\n");
  std::printf(
      "| call | order | result | J | residuals, Jacobians | res, t1_res, a1_res, "
      "t2_a1_res | res per residual | t1_res per Jacobian |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
  idas_shapes::Models models;
  models.fedBatch = kit_test::libraryPath("idas_fed_batch");
  for (const idas_shapes::Shape& shape : idas_shapes::startShapes()) {
    if (shape.input != idas_shapes::fedBatchOptimization)
      continue;
    const ExportCalls exports(models.fedBatch);
    const idas_shapes::Call call =
        idas_shapes::run(shape, models, idas_shapes::Integration::LUMO, 1);
    std::printf("| %s, %s, %s | 1st forward | %s | %a | %ld %ld | %s |\n", shape.name,
                shape.description, shape.tolerance, resultName(call.flag), call.objective,
                call.residualCalls, call.jacobianCalls,
                exportColumns(exports.since(), call.residualCalls, call.jacobianCalls).c_str());
    std::fflush(stdout);
  }
  for (IntegrationOrder order : {FIRST_FORWARD, SECOND_REVERSE}) {
    ControllerSetting setting;
    setting.order = order;
    const ExportCalls exports(kit_test::libraryPath("vandevusse"));
    const ControllerCall call = callController(setting, 1);
    std::printf("| controller's horizon, Ipopt, 1e-9 | %s | %s | %a | %ld %ld | %s |\n",
                orderName(order), flagOf(call), call.objective, call.residualCalls,
                call.jacobianCalls,
                exportColumns(exports.since(), call.residualCalls, call.jacobianCalls).c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parse(argc, argv);
  // The stand-ins under the keys the loaders look up.
  SolverLibraryPathScope standIns({{"snopt", sqp_stand_in::path("snopt")},
                                   {"npsol", sqp_stand_in::path("npsol")},
                                   {"filter_sqp", sqp_stand_in::path("filter_sqp")}});
  ScratchDirectory scratch;
  if (arguments.smoke)
    return smoke();
  if (arguments.controller) {
    controllerTable(arguments.repeat, arguments.order);
    return 0;
  }
  if (arguments.steadyStart) {
    steadyStartTable(arguments.repeat);
    return 0;
  }
  for (const Problem& problem : problems()) {
    if (problem.name.find(arguments.only) == std::string::npos)
      continue;
    if (arguments.idas)
      idasTable(problem, arguments.repeat);
    else
      table(problem, arguments.repeat, arguments.bits);
  }
  if (arguments.idas && std::string("algebraic states").find(arguments.only) != std::string::npos)
    idasAlgebraicTable(arguments.repeat);
  if (arguments.bits && !arguments.idas &&
      std::string("whole calls").find(arguments.only) != std::string::npos)
    wholeCallBits();
  return 0;
}
