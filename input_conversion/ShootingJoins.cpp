#include "input_conversion/ShootingJoins.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputTotals.hpp"
#include "input_conversion/StageFacts.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"
#include "records/JsonDocument.hpp"

namespace {

// The state of `model` named `name`, or -1.
int stateNamed(GenericEso& model, const std::string& name) {
  const int index = model.getVariableIndex(name);
  return index >= 0 && index < model.getNumStates() ? index : -1;
}

bool isDifferential(GenericEso& model, int index) {
  return index >= 0 && index < model.getNumVariables() &&
         stage_facts::kindOf(model, index) == stage_facts::VariableKind::DIFFERENTIAL_STATE;
}

// A record's bounds are none: beyond 1e300 in size, as the optimizers read
// them.
bool unbounded(const UserInput::ConstraintInput& constraint) {
  constexpr double kNoBound = 1e300;
  return constraint.lowerBound <= -kNoBound && constraint.upperBound >= kNoBound;
}

std::string globalConstraintField(std::size_t position) {
  return "optimizerInput.globalConstraints[" + std::to_string(position) + "]";
}

// Why stages[`stage`] (stage > 0) is joined on nothing at the start of its
// variable `name`: what it starts from instead, and what else would join it
// (", or ...", or empty).
struct NotJoined {
  std::string startsFrom, orElse;
};

NotJoined whyNotJoined(const std::vector<UserInput::StageInput>& stages, std::size_t stage,
                       const std::string& name) {
  GenericEso& model = *stages[stage].esoPtr;
  const std::string stageText = stage_facts::stageName(stage);
  const std::string mapping = "stages[" + std::to_string(stage - 1) + "].mapping";
  const int index = model.getVariableIndex(name);
  if (index < 0)
    return {"the model of " + stageText + " (stages[" + std::to_string(stage) +
                "].eso) has no variable " + name,
            ""};
  if (!isDifferential(model, index)) {
    const bool derived =
        stage_facts::kindOf(model, index) == stage_facts::VariableKind::ALGEBRAIC_STATE;
    return {"in " + stageText + " " + name + " is " +
                stage_facts::variableRole(model, index, "its ") +
                (derived ? ", which the stage derives at its start" : ", which has no start value"),
            ""};
  }
  const std::vector<UserInput::ParameterInput>& parameters = stages[stage].integrator.parameters;
  for (std::size_t j = 0; j < parameters.size(); ++j) {
    if (parameters[j].paramType == UserInput::ParameterInput::INITIAL &&
        parameters[j].name == name) {
      const std::string field =
          "stages[" + std::to_string(stage) + "].integrator.parameters[" + std::to_string(j) + "]";
      return {stageText + " starts " + name + " from its INITIAL parameter (" + field +
                  "), as in single shooting",
              ", or remove that parameter and hand " + name + " over in " + mapping};
    }
  }
  return {stageText + " starts " + name + " from its model's start value, as in single shooting (" +
              mapping + " hands nothing onto it)",
          ", or hand " + name + " over in " + mapping};
}

}  // namespace

namespace shooting_joins {

std::vector<NameRecord> nameRecords(
    GenericEso& first, const std::vector<UserInput::ConstraintInput>& globalConstraints) {
  // Each under the index its record gets from its name, the first variable
  // of that name; a name is listed once (a set: the host may give as many
  // records as it likes, and each is looked at once).
  std::vector<NameRecord> records;
  std::unordered_set<std::string> listed;
  for (int index : model_lists::differentialVariables(first)) {
    const std::string name = first.getVariableName(index);
    if (listed.insert(name).second)
      records.push_back({name, first.getVariableIndex(name)});
  }
  for (const UserInput::ConstraintInput& constraint : globalConstraints) {
    if (constraint.type == UserInput::ConstraintInput::MULTIPLE_SHOOTING &&
        listed.insert(constraint.name).second)
      records.push_back({constraint.name, first.getVariableIndex(constraint.name)});
  }
  return records;
}

int recordIndex(GenericEso& model, const NameRecord& record) {
  if (record.esoIndex >= 0 && record.esoIndex < model.getNumVariables() &&
      model.getVariableName(record.esoIndex) == record.name)
    return record.esoIndex;
  return model.getVariableIndex(record.name);
}

std::vector<Join> joinsAtBoundary(
    const UserInput::MappingInput& mapping, GenericEso& earlier, GenericEso& later,
    const std::vector<FactoryInput::ParameterInput>& laterInitialValues,
    const std::vector<NameRecord>& records) {
  // 1. What the mapping hands over: a full state mapping every state to the
  // same index, a name mapping the named states.
  std::vector<Join> pairs;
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
  for (const Join& pair : pairs) {
    int& source = winner.try_emplace(pair.startIndex, pair.endIndex).first->second;
    source = std::max(source, pair.endIndex);
  }
  // 3. What single shooting starts from the value handed over: differential
  // states (an algebraic one follows from them at the start) that the next
  // stage does not give itself.
  std::vector<Join> handed;
  for (const Join& pair : pairs) {
    if (winner.at(pair.startIndex) != pair.endIndex || !isDifferential(later, pair.startIndex))
      continue;
    const bool given = std::any_of(laterInitialValues.begin(), laterInitialValues.end(),
                                   [&](const FactoryInput::ParameterInput& initial) {
                                     return initial.esoIndex == pair.startIndex;
                                   });
    if (!given)
      handed.push_back(pair);
  }
  // 4. The joins by name of the records first, in record order. Each start
  // is handed one value, so (end, start) finds at most one join.
  std::map<std::pair<int, int>, std::size_t> position;
  for (std::size_t h = 0; h < handed.size(); ++h)
    position.emplace(std::make_pair(handed[h].endIndex, handed[h].startIndex), h);
  std::vector<Join> joins;
  std::vector<bool> taken(handed.size(), false);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const auto found =
        position.find({recordIndex(earlier, records[r]), recordIndex(later, records[r])});
    if (found == position.end() || taken[found->second])
      continue;
    taken[found->second] = true;
    joins.push_back(handed[found->second]);
    joins.back().record = static_cast<int>(r);
  }
  for (std::size_t h = 0; h < handed.size(); ++h)
    if (!taken[h])
      joins.push_back(handed[h]);
  return joins;
}

