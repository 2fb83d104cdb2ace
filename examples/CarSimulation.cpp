// A host program: the car x' = v, v' = u driven for T = 2 by the control
// u = +1 on the first half and u = -1 on the second, simulated through
// runTevo and printed beside the analytic solution
//   t <= 1:  v(t) = t,      x(t) = t^2 / 2,
//   t >= 1:  v(t) = 2 - t,  x(t) = 1/2 + (t - 1) - (t - 1)^2 / 2,
// so x(2) = 1 and v(2) = 0.
//
// Usage: tevo_example_car_simulation <model library>
// The model library is a compiled model with the states x, v and the
// parameter u (the model kit's car). Exits with 1 when the simulation departs
// from the analytic solution by more than 1e-6.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <tevo/Tevo.hpp>

namespace {

double analyticX(double t) {
  return t <= 1.0 ? 0.5 * t * t : 0.5 + (t - 1.0) - 0.5 * (t - 1.0) * (t - 1.0);
}
double analyticV(double t) {
  return t <= 1.0 ? t : 2.0 - t;
}

const UserOutput::StateOutput* stateNamed(const UserOutput::StageOutput& stage,
                                          const std::string& name) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name) return &state;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model library>\n", argv[0]);
    return 2;
  }

  UserInput::StageInput stage;
  stage.eso.model = argv[1];
  stage.integrator.duration.value = 2.0;
  stage.integrator.plotGridResolution = 8;
  UserInput::ParameterInput u;
  u.name = "u";
  u.grids.emplace_back(2, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  u.grids[0].values = {1.0, -1.0};
  stage.integrator.parameters = {u};

  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SIMULATION;
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-9"},
                                             {"relative tolerance", "1e-9"}};

  const UserOutput::Output result = runTevo(input);
  if (result.stages.empty()) {
    std::fprintf(stderr, "the simulation failed\n");
    return 1;
  }
  const UserOutput::StateOutput* x = stateNamed(result.stages[0], "x");
  const UserOutput::StateOutput* v = stateNamed(result.stages[0], "v");
  if (x == nullptr || v == nullptr) {
    std::fprintf(stderr, "the model has no states x and v\n");
    return 1;
  }

  std::printf("\n%8s %12s %12s %12s %12s\n", "t", "x", "x exact", "v", "v exact");
  double worst = 0.0;
  for (std::size_t k = 0; k < x->grid.timePoints.size(); ++k) {
    const double t = x->grid.timePoints[k];
    std::printf("%8.3f %12.8f %12.8f %12.8f %12.8f\n", t, x->grid.values[k], analyticX(t),
                v->grid.values[k], analyticV(t));
    worst = std::max({worst, std::fabs(x->grid.values[k] - analyticX(t)),
                      std::fabs(v->grid.values[k] - analyticV(t))});
  }
  std::printf("\nLargest deviation from the analytic solution: %.2e\n", worst);
  return worst < 1e-6 ? 0 : 1;
}
