// Whole calls of runTevo on several threads at once, each thread with its
// own input and its own logger, as a host that runs problems in parallel
// does: simulations with Lumo and IDAS (one of them on the plain entry
// point, which reports on standard output), optimizations with Ipopt, with
// SLSQP in single and multiple shooting, with adjoints, with IDAS's
// sensitivities, with per-point result files and a final integration, with
// grid adaptation and structure detection, and with SNOPT, NPSOL and
// filterSQP (stand-ins of the closed libraries); one FMU archive unpacked
// and loaded by every thread at once, one model library loaded by all of
// them, and copies of one input that ran before.
//
// Every result must meet its analytic truth (EnergyInputs.hpp; the tank FMU
// below) and must be, bit for bit, the result the same call gives alone,
// computed before the threads start: nothing a call computes may depend on
// what runs beside it. Shared state without a lock shows only in some
// interleavings, as a crash or as a wrong number, so every case runs
// rounds of kThreads calls started together.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "SqpStandIn.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tests/optimizers/FreshWorkingDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;

using call_test::energyProblem;
using call_test::energyStage;
using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using Optimizer = UserInput::OptimizerInput::OptimizerType;

constexpr int kThreads = 4;
constexpr int kRounds = 3;
// Ipopt's solves take turns, each costing the time of ten of SLSQP: one
// round of kThreads at once is enough to overlap them.
constexpr int kIpoptRounds = 1;
// The mix of every kind.
constexpr int kMixedRounds = 2;
// Control intervals of the optimizations: few, so that a case takes
// seconds under the sanitizers.
constexpr unsigned kIntervals = 4;

// As in EntryPointsOptimizationTest: the solvers' default tolerances place
// the objective of the minimum-energy problem within 1e-6 of 1.
constexpr double kObjectiveTolerance = 1e-6;
// Lumo integrates the piecewise-polynomial trajectories of energy_xyz
// (degree at most 2) almost exactly; IDAS to its default tolerances.
constexpr double kLumoTolerance = 1e-9;
constexpr double kIdasTolerance = 1e-4;
// The tank's exponential, integrated to the default tolerances.
constexpr double kTankTolerance = 1e-4;

// Where a call may write: a folder per case, removed afterwards.
struct Scratch {
  fs::path root;
  std::string fmuOfRound(int round) const {
    return (root / ("round" + std::to_string(round)) / "tank.fmu").string();
  }
  std::string filesOf(int thread, int round) const {
    return (root / ("files_t" + std::to_string(thread) + "_r" + std::to_string(round))).string();
  }
};

// What one call returned and wrote.
struct CallRecord {
  UserOutput::Output result;
  std::shared_ptr<call_test::Journal> journal;
  int resultFiles = 0;
};

struct Workload {
  const char* name;
  // A fresh input for the call of `thread` in `round`.
  std::function<UserInput::Input(const Scratch&, int thread, int round)> input;
  // The analytic truth every result must meet.
  std::function<void(const CallRecord&)> expectTruth;
  // "Rhs calls" lines a call logs: one per run.
  int runs;
  // The call reports on a StandardLogger of its own, that is on standard
  // output (runTevo without a logger), instead of a journal.
  bool onStandardOutput = false;
  // Rounds of kThreads calls of this kind alone.
  int rounds = kRounds;
};

UserInput::Input quiet(UserInput::Input input) {
  if (input.optimizerInput.type == UserInput::OptimizerInput::IPOPT)
    input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  return input;
}

// u = 1 on 4 intervals: x(1) = y(1) = 1, z(1) = 1/2.
UserInput::Input energySimulation(UserInput::IntegratorInput::IntegratorType integrator) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.integratorInput.type = integrator;
  input.stages = {energyStage(1.0, 4, 1.0)};
  return input;
}

// The same trajectory in kManyStages stages of equal length, chained by
// their states: a call that builds many stages, each in a few microseconds.
constexpr unsigned kManyStages = 10;
UserInput::Input energySimulationInManyStages() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  for (unsigned k = 0; k < kManyStages; ++k) {
    UserInput::StageInput stage = energyStage(1.0 / kManyStages, 1, 1.0, k + 1 == kManyStages);
    stage.mapping.fullStateMapping = k + 1 < kManyStages;
    input.stages.push_back(stage);
  }
  return input;
}

std::function<void(const CallRecord&)> expectEnergyTrajectory(double tolerance) {
  return [tolerance](const CallRecord& call) {
    ASSERT_FALSE(call.result.stages.empty());
    const UserOutput::StageOutput& last = call.result.stages.back();
    EXPECT_NEAR(finalValue(last, "x"), 1.0, tolerance);
    EXPECT_NEAR(finalValue(last, "y"), 1.0, tolerance);
    EXPECT_NEAR(finalValue(last, "z"), 0.5, tolerance);
  };
}

