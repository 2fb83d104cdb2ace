#pragma once

// One stage of the problem as an integrator sees it: the stage's model, its
// controls, one initial-value parameter per differential state, the stage
// duration, the intervals into which the controls' grids cut the stage, the
// grid points of each interval and the numbered time points of the stage.
//
// Time: interval k lasts d_k (its DurationParameter); inside it the
// normalised time tau runs from 0 to 1 and stage time is s_k + tau * d_k.
// The model is a DAE F(x', x, p) = 0 with as many equations as states. The
// right-hand sides handed out are
//   states:        d_k * F(0, x, p)
//   sensitivities: d_k * F_x * s_j + e_j      (e_j: explicit term of p_j)
//   adjoints:      d_k * F_x^T * lambda
// and the Jacobians and the mass matrix are the model's own, unscaled; the
// integrators apply signs and d_k themselves.
//
// The implementation is split by responsibility:
//   IntegratorSingleStageMetaData.cpp             construction, grids, times
//   IntegratorSingleStageMetaDataEvaluation.cpp   model evaluation, Jacobians
//   IntegratorSingleStageMetaDataParameters.cpp   sensitivity-parameter lists
//   IntegratorSingleStageMetaDataTraversal.cpp    forward/reverse walk
//   IntegratorSingleStageMetaDataRecording.cpp    forward sensitivities,
//                                                 time points, adjoints
//   IntegratorSingleStageMetaDataOutput.cpp       stage outputs

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "core/ArrayView.hpp"
#include "metadata/integrator/ActiveParameterList.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/IntegrationObserver.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/Parameter.hpp"
#include "metadata/integrator/StartAdjointTransfer.hpp"
#include "metadata/integrator/TimeShiftTerms.hpp"

class CsCscMatrix;
class CsTripletMatrix;
class GenericEso;

class IntegratorSingleStageMetaData : public virtual IntegratorMetaData {
 public:
  // stageGridPoints: the stage's grid points in normalised stage time,
  // ascending from 0 to 1. initialValues: the initial values the user gave;
  // every other differential state gets one from the model's start values.
  // Throws MetaDataException when the model has fewer or more equations than
  // states, when a user initial value is no differential state, when a
  // control names no model variable, and when a control's grids do not end
  // together with the stage and with every other control's.
  IntegratorSingleStageMetaData(
      std::shared_ptr<GenericEso> model, const std::vector<Control>& controls,
      const std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
      std::shared_ptr<DurationParameter> stageDuration, const std::vector<double>& stageGridPoints);
  // The controls' parameters point at the controls held here.
  IntegratorSingleStageMetaData(const IntegratorSingleStageMetaData&) = delete;
  IntegratorSingleStageMetaData& operator=(const IntegratorSingleStageMetaData&) = delete;
  ~IntegratorSingleStageMetaData() override;

