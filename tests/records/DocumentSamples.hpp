// Records that exercise every shape of the input and the result document:
// every record type, vectors of eleven and more elements (whose members sort
// as _0, _1, _10, _2, ...), empty and filled vectors, maps and matrices,
// nested histories, every enum value, names with escapes, control
// characters, non-ASCII and broken UTF-8, and numbers drawn from the whole
// range of a double (subnormals, both zeros, whole numbers, the borders of
// the fixed and the exponent notation, NaN and the infinities). Their texts
// are kept in golden/ as the documents were written before the documents
// were streamed, so that the streamed text is held to them byte for byte.
//
// Everything is drawn from one seeded 64-bit Mersenne Twister, whose output
// the standard fixes, and from no distribution, whose output it does not.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace document_samples {

// Turns one engine's stream into the values the samples need. Every method takes its randomness
// from bits(), so what a sample holds depends only on the seed and on the exact order of the calls
// made. Adding, removing or reordering a draw anywhere shifts every later value and changes the
// texts the samples are held to.
class Draw {
 public:
  // Two Draw objects built with the same seed yield the same sequence, so richInput and richOutput
  // rebuild the same records for a given seed on every run.
  explicit Draw(std::uint64_t seed) : engine(seed) {}

  // Each call advances the engine by one step and returns all 64 bits it produced.
  std::uint64_t bits() { return engine(); }
  // 0 .. n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }

  // A double of any kind: mostly whole bit patterns (every exponent,
  // subnormals, NaN and the infinities among them), then numbers of a few
  // decimal digits near the borders of the notations, whole numbers and the
  // values that stand for no bound.
  double number() {
    // One draw picks the case and the chosen case draws again. Cases 0 to 2 together take three
    // picks in eight; each other case, the default (pick 7) included, takes one in eight.
    switch (below(8)) {
      case 0:
      case 1:
      case 2: {
        const std::uint64_t pattern = bits();
        double value;
        // The 64 random bits are copied into the double unchanged, so any sign, exponent and
        // fraction can come up: subnormals, both zeros, the infinities and NaNs with varying
        // payloads.
        std::memcpy(&value, &pattern, sizeof value);
        return value;
      }
      case 3: {
        static const double kBorders[] = {0.0,    -0.0,   1e-4,  9.999999999999999e-5, 1e15,
                                          999999999999999.9, 1e16, 1e300, -1e300,       0.1,
                                          1.0,    -1.0,   2.5,   1e-5,  1e-8,  123456.5,
                                          5e-324, std::numeric_limits<double>::max(),
                                          std::numeric_limits<double>::min()};
        // The index bound is the array's length, so an entry can be added without touching this
        // line, though that changes which entries every seed draws.
        return kBorders[below(sizeof kBorders / sizeof kBorders[0])];
      }
      case 4:
        // The 2000001 residues 0 to 2000000, shifted down by a million, give whole numbers from
        // -1000000 to 1000000, zero included.
        return static_cast<double>(static_cast<std::int64_t>(bits() % 2000001) - 1000000);
      case 5: {
        // Up to six digits with three after the point, 0 to 999.999, scaled by a power of ten from
        // 1e-20 to 1e20. For example, a draw of 123456 and an exponent pick of 25 give 123.456
        // times 1e5, that is 12345600.
        const double mantissa = static_cast<double>(bits() % 1000000) / 1000.0;
        return mantissa * std::pow(10.0, static_cast<int>(below(41)) - 20);
      }
      case 6: {
        static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity()};
        // One draw chooses among quiet NaN and the two infinities, each a third of the time.
        return kSpecial[below(3)];
      }
      default:
        // The top 53 bits divided by 2 to the 53rd give a fraction in [0, 1), which is centred and
        // scaled to [-10, 10). A fraction of one half gives 0.
        return (static_cast<double>(bits() >> 11) / 9007199254740992.0 - 0.5) * 20.0;
    }
  }

  std::vector<double> numbers(std::size_t maxCount) {
    // The count is drawn first, from 0 to maxCount, so empty vectors occur; the elements are then
    // drawn one by one in order.
    std::vector<double> values(below(maxCount + 1));
    for (double& value : values) value = number();
    return values;
  }

  std::vector<std::vector<double>> matrix(std::size_t maxRows, std::size_t maxColumns) {
    // Each row draws its own length, so rows are ragged, and a single row or the whole matrix can
    // be empty.
    std::vector<std::vector<double>> rows(below(maxRows + 1));
    for (auto& row : rows) row = numbers(maxColumns);
    return rows;
  }

  // A name: plain, or with a quote, a backslash, a control character, a
  // multi-byte character or a broken sequence somewhere.
  std::string name() {
    // One to three parts are joined. Parts can repeat, and since the table holds an empty part, a
    // name can come out empty.
    static const char* const kParts[] = {
        "x",          "level",        "u_1",      "tank.h",   "a b",    "\"q\"",
        "back\\slash", "tab\there",   "line\nend", "\x01\x1f", "\xc3\xa9t\xc3\xa9",
        "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xff", "\xc3",   "\xe2\x82", "\x80\x80",
        "\xed\xa0\x80", "/opt/lib/libipopt.so.3", "",       "|",     "\x7f"};
    std::string text;
    const std::size_t parts = 1 + below(3);
    // The part count is drawn first, then one draw picks each part.
    for (std::size_t k = 0; k < parts; ++k) text += kParts[below(sizeof kParts / sizeof kParts[0])];
    return text;
  }

  std::optional<double> optionalNumber() {
    // Even odds of no value. Only a present value takes a further draw, so the two branches
    // consume different numbers of draws.
    if (below(2) == 0) return std::nullopt;
    return number();
  }

  // Consumes one draw, like below(2), and is true on the result 1.
  bool flag() { return below(2) == 1; }
  // A whole number from -1000 to 1000.
  int integer() { return static_cast<int>(bits() % 2001) - 1000; }

  template <class Enum>
  Enum pick(int count) {
    // Yields the enumerators with underlying values 0 to count - 1, so count sets how many of an
    // enum's values can come up.
    return static_cast<Enum>(static_cast<int>(below(static_cast<std::size_t>(count))));
  }

  std::map<std::string, std::string> textMap(std::size_t maxEntries) {
    std::map<std::string, std::string> entries;
    const std::size_t n = below(maxEntries + 1);
    // Since C++17 the right operand of an assignment is sequenced before the left, so each value
    // name is drawn before its key. A key drawn twice keeps the later value, and the map can end
    // with fewer than n entries.
    for (std::size_t k = 0; k < n; ++k) entries[name()] = name();
    return entries;
  }

 private:
  // The only state. A copy of a Draw carries a copy of the engine and so repeats the same
  // sequence.
  std::mt19937_64 engine;
};

