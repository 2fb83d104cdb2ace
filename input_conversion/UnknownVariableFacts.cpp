/*
 * Adds to a VariableNotFoundException, raised while a stage's settings are converted, what the
 * input used the name for, where in the input it sits, and which names of the model would fit
 * there. The public functions first find the setting holding the name. They return the exception
 * unchanged if it already carries facts, and most also do so when no setting matches. Otherwise
 * they call withFacts, which appends the listing from modelNames. modelNames lists every name of
 * the asked kind when there are few, else the five nearest by case-insensitive edit distance.
 * Nothing is cached: each call reads the names from the model again.
 */
#include "input_conversion/UnknownVariableFacts.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "model/GenericEso.hpp"

namespace {

// A model with at most this many names of the kind asked for has them all
// listed; a longer list gives the nearest ones only.
constexpr std::size_t kMostNamesListed = 20;
constexpr std::size_t kNearestNamesListed = 5;

// Chooses which of the model's names are listed and how kindName words them.
enum class Kind { VARIABLES, STATES, PARAMETERS };

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::STATES:
      return "states";
    case Kind::PARAMETERS:
      return "parameters";
    case Kind::VARIABLES:
      break;
  }
  // VARIABLES leaves the switch and ends here, as does any value outside the enum.
  return "variables";
}

// The model's names of one kind, in the model's order.
std::vector<std::string> namesOfKind(GenericEso& model, Kind kind) {
  // Every name is read first, because states and parameters come back as indices into this full
  // list; a negative count gives an empty list.
  std::vector<std::string> all(static_cast<std::size_t>(std::max(model.getNumVariables(), 0)));
  model.getVariableNames(all);
  if (kind == Kind::VARIABLES)
    return all;
  const int count = kind == Kind::STATES ? model.getNumStates() : model.getNumParameters();
  std::vector<int> indices(static_cast<std::size_t>(std::max(count, 0)));
  // The index getters are only called when there is at least one index to fill.
  if (!indices.empty()) {
    if (kind == Kind::STATES)
      model.getStateIndices(count, indices.data());
    else
      model.getParameterIndices(count, indices.data());
  }
  std::vector<std::string> names;
  names.reserve(indices.size());
  for (int index : indices) {
    // Indices outside the full list are skipped, so the result can be shorter than the count the
    // model reported.
    if (index >= 0 && static_cast<std::size_t>(index) < all.size())
      names.push_back(all[static_cast<std::size_t>(index)]);
  }
  return names;
}

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edits (insertions, deletions, substitutions) from a to b, case ignored:
// 'vol' is nearest to 'Vol'.
std::size_t editDistance(const std::string& a, const std::string& b) {
  const std::string x = lowerCase(a);
  const std::string y = lowerCase(b);
  // A single-row Levenshtein table: after row i, row[j] is the distance between the first i
  // characters of x and the first j of y. diagonal keeps the previous row's row[j-1] before it is
  // overwritten; "vol" against "vo" ends at 1.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      // The three terms are deletion, insertion, and substitution (no cost when the characters
      // match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // The separator goes only between names, so a single name stands alone and an empty list gives
  // an empty string.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// "The <kind> of the model '<path>' are: a, b.", or for a long list "The
// model '<path>' has <n> <kind>; the nearest to '<name>' are: a, b.".
std::string modelNames(GenericEso& model, const std::string& path, Kind kind,
                       const std::string& name) {
  const std::vector<std::string> names = namesOfKind(model, kind);
  if (names.empty())
    return "The model '" + path + "' has no " + kindName(kind) + ".";
  // Twenty names are still listed in full; the twenty-first switches to the nearest-names form.
  if (names.size() <= kMostNamesListed)
    return std::string("The ") + kindName(kind) + " of the model '" + path +
           "' are: " + joined(names) + ".";
  // The nearest first, the model's order among equally near ones.
  std::vector<std::pair<std::size_t, std::size_t>> byDistance;  // (distance, position)
  byDistance.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k)
    byDistance.emplace_back(editDistance(names[k], name), k);
  // Pairs sort by distance and then by position, so equal distances keep the model's order: (2,0),
  // (1,1), (1,2) give positions 1, 2, 0.
  std::sort(byDistance.begin(), byDistance.end());
  std::vector<std::string> nearest;
  // This point is only reached with more than twenty names, so all five entries exist.
  for (std::size_t k = 0; k < kNearestNamesListed; ++k)
    nearest.push_back(names[byDistance[k].second]);
  return "The model '" + path + "' has " + std::to_string(names.size()) + " " + kindName(kind) +
         "; the nearest to '" + name + "' are: " + joined(nearest) + ".";
}

std::string stageText(std::size_t stage) {
  // Gives the one-based stage in prose and the zero-based index in the path, leaving the
  // parenthesis open for the caller's suffix: stage 0 gives "stage 1 (stages[0]", which a caller
  // closes with e.g. ".integrator.parameters[2])".
  return "stage " + std::to_string(stage + 1) + " (stages[" + std::to_string(stage) + "]";
}

VariableNotFoundException withFacts(const VariableNotFoundException& e, const std::string& use,
                                    GenericEso& model, const std::string& path, Kind kind) {
  return VariableNotFoundException(e.variableName(),
                                   use + " " + modelNames(model, path, kind, e.variableName()));
}

}  // namespace

