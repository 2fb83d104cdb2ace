#pragma once

// The only view an integrator has of the problem: one stage or a chain of
// stages, cut into intervals and grid points, in normalised time.
//
// Time model: interval k of a stage has duration d_k; inside it the
// normalised time tau runs from 0 to 1 and stage time is s_k + tau * d_k.
// Right-hand sides handed out are derivatives with respect to tau (multiplied
// by d_k); Jacobians and the mass matrix are the model's own, unscaled.
// Every time crossing this interface is a normalised time of the current
// interval, except getPhysicalTime (stage time) and the stage durations.

#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/integrator/TimePointData.hpp"
#include "model/EventMark.hpp"

class CsCscMatrix;
class CsTripletMatrix;
class GenericEso;
class Parameter;

class IntegratorMetaData : public TevoObject {
public:
  IntegratorMetaData();
  ~IntegratorMetaData() override;

  virtual std::vector<TevoOutput::StageOutput> getStageOutputs() = 0;
  virtual void updateStageDuration() = 0;
  virtual void setStepStartTime(double tau) = 0;
  virtual double getStepStartTime() = 0;
  virtual void setStepEndTime(double tau) = 0;
  virtual double getStepEndTime() = 0;
  virtual int getNumberOfStages() = 0;
  // The stage the integration is in, counted from 0: a chain's current
  // stage; 0 for a single stage.
  virtual int getCurrentStageIndex() { return 0; }
  virtual void setEvaluationTime(double tau) = 0;
  virtual double getEvaluationTime() = 0;
  virtual double getPhysicalTime() = 0;
  virtual double getIntervalDuration() = 0;
  virtual void calculateSensitivitiesForward1stOrder(const utils::Array<double>& sensitivities,
                                                     utils::Array<double>& rhs) = 0;
  virtual void calculateRhsStates(const utils::Array<double>& states,
                                  utils::Array<double>& rhs) = 0;
  virtual void calculateAdjointsReverse1stOrder(const utils::Array<double>& states,
                                                const utils::Array<double>& adjoints,
                                                utils::Array<double>& rhs,
                                                utils::Array<double>& gradient) = 0;
  virtual void calculateRhsAdjoints(const utils::Array<double>& adjoints,
                                    utils::Array<double>& rhs) = 0;
  virtual void calculateRhsStatesDtime(utils::Array<double>& out) = 0;
  // The integrator accepted a step that ends at normalised time tau with
  // these states: a model that asks for it (an FMU unit,
  // GenericEso::needsCompletedIntegratorSteps) is told so at that point, its
  // controls and time those at tau. Where the model asks for an event
  // there, the event runs at once; returns whether it set new continuous
  // states: the integration then stops at tau and, after the step's states
  // were taken (setStates), goes on from the model's (handleModelEvent
  // with timeEvent false). Raises MetaDataException when the model fails
  // there. The base tells nobody.
  virtual bool completedIntegratorStep(double tau, const utils::Array<double>& states);
  // The normalised time, in the current interval, of the next time event
  // the stage's model announced (GenericEso::getNextTimeEvent), where it
  // lies before the stage's end: the integration must stop there and run
  // the event (handleModelEvent). +infinity when there is none. The base
  // has none.
  virtual double getNextModelEventTime();
  // With `timeEvent`: runs the time event the model announced, at the point
  // of the last setStates and setSensitivities and the announced time.
  // Where the model sets new continuous states there, they are the states
  // the integration goes on from (the model holds them). The sensitivities
  // with respect to what moves the event's normalised time (the durations
  // before it) jump by the change of the right-hand side there. Without:
  // gives the model back the states it set at the event of the last
  // completedIntegratorStep. Where the run carries derivatives
  // (`derivativesCarried`: forward sensitivities or an adjoint sweep to
  // come), new states raise MetaDataException naming the model and the
  // time: no model gives the derivatives of the states it sets at an
  // event. Raises MetaDataException when the model fails. The base has no
  // events.
  virtual void handleModelEvent(bool timeEvent, bool derivativesCarried);
  // The current stage's model was restarted at the stage's start
  // (GenericEso::reinitialize). Where it set new continuous states there,
  // at an event due at its start time, the stage starts from them; where
  // the run carries derivatives, that raises MetaDataException naming the
  // model and the time, as new states at any other event do. The base has
  // no events.
  virtual void handleStartEvent(bool derivativesCarried);
  // The forward pass reached the current stage's end (setStates and
  // setSensitivities done there). Where the stage's model announced a time
  // event at that very end, which belongs to the next stage over the same
  // model (it starts afresh there and runs the event at its start), and the
  // sensitivities handed on move with durations, the model runs the event
  // and those sensitivities jump by the change of the right-hand side, as
  // at an event inside a stage: the event keeps its time while the
  // durations move the stage's end under it. The records at the end keep
  // the values before it. New states there raise MetaDataException, as
  // wherever sensitivities are integrated. The base does nothing.
  virtual void finishForwardStage();
  // The forward pass of a run that carries derivatives finished the current
  // stage: where the stage's model ran events that read one of the model
  // parameters with sensitivities (GenericEso::findEventInputRead), raises
  // MetaDataException naming the model, the parameter and the event. FMI
  // 2.0 gives no derivative of an event with respect to an input, so those
  // derivatives would be zero where they are not. The base does nothing.
  virtual void refuseEventInputReads();
  // Where the current stage's model stands in the course of its events,
  // with the time of the last event the stage ran: a reverse pass takes it
  // where a forward integration starts and gives it back before it
  // integrates over the same span again (returnModelTo), so that the model
  // answers in the modes it answered in then.
  struct ModelMark {
    EventMark events;
    double lastEventTime = -std::numeric_limits<double>::infinity();
  };
  virtual ModelMark markModel();
  // Raises MetaDataException where the model cannot be brought back. The
  // base has nothing to bring back.
  virtual void returnModelTo(const ModelMark& mark);
  virtual void setStates(const utils::Array<double>& states) = 0;
  virtual void recordInitialStates(const utils::Array<double>& states) = 0;
  virtual void setSensitivities(const utils::Array<double>& sensitivities) = 0;
  virtual void setAdjointsAndGradient(const utils::Array<double>& adjoints,
                                      const utils::Array<double>& gradient) = 0;
  virtual void addInitialValueAdjointsToGradient() = 0;
  virtual void addPointAdjointContributions() = 0;
  virtual void moveToNextGridPoint() = 0;
  virtual void moveToPreviousGridPoint() = 0;
  virtual void moveToNextInterval() = 0;
  virtual void moveToPreviousInterval() = 0;
  virtual void initializeForwardIntegration() = 0;
  virtual void rebuildJacobianStructures() = 0;
  virtual void initializeReverseIntegration() = 0;
  virtual std::shared_ptr<CsCscMatrix> getMassMatrix() = 0;
  virtual std::shared_ptr<CsTripletMatrix> getMassMatrixTriplet() = 0;
  virtual void getStartValues(utils::Array<double>& states,
                              utils::Array<double>& sensitivities) = 0;
  // The start sensitivities of the step the integrator is about to take (the
  // layout of getStartValues) once it has made their algebraic rows
  // consistent: solved from the differentiated algebraic equations, which
  // getStartValues does not do. At a stage's first step getStartValues has
  // recorded its own under time point 0; these replace them, so that the
  // record holds the sensitivities the integration starts from. At any other
  // step nothing changes. The base ignores them.
  virtual void setConsistentStartSensitivities(const utils::Array<double>& sensitivities);
  virtual int getNumActiveParameters() = 0;
  virtual void getSensitivityParameters(std::vector<std::shared_ptr<Parameter>>& out) = 0;
  virtual int getNumIntervals() = 0;
  virtual void activateInitialValueSensitivities() = 0;
  virtual std::shared_ptr<GenericEso> getGenericEso() = 0;
  virtual int getNumNonZerosJacobianFstates() = 0;
  virtual double getStageDuration() = 0;
  virtual void evaluateControls() = 0;
  virtual int getNumSensitivityParameters() = 0;
  virtual std::shared_ptr<CsCscMatrix> getJacobianFup() = 0;
  virtual std::shared_ptr<CsCscMatrix> getJacobianFstates() = 0;
  virtual std::vector<double> getSensitivities() = 0;
  virtual std::vector<double> getAdjoints() = 0;
  virtual std::vector<double> getGradient() = 0;
  // The model parameters the current stage's model derived at its start (its
  // initial section) in the last forward pass, whose adjoints a first-order
  // reverse pass accumulates over the stage: a first-order reverse
  // integrator's gradient arrays carry one entry per such parameter behind
  // the getNumSensitivityParameters entries. 0 for second order, and where
  // the model derives no parameter.
  virtual int getNumDerivedStartParameters() { return 0; }

  // A deep copy of the recorded time points, one map per stage.
  virtual std::vector<std::map<unsigned, TimePointData>> getTimePointData();
  // The same records without the copy, for readers inside the metadata that
  // look at them at every time point; valid until the records change.
  const std::vector<std::map<unsigned, TimePointData>>& getTimePointDataView() const {
    return timePointData;
  }
  virtual void reset();
  virtual void handleSwitchingFunctionRoot();
  virtual void activatePlotGrid() = 0;
  virtual void initializeTimePointData();

protected:
  // One ordered map per stage: time-point index -> recorded data.
  std::vector<std::map<unsigned, TimePointData>> timePointData;
};
