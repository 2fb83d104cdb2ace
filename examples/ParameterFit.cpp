// A host program: rate constants fitted to measurements through runTevo.
//
// The model of models/Reactions.cpp (A -> B -> C, first order, the
// constants k1 and k2 in 1/h) is fitted to two experiments measured at six
// times each (ParameterFit.hpp): each experiment a chain of stages, one per
// measurement interval, each stage's objective the squared residual at its
// measurement, the constants free start values handed on by the mappings.
// IPOPT solves it with the exact Hessian (integration order
// SECOND_REVERSE) on the Lumo integrator.
//
// The program prints the constants and the least sum of squares and fails
// when they are not the least-squares optimum of the data, which the test
// ParameterFitExample.* (tests/driver) computes independently from the
// closed-form solution, and reaches with IPOPT and SLSQP on Lumo and IDAS.
//
// Usage: tevo_example_parameter_fit <model library>
// The model library is the compiled model of models/Reactions.cpp
// (libreactions.so in the examples' build). Exits with 1 when the optimum is
// not the one expected.

#include <cmath>
#include <cstdio>
#include <string>

#include "ParameterFit.hpp"

namespace {

// Relative: IPOPT stops at its tol of 1e-8 on an integration at 1e-10, and
// the constants of a least-squares optimum are known to far less than the
// sum of squares, which changes only to second order around it.
constexpr double kConstantTolerance = 1e-5;
constexpr double kObjectiveTolerance = 1e-6;

// The value of the INITIAL parameter `name` of the first stage at the
// optimum.
double fitted(const UserOutput::Output& result, const std::string& name) {
  for (const UserOutput::ParameterOutput& parameter : result.stages.front().integrator.parameters)
    if (parameter.name == name && parameter.paramType == UserOutput::ParameterOutput::INITIAL)
      return parameter.value;
  return NAN;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model library>\n", argv[0]);
    return 2;
  }
  UserInput::Input input = parameter_fit::fitInput(argv[1], parameter_fit::experiments());
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}};
  const UserOutput::Output result = runTevo(input);
  if (result.stages.empty()) {
    std::fprintf(stderr, "the fit did not run\n");
    return 1;
  }
  const double k1 = fitted(result, "k1"), k2 = fitted(result, "k2");
  const double leastSquares = result.optimizerOutput.objVal;
  std::printf("k1 = %.8f 1/h, k2 = %.8f 1/h, sum of squares %.10f\n", k1, k2, leastSquares);
  using namespace parameter_fit;
  const bool ok = result.optimizerOutput.resultFlag == UserOutput::OptimizerOutput::OK &&
                  std::fabs(k1 - kOptimumK1) <= kConstantTolerance * kOptimumK1 &&
                  std::fabs(k2 - kOptimumK2) <= kConstantTolerance * kOptimumK2 &&
                  std::fabs(leastSquares - kLeastSquares) <= kObjectiveTolerance * kLeastSquares;
  if (!ok)
    std::fprintf(stderr, "the optimum is not the one expected (k1 = %.8f, k2 = %.8f, %.10f)\n",
                 kOptimumK1, kOptimumK2, kLeastSquares);
  return ok ? 0 : 1;
}
