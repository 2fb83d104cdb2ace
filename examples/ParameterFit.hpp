// Fitting rate constants to measurements with what Tevo has: the input of
// the fit of examples/ParameterFit.cpp, on the model of models/Reactions.cpp
// (A -> B -> C with the constants k1, k2 carried as states and the squared
// residual r of the species against the measured values mA, mB, mC).
//
// Each experiment becomes a chain of stages, one per measurement interval:
// a stage runs from one measurement time to the next, holds the values
// measured at its end as fixed parameters, and its objective is r at its
// end. The problem's objective, the sum of the stages' objectives, is then
// the sum of the squared residuals at every measurement. The constants are
// free INITIAL parameters of the first stage (start values of the states k1
// and k2, whose derivative is 0), handed on to every later stage by the
// mappings; the first stage of each later experiment sets its own start of
// the species and takes only the constants over.
//
// The part between the two "README" lines is quoted in README.md (section
// "Fitting parameters to measurements"); the test
// Examples.ReadmeQuotesTheFitExample keeps the two the same.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <tevo/Tevo.hpp>

namespace parameter_fit {

// One experiment: where the species start, and what was measured (A, B, C)
// at each time (hours, ascending).
struct Experiment {
  std::array<double, 3> start;
  std::vector<double> times;
  std::vector<std::array<double, 3>> measured;
};

// Two experiments, measured at 0.5 to 8 hours: the first starts with pure
// A, the second with A and B.
inline std::vector<Experiment> experiments() {
  return {{{1.0, 0.0, 0.0},
           {0.5, 1.0, 2.0, 4.0, 6.0, 8.0},
           {{0.8491, 0.1531, -0.0022},
            {0.7138, 0.2691, 0.0172},
            {0.5009, 0.4314, 0.0678},
            {0.2440, 0.5593, 0.1967},
            {0.1143, 0.5535, 0.3322},
            {0.0508, 0.4959, 0.4532}}},
          {{0.4, 0.6, 0.0},
           {0.5, 1.0, 2.0, 4.0, 6.0, 8.0},
           {{0.3262, 0.6346, 0.0391},
            {0.2764, 0.6531, 0.0705},
            {0.1998, 0.6565, 0.1436},
            {0.1059, 0.6000, 0.2940},
            {0.0590, 0.5092, 0.4319},
            {0.0323, 0.4166, 0.5512}}}};
}

// The least-squares optimum of these data: the constants (1/h) and the
// least sum of squares, for the program's check (the test
// ParameterFitExample.* computes them independently).
constexpr double kOptimumK1 = 0.3482194233;
constexpr double kOptimumK2 = 0.1203322683;
constexpr double kLeastSquares = 0.001771909533;

// A parameter held at `value`: no decision variable, no sensitivities.
inline UserInput::ParameterInput fixedValue(const std::string& name,
                                            UserInput::ParameterInput::ParameterType type,
                                            double value) {
  UserInput::ParameterInput parameter;
  parameter.name = name;
  parameter.paramType = type;
  parameter.sensType = UserInput::ParameterInput::NO;
  parameter.value = value;
  return parameter;
}

// README: begin
UserInput::Input fitInput(const std::string& modelLibrary,
                          const std::vector<Experiment>& experiments) {
  using Parameter = UserInput::ParameterInput;
  UserInput::Input input;
  for (std::size_t e = 0; e < experiments.size(); ++e) {
    const Experiment& experiment = experiments[e];
    double previous = 0.0;
    for (std::size_t j = 0; j < experiment.times.size(); ++j) {
      // One stage per measurement interval, ending at the measurement.
      UserInput::StageInput stage;
      stage.eso.model = modelLibrary;
      stage.integrator.duration.value = experiment.times[j] - previous;  // hours
      previous = experiment.times[j];
      // What was measured at the stage's end.
      const char* const measuredNames[] = {"mA", "mB", "mC"};
      for (int i = 0; i < 3; ++i)
        stage.integrator.parameters.push_back(
            fixedValue(measuredNames[i], Parameter::TIME_INVARIANT, experiment.measured[j][i]));
      if (j == 0) {
        // The experiment's own start of the species.
        const char* const speciesNames[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i)
          stage.integrator.parameters.push_back(
              fixedValue(speciesNames[i], Parameter::INITIAL, experiment.start[i]));
      }
      if (e == 0 && j == 0) {
        // The constants (1/h): free start values of the states k1, k2.
        for (const char* name : {"k1", "k2"}) {
          Parameter rate;
          rate.name = name;
          rate.paramType = Parameter::INITIAL;  // sensType FULL: a decision variable
          rate.value = 0.1;                     // the start guess
          rate.lowerBound = 0.0;
          rate.upperBound = 10.0;
          stage.integrator.parameters.push_back(rate);
        }
      }
      // The squared residual at the measurement is the stage's objective.
      stage.optimizer.objective =
          UserInput::ConstraintInput("r", UserInput::ConstraintInput::ENDPOINT);
      if (j + 1 < experiment.times.size()) {
        stage.mapping.fullStateMapping = true;  // species and constants go on
      } else if (e + 1 < experiments.size()) {
        // The next experiment starts from its own species, with the constants.
        stage.mapping.stateNameMapping = {{"k1", "k1"}, {"k2", "k2"}};
      }
      input.stages.push_back(stage);
    }
  }
  // An optimization needs a constraint; one without bounds constrains nothing.
  input.stages.back().optimizer.constraints = {
      UserInput::ConstraintInput("C", UserInput::ConstraintInput::ENDPOINT)};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.integratorInput.order = UserInput::IntegratorInput::SECOND_REVERSE;  // exact Hessian
  input.integratorInput.integratorOptions = {{"relative tolerance", "1e-10"},
                                             {"absolute tolerance", "1e-10"}};
  return input;
}
// README: end

}  // namespace parameter_fit
