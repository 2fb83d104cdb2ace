/*
 * Walks each boundary between consecutive stages and prints a warning wherever a value the user
 * mapped is not what the later stage starts from. report visits the boundaries in order and sets
 * aside every mapping that hands nothing over. A full state mapping goes to reportFullMapping, and
 * a mapping by names goes to reportNameMapping, which groups the entries by the later model's
 * variable index they target. The small text helpers (quoted, listed, listedRuns, mappingField,
 * stageNumber) build the messages, so every warning names stages and fields the same way. The
 * boundaries that hand nothing over are reported together at the end, in one message.
 */
#include "input_conversion/MappingWarnings.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/StringUtils.hpp"
#include "input_conversion/StageFacts.hpp"
#include "model/GenericEso.hpp"
#include "tevo/Logger.hpp"

namespace {

// Every warning goes through logger.print with this channel and this level.
constexpr int kMainLog = 0;
constexpr int kWarning = 2;

// Consecutive runs of at least this many stages are written as a range.
constexpr std::size_t kShortestRange = 3;

using Entry = std::pair<std::string, std::string>;

// Every name a warning shows passes through visibleText and is then put in single quotes.
std::string quoted(const std::string& name) {
  return "'" + visibleText(name) + "'";
}

std::string entryText(const Entry& entry) {
  return quoted(entry.first) + " -> " + quoted(entry.second);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  // For {a, b, c}, i = 1 adds ", " and i = 2 adds " and ", giving "a, b and c"; an empty list
  // gives an empty string.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// The items `word(i)` of the ascending indices, runs of consecutive indices
// as "first to last": a chain of a thousand stages that hand nothing over
// makes one short line.
template <class Word>
std::string listedRuns(const std::vector<std::size_t>& indices, Word word) {
  std::vector<std::string> items;
  // Each pass takes one maximal run of consecutive indices. For {0, 1, 2, 5, 7, 8} with
  // stageNumber as the word, the run 0..2 (three long) becomes "1 to 3", while 5 and the two-long
  // run 7, 8 are listed singly, giving "1 to 3, 6, 8 and 9".
  for (std::size_t start = 0; start < indices.size();) {
    std::size_t end = start + 1;
    while (end < indices.size() && indices[end] == indices[end - 1] + 1)
      ++end;
    if (end - start >= kShortestRange) {
      items.push_back(word(indices[start]) + " to " + word(indices[end - 1]));
    } else {
      for (std::size_t i = start; i < end; ++i)
        items.push_back(word(indices[i]));
    }
    start = end;
  }
  return listed(items);
}

std::string mappingField(std::size_t stage) {
  // The field as the host writes it, with the zero-based index, e.g. stages[2].mapping.
  return "stages[" + std::to_string(stage) + "].mapping";
}

std::string stageNumber(std::size_t stage) {
  // One-based, so the stage at index 0 is called 1 in the messages.
  return std::to_string(stage + 1);
}

std::vector<std::string> variableNames(GenericEso& model) {
  // A negative variable count is clamped to 0 so that it does not wrap into a huge size_t.
  std::vector<std::string> names(static_cast<std::size_t>(std::max(model.getNumVariables(), 0)));
  model.getVariableNames(names);
  return names;
}

// The first position of `name` among `names` (the conversion's lookup), -1
// when there is none.
int indexOf(const std::vector<std::string>& names, const std::string& name) {
  const auto found = std::find(names.begin(), names.end(), name);
  // Because std::find stops at the first match, a name held twice resolves to its earlier
  // position.
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

// An INITIAL parameter of the later stage: its position in the stage's
// parameters and its name.
struct InitialValue {
  std::size_t position;
  std::string name;
};

// The later stage's INITIAL parameters by model variable index.
std::map<int, InitialValue> initialValuesOf(const UserInput::StageInput& stage,
                                            const std::vector<std::string>& names) {
  std::map<int, InitialValue> initials;
  const std::vector<UserInput::ParameterInput>& parameters = stage.integrator.parameters;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    // Only INITIAL parameters can override a mapped start value; a name the model lacks is left
    // out.
    if (parameters[k].paramType != UserInput::ParameterInput::INITIAL)
      continue;
    const int index = indexOf(names, parameters[k].name);
    if (index >= 0)
      initials.emplace(index, InitialValue{k, parameters[k].name});
  }
  return initials;
}

// `filledBy` names what fills the state; `plural`: several entries.
std::string initialValueOverrides(std::size_t stage, const InitialValue& initial,
                                  const std::string& filledBy, bool plural = false) {
  const std::string later = stage_facts::stageName(stage + 1);
  // plural only changes the verb and noun, so one template covers a single entry, several entries
  // and the full mapping.
  return "Warning: the INITIAL parameter " + quoted(initial.name) + " of " + later + " (stages[" +
         std::to_string(stage + 1) + "].integrator.parameters[" + std::to_string(initial.position) +
         "]) sets the start of a state that " + filledBy +
         (plural ? " hand over: " : " hands over: ") + later + " starts " + quoted(initial.name) +
         " from the INITIAL parameter's value, and " +
         (plural ? "the values handed over are" : "the value handed over is") + " not used.\n";
}

// The warnings of one boundary whose mapping is by names: stage `stage` to
// stage `stage` + 1.
void reportNameMapping(Logger& logger, std::size_t stage,
                       const std::map<std::string, std::string>& mapping,
                       const UserInput::StageInput& laterInput, GenericEso& earlier,
                       GenericEso& later) {
  const std::vector<std::string> earlierNames = variableNames(earlier);
  const std::vector<std::string> laterNames = variableNames(later);
  const std::map<int, InitialValue> initials = initialValuesOf(laterInput, laterNames);
  const std::string field = mappingField(stage) + ".stateNameMapping";
  const std::string of =
      " of the stateNameMapping of " + stage_facts::stageName(stage) + " (" + field + ")";
  const std::string laterStage = stage_facts::stageName(stage + 1);

  // The entries by target, each with its source's index, in the mapping's
  // order; entries whose names a model lacks were refused by the conversion.
  std::map<int, std::vector<std::pair<int, Entry>>> byTarget;
  // Entries are read in the std::map's key order, ascending source name, and an entry with either
  // name unknown is skipped.
  for (const auto& entry : mapping) {
    const int from = indexOf(earlierNames, entry.first);
    const int to = indexOf(laterNames, entry.second);
    if (from >= 0 && to >= 0)
      byTarget[to].emplace_back(from, entry);
  }

  // byTarget is ordered by target index, so the warnings come out in the later model's variable
  // order.
  for (const auto& target : byTarget) {
    const std::vector<std::pair<int, Entry>>& entries = target.second;
    std::vector<std::string> entryTexts;
    for (const auto& entry : entries)
      entryTexts.push_back(entryText(entry.second));
    const std::string theEntries = entries.size() == 1 ? "the entry " + entryTexts.front()
                                                       : "the entries " + listed(entryTexts);

    // The user's INITIAL value is held, whatever the entries hand over.
    const auto initial = initials.find(target.first);
    // A target with an INITIAL parameter gets only this warning; continue skips the algebraic and
    // duplicate checks for it, since the INITIAL value wins anyway.
    if (initial != initials.end()) {
      logger.print(
          kMainLog, kWarning,
          initialValueOverrides(stage, initial->second, theEntries + of, entries.size() > 1));
      continue;
    }
    // A state the later stage derives takes no value from outside.
    if (stage_facts::kindOf(later, target.first) == stage_facts::VariableKind::ALGEBRAIC_STATE) {
      // Only the wording depends on whether the later model is an FMU; each entry onto such a
      // state gets its own warning.
      const bool unit = later.getType() == FMI;
      for (const auto& entry : entries) {
        logger.print(kMainLog, kWarning,
                     "Warning: the entry " + entryText(entry.second) + of + " maps onto " +
                         quoted(entry.second.second) + ", " +
                         stage_facts::variableRole(later, target.first, "the ") + " of " +
                         laterStage +
                         (unit ? ", whose value the unit computes from its states and inputs"
                               : ", whose start the stage derives from its equations") +
                         ": the value handed over is not used.\n");
      }
      continue;
    }
    // One state, one value: the mapping writes the values in the order of
    // the earlier model's variables, so the last source wins.
    if (entries.size() > 1) {
      // The winner is the entry with the largest source index, the one written last. For sources
      // at indices 4 and 9 onto one state, the entry from 9 wins and the one from 4 is dropped.
      const auto winner =
          std::max_element(entries.begin(), entries.end(),
                           [](const std::pair<int, Entry>& a, const std::pair<int, Entry>& b) {
                             return a.first < b.first;
                           });
      std::vector<std::string> dropped;
      for (const auto& entry : entries)
        if (&entry != &*winner)
          dropped.push_back(quoted(entry.second.first));
      logger.print(kMainLog, kWarning,
                   "Warning: " + theEntries + of + " map onto the same state " +
                       quoted(winner->second.second) + " of " + laterStage +
                       ", which takes one value: " + laterStage + " starts " +
                       quoted(winner->second.second) + " from the final value of " +
                       quoted(winner->second.first) + " in " + stage_facts::stageName(stage) +
                       ", and the value" + (dropped.size() == 1 ? " of " : "s of ") +
                       listed(dropped) + (dropped.size() == 1 ? " is" : " are") + " dropped.\n");
    }
  }
}

// The INITIAL parameters of the stage after `stage`, whose states the full
// state mapping fills one and all.
void reportFullMapping(Logger& logger, std::size_t stage, const UserInput::StageInput& laterInput,
                       GenericEso& later) {
  const std::vector<UserInput::ParameterInput>& parameters = laterInput.integrator.parameters;
  // Stages without INITIAL parameters return before the later model's variable names are fetched.
  const bool anyInitial = std::any_of(
      parameters.begin(), parameters.end(), [](const UserInput::ParameterInput& parameter) {
        return parameter.paramType == UserInput::ParameterInput::INITIAL;
      });
  if (!anyInitial)
    return;
  const std::string filledBy = "the full state mapping of " + stage_facts::stageName(stage) + " (" +
                               mappingField(stage) + ".fullStateMapping)";
  for (const auto& initial : initialValuesOf(laterInput, variableNames(later))) {
    // An INITIAL parameter that names a model parameter, not a state, is not filled by the full
    // mapping, so it is not reported.
    if (stage_facts::kindOf(later, initial.first) != stage_facts::VariableKind::PARAMETER)
      logger.print(kMainLog, kWarning, initialValueOverrides(stage, initial.second, filledBy));
  }
}

}  // namespace

namespace mapping_warnings {

void report(Logger& logger, const std::vector<UserInput::StageInput>& userStages,
            const std::vector<FactoryInput::IntegratorMetaDataInput>& stages) {
  // The shorter of the two lists bounds the loop so that neither is indexed past its end; i + 1 <
  // boundaries leaves the last stage without a boundary of its own.
  const std::size_t boundaries = std::min(userStages.size(), stages.size());
  std::vector<std::size_t> silent;
  for (std::size_t i = 0; i + 1 < boundaries; ++i) {
    const UserInput::MappingInput& mapping = userStages[i].mapping;
    // An empty mapping is recorded before the model check below, so it is reported even when a
    // model is missing.
    if (!mapping.fullStateMapping && mapping.stateNameMapping.empty()) {
      silent.push_back(i);
      continue;
    }
    // Without both loaded models no names can be looked up, so the boundary is passed over.
    if (!stages[i].eso || !stages[i + 1].eso)
      continue;
    if (mapping.fullStateMapping) {
      // A name mapping given next to the full mapping is ignored, and the warning says how many
      // entries that affects.
      if (!mapping.stateNameMapping.empty()) {
        const std::size_t count = mapping.stateNameMapping.size();
        logger.print(kMainLog, kWarning,
                     "Warning: the mapping of " + stage_facts::stageName(i) + " (" +
                         mappingField(i) + ") sets fullStateMapping, so its stateNameMapping (" +
                         std::to_string(count) + (count == 1 ? " entry" : " entries") +
                         ") is not read: every state of " + stage_facts::stageName(i) +
                         " is handed over onto the state of the same index in " +
                         stage_facts::stageName(i + 1) + ".\n");
      }
      reportFullMapping(logger, i, userStages[i + 1], *stages[i + 1].eso);
      continue;
    }
    reportNameMapping(logger, i, mapping.stateNameMapping, userStages[i + 1], *stages[i].eso,
                      *stages[i + 1].eso);
  }

  if (silent.empty())
    return;
  // The lambdas adapt the index-to-text helpers to the Word parameter of listedRuns: earlier names
  // the stage itself, later the stage after it.
  const auto field = [](std::size_t i) { return mappingField(i); };
  const auto earlier = [](std::size_t i) { return stageNumber(i); };
  const auto later = [](std::size_t i) { return stageNumber(i + 1); };
  // A single silent boundary is named by its stage names; several are compressed into runs of
  // stage numbers and fields.
  if (silent.size() == 1) {
    const std::size_t i = silent.front();
    logger.print(kMainLog, kWarning,
                 "Warning: the mapping of " + stage_facts::stageName(i) + " (" + mappingField(i) +
                     ") hands nothing over (fullStateMapping is false and stateNameMapping is "
                     "empty): " +
                     stage_facts::stageName(i + 1) +
                     " starts from its own start values (its model's start values and its "
                     "INITIAL parameters), not from where " +
                     stage_facts::stageName(i) + " ends.\n");
    return;
  }
  // The three listedRuns calls go over the same indices, so their runs line up: stages 1 to 3 pair
  // with stages[0].mapping to stages[2].mapping and with stages 2 to 4.
  logger.print(kMainLog, kWarning,
               "Warning: the mappings of stages " + listedRuns(silent, earlier) + " (" +
                   listedRuns(silent, field) +
                   ") hand nothing over (fullStateMapping is false and stateNameMapping is "
                   "empty): stages " +
                   listedRuns(silent, later) +
                   " each start from their own start values (their models' start values and "
                   "their INITIAL parameters), not from where the stage before ends.\n");
}

}  // namespace mapping_warnings
