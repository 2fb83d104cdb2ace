#pragma once

// A chain of stages seen by an integrator as one IntegratorMetaData. One stage
// is current at a time: most operations go to it unchanged, a few answer for
// the whole chain, and the two pass starts move the current stage along the
// chain (forward: running the mapping into the new stage; reverse: handing
// the adjoints back).
//
// Sensitivities across stages. With single-shooting mappings the states of
// stage k depend on the parameters of all earlier stages. The chain numbers
// the sensitivity parameters of all stages one after the other (global index
// = offset(stage) + stage-local sensitivity index) and keeps
// multiStageSensitivities: the sensitivities of the current stage's n states
// with respect to the parameters of the earlier stages, column j at j * n.
// While stage k is current the integrator's sensitivity arrays hold these
// columns first and then the stage's own active blocks, and its gradient
// arrays one entry per parameter of the whole chain.
//
// Multiple shooting. A stage after a multiple-shooting mapping starts from
// initial values of its own (parameters of that stage); the optimizer joins
// it to the stage before through continuity constraints, whose multipliers
// reach both sides as point weights. So across such a boundary nothing
// flows: forwards the stage carries no columns of earlier parameters (a
// later single-shooting mapping brings them back as zeros, so that columns
// keep their global positions), and backwards the earlier stage's adjoints
// start from zero at its end while the later stage's adjoints at its start
// go into the gradient of its own initial values. Every stage adds its
// initial values' adjoints when the reverse pass leaves it.

#include <map>
#include <memory>
#include <vector>

#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/Mapping.hpp"

class IntegratorMultiStageMetaData : public virtual IntegratorMetaData {
 public:
  // mappings[k] joins stages[k] to stages[k + 1].
  IntegratorMultiStageMetaData(std::vector<std::shared_ptr<Mapping>> mappings,
                               std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> stages);
  ~IntegratorMultiStageMetaData() override;

  // ---- handed to the current stage
  void updateStageDuration() override;
  void setStepStartTime(double tau) override;
  double getStepStartTime() override;
  void setStepEndTime(double tau) override;
  double getStepEndTime() override;
  void setEvaluationTime(double tau) override;
  double getEvaluationTime() override;
  double getPhysicalTime() override;
  double getIntervalDuration() override;
  void calculateRhsStates(const utils::Array<double>& states, utils::Array<double>& rhs) override;
  void calculateRhsAdjoints(const utils::Array<double>& adjoints,
                            utils::Array<double>& rhs) override;
  void calculateRhsStatesDtime(utils::Array<double>& out) override;
  bool completedIntegratorStep(double tau, const utils::Array<double>& states) override;
  double getNextModelEventTime() override;
  void handleModelEvent(bool timeEvent, bool derivativesCarried) override;
  void handleStartEvent(bool derivativesCarried) override;
  // The event at the current stage's end, where a single-shooting mapping
  // hands its sensitivities on to a next stage.
  void finishForwardStage() override;
  ModelMark markModel() override;
  void returnModelTo(const ModelMark& mark) override;
  void setStates(const utils::Array<double>& states) override;
  void recordInitialStates(const utils::Array<double>& states) override;
  void addInitialValueAdjointsToGradient() override;
  void addPointAdjointContributions() override;
  void moveToNextGridPoint() override;
  void moveToPreviousGridPoint() override;
  void moveToNextInterval() override;
  void moveToPreviousInterval() override;
  void rebuildJacobianStructures() override;
  std::shared_ptr<CsCscMatrix> getMassMatrix() override;
  std::shared_ptr<CsTripletMatrix> getMassMatrixTriplet() override;
  int getNumIntervals() override;
  void activateInitialValueSensitivities() override;
  std::shared_ptr<GenericEso> getGenericEso() override;
  int getNumNonZerosJacobianFstates() override;
  double getStageDuration() override;
  void evaluateControls() override;
  std::shared_ptr<CsCscMatrix> getJacobianFup() override;
  std::shared_ptr<CsCscMatrix> getJacobianFstates() override;
  std::vector<double> getAdjoints() override;
  void handleSwitchingFunctionRoot() override;

  // ---- answered for the whole chain
  int getNumberOfStages() override;
  int getCurrentStageIndex() override;
  int getNumSensitivityParameters() override;
  int getNumDerivedStartParameters() override;
  void getSensitivityParameters(std::vector<std::shared_ptr<Parameter>>& out) override;
  // The list as the chain last counted it (at construction, at every reset
  // and when it renumbers a stage), without a copy: the second-order sweep
  // reads it per step and direction.
  const std::vector<std::shared_ptr<Parameter>>& getSensitivityParameterList() const {
    return sensitivityParameters;
  }
  void activatePlotGrid() override;
  void reset() override;
  // Nothing to size: the chain's records are made during the integration.
  void initializeTimePointData() override;