  // ---- IntegratorMetaData
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;
  void updateStageDuration() override;
  void setStepStartTime(double tau) override;
  double getStepStartTime() override;
  void setStepEndTime(double tau) override;
  double getStepEndTime() override;
  int getNumberOfStages() override;
  void setEvaluationTime(double tau) override;
  double getEvaluationTime() override;
  double getPhysicalTime() override;
  double getIntervalDuration() override;
  void calculateSensitivitiesForward1stOrder(const utils::Array<double>& sensitivities,
                                             utils::Array<double>& rhs) override;
  void calculateRhsStates(const utils::Array<double>& states, utils::Array<double>& rhs) override;
  void calculateAdjointsReverse1stOrder(const utils::Array<double>& states,
                                        const utils::Array<double>& adjoints,
                                        utils::Array<double>& adjointRhs,
                                        utils::Array<double>& gradientRhs) override;
  void calculateRhsAdjoints(const utils::Array<double>& adjoints,
                            utils::Array<double>& adjointRhs) override;
  void calculateRhsStatesDtime(utils::Array<double>& out) override;
  bool completedIntegratorStep(double tau, const utils::Array<double>& states) override;
  double getNextModelEventTime() override;
  void handleModelEvent(bool timeEvent, bool derivativesCarried) override;
  void handleStartEvent(bool derivativesCarried) override;
  void refuseEventInputReads() override;
  ModelMark markModel() override;
  void returnModelTo(const ModelMark& mark) override;
  void setStates(const utils::Array<double>& states) override;
  void recordInitialStates(const utils::Array<double>& states) override;
  void setSensitivities(const utils::Array<double>& sensitivities) override;
  void setAdjointsAndGradient(const utils::Array<double>& adjoints,
                              const utils::Array<double>& gradient) override;
  void addInitialValueAdjointsToGradient() override;
  void addPointAdjointContributions() override;
  void moveToNextGridPoint() override;
  void moveToPreviousGridPoint() override;
  void moveToNextInterval() override;
  void moveToPreviousInterval() override;
  void initializeForwardIntegration() override;
  void rebuildJacobianStructures() override;
  void initializeReverseIntegration() override;
  std::shared_ptr<CsCscMatrix> getMassMatrix() override;
  std::shared_ptr<CsTripletMatrix> getMassMatrixTriplet() override;
  void getStartValues(utils::Array<double>& states, utils::Array<double>& sensitivities) override;
  void setConsistentStartSensitivities(const utils::Array<double>& sensitivities) override;
  int getNumActiveParameters() override;
  void getSensitivityParameters(std::vector<std::shared_ptr<Parameter>>& out) override;
  // The same list without a copy (each copy of a shared pointer is an atomic
  // operation, and the second-order sweep reads the list per step and
  // direction); it changes only when the stage numbers its parameters anew
  // (construction, activateInitialValueSensitivities).
  const std::vector<std::shared_ptr<Parameter>>& getSensitivityParameterList() const {
    return sensitivityParameters;
  }
  int getNumIntervals() override;
  void activateInitialValueSensitivities() override;
  std::shared_ptr<GenericEso> getGenericEso() override;
  int getNumNonZerosJacobianFstates() override;
  double getStageDuration() override;
  void evaluateControls() override;
  int getNumSensitivityParameters() override;
  int getNumDerivedStartParameters() override;
  std::shared_ptr<CsCscMatrix> getJacobianFup() override;
  std::shared_ptr<CsCscMatrix> getJacobianFstates() override;
  std::vector<double> getSensitivities() override;
  std::vector<double> getAdjoints() override;
  std::vector<double> getGradient() override;
  void reset() override;
  void handleSwitchingFunctionRoot() override;
  void activatePlotGrid() override;
  void initializeTimePointData() override;

  // completedIntegratorStep for a stage of a chain whose sensitivities
  // carry `carriedColumns` columns of the earlier stages' parameters
  // (numStates values each, in `carried`) before its own.
  bool completeIntegratorStep(double tau, const utils::Array<double>& states,
                              double* carried, unsigned carriedColumns);
  // handleModelEvent for such a stage; `carriedShifts` says how each of the
  // carried parameters moves the time (TimeShiftTerms).
  void handleStageModelEvent(bool timeEvent, bool derivativesCarried, double* carried,
                             unsigned carriedColumns, const double* carriedShifts);
  // IntegratorMetaData::finishForwardStage for such a stage, whose
  // sensitivities (its own and the carried ones) go on into the next stage.
  void runEndEvent(double* carried, unsigned carriedColumns, const double* carriedShifts);
  // Column j of `out` (numStates values each, `columns` of them) += d *
  // shifts[j] * dF/dt at the model's current point: the term by which a
  // parameter that moves the time enters the sensitivities of a model that
  // reads it (TimeShiftTerms).
  void addTimeShiftTerms(const double* shifts, unsigned columns, double* out);

  // Where the stage starts within its chain: the physical time of its start,
  // the sum of the durations of the stages before it (0 for the first).
  // Every evaluation gives the model the time chainStartTime +
  // getPhysicalTime(). Set by the chain before each forward pass.
  void setChainStartTime(double t) { chainStartTime = t; }

