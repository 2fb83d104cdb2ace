// The iteration, the loops and the convergence tests of the iterative runs,
// the replacement of the optimizer and the integration at the interval
// midpoints. The constraint check, structure detection and grid adaptation
// are in IterativeDynOptConstraintCheck.cpp and
// IterativeDynOptGridAdaptation.cpp.

#include "driver/adaptation/IterativeDynOpt.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "core/NumericUtils.hpp"
#include "driver/TevoException.hpp"
#include "driver/adaptation/GridBounds.hpp"
#include "driver/adaptation/GridRefinementInterface.hpp"
#include "input_conversion/InputUpdater.hpp"
#include "integrators/IntegratorTypes.hpp"
#include "optimizers/GenericOptimizer.hpp"
#include "tevo/UserInput.hpp"

namespace {

constexpr int kMainChannel = 0;
constexpr int kProgressLevel = 2;

// The midpoint integration needs the sign and rough size of the switching
// functions, no more: a tolerance tighter than this (or one that is absent or
// no number) is replaced by it, a looser one is the user's choice and stays.
constexpr double kTightestMidpointTolerance = 1e-8;
const char* const kTightestMidpointToleranceText = "1e-8";

const char* const kRule = "--------------------------------";

// The option text as a number, as a stream reads it; 0 when it does not
// begin with one.
double leadingNumber(const std::string& text) {
  std::istringstream stream(text);
  double value = 0.0;
  if (!(stream >> value)) {
    return 0.0;
  }
  return value;
}

} // namespace

IterativeDynOpt::IterativeDynOpt(const std::shared_ptr<GenericOptimizer>& firstOptimizer,
                                 FactoryInput::Input runInput,
                                 TevoFactory::IntegratorBuilder integrators,
                                 TevoFactory::OptimizerBuilder optimizers)
    : DynamicOptimization(firstOptimizer),
      input(std::move(runInput)),
      integratorBuilder(std::move(integrators)),
      optimizerBuilder(std::move(optimizers)) {
  createGridRefinements();
}

IterativeDynOpt::~IterativeDynOpt() = default;

std::vector<FactoryInput::IntegratorMetaDataInput>& IterativeDynOpt::stages() {
  return input.optimizerInput.integratorInput.integratorMetaData.stages;
}

const std::vector<FactoryInput::IntegratorMetaDataInput>& IterativeDynOpt::stages() const {
  return input.optimizerInput.integratorInput.integratorMetaData.stages;
}

const std::vector<FactoryInput::ConstraintInput>& IterativeDynOpt::stageConstraints(
    std::size_t i) const {
  static const std::vector<FactoryInput::ConstraintInput> kNone;
  const std::vector<FactoryInput::OptimizerMetaDataInput>& optimizerStages =
      input.optimizerInput.optimizerMetaData.stages;
  return i < optimizerStages.size() ? optimizerStages[i].constraints : kNone;
}

unsigned IterativeDynOpt::largestAdaptSteps() const {
  unsigned largest = 1;
  for (const FactoryInput::IntegratorMetaDataInput& stage : stages()) {
    for (const FactoryInput::ParameterInput& control : stage.controls) {
      for (const FactoryInput::ParameterizationGridInput& grid : control.grids) {
        // A negative count allows no step.
        largest = std::max(largest, static_cast<unsigned>(std::max(0, grid.adaptation.maxAdaptSteps)));
      }
    }
  }
  return largest;
}

unsigned IterativeDynOpt::largestStructureSteps(unsigned floor) const {
  unsigned largest = floor;
  for (const FactoryInput::OptimizerMetaDataInput& stage :
       input.optimizerInput.optimizerMetaData.stages) {
    largest = std::max(largest, stage.maxStructureSteps);
  }
  return largest;
}

// ------------------------------------------------------------ one iteration

