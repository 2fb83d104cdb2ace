// Lumo against SUNDIALS IDAS with its sparse KLU solver, at matched
// achieved accuracy, on model-kit problems (see README.md for what each
// section measures and the figures of the last run).
//
//   tevo_lumo_benchmark              every section, every problem and size
//   tevo_lumo_benchmark --smoke      the quick accuracy and allocation check
//                                    that CTest runs (exit status 1 on a miss)
//   tevo_lumo_benchmark --only <s>   the sections whose name contains s
//                                    (precision, sensitivities, allocations,
//                                    scaling, linear, adjoints, grids, stages,
//                                    declared)
//   tevo_lumo_benchmark --repeat k   each timed run k times, the shortest
//                                    counts (default 3); runs that are
//                                    compared with each other take turns
//   tevo_lumo_benchmark --problem <s>  work precision only on the problems
//                                    whose name contains s
//   tevo_lumo_benchmark --processor-time   processor time instead of wall
//                                    time in the timed runs (a loaded machine)
//   tevo_lumo_benchmark --trace-allocations   print the call stack of every
//                                    allocation inside the timed Lumo runs
//   tevo_lumo_benchmark --run N np tol   one Lumo run of the Brusselator with
//                                    2N states (for a profiler)
//   tevo_lumo_benchmark --grid N constant|linear   one runTevo simulation on
//                                    a control grid of N intervals
//   tevo_lumo_benchmark --stages N simulation|sensitivities|shooting   one
//                                    runTevo call on a chain of N stages
//   tevo_lumo_benchmark --declared robertson|hires none|fixed|unused tol
//                                    one Lumo run with the declared parameters
//
// Lumo runs through the real single-stage integration metadata
// (ForwardIntegratorLumo, FAST_SENSITIVITIES). The anchor runs IDAS with KLU
// directly on the same compiled model (IdasKluAnchor); the IDAS adapter with
// its dense linear solver runs beside it where a dense n x n matrix is
// affordable. Achieved error: the largest relative deviation from the
// reference over the states with a nonzero reference value, at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.hpp"
#include "HandWrittenEquations.hpp"
#include "IdaEquations.hpp"
#include "IdasKluAnchor.hpp"
#include "KitStage.hpp"
#include "LongControlGrid.hpp"
#include "ProcessorClock.hpp"
#include "StageChain.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoLinearSolver.hpp"
#include "integrators/LumoProblem.hpp"
#include "integrators/LumoReverseState.hpp"
#include "integrators/ReverseIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

// --------------------------------------------------------------- problems

struct Problem {
  std::string name;
  std::string model;  // kit library name
  double duration;
  std::vector<double> reference;  // empty: computed (see computeReference)
  // Sensitivity parameters in the order they are taken: model parameters,
  // then states whose initial values get sensitivities.
  std::vector<std::string> parameters;
  std::vector<std::string> initialValues;
  // The smoke run fails when an integrator's achieved error at
  // kSmokeTolerance exceeds this.
  double smokeBound = 0.0;
  // The same equations written out for IDAS without the model interface.
  HandWrittenModel handWritten;
};

const std::vector<std::string> kBrusselatorParameters{"A", "B", "alpha"};

std::vector<std::string> brusselatorInitialValues(int count) {
  std::vector<std::string> names;
  for (int i = 1; static_cast<int>(names.size()) < count; ++i) {
    names.push_back("u" + std::to_string(i));
    if (static_cast<int>(names.size()) < count)
      names.push_back("v" + std::to_string(i));
  }
  return names;
}

Problem robertson(const std::string& name, double duration, std::vector<double> reference) {
  return {name,
          "robertson10",
          duration,
          std::move(reference),
          {"k1", "k2", "k3", "q1", "q2", "q3", "q4", "q5", "q6", "q7"},
          {},
          0.0,
          {HandWrittenModel::ROBERTSON, 0}};
}

Problem brusselator(int N) {
  // 47 initial values: with A, B and alpha, np = 50.
  return {"brusselator " + std::to_string(2 * N),
          "brusselator" + std::to_string(N),
          10.0,
          {},
          kBrusselatorParameters,
          brusselatorInitialValues(47),
          0.0,
          {HandWrittenModel::BRUSSELATOR, N}};
}

// Robertson to t = 40: the IVP test set's values. HIRES at t = 321.8122:
// the IVP test set's reference solution.
Problem robertson40() {
  Problem p = robertson("robertson t=40", 40.0, {0.7158270687, 9.185534764e-6, 0.2841637457});
  // At tol 1e-6 both integrators reach a few 1e-6 (Lumo 2e-6, IDAS 7e-6).
  p.smokeBound = 1e-4;
  return p;
}

Problem hires() {
  Problem p{
      "hires",
      "hires10",
      321.8122,
      {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4, 0.1175651343283149e-2,
       0.2386356198831331e-2, 0.6238968252742796e-2, 0.2849998395185769e-2, 0.2850001604814231e-2},
      {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"},
      {},
      0.0,
      {HandWrittenModel::HIRES, 0}};
  // Its components end between 6e-5 and 6e-3, at or below the absolute
  // tolerance, so relative errors reach a thousand times the tolerance
  // (Lumo 5e-4, IDAS 3e-3 at tol 1e-6).
  p.smokeBound = 1e-2;
  return p;
}

constexpr double kSmokeTolerance = 1e-6;
constexpr double kReferenceTolerance = 1e-12;

// --------------------------------------------------------------- runs

std::string kitPath(const std::string& name) {
  return std::string(TEVO_KIT_DIR) + "/libkit_" + name + ".so";
}

struct Run {
  bool ok = false;
  std::vector<double> states;
  double seconds = 0.0;
  long steps = 0;     // Lumo: accepted steps; IDAS: internal steps
  long failures = 0;  // Lumo: rejected attempts; IDAS: failed steps
  long allocations = -1;
  long colpackAllocations = 0;  // of those, inside ColPack's Jacobian recovery
  long freshFactorizations = 0;
};

int repeatCount = 3;
// Whether --repeat was given (the one-call modes then repeat their call).
bool repeatGiven = false;
// Times in processor time instead of wall time (--processor-time): on a
// loaded machine wall times scatter with the waits for a core.
bool useProcessorTime = false;
bool traceAllocations = false;
// The work-precision section runs the problems whose name contains this.
std::string problemFilter;

// The shortest of `repeat` runs; the counts of the last.
Run fastest(const std::function<Run()>& once, int repeat) {
  Run best = once();
  for (int i = 1; i < repeat; ++i) {
    Run again = once();
    again.seconds = std::min(again.seconds, best.seconds);
    best = again;
  }
  return best;
}

// The shortest of `repeat` runs of each, interleaved: every round runs each
// of them once, so that a busy spell of the shared machine falls on all of
// them alike and their ratios stay fair. The counts are those of the last
// round.
std::vector<Run> fastestInterleaved(const std::vector<std::function<Run()>>& runs, int repeat) {
  std::vector<Run> best(runs.size());
  for (int round = 0; round < repeat; ++round) {
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Run again = runs[k]();
      if (round > 0)
        again.seconds = std::min(again.seconds, best[k].seconds);
      best[k] = again;
    }
  }
  return best;
}

// Which parameters a run declares in its stage besides its np sensitivity
// parameters: the integration metadata asks the model for the columns of
// the declared parameters, whatever part of the model's they are.
enum class SensitivitySet {
  CHOSEN,          // the sensitivity parameters alone (model parameters first)
  ALL_PARAMETERS,  // also every other model parameter, without sensitivities
  INITIAL_VALUES   // np initial values, no model parameter
};

// The names of the first np sensitivity parameters, and the parameters
// declared without sensitivities.
void chooseSensitivities(const Problem& p, int np, std::vector<std::string>& parameters,
                         std::vector<std::string>& initialValues,
                         SensitivitySet declared = SensitivitySet::CHOSEN,
                         std::vector<std::string>* withoutSensitivities = nullptr) {
  for (const std::string& name : p.parameters) {
    if (declared != SensitivitySet::INITIAL_VALUES && static_cast<int>(parameters.size()) < np)
      parameters.push_back(name);
    else if (declared == SensitivitySet::ALL_PARAMETERS && withoutSensitivities != nullptr)
      withoutSensitivities->push_back(name);
  }
  for (const std::string& name : p.initialValues) {
    if (static_cast<int>(parameters.size() + initialValues.size()) < np) {
      initialValues.push_back(name);
    }
  }
}

