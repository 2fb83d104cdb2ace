// Grid adaptation between two optimizations of an iterative run: one
// refinement object per control grid, the switching functions of the
// controls from the adjoints of the newest result, and the refinement of
// every adaptable grid of the input of the next iteration.

#include <algorithm>
#include <string>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "core/DenseMatrix.hpp"
#include "core/NumericUtils.hpp"
#include "driver/adaptation/GridBounds.hpp"
#include "driver/adaptation/GridRefinementFactory.hpp"
#include "driver/adaptation/GridRefinementInterface.hpp"
#include "driver/adaptation/IterativeDynOpt.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"

namespace {

constexpr int kMainChannel = 0;
constexpr int kDetailLevel = 0;

// Whether the grids of `control` take part in grid adaptation: a control on
// grids whose values are decision variables with sensitivities.
bool isAdaptableControl(const FactoryInput::ParameterInput& control) {
  return control.type == FactoryInput::PARAMETER_CONTROL &&
         control.sensType == FactoryInput::SENSITIVITY_FULL;
}

// The dense block of `matrix` on the listed rows and columns.
DenseMatrix denseBlock(const std::shared_ptr<CsTripletMatrix>& matrix, const std::vector<int>& rows,
                       const std::vector<int>& cols) {
  // Cuts the listed rows and columns out of the sparse matrix into a dense one, in the order of
  // the two lists.
  DenseMatrix dense;
  toDenseMatrix(matrix->getSubMatrix(static_cast<int>(rows.size()), rows.data(),
                                     static_cast<int>(cols.size()), cols.data()),
                dense);
  return dense;
}

} // namespace

// Rebuilds gridRefinements indexed as [stage][control][grid], one refinement object per
// parameterization grid, made from that grid's adaptation settings; refineStageGrids looks them up
// by the same indices. usesSwitchingFunctions is only set here, never cleared, once any object
// needs a switching function.
void IterativeDynOpt::createGridRefinements() {
  // 1.-2.
  gridRefinements.clear();
  gridRefinements.resize(stages().size());
  for (std::size_t i = 0; i < stages().size(); ++i) {
    const std::vector<FactoryInput::ParameterInput>& controls = stages()[i].controls;
    gridRefinements[i].resize(controls.size());
    for (std::size_t c = 0; c < controls.size(); ++c) {
      // 3.-4.
      for (const FactoryInput::ParameterizationGridInput& grid : controls[c].grids) {
        GridRefinementFactory factory;
        factory.setLogger(logger);
        gridRefinements[i][c].push_back(factory.createGridRefinement(grid.adaptation));
        if (gridRefinements[i][c].back()->needsSwitchingFunction()) {
          usesSwitchingFunctions = true;
        }
      }
    }
  }
}

// Builds the next iteration's input on a copy and moves it into input only at the end. The
// switching functions are computed from the unchanged input and the newest result, and the copy
// also has every constraint multiplier reset.
void IterativeDynOpt::refineGrids() {
  // 1.
  FactoryInput::Input refined = input;
  // 2.
  if (usesSwitchingFunctions) {
    switchingFunctions = computeSwitchingFunctions();
  }
  // 3.
  std::vector<FactoryInput::IntegratorMetaDataInput>& refinedStages =
      refined.optimizerInput.integratorInput.integratorMetaData.stages;
  for (std::size_t i = 0; i < refinedStages.size(); ++i) {
    refineStageGrids(refinedStages[i], static_cast<unsigned>(i));
  }
  // 4.-5.
  resetConstraintMultipliers(refined);
  input = std::move(refined);
}

