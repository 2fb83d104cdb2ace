// Custom objectives: the penalty callables and InputConverter::createCustomObjectiveInput.

#include "input_conversion/CustomObjectiveConversion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/InputException.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "input_conversion/InputValueChecks.hpp"
#include "model/GenericEso.hpp"

namespace {

// Sampled points closer than this are one; a state penalty's time point
// matches a sampled point this close.
constexpr double kTimeTolerance = 1e-10;

// The kinds of penalty, as messages name them.
const char* const kPenalty = "Penalty";
const char* const kStatePenalty = "State penalty";

// How a message names a term: "<kind> '<function>' for variable '<name>': ".
std::string termPrefix(const UserInput::PenaltyFunction& term, const char* kind,
                       const std::string& function) {
  return std::string(kind) + " '" + function + "' for variable '" + term.parameterName + "': ";
}

// A term's matrix and vectors must hold n rows and values: the callables
// read exactly that many and would otherwise read past them.
void checkTermShape(const UserInput::PenaltyFunction& term, const char* kind,
                    const std::string& function) {
  // Built once, since every failing check below prefixes its message with it.
  const std::string where = termPrefix(term, kind, function);
  const std::string n = std::to_string(term.n);
  // Rejected before the cast on the next line, where a negative n would turn into a huge unsigned
  // size.
  if (term.n < 0)
    throw InputException(where + "n is " + n + "; it must not be negative.");
  const std::size_t size = static_cast<std::size_t>(term.n);
  if (term.A.size() != size) {
    throw InputException(where + "A has " + std::to_string(term.A.size()) + " rows, but n is " + n +
                         "; A must be an n x n matrix.");
  }
  // Each row is checked on its own, so a ragged A fails and the message names the first short or
  // long row.
  for (std::size_t i = 0; i < size; ++i) {
    if (term.A[i].size() != size) {
      throw InputException(where + "row " + std::to_string(i) + " of A has " +
                           std::to_string(term.A[i].size()) + " values, but n is " + n +
                           "; A must be an n x n matrix.");
    }
  }
  if (term.b.size() != size) {
    throw InputException(where + "b has " + std::to_string(term.b.size()) + " values, but n is " +
                         n + ".");
  }
  if (term.xRef.size() != size) {
    throw InputException(where + "xRef has " + std::to_string(term.xRef.size()) +
                         " values, but n is " + n + ".");
  }
}

// A term's numbers are finite: a NaN or an infinity in A, b, c or xRef
// would reach the optimizer as an objective that is no number. Runs after
// checkTermShape, so that the sizes are n.
void checkTermNumbers(const UserInput::PenaltyFunction& term, const char* kind,
                      const std::string& function) {
  // numberText renders the offending value, so the message shows what was given, e.g. "A[0][1] =
  // nan".
  const auto require = [&](const std::string& field, double value) {
    if (!std::isfinite(value)) {
      throw InputException(termPrefix(term, kind, function) + field + " = " + numberText(value) +
                           "; it must be a finite number.");
    }
  };
  const auto indexed = [](const char* field, std::size_t i) {
    return std::string(field) + "[" + std::to_string(i) + "]";
  };
  // The loops run over the actual sizes, which equal n only because checkTermShape ran first.
  for (std::size_t i = 0; i < term.A.size(); ++i)
    for (std::size_t j = 0; j < term.A[i].size(); ++j)
      require(indexed("A", i) + "[" + std::to_string(j) + "]", term.A[i][j]);
  for (std::size_t i = 0; i < term.b.size(); ++i)
    require(indexed("b", i), term.b[i]);
  require("c", term.c);
  for (std::size_t i = 0; i < term.xRef.size(); ++i)
    require(indexed("xRef", i), term.xRef[i]);
}

// R = sum over the inputs in key order of the terms on each input's name.
template <class Inputs, class KeyName>
had::AReal sumTerms(const std::vector<UserInput::PenaltyFunction>& terms, const Inputs& inputs,
                    had::ADGraph* graph, KeyName keyName) {
  // The graph is made active before the first AReal is built, so that the zero start and every
  // term are recorded on the graph handed in.
  had::activeADGraph = graph;
  had::AReal sum(0.0);
  // The outer loop runs over the inputs, so terms add in the inputs' key order. A term whose name
  // matches several keys adds once per key, and one matching no key adds nothing.
  for (const auto& entry : inputs) {
    for (const UserInput::PenaltyFunction& term : terms) {
      if (term.parameterName == keyName(entry.first))
        sum = sum + evaluatePenaltyFunction(term, entry.second, graph);
    }
  }
  return sum;
}

// Formats with printf's "%f", so 0.5 reads "0.500000", as the time point in the state-penalty
// message.
std::string sixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Any type other than the two control kinds reads as "Time-Invariant"; the text only goes into the
// grid-size message of createCustomObjectiveInput.
const char* parameterKindName(int type) {
  switch (type) {
    case FactoryInput::PARAMETER_CONTROL:
      return "Control";
    case FactoryInput::PARAMETER_CONTINUOUS_CONTROL:
      return "Continous-Control";
    default:
      return "Time-Invariant";
  }
}

// A linear search keeps the first occurrence and the first-seen order, so merging requests from
// several functions costs time proportional to the list size per item.
template <class T>
void appendIfNew(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end())
    list.push_back(item);
}

}  // namespace