int maxSensitivities(const Problem& p, SensitivitySet declared = SensitivitySet::CHOSEN) {
  return static_cast<int>((declared == SensitivitySet::INITIAL_VALUES ? 0 : p.parameters.size()) +
                          p.initialValues.size());
}

std::string describe(const Problem& p, int np, SensitivitySet declared) {
  std::vector<std::string> parameters, initialValues, without;
  chooseSensitivities(p, np, parameters, initialValues, declared, &without);
  std::string text = std::to_string(parameters.size() + without.size()) + " of " +
                     std::to_string(p.parameters.size()) + " parameters";
  if (!without.empty()) text += " (" + std::to_string(without.size()) + " without sens.)";
  if (!initialValues.empty()) text += ", " + std::to_string(initialValues.size()) + " initial values";
  return text;
}

enum class Kind { LUMO, IDAS_DENSE };

std::shared_ptr<DaeInitialization> fullInitialization() {
  FactoryInput::DaeInitializationInput input;
  input.type = 1;  // full
  return DaeInitializationFactory().createDaeInitialization(input);
}

// Which model parameters a run declares as (time-invariant) parameters of
// the stage, to measure what declaring costs.
enum class Declared {
  SENSITIVITY_PARAMETERS,  // those of the sensitivity set
  ALL_WITHOUT_SENSITIVITIES,  // all of the problem's, sensitivity type NO; np must be 0
  ALL_UNUSED_SENSITIVITIES    // all, with sensitivities that the run does not integrate (np = 0)
};

// The integration of the stage that declares the parameters of (np, set),
// or all of the problem's as `declared` says; `withSensitivities` false
// integrates its states alone.
Run runMetadataIntegrator(const Problem& p, double tol, int np, Kind kind,
                          double durationFactor = 1.0,
                          Declared declared = Declared::SENSITIVITY_PARAMETERS,
                          SensitivitySet set = SensitivitySet::CHOSEN,
                          bool withSensitivities = true) {
  auto model = std::make_shared<MavoGenericEso>(kitPath(p.model));
  KitStageSpec spec;
  spec.model = model;
  spec.duration = p.duration * durationFactor;
  std::vector<std::string> parameters, initialValues, without;
  chooseSensitivities(p, np, parameters, initialValues, set, &without);
  if (declared != Declared::SENSITIVITY_PARAMETERS) {
    parameters = p.parameters;
    without.clear();
  }
  std::vector<double> values(static_cast<size_t>(model->getNumParameters()));
  model->getParameterValues(static_cast<int>(values.size()), values.data());
  for (const std::string& name : parameters) {
    const int index = model->getVariableIndex(name) - model->getNumStates();
    spec.parameters.push_back({name, values[static_cast<size_t>(index)], 0,
                               declared != Declared::ALL_WITHOUT_SENSITIVITIES});
  }
  for (const std::string& name : without) {
    const int index = model->getVariableIndex(name) - model->getNumStates();
    spec.parameters.push_back({name, values[static_cast<size_t>(index)], 0, false});
  }
  spec.initialValueSensitivities = initialValues;
  auto md = makeKitStage(spec);
  std::shared_ptr<DaeInitialization> dae = fullInitialization();
  std::unique_ptr<ForwardIntegratorLumo> lumo;
  std::unique_ptr<ForwardIntegratorIdas> idas;
  GenericIntegratorForward* integrator = nullptr;
  if (kind == Kind::LUMO) {
    LumoOptions options;
    options.absoluteTolerance = tol;
    options.relativeTolerance = tol;
    options.sensitivityStrategy = FAST_SENSITIVITIES;
    lumo = std::make_unique<ForwardIntegratorLumo>(md, options, dae, np > 0 && withSensitivities);
    integrator = lumo.get();
  } else {
    IdasOptions options;
    options.absoluteTolerance = tol;
    options.relativeTolerance = tol;
    idas = std::make_unique<ForwardIntegratorIdas>(md, np > 0 && withSensitivities, dae, options);
    integrator = idas.get();
  }
  integrator->setLogger(std::make_shared<Logger>());  // no progress output

  Run r;
  const long allocationsBefore = allocation_counter::allocations();
  const long colpackBefore = allocation_counter::foreignAllocations();
  allocation_counter::setTracing(traceAllocations && kind == Kind::LUMO);
  const double processorStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  r.ok = integrator->solve() == GenericIntegrator::INTEGRATION_SUCCEEDED;
  r.seconds = useProcessorTime
                  ? processorSeconds() - processorStart
                  : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  allocation_counter::setTracing(false);
  if (allocation_counter::countsAllocations()) {
    r.allocations = allocation_counter::allocations() - allocationsBefore;
    r.colpackAllocations = allocation_counter::foreignAllocations() - colpackBefore;
  }
  if (lumo) {
    r.steps = lumo->getStatistics().acceptedSteps;
    r.failures = lumo->getStatistics().rejectedSteps;
    r.freshFactorizations = lumo->getStatistics().freshFactorizations;
  } else {
    r.steps = idas->getStatistics().steps;
    r.failures = idas->getStatistics().errorTestFailures +
                 idas->getStatistics().nonlinearConvergenceFailures;
  }
  r.states.resize(static_cast<size_t>(model->getNumStates()));
  model->getStateValues(model->getNumStates(), r.states.data());
  return r;
}

Run runLumo(const Problem& p, double tol, int np = 0, double durationFactor = 1.0) {
  return fastest([&] { return runMetadataIntegrator(p, tol, np, Kind::LUMO, durationFactor); },
                 repeatCount);
}

Run runIdasDense(const Problem& p, double tol, int np = 0) {
  return fastest([&] { return runMetadataIntegrator(p, tol, np, Kind::IDAS_DENSE); }, repeatCount);
}

Run fromAnchor(const AnchorRun& a) {
  Run r;
  r.ok = a.ok;
  r.states = a.states;
  r.seconds = useProcessorTime ? a.processorSeconds : a.seconds;
  r.steps = a.steps;
  r.failures = a.failedSteps;
  return r;
}

Run runAnchorOnce(const Problem& p, double tol, int np,
                  SensitivitySet set = SensitivitySet::CHOSEN) {
  MavoGenericEso model(kitPath(p.model));
  std::vector<std::string> parameters, initialValues;
  chooseSensitivities(p, np, parameters, initialValues, set);
  AnchorSensitivities s;
  for (const std::string& name : parameters) {
    s.parameters.push_back(model.getVariableIndex(name) - model.getNumStates());
  }
  for (const std::string& name : initialValues) {
    s.initialStates.push_back(model.getStatePosition(model.getVariableIndex(name)));
  }
  return fromAnchor(runIdasKlu(model, p.duration, tol, s));
}

// IDAS with KLU on the hand-written equations of the problem.
Run runHandWrittenOnce(const Problem& p, double tol) {
  return fromAnchor(runIdasKluHandWritten(p.handWritten, p.duration, tol));
}

double achievedError(const Run& r, const std::vector<double>& reference) {
  if (!r.ok)
    return NAN;
  double worst = 0.0;
  for (size_t i = 0; i < r.states.size() && i < reference.size(); ++i) {
    if (reference[i] != 0.0) {
      worst = std::max(worst, std::abs(r.states[i] - reference[i]) / std::abs(reference[i]));
    }
  }
  return worst;
}

// The published reference, or one computed by Lumo at kReferenceTolerance;
// the anchor at the same tolerance tells how far the two agree.
std::vector<double> reference(const Problem& p, bool quiet = false) {
  if (!p.reference.empty())
    return p.reference;
  const Run lumo = runMetadataIntegrator(p, kReferenceTolerance, 0, Kind::LUMO);
  const Run idas = runAnchorOnce(p, kReferenceTolerance, 0);
  if (!quiet) {
    std::printf(
        "reference of %s: Lumo at tol %.0e (%ld steps, %.2f s)%s; IDAS-KLU at the same "
        "tolerance differs from it by %.1e\n\n",
        p.name.c_str(), kReferenceTolerance, lumo.steps, lumo.seconds, lumo.ok ? "" : " FAILED",
        achievedError(idas, lumo.states));
  }
  return lumo.states;
}