// The minimum energy: y(1) = 1 at u = 1 on every interval.
void expectMinimumEnergy(const CallRecord& call) {
  const UserOutput::Output& result = call.result;
  EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  ASSERT_FALSE(result.stages.empty());
  EXPECT_NEAR(finalValue(result.stages.back(), "y"), 1.0, kObjectiveTolerance);
}

UserInput::Input multipleShooting(Optimizer optimizer) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
  input.finalIntegration = false;
  input.optimizerInput.type = optimizer;
  UserInput::StageInput first = energyStage(0.5, kIntervals / 2, 0.5, false);
  first.mapping.fullStateMapping = true;
  UserInput::StageInput second = energyStage(0.5, kIntervals / 2, 0.5);
  second.optimizer.constraints.push_back(call_test::endpointAtLeast("x", 1.0));
  input.stages = {first, second};
  return input;
}

// Two iterations of an iterative run of the input's stage.
UserInput::Input adaptive(UserInput::Input input,
                          UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy) {
  input.optimizerInput.adaptationOptions.adaptiveStrategy = strategy;
  input.stages[0].integrator.parameters[0].grids[0].adapt.maxAdaptSteps = 2;
  input.stages[0].optimizer.structureDetection.maxStructureSteps = 2;
  return input;
}

// SNOPT, NPSOL and filterSQP are closed libraries: the calls load the
// test's stand-ins (tests/fixtures/sqp_stand_in), which keep their state
// process-wide as the real ones do.
UserInput::Input onStandIn(UserInput::Input input, const std::string& key,
                           const std::string& solver) {
  input.solverLibraryPaths = sqp_stand_in::overrides(key, solver);
  return input;
}

// The tank unit (tests/fixtures/fmu/tank.c): h' = q - h, h(0) = 1, q = 0.5,
// output y = 2 h; so h(t) = 1/2 + e^-t / 2.
UserInput::Input tankSimulation(const std::string& archive) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  UserInput::StageInput stage;
  stage.eso.type = UserInput::EsoInput::FMI;
  stage.eso.model = archive;
  stage.eso.relativeFmuTolerance = 1e-8;
  stage.integrator.duration.value = 1.0;
  input.stages = {stage};
  return input;
}

void expectTankTrajectory(const CallRecord& call) {
  ASSERT_EQ(call.result.stages.size(), 1u);
  const double h = 0.5 + 0.5 * std::exp(-1.0);
  EXPECT_NEAR(finalValue(call.result.stages[0], "h"), h, kTankTolerance);
  EXPECT_NEAR(finalValue(call.result.stages[0], "y"), 2.0 * h, kTankTolerance);
}

int countResultFiles(const std::string& folder) {
  std::error_code ignored;
  int count = 0;
  for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
    if (it->path().extension() == ".json")
      ++count;
  return count;
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = {
      {"LumoSimulation",
       [](const Scratch&, int, int) { return energySimulation(UserInput::IntegratorInput::LUMO); },
       expectEnergyTrajectory(kLumoTolerance), 1},
      {"ManyStagesOnStandardOutput",
       [](const Scratch&, int, int) { return energySimulationInManyStages(); },
       expectEnergyTrajectory(kLumoTolerance), 1, true},
      {"IdasSimulation",
       [](const Scratch&, int, int) { return energySimulation(UserInput::IntegratorInput::IDAS); },
       expectEnergyTrajectory(kIdasTolerance), 1},
      {"FmuSimulation",
       [](const Scratch& scratch, int, int round) {
         return tankSimulation(scratch.fmuOfRound(round));
       },
       expectTankTrajectory, 1},
      {"IpoptSingleShooting",
       [](const Scratch&, int, int) { return quiet(energyProblem(Optimizer::IPOPT, kIntervals)); },
       expectMinimumEnergy, 1, false, kIpoptRounds},
      {"SlsqpAdjoints",
       [](const Scratch&, int, int) {
         UserInput::Input input = energyProblem(Optimizer::SLSQP, kIntervals);
         input.integratorInput.order = UserInput::IntegratorInput::FIRST_REVERSE;
         return input;
       },
       expectMinimumEnergy, 1},
      {"SlsqpWithIdasSensitivities",
       [](const Scratch&, int, int) {
         UserInput::Input input = energyProblem(Optimizer::SLSQP, kIntervals);
         input.integratorInput.type = UserInput::IntegratorInput::IDAS;
         return input;
       },
       expectMinimumEnergy, 1},
      {"SlsqpMultipleShooting",
       [](const Scratch&, int, int) { return multipleShooting(UserInput::OptimizerInput::SLSQP); },
       expectMinimumEnergy, 2},
      {"ResultFilesWithFinalIntegration",
       [](const Scratch& scratch, int thread, int round) {
         UserInput::Input input = energyProblem(Optimizer::SLSQP, kIntervals);
         input.finalIntegration = true;
         input.callback.logFullOutput = true;
         input.callback.path = scratch.filesOf(thread, round);
         return input;
       },
       [](const CallRecord& call) {
         expectMinimumEnergy(call);
         EXPECT_GT(call.resultFiles, 0);
       },
       2},
      {"SlsqpGridAdaptation",
       [](const Scratch&, int, int) {
         return adaptive(energyProblem(Optimizer::SLSQP, kIntervals),
                         UserInput::AdaptationOptionsInput::ADAPTATION);
       },
       expectMinimumEnergy, 1},
      {"SlsqpStructureDetection",
       [](const Scratch&, int, int) {
         return adaptive(energyProblem(Optimizer::SLSQP, kIntervals),
                         UserInput::AdaptationOptionsInput::STRUCTURE_DETECTION);
       },
       expectMinimumEnergy, 1},
      {"SnoptStandIn",
       [](const Scratch&, int, int) {
         return onStandIn(energyProblem(Optimizer::SNOPT, kIntervals), "snopt", "snopt");
       },
       expectMinimumEnergy, 1},
      {"NpsolStandIn",
       [](const Scratch&, int, int) {
         return onStandIn(energyProblem(Optimizer::NPSOL, kIntervals), "npsol", "npsol");
       },
       expectMinimumEnergy, 1},
      {"FilterSqpStandIn",
       [](const Scratch&, int, int) {
         UserInput::Input input = energyProblem(Optimizer::FILTER_SQP, kIntervals);
         input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;
         return onStandIn(input, "filter_sqp", "filter_sqp");
       },
       expectMinimumEnergy, 1},
  };
  return all;
}