// ---------------------------------------------------------------- the input

inline UserInput::ParameterGridInput inputGrid(Draw& draw) {
  using Grid = UserInput::ParameterGridInput;
  // The first argument runs from 1 to 100; the approximation type is one of two.
  Grid grid(static_cast<unsigned>(1 + draw.below(100)), draw.pick<Grid::ApproximationType>(2));
  grid.pcresolution = draw.integer();
  grid.timePoints = draw.numbers(3);
  grid.values = draw.numbers(3);
  grid.lowerBounds = draw.numbers(2);
  grid.upperBounds = draw.numbers(2);
  grid.duration = draw.number();
  grid.hasFreeDuration = draw.flag();
  grid.adapt.adaptType = draw.pick<UserInput::AdaptationInput::AdaptationType>(2);
  // The 64-bit draw is narrowed to unsigned, so values across the type's whole range, its largest
  // included, come up.
  grid.adapt.maxAdaptSteps = static_cast<unsigned>(draw.bits());
  grid.adapt.adaptWave.maxRefinementLevel = draw.integer();
  grid.adapt.adaptWave.minRefinementLevel = draw.integer();
  grid.adapt.adaptWave.horRefinementDepth = draw.integer();
  grid.adapt.adaptWave.verRefinementDepth = draw.integer();
  grid.adapt.adaptWave.etres = draw.number();
  grid.adapt.adaptWave.epsilon = draw.number();
  grid.adapt.swAdapt.maxRefinementLevel = draw.integer();
  grid.adapt.swAdapt.includeTol = draw.number();
  return grid;
}

inline UserInput::ParameterInput inputParameter(Draw& draw, std::size_t maxGrids) {
  using Parameter = UserInput::ParameterInput;
  Parameter parameter;
  parameter.name = draw.name();
  parameter.lowerBound = draw.number();
  parameter.upperBound = draw.number();
  parameter.value = draw.number();
  parameter.lowerScaling = draw.optionalNumber();
  parameter.upperScaling = draw.optionalNumber();
  // From zero to maxGrids grids. inputStage passes 1 for the duration and 2 for the other
  // parameters.
  const std::size_t grids = draw.below(maxGrids + 1);
  for (std::size_t k = 0; k < grids; ++k) parameter.grids.push_back(inputGrid(draw));
  parameter.paramType = draw.pick<Parameter::ParameterType>(4);
  parameter.sensType = draw.pick<Parameter::ParameterSensitivityType>(3);
  return parameter;
}

