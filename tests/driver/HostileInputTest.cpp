// Hostile and broken inputs at the public entry point. Each case builds one
// input as a host could hand it over, calls runTevo with a host logger and
// checks the result flag and the exact message that the host receives on
// channel 0 at level 3, where its errors arrive.
//
// An input the conversion refuses reaches no run: the result has no stages,
// nothing was integrated, and the call returns at once. For the cases whose
// danger is memory or time (a size that follows from one input value) that
// is what keeps the host alive: the value is refused before anything is
// sized by it, so the call returns after little work and evaluates no
// model.
//
// A refused input is answered under a memory budget (tests/fixtures/
// memory_budget) of a few hundred MB: a call that sized anything by the
// refused values would meet a refused allocation instead of filling the
// machine, and the budget's peak shows what the call took. A case may also
// make the output step run out of memory, from the solution-time line on
// (the last line before the result is written), without gigabytes of
// result: whatever happens there, runTevo returns the result, says what was
// not written, and never logs a document that broke off.
//
// Models: the kit's energy_xyz (x' = u, y' = u^2, z' = x), decay
// (x' = -p x), nan_at_start (a residual that is NaN at the model's own start
// values), throws_own_type (decay, throwing an exception of its own type
// once x < 0.5), controls_sum (x' = the mean of its 1000 controls) and
// brusselator32 (64 states); the FMU tank (h' = q - h), whose derivative
// call answers the status 9 while q == 9. Solvers: SLSQP, and the stand-ins
// of Ipopt, SNOPT, NPSOL and filterSQP, which report the status they are
// told to.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptStandIn.hpp"
#include "KitLibraries.hpp"
#include "MemoryBudget.hpp"
#include "SqpStandIn.hpp"
#include "StageChain.hpp"
#include "ThreadProcessorTime.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::energyProblem;
using call_test::energyStage;
using call_test::kMainLog;
using Flag = UserOutput::OptimizerOutput::ResultFlag;
using UserInput::ConstraintInput;
using UserInput::IntegratorInput;
using UserInput::OptimizerInput;
using UserInput::ParameterGridInput;
using UserInput::ParameterInput;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kError = 3;
// A refused input is answered after converting its records and loading its
// models: milliseconds for a few stages, under a second for 10^4 stages,
// each with its own model, about 1.3 s for multiple shooting of 20,000
// states. A value that sized an allocation or a loop would take minutes or
// end the process. The work is measured as the processor time of the
// calling thread, from the input document on (the document is as long as
// the input): a call runs on the caller's thread, and this time leaves out
// the waits for a processor on a busy machine. A busy machine still
// stretches it (ThreadProcessorTime.hpp); kRefusalWork leaves ten times the
// cost of the longest refusal and more.
// What a refused call may allocate (its input document included, which for
// an input of a million time points is some 100 MB of text): far below the
// gigabytes that the refused values would size.
constexpr std::size_t kRefusalMemory = std::size_t{384} << 20;

const char* const kInputSection = "exception thrown in input section\n";
const char* const kPositiveNumber =
    "; expected a number greater than 0 within the range of a double, written whole with a "
    "decimal point.";
const char* const kNonNegativeNumber =
    "; expected a number of 0 or greater within the range of a double, written whole with a "
    "decimal point.";
const char* const kNoBound = ": a bound must be a number (-1e300 and 1e300 stand for no bound).";

// Where a case ends: refused by the conversion; failed in the run, before
// any result; or run to a result.
enum class Reach { REFUSED, RUN_FAILED, RESULT };

// The host's main log: every message is kept, and the errors (level 3) one
// by one as they arrive.
class HostChannel : public call_test::JournalChannel {
 public:
  explicit HostChannel(std::shared_ptr<call_test::Journal> journal)
      : JournalChannel(kMainLog, std::move(journal)) {}
  void print(const std::string& message, int level) override {
    if (level >= kError) errors.push_back(message);
    if (atSolutionTime && message.rfind(" Solution time:", 0) == 0) atSolutionTime();
    JournalChannel::print(message, level);
  }
  std::vector<std::string> errors;
  // Called when the solution-time line arrives, the last line before the
  // result is written.
  std::function<void()> atSolutionTime;
};

// A channel that drops what it gets, as a host writes a document to a file
// as it comes.
class DroppingChannel : public OutputChannel {
 public:
  void write(const std::string&) override {}
  void flush() override {}
};

using call_test::kRefusalWork;
using call_test::threadProcessorTime;

// The host's input document: kept like every channel's text, with the
// thread's processor time when it arrived. The document is as long as the
// input (some 60 bytes per number): a refusal's work is measured from
// there, so that it is the conversion's, whatever the input holds.
class InputDocumentChannel : public call_test::JournalChannel {
 public:
  explicit InputDocumentChannel(std::shared_ptr<call_test::Journal> journal)
      : JournalChannel(call_test::kInputDocument, std::move(journal)) {}
  void write(const std::string& message) override {
    JournalChannel::write(message);
    written = threadProcessorTime();
  }
  std::optional<std::chrono::nanoseconds> written;
};

class HostileInputTest;

struct HostileCase {
  std::string name;
  // The input, built in the test's directory; a case may set up a solver
  // stand-in of the test.
  std::function<UserInput::Input(HostileInputTest&)> input;
  Reach reach;
  Flag flag;
  // One whole message among the level-3 messages of channel 0; empty: no
  // message at level 3 at all.
  std::string error;
};

// gtest names a failing case by this.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileInputTest : public fmutest::FmuDirectoryTest,
                         public ::testing::WithParamInterface<HostileCase> {
 public:
  // Stand-ins live for the call, so that the loaders find them configured.
  std::optional<ipopt_stand_in::Runtime> ipopt;
  std::optional<sqp_stand_in::Library> sqp;
  // What the memory budget refuses from the solution-time line on, when a
  // case makes the output step fail.
  std::function<void(memory_budget::Budget&)> outputStep;

  std::string fmu(const std::string& fixture) { return copyFixture(fixture); }
};

// ---------------------------------------------------------------- inputs

// u = 1 on 4 intervals of energy_xyz, simulated over one time unit.
UserInput::Input energySimulation() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {energyStage(1.0, 4, 1.0, false)};
  return input;
}

// Minimise y(1) with x(1) >= 1 on energy_xyz with SLSQP.
UserInput::Input energyOptimization() {
  return energyProblem(OptimizerInput::SLSQP, 4);
}

ParameterInput& control(UserInput::Input& input) {
  return input.stages.front().integrator.parameters.front();
}

ParameterGridInput& grid(UserInput::Input& input) {
  return control(input).grids.front();
}

ConstraintInput& constraint(UserInput::Input& input) {
  return input.stages.front().optimizer.constraints.front();
}

UserInput::Input withGrid(UserInput::Input input, unsigned intervals) {
  // No values: a grid of that many intervals must not be built by the test.
  grid(input) = ParameterGridInput(intervals, ParameterGridInput::PIECEWISE_CONSTANT);
  return input;
}

UserInput::Input withIntegratorOption(IntegratorInput::IntegratorType type,
                                      const std::string& name, const std::string& value) {
  UserInput::Input input = energySimulation();
  input.integratorInput.type = type;
  input.integratorInput.integratorOptions = {{name, value}};
  return input;
}

UserInput::Input withIdasOptions(const std::map<std::string, std::string>& options) {
  UserInput::Input input = energySimulation();
  input.integratorInput.type = IntegratorInput::IDAS;
  input.integratorInput.integratorOptions = options;
  return input;
}