void IterativeDynOpt::run(TevoOutput::Output& output) {
  // 1.
  DynamicOptimization::run(output);
  // An optimization none of whose integrations completed leaves no point
  // to carry on from: its record (no stages) ends the loop.
  if (output.stages.empty()) {
    logger->print(kMainChannel, kProgressLevel,
                  "Iterative run: the optimization of iteration " +
                      std::to_string(iterationCount + 1) +
                      " computed no point (none of its integrations completed), so the "
                      "iterative run ends with it.\n");
    return;
  }
  // 2. The input this iteration ran with and its result; the next one starts
  // at its optimum.
  inputHistory.push_back(input);
  InputUpdater updater;
  updater.setLogger(logger);
  input = updater.updateInput(input, output);
  outputHistory.push_back(output);
  // 3.
  intermediateConstraintsMet = checkIntermediateConstraints();
  // 4.
  if (usesSwitchingFunctions) {
    integrateAtIntervalMidpoints();
  }
  // A history entry carries no history of its own.
  outputHistory.back().outputHistory.clear();
}

void IterativeDynOpt::replaceOptimizer() {
  // The old optimizer goes first: two of them never exist at once.
  optimizer.reset();
  optimizer = optimizerBuilder(input, logger);
  if (!optimizer) {
    throw TevoException("Iterative run: no optimizer could be built for the next iteration "
                        "(optimizer type " +
                        std::to_string(input.optimizerInput.type) + ").");
  }
}

void IterativeDynOpt::printHeaderLines(const std::string& label, const std::string& tail) {
  logger->print(kMainChannel, kProgressLevel, std::string("\n\n\n") + kRule + "\n");
  logger->print(kMainChannel, kProgressLevel, label + std::to_string(iterationCount + 1) + tail);
  logger->print(kMainChannel, kProgressLevel, std::string(kRule) + "\n");
}

// ------------------------------------------------------------ loops

void IterativeDynOpt::runGridAdaptationLoop(TevoOutput::Output& output) {
  // 1.
  previousStructure = collectInitialStructure();
  // 2.
  for (iterationCount = 0; iterationCount < maxIterations; ++iterationCount) {
    printIterationHeader();
    IterativeDynOpt::run(output);
    // The last allowed iteration neither detects nor refines; nor does one
    // that computed no point.
    if (iterationCount + 1 >= maxIterations || output.stages.empty()) {
      break;
    }
    // Only the structure is wanted here; the re-parameterized copy is
    // dropped.
    FactoryInput::Input scratch = input;
    currentStructure = detectStructure(output, scratch);
    if (isGridAdaptationConverged()) {
      break;
    }
    previousStructure = currentStructure;
    refineGrids();
    // The next optimization would solve the problem just solved.
    if (endsOnUnchangedGrids()) {
      break;
    }
    replaceOptimizer();
  }
  // 3.
  output.outputHistory = outputHistory;
  output.inputHistory = inputHistory;
}

void IterativeDynOpt::runStructureDetectionLoop(TevoOutput::Output& output) {
  // 1. The structures of an earlier loop stay.
  if (currentStructure.empty()) {
    previousStructure = collectInitialStructure();
  }
  // 2.
  for (iterationCount = 0; iterationCount < maxIterations; ++iterationCount) {
    printIterationHeader();
    IterativeDynOpt::run(output);
    if (output.stages.empty()) {
      break;
    }
    FactoryInput::Input reparameterized = input;
    currentStructure = detectStructure(output, reparameterized);
    // The last iteration never changes the input.
    if (iterationCount + 1 < maxIterations) {
      if (isStructureUnchanged()) {
        if (isStructureDetectionConverged()) {
          break;
        }
        refineGrids();
        if (endsOnUnchangedGrids()) {
          break;
        }
        replaceOptimizer();
      } else {
        input = std::move(reparameterized);
        addViolationTimesToUserGrids();
        previousStructure = currentStructure;
        // The structure changed, but where the detection could rebuild no
        // grid (bounds that change in time, no structure steps left) the
        // problem did not.
        if (endsOnUnchangedGrids()) {
          break;
        }
        createGridRefinements();
        replaceOptimizer();
      }
    }
  }
  // 3.
  output.outputHistory = outputHistory;
  output.inputHistory = inputHistory;
}