  // ---- own virtual operations
  // Interval grids (normalised, with the controls' points and, when active,
  // the plot grid) and the stage grid (stage time of every time point) for
  // the current duration values.
  virtual void calculateStageGrid();
  virtual void collectDecisionVariables(std::vector<std::shared_ptr<Parameter>>& out);
  // Initial values, then every control's independent grid parameters grid by
  // grid, then the interval durations; those with sensitivities only.
  virtual void collectSensitivityParameters(std::vector<std::shared_ptr<Parameter>>& out);
  // out[i * nActive + j] := stored sensitivity of state stateIndices[i] with
  // respect to active parameter j; rows of non-states are 0.
  virtual void getStateSensitivities(const std::vector<unsigned>& stateIndices,
                                     utils::Array<double>& out);
  virtual std::vector<TevoOutput::ParameterOutput> getDurationOutput();
  virtual TevoOutput::IntegratorStageOutput getIntegratorStageOutput();
  // Weight of every registered variable := weights[its derivative index],
  // where that index lies within the array.
  virtual void setTimePointAdjointContributions(const utils::Array<double>& weights);
  // dF/du with column j the j-th control's variable.
  virtual std::shared_ptr<CsCscMatrix> getJacobianFupReduced();
  // The stage's own duration parameter only; the intervals keep theirs.
  virtual void setStageDuration(const double& value);
  virtual void sortActiveParameters();
  virtual std::vector<Control>& getControls();
  virtual void getDecisionVariables(std::vector<std::shared_ptr<Parameter>>& out);
  // Registers model variable esoIndex at the time point whose stage time is
  // normalizedStageTime * T (within 1e-10 * T) under the caller's key
  // derivativeIndex with the adjoint weight `weight`; returns the time-point
  // index. Throws MetaDataException for a time that is no stage-grid point.
  virtual unsigned addTimePointVariable(int esoIndex, int derivativeIndex,
                                        double normalizedStageTime, double weight);
  virtual int getNumDecisionVariables();
  virtual void getIntervalDurationParameters(std::vector<std::shared_ptr<DurationParameter>>& out);
  virtual std::shared_ptr<DurationParameter> getStageDurationParameter();
  virtual void getInitialValueParameters(std::vector<std::shared_ptr<InitialValueParameter>>& out);
  // New values for the initial values that the user did not give, then all
  // initial values into the model. The values set here are the stage's
  // given start from then on: the forward start hands them to the model's
  // initial section with the user's, which holds them fixed.
  virtual void setInitialValues(const utils::Array<double>& values,
                                const std::vector<int>& esoIndices);
  virtual double getCurrentNormalizedStageTime();
  virtual std::vector<TevoOutput::StateOutput> getStatesOutput();
  virtual std::vector<TevoOutput::StateGridOutput> getAdjointsOutput();
  virtual std::vector<double> getStateTrajectory(unsigned stateIndex);
  virtual std::vector<double> getAdjointTrajectory(unsigned stateIndex);
  virtual unsigned getCurrentTimePointIndex();
  virtual void clearActiveParameters();
  virtual void initializeActiveParametersForReverse();
  // Plot points as fractions of the stage duration: the uniform points
  // j / resolution merged with the explicit points, ending with 1.
  virtual void setPlotGrid(unsigned resolution, const std::vector<double>& explicitPlotGrid);

