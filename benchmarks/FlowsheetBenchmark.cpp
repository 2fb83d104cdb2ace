// What first-order Ipopt needs on a flowsheet's DAE, and what a user can try
// when it ends TOO_MANY_ITERATIONS (see README.md, "A flowsheet's grade
// change"): the kit's distillation column (11 differential, 40 algebraic
// states; tests/fixtures/model_kit_bench/column.cpp) from its steady state,
// the reflux R and the boilup Vb piecewise constant on 20 intervals of a
// horizon of 60 (40 decision variables), min J(60), solved by whole calls of
// runTevo as a host makes them. Each row: the result flag, J against the
// optimum that flowsheet_reference.py computes without Tevo
// (FlowsheetReference.hpp), Ipopt's iterations (read from its output file),
// the call's residual calls and wall time.
//
//   tevo_flowsheet_benchmark               every row
//   tevo_flowsheet_benchmark --only <text> the rows whose name contains text
//   tevo_flowsheet_benchmark --list        the rows' names
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FlowsheetReference.hpp"
#include "KitLibraries.hpp"
#include "records/EnumNames.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"
#include "tevo/UserInput.hpp"

namespace {

using UserInput::IntegratorInput;

constexpr unsigned kIntervals = 20;
constexpr double kHorizon = 60.0;
constexpr double kSteadyR = 2.4, kSteadyVb = 3.0;

// One way to solve the grade change: the integrator, its tolerance, the
// order and Ipopt's options beside the output file.
struct Row {
  std::string name;
  IntegratorInput::IntegratorType integrator = IntegratorInput::LUMO;
  IntegratorInput::LumoSensitivityStrategy strategy = IntegratorInput::FAST_SENSITIVITIES;
  IntegratorInput::IntegrationOrder order = IntegratorInput::FIRST_FORWARD;
  std::string tolerance;  // empty: the integrator's default
  std::map<std::string, std::string> options;
};

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const char* tolerance : {"", "1e-9"}) {
    const std::string at = std::string(", tolerance ") + (*tolerance ? tolerance : "default");
    Row defaults;
    defaults.name = "defaults" + at;
    defaults.tolerance = tolerance;
    all.push_back(defaults);

    Row controlled = defaults;
    controlled.name = "ERROR_CONTROLLED_SENSITIVITIES" + at;
    controlled.strategy = IntegratorInput::ERROR_CONTROLLED_SENSITIVITIES;
    all.push_back(controlled);

    // IDAS factorises a dense iteration matrix: its runs stop at 100
    // iterations (3000 took more than an hour and a half on a loaded
    // machine without ending).
    Row idas = defaults;
    idas.name = "IDAS, max_iter 100" + at;
    idas.integrator = IntegratorInput::IDAS;
    idas.options["max_iter"] = "100";
    all.push_back(idas);
    // Lumo stopped alike, beside it.
    Row hundred = defaults;
    hundred.name = "Lumo, max_iter 100" + at;
    hundred.options["max_iter"] = "100";
    all.push_back(hundred);

    for (const char* history : {"15", "30", "60"}) {
      Row longer = defaults;
      longer.name = std::string("limited_memory_max_history ") + history + at;
      longer.options["limited_memory_max_history"] = history;
      all.push_back(longer);
    }

    Row both = controlled;
    both.name = "ERROR_CONTROLLED_SENSITIVITIES, limited_memory_max_history 30" + at;
    both.options["limited_memory_max_history"] = "30";
    all.push_back(both);

    // The objective is of order 1e-3: scaled to order 1 for Ipopt.
    Row scaled = defaults;
    scaled.name = "obj_scaling_factor 1000" + at;
    scaled.options["obj_scaling_factor"] = "1000";
    all.push_back(scaled);

    Row exact = defaults;
    exact.name = "exact Hessian (SECOND_REVERSE)" + at;
    exact.order = IntegratorInput::SECOND_REVERSE;
    all.push_back(exact);
  }
  // Tevo's own optimum against the reference: at IPOPT's tol 1e-8 the
  // exact Hessian stops 1.2e-6 (relative) above it, where the barrier of
  // the control bounds still counts; at tol 1e-12 the two agree.
  Row tight;
  tight.name = "exact Hessian (SECOND_REVERSE), tolerance 1e-11, tol 1e-12";
  tight.order = IntegratorInput::SECOND_REVERSE;
  tight.tolerance = "1e-11";
  tight.options["tol"] = "1e-12";
  all.push_back(tight);
  return all;
}