bool IterativeDynOpt::endsOnUnchangedGrids() {
  if (inputHistory.empty() || !hasSameDiscretisation(inputHistory.back(), input)) {
    return false;
  }
  logger->print(kMainChannel, kProgressLevel,
                "The adaptation step left every grid unchanged: the next optimization would "
                "solve the same problem again, so the iterative run ends here.\n");
  return true;
}

// ------------------------------------------------------------ convergence

bool IterativeDynOpt::hasObjectiveConverged() const {
  if (iterationCount == 0 || outputHistory.size() < 2) {
    return false;
  }
  const double f = outputHistory.back().optimizerOutput.objectiveValue;
  const double g = outputHistory[outputHistory.size() - 2].optimizerOutput.objectiveValue;
  double change = f - g;
  // Relative to the newest objective; absolute when that is exactly 0 (a
  // NaN makes the change NaN, which never converges).
  if (f != 0.0) {
    change /= f;
  }
  return input.optimizerInput.adaptationThreshold > std::fabs(change);
}

bool IterativeDynOpt::isStructureUnchanged() const {
  if (currentStructure.empty()) {
    return true;
  }
  // Structures of different shapes (a control that appears in only one of
  // them, say a continuous control that the initial structure leaves out)
  // have changed.
  if (currentStructure.size() != previousStructure.size()) {
    return false;
  }
  for (std::size_t i = 0; i < currentStructure.size(); ++i) {
    if (currentStructure[i] != previousStructure[i]) {
      return false;
    }
  }
  return true;
}

std::vector<StageStructure> IterativeDynOpt::collectInitialStructure() const {
  std::vector<StageStructure> structure;
  structure.reserve(stages().size());
  for (const FactoryInput::IntegratorMetaDataInput& stage : stages()) {
    StageStructure stageStructure;
    for (const FactoryInput::ParameterInput& control : stage.controls) {
      if (control.type != FactoryInput::PARAMETER_CONTROL) {
        continue;
      }
      std::vector<int>& types = stageStructure[static_cast<unsigned>(control.esoIndex)];
      types.insert(types.end(), control.grids.size(), ARC_FREE);
    }
    structure.push_back(std::move(stageStructure));
  }
  return structure;
}

void IterativeDynOpt::addViolationTimesToUserGrids() {
  std::vector<FactoryInput::IntegratorMetaDataInput>& stageList = stages();
  for (std::size_t i = 0; i < stageList.size() && i < constraintViolationTimes.size(); ++i) {
    std::set<double> points(stageList[i].userGrid.begin(), stageList[i].userGrid.end());
    points.insert(constraintViolationTimes[i].begin(), constraintViolationTimes[i].end());
    stageList[i].userGrid.assign(points.begin(), points.end());
  }
}

// ------------------------------------------------------------ midpoints

std::vector<double> IterativeDynOpt::intervalMidpointPlotGrid(
    const FactoryInput::IntegratorMetaDataInput& stage) {
  std::set<double> midpoints;
  // The controls' common duration, from the last control that has grids: a
  // parameter without grids (time invariant) has no time axis.
  double total = 0.0;
  for (const FactoryInput::ParameterInput& control : stage.controls) {
    if (control.grids.empty()) {
      continue;
    }
    double offset = 0.0;
    for (const FactoryInput::ParameterizationGridInput& grid : control.grids) {
      for (std::size_t k = 0; k + 1 < grid.timePoints.size(); ++k) {
        midpoints.insert(offset +
                         grid.duration * (grid.timePoints[k] + grid.timePoints[k + 1]) * 0.5);
      }
      offset += grid.duration;
    }
    total = offset;
  }
  std::vector<double> plotGrid;
  if (!(total > 0.0)) {
    return plotGrid;
  }
  plotGrid.reserve(midpoints.size());
  for (double t : midpoints) {
    plotGrid.push_back(t / total);
  }
  return plotGrid;
}