  // ---- non-virtual members
  // Until the start sensitivities of the current forward pass are recorded
  // (the first setSensitivities): `count` sensitivity columns (numStates
  // values each) whose rows of the given start values are set get the rows
  // of the states the model derived at the stage's start from them (its
  // initial section, an FMU's initialization: GenericEso::
  // deriveStartSensitivities). ownColumns: the columns are the blocks of
  // the stage's active parameters in order, and a control's parameter moves
  // its model parameter's start value by its basis function there; else
  // they belong to parameters of earlier stages, which move no parameter of
  // this stage's model. Afterwards it does nothing. Throws
  // InitialSectionException when a derivative is not a number.
  void deriveStartSensitivities(double* columns, unsigned count, bool ownColumns);
  // One block of the adjoints at the stage's start (numStates values) is
  // carried back from what the model derived there onto what it was given
  // (StartAdjointTransfer::pullBack); the terms of the stage's parameters
  // that moved the derivation are added to gradientBlock, indexed by
  // position in the stage's sensitivity list (nullptr: none). Nothing
  // happens where the model derived nothing in the last forward pass.
  // Throws InitialSectionException when the derivation's derivatives were
  // not a number.
  // parameterAdjoints: the adjoints of the parameters the model derived
  // there (getNumDerivedStartParameters of them; nullptr: none).
  void pullStartAdjointsBack(double* adjointBlock, double* gradientBlock,
                             const double* parameterAdjoints = nullptr) const;
  // The parameters the model derived at the stage's start hold their value
  // over the stage, so the columns whose start moved them have the explicit
  // term d * dF/dp * (their start direction) in the forward sensitivity
  // right-hand side. Adds it to the `columns` blocks of earlier stages'
  // parameters at out (numStates values each) at the model's current point.
  void addEarlierColumnsDerivedStartTerms(unsigned columns, double* out);
  // Their adjoints: out[r] = d * lambda^T dF/dp_r for the r-th derived
  // parameter at the model's current point (getNumDerivedStartParameters
  // entries), and the accumulation of a reverse step's increments of them.
  void calculateDerivedParameterAdjointRhs(const utils::Array<double>& lambda, double* out);
  void addDerivedParameterAdjoints(const double* increment);
  // The stage stands at its first step and has not finished it: start
  // sensitivities handed to it now are those of time point 0.
  bool recordsStartSensitivities() const { return startRecordOpen && timePointIndex == 1; }

  std::vector<double> getNormalizedStageGrid();
  // getNormalizedStageGrid()[index] without building the list; past the
  // stage grid, the current normalised stage time.
  double getNormalizedTimeOfTimePoint(unsigned index);

  // out block b := scale * (dF/dx * block b of x), b < blocks, with dF/dx
  // at the model's current point (numStates values per block of x and of
  // out); every block in one pass over dF/dx, each entry summed as in a
  // one-column product.
  void multiplyStateJacobian(double scale, const double* x, int blocks, double* out);

  // Sparsity structures, in this order (construction and every rebuild).
  std::shared_ptr<CsTripletMatrix> buildJacobianStructure();
  void buildStateJacobianStructure(const std::shared_ptr<CsTripletMatrix>& fullPattern);
  void buildControlJacobianStructures(const std::shared_ptr<CsTripletMatrix>& fullPattern);
  void buildMassMatrix();

  // Active-parameter list (ascending sensitivity index).
  void activateParameter(const std::shared_ptr<Parameter>& parameter);
  void removeActiveParameter(const std::shared_ptr<Parameter>& parameter);
  // Advances the controls whose switch the current grid point reached;
  // true when one did (the time derivative of the right-hand side is then
  // stale).
  bool activateControlParametersForward();
  void deactivateControlParametersReverse();
  void activateIntervalDuration();

  void recordTimePointValues();
  void recordTimePointSensitivities();
  // Stores the adjoints and adds the gradient increment, without the observer.
  void updateAdjointsAndGradient(const utils::Array<double>& adjoints,
                                 const utils::Array<double>& gradient);

