// The single place where model objects come into existence.
#pragma once

#include <memory>

#include "model/DeclaredStructure.hpp"
#include "model/factory/EsoInput.hpp"
#include "model/factory/MissingModelNameException.hpp"

class GenericEso;

// MAVO: a MavoGenericEso, or a MavoGenericEsoWithInitialization when an
// initial model is named. FMI: an FMIGenericEso with the relative tolerance,
// which hands the structure its unit declares to `check` (when given) before
// it builds it. Any other type (MAVO2 included) gives an empty pointer.
// Raises MissingModelNameException for an empty model name; errors of
// building the model, and those of `check`, propagate. Every model built
// carries `input` as its stamp (model/factory/ModelStamp.hpp,
// getModelStamp).
std::shared_ptr<GenericEso> createGenericEso(
    const FactoryInput::EsoInput& input,
    const DeclaredStructureCheck& check = DeclaredStructureCheck());