void IterativeDynOpt::integrateAtIntervalMidpoints() {
  // 1. One integration at the optimum with adjoints.
  FactoryInput::Input copy = input;
  copy.optimizerInput.type = UserInput::OptimizerInput::SENSITIVITY_INTEGRATION;
  copy.optimizerInput.integratorInput.type = LUMO;
  copy.optimizerInput.integratorInput.order = FIRST_REVERSE;
  // 2. No tighter than 1e-8.
  for (const char* key : {"absolute tolerance", "relative tolerance"}) {
    const double tolerance = leadingNumber(copy.optimizerInput.integratorInput.integratorOptions[key]);
    if (tolerance < kTightestMidpointTolerance) {
      copy.optimizerInput.integratorInput.integratorOptions[key] = kTightestMidpointToleranceText;
      copy.integratorInput.integratorOptions[key] = kTightestMidpointToleranceText;
    }
  }
  // 3.
  for (FactoryInput::IntegratorMetaDataInput& stage :
       copy.optimizerInput.integratorInput.integratorMetaData.stages) {
    stage.explicitPlotGrid = intervalMidpointPlotGrid(stage);
  }
  // 4. The result flag tells whether the integration reached the end: the
  // adjoints of one that did not are no basis for refining grids.
  std::shared_ptr<GenericOptimizer> integration = optimizerBuilder(copy, logger);
  if (!integration) {
    throw TevoException("Iterative run: no integration at the interval midpoints could be built.");
  }
  const TevoOutput::OptimizerOutput result = integration->solve();
  if (result.resultFlag == TevoOutput::ResultFlag::FAILED) {
    throw TevoException("Iterative run: the integration at the midpoints of the control "
                        "intervals failed; no switching functions can be computed from it.");
  }
  const std::vector<TevoOutput::StageOutput> integrated = integration->getStageOutputs();
  // 5.
  std::vector<TevoOutput::StageOutput>& newest = outputHistory.back().stages;
  for (std::size_t i = 0; i < integrated.size() && i < newest.size(); ++i) {
    newest[i].integrator.states = integrated[i].integrator.states;
    newest[i].integrator.adjoints = integrated[i].integrator.adjoints;
  }
}

// ------------------------------------------------------------ discretisation

namespace {

bool samePoints(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (!isWithinTolerance(a[k], b[k])) {
      return false;
    }
  }
  return true;
}

// A duration that is a decision variable is only a first guess; a fixed one
// is part of the problem.
bool sameGrid(const FactoryInput::ParameterizationGridInput& a,
              const FactoryInput::ParameterizationGridInput& b) {
  if (a.approximation != b.approximation || a.isFixed != b.isFixed ||
      a.hasFreeDuration != b.hasFreeDuration || !samePoints(a.timePoints, b.timePoints) ||
      a.lowerBounds != b.lowerBounds || a.upperBounds != b.upperBounds) {
    return false;
  }
  if (a.isFixed && !samePoints(a.values, b.values)) {
    return false;
  }
  return a.hasFreeDuration || isWithinTolerance(a.duration, b.duration);
}

} // namespace

bool IterativeDynOpt::hasSameDiscretisation(const FactoryInput::Input& a,
                                            const FactoryInput::Input& b) {
  const std::vector<FactoryInput::IntegratorMetaDataInput>& stagesA =
      a.optimizerInput.integratorInput.integratorMetaData.stages;
  const std::vector<FactoryInput::IntegratorMetaDataInput>& stagesB =
      b.optimizerInput.integratorInput.integratorMetaData.stages;
  if (stagesA.size() != stagesB.size()) {
    return false;
  }
  for (std::size_t i = 0; i < stagesA.size(); ++i) {
    const FactoryInput::IntegratorMetaDataInput& stageA = stagesA[i];
    const FactoryInput::IntegratorMetaDataInput& stageB = stagesB[i];
    if (!samePoints(stageA.userGrid, stageB.userGrid) ||
        stageA.controls.size() != stageB.controls.size()) {
      return false;
    }
    for (std::size_t c = 0; c < stageA.controls.size(); ++c) {
      const std::vector<FactoryInput::ParameterizationGridInput>& gridsA = stageA.controls[c].grids;
      const std::vector<FactoryInput::ParameterizationGridInput>& gridsB = stageB.controls[c].grids;
      if (gridsA.size() != gridsB.size()) {
        return false;
      }
      for (std::size_t g = 0; g < gridsA.size(); ++g) {
        if (!sameGrid(gridsA[g], gridsB[g])) {
          return false;
        }
      }
    }
  }
  return true;
}