 protected:
  // Reads the Jacobian of what the model derived at this start, with the
  // start directions of the active parameters (their basis-function values
  // at the stage's start).
  void captureStartTransfer();
  // The model parameter position a stage parameter moves at the stage's
  // start, with its basis-function value there in `weight`; -1 for none.
  int startDirectionOf(Parameter& parameter, double& weight);
  // The same at the stage's start or at the current evaluation time.
  int directionOf(Parameter& parameter, double& weight, bool atStageStart);
  // Per active parameter that moves a model parameter (directionOf, weight
  // not 0): the parameter, the model parameter's index in `inputs` (each
  // model parameter once) and the weight.
  using InputMovers = std::vector<std::pair<const Parameter*, std::pair<std::size_t, double>>>;
  // inputs, movers := the model parameters the active parameters move at
  // the stage's start or at the current evaluation time, and how.
  void findInputMovers(bool atStageStart, std::vector<int>& inputs, InputMovers& movers);
  // After the model derived the start of `count` columns: keeps the
  // directions of the parameters it derived (startParameterDirections less
  // givenParameterDirections) for the forward right-hand side.
  void keepDerivedStartDirections(unsigned count, bool ownColumns);
  // derivedParameterColumns at the model's current point.
  void refreshDerivedParameterColumns();
  // out += sum over the derived parameters of their column times their entry
  // of `direction` (numEquations values).
  void addDerivedStartTerm(const std::vector<double>& direction, double* out) const;
  void setStale();
  // Runs the model's event at its point (see handleModelEvent); returns
  // whether the model set new continuous states. The sensitivities jump
  // only at a time event, whose time moves with the durations before it.
  // Where they are integrated, new states are refused at once.
  bool runModelEvent(bool timeEvent, double* carried, unsigned carriedColumns,
                     const double* carriedShifts);
  // Raises the MetaDataException for new states at the model's event at
  // physical time `time` where derivatives are carried; `place` follows the
  // time in the message.
  [[noreturn]] void refuseEventStates(double time, const std::string& place = "") const;
  // ownTimeShifts := the shift of every active parameter at the current
  // interval and evaluation time (TimeShiftTerms); false when all are 0.
  bool computeOwnTimeShifts();
  // ownTimeShifts -= dt_e/dp of the parameters that move the time event the
  // model announced at the stage's start, where that is the event the
  // model runs now at `eventTime` (the first time event of the stage, still
  // at the time announced then: an event the model asked for at a step's
  // end may have announced another); true where any moves it. No later
  // event is that one.
  bool addStartAnnouncedMoves(double eventTime);
  // After a time event whose time moved (eventTimeMoves): startAnnouncedMoves
  // := how the active parameters move the time the model announced there,
  // directly and through the event's own time, for the event it announced.
  void findAnnouncedMovesAfterEvent();
  // The sensitivities' jumps at the event that just ran, from the
  // residuals on both sides of it and the time shifts.
  void jumpAtEvent(double* carried, unsigned carriedColumns, const double* carriedShifts);
  // startAnnouncedMoves from the model (handleStartEvent, derivatives
  // carried).
  void findStartAnnouncedMoves();
  // rhsStatesDtime := jacobianFupReduced * controlRates.
  void refreshRhsStatesDtime();
  // out := the sensitivity right-hand side of `parameter` for the sensitivity
  // column s (numStates values each), from one tangent product of the model
  // at its current point instead of the stored Jacobians.
  void calculateSensitivityRhsColumnByProduct(Parameter& parameter, const double* s, double* out);
  // Reads the values of a stale Jacobian from the model.
  void refreshJacobian(CsCscMatrix& matrix, const std::vector<int>& positions, bool& stale);
  // Refuses (MetaDataException) a control whose variable is no model
  // variable, controls whose grids end at different times and controls
  // whose grids do not end with the stage.
  void checkControls() const;
  void buildIntervalDurations();
  void buildInitialValues(const std::vector<std::shared_ptr<InitialValueParameter>>& userValues);
  void numberSensitivityParameters();
  // Sizes the record of the current time point, if any, for the active list.
  void sizeTimePointRecord();
  // Stores and records `sensitivities` as those of time point 0, from the
  // first step of the stage.
  void recordStartSensitivities(const utils::Array<double>& sensitivities);
  // The next evaluateControls writes every control's value into the model
  // again: a control switched, or a pass starts (parameter values and the
  // model may have changed since the last one).
  void forgetControlValues();
  // Refuses (InitialSectionException, naming the variable) a given or
  // handed-over start value of a state that the model calculates itself and
  // cannot take (GenericEso::takesStartValueOf).
  void refuseStartValuesTheModelCalculates(const std::vector<int>& givenIndices);
  // The start of a forward walk: position at the stage start, controls at
  // their first parameters, the active list as at the first step.
  void startForwardWalk();
  // The moves of moveToNextGridPoint and moveToNextInterval without
  // refreshing the right-hand side's time derivative; true when a control
  // switched.
  bool advanceToNextGridPoint();
  bool advanceToNextInterval();
  // The walk of a forward pass to the stage's end over the current grids,
  // without evaluating the model or recording anything: where every adjoint
  // pass starts.
  void walkToStageEnd();
  int numStates() const { return numberOfStates; }

