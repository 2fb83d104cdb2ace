#include "metadata/integrator/IntegratorMetaData.hpp"

IntegratorMetaData::IntegratorMetaData() = default;

IntegratorMetaData::~IntegratorMetaData() = default;

std::vector<std::map<unsigned, TimePointData>> IntegratorMetaData::getTimePointData() {
  // TimePointData holds its arrays by value, so this copy is deep.
  return timePointData;
}

void IntegratorMetaData::reset() {}

void IntegratorMetaData::handleSwitchingFunctionRoot() {}

void IntegratorMetaData::setConsistentStartSensitivities(const utils::Array<double>&) {}

void IntegratorMetaData::completedIntegratorStep(double, const utils::Array<double>&) {}

void IntegratorMetaData::initializeTimePointData() {}
