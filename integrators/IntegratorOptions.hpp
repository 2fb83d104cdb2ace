// Option records of the integrators and their readers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integrators/IntegratorTypes.hpp"

// What every Lumo integrator is built with. Tolerances are absolute and
// relative error weights of the states (w_i = rtol |y_i| + atol); the initial
// step size is in normalised time; a timeout of 0 or below means no limit.
struct LumoOptions {
  double initialStepSize = 1e-3;
  double absoluteTolerance = 1e-5;
  double relativeTolerance = 1e-5;
  double timeout = 0.0;  // seconds of wall-clock time per integrate call
  int integrationOrder = 0;  // 0/1 forward, 2 reverse, 3 second order; set by the creator
  std::optional<double> orderDependentDivisor;
  std::optional<double> orderIndependentDivisor;
  std::optional<double> orderDependentSafety;
  std::optional<double> orderIndependentSafety;
  LumoSensitivityStrategy sensitivityStrategy = FAST_SENSITIVITIES;
};

// What the IDAS adapter is built with.
struct IdasOptions {
  double relativeTolerance = 1e-6;
  double absoluteTolerance = 1e-6;
  int maxNumSteps = 100000;
  int maxNumStepsIC = 100;
  int sensMaxNonlinIters = 30;
  // The sensitivities take part in IDAS's error test: where the states are
  // flat (all zero at a start point) nothing else keeps the steps from
  // growing past what the sensitivities can follow. They are then states of
  // one IDAS system, and sensMethod does not apply.
  bool sensErrCon = true;
  // Their tolerances; empty: the states' tolerances. The absolute one holds
  // for every parameter's sensitivities.
  std::optional<double> sensitivityRelativeTolerance;
  std::optional<double> sensitivityAbsoluteTolerance;
  // How IDAS's sensitivity module corrects the sensitivities out of the
  // error test: together with the states (SIMULTANEOUS) or after them
  // (STAGGERED).
  enum SensitivityMethod { SIMULTANEOUS = 1, STAGGERED = 2 };
  int sensMethod = STAGGERED;
};

// The option names each integrator reads; a name outside its list is
// ignored by the integrator (the input conversion warns about it).
//
// Both readers drop the blanks around every option name and value before
// they read it, and refuse (IntegratorInputException "The integrator
// options '<a>' and '<b>' name the same option; give it once.") a map in
// which two names are one option once their blanks are gone. Messages show
// a value in quotes as the host wrote it.
const std::vector<std::string>& lumoOptionNames();
const std::vector<std::string>& idasOptionNames();

// Reads "initial stepsize", "absolute tolerance", "relative tolerance" and
// "timeout". Each present value must be a whole number text (blanks around
// it allowed, classic locale, parseFiniteNumber): the step size and the
// tolerances greater than 0, the timeout any number (0 or below: no limit).
// Else InputException "Invalid numeric Lumo option '<name>': '<value>'; expected
// <what the option needs>.". Unknown names are ignored.
LumoOptions readLumoOptions(const std::map<std::string, std::string>& options,
                            const std::optional<double>& orderDependentDivisor,
                            const std::optional<double>& orderIndependentDivisor,
                            const std::optional<double>& orderDependentSafety,
                            const std::optional<double>& orderIndependentSafety,
                            LumoSensitivityStrategy strategy);

// Reads, each a whole number text (as for Lumo) of 0 or greater:
//   "absolute tolerance", "relative tolerance"       of the states  1e-6
//   "sensitivity absolute tolerance",
//   "sensitivity relative tolerance"                  of the sensitivities
//                                                     in the error test;
//                                                     the states' by default
// and, each exactly one of two words:
//   "forward sensitivity method"  "simultaneous" or "staggered"  staggered
//                                 (checked always, acting only with the
//                                 error control off)
//   "sensitivity error control"   "on" or "off" (the sensitivities of
//                                 differential states take part in
//                                 the error test or not)           on
// Raises FalseOptionInputException for a value it cannot take, and
// IntegratorInputException when both tolerances of the states, or both of
// the sensitivities (each the states' where not given), are 0: every error
// is weighed by relative tolerance |value| + absolute tolerance. Unknown
// names are ignored.
IdasOptions readIdasOptions(const std::map<std::string, std::string>& options);