  double stepStartTime = 0.0;
  double stepEndTime = 0.0;
  double evaluationTime = 0.0;
  double intervalDuration = 0.0;
  double intervalStartTime = 0.0;
  double chainStartTime = 0.0;
  std::shared_ptr<GenericEso> model;
  std::shared_ptr<CsCscMatrix> massMatrix;
  std::shared_ptr<CsTripletMatrix> massMatrixTriplet;
  std::vector<Control> controls;
  std::vector<std::shared_ptr<InitialValueParameter>> initialValueParameters;
  std::shared_ptr<CsCscMatrix> jacobianFup;
  std::shared_ptr<CsCscMatrix> jacobianFupReduced;
  std::shared_ptr<CsCscMatrix> jacobianFstates;
  utils::Array<double> controlRates;
  utils::Array<double> rhsStatesDtime;
  bool rhsStatesDtimeStale = false;  // refreshed at its next use
  bool jacobianFstatesStale = true;
  bool jacobianFupStale = true;
  bool jacobianFupReducedStale = true;
  std::vector<int> jacobianFupIndices;
  std::vector<int> jacobianFstatesIndices;
  std::vector<double> sensitivities;
  std::vector<double> adjoints;
  std::vector<double> gradient;
  std::vector<std::shared_ptr<Parameter>> sensitivityParameters;
  ActiveParameterList activeParameters;
  std::vector<std::shared_ptr<Parameter>> decisionVariables;
  std::shared_ptr<DurationParameter> stageDurationParameter;
  std::vector<std::shared_ptr<DurationParameter>> intervalDurationParameters;
  std::vector<double> stageGridPoints;
  // A stage without controls: the inner points of its grid in normalised
  // stage time (the times of its point constraints), which its one interval
  // steps through. A stage with controls has them in its controls' grids.
  std::vector<double> innerPointsWithoutControls;
  std::vector<double> stageGrid;
  unsigned timePointIndex = 0;
  std::vector<double> intervalEndTimes;
  std::vector<std::vector<double>> intervalGrids;
  unsigned intervalIndex = 0;
  int gridPointIndex = 0;
  std::shared_ptr<IntegrationObserver> observer;
  bool usePlotGrid = false;
  std::vector<double> plotGrid;

