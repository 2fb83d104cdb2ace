// The iterative re-optimisations: the same problem solved several times,
// with the control grids refined (grid adaptation) or re-parameterized on the
// arcs of the optimum (structure detection) between the solutions, until the
// objective settles and the path constraints hold between the grid points,
// or the number of iterations runs out.
//
// IterativeDynOpt holds the state and the steps shared by the three run
// objects TevoGridAdaptation, TevoStructureDetection and TevoAdaptStructure.
// Every iteration, in this order:
//   1. solve with the current optimizer (DynamicOptimization::run);
//   2. keep the input it ran with and its result in the histories, and carry
//      the optimum into the input of the next iteration (InputUpdater);
//   3. check the path constraints on a finer integration of the optimum;
//   4. with switching-function refinement, integrate the optimum once more
//      with adjoints at the midpoints of the control intervals;
// then the loop of the run object detects the structure of the controls,
// tests convergence, refines or re-parameterizes the grids and builds the
// next optimizer.
//
// The optimizers of the later iterations and the extra integrations are
// built through two replaceable builders, by default the optimizer factory
// and the integrator factory. They get the run's logger, as the first
// optimizer did: the progress and the errors of every iteration reach the
// caller's channels, and its evaluation counters count every integration.
// The old optimizer is released before the next one is built, so at most one
// optimizer of the loop exists at a time.
//
// A run object runs once. Nothing is caught here: a failure of any step
// leaves the loop and run(); the histories reach the caller's record only
// at the normal end of a loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/DynamicOptimization.hpp"
#include "driver/TevoFactory.hpp"
#include "driver/adaptation/StructureDetection.hpp"
#include "input_conversion/FactoryInput.hpp"
#include "input_conversion/TevoOutput.hpp"

class GridRefinementInterface;
class IntegratorMetaData;

class IterativeDynOpt : public DynamicOptimization {
 public:
  // Per stage: control esoIndex -> one map per grid of the control, from time
  // normalised to the grid (0..1) to the switching-function value.
  using SwitchingFunctionMaps = std::map<unsigned, std::vector<std::map<double, double>>>;
  // Per stage, per control (all controls of the stage, in order), per grid.
  using GridRefinements =
      std::vector<std::vector<std::vector<std::shared_ptr<GridRefinementInterface>>>>;

  // Takes the first optimizer (built for `input`) and the input; builds the
  // grid refinements of its grids. The builders make the later optimizers
  // and the extra integrations; each must return a product or raise.
  IterativeDynOpt(const std::shared_ptr<GenericOptimizer>& optimizer, FactoryInput::Input input,
                  TevoFactory::IntegratorBuilder integrators = &TevoFactory::buildIntegrator,
                  TevoFactory::OptimizerBuilder optimizers = &TevoFactory::buildOptimizer);
  ~IterativeDynOpt() override;

  // One iteration (steps 1 to 4 above). The run objects override run with
  // their loops, which call this one for each iteration. An optimization
  // that computed no point (none of its integrations completed, so its
  // record has no stages) takes none of steps 2 to 4 and ends the loop,
  // which ends the run with that record and the histories of the
  // iterations before it.
  void run(TevoOutput::Output& output) override;

  virtual bool isGridAdaptationConverged() = 0;
  virtual bool isStructureDetectionConverged() = 0;
  // The header of an iteration on channel 0 at level 2, numbered
  // iterationCount + 1.
  virtual void printIterationHeader() = 0;

  // ---- The loops. Each starts iterationCount at 0 and ends by copying the
  // histories into `output`, which holds the result of the last iteration.

  // Until the objective settles (grid refinement between iterations), or a
  // refinement leaves every grid as it was; the last allowed iteration
  // neither detects nor refines.
  void runGridAdaptationLoop(TevoOutput::Output& output);
  // Until the structure of the controls stops changing and the objective
  // settles, or a step leaves every grid as it was; a changed structure
  // re-parameterizes the controls on its arcs, an unchanged one refines the
  // grids. The last iteration changes nothing.
  void runStructureDetectionLoop(TevoOutput::Output& output);