UserInput::ParameterInput control(const char* name, double steady, double lower, double upper) {
  UserInput::ParameterInput p;
  p.name = name;
  p.paramType = UserInput::ParameterInput::PROFILE;
  p.value = steady;
  p.lowerBound = lower;
  p.upperBound = upper;
  UserInput::ParameterGridInput grid(kIntervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values.assign(kIntervals, steady);
  p.grids = {grid};
  return p;
}

UserInput::Input gradeChange(const Row& row, const std::string& ipoptFile) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("column");
  stage.integrator.duration.value = kHorizon;
  stage.integrator.parameters = {control("R", kSteadyR, 1.0, 6.0),
                                 control("Vb", kSteadyVb, 1.5, 6.5)};
  // Mole fractions stay in [0, 1]: bounds a user states, inactive at the
  // optimum (the reference has none).
  for (const char* fraction : {"y1", "x10"}) {
    UserInput::ConstraintInput bound(fraction, UserInput::ConstraintInput::PATH);
    bound.lowerBound = 0.0;
    bound.upperBound = 1.0;
    stage.optimizer.constraints.push_back(bound);
  }
  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);

  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.finalIntegration = false;
  input.integratorInput.type = row.integrator;
  input.integratorInput.lumoSensitivityStrategy = row.strategy;
  input.integratorInput.order = row.order;
  if (!row.tolerance.empty())
    input.integratorInput.integratorOptions = {{"absolute tolerance", row.tolerance},
                                               {"relative tolerance", row.tolerance}};
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = row.options;
  input.optimizerInput.optimizerOptions["print_level"] = "0";
  input.optimizerInput.optimizerOptions["output_file"] = ipoptFile;
  input.optimizerInput.optimizerOptions["file_print_level"] = "3";
  return input;
}

// Ipopt's own count, from the summary of its output file; -1 if absent.
int ipoptIterations(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "Number of Iterations....:";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0)
      return std::stoi(line.substr(key.size()));
  return -1;
}

// The largest distance of the controls from the reference's.
double controlDistance(const UserOutput::Output& output) {
  std::vector<double> values;
  for (const char* name : {"R", "Vb"})
    for (const UserOutput::ParameterOutput& p : output.stages.at(0).integrator.parameters)
      if (p.name == name && !p.grids.empty())
        values.insert(values.end(), p.grids.front().values.begin(), p.grids.front().values.end());
  double largest = 0.0;
  for (std::size_t k = 0; k < values.size() && k < std::size(flowsheet_reference::kControls); ++k)
    largest = std::max(largest, std::fabs(values[k] - flowsheet_reference::kControls[k]));
  return values.size() == std::size(flowsheet_reference::kControls) ? largest : std::nan("");
}

// Keeps the solver's own word for how it ended ("IPOPT ended with status
// ..."), which channel 0 says at level 3.
class SolverStatus : public OutputChannel {
 public:
  SolverStatus() { verbosity = 3; }
  void write(const std::string& message) override {
    const std::string key = "ended with status ";
    const std::size_t at = message.find(key);
    if (at != std::string::npos)
      status = message.substr(at + key.size(), message.find('.', at) - at - key.size());
  }
  void flush() override {}
  std::string status = "0";
};

void run(const Row& row) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("tevo_flowsheet_" + std::to_string(::getpid()) + ".txt"))
                               .string();
  auto logger = std::make_shared<Logger>();
  auto status = std::make_shared<SolverStatus>();
  logger->setChannel(0, status);
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output output = runTevo(gradeChange(row, file), logger);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int iterations = ipoptIterations(file);
  std::filesystem::remove(file);
  const double objective = output.optimizerOutput.objVal;
  std::printf("| %s | %s (%s) | %.12g | %.1e | %.1e | %d | %ld | %.1f |\n", row.name.c_str(),
              enumNameOrEmpty(output.optimizerOutput.resultFlag).c_str(), status->status.c_str(),
              objective,
              (objective - flowsheet_reference::kOptimum) / flowsheet_reference::kOptimum,
              output.stages.empty() ? std::nan("") : controlDistance(output), iterations,
              static_cast<long>(logger->getRhsCalls()), seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--only") == 0 && k + 1 < argc) {
      only = argv[++k];
    } else if (std::strcmp(argv[k], "--list") == 0) {
      for (const Row& row : rows())
        std::printf("%s\n", row.name.c_str());
      return 0;
    } else {
      std::fprintf(stderr, "usage: %s [--only <text>] [--list]\n", argv[0]);
      return 2;
    }
  }
  std::printf("J* = %.10f (flowsheet_reference.py)\n\n", flowsheet_reference::kOptimum);
  std::printf(
      "| setting | result (Ipopt status) | J | (J - J*) / J* | largest control error | Ipopt "
      "iterations | "
      "residual calls | s |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& row : rows())
    if (row.name.find(only) != std::string::npos)
      run(row);
  return 0;
}