namespace unknown_variable {

VariableNotFoundException inParameters(const VariableNotFoundException& e, std::size_t stage,
                                       const UserInput::StageInput& stageInput,
                                       GenericEso& model) {
  const std::vector<UserInput::ParameterInput>& parameters = stageInput.integrator.parameters;
  const auto found = std::find_if(
      parameters.begin(), parameters.end(),
      [&e](const UserInput::ParameterInput& p) { return p.name == e.variableName(); });
  // Only the first parameter with the name is reported; a later duplicate is never mentioned.
  if (e.hasFacts() || found == parameters.end())
    return e;
  const std::string where =
      stageText(stage) + ".integrator.parameters[" +
      std::to_string(static_cast<std::size_t>(found - parameters.begin())) + "])";
  const std::string& path = stageInput.eso.model;
  // The parameter's type decides which names are offered: parameters for controls and
  // time-invariant parameters, states for initial values, all variables otherwise.
  switch (found->paramType) {
    case UserInput::ParameterInput::PROFILE:
      return withFacts(e,
                       "It names a control of " + where +
                           ": a control must name a parameter of the model (an input of an FMU).",
                       model, path, Kind::PARAMETERS);
    case UserInput::ParameterInput::TIME_INVARIANT:
      return withFacts(e,
                       "It names a time-invariant parameter of " + where +
                           ", which must name a parameter of the model (an input of an FMU).",
                       model, path, Kind::PARAMETERS);
    case UserInput::ParameterInput::INITIAL:
      return withFacts(e,
                       "It names an initial value of " + where +
                           ", which must name a state of the model.",
                       model, path, Kind::STATES);
    default:
      return withFacts(e, "It names a parameter of " + where + ".", model, path, Kind::VARIABLES);
  }
}

VariableNotFoundException inOptimizerSettings(const VariableNotFoundException& e,
                                              std::size_t stage,
                                              const UserInput::StageInput& stageInput,
                                              GenericEso& model) {
  // This function has no no-match return: a name matching no constraint and not the objective is
  // reported as part of the custom objective without checking it.
  if (e.hasFacts())
    return e;
  const UserInput::OptimizerStageInput& optimizer = stageInput.optimizer;
  const std::string& path = stageInput.eso.model;
  // The first constraint with the name wins, and constraints are checked before the objective.
  for (std::size_t k = 0; k < optimizer.constraints.size(); ++k) {
    if (optimizer.constraints[k].name == e.variableName()) {
      return withFacts(e,
                       "It names a constraint of " + stageText(stage) + ".optimizer.constraints[" +
                           std::to_string(k) + "]).",
                       model, path, Kind::VARIABLES);
    }
  }
  if (optimizer.objective.name == e.variableName()) {
    return withFacts(e, "It names the objective of " + stageText(stage) + ".optimizer.objective).",
                     model, path, Kind::VARIABLES);
  }
  return withFacts(e,
                   "It names a variable of the custom objective of " + stageText(stage) +
                       ".optimizer.customObjectiveInformation).",
                   model, path, Kind::VARIABLES);
}

VariableNotFoundException inGlobalConstraints(const VariableNotFoundException& e,
                                              const UserInput::Input& input, GenericEso& model) {
  const std::vector<UserInput::ConstraintInput>& constraints =
      input.optimizerInput.globalConstraints;
  const auto found = std::find_if(
      constraints.begin(), constraints.end(),
      [&e](const UserInput::ConstraintInput& c) { return c.name == e.variableName(); });
  // Without stages there is no first model whose path could be named, so the exception comes back
  // unchanged.
  if (e.hasFacts() || found == constraints.end() || input.stages.empty())
    return e;
  return withFacts(e,
                   "It names a global constraint (optimizerInput.globalConstraints[" +
                       std::to_string(static_cast<std::size_t>(found - constraints.begin())) +
                       "]), a variable of the model of stage 1.",
                   model, input.stages.front().eso.model, Kind::VARIABLES);
}

VariableNotFoundException inMapping(const VariableNotFoundException& e, std::size_t stage,
                                    const std::vector<UserInput::StageInput>& stages,
                                    GenericEso& earlier, GenericEso& later) {
  // The last stage has no next stage to map onto; the check also keeps stages[stage + 1] below in
  // range.
  if (e.hasFacts() || stage + 1 >= stages.size())
    return e;
  // The entries are looked up in key order, the earlier stage's name first.
  const std::vector<std::string> earlierNames = namesOfKind(earlier, Kind::VARIABLES);
  const std::vector<std::string> laterNames = namesOfKind(later, Kind::VARIABLES);
  const auto lacks = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) == names.end();
  };
  const std::string mapping = stageText(stage) + ".mapping.stateNameMapping)";
  // Only the first entry with a name missing from its model is considered, key side before value
  // side. If that missing name is not the exception's name, the exception comes back unchanged.
  for (const auto& entry : stages[stage].mapping.stateNameMapping) {
    const std::string what = "'" + entry.first + "' -> '" + entry.second + "'";
    if (lacks(earlierNames, entry.first)) {
      if (entry.first != e.variableName())
        return e;
      return withFacts(e,
                       "It names the state of stage " + std::to_string(stage + 1) +
                           " that the entry " + what + " of the stateNameMapping of " + mapping +
                           " maps onto stage " + std::to_string(stage + 2) + ".",
                       earlier, stages[stage].eso.model, Kind::STATES);
    }
    if (lacks(laterNames, entry.second)) {
      if (entry.second != e.variableName())
        return e;
      return withFacts(e,
                       "It names the state of stage " + std::to_string(stage + 2) +
                           " onto which the entry " + what + " of the stateNameMapping of " +
                           mapping + " maps.",
                       later, stages[stage + 1].eso.model, Kind::STATES);
    }
  }
  // No entry names a state its model lacks.
  return e;
}

}  // namespace unknown_variable
