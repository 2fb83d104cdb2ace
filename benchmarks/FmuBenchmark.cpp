// What FMU units cost Tevo (see README.md, "FMU units"):
//
//   tevo_fmu_benchmark --structure [N]   the structure analysis of the wide
//       unit (tests/fixtures/fmu/wide.c) of N states (default 9200), its
//       dependencies listed as a band (each derivative on its own state and
//       the input) and in full (each on every state and the input), each
//       load in a child process: the processor time of the load, its peak
//       resident size, the Jacobian's nonzeros and colours;
//   tevo_fmu_benchmark --load MODE N     one load of the wide unit in this
//       process (MODE open, listed or full), for valgrind --tool=callgrind;
//   tevo_fmu_benchmark --evaluation [CASE N]   the cost of one residual
//       evaluation of the van der Pol units (tests/fixtures/fmu/vanderpol.c)
//       and the clock unit (clock.c), by what moves between two evaluations:
//       the states, a continuous input, a discrete input, the time, and
//       the residuals followed by the Jacobian at the same point;
//       nanoseconds (best of 5 runs of 200000 evaluations) and unit calls
//       per evaluation. With CASE (from 0) and N, that case alone, N
//       evaluations in one run: two such runs under valgrind
//       --tool=callgrind give the instructions of one evaluation;
//   tevo_fmu_benchmark --conversion MODE N [SECONDS]   a simulation through
//       runTevo of the wide unit (MODE open, listed or full) of N states, in
//       a child process (ended after SECONDS where given): its processor
//       time, its peak and whether it ran or was refused;
//   tevo_fmu_benchmark --calls           whole calls of runTevo on a van der
//       Pol unit: residual evaluations and the unit's calls;
//   tevo_fmu_benchmark --dense N [lumo|idas]   a simulation through runTevo
//       of the wide unit of N states that declares no dependencies (dense),
//       with Lumo and with IDAS (or the one named), each in a child process;
//   tevo_fmu_benchmark --dependency-list [N...]   the load of the wide unit
//       of one state whose derivative lists that state N times in its
//       "dependencies" attribute (default 10^7 and 4 x 10^7), each in a
//       child process: the processor time, the peak and how it ended, and
//       the ratio of the times of the last and the first N.
//
// The units are unpacked into a folder below the system's temporary folder,
// removed afterwards.

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IdasAlgebraicShapes.hpp"
#include "model/fmi/FMIGenericEso.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace fs = std::filesystem;

namespace {

double threadSeconds() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
}

// A stage of `duration` over the unit at `path`, without an objective.
UserInput::StageInput unitStage(const std::string& path, double duration) {
  UserInput::StageInput stage;
  stage.eso.model = path;
  stage.eso.type = UserInput::EsoInput::FMI;
  stage.eso.relativeFmuTolerance = 1e-8;
  stage.integrator.duration.value = duration;
  stage.treatObjective = false;
  return stage;
}

// A simulation of the one stage with the integrator `type`.
UserInput::Input simulationOf(const UserInput::StageInput& stage,
                              UserInput::IntegratorInput::IntegratorType type) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {stage};
  input.finalIntegration = false;
  input.integratorInput.type = type;
  return input;
}

// A folder below the system's temporary folder, removed with the object.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "tevo_fmu_benchmark_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The unpacked wide unit of `states` states in `folder`/<mode>_<states>: its
// description written by the fixtures' generator, its library copied.
std::string wideUnit(const fs::path& folder, const std::string& mode, long states) {
  const fs::path unit = folder / (mode + "_" + std::to_string(states));
  fs::create_directories(unit / "binaries" / "linux64");
  const std::string command = std::string(TEVO_WIDE_DESCRIPTION) + " " + mode + " " +
                              std::to_string(states) + " " +
                              (unit / "modelDescription.xml").string();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    std::exit(1);
  }
  fs::copy_file(TEVO_WIDE_LIBRARY, unit / "binaries" / "linux64" / "wide.so",
                fs::copy_options::overwrite_existing);
  return unit.string();
}