inline UserInput::ConstraintInput inputConstraint(Draw& draw) {
  using Constraint = UserInput::ConstraintInput;
  // A drawn name and one of four constraint types.
  Constraint constraint(draw.name(), draw.pick<Constraint::ConstraintType>(4));
  constraint.lowerBound = draw.number();
  constraint.upperBound = draw.number();
  constraint.lowerScaling = draw.optionalNumber();
  constraint.upperScaling = draw.optionalNumber();
  constraint.timePoint = draw.number();
  constraint.lagrangeMultiplier = draw.number();
  constraint.lagrangeMultiplierVector = draw.numbers(4);
  constraint.excludeZero = draw.flag();
  return constraint;
}

inline UserInput::PenaltyFunction penalty(Draw& draw) {
  UserInput::PenaltyFunction function;
  function.parameterName = draw.name();
  function.n = draw.integer();
  // A ragged matrix of up to three rows of up to three columns. Its size is drawn independently of
  // n and of the lengths of b and xRef.
  function.A = draw.matrix(3, 3);
  function.b = draw.numbers(3);
  function.c = draw.number();
  function.xRef = draw.numbers(3);
  return function;
}

inline UserInput::StageInput inputStage(Draw& draw) {
  UserInput::StageInput stage;
  stage.treatObjective = draw.flag();
  stage.mapping.fullStateMapping = draw.flag();
  stage.mapping.stateNameMapping = draw.textMap(3);
  stage.eso.model = draw.name();
  stage.eso.initialModel = draw.name();
  // Now and then a model type outside the enum: written as "".
  stage.eso.type = static_cast<UserInput::EsoInput::EsoType>(static_cast<int>(draw.below(4)));
  stage.eso.relativeFmuTolerance = draw.number();
  // The duration is a full parameter with at most one grid, drawn before the zero to two further
  // parameters.
  stage.integrator.duration = inputParameter(draw, 1);
  const std::size_t parameters = draw.below(3);
  for (std::size_t k = 0; k < parameters; ++k)
    stage.integrator.parameters.push_back(inputParameter(draw, 2));
  // Narrowed from 64 bits like maxAdaptSteps, so very large resolutions appear.
  stage.integrator.plotGridResolution = static_cast<unsigned>(draw.bits());
  stage.integrator.explicitPlotGrid = draw.numbers(4);
  stage.optimizer.objective = inputConstraint(draw);
  const std::size_t constraints = draw.below(4);
  for (std::size_t k = 0; k < constraints; ++k)
    stage.optimizer.constraints.push_back(inputConstraint(draw));
  UserInput::CustomObjectiveInput& custom = stage.optimizer.customObjectiveInformation;
  custom.penaltyFactor = draw.number();
  custom.originalObjectiveFactor = draw.number();
  custom.statePenaltyFactor = draw.number();
  const std::size_t surrogates = draw.below(3);
  // Each surrogate draws its name, then a count of zero to two penalty functions, then those
  // functions, before the next surrogate begins.
  for (std::size_t k = 0; k < surrogates; ++k) {
    UserInput::SurrogatePenaltyFunction surrogate;
    surrogate.name = draw.name();
    const std::size_t functions = draw.below(3);
    for (std::size_t j = 0; j < functions; ++j) surrogate.penaltyFunctionList.push_back(penalty(draw));
    custom.surrogatePenaltyFunctionList.push_back(surrogate);
  }
  // The state surrogates follow the same pattern, with a vector of time points drawn between the
  // name and the function count.
  const std::size_t stateSurrogates = draw.below(3);
  for (std::size_t k = 0; k < stateSurrogates; ++k) {
    UserInput::SurrogateStatePenaltyFunction surrogate;
    surrogate.name = draw.name();
    surrogate.timePoints = draw.numbers(3);
    const std::size_t functions = draw.below(3);
    for (std::size_t j = 0; j < functions; ++j) surrogate.penaltyFunctionList.push_back(penalty(draw));
    custom.surrogateStatePenaltyFunctionList.push_back(surrogate);
  }
  stage.optimizer.structureDetection.maxStructureSteps = static_cast<unsigned>(draw.bits());
  stage.optimizer.structureDetection.createContinuousGrids = draw.flag();
  return stage;
}

