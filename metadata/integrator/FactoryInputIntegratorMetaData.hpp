#pragma once

#include <memory>
#include <vector>

#include "metadata/integrator/FactoryInputMapping.hpp"
#include "metadata/integrator/FactoryInputParameter.hpp"

class GenericEso;

namespace FactoryInput {

// One record type for the whole problem and for each stage: a record with an
// empty `stages` list is itself the only stage.
struct IntegratorMetaDataInput {
  std::vector<IntegratorMetaDataInput> stages;
  std::vector<MappingInput> mappings; // one per transition between stages
  std::vector<ParameterInput> controls;      // controls and time-invariant parameters
  std::vector<ParameterInput> initialValues; // the initial values the user gave
  ParameterInput duration;                   // the stage duration
  std::shared_ptr<GenericEso> eso;           // the stage's model
  std::vector<double> userGrid;              // extra grid points, normalised stage time
  int plotGridResolution = 1;
  std::vector<double> explicitPlotGrid;      // extra plot points, normalised stage time
};

} // namespace FactoryInput