void requireHostJoinsMade(const std::vector<UserInput::ConstraintInput>& globalConstraints,
                          const std::vector<UserInput::StageInput>& stages,
                          const std::vector<NameRecord>& records,
                          const std::vector<std::vector<Join>>& joins) {
  // Looked up by name and by start, so that the host's records are each
  // looked at once, however many it gives.
  std::unordered_map<std::string, std::size_t> recordOf;
  for (std::size_t r = 0; r < records.size(); ++r)
    recordOf.emplace(records[r].name, r);
  std::vector<std::unordered_set<int>> joinedStarts(joins.size());
  for (std::size_t k = 0; k < joins.size(); ++k)
    for (const Join& join : joins[k])
      joinedStarts[k].insert(join.startIndex);
  const std::size_t boundaries = stages.empty() ? 0 : stages.size() - 1;
  std::unordered_map<std::string, std::size_t> firstOn;  // name -> position
  for (std::size_t i = 0; i < globalConstraints.size(); ++i) {
    const UserInput::ConstraintInput& host = globalConstraints[i];
    if (host.type != UserInput::ConstraintInput::MULTIPLE_SHOOTING)
      continue;
    const std::string field = globalConstraintField(i);
    // 1. A record joins a named state.
    if (host.name.empty())
      throw MissingVariableNameException(
          "It is the multiple-shooting constraint " + field +
          ", which names no state: name the differential state it joins at every stage "
          "boundary, or leave it out (multiple shooting joins every state that the mappings hand "
          "over by itself).");
    // 2. One record per variable: a second would add each of its joins again.
    const auto first = firstOn.emplace(host.name, i);
    if (!first.second)
      throw DuplicateShootingJoinException(host.name, globalConstraintField(first.first->second),
                                           field);
    // 3. A join is an equality (bounds none, or 0), with one start
    // multiplier per boundary or none.
    if (!unbounded(host) && !(host.lowerBound == 0.0 && host.upperBound == 0.0))
      throw ShootingJoinBoundsException(field, host.name, host.lowerBound, host.upperBound);
    const std::size_t multipliers = host.lagrangeMultiplierVector.size();
    if (multipliers != 0 && multipliers != boundaries)
      throw ShootingJoinMultipliersException(field, host.name, multipliers, boundaries);
    // 4. At every boundary, the variable of that name starts the next stage
    // from a value handed over, by name or from another state.
    const auto record = recordOf.find(host.name);
    if (record == recordOf.end())
      continue;
    for (std::size_t k = 0; k < joins.size() && k + 1 < stages.size(); ++k) {
      if (!stages[k + 1].esoPtr)
        continue;
      const int start = recordIndex(*stages[k + 1].esoPtr, records[record->second]);
      if (start < 0 || joinedStarts[k].count(start) == 0) {
        const NotJoined why = whyNotJoined(stages, k + 1, host.name);
        throw ShootingJoinNotHandedOverException(host.name, field, k + 1, why.startsFrom,
                                                 why.orElse);
      }
    }
  }
}

void refuseJoinsOutsideMultipleShooting(const UserInput::Input& input) {
  const std::vector<UserInput::ConstraintInput>& global = input.optimizerInput.globalConstraints;
  for (std::size_t i = 0; i < global.size(); ++i) {
    if (global[i].type == UserInput::ConstraintInput::MULTIPLE_SHOOTING)
      throw ShootingJoinOutsideMultipleShootingException(
          globalConstraintField(i), global[i].name, JsonEnumName::runningMode(input.runningMode),
          input.stages.size(), input_checks::recordsSensitivities(input));
  }
}

}  // namespace shooting_joins
