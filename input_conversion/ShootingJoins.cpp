#include "input_conversion/ShootingJoins.hpp"

#include <algorithm>
#include <map>

#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/StageFacts.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The state of `model` named `name`, or -1.
int stateNamed(GenericEso& model, const std::string& name) {
  const int index = model.getVariableIndex(name);
  return index >= 0 && index < model.getNumStates() ? index : -1;
}

}  // namespace

namespace shooting_joins {

std::vector<std::string> everyBoundaryNames(
    GenericEso& first, const std::vector<UserInput::ConstraintInput>& globalConstraints) {
  std::vector<std::string> names;
  for (int index : model_lists::differentialVariables(first))
    names.push_back(first.getVariableName(index));
  for (const UserInput::ConstraintInput& constraint : globalConstraints) {
    if (constraint.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING &&
        !contains(names, constraint.name))
      names.push_back(constraint.name);
  }
  return names;
}

std::vector<HandedOver> handedOver(
    const UserInput::MappingInput& mapping, GenericEso& earlier, GenericEso& later,
    const std::vector<std::string>& everyBoundary,
    const std::vector<FactoryInput::ParameterInput>& laterInitialValues) {
  // 1. What the mapping hands over: a full state mapping every state to the
  // same index, a name mapping the named states.
  std::vector<HandedOver> pairs;
  if (mapping.fullStateMapping) {
    const int states = std::min(earlier.getNumStates(), later.getNumStates());
    for (int index :
         model_lists::indexList(earlier, earlier.getNumStates(), &GenericEso::getStateIndices))
      if (index < states)
        pairs.push_back({index, index});
  } else {
    for (const auto& entry : mapping.stateNameMapping) {
      const int from = stateNamed(earlier, entry.first);
      const int to = stateNamed(later, entry.second);
      if (from >= 0 && to >= 0)
        pairs.push_back({from, to});
    }
  }
  // 2. One value per state: the mapping writes them in the order of the
  // earlier model's variables, so the last source wins.
  std::map<int, int> winner;  // start -> end
  for (const HandedOver& pair : pairs) {
    int& source = winner.try_emplace(pair.startIndex, pair.endIndex).first->second;
    source = std::max(source, pair.endIndex);
  }
  // 3. What multiple shooting joins besides the names of every boundary:
  // differential states of the next stage (an algebraic one follows from
  // them at its start) that it does not give itself, each to the value the
  // mapping hands onto it.
  const std::vector<int> differential = model_lists::differentialVariables(later);
  std::vector<HandedOver> joins;
  for (const HandedOver& pair : pairs) {
    if (winner.at(pair.startIndex) != pair.endIndex)
      continue;
    const bool isDifferential =
        std::find(differential.begin(), differential.end(), pair.startIndex) != differential.end();
    const bool given = std::any_of(laterInitialValues.begin(), laterInitialValues.end(),
                                   [&](const FactoryInput::ParameterInput& initial) {
                                     return initial.esoIndex == pair.startIndex;
                                   });
    if (!isDifferential || given)
      continue;
    const std::string name = later.getVariableName(pair.startIndex);
    const bool joinedByName = contains(everyBoundary, name);
    if (joinedByName && earlier.getVariableName(pair.endIndex) == name)
      continue;  // the join by name says the same
    joins.push_back({pair.endIndex, pair.startIndex, joinedByName});
  }
  return joins;
}

void requireDifferentialStates(const std::vector<UserInput::StageInput>& stages,
                               const std::vector<std::string>& everyBoundary) {
  for (std::size_t i = 1; i < stages.size(); ++i) {
    if (!stages[i].esoPtr)
      continue;
    GenericEso& model = *stages[i].esoPtr;
    for (const std::string& name : everyBoundary) {
      const int index = model.getVariableIndex(name);
      if (index < 0 ||
          stage_facts::kindOf(model, index) == stage_facts::VariableKind::DIFFERENTIAL_STATE)
        continue;
      throw ShootingStateNotDifferentialException(name, i, stages[i].eso.model,
                                                  stage_facts::variableRole(model, index, "its "));
    }
  }
}

}  // namespace shooting_joins
