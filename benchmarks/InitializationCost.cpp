// What the consistent initialization of many algebraic states costs: the
// kit's algebraic_blocks models (x' = -x, a coupled ring of R algebraic
// states and S algebraic states of one equation each, every one equal to x
// at the consistent point), initialized block by block (BLOCK, the default)
// from 0 where x = 1. Each row in child processes of their own:
//
//   call            a whole runTevo simulation over 0.1 time units (one plot
//                   interval): processor and wall seconds, the peak resident
//                   size, and the model's evaluations (its exports
//                   res_block, t1_res_block, res and t1_res; the
//                   initialization evaluates blocks, the integration whole
//                   residuals and tangents);
//   initialization  the model loaded, then BlockDaeInitialization's
//                   initializeAlgebraicVariables alone: its seconds and
//                   evaluations, and the largest |y - x|, |z - x| after it.
//
//   tevo_initialization_cost           every row
//   tevo_initialization_cost MODEL...  the rows of the kit models named

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AlgebraicBlocksInputs.hpp"
#include "KitLibraries.hpp"
#include "ProcessorClock.hpp"
#include "model/initialization/DaeInitialization.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace {

const char* const kCountedExports[] = {"res_block", "t1_res_block", "res", "t1_res"};
constexpr int kNumCounted = 4;

// What a child reports: its own seconds (the part it times), the
// evaluations, the largest distance of an algebraic state from x, and
// whether it succeeded.
struct Report {
  double ok = 0.0;
  double processorSeconds = 0.0;
  double wallSeconds = 0.0;
  double evaluations[kNumCounted] = {};
  double largestError = 0.0;
};

struct Measured {
  Report report;
  long peakKiB = 0;
};

template <class Work>
Measured inChild(Work&& work) {
  std::fflush(stdout);
  int ends[2];
  if (::pipe(ends) != 0)
    return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const Report report = work();
    const bool written = ::write(ends[1], &report, sizeof report) == sizeof report;
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  Measured m;
  if (::read(ends[0], &m.report, sizeof m.report) != sizeof m.report)
    m.report = Report{};
  ::close(ends[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  m.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    m.report.ok = 0.0;
  return m;
}

void countEvaluations(const std::string& model, Report& report) {
  for (int e = 0; e < kNumCounted; ++e)
    report.evaluations[e] = kit_test::callCount(model, kCountedExports[e]);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Report wholeCall(const std::string& model) {
  const UserInput::Input input = call_test::algebraicBlocksSimulation(model);
  Report report;
  const double cpu = processorSeconds();
  const auto wall = std::chrono::steady_clock::now();
  const UserOutput::Output output = runTevo(input, std::make_shared<Logger>());
  report.processorSeconds = processorSeconds() - cpu;
  report.wallSeconds = seconds(wall);
  report.ok = output.stages.size() == 1 ? 1.0 : 0.0;
  countEvaluations(model, report);
  if (report.ok != 0.0) {
    // Every algebraic state equals x on the whole plot grid.
    const std::vector<UserOutput::StateOutput>& states = output.stages.front().integrator.states;
    for (const UserOutput::StateOutput& state : states)
      for (std::size_t k = 0; k < state.grid.values.size(); ++k)
        report.largestError = std::max(
            report.largestError, std::fabs(state.grid.values[k] - states.front().grid.values[k]));
  }
  return report;
}

Report initializationAlone(const std::string& model) {
  std::shared_ptr<GenericEso> eso = kit_test::loadModel(model);
  std::unique_ptr<DaeInitialization> initialization =
      DaeInitializationFactory().createDaeInitialization(FactoryInput::DaeInitializationInput());
  kit_test::resetCallCounts(model);
  Report report;
  const double cpu = processorSeconds();
  const auto wall = std::chrono::steady_clock::now();
  const DaeInitializationResult result = initialization->initializeAlgebraicVariables(eso);
  report.processorSeconds = processorSeconds() - cpu;
  report.wallSeconds = seconds(wall);
  report.ok = result.status == DaeInitializationResult::CONVERGED ? 1.0 : 0.0;
  countEvaluations(model, report);
  const int n = eso->getNumVariables();
  std::vector<double> values(static_cast<std::size_t>(n));
  eso->getAllVariableValues(n, values.data());
  for (double v : values)
    report.largestError = std::max(report.largestError, std::fabs(v - values[0]));
  return report;
}

void printRow(const std::string& model, const char* what, const Measured& m) {
  const Report& r = m.report;
  std::printf("| %s | %s | %.2f | %.2f | %.0f | %.0f | %.0f | %.0f | %.1f | %.1e |%s\n",
              model.c_str(), what, r.processorSeconds, r.wallSeconds, r.evaluations[0],
              r.evaluations[1], r.evaluations[2], r.evaluations[3], m.peakKiB / 1024.0,
              r.largestError, r.ok != 0.0 ? "" : " (failed)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> models = {"blocks_ring0_singletons20000", "blocks_ring0_singletons40000",
                                     "blocks_ring2_singletons20000",
                                     "blocks_ring2000_singletons18000"};
  if (argc > 1)
    models.assign(argv + 1, argv + argc);
  std::printf(
      "| model | part | processor s | wall s | res_block | t1_res_block | res | t1_res | peak MB "
      "| largest error |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  bool allOk = true;
  for (const std::string& model : models) {
    const Measured alone = inChild([&] { return initializationAlone(model); });
    printRow(model, "initialization", alone);
    const Measured call = inChild([&] { return wholeCall(model); });
    printRow(model, "call", call);
    allOk = allOk && alone.report.ok != 0.0 && call.report.ok != 0.0;
  }
  return allOk ? 0 : 1;
}