// The first stage's duration "tf" free in [0.5, 2], starting at 1.
UserInput::Input withFreeDuration(UserInput::Input input) {
  ParameterInput& duration = input.stages.front().integrator.duration;
  duration.name = "tf";
  duration.sensType = ParameterInput::FULL;
  duration.lowerBound = 0.5;
  duration.upperBound = 2.0;
  return input;
}

UserInput::Input withAdaptation(UserInput::Input input) {
  input.optimizerInput.adaptationOptions.adaptiveStrategy =
      UserInput::AdaptationOptionsInput::ADAPTATION;
  return input;
}

// A fixed-duration stage of `model` with one parameter of `type` on `name`.
UserInput::Input decaySimulation(const std::string& model, double duration, const std::string& name,
                                 ParameterInput::ParameterType type, double value) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath(model);
  stage.integrator.duration.value = duration;
  ParameterInput parameter;
  parameter.name = name;
  parameter.paramType = type;
  parameter.sensType = ParameterInput::NO;
  parameter.value = value;
  stage.integrator.parameters = {parameter};
  input.stages = {stage};
  return input;
}

UserInput::Input tankSimulation(const std::string& path, double q) {
  UserInput::Input input = decaySimulation("decay", 1.0, "q", ParameterInput::TIME_INVARIANT, q);
  input.stages.front().eso.model = path;
  input.stages.front().eso.type = UserInput::EsoInput::FMI;
  input.stages.front().eso.relativeFmuTolerance = 1e-8;
  return input;
}

// The minimum-energy problem on the stand-in of `solver` (loaded under
// `key`), told to report `code`.
UserInput::Input onSqpStandIn(HostileInputTest& test, OptimizerInput::OptimizerType type,
                              const std::string& key, const std::string& solver, int code) {
  UserInput::Input input = energyProblem(type, 4);
  input.solverLibraryPaths = sqp_stand_in::overrides(key, solver);
  test.sqp.emplace(solver);
  test.sqp->forceCode(code);
  return input;
}

// The minimum-energy problem on the Ipopt stand-in, told to succeed, with
// the user's Ipopt `options`.
UserInput::Input onIpoptStandIn(HostileInputTest& test,
                                const std::map<std::string, std::string>& options) {
  UserInput::Input input = energyProblem(OptimizerInput::IPOPT, 4);
  input.solverLibraryPaths = {{"ipopt", ipopt_stand_in::path("3_14_0")}};
  input.optimizerInput.optimizerOptions = options;
  test.ipopt.emplace("3_14_0");
  test.ipopt->configure(0);
  return input;
}

// The minimum-energy problem with a custom objective: a penalty "smooth" on
// the four values of u (a quadratic with A = I, b = 0, c = 0, xRef = 1) and a
// state penalty "endpoint" on x(1) (A = 1, b = 0, c = 0, xRef = 1), both
// weighted 0.1; `change` then spoils one number.
UserInput::Input withPenalty(const std::function<void(UserInput::CustomObjectiveInput&)>& change) {
  UserInput::Input input = energyOptimization();
  UserInput::CustomObjectiveInput& custom =
      input.stages.front().optimizer.customObjectiveInformation;
  UserInput::PenaltyFunction onU;
  onU.parameterName = "u";
  onU.n = 4;
  onU.A.assign(4, std::vector<double>(4, 0.0));
  for (int i = 0; i < 4; ++i) onU.A[i][i] = 1.0;
  onU.b.assign(4, 0.0);
  onU.xRef.assign(4, 1.0);
  custom.surrogatePenaltyFunctionList = {{"smooth", {onU}}};
  UserInput::PenaltyFunction onX;
  onX.parameterName = "x";
  onX.n = 1;
  onX.A = {{1.0}};
  onX.b = {0.0};
  onX.xRef = {1.0};
  custom.surrogateStatePenaltyFunctionList = {{"endpoint", {1.0}, {onX}}};
  custom.penaltyFactor = 0.1;
  custom.statePenaltyFactor = 0.1;
  change(custom);
  return input;
}

std::string refusal(const std::string& message) {
  return kInputSection + message;
}

// A NUL byte and a tail after it, as a host's text may carry them.
const std::string kNulTail("\0tail", 5);

// A folder for result files that the refused call must not create (one
// cut at the NUL was created).
std::string nulPointFolder() {
  return (std::filesystem::temp_directory_path() / "tevo_hostile_points_before_a_nul").string();
}

// The refusal of a path `field` that holds `path` followed by kNulTail.
std::string nulRefusal(const std::string& field, const std::string& path) {
  return field + " = '" + path +
         "\\0tail' holds a NUL character (shown here as \\0); the system would read it only up "
         "to there, as '" +
         path + "'. A path, name or key of the input must hold none.";
}

// The refusal of a call that would hold more than the memory budget of a
// call: its estimate and counts, its largest part (here always its
// sensitivities), and the stage that records the most sensitivities.
std::string aboveTheBudget(const std::string& estimateAndCounts, const std::string& largestPart,
                           const std::string& share) {
  return refusal("This call would hold about " + estimateAndCounts +
                 ", with the result text, the trajectory tables and the documents); the memory "
                 "budget of a call is 4096 MiB (UserInput::Limits::kCallMemoryBudget). Its "
                 "largest part: " +
                 largestPart +
                 " in their tables, with the result text and the documents. The largest share "
                 "of sensitivities: " +
                 share);
}

// `count` stages of energy_xyz, each with a grid of `intervals` intervals
// and plot grid resolution `plot`. The grids hold no values: a grid of that
// size must not be built by the test.
UserInput::Input energyStages(std::size_t count, unsigned intervals, unsigned plot = 1) {
  UserInput::Input input = energySimulation();
  UserInput::StageInput stage = input.stages.front();
  stage.integrator.parameters.front().grids = {
      ParameterGridInput(intervals, ParameterGridInput::PIECEWISE_CONSTANT)};
  stage.integrator.plotGridResolution = plot;
  input.stages.assign(count, stage);
  return input;
}

// `count` points from 0 to 1, equally spaced.
std::vector<double> evenPoints(std::size_t count) {
  std::vector<double> points(count);
  for (std::size_t i = 0; i < count; ++i)
    points[i] = static_cast<double>(i) / static_cast<double>(count - 1);
  return points;
}

// The energy simulation with a plot grid of 20000 intervals: 20001 values
// of each state, 160 kB per vector, a result document of a few MB.
UserInput::Input finelyPlottedSimulation() {
  UserInput::Input input = energySimulation();
  input.stages.front().integrator.plotGridResolution = 20000;
  return input;
}

// ---------------------------------------------------------------- cases

