// A host program: the car x' = v, v' = u, with its control energy
// J' = u^2 / 2, driven for T = 2 by the control u = +1 on the first half and
// u = -1 on the second, simulated through runTevo and printed beside the
// analytic solution
//   t <= 1:  v(t) = t,      x(t) = t^2 / 2,
//   t >= 1:  v(t) = 2 - t,  x(t) = 1/2 + (t - 1) - (t - 1)^2 / 2,
//   J(t) = t / 2 (u^2 = 1 throughout),
// so at the end x(2) = 1, v(2) = 0 and J(2) = 1.
//
// Usage: tevo_example_car_simulation <model library>
// The model library is the compiled model of models/Car.cpp (libcar.so in
// the examples' build), or any model with the states x, v, J and the
// parameter u. Exits with 1 when the simulation departs from the analytic
// solution, along the way or at the end, by more than 1e-6.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <tevo/Tevo.hpp>

namespace {

constexpr double kDuration = 2.0;
// The integrator runs at tolerances of 1e-9 on values of order one; the
// solution is piecewise polynomial, so its error stays near those
// tolerances and 1e-6 leaves a wide margin.
constexpr double kTolerance = 1e-6;

double analyticX(double t) {
  return t <= 1.0 ? 0.5 * t * t : 0.5 + (t - 1.0) - 0.5 * (t - 1.0) * (t - 1.0);
}
double analyticV(double t) {
  return t <= 1.0 ? t : 2.0 - t;
}
double analyticJ(double t) {
  return 0.5 * t;
}

const UserOutput::StateOutput* stateNamed(const UserOutput::StageOutput& stage,
                                          const std::string& name) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name)
      return &state;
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
  stage.integrator.duration.value = kDuration;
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
  const UserOutput::StateOutput* J = stateNamed(result.stages[0], "J");
  if (x == nullptr || v == nullptr || J == nullptr) {
    std::fprintf(stderr, "the model has no states x, v and J\n");
    return 1;
  }
  const std::size_t points = x->grid.timePoints.size();
  if (points == 0 || v->grid.values.size() != points || J->grid.values.size() != points) {
    std::fprintf(stderr, "the simulation returned no trajectory\n");
    return 1;
  }

  std::printf("\n%8s %12s %12s %12s %12s %12s %12s\n", "t", "x", "x exact", "v", "v exact", "J",
              "J exact");
  double worst = 0.0;
  for (std::size_t k = 0; k < points; ++k) {
    const double t = x->grid.timePoints[k];
    std::printf("%8.3f %12.8f %12.8f %12.8f %12.8f %12.8f %12.8f\n", t, x->grid.values[k],
                analyticX(t), v->grid.values[k], analyticV(t), J->grid.values[k], analyticJ(t));
    worst = std::max({worst, std::fabs(x->grid.values[k] - analyticX(t)),
                      std::fabs(v->grid.values[k] - analyticV(t)),
                      std::fabs(J->grid.values[k] - analyticJ(t))});
  }

  // The end state, at the end of the stage: x(2) = 1, v(2) = 0, J(2) = 1.
  const double tEnd = x->grid.timePoints.back();
  const double xEnd = x->grid.values.back(), vEnd = v->grid.values.back(),
               JEnd = J->grid.values.back();
  const bool atEnd = std::fabs(tEnd - kDuration) <= kTolerance;
  const double endError = std::max({std::fabs(xEnd - 1.0), std::fabs(vEnd), std::fabs(JEnd - 1.0)});
  std::printf(
      "\nEnd state at t = %.6f: x = %.9f (exact 1), v = %.9f (exact 0), J = %.9f (exact 1)\n", tEnd,
      xEnd, vEnd, JEnd);
  std::printf("Largest deviation from the analytic solution: %.2e along the way, %.2e at the end\n",
              worst, endError);
  if (!atEnd)
    std::fprintf(stderr, "the trajectory ends at t = %g, not at t = %g\n", tEnd, kDuration);
  return atEnd && worst < kTolerance && endError < kTolerance ? 0 : 1;
}