// ------------------------------------------------------ work precision

struct Point {
  double error;
  double seconds;
};

// log(seconds) at log(error) on the work-precision front of the points,
// piecewise linear between neighbours in error, extended linearly beyond the
// ends; `extrapolated` tells whether the error lay outside the measured
// range. A run that another run beats in both error and time is not on the
// front: an integrator is credited with its cheapest way to an error, not
// with a tolerance at which it happened to do worse.
double secondsAtError(std::vector<Point> line, double error, bool& extrapolated) {
  line.erase(std::remove_if(line.begin(), line.end(),
                            [](const Point& q) { return !(q.error > 0.0) || !(q.seconds > 0.0); }),
             line.end());
  std::sort(line.begin(), line.end(),
            [](const Point& a, const Point& b) { return a.error < b.error; });
  // From the smallest error up, a point stays only when it is cheaper than
  // every point of smaller error.
  std::vector<Point> front;
  for (const Point& q : line) {
    if (front.empty() || q.seconds < front.back().seconds)
      front.push_back(q);
  }
  line.swap(front);
  extrapolated = true;
  if (line.size() < 2 || !(error > 0.0))
    return NAN;
  size_t k = 1;
  while (k + 1 < line.size() && line[k].error < error)
    ++k;
  extrapolated = error < line.front().error || error > line.back().error;
  const Point& a = line[k - 1];
  const Point& b = line[k];
  const double x = std::log(error), xa = std::log(a.error), xb = std::log(b.error);
  if (xb == xa)
    return std::sqrt(a.seconds * b.seconds);
  const double w = (x - xa) / (xb - xa);
  return std::exp((1.0 - w) * std::log(a.seconds) + w * std::log(b.seconds));
}

const std::vector<double> kLumoTolerances{1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10};
// IDAS reaches a given error at a tighter tolerance than Lumo, so its line
// goes one decade further.
const std::vector<double> kIdasTolerances{1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11};
// A dense n x n iteration matrix beyond this size takes seconds per run.
constexpr int kDenseMaxStates = 1000;

void printRunCells(const Run& r, const std::vector<double>& ref) {
  if (r.states.empty() && !r.ok) {
    std::printf(" | | | ");
    return;
  }
  if (!r.ok) {
    std::printf(" | failed | | ");
    return;
  }
  std::printf(" | %.2e | %ld | %.4g", achievedError(r, ref), r.steps, r.seconds * 1e3);
}

// Lumo's time divided by IDAS-KLU's at Lumo's achieved error, at rtol 1e-6
// and 1e-8, against IDAS on the model interface and on hand-written
// equations.
struct Ratios {
  double model[2] = {NAN, NAN};
  double handWritten[2] = {NAN, NAN};
};

// One table per problem (Lumo; IDAS with KLU on the model interface and on
// the hand-written equations, interleaved with Lumo; the IDAS adapter with
// its dense solver), then the time ratios at Lumo's achieved error at rtol
// 1e-6 and 1e-8.
Ratios workPrecision(const Problem& p) {
  const std::vector<double> ref = reference(p);
  std::vector<Point> lumoLine, idasLine, handLine;
  double lumoSeconds[2] = {NAN, NAN}, lumoError[2] = {NAN, NAN};
  const int n = static_cast<int>(ref.size());
  std::printf("%s (%d states)\n\n", p.name.c_str(), n);
  std::printf(
      "| tol | Lumo error | Lumo steps | Lumo ms | IDAS-KLU error | IDAS-KLU steps | "
      "IDAS-KLU ms | IDAS-KLU hand error | IDAS-KLU hand steps | IDAS-KLU hand ms | "
      "IDAS dense error | IDAS dense steps | IDAS dense ms |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (double tol : kIdasTolerances) {
    const bool withLumo =
        std::find(kLumoTolerances.begin(), kLumoTolerances.end(), tol) != kLumoTolerances.end();
    std::vector<std::function<Run()>> runs{[&] { return runAnchorOnce(p, tol, 0); },
                                           [&] { return runHandWrittenOnce(p, tol); }};
    if (withLumo)
      runs.push_back([&] { return runMetadataIntegrator(p, tol, 0, Kind::LUMO); });
    const std::vector<Run> best = fastestInterleaved(runs, repeatCount);
    const Run& idas = best[0];
    const Run& hand = best[1];
    Run lumo, dense;
    if (withLumo) {
      lumo = best[2];
      lumoLine.push_back({achievedError(lumo, ref), lumo.seconds});
      for (int k = 0; k < 2; ++k) {
        if (tol == (k == 0 ? 1e-6 : 1e-8)) {
          lumoSeconds[k] = lumo.seconds;
          lumoError[k] = achievedError(lumo, ref);
        }
      }
    }
    if (idas.ok)
      idasLine.push_back({achievedError(idas, ref), idas.seconds});
    if (hand.ok)
      handLine.push_back({achievedError(hand, ref), hand.seconds});
    if (n <= kDenseMaxStates && tol >= 1e-8)
      dense = runIdasDense(p, tol);
    std::printf("| %.0e", tol);
    printRunCells(lumo, ref);
    printRunCells(idas, ref);
    printRunCells(hand, ref);
    printRunCells(dense, ref);
    std::printf(" |\n");
    std::fflush(stdout);
  }
  Ratios ratios;
  std::printf("\n");
  for (int k = 0; k < 2; ++k) {
    bool extrapolated = false, handExtrapolated = false;
    const double idasSeconds = secondsAtError(idasLine, lumoError[k], extrapolated);
    const double handSeconds = secondsAtError(handLine, lumoError[k], handExtrapolated);
    ratios.model[k] = lumoSeconds[k] / idasSeconds;
    ratios.handWritten[k] = lumoSeconds[k] / handSeconds;
    std::printf(
        "%s at rtol %s: Lumo error %.2e in %.4g ms; IDAS-KLU at that error %.4g ms%s, on "
        "hand-written equations %.4g ms%s; Lumo / IDAS-KLU = %.2f, Lumo / IDAS-KLU hand = %.2f\n",
        p.name.c_str(), k == 0 ? "1e-6" : "1e-8", lumoError[k], lumoSeconds[k] * 1e3,
        idasSeconds * 1e3, extrapolated ? " (extrapolated)" : "", handSeconds * 1e3,
        handExtrapolated ? " (extrapolated)" : "", ratios.model[k], ratios.handWritten[k]);
  }
  std::printf("\n");
  return ratios;
}

// ---------------------------------------------------------- sections

std::vector<Problem> fullProblems() {
  std::vector<Problem> problems{robertson40(), robertson("robertson t=1e5", 1e5, {}), hires()};
  for (int N : {250, 500, 1000, 2000, 4000, 16000})
    problems.push_back(brusselator(N));
  return problems;
}

void precisionSection() {
  std::printf("## Work precision\n\n");
  std::vector<std::string> summary;
  for (const Problem& p : fullProblems()) {
    if (p.name.find(problemFilter) == std::string::npos)
      continue;
    const Ratios ratios = workPrecision(p);
    char line[200];
    std::snprintf(line, sizeof line, "| %s | %.2f | %.2f | %.2f | %.2f |", p.name.c_str(),
                  ratios.handWritten[0], ratios.handWritten[1], ratios.model[0], ratios.model[1]);
    summary.push_back(line);
  }
  std::printf(
      "| problem | Lumo / IDAS-KLU hand at rtol 1e-6 | at rtol 1e-8 | Lumo / IDAS-KLU at rtol "
      "1e-6 | at rtol 1e-8 |\n|---|---:|---:|---:|---:|\n");
  for (const std::string& line : summary)
    std::printf("%s\n", line.c_str());
  std::printf("\n");
}

