// The internal record of a stage's model.
#pragma once

#include <string>

#include "model/GenericEso.hpp"

namespace FactoryInput {

struct EsoInput {
  std::string model;         // Mavo library name or path, or the FMU's path
  std::string initialModel;  // Mavo library of the initial section; may be empty
  int type = MAVO;           // an EsoType value
  double relativeFmuTolerance = 0.0;  // read for FMI only
};

}  // namespace FactoryInput
