#pragma once

// A simulation: one integration of all stages, on the plot grid as well.

#include <memory>

#include "driver/Tevo.hpp"

class GenericIntegrator;

class Simulation : public Tevo {
 public:
  // Takes over `integrator`; an empty one raises TevoException.
  explicit Simulation(std::shared_ptr<GenericIntegrator> integrator);
  ~Simulation() override;

  // Fills the stages and the solution time (seconds spent in the
  // integration); the optimizer part and the histories keep their values.
  // An integration that reports failure raises TevoException ("Simulation:
  // integration failed") instead of passing its truncated trajectories off
  // as a result; the catcher logs it.
  void run(TevoOutput::Output& output) override;

 private:
  std::shared_ptr<GenericIntegrator> integrator;
};