  // Implementation details: sizes and workspaces reused in the step loop.
  int numberOfStates = 0;
  int numberOfEquations = 0;
  std::vector<int> jacobianFupReducedIndices;  // nonzero position of each entry
  RowOrderedProduct stateJacobianRows;          // jacobianFstates in row order
  std::vector<int> controlEsoIndices;
  // Per initial value (in the order of initialValueParameters): whether its
  // value was handed over by the stage before (setInitialValues); such a
  // value is given to the model's initial section as the user's are.
  std::vector<bool> initialValueHandedOver;
  std::vector<double> controlValues;
  // The forward pass has not recorded its start sensitivities yet
  // (deriveStartSensitivities), and the model parameters' directions there.
  bool startSensitivitiesPending = false;
  // From the forward start until the first step of the stage ends: time
  // point 0 takes the start sensitivities (recordStartSensitivities). Once
  // per pass, also where an integrator starts the first step again from a
  // point inside it.
  bool startRecordOpen = false;
  std::vector<double> startParameterDirections;
  // What the model derived at this forward pass's start for the parameters
  // it solves for: by parameter position, the direction of each own column
  // (by sensitivity index) and of each earlier stage's column (by column);
  // an empty entry moved none. derivedStartPositions lists every parameter
  // position with a direction in some column; derivedParameterColumns holds
  // d * dF/dp of each of them at the current point (numEquations each).
  std::vector<std::vector<double>> ownDerivedStart;
  std::vector<std::vector<double>> earlierDerivedStart;
  std::vector<int> derivedStartPositions;
  std::vector<double> derivedParameterColumns;
  std::vector<double> givenParameterDirections;
  std::vector<double> zeroStateDirections;
  // The reverse pass's adjoints of the derived parameters (in the order of
  // StartAdjointTransfer::derivedParameterPositions) and the workspaces of
  // their right-hand side.
  std::vector<double> derivedParameterAdjoints;
  std::vector<double> adjointProductStates;
  std::vector<double> adjointProductParameters;
  std::vector<double> adjointProductWeights;
  // The derivation's Jacobian at this pass's start, for the reverse pass
  // (captureStartTransfer).
  StartAdjointTransfer startAdjointTransfer;
  // Whether the pass in progress carries derivatives from the stage's start
  // (handleStartEvent): only then is the derivation read there, which may
  // cost the model work of its own (a unit's initialization run again to
  // differentiate through an approx guess).
  bool startDerivativesCarried = true;
  // What evaluateControls last wrote into the model: valid until the next
  // forgetControlValues, for every evaluation time when no control varies
  // in time on its current grid, else only at controlValuesTime.
  bool controlValuesWritten = false;
  bool controlValuesVaryInTime = false;
  double controlValuesTime = 0.0;
  std::vector<double> zeroDerivatives;
  std::vector<double> sensitivityWorkspace;  // a copy of input blocks that alias the output
  // A model that reads the time: how the durations move it, the active
  // parameters' shifts, the residuals on both sides of an event and which
  // rows are differential (workspaces, sized as they are first needed).
  TimeShiftTerms timeShiftTerms;
  std::vector<double> ownTimeShifts;
  // How the active parameters at the stage's start move the time the model
  // announced there for its next event (dt_e/dp, nonzero ones only), kept
  // by handleStartEvent until that event runs: its sensitivities jump there
  // by the change of the right-hand side times -dt_e/dp.
  std::vector<std::pair<const Parameter*, double>> startAnnouncedMoves;
  double startAnnouncedTime = std::numeric_limits<double>::infinity();
  // How the active parameters move the time of the time event running now
  // (dt_e/dp, what startAnnouncedMoves held for it).
  std::vector<std::pair<const Parameter*, double>> eventTimeMoves;
  std::vector<double> eventResidualsBefore;
  std::vector<double> eventResidualsAfter;
  std::vector<char> differentialRows;
  // The physical time of the last event the model ran in this forward
  // pass: the integration resumes at the event's normalised time, whose
  // physical time may round below it, and the model never sees its time
  // run back over an event it ran.
  double lastModelEventTime = -std::numeric_limits<double>::infinity();
  // The continuous states the model set at the event it asked for at the
  // end of a step: the integration stops there and goes on from them
  // (handleModelEvent), after the step's own states were taken.
  std::vector<double> stepEventStates;
  // Tangent directions of the products: states by state index, parameters by
  // parameter position (zero between products); the state index of each
  // state position; the parameter position of each model variable (-1: none).
  std::vector<double> stateDirection;
  std::vector<double> parameterDirection;
  std::vector<int> stateIndexList;
  std::vector<int> parameterPositions;
  utils::ArrayView blockOut;
  utils::ArrayView stateView;
};

// gradient[j] := adjoint[state index of v] for every initial value v with
// sensitivities, j the position in sensitivityList of the first parameter
// with v's sensitivity index. Throws MetaDataException when the list lacks
// such a parameter.
void setInitialValueGradientEntries(
    std::vector<std::shared_ptr<InitialValueParameter>>& initialValues,
    std::vector<std::shared_ptr<Parameter>>& sensitivityList, const double* adjoint,
    double* gradient);