// ------------------------------------------------------------ the callables

had::AReal evaluatePenaltyFunction(const UserInput::PenaltyFunction& term,
                                   const std::vector<had::AReal>& x, had::ADGraph* graph) {
  had::activeADGraph = graph;
  had::AReal P(0.0);
  // Checked only for n > 0; with n <= 0 the loop below never runs and P stays the constant 0.
  if (term.n > 0 && x.size() < static_cast<std::size_t>(term.n)) {
    throw std::invalid_argument("The penalty term on '" + term.parameterName + "' needs " +
                                std::to_string(term.n) + " values, but was given " +
                                std::to_string(x.size()) + ".");
  }
  // Each difference d_i = x_i - xRef_i is recorded anew where it is used.
  for (int i = 0; i < term.n; ++i) {
    // Example with n = 1, A = [[2]], b = [3], c = 1, xRef = [1], x = [4]: d = 3, so P = 3*3 +
    // 3*2*3 + 1 = 28.
    P = P + (x[i] - term.xRef[i]) * term.b[i];
    for (int j = 0; j < term.n; ++j)
      P = P + ((x[i] - term.xRef[i]) * term.A[i][j]) * (x[j] - term.xRef[j]);
    // Inside the loop over i, so c is added n times, once per value.
    P = P + term.c;
  }
  return P;
}

std::pair<PenaltyFunction, std::vector<PenaltyRequest>> resolveSurrogatePenaltyFunction(
    UserInput::SurrogatePenaltyFunction function) {
  std::vector<PenaltyRequest> requests;
  for (const UserInput::PenaltyFunction& term : function.penaltyFunctionList) {
    checkTermShape(term, kPenalty, function.name);
    checkTermNumbers(term, kPenalty, function.name);
    // Every request names grid 0 and asks for n values; repeated terms on one control give
    // repeated requests here.
    requests.emplace_back(term.parameterName, 0u, static_cast<unsigned>(term.n));
  }
  // The terms are moved into the callable, which is possible because the function is taken by
  // value.
  PenaltyFunction callable = [terms = std::move(function.penaltyFunctionList)](
                                 PenaltyInputs inputs, had::ADGraph* graph) {
    return sumTerms(terms, inputs, graph,
                    [](const std::pair<std::string, unsigned>& key) -> const std::string& {
                      return key.first;
                    });
  };
  return {std::move(callable), std::move(requests)};
}

std::pair<StatePenaltyFunction, std::vector<StatePenaltyRequest>>
resolveSurrogateStatePenaltyFunction(UserInput::SurrogateStatePenaltyFunction function,
                                     const std::vector<unsigned>& timeIndices) {
  std::vector<StatePenaltyRequest> requests;
  for (const UserInput::PenaltyFunction& term : function.penaltyFunctionList) {
    // Checked before the shape checks, so a count mismatch, or a negative n, reports against the
    // time vector rather than against A, b or xRef.
    if (term.n < 0 || static_cast<std::size_t>(term.n) != timeIndices.size()) {
      throw InputException("State penalty '" + function.name + "' for variable '" +
                           term.parameterName + "' has " + std::to_string(term.n) +
                           " entries, but its time vector has " +
                           std::to_string(timeIndices.size()) + " entries.");
    }
    checkTermShape(term, kStatePenalty, function.name);
    checkTermNumbers(term, kStatePenalty, function.name);
    // Two terms on the same variable share one request, and the request carries the time indices
    // the values must be read at.
    appendIfNew(requests, StatePenaltyRequest(term.parameterName, timeIndices));
  }
  StatePenaltyFunction callable = [terms = std::move(function.penaltyFunctionList)](
                                      StatePenaltyInputs inputs, had::ADGraph* graph) {
    return sumTerms(terms, inputs, graph,
                    [](const std::string& key) -> const std::string& { return key; });
  };
  return {std::move(callable), std::move(requests)};
}

