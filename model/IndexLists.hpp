#pragma once

// A model's index lists as vectors. The model interface fills caller-owned
// arrays of a count it reports separately; these read the count and the
// list together, so a caller cannot pair a list with the wrong count.

#include <cstddef>
#include <vector>

#include "model/GenericEso.hpp"

namespace model_lists {

// The list that `fill` writes, `count` entries long (none when count is not
// positive).
inline std::vector<int> indexList(GenericEso& model, int count,
                                  void (GenericEso::*fill)(int, int*)) {
  std::vector<int> indices(count > 0 ? static_cast<std::size_t>(count) : 0u);
  if (count > 0) (model.*fill)(count, indices.data());
  return indices;
}

inline std::vector<int> differentialVariables(GenericEso& model) {
  return indexList(model, model.getNumDifferentialVariables(), &GenericEso::getDifferentialIndices);
}
inline std::vector<int> algebraicVariables(GenericEso& model) {
  return indexList(model, model.getNumAlgebraicVariables(), &GenericEso::getAlgebraicIndices);
}
inline std::vector<int> differentialEquations(GenericEso& model) {
  return indexList(model, model.getNumDifferentialEquations(),
                   &GenericEso::getDifferentialEquationIndices);
}
inline std::vector<int> algebraicEquations(GenericEso& model) {
  return indexList(model, model.getNumAlgebraicEquations(),
                   &GenericEso::getAlgebraicEquationIndices);
}

}  // namespace model_lists
