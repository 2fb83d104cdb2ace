// The value checks of the input conversion: sizes that follow from one
// input value, values that must be finite numbers, bounds that must be
// numbers and in order, integrator options that must be readable. Each check
// raises the input-rule exception of its kind (InputRuleExceptions.hpp)
// naming the field as the host writes it, the value and what the field
// allows, or returns normally.
//
// The size checks run before anything is sized by the value they check; the
// checks of the integrator settings run before any model is loaded.
#pragma once

#include <memory>

#include "tevo/UserInput.hpp"

class Logger;

namespace input_checks {

// The intervals of a grid, its pcresolution sub-steps counted: numIntervals
// when the grid gives no time points, else the time points less one, times
// pcresolution when that is above 1.
unsigned long long gridIntervalCount(const UserInput::ParameterGridInput& grid);
// The values of a grid, each a parameter of the control: one per interval
// (sub-steps not counted) when piecewise constant, one per point when
// piecewise linear.
unsigned long long gridValueCount(const UserInput::ParameterGridInput& grid);
// The intervals of a grid, its pcresolution sub-steps counted, at most
// UserInput::Limits::kMaxGridIntervals. The message names the field the
// host gave: timePoints when it is not empty, else numIntervals.
void checkGridSize(const UserInput::ParameterGridInput& grid);
// The finest wavelet level at most UserInput::Limits::kMaxWaveletRefinementLevel.
void checkWaveletLevel(const UserInput::WaveletAdaptationInput& wavelet);
// The plot grid resolution at most UserInput::Limits::kMaxPlotGridResolution.
void checkPlotGridResolution(unsigned resolution);
// numOfIntermPoints at most UserInput::Limits::kMaxIntermediatePoints.
void checkIntermediatePoints(const UserInput::AdaptationOptionsInput& adaptation);

// A parameter's numbers, read from the public record once its grids are
// converted: bounds (of the parameter and per grid point) that are numbers,
// in order where they bound a decision variable (sensitivity type FULL);
// the value of an initial value or time-invariant parameter and every grid
// value finite. The stage duration's value has its own rule in the stage
// conversion. The message names the parameter first, as the parameter's
// other rules do (parameterRuleBroken); bounds in the wrong order raise
// ParameterBoundsReversedException with that message, to which the stage
// loop adds the parameter's place.
void checkParameterNumbers(const UserInput::ParameterInput& parameter);
// A constraint's bounds are numbers and in order; the message names the
// constrained variable first (constraintRuleBroken).
void checkConstraintBounds(const UserInput::ConstraintInput& constraint);
// The total end time's bounds are numbers and in order.
void checkTotalEndTime(const UserInput::Input& input);

// The stage duration's value is a finite number; the message names the
// duration parameter first.
void checkStageDuration(const UserInput::ParameterInput& duration);
// The scaling of a free stage duration (a decision variable: sensType FULL,
// bounds apart) obeys the rule of every other decision variable's scaling:
// an upperScaling that is given is a finite number, a lowerScaling read
// with it is one too, and the range of the two (upperScaling, less
// lowerScaling where that differs) is a finite number other than 0. The
// message names the duration parameter first.
void checkFreeDurationScaling(const UserInput::ParameterInput& duration);
// The FMU tolerance of an FMU stage is a finite number, 0 or greater.
void checkFmuTolerance(const UserInput::EsoInput& eso);
// The Lumo step-control constants that are set are finite and greater than 0.
void checkLumoStepControl(const UserInput::LumoStepControlInput& stepControl);
// The tolerances of the consistent initialization are finite, 0 or greater.
void checkDaeInitialization(const UserInput::DaeInitializationInput& daeInit);
// The options of the chosen integrator (LUMO or IDAS) are read as that
// integrator reads them, so that a value it cannot take is refused now;
// every option name it does not know is reported on `logger`'s channel 0 at
// level 3, with the names it knows, and otherwise ignored.
void checkIntegratorOptions(const UserInput::IntegratorInput& integrator,
                            const std::shared_ptr<Logger>& logger);

// Settings that a NaN would silently switch off (no comparison with a NaN
// holds): each must be a number. An infinity keeps its meaning (a tolerance
// that every violation meets, no coefficient kept, no interval bisected).
// The tolerance of the intermediate constraint check.
void checkIntermediateTolerance(const UserInput::AdaptationOptionsInput& adaptation);
// The wavelet refinement's etres and epsilon.
void checkWaveletThresholds(const UserInput::WaveletAdaptationInput& wavelet);
// The switching-function refinement's includeTol.
void checkSwitchingTolerance(const UserInput::SWAdaptationInput& switching);

// The texts of the input that reach the system as C strings (a file opens,
// a library loads, a folder is made) hold no NUL character, at which the
// system would end them: each stage's eso.model and eso.initialModel, every
// key and value of solverLibraryPaths, and the callback's path where files
// are asked for. A library key with a NUL would match no library and be
// ignored without a word. Raises NulCharacterException naming the field;
// runs before anything is loaded. (Names of model variables and option
// texts are read by the library itself: their own rules refuse a NUL.)
void checkNoNulCharacters(const UserInput::Input& input);

// The three factors of a custom objective are finite numbers: each weighs a
// term of the objective, and a NaN or an infinity there would reach the
// optimizer as an objective that is no number.
void checkCustomObjectiveFactors(const UserInput::CustomObjectiveInput& customObjective);

}  // namespace input_checks
