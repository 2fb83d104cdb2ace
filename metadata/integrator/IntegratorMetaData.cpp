/*
 * Gives the optional hooks of the integrator's view their base behaviour: a stage without model
 * events, step notices or start sensitivities to fix gets no-ops and neutral answers.
 */
#include "metadata/integrator/IntegratorMetaData.hpp"

#include <limits>

IntegratorMetaData::IntegratorMetaData() = default;

IntegratorMetaData::~IntegratorMetaData() = default;

std::vector<std::map<unsigned, TimePointData>> IntegratorMetaData::getTimePointData() {
  // TimePointData holds its arrays by value, so this copy is deep.
  return timePointData;
}

void IntegratorMetaData::reset() {}

void IntegratorMetaData::handleSwitchingFunctionRoot() {}

void IntegratorMetaData::setConsistentStartSensitivities(const utils::Array<double>&) {}

// False means the model set no new states, so the integration never stops at tau for it.
bool IntegratorMetaData::completedIntegratorStep(double, const utils::Array<double>&) {
  return false;
}

double IntegratorMetaData::getNextModelEventTime() {
  // Infinity lies beyond any stage end, so no step stops for a model event.
  return std::numeric_limits<double>::infinity();
}

void IntegratorMetaData::handleModelEvent(bool, bool) {}

void IntegratorMetaData::handleStartEvent(bool) {}

void IntegratorMetaData::refuseEventInputReads() {}

void IntegratorMetaData::finishForwardStage() {}

IntegratorMetaData::ModelMark IntegratorMetaData::markModel() {
  return ModelMark();
}

void IntegratorMetaData::returnModelTo(const ModelMark&) {}

void IntegratorMetaData::initializeTimePointData() {}