  // ---- stage switching
  void initializeForwardIntegration() override;
  void initializeReverseIntegration() override;

  // ---- sensitivities and adjoints across stages
  void calculateSensitivitiesForward1stOrder(const utils::Array<double>& sensitivities,
                                             utils::Array<double>& rhs) override;
  void calculateAdjointsReverse1stOrder(const utils::Array<double>& states,
                                        const utils::Array<double>& adjoints,
                                        utils::Array<double>& adjointRhs,
                                        utils::Array<double>& gradientRhs) override;
  void setSensitivities(const utils::Array<double>& sensitivities) override;
  void setAdjointsAndGradient(const utils::Array<double>& adjoints,
                              const utils::Array<double>& gradient) override;
  void getStartValues(utils::Array<double>& states, utils::Array<double>& sensitivities) override;
  // At a stage's first step: the earlier stages' columns become the chain's
  // cross-stage sensitivities and its record of time point 0 is made again
  // from them; the stage's own blocks go to the stage.
  void setConsistentStartSensitivities(const utils::Array<double>& sensitivities) override;
  int getNumActiveParameters() override;
  // A copy of multiStageSensitivities (not the stage's own matrix).
  std::vector<double> getSensitivities() override;
  // The stages' gradients side by side in global order; entries of a stage
  // beyond its own count (second-order blocks) follow at the end, in stage
  // order.
  std::vector<double> getGradient() override;

  // ---- outputs: one record per stage, sensitivity columns in global order
  std::vector<TevoOutput::StageOutput> getStageOutputs() override;

  // ---- own operations
  // out[c * i + j] = multiStageSensitivities[stride * j + stateIndices[i]]
  // for every listed state i and column j < c; nothing when there are no
  // cross-stage sensitivities.
  virtual void getStateSensitivities(const std::vector<int>& stateIndices, unsigned columns,
                                     unsigned stride, utils::Array<double>& out);
  // Inside the reverse switch: the adjoints of the stage just left go to the
  // new current stage (along the states the mapping handed over,
  // adjointIndexMap), with a zero gradient
  // increment; across a multiple-shooting boundary the new current stage
  // gets zeros.
  virtual void passAdjointsToPreviousStage();
  virtual void getStageSensitivityParameters(std::vector<std::shared_ptr<Parameter>>& out,
                                             unsigned stage);
  // Each stage's own records (sensitivities w.r.t. its own parameters).
  virtual std::vector<std::map<unsigned, TimePointData>> getTimePointDataOfAllStages();
  virtual double getTotalDuration();
  virtual void getTotalDurationBounds(double& lower, double& upper);
  // Per stage the stage-local sensitivity indices of its interval durations
  // that are decision variables.
  virtual std::vector<std::vector<int>> getDurationParameterIndices();
  virtual std::vector<std::shared_ptr<Mapping>> getMappings();

 protected:
  // Number of states of a stage (its model's equation count).
  unsigned numStatesOf(unsigned stage) const;
  // Sum of the sensitivity-parameter counts of the stages before `stage`
  // (stage = number of stages: the chain's count), in O(1).
  unsigned offsetOf(unsigned stage) const { return sensitivityOffsets[stage]; }
  // Whether mappings[boundary] joins its stages by multiple shooting.
  bool isMultipleShootingBoundary(unsigned boundary) const;
  // The state positions of stage `from` -> those of stage `to` along which
  // the adjoints travel: the mappings' state steps (stateStepMap) composed,
  // so only states that every mapping between them handed over; empty when
  // a multiple-shooting boundary lies between them.
  std::map<unsigned, unsigned> adjointIndexMap(unsigned from, unsigned to);
  // State positions of stage `boundary` -> those of the stage after it
  // that the mapping hands values onto, from the variable map of a
  // single-shooting mapping (empty otherwise). A state the later stage
  // starts from an INITIAL parameter of its own takes nothing over and is
  // not listed. A state of the later stage that the map hands two values
  // onto starts from the one it writes last, that of the earlier model's
  // last variable among them: only that source is listed for it.
  std::map<unsigned, unsigned> stateStepMap(unsigned boundary);
  // The adjoint vector `from` (an adjoint over stage `source`'s states) in
  // the states of stage `target`, through adjointIndexMap; entries no map
  // reaches are 0.
  std::vector<double> carryAdjoints(const std::vector<double>& from, unsigned source,
                                    unsigned target);
  // True the first time it is asked for the current stage in a reverse
  // pass (and outside one): the initial values' adjoints of a stage go into
  // its gradient once, whether the reverse switch or a driver asks first.
  bool claimInitialValueAdjoints();