// Runs `work` in a child process; its peak resident size in KiB, or -1
// when the child failed (its peak, where it was ended, in `endedPeak`). The
// child reports its own lines.
template <class Work>
long inChild(Work work, long* endedPeak = nullptr) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = work();
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child)
    return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (endedPeak != nullptr)
      *endedPeak = usage.ru_maxrss;
    return -1;
  }
  return usage.ru_maxrss;
}

bool loadOnce(const std::string& unit) {
  const double start = threadSeconds();
  try {
    FMIGenericEso model(unit, 1e-6);
    const double seconds = threadSeconds() - start;
    std::printf("%10.3f | %12d | %8d |", seconds, model.getNumNonZeroes(),
                model.getNumJacobianColours());
  } catch (const std::exception& e) {
    std::printf("failed after %.3f s: %s\n", threadSeconds() - start, e.what());
    return false;
  }
  return true;
}

int structure(long states) {
  ScratchFolder folder;
  std::printf("| dependencies | states | seconds | nonzeros | colours | peak MiB |\n");
  std::printf("|---|---:|---:|---:|---:|---:|\n");
  for (const char* mode : {"listed", "full"}) {
    const std::string unit = wideUnit(folder.path, mode, states);
    std::printf("| %s | %ld |", mode, states);
    const long peak = inChild([&] { return loadOnce(unit); });
    if (peak < 0)
      std::printf(" (failed) |\n");
    else
      std::printf(" %.0f |\n", static_cast<double>(peak) / 1024.0);
  }
  return 0;
}

int loadInProcess(const std::string& mode, long states) {
  ScratchFolder folder;
  const std::string unit = wideUnit(folder.path, mode, states);
  const bool ok = loadOnce(unit);
  std::printf("\n");
  return ok ? 0 : 1;
}

class QuietLogger : public Logger {};

// ---------------------------------------------------------------- evaluations

// The unit's own count of the calls it got (vdpCallCount, clockCallCount of
// the fixture libraries); -1 where it has none.
long unitCalls(const FMIGenericEso& model, const std::string& library, const char* counter) {
  const std::string path =
      model.getLoader().getExtractionDirectory() + "/binaries/linux64/" + library + ".so";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr)
    return -1;
  auto count = reinterpret_cast<long (*)(int)>(::dlsym(handle, counter));
  const long calls = count != nullptr ? count(0) : -1;
  ::dlclose(handle);
  return calls;
}

struct EvaluationCase {
  const char* label;
  const char* unit;     // fixture archive
  const char* library;  // its modelIdentifier
  const char* counter;  // its call counter
  // What moves between two evaluations.
  bool states;
  bool time;
  int input;  // the input that moves, -1 none
  // Whether the Jacobian follows each residual evaluation at the same
  // point, as an integrator asks for both (the unit's answers of the
  // residuals serve the Jacobian's).
  bool jacobian = false;
};

// Nanoseconds and unit calls per residual evaluation: the best of `runs`
// runs of `evaluations` evaluations.
void measureEvaluations(const fs::path& folder, const EvaluationCase& c, int evaluations,
                        int runs) {
  const fs::path copy = folder / (std::string(c.unit) + ".fmu");
  fs::copy_file(std::string(TEVO_FMU_FIXTURE_DIR) + "/" + c.unit + ".fmu", copy,
                fs::copy_options::overwrite_existing);
  FMIGenericEso model(copy.string(), 1e-6);
  model.setLogger(std::make_shared<Logger>());
  const int n = model.getNumStates();
  const int np = model.getNumParameters();
  std::vector<double> x(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(np));
  std::vector<double> residuals(static_cast<std::size_t>(n));
  const int nonZeros = model.getNumNonZeroes();
  std::vector<int> nonZeroIndices(static_cast<std::size_t>(nonZeros));
  for (int k = 0; k < nonZeros; ++k)
    nonZeroIndices[static_cast<std::size_t>(k)] = k;
  std::vector<double> jacobian(static_cast<std::size_t>(nonZeros));
  model.getStateValues(n, x.data());
  model.getParameterValues(np, p.data());
  model.reinitialize();
  const int kEvaluations = evaluations;
  const int kRuns = runs;
  double best = 1e300;
  long calls = 0;
  double t = 0.0;
  for (int run = 0; run < kRuns; ++run) {
    const long before = unitCalls(model, c.library, c.counter);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvaluations; ++i) {
      // Small moves, so that the unit stays where it is well defined.
      const double step = (i % 2 == 0 ? 1e-9 : -1e-9);
      if (c.states) {
        x[0] += step;
        model.setStateValues(n, x.data());
      }
      if (c.time) {
        t += 1e-6;
        model.setIndependentVariable(t);
      }
      if (c.input >= 0) {
        p[static_cast<std::size_t>(c.input)] += step;
        model.setParameterValues(np, p.data());
      }
      model.getAllResiduals(n, residuals.data());
      if (c.jacobian)
        model.getJacobianValues(nonZeros, jacobian.data(), nonZeroIndices.data());
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        kEvaluations;
    best = std::min(best, ns);
    calls = unitCalls(model, c.library, c.counter) - before;
  }
  std::printf("| %s | %s | %.0f | %.2f |\n", c.label, c.unit, best,
              static_cast<double>(calls) / kEvaluations);
}

