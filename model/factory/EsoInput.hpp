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

// Every member compared; the tolerance with ==, so a NaN tolerance matches
// nothing and a model built from it is never taken for another record's.
inline bool operator==(const EsoInput& a, const EsoInput& b) {
  return a.model == b.model && a.initialModel == b.initialModel && a.type == b.type &&
         a.relativeFmuTolerance == b.relativeFmuTolerance;
}
inline bool operator!=(const EsoInput& a, const EsoInput& b) {
  return !(a == b);
}

}  // namespace FactoryInput
