// The memory of a call at each per-call limit and at the memory budget
// (UserInput::Limits), with its documents: whole runTevo calls, each in a
// child process of its own, whose peak resident size the parent reads
// (ChildPeak.hpp), with a logger whose channels 0 to 10 drop what they get,
// so that the result text, the trajectory tables and the JSON documents are
// made as for a host that writes them as they come. A row per limit, the
// call sized to reach it exactly or as close as the problem allows; beside
// the peak, the counts that the conversion estimates the call from, and its
// estimate.
//
//   tevo_call_memory              every row (some minutes)
//   tevo_call_memory --smoke      each row at about a hundredth of its size
//   tevo_call_memory ROW          one row by its name
//   tevo_call_memory ROW S        one row at S times its size
//   tevo_call_memory ROW --size N one row made with n = N
//   tevo_call_memory --estimates [ROW [S | --size N]]   sizes and estimates
//                                 only, nothing run
//
// Rows:
//   state values      a simulation of the 100-state Brusselator (control A)
//                     on a grid of 99,999 intervals: 10^7 state values;
//   sensitivity values, path   a sensitivity integration of energy_xyz with
//                     its control on n intervals and a path constraint on x,
//                     n as large as the memory budget allows;
//   sensitivity values, path, optimization   the same as a single-shooting
//                     optimization: one Ipopt evaluation (max_iter 0) and
//                     the final integration;
//   sensitivity values, shooting   multiple shooting over n one-interval
//                     stages of energy_xyz (one Ipopt evaluation), n as
//                     large as the budget allows;
//   sensitivity values, wide shooting   multiple shooting over 98
//                     one-interval stages of the 100-state Brusselator (one
//                     Ipopt evaluation): 47 million values, many at each
//                     stage end;
//   sensitivity values, path, 7000 intervals   the path row on 7000
//                     intervals, above the budget: refused;
//   grid intervals    a simulation of energy_xyz with its control on 10^6
//                     intervals (the intervals of a call);
//   plot points       a simulation of energy_xyz with 10^6 plot intervals
//                     (the plot points of a call);
//   stages            a simulation over a chain of 10^4 one-interval
//                     stages of energy_xyz;
//   sparse model, 32000 states   a simulation of the kit's Brusselator of
//                     32,000 states (brusselator16000, control A on one
//                     interval, 10 plot intervals, 0.1 time units): what a
//                     model of many states and few nonzeros per row holds;
//   sparse model, 20000 states   the same with the banded chain band20000
//                     (5 nonzeros per row) over one time unit;
//   sparse model, 9300 states   the same with band9300 (3 nonzeros per
//                     row);
//   dense solver, 4000 states   the Brusselator of 4000 states
//                     (brusselator2000) with IDAS, which solves with a dense
//                     matrix of n x n values, over 0.01 time units;
//   dense solver, 32000 states   the Brusselator row with IDAS: refused;
//   shooting with point files   the shooting row with a result file per
//                     point (Input.callback.logFullOutput, in a folder
//                     under the system's temporary folder, removed after),
//                     n as large as the budget allows with them;
//   shooting with point files, 4048 stages   the largest shooting row
//                     without the files, with them;
//   initialization, ring 2000 and 18000 singletons   a simulation of the
//                     kit's algebraic_blocks model (x' = -x and 20,000
//                     algebraic states: a coupled ring of 2000, the largest
//                     block the consistent initialization solves at once,
//                     and 18,000 of one equation each) over 0.1 time units;
//   initialization, ring 2 and 20000 singletons   the same with a ring of 2
//                     and 20,000 singletons;
//   initialization, ring 20000   the same with one ring of all 20,000.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "AlgebraicBlocksInputs.hpp"
#include "ChildPeak.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
#include "WideShooting.hpp"
#include "tevo/UserInput.hpp"

namespace {

namespace limits = UserInput::Limits;

UserInput::ParameterInput controlOn(const std::string& name, unsigned intervals, double low,
                                    double high) {
  UserInput::ParameterInput u;
  u.name = name;
  u.lowerBound = low;
  u.upperBound = high;
  u.grids = {UserInput::ParameterGridInput(intervals,
                                           UserInput::ParameterGridInput::PIECEWISE_CONSTANT)};
  return u;
}

UserInput::Input simulation(const std::string& model, UserInput::ParameterInput control,
                            unsigned plot) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(model);
  stage.integrator.duration.value = 1.0;
  stage.integrator.parameters = {control};
  stage.integrator.plotGridResolution = plot;
  stage.treatObjective = false;
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;
  return input;
}