// All cases, or case `only` (from 0) with `evaluations` evaluations in one
// run: the difference of two such runs under valgrind --tool=callgrind
// gives the instructions of one evaluation.
int evaluation(int only, int evaluations) {
  ScratchFolder folder;
  const EvaluationCase cases[] = {
      {"states move", "vanderpol_strict", "vanderpol_strict", "vdpCallCount", true, false, -1},
      {"states and time move, a unit without time in its dependencies", "vanderpol_strict",
       "vanderpol_strict", "vdpCallCount", true, true, -1},
      {"a continuous input moves (u)", "vanderpol_control", "vanderpol_control", "vdpCallCount",
       false, false, 1},
      {"states and a continuous input move", "vanderpol_control", "vanderpol_control",
       "vdpCallCount", true, false, 1},
      {"a discrete input moves (mu)", "vanderpol_strict", "vanderpol_strict", "vdpCallCount", false,
       false, 0},
      {"states and time move, a unit whose derivative depends on the time", "clock_linear",
       "clock_linear", "clockCallCount", true, true, -1},
      {"states and time move, the Jacobian at the same point after the residuals",
       "vanderpol_strict", "vanderpol_strict", "vdpCallCount", true, true, -1, true},
  };
  std::printf("| what moves | unit | ns per evaluation | unit calls per evaluation |\n");
  std::printf("|---|---|---:|---:|\n");
  int index = 0;
  for (const EvaluationCase& c : cases) {
    if (only >= 0 && index++ != only)
      continue;
    try {
      if (only >= 0)
        measureEvaluations(folder.path, c, evaluations, 1);
      else
        measureEvaluations(folder.path, c, 200000, 5);
    } catch (const std::exception& e) {
      std::printf("| %s | %s | failed: %s | |\n", c.label, c.unit, e.what());
    }
  }
  return 0;
}

// ---------------------------------------------------------------- whole calls