// The model's own costs at its start point: one residual, one tangent (a
// sensitivity column's right-hand side), and the ratio of the two.
std::string modelCosts(MavoGenericEso& model) {
  const int n = model.getNumStates();
  const int np = model.getNumParameters();
  std::vector<double> r(static_cast<size_t>(n)), direction(static_cast<size_t>(n), 1.0),
      zeroXdot(static_cast<size_t>(n), 0.0), parameterDirection(static_cast<size_t>(np), 0.0);
  const int calls = std::max(20, 2000000 / n);
  auto time = [&](const std::function<void()>& call) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      const auto start = std::chrono::steady_clock::now();
      for (int k = 0; k < calls; ++k) call();
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                          start).count() / calls);
    }
    return best;
  };
  // The model keeps the residuals of a point: every call moves the point
  // (two states that differ in their last bits, in turn).
  std::vector<double> states(static_cast<size_t>(n)), moved;
  model.getStateValues(n, states.data());
  moved = states;
  moved[0] = std::nextafter(moved[0], 2.0 * moved[0] + 1.0);
  bool flip = false;
  const double residual = time([&] {
    flip = !flip;
    model.setStateValues(n, flip ? moved.data() : states.data());
    model.getAllResiduals(n, r.data());
  });
  const double tangent = time([&] {
    model.evaluateFirstOrderTangent(n, direction.data(), n, zeroXdot.data(), np,
                                    parameterDirection.data(), n, r.data());
  });
  char text[160];
  std::snprintf(text, sizeof text, "residual %.3g us, tangent %.3g us (%.1f residuals)",
                residual * 1e6, tangent * 1e6, tangent / residual);
  return text;
}

void sensitivitySection() {
  std::printf("## Sensitivities (tol 1e-6)\n\n");
  std::vector<std::string> tangentCosts;
  std::printf(
      "| problem | colours | np | declared | Lumo ms | Lumo / np=0 | IDAS-KLU ms | "
      "IDAS-KLU / np=0 |\n|---|---:|---:|---|---:|---:|---:|---:|\n");
  std::vector<Problem> problems{robertson40(), robertson("robertson t=1e5", 1e5, {}), hires(),
                                brusselator(500), brusselator(4000)};
  // np = 1 and 10 with the sensitivity parameters declared alone and with
  // other sets of declared parameters.
  const struct {
    int np;
    SensitivitySet declared;
  } variants[] = {{1, SensitivitySet::CHOSEN},  {1, SensitivitySet::ALL_PARAMETERS},
                  {1, SensitivitySet::INITIAL_VALUES}, {10, SensitivitySet::CHOSEN},
                  {10, SensitivitySet::INITIAL_VALUES}, {50, SensitivitySet::CHOSEN}};
  for (const Problem& p : problems) {
    // Directional derivatives per full dF/d(x,p): below this np Lumo's
    // sensitivity right-hand side takes one tangent per column instead.
    MavoGenericEso model(kitPath(p.model));
    const int colours = model.getNumJacobianColours();
    tangentCosts.push_back(p.name + ": " + modelCosts(model));
    // Each variant against the states-only run of the same stage (the
    // same parameters declared), the two interleaved.
    for (const auto& v : variants) {
      if (v.np > maxSensitivities(p, v.declared))
        continue;
      const std::vector<Run> runs = fastestInterleaved(
          {[&] {
             return runMetadataIntegrator(p, 1e-6, v.np, Kind::LUMO, 1.0,
                                          Declared::SENSITIVITY_PARAMETERS, v.declared, false);
           },
           [&] {
             return runMetadataIntegrator(p, 1e-6, v.np, Kind::LUMO, 1.0,
                                          Declared::SENSITIVITY_PARAMETERS, v.declared);
           },
           [&] { return runAnchorOnce(p, 1e-6, 0); },
           [&] { return runAnchorOnce(p, 1e-6, v.np, v.declared); }},
          repeatCount);
      const Run& lumo0 = runs[0];
      const Run& lumo = runs[1];
      const Run& idas0 = runs[2];
      const Run& idas = runs[3];
      std::printf("| %s | %d | %d | %s | %.4g | %.2f | %.4g | %.2f |%s\n", p.name.c_str(),
                  colours, v.np, describe(p, v.np, v.declared).c_str(), lumo.seconds * 1e3,
                  lumo.seconds / lumo0.seconds, idas.seconds * 1e3, idas.seconds / idas0.seconds,
                  lumo.steps == lumo0.steps ? "" : " (Lumo steps differ)");
      std::fflush(stdout);
    }
  }
  std::printf("\nThe models' own costs:\n\n");
  for (const std::string& line : tangentCosts) std::printf("- %s\n", line.c_str());
  std::printf("\n");
}

// Allocations inside solve(): a run and one ten times as long (the 1-D
// Brusselator oscillates, so its steps grow with the duration). The
// difference per additional step is what the step loop allocates; those
// inside ColPack are counted apart (it colours the Jacobian when the model
// is loaded; the values are recovered without it).
struct AllocationFigures {
  Run shortRun, longRun;
  double perStep(bool withColPack) const {
    const long a = shortRun.allocations - (withColPack ? 0 : shortRun.colpackAllocations);
    const long b = longRun.allocations - (withColPack ? 0 : longRun.colpackAllocations);
    return static_cast<double>(b - a) / static_cast<double>(longRun.steps - shortRun.steps);
  }
};

AllocationFigures allocationsPerStep(const Problem& p, int np, double tol) {
  allocation_counter::setAttribution("libColPack");
  AllocationFigures f{runMetadataIntegrator(p, tol, np, Kind::LUMO, 1.0),
                      runMetadataIntegrator(p, tol, np, Kind::LUMO, 10.0)};
  allocation_counter::setAttribution(nullptr);
  return f;
}

void allocationSection() {
  std::printf("## Allocations in Lumo's solve()\n\n");
  if (!allocation_counter::countsAllocations()) {
    std::printf("(not counted in this build)\n\n");
    return;
  }
  std::printf(
      "| problem | np | tol | allocations t=10 (ColPack) | steps | allocations t=100 "
      "(ColPack) | steps | per additional step | without ColPack's |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int N : {50, 500}) {
    for (int np : {0, 1, 10}) {
      for (double tol : {1e-6, 1e-8}) {
        const AllocationFigures f = allocationsPerStep(brusselator(N), np, tol);
        std::printf(
            "| brusselator %d | %d | %.0e | %ld (%ld) | %ld | %ld (%ld) | %ld | %.2f | "
            "%.2f |\n",
            2 * N, np, tol, f.shortRun.allocations, f.shortRun.colpackAllocations, f.shortRun.steps,
            f.longRun.allocations, f.longRun.colpackAllocations, f.longRun.steps, f.perStep(true),
            f.perStep(false));
        std::fflush(stdout);
      }
    }
  }
  std::printf("\n");
}

void scalingSection() {
  std::printf("## Time against states (Brusselator, no sensitivities)\n\n");
  std::printf(
      "| states | tol | Lumo s | steps | s per step | IDAS-KLU s | IDAS-KLU hand s |\n"
      "|---:|---:|---:|---:|---:|---:|---:|\n");
  const std::vector<int> sizes{500, 1000, 2000, 4000, 16000};
  for (double tol : {1e-6, 1e-8}) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    double first = NAN, last = NAN;
    for (int N : sizes) {
      const Problem p = brusselator(N);
      const std::vector<Run> best =
          fastestInterleaved({[&] { return runMetadataIntegrator(p, tol, 0, Kind::LUMO); },
                              [&] { return runAnchorOnce(p, tol, 0); },
                              [&] { return runHandWrittenOnce(p, tol); }},
                             repeatCount);
      const Run& r = best[0];
      const Run& idas = best[1];
      const Run& hand = best[2];
      std::printf("| %d | %.0e | %.4f | %ld | %.2e | %.4f%s | %.4f%s |\n", 2 * N, tol, r.seconds,
                  r.steps, r.seconds / r.steps, idas.seconds, idas.ok ? "" : " (failed)",
                  hand.seconds, hand.ok ? "" : " (failed)");
      std::fflush(stdout);
      if (2 * N >= 1000) {
        const double x = std::log(2.0 * N), y = std::log(r.seconds);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        ++count;
        if (std::isnan(first))
          first = r.seconds;
        last = r.seconds;
      }
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    std::printf(
        "\ntol %.0e: log-log slope of time against states from 1000 to 32000 states: "
        "%.3f (least squares), %.3f (end points)\n\n",
        tol, slope, std::log(last / first) / std::log(32.0));
  }
}