UserInput::Input pathProblem(unsigned intervals) {
  UserInput::Input input = simulation("energy_xyz", controlOn("u", intervals, 0.0, 2.0), 1);
  UserInput::StageInput& stage = input.stages.front();
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput path("x", UserInput::ConstraintInput::PATH);
  path.upperBound = 10.0;
  stage.optimizer.constraints = {path};
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  return input;
}

// The same as a single-shooting optimization: one evaluation by Ipopt
// (max_iter 0), whose constraint Jacobian has an entry per recorded value,
// then the final integration, whose result is merged with the evaluation's.
UserInput::Input pathOptimization(unsigned intervals) {
  UserInput::Input input = pathProblem(intervals);
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.stages.front().treatObjective = true;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"max_iter", "0"}, {"print_level", "0"}, {"sb", "yes"}};
  input.finalIntegration = true;
  return input;
}

UserInput::Input shootingProblem(unsigned stages) {
  return stage_chain::stageChain(stages, stage_chain::Kind::MULTIPLE_SHOOTING).input;
}

// The folder of the point files of the rows that write them.
std::string pointFileFolder() {
  return (std::filesystem::temp_directory_path() /
          ("tevo_call_memory_points_" + std::to_string(::getpid())))
      .string();
}

UserInput::Input shootingWithPointFiles(unsigned stages) {
  UserInput::Input input = shootingProblem(stages);
  input.callback.logFullOutput = true;
  input.callback.path = pointFileFolder();
  return input;
}

// One stage of a kit model of many states: control A on one interval, 10
// plot intervals, over `duration` time units, integrated by `integrator`.
UserInput::Input largeModel(const std::string& model, double duration,
                            UserInput::IntegratorInput::IntegratorType integrator) {
  UserInput::Input input = simulation(model, controlOn("A", 1, 0.5, 2.0), 10);
  input.stages.front().integrator.duration.value = duration;
  input.integratorInput.type = integrator;
  return input;
}

// Multiple shooting over `stages` one-interval stages of the 100-state
// Brusselator: each stage end records 101 values with every parameter of
// the stages before it, 101 per stage.
UserInput::Input wideShootingProblem(unsigned stages) {
  return wide_shooting::wideShooting("brusselator50", stages);
}

// Whether the conversion lets `input` through: its totals within the
// limits and what it will hold within the memory budget.
bool within(const UserInput::Input& input) {
  try {
    child_peak::totalsOf(input);
    return true;
  } catch (...) {
    return false;  // refused
  }
}

