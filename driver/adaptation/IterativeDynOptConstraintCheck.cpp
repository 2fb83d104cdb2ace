// The intermediate constraint check of the iterative runs: the optimum
// integrated again on a finer grid between the path-constraint points, and
// the path constraints measured on it (PathConstraintViolation.hpp).

#include <algorithm>
#include <iomanip>
#include <limits>
#include <sstream>

#include "driver/TevoException.hpp"
#include "driver/adaptation/IterativeDynOpt.hpp"
#include "driver/adaptation/PathConstraintViolation.hpp"
#include "integrators/GenericIntegrator.hpp"

namespace {

// Both messages go to channel 0 of the logger: the failure at level 3, the violation sum at level
// 2, printed with 15 significant digits.
constexpr int kMainChannel = 0;
constexpr int kProgressLevel = 2;
constexpr int kErrorLevel = 3;
constexpr int kViolationDigits = 15;

bool containsIndex(const std::vector<int>& indices, int esoIndex) {
  return std::find(indices.begin(), indices.end(), esoIndex) != indices.end();
}

} // namespace

// Copies the integrator input, gives each stage a user grid built from the newest result,
// integrates states only, and returns the stage outputs, or nothing when the solve reports
// anything but success; a null integrator from the builder throws instead. Neither input nor
// outputHistory is changed here, and outputHistory must not be empty.
std::optional<std::vector<TevoOutput::StageOutput>> IterativeDynOpt::integrateIntermediatePoints() {
  // 1.
  FactoryInput::IntegratorInput finer = input.optimizerInput.integratorInput;
  // Each gap between neighbouring points is split into n equal steps, and n of 1 or less adds
  // nothing. Example: points {0, 0.5, 1} with n = 4 gain 0.125, 0.25, 0.375, 0.625, 0.75 and
  // 0.875.
  const int n = input.optimizerInput.numOfIntermPoints;
  const std::vector<TevoOutput::StageOutput>& results = outputHistory.back().stages;
  std::vector<FactoryInput::IntegratorMetaDataInput>& finerStages =
      finer.integratorMetaData.stages;
  // 2. Per stage the path-constraint points and the points between them.
  for (std::size_t i = 0; i < finerStages.size(); ++i) {
    // A set keeps the times sorted and merges constraints enforced at the same time into one
    // point.
    std::set<double> points;
    // A stage past the end of the newest result keeps an empty set, so its user grid is cleared.
    if (i < results.size()) {
      const std::vector<TevoOutput::ConstraintOutput>& enforced =
          results[i].optimizer.nonlinearConstraints;
      const std::vector<int> pathIndices = collectPathConstraintIndices(stageConstraints(i));
      for (const TevoOutput::ConstraintOutput& point : enforced) {
        // Only enforced points of path-constrained variables count; other nonlinear constraints of
        // the stage are ignored.
        if (containsIndex(pathIndices, point.esoIndex)) {
          points.insert(point.time);
        }
      }
      // A variable constrained along the stage before is checked from the
      // start of this one.
      if (i > 0) {
        const std::vector<int> earlierIndices =
            collectPathConstraintIndices(stageConstraints(i - 1));
        for (const TevoOutput::ConstraintOutput& point : enforced) {
          if (containsIndex(earlierIndices, point.esoIndex)) {
            points.insert(0.0);
            break;
          }
        }
      }
    }
    const std::vector<double> h(points.begin(), points.end());
    std::set<double> extra;
    // With fewer than two points there is no gap, so no point is added.
    for (std::size_t j = 1; j < h.size() && n > 1; ++j) {
      const double step = (h[j] - h[j - 1]) / n;
      for (int k = 1; k < n; ++k) {
        extra.insert(h[j - 1] + k * step);
      }
    }
    points.insert(extra.begin(), extra.end());
    // 3. The points become the stage's grid points, where the states are
    // recorded.
    finerStages[i].userGrid.assign(points.begin(), points.end());
  }
  // 4.-5. States only.
  finer.order = ZEROTH;
  std::shared_ptr<GenericIntegrator> integrator = integratorBuilder(finer, logger);
  if (!integrator) {
    throw TevoException("Iterative run: no integrator could be built for the intermediate "
                        "constraint check (integrator type " +
                        std::to_string(finer.type) + ").");
  }
  if (integrator->solve() != GenericIntegrator::INTEGRATION_SUCCEEDED) {
    return std::nullopt;
  }
  return integrator->getStageOutputs();
}

// Measures the path constraints on the finer integration and overwrites the newest result's state
// trajectories with the finer ones for each stage the integration returned. It stores the total in
// intermConstrVio and returns true only when that total is strictly below the tolerance. A failed
// integration gives infinity, which is never below it.
bool IterativeDynOpt::checkIntermediateConstraints() {
  TevoOutput::Output& newest = outputHistory.back();
  const std::size_t stageCount = stages().size();
  // Reset first, so a failed integration leaves every stage with an empty set of times.
  constraintViolationTimes.assign(stageCount, {});
  double sum = 0.0;

  // 1.
  const std::optional<std::vector<TevoOutput::StageOutput>> finer = integrateIntermediatePoints();
  if (!finer) {
    // Trajectories that end early say nothing about the constraints: the
    // check fails, and the history keeps the optimizer's own trajectories.
    logger->print(kMainChannel, kErrorLevel,
                  "Intermediate constraint check: the integration on the finer grid failed; "
                  "the path constraints count as violated.\n");
    sum = std::numeric_limits<double>::infinity();
  } else {
    // 2.-3.
    static const std::vector<TevoOutput::StateOutput> kNoTrajectories;
    for (std::size_t i = 0; i < stageCount; ++i) {
      // A stage the integration did not return is measured on no trajectories: it adds nothing to
      // the sum and only warns if it has path constraints.
      const std::vector<TevoOutput::StateOutput>& trajectories =
          i < finer->size() ? (*finer)[i].integrator.states : kNoTrajectories;
      if (i < finer->size() && i < newest.stages.size()) {
        newest.stages[i].integrator.states = trajectories;
      }
      const StageViolation violation = measurePathConstraintViolation(
          trajectories, stageConstraints(i), static_cast<unsigned>(i), logger);
      sum += violation.sum;
      // 4.
      constraintViolationTimes[i] = violation.violationTimes();
    }
  }
  // 5.
  std::ostringstream message;
  message << std::setprecision(kViolationDigits) << "intermediate constraint violation: " << sum
          << "\n";
  logger->print(kMainChannel, kProgressLevel, message.str());
  // 6.-7.
  newest.optimizerOutput.intermConstrVio = sum;
  return sum < input.optimizerInput.intermConstraintViolationTolerance;
}
