#include "model/factory/ModelFactory.hpp"

#include "model/initialization/MavoGenericEsoWithInitialization.hpp"
#include "model/fmi/FMIGenericEso.hpp"

std::shared_ptr<GenericEso> createGenericEso(const FactoryInput::EsoInput& input) {
  if (input.model.empty()) {
    throw MissingModelNameException();
  }
  switch (input.type) {
    case MAVO:
      if (!input.initialModel.empty()) {
        return std::make_shared<MavoGenericEsoWithInitialization>(input.model, input.initialModel);
      }
      return std::make_shared<MavoGenericEso>(input.model);
    case FMI:
      return std::make_shared<FMIGenericEso>(input.model, input.relativeFmuTolerance);
    default:
      return nullptr;
  }
}
