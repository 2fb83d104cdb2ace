// Example: the car x' = v, v' = u driven for T = 2 s by a piecewise-constant
// control u = +1 on the first half and u = -1 on the second, integrated with
// the Lumo integrator and first-order forward sensitivities, through the same
// metadata factory the library uses for a user's problem.
//
// Analytic solution (u1 = 1, u2 = -1, T = 2, each half lasting T/2):
//   x(T) = (T/2)^2 (1.5 u1 + 0.5 u2) = 1,   v(T) = (T/2)(u1 + u2) = 0,
//   dx(T)/du1 = 1.5 (T/2)^2 = 1.5,          dx(T)/du2 = 0.5 (T/2)^2 = 0.5,
//   dx(T)/dT = (T/2)(1.5 u1 + 0.5 u2) = 1,  dv(T)/dT = (u1 + u2)/2 = 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "integrators/ForwardIntegratorLumo.hpp"
#include "metadata/integrator/IntegratorMetaDataFactory.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "model/factory/ModelFactory.hpp"
#include "model/GenericEso.hpp"
#include "model/initialization/DaeInitialization.hpp"

int main(int argc, char** argv) {
  const std::string modelPath =
      argc > 1 ? argv[1] : std::string(TEVO_KIT_DIR) + "/libkit_car.so";
  constexpr double kDuration = 2.0;

  FactoryInput::EsoInput model;
  model.model = modelPath;
  model.type = MAVO;

  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = createGenericEso(model);

  FactoryInput::ParameterInput control;
  control.type = FactoryInput::PARAMETER_CONTROL;
  control.sensType = FactoryInput::SENSITIVITY_FULL;
  control.esoIndex = stage.eso->getVariableIndex("u");
  control.lowerBound = -10.0;
  control.upperBound = 10.0;
  FactoryInput::ParameterizationGridInput grid;
  grid.approximation = 1;
  grid.timePoints = {0.0, 0.5, 1.0};
  grid.values = {1.0, -1.0};
  grid.duration = kDuration;
  control.grids.push_back(grid);
  stage.controls.push_back(control);

  stage.duration.type = FactoryInput::PARAMETER_DURATION;
  stage.duration.sensType = FactoryInput::SENSITIVITY_FULL;
  stage.duration.value = kDuration;
  stage.duration.lowerBound = 0.1;
  stage.duration.upperBound = 10.0;
  stage.plotGridResolution = 4;

  IntegratorMetaDataFactory factory;
  std::shared_ptr<IntegratorSingleStageMetaData> metadata =
      factory.createIntegratorSingleStageMetaData(stage);

  LumoOptions options;
  options.absoluteTolerance = 1e-8;
  options.relativeTolerance = 1e-8;
  FactoryInput::DaeInitializationInput initializationInput;
  std::shared_ptr<DaeInitialization> initialization =
      DaeInitializationFactory().createDaeInitialization(initializationInput);
  ForwardIntegratorLumo integrator(metadata, options, initialization, true);
  if (integrator.solve() != GenericIntegrator::INTEGRATION_SUCCEEDED) {
    std::fprintf(stderr, "\nintegration failed\n");
    return 1;
  }
  std::printf("\n\nTrajectory on the stage grid:\n%8s %12s %12s\n", "t", "x", "v");
  const std::vector<TevoOutput::StageOutput> outputs = metadata->getStageOutputs();
  const auto& states = outputs.front().integrator.states;
  for (std::size_t k = 0; k < states[0].grid.timePoints.size(); ++k) {
    std::printf("%8.3f %12.8f %12.8f\n", states[0].grid.timePoints[k], states[0].grid.values[k],
                states[1].grid.values[k]);
  }

  const int n = stage.eso->getNumStates();
  std::vector<double> x(n);
  stage.eso->getStateValues(n, x.data());
  const std::vector<double> sensitivities = metadata->getSensitivities();
  // Columns in sensitivity order: the control's two values, then the duration.
  const char* names[] = {"u1", "u2", "T"};
  const double expectedX[] = {1.5, 0.5, 1.0};
  const double expectedV[] = {1.0, 1.0, 0.0};
  std::printf("\nEnd state       computed      analytic\n");
  std::printf("x(T)       %12.8f  %12.8f\nv(T)       %12.8f  %12.8f\n", x[0], 1.0, x[1], 0.0);
  double worst = std::max(std::fabs(x[0] - 1.0), std::fabs(x[1]));
  std::printf("\nSensitivity     computed      analytic\n");
  const std::size_t columns = sensitivities.size() / n;
  for (std::size_t c = 0; c < columns && c < 3; ++c) {
    std::printf("dx/d%-2s     %12.8f  %12.8f\n", names[c], sensitivities[c * n], expectedX[c]);
    std::printf("dv/d%-2s     %12.8f  %12.8f\n", names[c], sensitivities[c * n + 1], expectedV[c]);
    worst = std::max(worst, std::fabs(sensitivities[c * n] - expectedX[c]));
    worst = std::max(worst, std::fabs(sensitivities[c * n + 1] - expectedV[c]));
  }
  const LumoStatistics& statistics = integrator.getStatistics();
  std::printf("\nLargest deviation from the analytic values: %.2e\n", worst);
  std::printf("Steps %ld accepted, %ld rejected; %ld right-hand sides, %ld Jacobians, %ld LU\n",
              statistics.acceptedSteps, statistics.rejectedSteps, statistics.rhsEvaluations,
              statistics.jacobianEvaluations, statistics.factorizations);
  return (columns == 3 && worst < 1e-6) ? 0 : 1;
}