// ------------------------------------------------------------ structure

bool IterativeDynOpt::keepsBoundsOnArcs(const FactoryInput::IntegratorMetaDataInput& stage,
                                        unsigned stageIndex) {
  for (const FactoryInput::ParameterInput& control : stage.controls) {
    if (control.type != FactoryInput::PARAMETER_CONTROL &&
        control.type != FactoryInput::PARAMETER_CONTINUOUS_CONTROL) {
      continue;
    }
    if (!grid_bounds::uniformBounds(control)) {
      logger->print(kMainChannel, kProgressLevel,
                    "Structure detection: the bounds of the control of model variable " +
                        std::to_string(control.esoIndex) + " change within stage " +
                        std::to_string(stageIndex) +
                        "; the free switching times of arcs would move them off the times they "
                        "were given for, so the grids of the stage are not rebuilt on arcs.\n");
      return false;
    }
  }
  return true;
}

std::vector<StageStructure> IterativeDynOpt::detectStructure(const TevoOutput::Output& output,
                                                             FactoryInput::Input& c) {
  std::vector<StageStructure> structure;
  const std::size_t stageCount = stages().size();
  structure.reserve(stageCount);
  // 1. The controls whose records are looked up: only their esoIndex counts.
  const std::vector<FactoryInput::IntegratorMetaDataInput>& lookupStages =
      c.integratorInput.integratorMetaData.stages.empty()
          ? c.optimizerInput.integratorInput.integratorMetaData.stages
          : c.integratorInput.integratorMetaData.stages;
  std::vector<FactoryInput::IntegratorMetaDataInput>& rebuiltStages =
      c.optimizerInput.integratorInput.integratorMetaData.stages;
  for (std::size_t i = 0; i < stageCount; ++i) {
    // 2. The records of the stage's controls in the result.
    std::vector<TevoOutput::ParameterOutput> records;
    if (i < lookupStages.size() && i < output.stages.size()) {
      // The stage's own record of each control: the first of its index (a
      // record carried in from an earlier stage keeps the index of that
      // stage's model).
      const std::vector<TevoOutput::ParameterOutput>& listed =
          output.stages[i].integrator.parameters;
      for (const FactoryInput::ParameterInput& control : lookupStages[i].controls) {
        const auto record = std::find_if(
            listed.begin(), listed.end(),
            [&](const TevoOutput::ParameterOutput& r) { return r.esoIndex == control.esoIndex; });
        if (record != listed.end())
          records.push_back(*record);
      }
    }
    // 3.-4.
    const ControlArcs arcs = structure_detection::detectControlArcs(records);
    structure.push_back(structure_detection::buildStructureMap(arcs));
    // 5.-6.
    const std::vector<FactoryInput::OptimizerMetaDataInput>& optimizerStages =
        c.optimizerInput.optimizerMetaData.stages;
    const bool reparameterize =
        i < rebuiltStages.size() && i < optimizerStages.size() &&
        iterationCount < optimizerStages[i].maxStructureSteps &&
        keepsBoundsOnArcs(rebuiltStages[i], static_cast<unsigned>(i));
    if (reparameterize) {
      rebuiltStages[i].controls =
          structure_detection::rebuildControlGrids(arcs, rebuiltStages[i].controls);
    }
  }
  // 7.
  resetConstraintMultipliers(c);
  return structure;
}
