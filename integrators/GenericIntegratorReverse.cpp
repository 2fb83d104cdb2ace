#include "integrators/GenericIntegratorReverse.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/integrator/IntegratorMetaData.hpp"
#include "model/GenericEso.hpp"

namespace {

std::string describeStall(double t, double tEnd) {
  std::ostringstream text;
  text.precision(17);
  text << "The reverse integration toward normalised time " << tEnd
       << " made no progress: it returned at " << t << ".";
  return text.str();
}

}  // namespace

bool GenericIntegratorReverse::carriesDerivatives() const {
  return true;
}

GenericIntegrator::ResultFlag GenericIntegratorReverse::solve() {
  const ResultFlag forward = solveForward();
  if (forward != INTEGRATION_SUCCEEDED)
    return forward;
  solveReverse();
  return INTEGRATION_SUCCEEDED;
}

GenericIntegrator::ResultFlag GenericIntegratorReverse::solveForward() {
  return GenericIntegratorForward::solve();
}

void GenericIntegratorReverse::solveReverse() {
  std::shared_ptr<IntegratorMetaData> md = getIntegratorMetaData();
  const int nStages = md->getNumberOfStages();
  for (int stage = nStages - 1; stage >= 0; --stage) {
    if (stage != nStages - 1)
      logger->print(0, 2, "|");
    // 1. Size and zero the stage's adjoints and gradient (a chain also steps
    //    back a stage and carries the adjoints over the mapping).
    md->initializeReverseIntegration();
    onReverseStageStart();
    // 2. The intervals, last first.
    solveIntervalReverse();
    const int nIntervals = md->getNumIntervals();
    for (int k = 1; k < nIntervals; ++k) {
      md->moveToPreviousInterval();
      solveIntervalReverse();
    }
    // 3. The stage's initial point, which no interval treats.
    md->addPointAdjointContributions();
    utils::Array<double> adjoints(getAdjointSize());
    utils::Array<double> gradient(getGradientSize());
    computeInitialPointAdjoints(adjoints, gradient);
    md->setAdjointsAndGradient(adjoints, gradient);
  }
  md->addInitialValueAdjointsToGradient();
  logger->print(0, 2, "\n");
}

void GenericIntegratorReverse::solveIntervalReverse() {
  std::shared_ptr<IntegratorMetaData> md = getIntegratorMetaData();
  const unsigned adjointSize = getAdjointSize();
  const unsigned gradientSize = getGradientSize();
  // Every call gets zeroed arrays of these sizes; they are sized once here.
  utils::Array<double> adjoints(adjointSize);
  utils::Array<double> gradient(gradientSize);
  for (;;) {
    // 1. Record the adjoints at the current grid point, with the
    //    contributions of the variables registered there.
    md->addPointAdjointContributions();
    const std::vector<double> stored = md->getAdjoints();
    std::fill(adjoints.data, adjoints.data + adjointSize, 0.0);
    std::fill(gradient.data, gradient.data + gradientSize, 0.0);
    std::copy(stored.begin(), stored.begin() + std::min<std::size_t>(stored.size(), adjointSize),
              adjoints.data);
    md->setAdjointsAndGradient(adjoints, gradient);
    // 2. Back to the previous grid point. Grid steps the forward pass passed
    //    over are passed over here too, so that an integrator that replays
    //    the forward calls pairs every backward step with its forward call.
    md->moveToPreviousGridPoint();
    const double tEnd = md->getStepStartTime();
    double t = md->getStepEndTime();
    while (t > tEnd + kGridPointTolerance) {
      std::fill(adjoints.data, adjoints.data + adjointSize, 0.0);
      std::fill(gradient.data, gradient.data + gradientSize, 0.0);
      const double from = t;
      integrateReverse(t, tEnd, adjoints, gradient);
      if (!(t < from))
        throw std::runtime_error(describeStall(t, tEnd));
      md->setEvaluationTime(t);
      md->setAdjointsAndGradient(adjoints, gradient);
      logger->print(0, 2, ".");
    }
    if (md->getStepStartTime() <= 0.0)
      break;
  }
  md->setEvaluationTime(0.0);
}

unsigned GenericIntegratorReverse::getAdjointSize() {
  return static_cast<unsigned>(getIntegratorMetaData()->getGenericEso()->getNumStates());
}

unsigned GenericIntegratorReverse::getGradientSize() {
  std::shared_ptr<IntegratorMetaData> md = getIntegratorMetaData();
  return static_cast<unsigned>(md->getNumSensitivityParameters() +
                               md->getNumDerivedStartParameters());
}

void GenericIntegratorReverse::onReverseStageStart() {}