// ---------------------------------------------------- declared parameters

// What declaring a problem's model parameters as stage parameters costs a
// run without sensitivities: Lumo states-only with none declared, with all
// declared without sensitivities, and with all declared with sensitivities
// that the run does not integrate (as a simulation of an optimization
// problem has them), interleaved.
const char* const kDeclaredNames[3] = {"none", "fixed", "unused"};
const Declared kDeclaredRuns[3] = {Declared::SENSITIVITY_PARAMETERS,
                                   Declared::ALL_WITHOUT_SENSITIVITIES,
                                   Declared::ALL_UNUSED_SENSITIVITIES};

void declaredSection() {
  std::printf("## Declared parameters without sensitivities (Lumo, states only)\n\n");
  std::printf(
      "| problem | parameters | tol | none ms | declared, no sensitivities ms (ratio) | "
      "declared with sensitivities, not integrated ms (ratio) | steps |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Problem& p : {robertson40(), robertson("robertson t=1e5", 1e5, {}), hires()}) {
    for (double tol : {1e-6, 1e-8}) {
      std::vector<std::function<Run()>> runs;
      for (Declared declared : kDeclaredRuns)
        runs.push_back([&p, tol, declared] {
          return runMetadataIntegrator(p, tol, 0, Kind::LUMO, 1.0, declared);
        });
      const std::vector<Run> best = fastestInterleaved(runs, repeatCount);
      std::printf("| %s | %zu | %.0e | %.4g | %.4g (%.2f) | %.4g (%.2f) | %ld%s |\n",
                  p.name.c_str(), p.parameters.size(), tol, best[0].seconds * 1e3,
                  best[1].seconds * 1e3, best[1].seconds / best[0].seconds,
                  best[2].seconds * 1e3, best[2].seconds / best[0].seconds, best[0].steps,
                  best[1].steps == best[0].steps && best[2].steps == best[0].steps
                      ? ""
                      : " (steps differ)");
      std::fflush(stdout);
    }
  }
  std::printf("\n");
}

// ---------------------------------------------------- long control grids

// A whole simulation through runTevo, as a host program makes it, on the
// long control grid of the test fixture (LongControlGrid.hpp: energy_xyz,
// its control u on N intervals of equal length, piecewise constant or
// linear), with default Lumo options and the result logged to nowhere; x(T)
// and y(T) are checked against their exact values.
struct GridRun {
  bool ok = false;
  double seconds = 0.0;           // wall time of the call
  double processorSeconds = 0.0;  // processor time of the call (steadier on a loaded machine)
  double error = NAN;             // the larger relative error of x(T) and y(T)
};

GridRun runControlGridOnce(unsigned N, bool linear) {
  const long_grid::LongGridSimulation simulation = long_grid::longGridSimulation(N, linear);
  GridRun r;
  const double processorStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output output = runTevo(simulation.input, std::make_shared<Logger>());
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.processorSeconds = processorSeconds() - processorStart;
  if (output.stages.size() != 1)
    return r;
  double xEnd = NAN, yEnd = NAN;
  for (const UserOutput::StateOutput& state : output.stages[0].integrator.states) {
    if (state.grid.values.empty())
      continue;
    if (state.name == "x")
      xEnd = state.grid.values.back();
    if (state.name == "y")
      yEnd = state.grid.values.back();
  }
  r.error = std::max(std::abs(xEnd - simulation.xEnd) / simulation.xEnd,
                     std::abs(yEnd - simulation.yEnd) / simulation.yEnd);
  r.ok = std::isfinite(r.error);
  return r;
}

const std::vector<unsigned> kControlGridSizes{100, 1000, 10000, 100000};

// Least-squares slope of log y against log x.
double logLogSlope(const std::vector<double>& x, const std::vector<double>& y) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double lx = std::log(x[i]), ly = std::log(y[i]);
    sx += lx;
    sy += ly;
    sxx += lx * lx;
    sxy += lx * ly;
  }
  const double count = static_cast<double>(x.size());
  return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

void gridSection() {
  std::printf("## Time against the number of control intervals (runTevo simulation)\n\n");
  std::printf(
      "| intervals | approximation | s | us per interval | processor s | processor us per "
      "interval | error of x(T), y(T) |\n"
      "|---:|---|---:|---:|---:|---:|---:|\n");
  for (bool linear : {false, true}) {
    std::vector<double> sizes, seconds, processorTimes;
    for (unsigned N : kControlGridSizes) {
      GridRun best = runControlGridOnce(N, linear);
      for (int i = 1; i < repeatCount; ++i) {
        const GridRun again = runControlGridOnce(N, linear);
        best.seconds = std::min(best.seconds, again.seconds);
        best.processorSeconds = std::min(best.processorSeconds, again.processorSeconds);
        best.ok = best.ok && again.ok;
      }
      std::printf("| %u | %s | %.4f | %.2f | %.4f | %.2f | %.1e |%s\n", N,
                  linear ? "linear" : "constant", best.seconds, best.seconds / N * 1e6,
                  best.processorSeconds, best.processorSeconds / N * 1e6, best.error,
                  best.ok ? "" : " (failed)");
      std::fflush(stdout);
      sizes.push_back(N);
      seconds.push_back(best.seconds);
      processorTimes.push_back(best.processorSeconds);
    }
    const std::size_t last = sizes.size() - 1;
    const auto lastTwo = [&](const std::vector<double>& t) {
      return std::log(t[last] / t[last - 1]) / std::log(sizes[last] / sizes[last - 1]);
    };
    std::printf(
        "\n%s: log-log slope of time against intervals from %u to %u: wall %.3f (least squares), "
        "%.3f (last two sizes); processor %.3f (least squares), %.3f (last two sizes)\n\n",
        linear ? "piecewise linear" : "piecewise constant", kControlGridSizes.front(),
        kControlGridSizes.back(), logLogSlope(sizes, seconds), lastTwo(seconds),
        logLogSlope(sizes, processorTimes), lastTwo(processorTimes));
  }
}

// ------------------------------------------------------- chains of stages

// A whole call through runTevo, as a host program makes it, on a chain of
// N one-interval stages of the test fixture (StageChain.hpp: energy_xyz, its
// control on one interval per stage, every state mapped into the next
// stage), with default Lumo options and the result logged to nowhere; x(T),
// y(T) and z(T) of the last stage are checked against their exact values.
struct StageChainRun {
  bool ok = false;
  double seconds = 0.0;           // wall time of the call
  double processorSeconds = 0.0;  // processor time of the call
  double error = NAN;             // the largest relative error of x(T), y(T), z(T)
};

StageChainRun runStageChainOnce(unsigned N, stage_chain::Kind kind) {
  const stage_chain::StageChain chain = stage_chain::stageChain(N, kind);
  StageChainRun r;
  const double processorStart = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output output = runTevo(chain.input, std::make_shared<Logger>());
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.processorSeconds = processorSeconds() - processorStart;
  if (output.stages.size() != N)
    return r;
  double ends[3] = {NAN, NAN, NAN};
  const char* names[3] = {"x", "y", "z"};
  for (const UserOutput::StateOutput& state : output.stages.back().integrator.states)
    for (int k = 0; k < 3; ++k)
      if (state.name == names[k] && !state.grid.values.empty())
        ends[k] = state.grid.values.back();
  const double exact[3] = {chain.xEnd, chain.yEnd, chain.zEnd};
  r.error = 0.0;
  for (int k = 0; k < 3; ++k)
    r.error = std::max(r.error, std::abs(ends[k] - exact[k]) / exact[k]);
  r.ok = std::isfinite(r.error);
  return r;
}

// The fastest of `first` and `more` further calls of one chain (wall and
// processor time each at its minimum); ok only if every call was.
StageChainRun fastestStageChainRun(StageChainRun first, unsigned N, stage_chain::Kind kind,
                                   int more, double budget) {
  for (int i = 0; i < more && first.processorSeconds < budget; ++i) {
    const StageChainRun again = runStageChainOnce(N, kind);
    first.seconds = std::min(first.seconds, again.seconds);
    first.processorSeconds = std::min(first.processorSeconds, again.processorSeconds);
    first.ok = first.ok && again.ok;
  }
  return first;
}