  std::vector<std::shared_ptr<Mapping>> mappings;
  std::vector<std::shared_ptr<IntegratorSingleStageMetaData>> stages;
  std::vector<double> multiStageSensitivities;
  unsigned currentStage = 0;
  bool forwardStarted = false;
  // Physical time from the chain's start at which the current stage of the
  // forward pass starts (the sum of the durations of the stages before it).
  double currentStageStart = 0.0;
  // Where the current stage's model reads the time: per carried column, how
  // its parameter moves the time (1 for a duration of an earlier stage, 0
  // otherwise); empty otherwise.
  std::vector<double> carriedTimeShifts;
  bool reverseStarted = false;

 private:
  // The stages before the current one take part in a reverse step only
  // through the cross-stage columns: with them every parameter of theirs is
  // active (one column each, as in the forward pass), without them none.
  void arrangeEarlierStagesForReverse();
  // The chain's record of `timePoint` of the current stage; an existing one
  // is kept unless `replace`.
  void recordMultiStageTimePoint(unsigned timePoint, bool replace = false);
  // Counts every stage's sensitivity parameters again into
  // sensitivityOffsets, and gathers them into sensitivityParameters when a
  // stage's list changed.
  void countSensitivityParameters();
  // The end-record columns of the stages before `stage` (see
  // earlierEndColumns), brought up to date.
  const std::vector<int>& endColumnsBefore(unsigned stage);
  // Drops the end-record columns of `stage` and of the stages after it.
  void forgetEndColumnsFrom(unsigned stage);

  // ---- stage outputs (IntegratorMultiStageMetaDataOutput.cpp)
  class GlobalSensitivityIndices;
  // `list` is the stage's `parameters` (initialValues false) or its
  // `initialValues` (true); `carried` the next stage's list of that kind.
  void mergeParameterOutputList(std::vector<TevoOutput::ParameterOutput>& list,
                                std::vector<TevoOutput::ParameterOutput>& carried, unsigned stage,
                                bool initialValues, const GlobalSensitivityIndices& indices,
                                const std::vector<TevoOutput::ParameterOutput>* nextParameters);
  void mergeEarlierStageSensitivities(TevoOutput::ParameterOutput& record,
                                      const std::vector<int>& earlierIndices, unsigned stage);

  // sensitivityOffsets[i]: the sum of the sensitivity-parameter counts of
  // the stages before stage i; one more entry, the chain's count. Integrators
  // ask for the chain's count and the current stage's offset at every step,
  // so they are counted once: at construction, when the chain renumbers a
  // stage's parameters (activateInitialValueSensitivities), and at every
  // reset (a stage held elsewhere may have been renumbered), not per call.
  std::vector<unsigned> sensitivityOffsets;
  // Every stage's sensitivity parameters in stage order (the chain's
  // numbering), kept with the counts.
  std::vector<std::shared_ptr<Parameter>> sensitivityParameters;
  // The parameter columns of the end records of stages 0 .. k - 1 in their
  // order (each stage's columns shifted by the columns before it), for the
  // chain's records of stage k; earlierEndColumnStarts[i] is where stage i's
  // columns start, for the stages covered. Every record of a stage lists
  // them: gathering them afresh from the earlier stages' records for each
  // record made a pass quadratic in the number of stages. Emptied where the
  // stages' records change (reset, a stage entered again).
  std::vector<int> earlierEndColumns;
  std::vector<std::size_t> earlierEndColumnStarts;
  // Per stage, the columns of earlier parameters that the last forward pass
  // carried into it; the reverse pass restores this layout stage by stage.
  std::vector<unsigned> crossStageColumns;
  // Per stage, whether the current reverse pass has added its initial
  // values' adjoints to its gradient (empty outside a reverse pass).
  std::vector<bool> initialValueAdjointsAdded;

  // Workspaces of the step loop.
  std::vector<double> sensitivityCopy;
  std::vector<double> stageSensitivities;
};

// The key of the first record (ascending keys) whose normalised time lies
// within 1e-12 of t; 4294967295 when there is none.
unsigned findTimePointByTime(const std::map<unsigned, TimePointData>& records, double t);
