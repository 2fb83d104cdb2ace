/*
 * Defines the virtual destructor that the header only declares.
 */
#include "metadata/integrator/IntegratorMetaData2ndOrder.hpp"

IntegratorMetaData2ndOrder::~IntegratorMetaData2ndOrder() = default;
