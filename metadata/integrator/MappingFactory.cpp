/*
 * Turns mapping input records into stage mappings. createMappings calls createMapping once per
 * record, and createMapping picks the kind from the record's type. Only the single-shooting kind
 * receives the record's variable and equation index maps.
 */
#include "metadata/integrator/MappingFactory.hpp"

std::shared_ptr<Mapping> MappingFactory::createMapping(const FactoryInput::MappingInput& input) {
  switch (input.type) {
    case 0:
      return createSingleShootingMapping(input);
    case 1: {
      auto mapping = std::make_shared<MultipleShootingMapping>();
      mapping->setLogger(logger);
      return mapping;
    }
    default:
      // An unknown type gives a null pointer, which createMappings still stores in that record's
      // place.
      return nullptr;
  }
}

std::shared_ptr<Mapping> MappingFactory::createSingleShootingMapping(
    const FactoryInput::MappingInput& input) {
  auto mapping = std::make_shared<SingleShootingMapping>();
  mapping->setIndexMaps(input.variableIndexMap, input.equationIndexMap);
  mapping->setLogger(logger);
  return mapping;
}

std::vector<std::shared_ptr<Mapping>> MappingFactory::createMappings(
    const std::vector<FactoryInput::MappingInput>& inputs) {
  std::vector<std::shared_ptr<Mapping>> mappings;
  mappings.reserve(inputs.size());
  for (const auto& input : inputs)
    mappings.push_back(createMapping(input));
  return mappings;
}
