// Forward Lumo integration of model-kit problems through the single-stage
// integration metadata, at three tolerances, with and without first-order
// sensitivities. Prints per run the largest relative error at the end
// against reference values, the step and evaluation counts, and wall time.
// Every run is repeated with the IDAS adapter on the same problem and printed
// beside it, with the wall-time ratio Lumo/IDAS (IDAS's dense iteration
// matrix limits it to problems of at most kIdasMaxStates states).
//
//   tevo_lumo_benchmark            all problems and sizes
//   tevo_lumo_benchmark --smoke    one quick run per problem kind (tiny sizes)
//   tevo_lumo_benchmark --repeat k each run k times, the shortest wall time
//                                  counts (default 3, 1 with --smoke)
//   tevo_lumo_benchmark --only <name>   the problem of that name, or else every
//                                       problem whose name contains it
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KitStage.hpp"
#include "integrators/ForwardIntegratorIdas.hpp"
#include "integrators/ForwardIntegratorLumo.hpp"
#include "integrators/LumoProblem.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"

namespace {

struct Problem {
  std::string name;
  std::string model;  // kit library name
  double duration;
  std::vector<double> reference;  // empty: computed by a run at referenceTolerance
  std::vector<std::string> parameterNames;     // sensitivity parameters
  std::vector<std::string> initialValueNames;  // sensitivity initial values
};

enum class Integrator { LUMO, IDAS };

// IDAS factorises a dense n x n matrix: beyond this size a run takes minutes
// and gigabytes, so larger problems run with Lumo only.
constexpr int kIdasMaxStates = 2000;

struct Result {
  bool ok = false;
  std::vector<double> states;
  LumoStatistics statistics;
  IdasStatistics idasStatistics;
  double seconds = 0.0;
};

std::string kitPath(const std::string& name) {
  return std::string(TEVO_KIT_DIR) + "/libkit_" + name + ".so";
}

Result runOnce(const Problem& problem, double tolerance, bool withSensitivities,
               Integrator kind) {
  auto model = std::make_shared<MavoGenericEso>(kitPath(problem.model));
  KitStageSpec spec;
  spec.model = model;
  spec.duration = problem.duration;
  std::vector<double> values(static_cast<size_t>(model->getNumParameters()));
  model->getParameterValues(static_cast<int>(values.size()), values.data());
  for (const std::string& name : problem.parameterNames) {
    const int index = model->getVariableIndex(name) - model->getNumStates();
    spec.parameters.push_back({name, values[static_cast<size_t>(index)], 0, withSensitivities});
  }
  if (withSensitivities) spec.initialValueSensitivities = problem.initialValueNames;
  auto md = makeKitStage(spec);

  FactoryInput::DaeInitializationInput daeInput;
  daeInput.type = 1;  // full
  std::shared_ptr<DaeInitialization> dae(
      DaeInitializationFactory().createDaeInitialization(daeInput));
  std::unique_ptr<ForwardIntegratorLumo> lumo;
  std::unique_ptr<ForwardIntegratorIdas> idas;
  GenericIntegratorForward* integrator = nullptr;
  if (kind == Integrator::LUMO) {
    LumoOptions options;
    options.absoluteTolerance = tolerance;
    options.relativeTolerance = tolerance;
    options.sensitivityStrategy = FAST_SENSITIVITIES;
    lumo = std::make_unique<ForwardIntegratorLumo>(md, options, dae, withSensitivities);
    integrator = lumo.get();
  } else {
    IdasOptions options;  // staggered sensitivities
    options.absoluteTolerance = tolerance;
    options.relativeTolerance = tolerance;
    idas = std::make_unique<ForwardIntegratorIdas>(md, withSensitivities, dae, options);
    integrator = idas.get();
  }
  integrator->setLogger(std::make_shared<Logger>());  // no progress output

  Result result;
  const auto start = std::chrono::steady_clock::now();
  result.ok = integrator->solve() == GenericIntegrator::INTEGRATION_SUCCEEDED;
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (lumo) result.statistics = lumo->getStatistics();
  if (idas) result.idasStatistics = idas->getStatistics();
  result.states.resize(static_cast<size_t>(model->getNumStates()));
  model->getStateValues(model->getNumStates(), result.states.data());
  return result;
}

// The shortest wall time of `repeat` identical runs; counts and states of the
// last (they are the same in every run).
Result run(const Problem& problem, double tolerance, bool withSensitivities, int repeat,
           Integrator kind = Integrator::LUMO) {
  Result best = runOnce(problem, tolerance, withSensitivities, kind);
  for (int i = 1; i < repeat; ++i) {
    const Result again = runOnce(problem, tolerance, withSensitivities, kind);
    const double seconds = std::min(best.seconds, again.seconds);
    best = again;
    best.seconds = seconds;
  }
  return best;
}

double largestRelativeError(const std::vector<double>& y, const std::vector<double>& reference) {
  double worst = 0.0;
  for (size_t i = 0; i < y.size() && i < reference.size(); ++i) {
    if (reference[i] != 0.0) worst = std::max(worst, std::abs(y[i] - reference[i]) / std::abs(reference[i]));
  }
  return worst;
}

// One line: the Lumo run, then the IDAS run of the same problem (null when
// the problem is too large for it) and the wall-time ratio Lumo/IDAS.
void printRun(const Problem& p, int n, double tol, int np, const Result& r,
              const std::vector<double>& reference, double ratio, const Result* idas) {
  const LumoStatistics& s = r.statistics;
  std::printf("%-22s %6d %7.0e %3d %10.2e %7ld %6ld %8ld %7ld %7ld %9.4f", p.name.c_str(), n, tol,
              np, r.ok ? largestRelativeError(r.states, reference) : NAN, s.acceptedSteps,
              s.rejectedSteps, s.rhsEvaluations, s.jacobianEvaluations, s.factorizations,
              r.seconds);
  if (ratio > 0.0) {
    std::printf(" %6.2f %6.1f", ratio, 1.0 + 0.5 * np);
  } else {
    std::printf(" %6s %6s", "", "");
  }
  if (idas != nullptr) {
    // IDAS's rhs: residuals plus sensitivity residuals (all columns at once).
    const IdasStatistics& i = idas->idasStatistics;
    std::printf(" | %10.2e %7ld %6ld %8ld %7ld %7ld %9.4f %7.2f",
                idas->ok ? largestRelativeError(idas->states, reference) : NAN, i.steps,
                i.errorTestFailures + i.nonlinearConvergenceFailures,
                i.residualEvaluations + i.sensitivityEvaluations, i.jacobianEvaluations,
                i.linearSolverSetups, idas->seconds, r.seconds / idas->seconds);
  } else {
    std::printf(" | %10s", "-");
  }
  std::printf("%s%s\n", r.ok ? "" : "  FAILED", idas == nullptr || idas->ok ? "" : "  IDAS FAILED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  int repeat = 3;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
  }
  const std::vector<std::string> brusselatorParameters{"A", "B", "alpha"};
  const std::vector<std::string> brusselatorInitials{"u1", "v1", "u2", "v2", "u3", "v3", "u4"};
  const std::vector<std::string> robertsonParameters{"k1", "k2", "k3", "q1", "q2",
                                                     "q3", "q4", "q5", "q6", "q7"};
  std::vector<Problem> problems = {
      // IVP test set and SUNDIALS' Robertson example: the values at t = 40.
      {"robertson t=40", "robertson10", 40.0, {0.7158270687, 9.185534764e-6, 0.2841637457},
       robertsonParameters, {}},
      {"robertson t=1e5", "robertson10", 1e5, {}, robertsonParameters, {}},
      // IVP test set, HIRES at t = 321.8122.
      {"hires", "hires10", 321.8122,
       {0.7371312573325668e-3, 0.1442485726316185e-3, 0.5888729740967575e-4,
        0.1175651343283149e-2, 0.2386356198831331e-2, 0.6238968252742796e-2,
        0.2849998395185769e-2, 0.2850001604814231e-2},
       {"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10"}, {}},
      {"brusselator N=50", "brusselator50", 10.0, {}, brusselatorParameters, brusselatorInitials},
      {"brusselator N=500", "brusselator500", 10.0, {}, brusselatorParameters, brusselatorInitials},
      {"brusselator N=5000", "brusselator5000", 10.0, {}, brusselatorParameters,
       brusselatorInitials},
  };
  std::vector<double> tolerances{1e-4, 1e-6, 1e-8};
  const double referenceTolerance = 1e-12;
  if (smoke) {
    problems = {problems[0], problems[2], problems[3]};
    tolerances = {1e-4};
    repeat = 1;
  }

  bool exactName = false;
  for (const Problem& p : problems) exactName = exactName || p.name == only;

  std::printf("%-22s %6s %7s %3s %10s %7s %6s %8s %7s %7s %9s %6s %6s | %10s %7s %6s %8s %7s "
              "%7s %9s %7s\n",
              "problem", "states", "tol", "np", "max.rel.err", "accept", "reject", "rhs", "jac",
              "LU", "seconds", "ratio", "bound", "IDAS err", "steps", "fails", "rhs", "jac", "LU",
              "seconds", "L/IDAS");
  bool allOk = true;
  for (const Problem& p : problems) {
    if (exactName ? p.name != only : p.name.find(only) == std::string::npos) continue;
    std::vector<double> reference = p.reference;
    if (reference.empty()) {
      const Result r = run(p, referenceTolerance, false, 1);
      reference = r.states;
      std::printf("%-22s reference: Lumo at tolerance %.0e (%ld steps, %.2f s)%s\n",
                  p.name.c_str(), referenceTolerance, r.statistics.acceptedSteps, r.seconds,
                  r.ok ? "" : "  FAILED");
      allOk = allOk && r.ok;
    }
    const int np = static_cast<int>(p.parameterNames.size() + p.initialValueNames.size());
    for (double tol : tolerances) {
      const Result plain = run(p, tol, false, repeat);
      const int n = static_cast<int>(plain.states.size());
      const bool withIdas = n <= kIdasMaxStates;
      Result idasPlain, idasSens;
      if (withIdas) idasPlain = run(p, tol, false, repeat, Integrator::IDAS);
      printRun(p, n, tol, 0, plain, reference, 0.0, withIdas ? &idasPlain : nullptr);
      const Result sens = run(p, tol, true, repeat);
      if (withIdas) idasSens = run(p, tol, true, repeat, Integrator::IDAS);
      printRun(p, n, tol, np, sens, reference, sens.seconds / plain.seconds,
               withIdas ? &idasSens : nullptr);
      allOk = allOk && plain.ok && sens.ok && (!withIdas || (idasPlain.ok && idasSens.ok));
    }
  }
  return allOk ? 0 : 1;
}