// ------------------------------------------------------------ time points

std::vector<double> getSampledTimePoints(const FactoryInput::IntegratorMetaDataInput& stage) {
  // The stage grid's points plus the stage's two ends, sorted and then merged.
  std::vector<double> points = normalisedStageGrid(stage);
  points.push_back(0.0);
  points.push_back(1.0);
  std::sort(points.begin(), points.end());
  std::vector<double> kept;
  kept.reserve(points.size());
  for (double t : points) {
    // Each point is compared with the last kept one, not with its direct neighbour. So 0, 0.6e-10
    // and 1.2e-10 keep 0 and 1.2e-10: the middle one is within 1e-10 of 0, the last is not.
    if (kept.empty() || !(t - kept.back() < kTimeTolerance))
      kept.push_back(t);
  }
  return kept;
}

std::vector<unsigned> getStatePenaltyTimeIndices(
    const UserInput::SurrogateStatePenaltyFunction& function,
    const std::vector<double>& sampledTimePoints) {
  std::vector<unsigned> indices;
  indices.reserve(function.timePoints.size());
  for (double t : function.timePoints) {
    // The first match in ascending order wins if a time lies within 1e-10 of two kept points.
    const auto found = std::find_if(sampledTimePoints.begin(), sampledTimePoints.end(),
                                    [t](double p) { return std::fabs(p - t) < kTimeTolerance; });
    if (found == sampledTimePoints.end()) {
      throw InputException("State penalty '" + function.name + "' requests time point " +
                           sixDecimals(t) + ", but that time point is not already sampled.");
    }
    // The returned index is the position in the sorted, merged vector, so it only holds for the
    // sampled vector it was computed from.
    indices.push_back(static_cast<unsigned>(found - sampledTimePoints.begin()));
  }
  return indices;
}

// ------------------------------------------------------------ the conversion