const std::vector<unsigned> kStageCounts{10, 100, 1000, 3200, 10000, 40000};
// A size whose predecessor took longer than this (processor time) is not
// run: the code before the stage bookkeeping was made linear did not finish
// a simulation of 10^4 stages.
constexpr double kStageRunBudget = 120.0;
// The result of a call with sensitivities holds, in the records of stage k,
// columns for the parameters of all k stages before it: N (N + 1) / 2 for
// the chain, by design (zeros across multiple-shooting boundaries). A
// multiple-shooting call of 1000 stages peaks at 354 MB; 10^4 stages would
// need about a hundred times that, so those calls stop at 3200. A call
// that would hold more than the memory budget of a call
// (UserInput::Limits::kCallMemoryBudget) is refused: multiple shooting of
// this chain reaches it at about 4000 stages; that call stops at 1000.
constexpr unsigned kLargestChainWithSensitivities = 3200;
constexpr unsigned kLargestMultipleShootingChain = 1000;
// A simulation of four times the stages may take at most this many times
// as long: a stage's start time costs the one stage before it, not a sum
// over all earlier stages, which would make the chain quadratic.
constexpr unsigned kChainTargetBase = 10000, kChainTargetLong = 40000;
constexpr double kChainTargetFactor = 5.0;

void stageSection() {
  std::printf(
      "## Time against the number of stages (runTevo on a chain of one-interval stages)\n\n");
  std::printf(
      "| call | stages | s | us per stage | processor s | processor us per stage | error of "
      "x(T), y(T), z(T) |\n"
      "|---|---:|---:|---:|---:|---:|---:|\n");
  for (stage_chain::Kind kind :
       {stage_chain::Kind::SIMULATION, stage_chain::Kind::MULTIPLE_SHOOTING,
        stage_chain::Kind::SENSITIVITIES}) {
    double previous = 0.0;
    std::vector<double> sizes, processorTimes;
    double base = NAN, longer = NAN;  // the processor times of the target's two sizes
    for (unsigned N : kStageCounts) {
      if (kind != stage_chain::Kind::SIMULATION && N > kLargestChainWithSensitivities)
        continue;
      if (kind == stage_chain::Kind::MULTIPLE_SHOOTING && N > kLargestMultipleShootingChain)
        continue;
      if (previous > kStageRunBudget) {
        std::printf("| %s | %u | not run: the size before took %.0f s | | | | |\n",
                    stage_chain::kindName(kind), N, previous);
        continue;
      }
      const StageChainRun best = fastestStageChainRun(runStageChainOnce(N, kind), N, kind,
                                                      repeatCount - 1, kStageRunBudget);
      std::printf("| %s | %u | %.4f | %.1f | %.4f | %.1f | %.1e |%s\n", stage_chain::kindName(kind),
                  N, best.seconds, best.seconds / N * 1e6, best.processorSeconds,
                  best.processorSeconds / N * 1e6, best.error, best.ok ? "" : " (failed)");
      std::fflush(stdout);
      previous = best.processorSeconds;
      sizes.push_back(N);
      processorTimes.push_back(best.processorSeconds);
      if (N == kChainTargetBase)
        base = best.processorSeconds;
      if (N == kChainTargetLong)
        longer = best.processorSeconds;
    }
    if (std::isfinite(base) && std::isfinite(longer)) {
      const double ratio = longer / base;
      std::printf("\n%s: %u stages took %.2f times the processor time of %u (at most %.0f) %s\n",
                  stage_chain::kindName(kind), kChainTargetLong, ratio, kChainTargetBase,
                  kChainTargetFactor, ratio <= kChainTargetFactor ? "ok" : "MISSED");
    }
    if (sizes.size() >= 2) {
      std::printf(
          "\n%s: log-log slope of processor time against stages from %.0f to %.0f: %.3f "
          "(least squares)\n\n",
          stage_chain::kindName(kind), sizes.front(), sizes.back(),
          logLogSlope(sizes, processorTimes));
    }
  }
  std::printf("\n");
}

// The two linear solvers on the iteration matrix (1/h) B - J of a problem
// at its start, h = 1e-3: one factorisation and the five solves of an
// average column, repeated.
void linearSection() {
  std::printf("## Linear solvers of Lumo: dense LU against KLU\n\n");
  std::printf(
      "| problem | states | dense us | KLU us | dense / KLU |\n|---|---:|---:|---:|---:|\n");
  const struct {
    const char* name;
    const char* model;
  } cases[] = {{"robertson", "robertson10"},         {"hires", "hires10"},
               {"brusselator 16", "brusselator"},    {"brusselator 64", "brusselator32"},
               {"brusselator 100", "brusselator50"}, {"brusselator 500", "brusselator250"}};
  for (const auto& c : cases) {
    auto model = std::make_shared<MavoGenericEso>(kitPath(c.model));
    KitStageSpec spec;
    spec.model = model;
    auto md = makeKitStage(spec);
    md->initializeForwardIntegration();
    LumoProblem problem(md, false);
    Eigen::SparseMatrix<double> B, J;
    Eigen::VectorXd y;
    problem.getInitialStates(y);
    problem.getMassMatrix(B);
    problem.evaluateJacobian(0.0, y, J);
    Eigen::SparseMatrix<double> A = (1.0 / 1e-3) * B - J;
    A.makeCompressed();
    const int n = static_cast<int>(A.rows());
    const int repeat = std::max(20, 200000 / (n * n + 1));
    double micro[2];
    for (int s = 0; s < 2; ++s) {
      std::unique_ptr<LumoLinearSolver> solver =
          s == 0 ? makeDenseLinearSolver() : makeKluLinearSolver();
      solver->analyze(n, A.outerIndexPtr(), A.innerIndexPtr());
      Eigen::VectorXd b = Eigen::VectorXd::Ones(n);
      double best = 1e30;
      for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < repeat; ++k) {
          solver->factorize(A.valuePtr());
          for (int i = 0; i < 5; ++i)
            solver->solve(b.data());
        }
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                      repeat);
      }
      micro[s] = best * 1e6;
    }
    std::printf("| %s | %d | %.2f | %.2f | %.2f |\n", c.name, n, micro[0], micro[1],
                micro[0] / micro[1]);
  }
  std::printf("\n");
}

// ------------------------------------------------------------- adjoints

// The gradient of one end-point functional Phi = x(T) of a model state x
// with respect to np values of a piecewise-constant control on np equal
// pieces, each piece an integration interval of gridSteps equal grid steps
// (100 by default: every np integrates the same grid steps). Decay: x' = -p x, p = 2, T = 1, x(0) = 1:
// x(1) = e^-2 and dx(1)/dp_k = -e^-2 / np.
struct AdjointCase {
  std::string name;
  std::string model;  // kit library
  double duration;
  std::string control;  // the model parameter that becomes the control
  double controlValue;
  std::string state;  // x of Phi = x(T)
  int gridSteps = 100;
};

AdjointCase adjointDecay() { return {"decay", "decay", 1.0, "p", 2.0, "x"}; }
AdjointCase adjointBrusselator() {
  return {"brusselator 100", "brusselator50", 10.0, "A", 1.0, "u1"};
}
// One grid step per control piece: with np = 1 the whole duration is one
// grid step of a few hundred steps, swept from 20 snapshots.
AdjointCase adjointBrusselatorLongSteps() {
  AdjointCase c = adjointBrusselator();
  c.name = "brusselator 100, one grid step per piece";
  c.gridSteps = 1;
  return c;
}

enum class GradientRun {
  STATES_ONLY,  // forward Lumo without sensitivities: the cost unit
  FORWARD,      // forward Lumo, FAST_SENSITIVITIES: dPhi/dp from the recorded sensitivities
  ADJOINT,      // reverse Lumo on states alone: dPhi/dp from the adjoint pass
  FIRST_REVERSE  // reverse Lumo as the factory builds it (FAST_SENSITIVITIES)
};

struct GradientResult {
  bool ok = false;
  double seconds = 0.0;
  std::vector<double> gradient;
  LumoStatistics statistics;
  long recordBytes = 0;    // the replay records of the forward pass
  long sweepBytes = 0;     // snapshots and step history of one backward step
};