// Refines in place each grid of an adaptable control that has a refinement object, is not fixed
// and has adaptation steps left; entries without a matching refinement object are skipped.
// Example: maxAdaptSteps 3 lets a grid be refined while iterationCount is 0, 1 or 2.
void IterativeDynOpt::refineStageGrids(FactoryInput::IntegratorMetaDataInput& stage,
                                       unsigned stageIndex) {
  if (stageIndex >= gridRefinements.size()) {
    return;
  }
  for (std::size_t c = 0; c < stage.controls.size() && c < gridRefinements[stageIndex].size();
       ++c) {
    FactoryInput::ParameterInput& control = stage.controls[c];
    if (!isAdaptableControl(control)) {
      continue;
    }
    for (std::size_t g = 0; g < control.grids.size() && g < gridRefinements[stageIndex][c].size();
         ++g) {
      FactoryInput::ParameterizationGridInput& grid = control.grids[g];
      // A negative count allows no step.
      const unsigned steps = static_cast<unsigned>(std::max(0, grid.adaptation.maxAdaptSteps));
      if (grid.isFixed || iterationCount >= steps) {
        continue;
      }
      // 1.
      // The line counts from 0; what follows it names the stage as the user
      // counts it, with its field.
      logger->print(kMainChannel, kDetailLevel,
                    "Adaptive Refinement of Grid " + std::to_string(g) + " of Control " +
                        std::to_string(c) + "on stage " + std::to_string(stageIndex) + " (stage " +
                        std::to_string(stageIndex + 1) + ", stages[" + std::to_string(stageIndex) +
                        "])\n");
      // 2.-3.
      const std::shared_ptr<GridRefinementInterface>& refinement =
          gridRefinements[stageIndex][c][g];
      // Without a stage entry or a map for this grid, the refinement receives an empty switching
      // function.
      if (refinement->needsSwitchingFunction()) {
        std::map<double, double> switchingFunction;
        if (stageIndex < switchingFunctions.size()) {
          const std::vector<std::map<double, double>>& perGrid =
              switchingFunctions[stageIndex][static_cast<unsigned>(control.esoIndex)];
          if (g < perGrid.size()) {
            switchingFunction = perGrid[g];
          }
        }
        refinement->setSwitchingFunction(switchingFunction);
      }
      // 4.-5. The points and values change; individual bounds stay on the
      // time spans they were given for, so the points where they change
      // stay too.
      const FactoryInput::ParameterizationGridInput original = grid;
      refinement->refine(grid.timePoints, grid.values);
      grid.timePoints = refinement->getGrid();
      grid.values = refinement->getValues();
      if (grid_bounds::hasIndividualBounds(original)) {
        // The change points come from the original grid together with the control's own bounds,
        // and are kept in the refined points before carryBounds runs.
        const grid_bounds::BoundPair parameterBounds{control.lowerBound, control.upperBound};
        grid_bounds::keepPoints(grid.timePoints, grid.values, grid.approximation,
                                grid_bounds::boundChangePoints(original, parameterBounds));
        grid_bounds::carryBounds(original, grid, parameterBounds);
      }
    }
  }
}