// What must not change with what runs beside a call: the objective, every
// state's final value in every stage, every control value, the number of
// result files.
std::vector<double> fingerprint(const CallRecord& call) {
  std::vector<double> numbers{call.result.optimizerOutput.objVal,
                              static_cast<double>(call.result.optimizerOutput.resultFlag),
                              static_cast<double>(call.resultFiles)};
  for (const UserOutput::StageOutput& stage : call.result.stages) {
    for (const UserOutput::StateOutput& state : stage.integrator.states)
      numbers.push_back(state.grid.values.empty() ? NAN : state.grid.values.back());
    for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        numbers.insert(numbers.end(), grid.values.begin(), grid.values.end());
  }
  return numbers;
}

CallRecord runCall(const Workload& workload, const Scratch& scratch, int thread, int round) {
  CallRecord call;
  const UserInput::Input input = workload.input(scratch, thread, round);
  if (workload.onStandardOutput) {
    call.result = runTevo(input);
  } else {
    auto logger = std::make_shared<JournalLogger>();
    call.journal = logger->journal;
    call.result = runTevo(input, logger);
  }
  if (input.callback.logFullOutput)
    call.resultFiles = countResultFiles(input.callback.path);
  return call;
}

void expectCall(const Workload& workload, const CallRecord& call, const CallRecord& alone) {
  SCOPED_TRACE(workload.name);
  workload.expectTruth(call);
  if (call.journal) {
    EXPECT_EQ(call.journal->count(kMainLog, "Rhs calls (cumulative): "), workload.runs);
  }
  EXPECT_EQ(fingerprint(call), fingerprint(alone));
}

// The calls write their files (result files, unpacked units, the closed
// solvers' files) into a fresh working directory of the test's own.
class ConcurrentCalls : public InFreshWorkingDirectory<> {
 protected:
  void SetUp() override {
    InFreshWorkingDirectory<>::SetUp();
    scratch.root = directory;
    // One fresh copy of the archive per round, which every thread of the
    // round unpacks and loads at once, and one for the calls made alone.
    for (int round = -1; round < kRounds; ++round) {
      fs::create_directories(fs::path(scratch.fmuOfRound(round)).parent_path());
      fs::copy_file(fmutest::fixtureArchive("tank"), scratch.fmuOfRound(round));
    }
  }