GradientResult runGradientOnce(const AdjointCase& c, int np, double tol, GradientRun kind) {
  auto model = std::make_shared<MavoGenericEso>(kitPath(c.model));
  KitStageSpec spec;
  spec.model = model;
  spec.duration = c.duration;
  spec.gridPoints.clear();
  for (int k = 0; k <= c.gridSteps; ++k)
    spec.gridPoints.push_back(static_cast<double>(k) / c.gridSteps);
  spec.parameters.push_back({c.control, c.controlValue, np, true});
  auto md = makeKitStage(spec);
  const int state = model->getVariableIndex(c.state);
  md->addTimePointVariable(state, 0, 1.0, 1.0);
  md->initializeTimePointData();

  LumoOptions options;
  options.absoluteTolerance = tol;
  options.relativeTolerance = tol;
  std::shared_ptr<DaeInitialization> dae = fullInitialization();
  std::shared_ptr<ForwardIntegratorLumo> integrator;
  std::shared_ptr<ReverseIntegratorLumo> reverse;
  switch (kind) {
    case GradientRun::STATES_ONLY:
      integrator = std::make_shared<ForwardIntegratorLumo>(md, options, dae, false);
      break;
    case GradientRun::FORWARD:
      options.sensitivityStrategy = FAST_SENSITIVITIES;
      integrator = std::make_shared<ForwardIntegratorLumo>(md, options, dae, true);
      break;
    case GradientRun::ADJOINT:
    case GradientRun::FIRST_REVERSE:
      options.sensitivityStrategy =
          kind == GradientRun::ADJOINT ? NO_SENSITIVITIES : FAST_SENSITIVITIES;
      reverse = std::make_shared<ReverseIntegratorLumo>(md, options, dae);
      integrator = reverse;
      break;
  }
  integrator->setLogger(std::make_shared<Logger>());  // no progress output

  GradientResult r;
  const auto start = std::chrono::steady_clock::now();
  GenericIntegrator& solver = *integrator;  // the reverse one runs both passes
  r.ok = solver.solve() == GenericIntegrator::INTEGRATION_SUCCEEDED;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.statistics = integrator->getStatistics();
  if (!r.ok)
    return r;
  const long n = model->getNumStates();
  if (reverse) {
    r.gradient = md->getGradient();
    for (const auto& record : reverse->getReplayRecords())
      r.recordBytes += static_cast<long>(sizeof(record) + sizeof(double) * (record.states.size() +
                                                                          record.sensitivities.size()));
    // Per backward step: kLumoSnapshots snapshots of (time, y0) (and S0,
    // without sensitivities here: nA = 0) and the step history.
    const long columns = kind == GradientRun::ADJOINT ? 0 : np;
    r.sweepBytes = static_cast<long>(sizeof(double)) * kLumoSnapshots * (n + 1 + n * columns) +
                   static_cast<long>(sizeof(LumoStepRecord)) * 1000;
  } else if (kind == GradientRun::FORWARD) {
    const TimePointData& end = md->getTimePointDataView().front().rbegin()->second;
    r.gradient.assign(static_cast<std::size_t>(np), 0.0);
    for (int k = 0; k < end.numActiveParameters; ++k)
      r.gradient[static_cast<std::size_t>(end.parameterIndices[k])] =
          end.sensitivities[static_cast<unsigned>(k)];
  }
  return r;
}

GradientResult runGradient(const AdjointCase& c, int np, double tol, GradientRun kind) {
  GradientResult best = runGradientOnce(c, np, tol, kind);
  for (int i = 1; i < repeatCount; ++i) {
    GradientResult again = runGradientOnce(c, np, tol, kind);
    again.seconds = std::min(again.seconds, best.seconds);
    best = again;
  }
  return best;
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size())
    return INFINITY;
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    worst = std::max(worst, std::abs(a[k] - b[k]));
  return worst;
}