  // ---- Convergence.

  // False in the first iteration; otherwise whether the change of the
  // objective between the last two iterations, relative to the newest
  // objective (absolute when it is exactly 0), lies strictly below the
  // input's adaptationThreshold.
  bool hasObjectiveConverged() const;
  // True when no structure was detected yet; false when the current and the
  // previous structure differ in their number of stages, in the controls of
  // a stage, or in any control's sequence of arc types.
  bool isStructureUnchanged() const;
  // Whether two inputs pose the same discretised problem: the same user
  // grids and, for every control, the same grids (approximation, time
  // points within 1e-9, bounds, fixed values, and the durations that are no
  // decision variables). Values that are decision variables, and free
  // durations, are only first guesses and are not compared.
  static bool hasSameDiscretisation(const FactoryInput::Input& a, const FactoryInput::Input& b);
  // Every grid of every control (type 1) gets the arc type "between the
  // bounds", under the control's esoIndex.
  std::vector<StageStructure> collectInitialStructure() const;
  // Adds the times of the largest path-constraint excess of the newest
  // iteration to the user grids, so that the next optimization enforces the
  // path constraints there as well.
  void addViolationTimesToUserGrids();

  // ---- Intermediate constraint check.

  // Integrates the newest optimum on a finer grid (numOfIntermPoints - 1
  // extra points in every gap between two path-constraint points), puts the
  // finer state trajectories into the newest history entry, stores the
  // violation sum there (optimizerOutput.intermConstrVio), logs it, and keeps
  // the times of the largest excess per stage. Passes when the sum is below
  // intermConstraintViolationTolerance. A finer integration that reports
  // failure fails the check: it is logged at level 3, the history keeps its
  // states and the violation is +infinity.
  bool checkIntermediateConstraints();
  // The stage outputs of the finer integration (without sensitivities); none
  // when the integration reported failure.
  std::optional<std::vector<TevoOutput::StageOutput>> integrateIntermediatePoints();

  // ---- Structure detection.

  // The structure of the controls of every stage in `output`; in `c`, the
  // controls of the optimizer's integrator stages are re-parameterized on the
  // detected arcs while iterationCount is below the stage's
  // maxStructureSteps and the bounds of each of the stage's controls are the
  // same over the whole stage (keepsBoundsOnArcs), and every constraint
  // multiplier is cleared.
  std::vector<StageStructure> detectStructure(const TevoOutput::Output& output,
                                              FactoryInput::Input& c);

  // Whether the controls of `stage` may be rebuilt on arcs: only where each
  // control's bounds are the same over its whole time axis (logged when
  // not). Individual bounds that change within the stage hold on fixed time
  // spans, which the free durations of arcs would move.
  bool keepsBoundsOnArcs(const FactoryInput::IntegratorMetaDataInput& stage, unsigned stageIndex);

  // ---- Grid adaptation.

  // One refinement object per grid of every control of `input`.
  void createGridRefinements();
  // One adaptation step of `input`: every adaptable grid refined (switching
  // functions computed first where a grid needs them), its individual bounds
  // kept on their time spans (GridBounds.hpp), multipliers cleared.
  // `input` changes only when every step succeeded.
  void refineGrids();
  void refineStageGrids(FactoryInput::IntegratorMetaDataInput& stage, unsigned stageIndex);
  // S(t) = sum over the equations j of lambda_j(t) * dF_j/du(t) for every
  // control u with full sensitivities, from the states and adjoints of the
  // newest result at its time points, split per grid of each control.
  std::vector<SwitchingFunctionMaps> computeSwitchingFunctions();
  // The switching function of one control in stage time (time -> value),
  // split per grid of the control and normalised to each grid (0..1). A grid
  // takes the entries from its start (within 1e-9; from the first key after
  // it when none lies there) up to, not including, its end (within 1e-9), so
  // no grid takes an entry of another.
  static std::vector<std::map<double, double>> splitSwitchingFunction(
      const std::map<double, double>& raw,
      const std::vector<FactoryInput::ParameterizationGridInput>& grids);
  // The adjoints belong to the model's equations. On a recorded point the
  // adjoints of the algebraic equations are made consistent with those of the
  // differential ones: sum_i lambda_i dF_i/dy = 0 for every algebraic
  // variable y, i.e. lambda_a = -lambda_d^T B_dy A_yy^-1 with B_dy and A_yy the
  // blocks of dF/dstates on the differential and algebraic equation rows and
  // the algebraic variable columns. `adjoints` holds one value per equation.
  static void adjustAlgebraicAdjoints(const std::shared_ptr<IntegratorMetaData>& metaData,
                                      std::vector<double>& adjoints);
  // Every constraint of every stage: multiplier 0, no multiplier vector.
  static void resetConstraintMultipliers(FactoryInput::Input& input);

