#pragma once

#include <memory>
#include <vector>

#include "core/TevoObject.hpp"
#include "metadata/integrator/FactoryInputMapping.hpp"
#include "metadata/integrator/Mapping.hpp"

// Builds the mappings between consecutive stages from their input records;
// every mapping receives the factory's logger.
class MappingFactory : public TevoObject {
 public:
  // Type 0: a single-shooting mapping; type 1: a multiple-shooting mapping;
  // any other type: an empty pointer.
  std::shared_ptr<Mapping> createMapping(const FactoryInput::MappingInput& input);
  std::shared_ptr<Mapping> createSingleShootingMapping(const FactoryInput::MappingInput& input);
  // One entry per record, in order.
  std::vector<std::shared_ptr<Mapping>> createMappings(
      const std::vector<FactoryInput::MappingInput>& inputs);
};
