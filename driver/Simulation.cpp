#include "driver/Simulation.hpp"

#include <chrono>
#include <utility>

#include "driver/TevoException.hpp"
#include "integrators/GenericIntegrator.hpp"

Simulation::Simulation(std::shared_ptr<GenericIntegrator> runIntegrator)
    : integrator(std::move(runIntegrator)) {
  if (!integrator) throw TevoException("Simulation: no integrator to run the simulation with");
}

Simulation::~Simulation() = default;

void Simulation::run(TevoOutput::Output& output) {
  runGuarded(
      output,
      [&] {
        // 1. The stage outputs hold the plot grid as well.
        integrator->activatePlotGrid();
        // 2.
        const auto t0 = std::chrono::steady_clock::now();
        const GenericIntegrator::ResultFlag flag = integrator->solve();
        output.solutionTime = secondsSince(t0);
        // The integrator has logged why; a trajectory that stops part way
        // is no simulation result.
        if (flag != GenericIntegrator::INTEGRATION_SUCCEEDED)
          throw IntegrationFailedException();
        // 3.
        output.stages = integrator->getStageOutputs();
      },
      [this] { return integrator->getStageOutputs(); });
}
