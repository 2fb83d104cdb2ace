#pragma once

#include <map>

namespace FactoryInput {

// How the final states of one stage reach the next one.
struct MappingInput {
  int type = 0; // 0 single shooting, 1 multiple shooting
  // model variable index in the earlier stage -> index in the later stage
  std::map<unsigned, unsigned> variableIndexMap;
  // equation index in the earlier stage -> equation index in the later stage
  std::map<unsigned, unsigned> equationIndexMap;
};

} // namespace FactoryInput