// The largest n in [low, high] whose input the conversion lets through
// (what the call holds grows with n).
unsigned largestWithin(unsigned low, unsigned high,
                       const std::function<UserInput::Input(unsigned)>& input) {
  while (low < high) {
    const unsigned middle = low + (high - low + 1) / 2;
    if (within(input(middle)))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

// A row: its input for a size n, and the size it is measured at (`scale`
// times its size, or for the rows sized by the budget the largest n that
// the budget lets through at `scale` times its size).
struct Row {
  const char* name;
  std::function<UserInput::Input(unsigned n)> input;
  std::function<unsigned(double scale)> size;
};

// The largest n that the budget lets through, times the square root of
// `scale`: what such a row holds grows with the square of n.
std::function<unsigned(double)> largestSize(unsigned low, unsigned high,
                                            std::function<UserInput::Input(unsigned)> input) {
  return [=](double scale) {
    const unsigned n = largestWithin(low, high, input);
    return std::max(low, static_cast<unsigned>(n * std::sqrt(scale)));
  };
}

std::function<unsigned(double)> fixedSize(unsigned n) {
  return [=](double scale) { return std::max(1u, static_cast<unsigned>(n * scale)); };
}

}  // namespace

int main(int argc, char** argv) {
  const bool estimatesOnly = argc > 1 && std::strcmp(argv[1], "--estimates") == 0;
  if (estimatesOnly) {
    --argc;
    ++argv;
  }
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const char* only = argc > 1 && !smoke ? argv[1] : nullptr;
  const bool givenSize = argc > 3 && std::strcmp(argv[2], "--size") == 0;
  const double scale = smoke ? 0.01 : argc > 2 && !givenSize ? std::atof(argv[2]) : 1.0;

  const std::vector<Row> rows = {
      {"state values",
       [](unsigned n) {
         return simulation("brusselator50", controlOn("A", n, 0.5, 2.0), 1);
       },
       fixedSize(99999)},
      {"sensitivity values, path", pathProblem, largestSize(1, 20000, pathProblem)},
      {"sensitivity values, path, optimization", pathOptimization,
       largestSize(1, 20000, pathOptimization)},
      {"sensitivity values, shooting", shootingProblem, largestSize(2, 20000, shootingProblem)},
      {"sensitivity values, wide shooting", wideShootingProblem, fixedSize(98)},
      {"sensitivity values, path, 7000 intervals", pathProblem, fixedSize(7000)},
      {"grid intervals",
       [](unsigned n) { return simulation("energy_xyz", controlOn("u", n, 0.0, 2.0), 1); },
       fixedSize(static_cast<unsigned>(limits::kMaxIntervalsPerCall))},
      {"plot points",
       [](unsigned n) { return simulation("energy_xyz", controlOn("u", 1, 0.0, 2.0), n); },
       fixedSize(static_cast<unsigned>(limits::kMaxPlotPointsPerCall))},
      {"stages",
       [](unsigned n) {
         return stage_chain::stageChain(n, stage_chain::Kind::SIMULATION).input;
       },
       fixedSize(10000)},
      {"sparse model, 32000 states",
       [](unsigned) {
         return largeModel("brusselator16000", 0.1, UserInput::IntegratorInput::LUMO);
       },
       fixedSize(1)},
      {"sparse model, 20000 states",
       [](unsigned) { return largeModel("band20000", 1.0, UserInput::IntegratorInput::LUMO); },
       fixedSize(1)},
      {"sparse model, 9300 states",
       [](unsigned) { return largeModel("band9300", 1.0, UserInput::IntegratorInput::LUMO); },
       fixedSize(1)},
      {"dense solver, 4000 states",
       [](unsigned) {
         return largeModel("brusselator2000", 0.01, UserInput::IntegratorInput::IDAS);
       },
       fixedSize(1)},
      {"dense solver, 32000 states",
       [](unsigned) {
         return largeModel("brusselator16000", 0.1, UserInput::IntegratorInput::IDAS);
       },
       fixedSize(1)},
      {"shooting with point files", shootingWithPointFiles,
       largestSize(2, 20000, shootingWithPointFiles)},
      {"shooting with point files, 4048 stages", shootingWithPointFiles, fixedSize(4048)},
      {"initialization, ring 2000 and 18000 singletons",
       [](unsigned) {
         return call_test::algebraicBlocksSimulation("blocks_ring2000_singletons18000");
       },
       fixedSize(1)},
      {"initialization, ring 2 and 20000 singletons",
       [](unsigned) {
         return call_test::algebraicBlocksSimulation("blocks_ring2_singletons20000");
       },
       fixedSize(1)},
      {"initialization, ring 20000",
       [](unsigned) {
         return call_test::algebraicBlocksSimulation("blocks_ring20000_singletons0");
       },
       fixedSize(1)},
  };

  std::printf(
      "| call | n | stages | state values | sensitivity values | tables | table rows | listed "
      "values | listed columns | estimate MB | peak MB | address space MB | seconds |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  bool allOk = true;
  for (const Row& row : rows) {
    if (only && std::strcmp(only, row.name) != 0) continue;
    const unsigned n = givenSize ? static_cast<unsigned>(std::atol(argv[3])) : row.size(scale);
    const UserInput::Input input = row.input(n);
    child_peak::Totals totals;
    try {
      totals = child_peak::totalsOf(input);
    } catch (const std::exception& refused) {
      std::printf("| %s | %u | %zu | refused: %s |\n", row.name, n, input.stages.size(),
                  refused.what());
      continue;
    }
    if (estimatesOnly) {
      std::printf("| %s | %u | %zu | %llu | %llu | %llu | %llu | %llu | %llu | %.0f | | | |\n",
                  row.name, n, input.stages.size(), totals.stateValues, totals.sensitivityValues,
                  totals.sensitivityTables, totals.sensitivityTableRows,
                  totals.listedSensitivityValues, totals.listedSensitivityColumns,
                  totals.bytes / 1048576.0);
      std::fflush(stdout);
      continue;
    }
    const child_peak::Measurement m = child_peak::measure(input, true);
    std::error_code ignored;
    std::filesystem::remove_all(pointFileFolder(), ignored);
    allOk = allOk && m.ok;
    std::printf("| %s | %u | %zu | %llu | %llu | %llu | %llu | %llu | %llu | %.0f | %.0f | %.0f | %.1f |%s\n",
                row.name, n, input.stages.size(), totals.stateValues, totals.sensitivityValues,
                totals.sensitivityTables, totals.sensitivityTableRows,
                totals.listedSensitivityValues, totals.listedSensitivityColumns,
                totals.bytes / 1048576.0, m.peakKiB / 1024.0, m.addressPeakKiB / 1024.0, m.seconds,
                m.ok ? "" : " (failed)");
    std::fflush(stdout);
  }
  return allOk ? 0 : 1;
}
