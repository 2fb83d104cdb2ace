#pragma once

// Turns the public input (UserInput::Input) into the validated internal
// records (FactoryInput::Input) from which the run factory builds a
// simulation or an optimization.
//
// Every rule the conversion enforces raises its own InputException subclass
// (input_conversion/InputRuleExceptions.hpp); a public enum value outside
// its table raises EnumException (records/EnumException.hpp). Nothing is
// caught inside the converter: the first failure ends the conversion and the
// caller reports it. Warnings go to the converter's logger on channel 0.
//
// A converter keeps no state between its operations; a caller makes one,
// hands it its logger, converts once and drops it. Every operation is
// virtual so that a test or a caller can replace a single step.

#include <memory>
#include <string>
#include <vector>

#include "core/TevoObject.hpp"
#include "input_conversion/FactoryInput.hpp"
#include "integrators/IntegratorTypes.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"
#include "metadata/optimizer/FactoryInputConstraint.hpp"
#include "tevo/UserInput.hpp"

class GenericEso;

class InputConverter : public TevoObject {
 public:
  InputConverter() = default;

  // ---- Rules that span a stage's parameters, constraints, objective and
  // model. Each raises the exception of its rule at the first offending
  // element, in element order, and returns normally otherwise.

  // DefinedConstraintForParameterException(index) for a constraint on the
  // variable of one of the stage's controls (initial values are not
  // compared); the name lookup's own exceptions for an empty or unknown name.
  virtual void checkConstraintsAgainstParameters(
      const std::vector<UserInput::ConstraintInput>& constraints,
      const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model);
  // DefinedParameterTwiceException(name) when two parameters share a name.
  virtual void checkParameterNamesUnique(const std::vector<UserInput::ParameterInput>& parameters);
  // DefinedConstraintForObjectiveException when a constraint names the
  // objective's variable.
  virtual void checkObjectiveNotConstrained(
      const std::vector<UserInput::ConstraintInput>& constraints,
      const UserInput::ConstraintInput& objective);
  // For an ENDPOINT constraint (other types return at once) on an algebraic
  // variable c of the stage's model: EndpointConstraintDirectlyDependsOnControlException
  // when c is computed by the algebraic equations from the stage's
  // full-sensitivity controls and no differential state. What c depends on
  // is read from the block-triangular (Dulmage-Mendelsohn) decomposition of
  // the algebraic equations over the algebraic variables: c's block and
  // every block it draws on, with the inputs (differential states,
  // parameters) that their equations contain.
  virtual void checkDirectControlDependence(const UserInput::ConstraintInput& constraint,
                                            const FactoryInput::IntegratorMetaDataInput& stage);
  // ExplicitPlotGridNotInBoundsException for a value outside [0, 1] (a NaN
  // included), else ExplicitPlotGridNotOrderedException for a value not
  // above its predecessor; the bound test of a value comes first. Returns
  // the number of values.
  virtual unsigned checkExplicitPlotGrid(const std::vector<double>& points);

  // ---- Variable names of a model and the constraint times.

  // names := the model's variable names; position = variable index (states,
  // then parameters).
  virtual void getVariableNames(std::vector<std::string>& names,
                                const std::shared_ptr<GenericEso>& model);
  // The position of the first entry equal to `name` (exact, case-sensitive).
  // MissingVariableNameException for an empty name, VariableNotFoundException
  // when there is none.
  virtual int getVariableIndex(const std::vector<std::string>& names, const std::string& name);
  // The distinct time points of the POINT constraints, ascending.
  // TimePointNotAllowedException for one outside [0, 1] or not a number.
  virtual std::vector<double> getPointConstraintTimes(
      const std::vector<UserInput::ConstraintInput>& constraints);

  // The stage grid in normalised stage time, ascending: every grid point of
  // every control (pcresolution sub-steps included) over the stage duration,
  // joined with the user grid. It is the grid on which the metadata records
  // the stage and the constraint factory expands path constraints.
  virtual std::vector<double> getStageGridPoints(
      const FactoryInput::IntegratorMetaDataInput& stage);

  // ---- Parameters and grids.

