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
#include "input_conversion/InputTotals.hpp"
#include "input_conversion/ShootingJoins.hpp"
#include "integrators/IntegratorTypes.hpp"
#include "metadata/integrator/FactoryInputAdaptation.hpp"
#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"
#include "metadata/optimizer/FactoryInputConstraint.hpp"
#include "metadata/optimizer/FactoryInputOptimizerMetaData.hpp"
#include "model/DeclaredStructure.hpp"
#include "model/factory/EsoInput.hpp"
#include "optimizers/FactoryInputOptimizer.hpp"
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

  // ---- Models.

  // The stage's model record: MissingModelNameException for an empty model
  // name; InputException "The model type MAVO2 is not supported." for MAVO2,
  // for which nothing can be built; EnumException for a type outside EsoType.
  // The FMU tolerance is kept for FMUs only (0.0 otherwise), and must then be
  // a finite number, 0 or greater.
  virtual FactoryInput::EsoInput createEsoInput(const UserInput::EsoInput& eso);
  // Loads the model of `eso` (loadEsoWithRetry, input_conversion/ModelLoading.hpp),
  // from the pause stream of second-order runs when `order` is SECOND_REVERSE;
  // an FMU hands the structure it declares to `check` before it builds it.
  virtual std::shared_ptr<GenericEso> loadEso(const FactoryInput::EsoInput& eso,
                                              UserInput::IntegratorInput::IntegrationOrder order,
                                              const DeclaredStructureCheck& check);

  // ---- Parameters and grids.

  // PIECEWISE_CONSTANT -> 1, PIECEWISE_LINEAR -> 2.
  virtual int convertApproximationType(UserInput::ParameterGridInput::ApproximationType type);
  // One grid of a parameter whose bounds are lowerBound and upperBound:
  // time points (given, or numIntervals uniform ones), per-point bounds,
  // values (given, or the middle of the bounds), adaptation settings.
  // NoGridDefinedException, WrongGridStructureException,
  // WrongNumberOfParameterBoundValuesDefinedException and
  // WrongNumberOfParameterValuesDefinedException for a grid that breaks
  // their rules; InputValueOutOfRangeException, before anything is sized by
  // it, for a grid beyond UserInput::Limits (input_conversion/InputValueChecks.hpp).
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
  // become FRACTIONAL (the stage conversion warns, naming the stage). A rule
  // broken by a grid reaches the caller as a plain InputException "For
  // parameter: " + name + "\n" + the rule's message, and so does a bound that
  // is no number and a value read by the integration that is not finite
  // (input_checks::checkParameterNumbers); bounds of a decision variable in
  // the wrong order raise ParameterBoundsReversedException with that text.
  virtual FactoryInput::ParameterInput createParameterInput(
      const UserInput::ParameterInput& parameter);

  // ---- Codes of the run and of the integrator.

  // MULTIPLE_SHOOTING -> 1 (multiple-shooting mapping), the other modes -> 0.
  virtual int convertMappingType(UserInput::Input::RunningMode mode);

  // ---- The integrator side: stages, their models, the mappings between
  // them, the integrator settings.

  // The boundary from `earlier` to `later`, of the type of `mode`. Full-state
  // mapping: every state onto itself and every equation onto itself, which
  // needs models of equal state and equation counts
  // (IncompatibleStagesForFullStateMappingException). Otherwise one entry per
  // pair of stateNameMapping, looked up by name in the two models (the
  // lookup's exceptions for empty or unknown names), with the equations that
  // determine the two variables.
  virtual FactoryInput::MappingInput createMappingInput(
      UserInput::Input::RunningMode mode, const UserInput::MappingInput& mapping,
      const FactoryInput::IntegratorMetaDataInput& earlier,
      const FactoryInput::IntegratorMetaDataInput& later);
  // One record per boundary: mapping i joins stage i to stage i + 1. A
  // mapped name a model lacks raises VariableNotFoundException with the
  // facts of unknown_variable::inMapping. Then the warnings of
  // mapping_warnings::report, in every mode: multiple shooting joins what the
  // mappings hand over, as single shooting starts the later stages.
  virtual std::vector<FactoryInput::MappingInput> createMappingInputs(
      UserInput::Input::RunningMode mode,
      const std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
      const std::vector<UserInput::StageInput>& userStages);
  virtual IntegrationOrder convertIntegrationOrder(
      UserInput::IntegratorInput::IntegrationOrder order);
  virtual IntegratorType convertIntegratorType(UserInput::IntegratorInput::IntegratorType type);
  virtual LumoSensitivityStrategy convertSensitivityStrategy(
      UserInput::IntegratorInput::LumoSensitivityStrategy strategy);
  // One stage over its loaded model: the duration (finite and greater than
  // 0), the plot grid (checked; resolution 0 and resolutions beyond
  // UserInput::Limits refused, above 10000 a warning), the
  // parameters sorted into initial values and controls. A control's last
  // grid lasts what the stage duration leaves after its other grids, and
  // every grid must last longer than 0; a time-invariant parameter becomes a
  // control on one piecewise-constant grid over the stage; a parameter
  // declared DURATION in the list is dropped. Every parameter's grids are
  // converted, and so checked, also where they are dropped afterwards. A
  // duration rule broken reads "For parameter: " + name + "\n" + the rule.
  virtual FactoryInput::IntegratorMetaDataInput createIntegratorStageInput(
      const UserInput::IntegratorStageInput& stage, const std::shared_ptr<GenericEso>& model);
  // The stage container: one stage record per stage, each over its model,
  // and the mappings between them. The last stage must define no mapping
  // (LastStageHasMappingDefinedException), every model record must be valid
  // (createEsoInput); both are checked before any model is loaded. A stage
  // whose esoPtr holds a model built from exactly this model record
  // (model, initial model, type, FMU tolerance: the model's stamp) on the
  // calling thread reuses it, brought back to the point it was loaded at
  // (GenericEso::restoreStartValues); otherwise the model is loaded and
  // stored in esoPtr, through the constant record: esoPtr is the input's
  // model cache. A parameter's bounds in the wrong order raise
  // ParameterBoundsReversedException naming its stage and field; a parameter
  // pinned by equal bounds (FULL sensitivities turned FRACTIONAL) is warned
  // about on channel 0 at level 2 (stage_facts::pinnedParameterWarning).
  // Copies of an input share their cached models, and a model must not be
  // evaluated by two threads at once: hence the thread. A parameter name a
  // stage's model lacks raises VariableNotFoundException with the facts of
  // unknown_variable::inParameters.
  virtual FactoryInput::IntegratorMetaDataInput createIntegratorMetaDataInput(
      UserInput::Input::RunningMode mode, UserInput::IntegratorInput::IntegrationOrder order,
      const UserInput::Input& input);
  // CMINPACK -> 0; NLEQ1S is refused as not supported.
  virtual int convertNonLinearSolverType(UserInput::NonLinearSolverInput::SolverType type);
  // KLU -> 0; MA28 is refused as not supported.
  virtual int convertLinearSolverType(UserInput::LinearSolverInput::SolverType type);
  virtual int createLinearSolverInput(const UserInput::LinearSolverInput& solver);
  virtual FactoryInput::NonLinearSolverInput createNonLinearSolverInput(
      const UserInput::NonLinearSolverInput& solver);
  // NO 0, FULL 1, BLOCK 2, FMI 3.
  virtual int convertDaeInitializationType(
      UserInput::DaeInitializationInput::DaeInitializationType type);
  virtual FactoryInput::DaeInitializationInput createDaeInitializationInput(
      const UserInput::DaeInitializationInput& daeInit);
  // The integrator settings with the stage container (which loads the
  // models). InputException for an input without stages and for the
  // integrator type LIMEX, for which nothing can be built; the chosen
  // integrator's options read as it reads them (an unknown name is reported
  // on channel 0 at level 3), the step-control constants and the
  // initialization tolerances checked; all before any model is loaded.
  virtual FactoryInput::IntegratorInput createIntegratorInput(
      UserInput::Input::RunningMode mode, const UserInput::IntegratorInput& integrator,
      const UserInput::Input& input);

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
  // One record per constraint, in order; a constraint whose bounds are no
  // number or in the wrong order is refused ("For constraint: " + name + "\n"
  // + the rule).
  virtual std::vector<FactoryInput::ConstraintInput> createConstraintInputs(
      const std::vector<UserInput::ConstraintInput>& constraints,
      const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model);
  // In place: a later record on the same variable at exactly the same time
  // is folded into the earlier one, which takes the larger lower and the
  // smaller upper bound and keeps everything else; the order of the rest
  // stays.
  virtual void mergeDuplicateConstraints(std::vector<FactoryInput::ConstraintInput>& constraints);

  // ---- The optimizer side: custom objectives, stages, settings.

  // The custom objective of a stage (input_conversion/CustomObjectiveConversion.hpp
  // has the penalty callables): the factors; when the penalty factor is set
  // (not 0.0), one surrogate record per surrogate penalty function, their
  // distinct requests and their sum; when the state-penalty factor is set,
  // the same for the surrogate state-penalty functions, on the points at
  // which the stage is sampled. Refused: a factor that is not finite, a
  // state penalty at a time that is not sampled, a term whose matrix or
  // vectors do not have n rows and values or whose numbers are not all
  // finite, a state-penalty term on a name that is no state of the model
  // (VariableNotFoundException); and, for penalties on control grids,
  // structure detection on the stage, a name that is no model variable
  // (VariableNotFoundException) or no control of the stage, an adaptively
  // refined grid, a grid index out of range, a grid size other than n.
  virtual FactoryInput::CustomObjectiveInput createCustomObjectiveInput(
      const UserInput::CustomObjectiveInput& customObjective,
      const UserInput::StructureDetectionInput& structureDetection,
      const FactoryInput::IntegratorMetaDataInput& stage);
  // One stage: its user grid becomes the times of its point constraints
  // (in `integratorStage`, which the integrator of the optimization then
  // records), the rule checks, the constraints, the objective (looked up
  // only when `treatObjective`; time 1.0 always), the custom objective and
  // the structure-detection settings.
  virtual FactoryInput::OptimizerMetaDataInput createOptimizerStageInput(
      const UserInput::OptimizerStageInput& stage,
      FactoryInput::IntegratorMetaDataInput& integratorStage, bool treatObjective);
  // The container: the global constraints (on the first stage's model), one
  // treatObjective flag per stage (all false for the SENSITIVITY_INTEGRATION
  // optimizer, else at least one must be set: NoObjectiveDefinedException),
  // at least one constraint somewhere (NoConstraintDefinedException; for a
  // sensitivity integration or a second-order simulation, which run no
  // optimizer, with why they need one), one stage record per stage. Changes
  // the user grids of `container`'s stages. A name a model lacks raises
  // VariableNotFoundException with the facts of
  // unknown_variable::inGlobalConstraints or inOptimizerSettings; a treated
  // objective that names nothing, MissingVariableNameException naming the
  // stage, the field and treatObjective.
  virtual FactoryInput::OptimizerMetaDataInput createOptimizerMetaDataInput(
      const UserInput::OptimizerInput& optimizer, FactoryInput::IntegratorMetaDataInput& container,
      const UserInput::Input& input);
  // The number of the public OptimizerType (0 to 8).
  virtual int convertOptimizerType(UserInput::OptimizerInput::OptimizerType type);
  // The optimizer settings with their metadata and a copy of `integrator`
  // that carries the stages' new user grids. InputException for an input
  // without stages, and for SECOND_REVERSE together with any surrogate
  // penalty or state-penalty function (whatever the factors), and for an
  // intermediate constraint-violation tolerance that is NaN; EnumException
  // for an optimization mode other than Minimize and Maximize.
  virtual FactoryInput::OptimizerInput createOptimizerInput(
      const UserInput::OptimizerInput& optimizer, const FactoryInput::IntegratorInput& integrator,
      const UserInput::Input& input);

  // ---- Adaptation settings.
  // The adaptation settings of a converted grid; the bounds are those of the
  // whole parameter. Only the part of the chosen refinement is filled, with
  // the grid's approximation; a NaN among its thresholds (etres, epsilon,
  // includeTol) is refused.
  virtual FactoryInput::AdaptationInput createAdaptationInput(
      const UserInput::AdaptationInput& adaptation,
      const FactoryInput::ParameterizationGridInput& grid, double lowerBound, double upperBound);
  virtual FactoryInput::WaveletAdaptationInput createWaveletAdaptationInput(
      const UserInput::WaveletAdaptationInput& wavelet, double lowerBound, double upperBound);
  // The number of the public AdaptiveStrategy (0 to 3).
  virtual int convertAdaptiveStrategy(UserInput::AdaptationOptionsInput::AdaptiveStrategy strategy);

  // ---- The whole conversion.

  // The conversion entry: the integrator side (which loads every stage's
  // model into its esoPtr, the only change to `input`), then by the running
  // mode:
  //   SIMULATION: the integrator settings (problemType 1); with order
  //     SECOND_REVERSE instead a one-shot second-order sensitivity run of the
  //     final-integration pseudo-optimizer (problemType 0, optimizer type 6);
  //   SINGLE_SHOOTING, MULTIPLE_SHOOTING, SENSITIVITY_INTEGRATION: the
  //     optimizer settings (problemType 0), with at least FIRST_FORWARD
  //     sensitivities, the total-end-time constraint when either of its bounds
  //     is finite, and the per-point result files of `input.callback`;
  //     multiple shooting adds the continuity constraints and the later
  //     stages' initial values, a sensitivity integration runs the
  //     pseudo-optimizer (type 6) with no objective.
  // A running mode outside RunningMode raises EnumException before anything
  // is loaded. What changes on the way is changed on a private copy of
  // `input`. The integratorInput of an optimization holds only the stage
  // container (as converted before the multiple-shooting additions) and the
  // order.
  virtual FactoryInput::Input createFactoryInput(const UserInput::Input& input);
  // Multiple shooting: one MULTIPLE_SHOOTING global constraint per name, at
  // the end of workingCopy's global constraints, unless the host gave one on
  // that name already (the host's record, with its start multipliers, takes
  // its place).
  virtual void addMultipleShootingConstraints(UserInput::Input& workingCopy,
                                              const std::vector<std::string>& names);
  // Multiple shooting: the stage after boundary k gains a fully sensitive
  // initial value of each state joined at its start, entry k of `joins`
  // (shooting_joins::joinsAtBoundary: those states have no initial value of
  // the host's). Index, bounds and start value come from that stage's own
  // model; the first stage is not changed.
  virtual void addMultipleShootingInitialValues(
      std::vector<FactoryInput::IntegratorMetaDataInput>& stages,
      const std::vector<std::vector<shooting_joins::Join>>& joins);
  // The names of the first stage's differential states, in the order of
  // their variable indices as the model lists them.
  virtual std::vector<std::string> getDifferentialStateNames(
      const std::vector<FactoryInput::IntegratorMetaDataInput>& stages);
};

// The stage grid of a converted stage in normalised stage time, ascending:
// every grid point of every control (pcresolution sub-steps included) over
// the stage duration, joined with the user grid. What
// InputConverter::getStageGridPoints returns unless a subclass says otherwise.
std::vector<double> normalisedStageGrid(const FactoryInput::IntegratorMetaDataInput& stage);
// The same with `userGrid` in place of the stage's user grid.
std::vector<double> normalisedStageGrid(const FactoryInput::IntegratorMetaDataInput& stage,
                                        const std::vector<double>& userGrid);

// What each stage of `input` records at (input_checks::StagePoints), from
// its converted stage record in `stages` and the model loaded into the
// input's esoPtr: the states of the model and the stage grid, joined with
// the point constraints' times when the call builds the optimizer side, and
// when the call computes sensitivities what it records them with. The
// totals the conversion checks are counted from these; `stages` must
// outlive them.
std::vector<input_checks::StagePoints> recordedStagePoints(
    const UserInput::Input& input, const std::vector<FactoryInput::IntegratorMetaDataInput>& stages);
