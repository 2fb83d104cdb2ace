// A host program: a chain of two stages, solved through runTevo with SLSQP.
//
// The car of models/Car.cpp (x' = v, v' = u, J' = u^2 / 2, all 0 at the
// start) accelerates for one time unit with a free control u, then coasts
// for one more with u held at 0, and must reach x >= 1 at the end of the
// second stage with the least control energy J. The first stage's end state
// is handed to the second by the full state mapping; only the second stage's
// objective counts, and J carries the first stage's energy over.
//
// Coasting, x(2) = x(1) + v(1) = int_0^1 (2 - t) u(t) dt. With u piecewise
// constant on N intervals of length h, u_i on the interval with midpoint
// m_i, x(2) = sum_i h (2 - m_i) u_i and J(2) = sum_i h u_i^2 / 2, so the
// optimum is u_i = lambda (2 - m_i), lambda = 1 / (h sum_i (2 - m_i)^2), and
// J(2) = lambda / 2: the program checks it against these numbers.
//
// The part between the two "README" lines is quoted in README.md (section
// "Chains of stages"); the test Examples.ReadmeQuotesTheChainExample keeps
// the two the same.
//
// Usage: tevo_example_two_stages <model library>
// The model library is the compiled model of models/Car.cpp (libcar.so in
// the examples' build), or any model with the states x, v, J and the
// parameter u. Exits with 1 when the optimum is not the one expected.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <tevo/Tevo.hpp>

namespace {

constexpr unsigned kIntervals = 10;
// SLSQP stops when the objective changes by less than 1e-8 relatively; the
// integration of this piecewise polynomial problem is exact to round-off.
// The controls, of order 1, are known to the square root of the objective's
// accuracy at worst.
constexpr double kTolerance = 1e-6;
constexpr double kControlTolerance = 1e-4;

// The state `name` of `stage` at its end, or at its start.
double stateValue(const UserOutput::StageOutput& stage, const std::string& name, bool atEnd) {
  for (const UserOutput::StateOutput& state : stage.integrator.states)
    if (state.name == name && !state.grid.values.empty())
      return atEnd ? state.grid.values.back() : state.grid.values.front();
  return NAN;
}

UserInput::Input twoStages(const std::string& modelLibrary) {
  // README: begin
  // Stage 1: one time unit, u free on 10 intervals.
  UserInput::StageInput accelerate;
  accelerate.eso.model = modelLibrary;
  accelerate.integrator.duration.value = 1.0;
  UserInput::ParameterInput u;
  u.name = "u";
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  u.grids.emplace_back(10, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  accelerate.integrator.parameters = {u};
  accelerate.mapping.fullStateMapping = true;  // x, v, J go on to stage 2
  accelerate.treatObjective = false;           // stage 1 has no objective

  // Stage 2: one time unit, u held at 0 (no decision variable, no
  // sensitivities), x(end) >= 1, least J(end).
  UserInput::StageInput coast;
  coast.eso.model = modelLibrary;
  coast.integrator.duration.value = 1.0;
  UserInput::ParameterInput off;
  off.name = "u";
  off.paramType = UserInput::ParameterInput::TIME_INVARIANT;
  off.sensType = UserInput::ParameterInput::NO;
  off.value = 0.0;
  coast.integrator.parameters = {off};
  UserInput::ConstraintInput reach("x", UserInput::ConstraintInput::ENDPOINT);
  reach.lowerBound = 1.0;
  coast.optimizer.constraints = {reach};
  coast.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);

  UserInput::Input input;
  input.stages = {accelerate, coast};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
  // README: end
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model library>\n", argv[0]);
    return 2;
  }
  const UserOutput::Output result = runTevo(twoStages(argv[1]));
  if (result.stages.size() != 2) {
    std::fprintf(stderr, "the optimization did not run\n");
    return 1;
  }

  // The optimum of the discretised problem.
  const double h = 1.0 / kIntervals;
  double sum = 0.0;
  for (unsigned i = 0; i < kIntervals; ++i) {
    const double m = (i + 0.5) * h;
    sum += h * (2.0 - m) * (2.0 - m);
  }
  const double lambda = 1.0 / sum;
  const double optimum = 0.5 * lambda;

  const UserOutput::StageOutput& first = result.stages[0];
  const UserOutput::StageOutput& second = result.stages[1];
  double worstControl = 0.0;
  for (const UserOutput::ParameterOutput& parameter : first.integrator.parameters) {
    if (parameter.name != "u" || parameter.grids.empty())
      continue;
    const std::vector<double>& values = parameter.grids[0].values;
    for (std::size_t i = 0; i < values.size(); ++i)
      worstControl = std::max(worstControl, std::fabs(values[i] - lambda * (2.0 - (i + 0.5) * h)));
  }
  double handedOver = 0.0;  // the second stage starts where the first ends
  for (const char* name : {"x", "v", "J"})
    handedOver = std::max(
        handedOver, std::fabs(stateValue(second, name, false) - stateValue(first, name, true)));
  const double J = stateValue(second, "J", true);
  const double x = stateValue(second, "x", true);
  std::printf("J(2) = %.10f (optimum %.10f), x(2) = %.10f, largest control error %.2e\n", J,
              optimum, x, worstControl);
  const bool ok = result.optimizerOutput.resultFlag == UserOutput::OptimizerOutput::OK &&
                  std::fabs(J - optimum) <= kTolerance * optimum && x >= 1.0 - kTolerance &&
                  worstControl <= kControlTolerance && handedOver == 0.0;
  if (!ok)
    std::fprintf(stderr, "the optimum is not the one expected\n");
  return ok ? 0 : 1;
}