// For each stage and each adaptable control e, evaluates the adjoints times column e of the
// getJacobianFup Jacobian at each time where both the newest state and adjoint trajectories have a
// value. It then splits these values per grid of each control. It works on a copy of the
// integrator metadata input.
std::vector<IterativeDynOpt::SwitchingFunctionMaps> IterativeDynOpt::computeSwitchingFunctions() {
  const TevoOutput::Output& newest = outputHistory.back();
  // 1. The stage grids hold every time point of the newest result.
  FactoryInput::IntegratorMetaDataInput md = input.optimizerInput.integratorInput.integratorMetaData;
  for (std::size_t i = 0; i < md.stages.size() && i < newest.stages.size(); ++i) {
    const std::vector<TevoOutput::StateOutput>& states = newest.stages[i].integrator.states;
    if (states.empty() || states.front().grid.timePoints.empty()) {
      continue;
    }
    const std::vector<double>& times = states.front().grid.timePoints;
    const double last = times.back();
    // The negated test also skips a NaN last time; such a stage keeps its original user grid.
    if (!(last > 0.0)) {
      continue;
    }
    // The user grid becomes the first state trajectory's times divided by its last time. Example:
    // times 0, 2, 5, 10 give 0, 0.2, 0.5, 1.
    md.stages[i].userGrid.clear();
    for (double t : times) {
      md.stages[i].userGrid.push_back(t / last);
    }
  }
  // 2.
  IntegratorMetaDataFactory factory;
  factory.setLogger(logger);
  const std::shared_ptr<IntegratorMetaData> m = factory.createIntegratorMetaData(md);
  // 3.
  std::vector<std::map<unsigned, std::map<double, double>>> raw(md.stages.size());
  // 4.
  const int stageCount = m->getNumberOfStages();
  for (int g = 0; g < stageCount; ++g) {
    const std::size_t s = static_cast<std::size_t>(g);
    if (s >= newest.stages.size() || s >= md.stages.size()) {
      break;
    }
    // 4.1
    const std::vector<TevoOutput::StateOutput>& S = newest.stages[s].integrator.states;
    const std::vector<TevoOutput::StateGridOutput>& A = newest.stages[s].integrator.adjoints;
    std::vector<int> C;
    for (const FactoryInput::ParameterInput& control : md.stages[s].controls) {
      if (isAdaptableControl(control)) {
        C.push_back(control.esoIndex);
      }
    }
    // 4.2 (each call starts the next stage of a chain)
    m->initializeForwardIntegration();
    // initializeForwardIntegration runs before this skip, so the metadata stays on stage s even
    // after a skipped stage.
    if (S.empty() || A.size() < S.size()) {
      continue;
    }
    const int n = m->getNumIntervals();
    const std::size_t stateCount = S.size();
    std::vector<double> x(stateCount), lambda(stateCount), column(stateCount);
    // 4.3 Every grid point of every interval.
    for (int interval = 0; interval < n; ++interval) {
      // Walks the interval's grid points up to u = 1.0, compared exactly: the point at 1.0 is
      // evaluated without moving on, and then ends the loop.
      while (true) {
        const double u = m->getStepEndTime();
        m->setEvaluationTime(u);
        if (u != 1.0) {
          m->moveToNextGridPoint();
        }
        m->evaluateControls();
        const double t = m->getPhysicalTime();
        const int iS = findIndexWithTolerance(t, S.front().grid.timePoints);
        const int iA = findIndexWithTolerance(t, A.front().timePoints);
        // 4.4
        if (iS >= 0 && iA >= 0) {
          bool complete = true;
          for (std::size_t j = 0; j < stateCount; ++j) {
            const std::size_t kS = static_cast<std::size_t>(iS), kA = static_cast<std::size_t>(iA);
            // A state or adjoint trajectory too short for this index drops the whole point, not
            // only that state.
            complete = complete && kS < S[j].grid.values.size() && kA < A[j].values.size();
            if (!complete) {
              break;
            }
            x[j] = S[j].grid.values[kS];
            lambda[j] = A[j].values[kA];
          }
          if (complete) {
            std::shared_ptr<GenericEso> model = m->getGenericEso();
            model->setStateValues(static_cast<int>(stateCount), x.data());
            m->evaluateControls();
            if (model->getNumAlgebraicVariables() > 0) {
              adjustAlgebraicAdjoints(m, lambda);
            }
            const std::shared_ptr<CsCscMatrix> J = m->getJacobianFup();
            // The key is the trajectory's own time point rather than t, so keys match the stored
            // grid exactly.
            const double time = S.front().grid.timePoints[static_cast<std::size_t>(iS)];
            for (int e : C) {
              if (e < 0 || e >= J->getNumCols()) {
                continue;
              }
              J->getColumn(e, column.data(), static_cast<int>(stateCount));
              double value = 0.0;
              for (std::size_t j = 0; j < stateCount; ++j) {
                // Example: column (1, 2) and adjoints (3, -1) give 1*3 + 2*(-1) = 1.
                value += column[j] * lambda[j];
              }
              raw[s][static_cast<unsigned>(e)][time] = value;
            }
          }
        }
        // 4.5
        if (u == 1.0) {
          break;
        }
      }
      if (interval + 1 < n) {
        m->moveToNextInterval();
      }
    }
  }
  // 5. Per grid of every control, normalised to the grid.
  std::vector<SwitchingFunctionMaps> result(md.stages.size());
  // Every PARAMETER_CONTROL gets an entry, even one without full sensitivities; indexing raw then
  // inserts an empty map for it.
  for (std::size_t i = 0; i < md.stages.size(); ++i) {
    for (const FactoryInput::ParameterInput& control : md.stages[i].controls) {
      if (control.type != FactoryInput::PARAMETER_CONTROL) {
        continue;
      }
      const unsigned e = static_cast<unsigned>(control.esoIndex);
      result[i][e] = splitSwitchingFunction(raw[i][e], control.grids);
    }
  }
  return result;
}