// Twelve stages and every top-level field drawn.
inline UserInput::Input richInput(std::uint64_t seed) {
  Draw draw(seed);
  UserInput::Input input;
  // All twelve stages are drawn before any top-level field, so a change inside inputStage shifts
  // every top-level value as well.
  for (int k = 0; k < 12; ++k) input.stages.push_back(inputStage(draw));
  input.totalEndTimeLowerBound = draw.number();
  input.totalEndTimeUpperBound = draw.number();
  input.runningMode = draw.pick<UserInput::Input::RunningMode>(4);
  input.finalIntegration = draw.flag();
  input.solverLibraryPaths = draw.textMap(5);
  input.callback.logFullOutput = draw.flag();
  input.callback.path = draw.name();

  UserInput::IntegratorInput& integrator = input.integratorInput;
  integrator.integratorOptions = draw.textMap(4);
  integrator.lumoStepControl.orderDependentDivisor = draw.optionalNumber();
  integrator.lumoStepControl.orderIndependentDivisor = draw.optionalNumber();
  integrator.lumoStepControl.orderDependentSafety = draw.optionalNumber();
  integrator.lumoStepControl.orderIndependentSafety = draw.optionalNumber();
  integrator.lumoSensitivityStrategy =
      draw.pick<UserInput::IntegratorInput::LumoSensitivityStrategy>(3);
  integrator.type = draw.pick<UserInput::IntegratorInput::IntegratorType>(3);
  integrator.order = draw.pick<UserInput::IntegratorInput::IntegrationOrder>(4);
  integrator.daeInit.daeInitializationType =
      draw.pick<UserInput::DaeInitializationInput::DaeInitializationType>(4);
  integrator.daeInit.linSolver.solverType = draw.pick<UserInput::LinearSolverInput::SolverType>(2);
  integrator.daeInit.nonLinSolver.solverType =
      draw.pick<UserInput::NonLinearSolverInput::SolverType>(2);
  integrator.daeInit.nonLinSolver.tolerance = draw.number();
  integrator.daeInit.maximumErrorTolerance = draw.number();

  UserInput::OptimizerInput& optimizer = input.optimizerInput;
  optimizer.optimizerOptions = draw.textMap(4);
  optimizer.optimizationMode = draw.pick<UserInput::OptimizerInput::OptimizationMode>(2);
  // The draw covers nine optimizer types.
  optimizer.type = draw.pick<UserInput::OptimizerInput::OptimizerType>(9);
  optimizer.adaptationOptions.adaptationThreshold = draw.number();
  optimizer.adaptationOptions.intermConstraintViolationTolerance = draw.number();
  optimizer.adaptationOptions.numOfIntermPoints = static_cast<unsigned>(draw.bits());
  optimizer.adaptationOptions.adaptiveStrategy =
      draw.pick<UserInput::AdaptationOptionsInput::AdaptiveStrategy>(4);
  // Zero to three global constraints, drawn last in the input's sequence.
  const std::size_t globals = draw.below(4);
  for (std::size_t k = 0; k < globals; ++k) optimizer.globalConstraints.push_back(inputConstraint(draw));
  return input;
}

// --------------------------------------------------------------- the result

inline UserOutput::FirstSensitivityOutput sensitivity(Draw& draw) {
  UserOutput::FirstSensitivityOutput record;
  const std::size_t columns = draw.below(4);
  // Both key and value come from integer(), and the value is drawn first. A repeated key collapses
  // into one entry.
  for (std::size_t k = 0; k < columns; ++k) record.mapParamsCols[draw.integer()] = draw.integer();
  const std::size_t rows = draw.below(4);
  for (std::size_t k = 0; k < rows; ++k) record.mapConstrRows[draw.name()] = draw.integer();
  // Now and then more than ten rows.
  record.values = draw.below(6) == 0 ? draw.matrix(12, 2) : draw.matrix(2, 3);
  return record;
}