  // PIECEWISE_CONSTANT -> 1, PIECEWISE_LINEAR -> 2.
  virtual int convertApproximationType(UserInput::ParameterGridInput::ApproximationType type);
  // One grid of a parameter whose bounds are lowerBound and upperBound:
  // time points (given, or numIntervals uniform ones), per-point bounds,
  // values (given, or the middle of the bounds), adaptation settings.
  // NoGridDefinedException, WrongGridStructureException,
  // WrongNumberOfParameterBoundValuesDefinedException and
  // WrongNumberOfParameterValuesDefinedException for a grid that breaks
  // their rules.
  virtual FactoryInput::ParameterizationGridInput createParameterizationGridInput(
      const UserInput::ParameterGridInput& grid, double lowerBound, double upperBound);
  // FULL -> 2, FRACTIONAL -> 1, NO -> 0 (the public order reversed).
  virtual int convertSensitivityType(UserInput::ParameterInput::ParameterSensitivityType type);
  // INITIAL -> 0, PROFILE -> 1, DURATION -> 3, TIME_INVARIANT -> 4.
  virtual int convertParameterType(UserInput::ParameterInput::ParameterType type);
  // As createParameterInput; TypeOfDurationParameterNotSetToDURATIONExeption
  // unless the parameter is declared DURATION.
  virtual FactoryInput::ParameterInput createDurationParameterInput(
      const UserInput::ParameterInput& parameter);
  // The parameter with its grids. Equal bounds with FULL sensitivities
  // become FRACTIONAL, with a warning. A rule broken by a grid reaches the
  // caller as a plain InputException "For parameter: " + name + "\n" + the
  // rule's message.
  virtual FactoryInput::ParameterInput createParameterInput(
      const UserInput::ParameterInput& parameter);

  // ---- Codes of the run and of the integrator.

  // MULTIPLE_SHOOTING -> 1 (multiple-shooting mapping), the other modes -> 0.
  virtual int convertMappingType(UserInput::Input::RunningMode mode);
  virtual IntegrationOrder convertIntegrationOrder(
      UserInput::IntegratorInput::IntegrationOrder order);
  virtual IntegratorType convertIntegratorType(UserInput::IntegratorInput::IntegratorType type);
  virtual LumoSensitivityStrategy convertSensitivityStrategy(
      UserInput::IntegratorInput::LumoSensitivityStrategy strategy);
  // CMINPACK -> 0; NLEQ1S is refused as not supported.
  virtual int convertNonLinearSolverType(UserInput::NonLinearSolverInput::SolverType type);
  // KLU -> 0; MA28 is refused as not supported.
  virtual int convertLinearSolverType(UserInput::LinearSolverInput::SolverType type);
  // NO 0, FULL 1, BLOCK 2, FMI 3.
  virtual int convertDaeInitializationType(
      UserInput::DaeInitializationInput::DaeInitializationType type);

  // ---- Constraints.

  // PATH 0, POINT 1, ENDPOINT 2, MULTIPLE_SHOOTING 3 (FactoryInput::ConstraintType).
  virtual int convertConstraintType(UserInput::ConstraintInput::ConstraintType type);
  // One copy of the record per grid point after the first, timed at its
  // point; everything else copied unchanged. No points: no copies.
  virtual std::vector<FactoryInput::ConstraintInput> expandPathConstraint(
      FactoryInput::ConstraintInput constraint, const std::vector<double>& gridPoints);
  // The constraint on the model's variable of its name, checked:
  // TimePointNotAllowedException for a time outside [0, 1] or not a number;
  // a multiplier vector on a PATH constraint must have one entry fewer than
  // the stage grid has points (WrongNumberOfLagrangeMultipliersException),
  // on a POINT or ENDPOINT constraint none
  // (LagrangeMultiplierVectorForNonPathConstraintDefinedException).
  virtual FactoryInput::ConstraintInput createConstraintInput(
      const UserInput::ConstraintInput& constraint,
      const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model);
  // One record per constraint, in order.
  virtual std::vector<FactoryInput::ConstraintInput> createConstraintInputs(
      const std::vector<UserInput::ConstraintInput>& constraints,
      const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model);
  // In place: a later record on the same variable at exactly the same time
  // is folded into the earlier one, which takes the larger lower and the
  // smaller upper bound and keeps everything else; the order of the rest
  // stays.
  virtual void mergeDuplicateConstraints(std::vector<FactoryInput::ConstraintInput>& constraints);

  // ---- Optimizer and adaptation settings.

  // The number of the public OptimizerType (0 to 8).
  virtual int convertOptimizerType(UserInput::OptimizerInput::OptimizerType type);
  // The adaptation settings of a converted grid; the bounds are those of the
  // whole parameter. Only the part of the chosen refinement is filled, with
  // the grid's approximation.
  virtual FactoryInput::AdaptationInput createAdaptationInput(
      const UserInput::AdaptationInput& adaptation, FactoryInput::ParameterizationGridInput grid,
      double lowerBound, double upperBound);
  virtual FactoryInput::WaveletAdaptationInput createWaveletAdaptationInput(
      const UserInput::WaveletAdaptationInput& wavelet, double lowerBound, double upperBound);
  // The number of the public AdaptiveStrategy (0 to 3).
  virtual int convertAdaptiveStrategy(UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy);
};