FactoryInput::CustomObjectiveInput InputConverter::createCustomObjectiveInput(
    const UserInput::CustomObjectiveInput& customObjective,
    const UserInput::StructureDetectionInput& structureDetection,
    const FactoryInput::IntegratorMetaDataInput& stage) {
  // A factor counts as set unless it is exactly 0 (a NaN is set).
  const auto isSet = [](double factor) { return !(factor == 0.0); };
  const std::shared_ptr<GenericEso>& model = stage.eso;
  // The factors are validated before any term is resolved or any request is made.
  input_checks::checkCustomObjectiveFactors(customObjective);

  // 1.
  FactoryInput::CustomObjectiveInput converted;
  // Copied whether or not any penalty is set.
  converted.originalObjectiveFactor = customObjective.originalObjectiveFactor;

  // 2. Penalties on control grids: one record per surrogate function and
  // their sum.
  if (isSet(customObjective.penaltyFactor)) {
    converted.penaltyFactor = customObjective.penaltyFactor;
    std::vector<PenaltyFunction> parts;
    for (const UserInput::SurrogatePenaltyFunction& function :
         customObjective.surrogatePenaltyFunctionList) {
      auto resolved = resolveSurrogatePenaltyFunction(function);
      for (const PenaltyRequest& request : resolved.second)
        appendIfNew(converted.penaltyRequests, request);
      // Copied into parts here because the callable is moved into the record on the next line; the
      // two statements must stay in this order.
      parts.push_back(resolved.first);
      converted.surrogatePenalties.push_back(
          {function.name, std::move(resolved.second), std::move(resolved.first)});
    }
    // The stage's penalty callable sums the functions in list order. With a zero penaltyFactor it
    // is never assigned and keeps its default.
    converted.penaltyFunction = [parts = std::move(parts)](PenaltyInputs inputs,
                                                           had::ADGraph* graph) {
      had::activeADGraph = graph;
      had::AReal sum(0.0);
      for (const PenaltyFunction& part : parts)
        sum = sum + part(inputs, graph);
      return sum;
    };
  }

  // 3. Penalties on variables at sampled time points.
  if (isSet(customObjective.statePenaltyFactor)) {
    converted.statePenaltyFactor = customObjective.statePenaltyFactor;
    const std::vector<double> sampled = getSampledTimePoints(stage);
    // A negative state count is clamped to 0, and getStateIndices is then not called at all.
    std::vector<int> states(static_cast<std::size_t>(std::max(model->getNumStates(), 0)));
    if (!states.empty())
      model->getStateIndices(static_cast<int>(states.size()), states.data());
    for (const UserInput::SurrogateStatePenaltyFunction& function :
         customObjective.surrogateStatePenaltyFunctionList) {
      const std::vector<unsigned> indices = getStatePenaltyTimeIndices(function, sampled);
      auto resolved = resolveSurrogateStatePenaltyFunction(function, indices);
      // Only states have values at the sampled points; a term on anything
      // else would silently add nothing.
      for (const StatePenaltyRequest& request : resolved.second) {
        // Whatever index an unknown name yields, it is not among the state indices, so it also
        // throws.
        const int index = model->getVariableIndex(request.first);
        if (std::find(states.begin(), states.end(), index) == states.end())
          throw VariableNotFoundException(request.first);
        appendIfNew(converted.statePenaltyRequests, request);
      }
      converted.surrogateStatePenalties.push_back(
          {function.name, std::move(resolved.second), std::move(resolved.first)});
    }
    // The records are captured as a copy taken after the loop, so the callable holds every record,
    // and later changes to converted do not reach it.
    converted.statePenaltyFunction = [records = converted.surrogateStatePenalties](
                                         StatePenaltyInputs inputs, had::ADGraph* graph) {
      had::activeADGraph = graph;
      had::AReal sum(0.0);
      for (const SurrogateStatePenaltyRecord& record : records)
        sum = sum + record.function(inputs, graph);
      return sum;
    };
  }

  // 4. The control grids that the penalties read must exist as requested.
  if (!isSet(customObjective.penaltyFactor) || converted.penaltyRequests.empty())
    return converted;
  // Any nonzero maxStructureSteps is refused once a penalty reads control grids.
  if (structureDetection.maxStructureSteps != 0) {
    throw InputException(
        "Stages with custom objective functions can not use structure detection when "
        "parameterizations are requested!");
  }
  for (const PenaltyRequest& request : converted.penaltyRequests) {
    const std::string& name = std::get<0>(request);
    const unsigned gridIndex = std::get<1>(request);
    const unsigned size = std::get<2>(request);
    // Unknown names give a negative index here, which is turned into a VariableNotFoundException.
    const int esoIndex = model->getVariableIndex(name);
    if (esoIndex < 0)
      throw VariableNotFoundException(name);
    // The first control with the variable's index is the one checked.
    const auto control = std::find_if(
        stage.controls.begin(), stage.controls.end(),
        [esoIndex](const FactoryInput::ParameterInput& c) { return c.esoIndex == esoIndex; });
    if (control == stage.controls.end() ||
        (control->type != FactoryInput::PARAMETER_CONTROL &&
         control->type != FactoryInput::PARAMETER_CONTINUOUS_CONTROL &&
         control->type != FactoryInput::PARAMETER_TIME_INVARIANT))
      throw InputException("Penalty can only use control parameterization values.");
    // Guarded by the range test, so the adaptation check runs only for an existing grid. The cast
    // to unsigned makes a negative maxAdaptSteps count as above 1 as well.
    if (gridIndex < control->grids.size() &&
        static_cast<unsigned>(control->grids[gridIndex].adaptation.maxAdaptSteps) > 1)
      throw InputException("Grids used in custom penalty can not be adaptively refined");
    if (gridIndex >= control->grids.size()) {
      throw InputException("For custom objective/penalty: requested grid index of variable '" +
                           name + "' is out of range.");
    }
    // The size requested is the term's n, so a term with n = 5 needs exactly 5 parameterization
    // values on that grid.
    const std::size_t actual = control->grids[gridIndex].values.size();
    if (actual != size) {
      throw InputException("For custom objective/penalty: requested grid size of variable '" +
                           name + "' of grid with index " + std::to_string(gridIndex) +
                           " is not equal to the actual number of parameterization values of " +
                           std::to_string(actual) + "(requested was a grid of size " +
                           std::to_string(size) + "). ParamType is" +
                           parameterKindName(control->type));
    }
  }
  return converted;
}