// The unit calls of whole calls of runTevo on the van der Pol unit
// (vanderpol_strict, whose results do not depend on the time): a
// simulation and a sensitivity integration over [0, 2] at mu = 1, with Lumo
// and IDAS at tolerances 1e-9: the residual evaluations, the unit's calls
// and its calls per evaluation.
int wholeCalls() {
  ScratchFolder folder;
  std::printf(
      "| call | integrator | residual evaluations | unit calls | unit calls per evaluation |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  int index = 0;
  for (bool sensitivities : {false, true}) {
    for (auto type : {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS}) {
      // A fresh copy each time, so that the library's counters start at 0.
      const fs::path copy = folder.path / ("vanderpol_" + std::to_string(index++) + ".fmu");
      fs::copy_file(std::string(TEVO_FMU_FIXTURE_DIR) + "/vanderpol_strict.fmu", copy);
      UserInput::StageInput stage = unitStage(copy.string(), 2.0);
      stage.integrator.parameters = {idas_shapes::timeInvariant("mu", 1.0, 0.5, 2.0)};
      UserInput::ConstraintInput end("x0", UserInput::ConstraintInput::ENDPOINT);
      end.lowerBound = -1e3;
      end.upperBound = 1e3;
      stage.optimizer.constraints = {end};
      UserInput::Input input = simulationOf(stage, type);
      if (sensitivities)
        input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
      input.integratorInput.integratorOptions = {{"relative tolerance", "1e-9"},
                                                 {"absolute tolerance", "1e-9"}};
      auto logger = std::make_shared<QuietLogger>();
      const UserOutput::Output result = runTevo(input, logger);
      const std::shared_ptr<GenericEso>& model = input.stages[0].esoPtr;
      long calls = -1;
      if (result.stages.size() == 1 && model)
        calls = unitCalls(dynamic_cast<const FMIGenericEso&>(*model), "vanderpol_strict",
                          "vdpCallCount");
      const int residuals = logger->getRhsCalls();
      std::printf("| %s | %s | %d | %ld | %.2f |\n",
                  sensitivities ? "sensitivity integration" : "simulation",
                  type == UserInput::IntegratorInput::LUMO ? "Lumo" : "IDAS", residuals, calls,
                  residuals > 0 ? static_cast<double>(calls) / residuals : 0.0);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- conversion

// Keeps the refusals a call logs on channel 0.
class RefusalChannel : public OutputChannel {
 public:
  void write(const std::string& message) override {
    if (message.find("would hold about") != std::string::npos)
      text += message;
  }
  void flush() override {}
  std::string text;
};

// A simulation through runTevo of the wide unit (MODE, N states) with IDAS:
// the thread's processor time of the call, its peak, and how it ended; a
// call still running after `limit` seconds (0: no limit) is ended.
int conversion(const std::string& mode, long states, long limit) {
  ScratchFolder folder;
  const std::string unit = wideUnit(folder.path, mode, states);
  std::printf(
      "| dependencies | states | seconds | outcome | peak MiB |\n|---|---:|---:|---|---:|\n");
  std::printf("| %s | %ld |", mode.c_str(), states);
  const auto start = std::chrono::steady_clock::now();
  long endedPeak = 0;
  const long peak = inChild(
      [&] {
        if (limit > 0)
          ::alarm(static_cast<unsigned>(limit));
        UserInput::StageInput stage = unitStage(unit, 0.01);
        stage.integrator.plotGridResolution = 1;
        const UserInput::Input input = simulationOf(stage, UserInput::IntegratorInput::IDAS);
        auto logger = std::make_shared<Logger>();
        auto channel = std::make_shared<RefusalChannel>();
        logger->setChannel(0, channel);
        const double start = threadSeconds();
        const UserOutput::Output result = runTevo(input, logger);
        std::printf(" %.3f |", threadSeconds() - start);
        const std::string outcome = result.stages.size() == 1 ? "ran"
                                    : channel->text.empty()
                                        ? "failed"
                                        : "refused: " + channel->text.substr(0, 160) + " ...";
        std::printf(" %s |", outcome.c_str());
        return true;
      },
      &endedPeak);
  if (peak < 0) {
    std::printf(" ended after %.0f s | %.0f |\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                static_cast<double>(endedPeak) / 1024.0);
    return 1;
  }
  std::printf(" %.0f |\n", static_cast<double>(peak) / 1024.0);
  return 0;
}

// ---------------------------------------------------------------- long lists

// The unpacked wide unit of one state in `folder`/repeated_<entries>: der(x0)
// lists x0 `entries` times, then the input u (variables x0 1, der(x0) 2, u 3,
// y 4). The unit's library is that of the wide fixture.
std::string repeatedDependencyUnit(const fs::path& folder, long entries) {
  const fs::path unit = folder / ("repeated_" + std::to_string(entries));
  fs::create_directories(unit / "binaries" / "linux64");
  std::FILE* out = std::fopen((unit / "modelDescription.xml").c_str(), "wb");
  if (out == nullptr) {
    std::perror("modelDescription.xml");
    std::exit(1);
  }
  std::fputs(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<fmiModelDescription fmiVersion=\"2.0\" modelName=\"wide\" guid=\"{tevo-wide-1}\" "
      "numberOfEventIndicators=\"0\">\n"
      "  <ModelExchange modelIdentifier=\"wide\" providesDirectionalDerivative=\"true\"/>\n"
      "  <ModelVariables>\n"
      "    <ScalarVariable name=\"x0\" valueReference=\"0\" causality=\"local\" "
      "variability=\"continuous\" initial=\"exact\"><Real start=\"1\"/></ScalarVariable>\n"
      "    <ScalarVariable name=\"der(x0)\" valueReference=\"1\" causality=\"local\" "
      "variability=\"continuous\"><Real derivative=\"1\"/></ScalarVariable>\n"
      "    <ScalarVariable name=\"u\" valueReference=\"2\" causality=\"input\" "
      "variability=\"continuous\"><Real start=\"0\"/></ScalarVariable>\n"
      "    <ScalarVariable name=\"y\" valueReference=\"3\" causality=\"output\" "
      "variability=\"continuous\"><Real/></ScalarVariable>\n"
      "  </ModelVariables>\n  <ModelStructure>\n"
      "    <Outputs><Unknown index=\"4\" dependencies=\"1\"/></Outputs>\n"
      "    <Derivatives><Unknown index=\"2\" dependencies=\"",
      out);
  // Written a block at a time: "1 " repeated.
  std::string block;
  for (int i = 0; i < 65536; ++i)
    block += "1 ";
  const long perBlock = 65536;
  for (long written = 0; written < entries; written += perBlock) {
    const long now = std::min(perBlock, entries - written);
    std::fwrite(block.data(), 1, static_cast<std::size_t>(2 * now), out);
  }
  std::fputs("3\"/></Derivatives>\n  </ModelStructure>\n</fmiModelDescription>\n", out);
  if (std::fclose(out) != 0) {
    std::perror("modelDescription.xml");
    std::exit(1);
  }
  fs::copy_file(TEVO_WIDE_LIBRARY, unit / "binaries" / "linux64" / "wide.so",
                fs::copy_options::overwrite_existing);
  return unit.string();
}

// The load of a unit whose one dependency list is `entries` long, for each
// of `counts`, in a child process: its processor time, how it ended and its
// peak; then the ratio of the last time to the first. A load whose time is
// linear in the length of the description gives the ratio of the lengths.
int dependencyList(std::vector<long> counts) {
  if (counts.empty())
    counts = {10000000, 40000000};
  ScratchFolder folder;
  std::printf("| entries | description MB | seconds | outcome | peak MiB |\n");
  std::printf("|---:|---:|---:|---|---:|\n");
  std::vector<double> seconds;
  for (long entries : counts) {
    const std::string unit = repeatedDependencyUnit(folder.path, entries);
    const double megabytes =
        static_cast<double>(fs::file_size(fs::path(unit) / "modelDescription.xml")) / 1e6;
    // The child hands its processor time back through a pipe.
    int channel[2];
    if (::pipe(channel) != 0) {
      std::perror("pipe");
      return 1;
    }
    std::printf("| %ld | %.0f |", entries, megabytes);
    long endedPeak = 0;
    const long peak = inChild(
        [&] {
          const double start = threadSeconds();
          std::string outcome = "loaded";
          try {
            FMIGenericEso model(unit, 1e-6);
          } catch (const std::exception& e) {
            outcome = std::string("refused: ") + e.what();
          }
          const double used = threadSeconds() - start;
          if (outcome.size() > 240)
            outcome = outcome.substr(0, 240) + " ...";
          std::replace(outcome.begin(), outcome.end(), '\n', ' ');
          std::printf(" %.3f | %s |", used, outcome.c_str());
          return ::write(channel[1], &used, sizeof used) == static_cast<ssize_t>(sizeof used);
        },
        &endedPeak);
    ::close(channel[1]);
    double used = -1.0;
    if (::read(channel[0], &used, sizeof used) != static_cast<ssize_t>(sizeof used))
      used = -1.0;
    ::close(channel[0]);
    seconds.push_back(used);
    std::printf(" %.0f |\n", static_cast<double>(peak < 0 ? endedPeak : peak) / 1024.0);
    fs::remove_all(unit);
  }
  if (seconds.size() >= 2 && seconds.front() > 0.0 && seconds.back() > 0.0)
    std::printf("\nratio of the times, %ld against %ld entries: %.2f (of the lengths: %.2f)\n",
                counts.back(), counts.front(), seconds.back() / seconds.front(),
                static_cast<double>(counts.back()) / static_cast<double>(counts.front()));
  return 0;
}

// ---------------------------------------------------------------- dense units

bool simulateDense(const std::string& unit, UserInput::IntegratorInput::IntegratorType type) {
  UserInput::StageInput stage = unitStage(unit, 0.1);
  stage.integrator.plotGridResolution = 1;
  UserInput::ParameterInput u = idas_shapes::timeInvariant("u", 0.5, 0.0, 1.0);
  u.sensType = UserInput::ParameterInput::NO;
  stage.integrator.parameters = {u};
  const UserInput::Input input = simulationOf(stage, type);
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output result = runTevo(input, std::make_shared<QuietLogger>());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result.stages.size() != 1) {
    std::printf("failed after %.1f s\n", seconds);
    return false;
  }
  // x_0(0.1) = u + (1 - u) e^-0.1
  double last = 0.0;
  for (const UserOutput::StateOutput& state : result.stages[0].integrator.states)
    if (state.name == "x0")
      last = state.grid.values.back();
  std::printf("%8.2f | %.3g |", seconds, std::abs(last - (0.5 + 0.5 * std::exp(-0.1))));
  return true;
}

int dense(long states, const std::string& only) {
  const std::string archive =
      std::string(TEVO_FMU_FIXTURE_DIR) + "/wide_open_" + std::to_string(states) + ".fmu";
  if (!fs::exists(archive)) {
    std::fprintf(stderr, "no fixture %s\n", archive.c_str());
    return 1;
  }
  ScratchFolder folder;
  const fs::path copy = folder.path / fs::path(archive).filename();
  fs::copy_file(archive, copy);
  std::printf(
      "| integrator | states | seconds | error of x0 | peak MiB |\n|---|---:|---:|---:|---:|\n");
  for (auto type : {UserInput::IntegratorInput::LUMO, UserInput::IntegratorInput::IDAS}) {
    if (!only.empty() && only != (type == UserInput::IntegratorInput::LUMO ? "lumo" : "idas"))
      continue;
    std::printf("| %s | %ld |", type == UserInput::IntegratorInput::LUMO ? "Lumo" : "IDAS", states);
    const long peak = inChild([&] { return simulateDense(copy.string(), type); });
    if (peak < 0)
      std::printf(" (failed) |\n");
    else
      std::printf(" %.0f |\n", static_cast<double>(peak) / 1024.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto number = [&](std::size_t i, long fallback) {
    return i < args.size() ? std::strtol(args[i].c_str(), nullptr, 10) : fallback;
  };
  if (!args.empty() && args[0] == "--structure")
    return structure(number(1, 9200));
  if (args.size() >= 3 && args[0] == "--load")
    return loadInProcess(args[1], number(2, 9200));
  if (!args.empty() && args[0] == "--evaluation")
    return evaluation(static_cast<int>(number(1, -1)), static_cast<int>(number(2, 1000)));
  if (!args.empty() && args[0] == "--calls")
    return wholeCalls();
  if (args.size() >= 3 && args[0] == "--conversion")
    return conversion(args[1], number(2, 9200), number(3, 0));
  if (!args.empty() && args[0] == "--dependency-list") {
    std::vector<long> counts;
    for (std::size_t i = 1; i < args.size(); ++i)
      counts.push_back(number(i, 0));
    return dependencyList(counts);
  }
  if (!args.empty() && args[0] == "--dense")
    return dense(number(1, 2000), args.size() > 2 ? args[2] : std::string());
  std::fprintf(stderr,
               "usage: tevo_fmu_benchmark --structure [N] | --load MODE N | --evaluation | "
               "--dense N | --dependency-list [N...]\n");
  return 2;
}