  // Runs `rounds` rounds; in each, thread t runs workload pick(t, round),
  // all threads started together. Every call is checked against the same
  // call made alone beforehand.
  void runRounds(const std::vector<const Workload*>& mix, int rounds,
                 const std::function<std::size_t(int thread, int round)>& pick) {
    std::streambuf* const standardOutput = std::cout.rdbuf();
    std::vector<CallRecord> alone;
    for (const Workload* workload : mix)
      alone.push_back(runCall(*workload, scratch, -1, -1));

    for (int round = 0; round < rounds; ++round) {
      std::vector<CallRecord> calls(kThreads);
      std::atomic<int> waiting{kThreads};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          // Started together, so that the calls overlap from their first step.
          waiting.fetch_sub(1);
          while (waiting.load() > 0)
            std::this_thread::yield();
          calls[static_cast<std::size_t>(t)] = runCall(*mix[pick(t, round)], scratch, t, round);
        });
      }
      for (std::thread& thread : threads)
        thread.join();
      // No call may leave standard output elsewhere than it found it.
      ASSERT_EQ(std::cout.rdbuf(), standardOutput) << "round " << round;
      for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("round " + std::to_string(round) + ", thread " + std::to_string(t));
        const std::size_t k = pick(t, round);
        expectCall(*mix[k], calls[static_cast<std::size_t>(t)], alone[k]);
      }
    }
  }

  Scratch scratch;
};

// Every thread runs the same kind of call: two solves of one solver, two
// builds of one kind of stage, one archive unpacked by all, always overlap.
class ConcurrentCallsOfOneKind : public ConcurrentCalls,
                                 public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ConcurrentCallsOfOneKind, GiveTheResultsOfCallsMadeAlone) {
  const Workload& workload = workloads()[GetParam()];
  runRounds({&workload}, workload.rounds, [](int, int) { return std::size_t{0}; });
}

INSTANTIATE_TEST_SUITE_P(Workloads, ConcurrentCallsOfOneKind,
                         ::testing::Range(std::size_t{0}, workloads().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(workloads()[info.param].name);
                         });

// Every kind at once: in each round the threads run different kinds, and
// every thread runs another kind in every round.
TEST_F(ConcurrentCalls, OfEveryKindAtOnceGiveTheResultsOfCallsMadeAlone) {
  std::vector<const Workload*> mix;
  for (const Workload& workload : workloads())
    mix.push_back(&workload);
  runRounds(mix, kMixedRounds, [&mix](int thread, int round) {
    return static_cast<std::size_t>(thread * 2 + round) % mix.size();
  });
}

// A host that ran an input once and then hands copies of it to several
// threads: the copies share the models cached in the input (esoPtr), yet
// every call must evaluate a model of its own.
TEST_F(ConcurrentCalls, CopiesOfAnInputThatRanBeforeGiveTheResultsOfCallsMadeAlone) {
  auto ran = std::make_shared<UserInput::Input>(energyProblem(Optimizer::SLSQP, kIntervals));
  runTevo(*ran, std::make_shared<JournalLogger>());
  ASSERT_NE(ran->stages[0].esoPtr, nullptr);
  const Workload copies{"CopiesOfOneInput", [ran](const Scratch&, int, int) { return *ran; },
                        expectMinimumEnergy, 1};
  runRounds({&copies}, kRounds, [](int, int) { return std::size_t{0}; });
}

// ------------------------------------------------------------ standard output

// Stands in for the buffer of standard output and makes two threads flush
// it at one moment: a flush spins, up to a second, until another thread's
// flush arrives, so that both go on within a fraction of a microsecond;
// what is written is dropped.
class RendezvousBuffer : public std::streambuf {
 public:
  int flushes() const { return arrived.load(); }

 protected:
  int sync() override {
    const int pair = arrived.fetch_add(1) / 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (arrived.load() < 2 * pair + 2 && std::chrono::steady_clock::now() < deadline) {
    }
    return 0;
  }
  int overflow(int c) override { return traits_type::not_eof(c); }

 private:
  std::atomic<int> arrived{0};
};

// Two calls that build their stages at one moment, each reporting on a
// logger of its own, leave standard output as they found it. (Redirecting
// it for a while in each call, they restored each other's buffers, half of
// the time leaving it on a buffer that was gone.)
TEST(StandardOutputOfConcurrentCalls, IsLeftAsItWasFound) {
  constexpr int kPairs = 8;
  RendezvousBuffer rendezvous;
  std::streambuf* const original = std::cout.rdbuf(&rendezvous);
  std::streambuf* after = &rendezvous;
  for (int pair = 0; pair < kPairs && after == &rendezvous; ++pair) {
    std::vector<UserOutput::Output> results(2);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
      threads.emplace_back([&results, t] {
        results[t] = runTevo(energySimulation(UserInput::IntegratorInput::LUMO),
                             std::make_shared<JournalLogger>());
      });
    for (std::thread& thread : threads)
      thread.join();
    after = std::cout.rdbuf();
    for (const UserOutput::Output& result : results) {
      ASSERT_EQ(result.stages.size(), 1u);
      EXPECT_NEAR(finalValue(result.stages[0], "z"), 0.5, kLumoTolerance);
    }
  }
  std::cout.rdbuf(original);
  EXPECT_EQ(after, &rendezvous);
  // Nothing of a call goes to standard output when the host gives a logger.
  EXPECT_EQ(rendezvous.flushes(), 0);
}

}  // namespace