inline UserOutput::ParameterOutput outputParameter(Draw& draw) {
  using Parameter = UserOutput::ParameterOutput;
  Parameter parameter;
  parameter.name = draw.name();
  parameter.isOptimizationParameter = draw.flag();
  parameter.lowerBound = draw.number();
  parameter.upperBound = draw.number();
  parameter.lowerScaling = draw.optionalNumber();
  parameter.upperScaling = draw.optionalNumber();
  parameter.value = draw.number();
  const std::size_t grids = draw.below(3);
  for (std::size_t k = 0; k < grids; ++k) {
    UserOutput::ParameterGridOutput grid;
    grid.numIntervals = static_cast<unsigned>(draw.bits());
    grid.timePoints = draw.numbers(3);
    grid.values = draw.numbers(3);
    grid.lowerBounds = draw.numbers(2);
    grid.upperBounds = draw.numbers(2);
    grid.lagrangeMultiplier = draw.numbers(2);
    grid.isFixed = draw.flag();
    grid.duration = draw.number();
    grid.hasFreeDuration = draw.flag();
    grid.approximationType = draw.pick<UserOutput::ParameterGridOutput::ApproximationType>(2);
    const std::size_t sensitivities = draw.below(3);
    for (std::size_t j = 0; j < sensitivities; ++j) grid.firstSensitivities.push_back(sensitivity(draw));
    parameter.grids.push_back(grid);
  }
  parameter.paramType = draw.pick<Parameter::ParameterType>(4);
  parameter.sensType = draw.pick<Parameter::ParameterSensitivityType>(3);
  parameter.lagrangeMultiplier = draw.number();
  return parameter;
}

inline UserOutput::ConstraintOutput outputConstraint(Draw& draw) {
  using Constraint = UserOutput::ConstraintOutput;
  Constraint constraint;
  constraint.name = draw.name();
  constraint.lowerBound = draw.number();
  constraint.upperBound = draw.number();
  constraint.lowerScaling = draw.optionalNumber();
  constraint.upperScaling = draw.optionalNumber();
  const std::size_t grids = draw.below(3);
  for (std::size_t k = 0; k < grids; ++k)
    constraint.grids.push_back({draw.numbers(3), draw.numbers(3), draw.numbers(3)});
  constraint.type = draw.pick<Constraint::ConstraintType>(4);
  return constraint;
}

inline UserOutput::StageOutput outputStage(Draw& draw) {
  UserOutput::StageOutput stage;
  stage.treatObjective = draw.flag();
  stage.mapping.fullStateMapping = draw.flag();
  stage.mapping.stateNameMapping = draw.textMap(3);
  stage.eso.model = draw.name();
  stage.eso.type = static_cast<UserOutput::EsoOutput::EsoType>(static_cast<int>(draw.below(4)));
  stage.eso.relativeFmuTolerance = draw.number();
  const std::size_t durations = draw.below(2);
  for (std::size_t k = 0; k < durations; ++k)
    stage.integrator.durations.push_back(outputParameter(draw));
  const std::size_t parameters = draw.below(3);
  for (std::size_t k = 0; k < parameters; ++k)
    stage.integrator.parameters.push_back(outputParameter(draw));
  // Now and then more than ten states.
  const std::size_t states = draw.below(6) == 0 ? 11 : draw.below(3);
  for (std::size_t k = 0; k < states; ++k) {
    UserOutput::StateOutput state;
    state.name = draw.name();
    state.esoIndex = draw.integer();
    // Both vectors of the grid are drawn left to right, as in every braced list here.
    state.grid = {draw.numbers(3), draw.numbers(3)};
    stage.integrator.states.push_back(state);
  }
  const std::size_t adjoints = draw.below(3);
  for (std::size_t k = 0; k < adjoints; ++k)
    stage.integrator.adjoints.push_back({draw.numbers(3), draw.numbers(3)});
  // A single pair of vectors, assigned in every stage, unlike the zero to two first-order adjoints
  // above.
  stage.integrator.adjoints2ndOrder = {draw.numbers(3), draw.numbers(3)};
  stage.stageGrid = draw.numbers(4);
  stage.optimizer.objective = outputConstraint(draw);
  const std::size_t custom = draw.below(3);
  for (std::size_t k = 0; k < custom; ++k)
    stage.optimizer.customObjectives.push_back({draw.name(), draw.number(), sensitivity(draw)});
  const std::size_t nonlinear = draw.below(3);
  for (std::size_t k = 0; k < nonlinear; ++k)
    stage.optimizer.nonlinearConstraints.push_back(outputConstraint(draw));
  const std::size_t linear = draw.below(3);
  for (std::size_t k = 0; k < linear; ++k)
    stage.optimizer.linearConstraints.push_back(outputConstraint(draw));
  return stage;
}