void adjointSection() {
  std::printf("## Adjoint gradients (tol 1e-8)\n\n");
  std::printf(
      "| problem | np | states-only ms | forward sens. ms (ratio) | adjoint ms (ratio) | "
      "FIRST_REVERSE ms (ratio) | steps | first-sweep steps | restores | recomputed | "
      "max |adjoint - forward| | records KiB | sweep KiB |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const double tol = 1e-8;
  for (const AdjointCase& c : {adjointDecay(), adjointBrusselator(), adjointBrusselatorLongSteps()}) {
    for (int np : {1, 10, 100}) {
      if (np == 1 && c.gridSteps != 1)
        continue;
      const GradientResult states = runGradient(c, np, tol, GradientRun::STATES_ONLY);
      const GradientResult forward = runGradient(c, np, tol, GradientRun::FORWARD);
      const GradientResult adjoint = runGradient(c, np, tol, GradientRun::ADJOINT);
      const GradientResult firstReverse = runGradient(c, np, tol, GradientRun::FIRST_REVERSE);
      const LumoStatistics& a = adjoint.statistics;
      std::printf(
          "| %s | %d | %.4g | %.4g (%.2f) | %.4g (%.2f) | %.4g (%.2f) | %ld | %ld | %ld | %ld | "
          "%.1e | %.1f | %.1f |%s\n",
          c.name.c_str(), np, states.seconds * 1e3, forward.seconds * 1e3,
          forward.seconds / states.seconds, adjoint.seconds * 1e3,
          adjoint.seconds / states.seconds, firstReverse.seconds * 1e3,
          firstReverse.seconds / states.seconds, a.acceptedSteps, a.sweepSteps, a.restores,
          a.recomputedSteps, largestDifference(adjoint.gradient, forward.gradient),
          adjoint.recordBytes / 1024.0, adjoint.sweepBytes / 1024.0,
          states.ok && forward.ok && adjoint.ok && firstReverse.ok ? "" : " (a run FAILED)");
      std::fflush(stdout);
    }
  }
  std::printf("\n");
}

// --------------------------------------------------------------- smoke

// Quick checks with numbers: both integrators reach their references, and
// Lumo's step loop allocates nothing.
// The largest difference between the hand-written equations of a problem
// and its model (start values, residual and iteration matrix at a point off
// the trajectory), relative to max(1, |model value|). Both matrices are
// compared densely, so a missing or misplaced entry counts.
double handWrittenDeviation(const Problem& p) {
  MavoGenericEso model(kitPath(p.model));
  const std::unique_ptr<IdaEquations> m = makeModelEquations(model, AnchorSensitivities());
  const std::unique_ptr<IdaEquations> h = makeHandWrittenEquations(p.handWritten);
  if (m->size() != h->size())
    return INFINITY;
  const int n = m->size();
  const std::size_t size = static_cast<std::size_t>(n);
  double worst = 0.0;
  auto compare = [&worst](const std::vector<double>& expected, const std::vector<double>& got) {
    for (std::size_t i = 0; i < expected.size(); ++i)
      worst = std::max(worst, std::abs(got[i] - expected[i]) / std::max(1.0, std::abs(expected[i])));
  };
  std::vector<double> y(size), yp(size), yh(size), yph(size), rm(size), rh(size);
  m->startValues(y.data(), yp.data());
  h->startValues(yh.data(), yph.data());
  compare(y, yh);
  for (int i = 0; i < n; ++i) {
    y[static_cast<std::size_t>(i)] *= 1.0 + 0.1 * std::sin(i + 1.0);
    y[static_cast<std::size_t>(i)] += 0.01 * std::cos(i + 1.0);
    yp[static_cast<std::size_t>(i)] = 0.3 * std::cos(2.0 * i);
  }
  m->residual(y.data(), yp.data(), rm.data());
  h->residual(y.data(), yp.data(), rh.data());
  compare(rm, rh);
  auto dense = [n, &y, &yp](IdaEquations& e) {
    const double cj = 2.5;
    std::vector<double> values(e.rowIndices().size());
    e.iterationMatrix(cj, y.data(), yp.data(), values.data());
    std::vector<double> matrix(static_cast<std::size_t>(n) * n, 0.0);
    for (int c = 0; c < n; ++c)
      for (sunindextype k = e.columnStarts()[c]; k < e.columnStarts()[c + 1]; ++k)
        matrix[static_cast<std::size_t>(c) * n + e.rowIndices()[k]] += values[k];
    return matrix;
  };
  compare(dense(*m), dense(*h));
  return worst;
}

int smoke() {
  bool ok = true;
  const char* const names[3] = {"Lumo", "IDAS-KLU", "IDAS hand"};
  for (const Problem& p : {robertson40(), hires()}) {
    for (int which = 0; which < 3; ++which) {
      const Run r = which == 0   ? runMetadataIntegrator(p, kSmokeTolerance, 0, Kind::LUMO)
                    : which == 1 ? runAnchorOnce(p, kSmokeTolerance, 0)
                                 : runHandWrittenOnce(p, kSmokeTolerance);
      const double error = achievedError(r, p.reference);
      const bool pass = r.ok && error <= p.smokeBound;
      std::printf("%-16s %-9s error %.2e (bound %.0e) %s\n", p.name.c_str(), names[which], error,
                  p.smokeBound, pass ? "ok" : "MISSED");
      ok = ok && pass;
    }
  }
  // The Brusselator against a reference of Lumo at a tight tolerance.
  Problem b = brusselator(50);
  const std::vector<double> ref = reference(b, true);
  for (int which = 0; which < 3; ++which) {
    const Run r = which == 0   ? runMetadataIntegrator(b, kSmokeTolerance, 10, Kind::LUMO)
                  : which == 1 ? runAnchorOnce(b, kSmokeTolerance, 0)
                               : runHandWrittenOnce(b, kSmokeTolerance);
    const double error = achievedError(r, ref);
    const double bound = 1e-4;  // seen: 7e-7 (Lumo), 6e-6 (IDAS)
    const bool pass = r.ok && error <= bound;
    std::printf("%-16s %-9s error %.2e (bound %.0e) %s\n", b.name.c_str(), names[which], error,
                bound, pass ? "ok" : "MISSED");
    ok = ok && pass;
  }
  // The hand-written equations are the models' to rounding.
  for (const Problem& p : {robertson40(), hires(), brusselator(50)}) {
    const double deviation = handWrittenDeviation(p);
    const double bound = 1e-12;
    const bool pass = deviation <= bound;
    std::printf("%-16s hand-written equations against the model: %.1e (bound %.0e) %s\n",
                p.name.c_str(), deviation, bound, pass ? "ok" : "MISSED");
    ok = ok && pass;
  }
  // The adjoint gradient of decay's x(1) in ten control values: the
  // analytic one, and the forward sensitivities' to rounding.
  {
    const double tol = 1e-8;
    const GradientResult forward = runGradientOnce(adjointDecay(), 10, tol, GradientRun::FORWARD);
    const GradientResult adjoint = runGradientOnce(adjointDecay(), 10, tol, GradientRun::ADJOINT);
    const std::vector<double> analytic(10, -std::exp(-2.0) / 10.0);
    const double errorAnalytic = largestDifference(adjoint.gradient, analytic);
    const double errorForward = largestDifference(adjoint.gradient, forward.gradient);
    // seen: 1e-10 and 1e-17
    const bool pass = adjoint.ok && forward.ok && errorAnalytic <= 1e-7 && errorForward <= 1e-12 &&
                      adjoint.statistics.adjointSteps == adjoint.statistics.acceptedSteps;
    std::printf("decay adjoint    np = 10 error %.2e, against forward %.2e (bounds 1e-7, 1e-12) %s\n",
                errorAnalytic, errorForward, pass ? "ok" : "MISSED");
    ok = ok && pass;
  }
  if (allocation_counter::countsAllocations()) {
    for (int np : {0, 1, 10}) {
      const AllocationFigures f = allocationsPerStep(b, np, kSmokeTolerance);
      const bool pass = f.longRun.steps > f.shortRun.steps && f.perStep(true) == 0.0;
      std::printf(
          "allocations per step of the whole process, np = %d: %.2f (%ld and %ld allocations, "
          "%ld and %ld of them ColPack's, for %ld and %ld steps) %s\n",
          np, f.perStep(true), f.shortRun.allocations, f.longRun.allocations,
          f.shortRun.colpackAllocations, f.longRun.colpackAllocations, f.shortRun.steps,
          f.longRun.steps, pass ? "ok" : "MISSED");
      ok = ok && pass;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smokeRun = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smokeRun = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
      only = argv[++i];
    else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
      repeatCount = std::max(1, std::atoi(argv[++i])), repeatGiven = true;
    else if (std::strcmp(argv[i], "--processor-time") == 0)
      useProcessorTime = true;
    else if (std::strcmp(argv[i], "--trace-allocations") == 0)
      traceAllocations = true;
    else if (std::strcmp(argv[i], "--problem") == 0 && i + 1 < argc)
      problemFilter = argv[++i];
  }
  if (smokeRun) {
    repeatCount = 1;
    return smoke();
  }
  for (int i = 1; i + 3 < argc; ++i) {
    if (std::strcmp(argv[i], "--declared") == 0) {
      const std::string which = argv[i + 1];
      const Problem p = which == "hires" ? hires() : robertson40();
      Declared declared = Declared::SENSITIVITY_PARAMETERS;
      for (int k = 0; k < 3; ++k)
        if (std::strcmp(argv[i + 2], kDeclaredNames[k]) == 0)
          declared = kDeclaredRuns[k];
      const Run r = runMetadataIntegrator(p, std::atof(argv[i + 3]), 0, Kind::LUMO, 1.0, declared);
      std::printf("%.4f ms, %ld steps\n", r.seconds * 1e3, r.steps);
      return r.ok ? 0 : 1;
    }
  }
  for (int i = 1; i + 2 < argc; ++i) {
    if (std::strcmp(argv[i], "--grid") == 0) {
      const GridRun r = runControlGridOnce(static_cast<unsigned>(std::atoi(argv[i + 1])),
                                           std::strcmp(argv[i + 2], "linear") == 0);
      std::printf("%.4f s (processor %.4f s), error of x(T), y(T) %.1e\n", r.seconds,
                  r.processorSeconds, r.error);
      return r.ok ? 0 : 1;
    }
  }
  for (int i = 1; i + 2 < argc; ++i) {
    if (std::strcmp(argv[i], "--stages") == 0) {
      const std::string which = argv[i + 2];
      const stage_chain::Kind kind = which == "sensitivities" ? stage_chain::Kind::SENSITIVITIES
                                     : which == "shooting"    ? stage_chain::Kind::MULTIPLE_SHOOTING
                                                              : stage_chain::Kind::SIMULATION;
      // The first call of a process also pays for binding the library's
      // symbols and loading the model library; with --repeat the fastest of
      // the calls is printed as well.
      const unsigned stages = static_cast<unsigned>(std::atoi(argv[i + 1]));
      StageChainRun r = runStageChainOnce(stages, kind);
      std::printf("%.4f s (processor %.4f s), error of x(T), y(T), z(T) %.1e\n", r.seconds,
                  r.processorSeconds, r.error);
      if (repeatGiven && repeatCount > 1) {
        r = fastestStageChainRun(r, stages, kind, repeatCount - 1,
                                 std::numeric_limits<double>::infinity());
        std::printf("fastest of %d calls: %.4f s (processor %.4f s)\n", repeatCount, r.seconds,
                    r.processorSeconds);
      }
      return r.ok ? 0 : 1;
    }
  }
  for (int i = 1; i + 3 < argc; ++i) {
    if (std::strcmp(argv[i], "--run") == 0) {
      const Run r = runLumo(brusselator(std::atoi(argv[i + 1])), std::atof(argv[i + 3]),
                            std::atoi(argv[i + 2]));
      std::printf("%.4f s, %ld steps, %ld fresh LU factorisations\n", r.seconds, r.steps,
                  r.freshFactorizations);
      return r.ok ? 0 : 1;
    }
  }
  const struct {
    const char* name;
    void (*run)();
  } sections[] = {{"linear", linearSection},
                  {"allocations", allocationSection},
                  {"sensitivities", sensitivitySection},
                  {"scaling", scalingSection},
                  {"adjoints", adjointSection},
                  {"grids", gridSection},
                  {"stages", stageSection},
                  {"declared", declaredSection},
                  {"precision", precisionSection}};
  for (const auto& s : sections) {
    if (std::string(s.name).find(only) != std::string::npos)
      s.run();
  }
  return 0;
}