  // The midpoints of every interval of every grid of the stage's controls,
  // normalised by the controls' common duration; empty for a stage without
  // gridded controls.
  static std::vector<double> intervalMidpointPlotGrid(
      const FactoryInput::IntegratorMetaDataInput& stage);
  // Integrates the newest optimum once more with reverse sensitivities and
  // its plot grid at the midpoints of all control intervals, and takes its
  // states and adjoints into the newest history entry. Raises TevoException
  // when that integration fails.
  void integrateAtIntervalMidpoints();

  // ---- State, for the callers and tests.
  unsigned getMaxIterations() const { return maxIterations; }
  unsigned getIterationCount() const { return iterationCount; }
  bool getUsesSwitchingFunctions() const { return usesSwitchingFunctions; }
  bool getIntermediateConstraintsMet() const { return intermediateConstraintsMet; }
  const std::vector<StageStructure>& getPreviousStructure() const { return previousStructure; }
  const std::vector<StageStructure>& getCurrentStructure() const { return currentStructure; }
  const FactoryInput::Input& getInput() const { return input; }
  const std::vector<TevoOutput::Output>& getOutputHistory() const { return outputHistory; }
  const std::vector<FactoryInput::Input>& getInputHistory() const { return inputHistory; }
  const GridRefinements& getGridRefinements() const { return gridRefinements; }
  const std::vector<std::set<double>>& getConstraintViolationTimes() const {
    return constraintViolationTimes;
  }

 protected:
  // Releases the current optimizer, then builds the next one from `input`.
  void replaceOptimizer();
  // True (and logged) when `input`, after an adaptation step, poses the
  // problem the newest iteration has just solved: a loop ends there rather
  // than solving it again until its steps run out.
  bool endsOnUnchangedGrids();
  // The three lines of an iteration header around "label N tail".
  void printHeaderLines(const std::string& label, const std::string& tail);
  // The largest maxStructureSteps of the stages (at least `floor`).
  unsigned largestStructureSteps(unsigned floor) const;
  // The largest maxAdaptSteps of all grids of all controls (at least 1).
  unsigned largestAdaptSteps() const;

  // The stages of the optimizer's integrator input.
  std::vector<FactoryInput::IntegratorMetaDataInput>& stages();
  const std::vector<FactoryInput::IntegratorMetaDataInput>& stages() const;
  // The constraints of stage i (none when the optimizer side lists no such
  // stage).
  const std::vector<FactoryInput::ConstraintInput>& stageConstraints(std::size_t i) const;

  unsigned maxIterations = 1;
  unsigned iterationCount = 0;
  bool usesSwitchingFunctions = false;
  bool intermediateConstraintsMet = false;
  std::vector<StageStructure> previousStructure;
  std::vector<StageStructure> currentStructure;
  FactoryInput::Input input;
  std::vector<TevoOutput::Output> outputHistory;
  std::vector<FactoryInput::Input> inputHistory;
  GridRefinements gridRefinements;
  std::vector<SwitchingFunctionMaps> switchingFunctions;
  std::vector<std::set<double>> constraintViolationTimes;

  TevoFactory::IntegratorBuilder integratorBuilder;
  TevoFactory::OptimizerBuilder optimizerBuilder;
};
