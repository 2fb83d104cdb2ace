#include "model/factory/ModelFactory.hpp"

#include "model/factory/ModelStamp.hpp"
#include "model/fmi/FMIGenericEso.hpp"
#include "model/initialization/MavoGenericEsoWithInitialization.hpp"

std::shared_ptr<GenericEso> createGenericEso(const FactoryInput::EsoInput& input,
                                             const DeclaredStructureCheck& check) {
  if (input.model.empty()) {
    throw MissingModelNameException();
  }
  switch (input.type) {
    case MAVO:
      if (!input.initialModel.empty()) {
        return makeStampedModel<MavoGenericEsoWithInitialization>(input, input.model,
                                                                  input.initialModel);
      }
      return makeStampedModel<MavoGenericEso>(input, input.model);
    case FMI:
      return makeStampedModel<FMIGenericEso>(input, input.model, input.relativeFmuTolerance, check);
    default:
      return nullptr;
  }
}