// stages sets how many stages are drawn. history sets how many solution-history entries are
// appended after every other field has been drawn.
inline UserOutput::Output outputOf(Draw& draw, std::size_t stages, std::size_t history) {
  UserOutput::Output output;
  for (std::size_t k = 0; k < stages; ++k) output.stages.push_back(outputStage(draw));
  output.totalEndTimeLowerBound = draw.number();
  output.totalEndTimeUpperBound = draw.number();
  output.solutionTime = draw.number();
  output.finalIntegration = draw.flag();
  output.runningMode = draw.pick<UserOutput::Output::RunningMode>(4);
  output.integratorOutput.type = draw.pick<UserOutput::IntegratorOutput::IntegratorType>(3);
  output.integratorOutput.order = draw.pick<UserOutput::IntegratorOutput::IntegrationOrder>(4);
  UserOutput::OptimizerOutput& optimizer = output.optimizerOutput;
  optimizer.type = draw.pick<UserOutput::OptimizerOutput::OptimizerType>(9);
  // One of six result flags.
  optimizer.resultFlag = draw.pick<UserOutput::OptimizerOutput::ResultFlag>(6);
  const std::size_t globals = draw.below(3);
  for (std::size_t k = 0; k < globals; ++k) optimizer.globalConstraints.push_back(outputConstraint(draw));
  const std::size_t linear = draw.below(3);
  for (std::size_t k = 0; k < linear; ++k) optimizer.linearConstraints.push_back(outputConstraint(draw));
  optimizer.objVal = draw.number();
  optimizer.intermConstrVio = draw.number();
  const std::size_t indices = draw.below(4);
  // Hessian indices keyed by drawn names. The index is drawn before the name, and repeated names
  // collapse.
  for (std::size_t k = 0; k < indices; ++k) optimizer.secondOrder.indicesHessian[draw.name()] = draw.integer();
  optimizer.secondOrder.values = draw.matrix(3, 3);
  optimizer.secondOrder.constParamHessian = draw.matrix(3, 3);
  optimizer.secondOrder.compositeAdjoints = draw.matrix(3, 3);
  // The first entry holds a history of its own: the writer nests them as
  // deep as the records do.
  for (std::size_t k = 0; k < history; ++k)
    output.solutionHistory.push_back(outputOf(draw, draw.below(2), k == 0 && history > 2 ? 2 : 0));
  // With history 12, entry 0 gets a history of two and those two get none, since 2 > 2 fails.
  // Results thus nest at most two levels below the top, and entries 1 to 11 carry no history.
  return output;
}

// Eleven stages and a history of twelve entries, each a result with no
// stage or one of its own, the first with a history of two.
inline UserOutput::Output richOutput(std::uint64_t seed) {
  Draw draw(seed);
  // Entry 0's two nested results are drawn inside entry 0's own draws, before entry 1 begins.
  return outputOf(draw, 11, 12);
}

// The records whose reports (the result text, the trajectory table and its
// column list, the optimization overview) are kept in golden/: the rich
// results of seeds 1 to 3 and each entry of their histories (results of
// every running mode, with and without second-order output), and that of
// seed 4 with three durations per stage, each with a label.
inline std::vector<std::pair<std::string, UserOutput::Output>> reportSamples() {
  // Seeds 1 to 3 each contribute their rich result and its twelve history entries, 39 records, and
  // the seed 4 record makes 40. The nested entries inside history 0 are not listed as records of
  // their own.
  std::vector<std::pair<std::string, UserOutput::Output>> records;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    const UserOutput::Output output = richOutput(seed);
    records.push_back({"seed " + std::to_string(seed), output});
    for (std::size_t k = 0; k < output.solutionHistory.size(); ++k)
      records.push_back({"seed " + std::to_string(seed) + " history " + std::to_string(k),
                         output.solutionHistory[k]});
  }
  // The stage duration and two interval durations: parameters of the
  // stages taken as durations.
  UserOutput::Output output = richOutput(4);
  // Each stage takes copies of parameters from all stages in stage order, its own included, until
  // it holds three durations. Durations it already drew count toward the three, and a stage falls
  // short only if all stages together hold too few parameters.
  for (UserOutput::StageOutput& stage : output.stages) {
    for (const UserOutput::StageOutput& other : output.stages)
      for (const UserOutput::ParameterOutput& p : other.integrator.parameters)
        if (stage.integrator.durations.size() < 3)
          stage.integrator.durations.push_back(p);
  }
  // The history is cleared, so this record holds no history entries of its own.
  output.solutionHistory.clear();
  records.push_back({"seed 4 with durations", output});
  return records;
}

}  // namespace document_samples