// Overwrites the adjoints at the algebraic equation rows with -lambda_d^T B_dy A_yy^-1, taken from
// the differential rows. Any equation row outside the adjoint vector leaves the adjoints
// unchanged. Example with one of each: lambda_d = 2, B_dy = 3, A_yy = 6 give lambda_a = -1.
// Without differential variables the algebraic entries become 0.
void IterativeDynOpt::adjustAlgebraicAdjoints(const std::shared_ptr<IntegratorMetaData>& metaData,
                                              std::vector<double>& adjoints) {
  std::shared_ptr<GenericEso> model = metaData->getGenericEso();
  const int nD = model->getNumDifferentialVariables();
  const int nA = model->getNumAlgebraicVariables();
  if (nA <= 0) {
    return;
  }
  const std::vector<int> differentialEquations = model_lists::differentialEquations(*model);
  const std::vector<int> algebraicEquations = model_lists::algebraicEquations(*model);
  // dF/dstates has one column per state position.
  std::vector<int> algebraicColumns;
  for (int variable : model_lists::algebraicVariables(*model)) {
    // The state Jacobian's columns are addressed by state position, so each algebraic variable is
    // mapped to its position first.
    algebraicColumns.push_back(model->getStatePosition(variable));
  }
  for (int row : differentialEquations) {
    if (row < 0 || static_cast<std::size_t>(row) >= adjoints.size()) {
      return;
    }
  }
  for (int row : algebraicEquations) {
    if (row < 0 || static_cast<std::size_t>(row) >= adjoints.size()) {
      return;
    }
  }

  // 1.-2. The blocks of dF/dstates on the algebraic columns.
  auto Fx = std::make_shared<CsTripletMatrix>(metaData->getJacobianFstates()->matrix, false);
  const DenseMatrix Ayy = denseBlock(Fx, algebraicEquations, algebraicColumns);
  const DenseMatrix Bdy = denseBlock(Fx, differentialEquations, algebraicColumns);
  // 3.-4. lambda_a^T = -lambda_d^T B_dy A_yy^-1, one value per algebraic
  // equation.
  DenseMatrix lambdaD(1, std::vector<double>(differentialEquations.size()));
  for (std::size_t k = 0; k < differentialEquations.size(); ++k) {
    // The minus sign is applied here, so the product below is the result itself.
    lambdaD[0][k] = -adjoints[static_cast<std::size_t>(differentialEquations[k])];
  }
  const DenseMatrix r =
      nD > 0 ? multiplyMatrices(multiplyMatrices(lambdaD, Bdy), invertMatrix(Ayy))
             : DenseMatrix(1, std::vector<double>(algebraicEquations.size(), 0.0));
  // 5.
  for (std::size_t k = 0; k < algebraicEquations.size(); ++k) {
    adjoints[static_cast<std::size_t>(algebraicEquations[k])] = r[0][k];
  }
}

// Zeroes the scalar multiplier and clears the multiplier vector of each constraint, only in stages
// present in both the integrator and the optimizer stage lists.
void IterativeDynOpt::resetConstraintMultipliers(FactoryInput::Input& c) {
  std::vector<FactoryInput::OptimizerMetaDataInput>& optimizerStages =
      c.optimizerInput.optimizerMetaData.stages;
  const std::size_t stageCount = c.optimizerInput.integratorInput.integratorMetaData.stages.size();
  for (std::size_t i = 0; i < stageCount && i < optimizerStages.size(); ++i) {
    for (FactoryInput::ConstraintInput& constraint : optimizerStages[i].constraints) {
      constraint.lagrangeMultiplier = 0.0;
      constraint.lagrangeMultiplierVector.clear();
    }
  }
}

// Splits a stage's raw values over the consecutive grids of a control by their durations and
// rescales each key to its grid's span. Example: durations 0.4 and 0.6 put a key 0.7 into the
// second grid as (0.7 - 0.4) / 0.6 = 0.5. A grid of zero or negative duration gets an empty map.
std::vector<std::map<double, double>> IterativeDynOpt::splitSwitchingFunction(
    const std::map<double, double>& raw,
    const std::vector<FactoryInput::ParameterizationGridInput>& grids) {
  std::vector<std::map<double, double>> perGrid(grids.size());
  double start = 0.0;
  for (std::size_t w = 0; w < grids.size(); ++w) {
    const double duration = grids[w].duration;
    const double end = start + duration;
    if (duration > 0.0) {
      auto first = raw.lower_bound(start - kDefaultTolerance);
      // Both ends are shifted down by the tolerance: a key just below start still belongs to this
      // grid, while a key at its end or within the tolerance before it goes to the next one; on
      // the last grid such a key is dropped.
      const auto last = raw.lower_bound(end - kDefaultTolerance);
      for (; first != last && first != raw.end(); ++first) {
        perGrid[w][(first->first - start) / duration] = first->second;
      }
    }
    start = end;
  }
  return perGrid;
}
