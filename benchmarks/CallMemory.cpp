// The memory of a call at each per-call limit (UserInput::Limits), with its
// documents: whole runTevo calls, each in a child process of its own, whose
// peak resident size the parent reads (ChildPeak.hpp), with a logger whose
// channels 0 to 10 drop what they get, so that the result text, the
// trajectory tables and the JSON documents are made as for a host that
// writes them as they come. A row per limit, the call sized to reach it
// exactly or as close as the problem allows.
//
//   tevo_call_memory            every row (some minutes)
//   tevo_call_memory --smoke    each row at a hundredth of its size
//   tevo_call_memory ROW        one row by its name
//   tevo_call_memory ROW S      one row at S times its size
//
// Rows:
//   state values      a simulation of the 100-state Brusselator (control A)
//                     on a grid of 99,999 intervals: 10^7 state values;
//   sensitivity values, path   a sensitivity integration of energy_xyz with
//                     its control on N intervals and a path constraint on x,
//                     N as large as the count of recorded sensitivities
//                     allows;
//   sensitivity values, path, optimization   the same as a single-shooting
//                     optimization: one Ipopt evaluation (max_iter 0) and
//                     the final integration;
//   sensitivity values, shooting   multiple shooting over N one-interval
//                     stages of energy_xyz (one Ipopt evaluation), N as
//                     large as the count allows;
//   grid intervals    a simulation of energy_xyz with its control on 10^6
//                     intervals (the intervals of a call);
//   plot points       a simulation of energy_xyz with 10^6 plot intervals
//                     (the plot points of a call);
//   stages            a simulation over a chain of 10^4 one-interval
//                     stages of energy_xyz (the number of stages has no
//                     limit of its own: see README.md).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ChildPeak.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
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

// Whether the conversion lets `input` through with at most `limit`
// recorded sensitivity values.
bool within(const UserInput::Input& input, unsigned long long limit) {
  try {
    return child_peak::totalsOf(input).sensitivityValues <= limit;
  } catch (...) {
    return false;  // refused: above the limit
  }
}

// The largest n in [low, high] whose input's count stays within `limit`
// (the count grows with n).
unsigned largestWithin(unsigned low, unsigned high, unsigned long long limit,
                       const std::function<UserInput::Input(unsigned)>& input) {
  while (low < high) {
    const unsigned middle = low + (high - low + 1) / 2;
    if (within(input(middle), limit))
      low = middle;
    else
      high = middle - 1;
  }
  return low;
}

struct Row {
  const char* name;
  std::function<UserInput::Input(double scale)> input;
};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const char* only = argc > 1 && !smoke ? argv[1] : nullptr;
  const double scale = smoke ? 0.01 : argc > 2 ? std::atof(argv[2]) : 1.0;
  const auto scaled = [](double scale, double n) { return static_cast<unsigned>(n * scale); };

  const std::vector<Row> rows = {
      {"state values",
       [&](double s) {
         return simulation("brusselator50", controlOn("A", scaled(s, 99999), 0.5, 2.0), 1);
       }},
      {"sensitivity values, path",
       [&](double s) {
         const unsigned n = largestWithin(1, 20000, static_cast<unsigned long long>(
                                                        s * limits::kMaxRecordedSensitivityValues),
                                          pathProblem);
         return pathProblem(n);
       }},
      {"sensitivity values, path, optimization",
       [&](double s) {
         const unsigned n = largestWithin(1, 20000, static_cast<unsigned long long>(
                                                        s * limits::kMaxRecordedSensitivityValues),
                                          pathOptimization);
         return pathOptimization(n);
       }},
      {"sensitivity values, shooting",
       [&](double s) {
         const unsigned n = largestWithin(2, 10000, static_cast<unsigned long long>(
                                                        s * limits::kMaxRecordedSensitivityValues),
                                          shootingProblem);
         return shootingProblem(n);
       }},
      {"grid intervals",
       [&](double s) {
         return simulation("energy_xyz",
                           controlOn("u", scaled(s, limits::kMaxIntervalsPerCall), 0.0, 2.0), 1);
       }},
      {"plot points",
       [&](double s) {
         return simulation("energy_xyz", controlOn("u", 1, 0.0, 2.0),
                           scaled(s, limits::kMaxPlotPointsPerCall));
       }},
      {"stages", [&](double s) {
         return stage_chain::stageChain(scaled(s, 10000), stage_chain::Kind::SIMULATION).input;
       }},
  };

  std::printf(
      "| call | stages | state values | sensitivity values | peak MB | address space MB | seconds "
      "|\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  bool allOk = true;
  for (const Row& row : rows) {
    if (only && std::strcmp(only, row.name) != 0) continue;
    const UserInput::Input input = row.input(scale);
    const child_peak::Totals totals = child_peak::totalsOf(input);
    const child_peak::Measurement m = child_peak::measure(input, true);
    allOk = allOk && m.ok;
    std::printf("| %s | %zu | %llu | %llu | %.0f | %.0f | %.1f |%s\n", row.name,
                input.stages.size(), totals.stateValues, totals.sensitivityValues,
                m.peakKiB / 1024.0, m.addressPeakKiB / 1024.0, m.seconds,
                m.ok ? "" : " (failed)");
    std::fflush(stdout);
  }
  return allOk ? 0 : 1;
}