std::vector<HostileCase> hostileCases() {
  return {
      // Sizes that follow from one input value.
      {"GridOfOneBillionIntervals",
       [](HostileInputTest&) { return withGrid(energySimulation(), 1000000000u); },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nParameterGridInput.numIntervals = 1000000000: it must not "
               "exceed 1000000.")},
      {"PcresolutionOfIntMax",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         grid(input).pcresolution = INT_MAX;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nParameterGridInput.pcresolution = 2147483647: numIntervals "
               "times pcresolution (8589934588) must not exceed 1000000.")},
      {"PlotGridOfOneHundredMillion",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().integrator.plotGridResolution = 100000000u;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("IntegratorStageInput.plotGridResolution = 100000000: it must not exceed "
               "1000000.")},
      {"PlotGridOfFourBillion",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().integrator.plotGridResolution = 4000000000u;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("IntegratorStageInput.plotGridResolution = 4000000000: it must not exceed "
               "1000000.")},
      {"IntermediatePointsOfUintMax",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         input.optimizerInput.adaptationOptions.numOfIntermPoints = UINT_MAX;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("AdaptationOptionsInput.numOfIntermPoints = 4294967295: it must not exceed "
               "1000.")},
      {"WaveletLevelThirty",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         grid(input).adapt.adaptWave.maxRefinementLevel = 30;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nWaveletAdaptationInput.maxRefinementLevel = 30: it must not "
               "exceed 20.")},
      {"GridTimePointsOfAMillionAndTwo",
       [](HostileInputTest&) {
         // numIntervals stays 4: the time points are what the host gave.
         UserInput::Input input = energySimulation();
         grid(input).timePoints = evenPoints(1000002);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nParameterGridInput.timePoints.size() = 1000002: the time "
               "points less one (1000001 intervals) must not exceed 1000000.")},

      // Legal values that add up, over grids, controls and stages, beyond
      // what one call may size.
      {"AThousandGridsOfAMillionOnOneControl",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         control(input).grids.assign(
             1000, ParameterGridInput(1000000u, ParameterGridInput::PIECEWISE_CONSTANT));
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The grids of this call add up to 1000000000 intervals (numIntervals, or "
               "timePoints.size() - 1, times pcresolution, of every grid in "
               "Input.stages[*].integrator); at most 1000000 are allowed per call. The largest "
               "share: 1000000000 in Input.stages[0].integrator.parameters[0].grids ('u').")},
      {"AThousandControlsOfAMillion",
       [](HostileInputTest&) {
         // controls_sum: x' = the mean of its 1000 controls u0 ... u999.
         UserInput::Input input = energyStages(1, 1000000u);
         input.stages.front().eso.model = kit_test::libraryPath("controls_sum");
         std::vector<ParameterInput>& parameters = input.stages.front().integrator.parameters;
         parameters.assign(1000, parameters.front());
         for (std::size_t i = 0; i < parameters.size(); ++i)
           parameters[i].name = "u" + std::to_string(i);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The grids of this call add up to 1000000000 intervals (numIntervals, or "
               "timePoints.size() - 1, times pcresolution, of every grid in "
               "Input.stages[*].integrator); at most 1000000 are allowed per call. The largest "
               "share: 1000000 in Input.stages[0].integrator.parameters[0].grids ('u0').")},
      {"AHundredStagesOfAMillion", [](HostileInputTest&) { return energyStages(100, 1000000u); },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The grids of this call add up to 100000000 intervals (numIntervals, or "
               "timePoints.size() - 1, times pcresolution, of every grid in "
               "Input.stages[*].integrator); at most 1000000 are allowed per call. The largest "
               "share: 1000000 in Input.stages[0].integrator.parameters[0].grids ('u').")},
      {"AThousandStagesPlottedAtAMillion",
       [](HostileInputTest&) { return energyStages(1000, 4, 1000000u); }, Reach::REFUSED,
       Flag::NOT_OPTIMAL,
       refusal("The plot grids of this call add up to 1000000000 points (plotGridResolution "
               "plus explicitPlotGrid.size() of every stage in Input.stages[*].integrator); at "
               "most 1000000 are allowed per call. The largest share: 1000000 in "
               "Input.stages[0].integrator (plotGridResolution 1000000, explicitPlotGrid.size() "
               "0).")},
      {"ExplicitPlotGridOfAMillionAndOne",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().integrator.explicitPlotGrid = evenPoints(1000001);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The plot grids of this call add up to 1000002 points (plotGridResolution plus "
               "explicitPlotGrid.size() of every stage in Input.stages[*].integrator); at most "
               "1000000 are allowed per call. The largest share: 1000002 in "
               "Input.stages[0].integrator (plotGridResolution 1, explicitPlotGrid.size() "
               "1000001).")},
      {"TenIntermediatePointsOnAMillionIntervals",
       [](HostileInputTest&) {
         UserInput::Input input = withGrid(withAdaptation(energyOptimization()), 1000000u);
         input.optimizerInput.adaptationOptions.numOfIntermPoints = 10;
         ConstraintInput path("z", ConstraintInput::PATH);
         path.upperBound = 1.0;
         input.stages.front().optimizer.constraints.push_back(path);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The intermediate constraint checks of this call add up to 10000000 points "
               "(Input.optimizerInput.adaptationOptions.numOfIntermPoints = 10 times the "
               "1000000 stage-grid intervals of the stages with a path constraint); at most "
               "1000000 are allowed per call. The largest share: 10000000 in Input.stages[0] "
               "(1000000 stage-grid intervals).")},
      {"SixtyFourStatesOnAMillionIntervals",
       [](HostileInputTest&) {
         // The 1-D Brusselator on 32 points: 64 states, the control A.
         UserInput::Input input =
             decaySimulation("brusselator32", 1.0, "A", ParameterInput::PROFILE, 1.0);
         control(input).grids = {
             ParameterGridInput(1000000u, ParameterGridInput::PIECEWISE_CONSTANT)};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The recorded states of this call add up to 64000064 values (the states of "
               "each stage's model times its stage-grid, plot and intermediate points); at most "
               "10000000 are allowed per call. The largest share: 64000064 in Input.stages[0]: "
               "64 states at 1000001 points (1000001 stage-grid points, 0 plot points beside "
               "them, 0 intermediate points).")},

      // Sensitivities that grow with the square of the problem: stage k of a
      // chain records columns for the parameters of every stage before it,
      // and a path constraint records at every grid point the sensitivities
      // to every control value. Each would take several to tens of GB, far
      // above the memory budget of a call.
      {"TenThousandStagesOfMultipleShooting",
       [](HostileInputTest&) {
         return stage_chain::stageChain(10000, stage_chain::Kind::MULTIPLE_SHOOTING).input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       aboveTheBudget("24428 MiB at its peak (60000 state values and 599969996 sensitivity values "
                      "in 49997 tables of 199978 rows",
                      "about 24083 MiB for the 599969996 recorded sensitivity values",
                      "119983 in Input.stages[9998]: 4 values at its time points, of 39993 "
                      "parameters with sensitivities (4 of the stage, 39989 of the stages before "
                      "it).")},
      {"TenThousandStagesOfSensitivityIntegration",
       [](HostileInputTest&) {
         return stage_chain::stageChain(10000, stage_chain::Kind::SENSITIVITIES).input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       aboveTheBudget("11399 MiB at its peak (60000 state values and 50015000 sensitivity values "
                      "in 20000 tables of 20002 rows",
                      "about 11065 MiB for the 50015000 recorded sensitivity values",
                      "20000 in Input.stages[9999]: 2 values at its time points, of 10000 "
                      "parameters with sensitivities (1 of the stage, 9999 of the stages before "
                      "it).")},
      {"PathConstraintOnTwentyThousandIntervals",
       [](HostileInputTest&) {
         UserInput::Input input = withGrid(energyOptimization(), 20000u);
         ConstraintInput path("z", ConstraintInput::PATH);
         path.upperBound = 1.0;
         input.stages.front().optimizer.constraints.push_back(path);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       aboveTheBudget("52904 MiB at its peak (60003 state values and 200050001 sensitivity values "
                      "in 40002 tables of 40006 rows",
                      "about 52845 MiB for the 200050001 recorded sensitivity values",
                      "200050001 in Input.stages[0]: 20003 values at its time points, of "
                      "20000 parameters with sensitivities (20000 of the stage, 0 of the stages "
                      "before it).")},
      // What a model's structure makes a call hold. IDAS solves with a dense
      // iteration matrix: on the kit's Brusselator of 32,000 states it would
      // hold 32000 x 32000 values (8 GB), which Lumo's sparse solver does
      // without; multiple shooting gives a later stage of a 20,000-state
      // chain an initial value with sensitivities per state, and Lumo
      // integrates 20,000 x 20,002 sensitivities there at once.
      {"IdasOnThirtyTwoThousandStates",
       [](HostileInputTest&) {
         UserInput::Input input =
             decaySimulation("brusselator16000", 0.1, "A", ParameterInput::TIME_INVARIANT, 1.0);
         input.integratorInput.type = IntegratorInput::IDAS;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("This call would hold about 7911 MiB at its peak (64000 state values and 0 "
               "sensitivity values in 0 tables of 0 rows, with the result text, the trajectory "
               "tables and the documents); the memory budget of a call is 4096 MiB "
               "(UserInput::Limits::kCallMemoryBudget). Its largest part: about 7820 MiB for "
               "IDAS's integration of Input.stages[0]: a dense iteration matrix of 32000 x 32000 "
               "values (IDAS solves with dense matrices, Lumo with sparse ones).")},
      {"MultipleShootingOfTwentyThousandStates",
       [](HostileInputTest&) {
         UserInput::Input input;
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         for (int k = 0; k < 2; ++k) {
           UserInput::Input one =
               decaySimulation("band20000", 0.5, "A", ParameterInput::TIME_INVARIANT, 1.0);
           UserInput::StageInput stage = one.stages.front();
           stage.integrator.parameters.front().sensType = ParameterInput::FULL;
           stage.integrator.parameters.front().lowerBound = 0.5;
           stage.integrator.parameters.front().upperBound = 2.0;
           stage.mapping.fullStateMapping = k == 0;
           stage.treatObjective = k == 1;
           stage.optimizer.objective = ConstraintInput("x0", ConstraintInput::ENDPOINT);
           input.stages.push_back(stage);
         }
         input.stages.back().optimizer.constraints = {
             call_test::endpointAtLeast("x1", 0.0)};
         input.optimizerInput.type = OptimizerInput::SLSQP;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("This call would hold about 52024 MiB at its peak (80000 state values and 60005 "
               "sensitivity values in 20004 tables of 80006 rows, with the result text, the "
               "trajectory tables and the documents); the memory budget of a call is 4096 MiB "
               "(UserInput::Limits::kCallMemoryBudget). Its largest part: about 51914 MiB for "
               "Lumo's integration of Input.stages[1]: 20000 states, 119994 Jacobian nonzeros, "
               "with 20002 sensitivity columns. The largest share of sensitivities: 40004 in "
               "Input.stages[1]: 2 values at its time points, of 20002 parameters with "
               "sensitivities (20001 of the stage, 1 of the stages before it).")},
      // A hundred thousand joins of the host's on names no model has: the
      // first is refused, each record looked at once (compared in pairs,
      // they took 50 s).
      {"HundredThousandShootingJoinsOnUnknownNames",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         UserInput::StageInput first = energyStage(1.0, 4, 1.0, false);
         first.mapping.fullStateMapping = true;
         input.stages.insert(input.stages.begin(), first);
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         for (int i = 0; i < 100000; ++i)
           input.optimizerInput.globalConstraints.emplace_back("w" + std::to_string(i),
                                                               ConstraintInput::MULTIPLE_SHOOTING);
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The multiple-shooting constraint optimizerInput.globalConstraints[0] joins w0 at "
               "the start of every later stage, but the model of stage 2 (stages[1].eso) has no "
               "variable w0, so multiple shooting joins nothing onto it at the start of stage 2. "
               "Multiple shooting joins every start that the mappings hand over by itself: leave "
               "the constraint out.")},
      {"ThreeHundredStagesOfMultipleShooting",
       [](HostileInputTest&) {
         return stage_chain::stageChain(300, stage_chain::Kind::MULTIPLE_SHOOTING).input;
       },
       Reach::RESULT, Flag::TOO_MANY_ITERATIONS,
       "IPOPT ended with status -1 (Maximum_Iterations_Exceeded).\n"},

      // Integrator options read whole, finite and in range.
      {"IdasToleranceWithDecimalComma",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "relative tolerance", "1,0e-8");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("'1,0e-8' is no valid input for option relative tolerance") +
               kNonNegativeNumber)},
      {"IdasToleranceInHexadecimal",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "absolute tolerance", "0x10");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("'0x10' is no valid input for option absolute tolerance") +
               kNonNegativeNumber)},
      {"IdasNegativeTolerance",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "absolute tolerance", "-1e-6");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("'-1e-6' is no valid input for option absolute tolerance") +
               kNonNegativeNumber)},
      {"LumoToleranceBelowTheRangeOfADouble",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::LUMO, "relative tolerance", "1e-400");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("Invalid numeric Lumo option 'relative tolerance': '1e-400'") +
               kPositiveNumber)},
      {"LumoNegativeTolerance",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::LUMO, "absolute tolerance", "-1e-6");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("Invalid numeric Lumo option 'absolute tolerance': '-1e-6'") +
               kPositiveNumber)},
      {"UnknownOptionName",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::LUMO, "absolut tolerance", "1e-6");
       },
       Reach::RESULT, Flag::NOT_OPTIMAL,
       "Warning: the integrator LUMO has no option 'absolut tolerance'; it is ignored. The "
       "options of LUMO are 'absolute tolerance', 'initial stepsize', 'relative tolerance' and "
       "'timeout'.\n"},
      {"StepControlConstantNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.integratorInput.lumoStepControl.orderDependentSafety = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("IntegratorInput.lumoStepControl.orderDependentSafety = nan: it must be a finite "
               "number greater than 0.")},
      {"FmuToleranceNaN",
       [](HostileInputTest& test) {
         UserInput::Input input = tankSimulation(test.fmu("tank"), 0.5);
         input.stages.front().eso.relativeFmuTolerance = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("EsoInput.relativeFmuTolerance = nan: it must be a finite number, 0 or greater.")},
      {"InitializationSolverToleranceNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.integratorInput.daeInit.nonLinSolver.tolerance = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("DaeInitializationInput.nonLinSolver.tolerance = nan: it must be a finite "
               "number, 0 or greater.")},
      {"InitializationErrorToleranceNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.integratorInput.daeInit.maximumErrorTolerance = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("DaeInitializationInput.maximumErrorTolerance = nan: it must be a finite "
               "number, 0 or greater.")},

      // Ipopt's integer and numeric options read whole: read from the front,
      // "1,0e-8" ran as tol 1 and "1e3" as one iteration, both without a
      // word.
      {"IpoptToleranceWithDecimalComma",
       [](HostileInputTest& test) { return onIpoptStandIn(test, {{"tol", "1,0e-8"}}); },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid floating-point value '1,0e-8' for IPOPT option 'tol'"},
      {"IpoptIterationLimitInExponentForm",
       [](HostileInputTest& test) { return onIpoptStandIn(test, {{"max_iter", "1e3"}}); },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid integer value '1e3' for IPOPT option 'max_iter'"},
      // The runtime reads option texts up to their first NUL: "adaptive\0x"
      // ran as "adaptive" without a word, a name as the option it begins
      // with.
      {"IpoptStringOptionWithNul",
       [](HostileInputTest& test) {
         return onIpoptStandIn(test, {{"mu_strategy", std::string("adaptive\0x", 10)}});
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid value 'adaptive\\0x' for IPOPT option 'mu_strategy': it holds a NUL character, "
       "after which IPOPT would read nothing."},
      {"FilterSqpNumberWithNul",
       [](HostileInputTest& test) {
         UserInput::Input input =
             onSqpStandIn(test, OptimizerInput::FILTER_SQP, "filter_sqp", "filter_sqp", 0);
         input.integratorInput.order = IntegratorInput::SECOND_REVERSE;
         input.optimizerInput.optimizerOptions = {{"rho", std::string("0.5\0x", 5)}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid floating-point value '0.5\\0x' for FilterSQP option 'rho'"},
      {"IpoptOptionNameWithNul",
       [](HostileInputTest& test) {
         return onIpoptStandIn(test, {{std::string("mu_strategy\0x", 13), "adaptive"}});
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid IPOPT option name 'mu_strategy\\0x': it holds a NUL character, after which "
       "IPOPT would read nothing."},
      // SNOPT takes each option as a C string, NPSOL reads its options
      // file line by line: a NUL would cut them in the same way.
      {"SnoptOptionValueWithNul",
       [](HostileInputTest& test) {
         UserInput::Input input = onSqpStandIn(test, OptimizerInput::SNOPT, "snopt", "snopt", 0);
         input.optimizerInput.optimizerOptions = {
             {"major iterations limit", std::string("50\0x", 4)}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid value '50\\0x' for SNOPT option 'major iterations limit': it holds a NUL "
       "character, after which SNOPT would read nothing."},
      {"NpsolOptionNameWithNul",
       [](HostileInputTest& test) {
         UserInput::Input input = onSqpStandIn(test, OptimizerInput::NPSOL, "npsol", "npsol", 0);
         input.optimizerInput.optimizerOptions = {
             {std::string("major iteration limit\0x", 23), "50"}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "Invalid NPSOL option name 'major iteration limit\\0x': it holds a NUL character, after "
       "which NPSOL would read nothing."},

      // Option texts with blanks: names and values are read without the
      // blanks around them, and messages quote a value as written.
      {"SlsqpToleranceWithTrailingBlank",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.optimizerInput.optimizerOptions = {{"ftol_rel", "1e-8 "}};
         return input;
       },
       Reach::RESULT, Flag::OK, ""},
      {"SlsqpEvaluationLimitWithBlanksAround",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.optimizerInput.optimizerOptions = {{" maxeval ", " 1 "}};
         return input;
       },
       Reach::RESULT, Flag::TOO_MANY_ITERATIONS,
       "SLSQP ended with NLopt result 5 (MAXEVAL_REACHED).\n"},
      {"IdasMethodWithBlanksAround",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "forward sensitivity method",
                                     " staggered ");
       },
       Reach::RESULT, Flag::NOT_OPTIMAL, ""},
      {"IdasErrorControlWithTrailingBlank",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "sensitivity error control", "on ");
       },
       Reach::RESULT, Flag::NOT_OPTIMAL, ""},
      {"IdasMethodRefusedWithItsBlanksShown",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "forward sensitivity method", "fast ");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("'fast ' is no valid input for option forward sensitivity method")},
      {"LumoNameWithBlanksAroundIsRead",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::LUMO, " relative tolerance ", "0");
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("Invalid numeric Lumo option 'relative tolerance': '0'") +
               kPositiveNumber)},
      {"LumoOptionNamedTwiceOnceWithABlank",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.integratorInput.integratorOptions = {{"timeout", "5"}, {"timeout ", "50"}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The integrator options 'timeout' and 'timeout ' name the same option; give it "
               "once.")},

      // Two spellings of one SLSQP option: either value would silently win.
      {"SlsqpOptionSpelledTwice",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.optimizerInput.optimizerOptions = {{"ftol_rel", "1e-8"}, {"FTOL REL", "1e-2"}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       "SLSQP options 'FTOL REL' and 'ftol_rel' name the same option; give it once."},

      // NUL bytes in paths, keys and option names. The system reads a path
      // only up to its first NUL: "<model>\0tail" silently loaded <model>, a
      // solver library path its stand-in, and the result files went to a
      // folder cut at the NUL; a library key with one was ignored without a
      // word. Refused at conversion, naming the field, before anything is
      // loaded; the NUL shows as \0 in every message, which went on past it.
      {"ModelPathWithNul",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().eso.model += kNulTail;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(nulRefusal("Input.stages[0].eso.model", kit_test::libraryPath("energy_xyz")))},
      {"InitialModelPathWithNul",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().eso.initialModel = kit_test::libraryPath("energy_xyz") + kNulTail;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(nulRefusal("Input.stages[0].eso.initialModel",
                          kit_test::libraryPath("energy_xyz")))},
      {"SolverLibraryPathWithNul",
       [](HostileInputTest& test) {
         UserInput::Input input = onIpoptStandIn(test, {});
         input.solverLibraryPaths["ipopt"] += kNulTail;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(nulRefusal("Input.solverLibraryPaths['ipopt']", ipopt_stand_in::path("3_14_0")))},
      {"SolverLibraryKeyWithNul",
       [](HostileInputTest& test) {
         UserInput::Input input = onIpoptStandIn(test, {});
         input.solverLibraryPaths = {{"ipopt" + kNulTail, ipopt_stand_in::path("3_14_0")}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The key 'ipopt\\0tail' of Input.solverLibraryPaths holds a NUL character (shown "
               "here as \\0); no library is known by it, so its entry would be ignored. A path, "
               "name or key of the input must hold none.")},
      {"CallbackPathWithNul",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.callback.logFullOutput = true;
         input.callback.path = nulPointFolder() + kNulTail;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(nulRefusal("Input.callback.path", nulPointFolder()))},
      {"SlsqpOptionNameWithNul",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.optimizerInput.optimizerOptions = {{"ftol_rel" + kNulTail, "1e-8"}};
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL, "Unknown SLSQP option 'ftol_rel\\0tail'"},
      {"LumoOptionNameWithNul",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::LUMO, "rtol" + kNulTail, "1e-6");
       },
       Reach::RESULT, Flag::NOT_OPTIMAL,
       "Warning: the integrator LUMO has no option 'rtol\\0tail'; it is ignored. The options of "
       "LUMO are 'absolute tolerance', 'initial stepsize', 'relative tolerance' and "
       "'timeout'.\n"},
      {"IdasOptionNameWithNul",
       [](HostileInputTest&) {
         return withIntegratorOption(IntegratorInput::IDAS, "rtol" + kNulTail, "1e-6");
       },
       Reach::RESULT, Flag::NOT_OPTIMAL,
       "Warning: the integrator IDAS has no option 'rtol\\0tail'; it is ignored. The options of "
       "IDAS are 'absolute tolerance', 'forward sensitivity method', 'relative tolerance', "
       "'sensitivity absolute tolerance', 'sensitivity error control' and 'sensitivity "
       "relative tolerance'.\n"},

      // Settings that a NaN silently switched off: the adaptive run ended OK
      // without a word.
      {"IntermediateToleranceNaN",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         input.optimizerInput.adaptationOptions.intermConstraintViolationTolerance = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("AdaptationOptionsInput.intermConstraintViolationTolerance = nan: it must be a "
               "number.")},
      {"WaveletEtresNaN",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         grid(input).adapt.adaptWave.etres = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nWaveletAdaptationInput.etres = nan: it must be a number.")},
      {"WaveletEpsilonNaN",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         grid(input).adapt.adaptWave.epsilon = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nWaveletAdaptationInput.epsilon = nan: it must be a number.")},
      {"SwitchingFunctionToleranceNaN",
       [](HostileInputTest&) {
         UserInput::Input input = withAdaptation(energyOptimization());
         grid(input).adapt.adaptType = UserInput::AdaptationInput::SWITCHING_FUNCTION;
         grid(input).adapt.swAdapt.includeTol = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nSWAdaptationInput.includeTol = nan: it must be a number.")},

      // Penalty numbers that are no finite number reached the optimizer as
      // an objective that is no number.
      {"PenaltyMatrixNaN",
       [](HostileInputTest&) {
         return withPenalty([](UserInput::CustomObjectiveInput& custom) {
           custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].A[1][2] = kNaN;
         });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("Penalty 'smooth' for variable 'u': A[1][2] = nan; it must be a finite number.")},
      {"PenaltyConstantInfinite",
       [](HostileInputTest&) {
         return withPenalty([](UserInput::CustomObjectiveInput& custom) {
           custom.surrogatePenaltyFunctionList[0].penaltyFunctionList[0].c = kInfinity;
         });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("Penalty 'smooth' for variable 'u': c = inf; it must be a finite number.")},
      {"StatePenaltyReferenceNaN",
       [](HostileInputTest&) {
         return withPenalty([](UserInput::CustomObjectiveInput& custom) {
           custom.surrogateStatePenaltyFunctionList[0].penaltyFunctionList[0].xRef[0] = kNaN;
         });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("State penalty 'endpoint' for variable 'x': xRef[0] = nan; it must be a finite "
               "number.")},
      {"OriginalObjectiveFactorInfinite",
       [](HostileInputTest&) {
         return withPenalty([](UserInput::CustomObjectiveInput& custom) {
           custom.originalObjectiveFactor = -kInfinity;
         });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("CustomObjectiveInput.originalObjectiveFactor = -inf: it must be a finite "
               "number.")},
      {"PenaltyFactorNaN",
       [](HostileInputTest&) {
         return withPenalty(
             [](UserInput::CustomObjectiveInput& custom) { custom.penaltyFactor = kNaN; });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("CustomObjectiveInput.penaltyFactor = nan: it must be a finite number.")},
      {"StatePenaltyFactorInfinite",
       [](HostileInputTest&) {
         return withPenalty(
             [](UserInput::CustomObjectiveInput& custom) { custom.statePenaltyFactor = kInfinity; });
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("CustomObjectiveInput.statePenaltyFactor = inf: it must be a finite number.")},

      // Bounds that are no number, or in the wrong order.
      {"ControlLowerBoundNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         control(input).lowerBound = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("For parameter: u\nParameterInput.lowerBound = nan") + kNoBound)},
      {"GridPointUpperBoundNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         grid(input).lowerBounds = {0.0, 0.0, 0.0, 0.0};
         grid(input).upperBounds = {2.0, kNaN, 2.0, 2.0};
         grid(input).adapt.maxAdaptSteps = 0;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("For parameter: u\nParameterInput.grids[0].upperBounds[1] = nan") +
               kNoBound)},
      {"ConstraintUpperBoundNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         constraint(input).upperBound = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal(std::string("For constraint: x\nConstraintInput.upperBound = nan") + kNoBound)},
      {"ControlBoundsReversed",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         control(input).lowerBound = 2.0;
         control(input).upperBound = 0.0;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nParameterInput.lowerBound = 2 is greater than "
               "ParameterInput.upperBound = 0. It is a control of stage 1 "
               "(stages[0].integrator.parameters[0]).")},
      {"ConstraintBoundsReversed",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         constraint(input).lowerBound = 2.0;
         constraint(input).upperBound = 1.0;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For constraint: x\nConstraintInput.lowerBound = 2 is greater than "
               "ConstraintInput.upperBound = 1.")},
      {"FreeDurationBoundsReversed",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         ParameterInput& duration = input.stages.front().integrator.duration;
         duration.name = "tf";
         duration.sensType = ParameterInput::FULL;
         duration.lowerBound = 2.0;
         duration.upperBound = 0.5;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: tf\nIntegratorStageInput.duration.lowerBound = 2 is greater "
               "than IntegratorStageInput.duration.upperBound = 0.5. It is the duration of stage "
               "1 (stages[0].integrator.duration).")},
      {"TotalEndTimeBoundsReversed",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.totalEndTimeLowerBound = 2.0;
         input.totalEndTimeUpperBound = 1.0;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("Input.totalEndTimeLowerBound = 2 is greater than Input.totalEndTimeUpperBound "
               "= 1.")},

      // Scalings: a decision variable's scaled value divides by the range of
      // its scaling, so a range that is no finite number other than 0 is
      // refused, naming the variable. A free duration's scaling passed
      // unread, NaN or not.
      {"FreeDurationUpperScalingNaN",
       [](HostileInputTest&) {
         UserInput::Input input = withFreeDuration(energyOptimization());
         input.stages.front().integrator.duration.upperScaling = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: tf\nIntegratorStageInput.duration.upperScaling = nan: it must be "
               "a finite number.")},
      {"FreeDurationLowerScalingInfinite",
       [](HostileInputTest&) {
         UserInput::Input input = withFreeDuration(energyOptimization());
         input.stages.front().integrator.duration.upperScaling = 2.0;
         input.stages.front().integrator.duration.lowerScaling = kInfinity;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: tf\nIntegratorStageInput.duration.lowerScaling = inf: it must be "
               "a finite number.")},
      {"FreeDurationUpperScalingZero",
       [](HostileInputTest&) {
         UserInput::Input input = withFreeDuration(energyOptimization());
         input.stages.front().integrator.duration.upperScaling = 0.0;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: tf\nIntegratorStageInput.duration.upperScaling = 0: the range of "
               "the scaling (upperScaling, less lowerScaling where that is given and differs) "
               "must be a finite number other than 0, since scaled values divide by it.")},
      {"FreeDurationWithAScaling",
       [](HostileInputTest&) {
         UserInput::Input input = withFreeDuration(energyOptimization());
         input.stages.front().integrator.duration.lowerScaling = 0.5;
         input.stages.front().integrator.duration.upperScaling = 2.0;
         return input;
       },
       Reach::RESULT, Flag::OK, ""},
      {"ControlUpperScalingNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         control(input).upperScaling = kNaN;
         return input;
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "MetaDataException: the scaling of decision variable 0 (model variable 'u') has the range "
       "nan (lower scaling none, upper scaling nan); scaled values would divide by it. Give an "
       "upper scaling that is finite, not 0 and different from the lower scaling, or none."},
      {"InitialValueUpperScalingNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         ParameterInput x0;
         x0.name = "x";
         x0.paramType = ParameterInput::INITIAL;
         x0.lowerBound = -1.0;
         x0.upperBound = 1.0;
         x0.upperScaling = kNaN;
         input.stages.front().integrator.parameters.push_back(x0);
         return input;
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "MetaDataException: the scaling of decision variable 0 (model variable 'x') has the range "
       "nan (lower scaling none, upper scaling nan); scaled values would divide by it. Give an "
       "upper scaling that is finite, not 0 and different from the lower scaling, or none."},
      {"ConstraintLowerScalingNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         constraint(input).upperScaling = 2.0;
         constraint(input).lowerScaling = kNaN;
         return input;
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "MetaDataException: the scaling of the constraint on model variable 0 at normalised stage "
       "time 1 has the range nan (lower scaling nan, upper scaling 2); scaled values would divide "
       "by it. Give an upper scaling that is finite, not 0 and different from the lower scaling, "
       "or none."},
      {"ObjectiveLowerScalingInfinite",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.stages.front().optimizer.objective.upperScaling = 2.0;
         input.stages.front().optimizer.objective.lowerScaling = -kInfinity;
         return input;
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "MetaDataException: the scaling of the constraint on model variable 1 at normalised stage "
       "time 1 has the range inf (lower scaling -inf, upper scaling 2); scaled values would "
       "divide by it. Give an upper scaling that is finite, not 0 and different from the lower "
       "scaling, or none."},

      // Values that are no finite number.
      {"StartValueNaN",
       [](HostileInputTest&) {
         return decaySimulation("decay", 1.0, "x", ParameterInput::INITIAL, kNaN);
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: x\nParameterInput.value = nan: it must be a finite number.")},
      {"ParameterValueInfinite",
       [](HostileInputTest&) {
         return decaySimulation("decay", 1.0, "p", ParameterInput::TIME_INVARIANT, kInfinity);
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: p\nParameterInput.value = inf: it must be a finite number.")},
      {"ControlValueNaN",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         grid(input).values[1] = kNaN;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: u\nParameterInput.grids[0].values[1] = nan: it must be a finite "
               "number.")},
      {"DurationInfinite",
       [](HostileInputTest&) {
         UserInput::Input input = energySimulation();
         input.stages.front().integrator.duration.name = "tf";
         input.stages.front().integrator.duration.value = kInfinity;
         return input;
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("For parameter: tf\nIntegratorStageInput.duration.value = inf: it must be a "
               "finite number.")},

      // Models that fail.
      {"ResidualNotFiniteAtTheStart",
       [](HostileInputTest&) {
         return decaySimulation("nan_at_start", 1.0, "p", ParameterInput::TIME_INVARIANT, 2.0);
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "MetaDataException: The residual of equation 1 (counted from 0) is not finite (nan) at "
       "the model's start values; the model cannot be integrated from there."},
      {"ModelThrowsItsOwnType",
       [](HostileInputTest&) {
         return decaySimulation("throws_own_type", 2.0, "p", ParameterInput::TIME_INVARIANT, 0.5);
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "The model library '" + kit_test::libraryPath("throws_own_type") +
           "' threw an exception that is not a std::exception from its export res."},
      {"FmuAnswersStatusNine",
       [](HostileInputTest& test) { return tankSimulation(test.fmu("tank"), 9.0); },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "Tevo FMI Loader: FMI status 9, which is no FMI 2.0 status, in function: "
       "fmi2_import_get_derivatives"},

      // Solvers that end without success say how.
      {"IpoptRestorationFailed",
       [](HostileInputTest& test) {
         UserInput::Input input = energyProblem(OptimizerInput::IPOPT, 4);
         input.solverLibraryPaths = {{"ipopt", ipopt_stand_in::path("3_14_0")}};
         test.ipopt.emplace("3_14_0");
         test.ipopt->configure(-2);
         return input;
       },
       Reach::RESULT, Flag::FAILED, "IPOPT ended with status -2 (Restoration_Failed).\n"},
      {"SnoptInfeasible",
       [](HostileInputTest& test) {
         return onSqpStandIn(test, OptimizerInput::SNOPT, "snopt", "snopt", 13);
       },
       Reach::RESULT, Flag::INFEASIBLE, "SNOPT ended with INFO 13.\n"},
      {"NpsolIterationLimit",
       [](HostileInputTest& test) {
         return onSqpStandIn(test, OptimizerInput::NPSOL, "npsol", "npsol", 4);
       },
       Reach::RESULT, Flag::TOO_MANY_ITERATIONS, "NPSOL ended with INFORM 4.\n"},
      {"FilterSqpFailed",
       [](HostileInputTest& test) {
         // filterSQP works on exact second derivatives only.
         UserInput::Input input =
             onSqpStandIn(test, OptimizerInput::FILTER_SQP, "filter_sqp", "filter_sqp", 7);
         input.integratorInput.order = IntegratorInput::SECOND_REVERSE;
         return input;
       },
       Reach::RESULT, Flag::FAILED, "filterSQP ended with ifail 7.\n"},
      {"SlsqpEvaluationLimit",
       [](HostileInputTest&) {
         UserInput::Input input = energyOptimization();
         input.optimizerInput.optimizerOptions = {{"maxeval", "1"}};
         return input;
       },
       Reach::RESULT, Flag::TOO_MANY_ITERATIONS,
       "SLSQP ended with NLopt result 5 (MAXEVAL_REACHED).\n"},

      // IDAS tolerances that leave a value no error weight, refused by name.
      {"IdasBothTolerancesZero",
       [](HostileInputTest&) {
         return withIdasOptions({{"absolute tolerance", "0"}, {"relative tolerance", "0.0"}});
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The IDAS options 'relative tolerance' and 'absolute tolerance' are both 0, so "
               "no state has an error weight (1 / (relative tolerance |value| + absolute "
               "tolerance)); set at least one of them above 0.")},
      {"IdasBothSensitivityTolerancesZero",
       [](HostileInputTest&) {
         return withIdasOptions(
             {{"sensitivity absolute tolerance", "0"}, {"sensitivity relative tolerance", "0"}});
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The IDAS options 'sensitivity relative tolerance' and 'sensitivity absolute "
               "tolerance' are both 0, so no sensitivity has an error weight (1 / (relative "
               "tolerance |value| + absolute tolerance)); set at least one of them above 0.")},
      {"IdasSensitivityToleranceZeroWithTheStatesRelativeOne",
       [](HostileInputTest&) {
         // The sensitivities take the states' relative tolerance, here 0.
         return withIdasOptions(
             {{"sensitivity absolute tolerance", "0"}, {"relative tolerance", "0"}});
       },
       Reach::REFUSED, Flag::NOT_OPTIMAL,
       refusal("The IDAS options 'relative tolerance' and 'sensitivity absolute tolerance' are "
               "both 0, so no sensitivity has an error weight (1 / (relative tolerance |value| + "
               "absolute tolerance)); set at least one of them above 0.")},
      {"IdasAbsoluteToleranceZeroWithAStateAtZero",
       [](HostileInputTest&) {
         // energy_xyz starts at x = y = z = 0: a purely relative error test
         // gives these no weight.
         return withIdasOptions({{"absolute tolerance", "0"}});
       },
       Reach::RUN_FAILED, Flag::NOT_OPTIMAL,
       "IDAS: state 'x' is 0 at normalised time 0, where 'relative tolerance' (1e-06) times its "
       "size plus 'absolute tolerance' (0) leaves its error no weight; raise 'absolute "
       "tolerance' above 0.\n"},

      // The output step out of memory: the result is returned, what was not
      // written is said, and no document that broke off is logged.
      {"OutputStepCannotCopyTheResult",
       [](HostileInputTest& test) {
         test.outputStep = [](memory_budget::Budget& budget) {
           budget.refuseBlocksAbove(std::size_t{64} << 10);
         };
         return finelyPlottedSimulation();
       },
       Reach::RESULT, Flag::NOT_OPTIMAL,
       "The result as text (channel 4) was not written: std::bad_alloc"},
      // The document is held in one block of its length, a few MB here:
      // when that block cannot be had, nothing of it is logged.
      {"ResultDocumentCannotBeHeldWhole",
       [](HostileInputTest& test) {
         test.outputStep = [](memory_budget::Budget& budget) {
           budget.refuseBlocksAbove(std::size_t{1} << 20);
         };
         return finelyPlottedSimulation();
       },
       Reach::RESULT, Flag::NOT_OPTIMAL,
       "The result document (channel 7) was not written: std::bad_alloc"},
  };
}

TEST_P(HostileInputTest, IsAnsweredWithItsFlagAndMessage) {
  const HostileCase& c = GetParam();
  UserInput::Input input = c.input(*this);
  input.finalIntegration = false;
  auto logger = std::make_shared<call_test::JournalLogger>();
  auto host = std::make_shared<HostChannel>(logger->journal);
  logger->setChannel(kMainLog, host);
  auto inputDocument = std::make_shared<InputDocumentChannel>(logger->journal);
  logger->setChannel(call_test::kInputDocument, inputDocument);

  // A refusal is answered within a budget; a failing output step gets one
  // that refuses nothing until the solution-time line.
  std::optional<memory_budget::Budget> budget;
  if (c.reach == Reach::REFUSED) budget.emplace(kRefusalMemory);
  if (outputStep) {
    budget.emplace();
    host->atSolutionTime = [this, &budget] { outputStep(*budget); };
  }
  UserOutput::Output result;
  std::string escaped;
  const std::chrono::nanoseconds start = threadProcessorTime();
  try {
    result = runTevo(input, logger);
  } catch (const std::exception& e) {
    escaped = e.what();
  } catch (...) {
    escaped = "an exception of unknown type";
  }
  const std::chrono::nanoseconds work = threadProcessorTime() - inputDocument->written.value_or(start);
  const std::size_t peakMemory = budget ? budget->peakGrowth() : 0;
  const std::size_t refusedBlocks = budget ? budget->refusals() : 0;
  budget.reset();
  host->atSolutionTime = nullptr;

  EXPECT_EQ(escaped, "") << "escaped runTevo";
  EXPECT_EQ(result.optimizerOutput.resultFlag, c.flag);
  if (c.error.empty()) {
    EXPECT_TRUE(host->errors.empty()) << ::testing::PrintToString(host->errors);
  } else {
    EXPECT_NE(std::find(host->errors.begin(), host->errors.end(), c.error), host->errors.end())
        << "expected among the errors:\n" << c.error << "\nerrors:\n"
        << ::testing::PrintToString(host->errors);
  }
  // A result document is logged whole or not at all.
  const std::string document = logger->journal->text(call_test::kResultDocument);
  EXPECT_TRUE(document.empty() || nlohmann::json::accept(document))
      << "a result document that broke off after " << document.size() << " characters";
  switch (c.reach) {
    case Reach::REFUSED:
      // Refused before anything was sized by the input: nothing integrated
      // (the model's residual and Jacobians unevaluated; an optimizer that
      // refuses its options is built after its problem's structure was
      // read), nothing run, little work, a few hundred MB at most.
      EXPECT_EQ(logger->getRhsCalls(), 0);
      EXPECT_EQ(logger->getJacCalls(), 0);
      EXPECT_EQ(logger->getJacFupCalls(), 0);
      EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls (cumulative): "), 0);
      EXPECT_LT(work, kRefusalWork);
      EXPECT_EQ(refusedBlocks, 0u) << "the call tried to allocate more than the budget";
      EXPECT_LT(peakMemory, kRefusalMemory);
      EXPECT_TRUE(result.stages.empty());
      break;
    case Reach::RUN_FAILED:
      EXPECT_TRUE(result.stages.empty());
      break;
    case Reach::RESULT:
      EXPECT_FALSE(result.stages.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileInputTest, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

// Multiple shooting over 1560 one-interval stages records 14.6 million
// sensitivity values, most of them at the stage ends in tables of many rows
// (the initial values that multiple shooting adds, which the result the
// host gets does not list): with its result text, tables and documents the
// call holds about 650 MB, a sixth of the memory budget, and runs to its
// result, its states the exact sums of the chain. A bound on the count alone,
// set for a path constraint (a value per column of its tables, six times
// the memory a value), refused it.
TEST(MemoryBudget, MultipleShootingOfManyStagesRunsToItsResult) {
  constexpr unsigned kStages = 1560;
  constexpr double kEndValueTolerance = 1e-10;
  const stage_chain::StageChain chain =
      stage_chain::stageChain(kStages, stage_chain::Kind::MULTIPLE_SHOOTING);
  auto logger = std::make_shared<call_test::JournalLogger>();
  auto host = std::make_shared<HostChannel>(logger->journal);
  logger->setChannel(kMainLog, host);
  // The documents are made as for a host that writes them as they come.
  for (int channel : {4, 5, 7, 9, 10})
    logger->setChannel(channel, std::make_shared<DroppingChannel>());
  const UserOutput::Output output = runTevo(chain.input, logger);
  // The evaluation is Ipopt told to stop after none of its iterations.
  EXPECT_EQ(host->errors,
            std::vector<std::string>{"IPOPT ended with status -1 (Maximum_Iterations_Exceeded).\n"});
  EXPECT_EQ(output.optimizerOutput.resultFlag, Flag::TOO_MANY_ITERATIONS);
  ASSERT_EQ(output.stages.size(), kStages);
  const auto endOf = [&](const std::string& name) {
    for (const UserOutput::StateOutput& state : output.stages.back().integrator.states)
      if (state.name == name && !state.grid.values.empty()) return state.grid.values.back();
    ADD_FAILURE() << "no values of state " << name;
    return 0.0;
  };
  EXPECT_NEAR(endOf("x"), chain.xEnd, kEndValueTolerance * chain.xEnd);
  EXPECT_NEAR(endOf("y"), chain.yEnd, kEndValueTolerance * chain.yEnd);
  EXPECT_NEAR(endOf("z"), chain.zEnd, kEndValueTolerance * chain.zEnd);
  // The last stage records its objective y(end) against the control of
  // every stage: its own column dy/du = 2 h u (y gains h u^2 on the stage),
  // the earlier stages' columns zero across the shooting boundaries.
  const UserOutput::StageOutput& last = output.stages.back();
  const auto u = std::find_if(last.integrator.parameters.begin(), last.integrator.parameters.end(),
                              [](const UserOutput::ParameterOutput& p) { return p.name == "u"; });
  ASSERT_NE(u, last.integrator.parameters.end());
  ASSERT_FALSE(u->grids.empty());
  ASSERT_FALSE(u->grids.front().firstSensitivities.empty());
  const UserOutput::FirstSensitivityOutput& atEnd = u->grids.front().firstSensitivities.back();
  EXPECT_EQ(atEnd.mapParamsCols.size(), kStages);
  const auto row = atEnd.mapConstrRows.find("y");
  ASSERT_NE(row, atEnd.mapConstrRows.end());
  const std::vector<double>& dy = atEnd.values.at(static_cast<std::size_t>(row->second));
  ASSERT_EQ(dy.size(), kStages);
  const double own = 2.0 * stage_chain::kStageLength * stage_chain::control(kStages - 1);
  EXPECT_NEAR(dy.back(), own, 1e-8 * own);
  EXPECT_EQ(std::count(dy.begin(), dy.end() - 1, 0.0), static_cast<long>(kStages - 1));
}

}  // namespace
