// The memory of the sensitivities that a call records, per recorded value:
// whole runTevo calls, each in a child process of its own, whose peak
// resident size the parent reads (wait4). Bytes per value are the growth of
// the peak between two sizes of one problem over the growth of the count of
// recorded sensitivity values that the conversion counts (ChildPeak.hpp),
// so that the fixed part of a call (the library, the models) drops out.
//
//   tevo_sensitivity_memory                 every problem, both loggers
//   tevo_sensitivity_memory --smoke         the smallest size of each
//
// Problems:
//   shooting   the stage chain of the test fixtures (StageChain.hpp):
//              multiple shooting over N one-interval stages of energy_xyz,
//              one evaluation (Ipopt with max_iter 0); 4 values per stage
//              end, 4 parameters per stage;
//   shooting, final integration   the same with the integration at the
//              optimum that follows by default, whose result is merged
//              with the evaluation's;
//   path       a sensitivity integration of energy_xyz with its control u
//              on N piecewise-constant intervals and a path constraint on
//              x: N + 2 values with up to N parameters each;
//   path, optimization   the same as a single-shooting optimization: one
//              evaluation by Ipopt (max_iter 0), whose constraint Jacobian
//              has an entry per recorded value, then the final integration;
//   wide       multiple shooting over N one-interval stages of the 64-state
//              Brusselator (control A): 65 values per stage end, 65
//              parameters per stage.
// Loggers:
//   none       a Logger without channels: no document is written;
//   documents  channels 0 to 10 that drop what they get: the result text,
//              the trajectory tables and the JSON documents are made, as
//              for a host that writes them.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildPeak.hpp"
#include "KitLibraries.hpp"
#include "StageChain.hpp"
#include "WideShooting.hpp"

namespace {

UserInput::Input pathProblem(unsigned intervals) {
  UserInput::ParameterInput u;
  u.name = "u";
  u.lowerBound = 0.0;
  u.upperBound = 2.0;
  u.grids = {UserInput::ParameterGridInput(intervals,
                                           UserInput::ParameterGridInput::PIECEWISE_CONSTANT)};
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("energy_xyz");
  stage.integrator.duration.value = 1.0;
  stage.integrator.parameters = {u};
  stage.optimizer.objective = UserInput::ConstraintInput("y", UserInput::ConstraintInput::ENDPOINT);
  UserInput::ConstraintInput path("x", UserInput::ConstraintInput::PATH);
  path.upperBound = 10.0;
  stage.optimizer.constraints = {path};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.stages = {stage};
  input.finalIntegration = false;
  return input;
}

UserInput::Input wideProblem(unsigned stages) {
  return wide_shooting::wideShooting("brusselator32", stages);
}

struct Problem {
  const char* name;
  std::function<UserInput::Input(unsigned)> input;
  std::vector<unsigned> sizes;
};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const std::vector<Problem> problems = {
      {"shooting", [](unsigned n) { return stage_chain::stageChain(n, stage_chain::Kind::MULTIPLE_SHOOTING).input; },
       {250, 500, 1000}},
      {"shooting, final integration",
       [](unsigned n) {
         UserInput::Input input =
             stage_chain::stageChain(n, stage_chain::Kind::MULTIPLE_SHOOTING).input;
         input.finalIntegration = true;
         return input;
       },
       {250, 500, 1000}},
      {"path", pathProblem, {250, 500, 1000}},
      {"path, optimization",
       [](unsigned n) {
         UserInput::Input input = pathProblem(n);
         input.runningMode = UserInput::Input::SINGLE_SHOOTING;
         input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
         input.optimizerInput.optimizerOptions = {
             {"max_iter", "0"}, {"print_level", "0"}, {"sb", "yes"}};
         input.finalIntegration = true;
         return input;
       },
       {250, 500, 1000}},
      {"wide", wideProblem, {10, 20, 40}},
  };
  std::printf("| problem | logger | N | recorded sensitivity values | peak MB | bytes per value from the size before |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  bool allOk = true;
  for (const Problem& problem : problems) {
    for (bool documents : {false, true}) {
      long previousKiB = 0;
      unsigned long long previousCount = 0;
      for (unsigned n : problem.sizes) {
        const UserInput::Input input = problem.input(n);
        const unsigned long long count = child_peak::totalsOf(input).sensitivityValues;
        const child_peak::Measurement m = child_peak::measure(input, documents);
        allOk = allOk && m.ok;
        std::printf("| %s | %s | %u | %llu | %.1f | ", problem.name, documents ? "documents" : "none",
                    n, count, m.peakKiB / 1024.0);
        if (previousCount > 0 && count > previousCount)
          std::printf("%.1f |", (m.peakKiB - previousKiB) * 1024.0 / double(count - previousCount));
        else
          std::printf("|");
        std::printf("%s\n", m.ok ? "" : " (failed)");
        std::fflush(stdout);
        previousKiB = m.peakKiB;
        previousCount = count;
        if (smoke)
          break;
      }
    }
  }
  return allOk ? 0 : 1;
}
