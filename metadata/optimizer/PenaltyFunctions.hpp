#pragma once

// Penalty terms of a stage's custom objective as the input conversion hands
// them over: functions on AD numbers (metadata/optimizer/platform/had.hpp)
// and the values they are to be fed with. The functions, their requests and
// the record come from InputConverter::createCustomObjectiveInput through
// resolveSurrogatePenaltyFunction and resolveSurrogateStatePenaltyFunction
// (input_conversion/CustomObjectiveConversion.hpp), which also check that
// every requested grid exists with the requested size and that every
// state-penalty time is a point of the stage grid.

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "metadata/optimizer/platform/had.hpp"

// (control name, grid index, grid size): the values of the parameters of that
// grid of that control. The grid size is what the penalty expects; the input
// conversion checks it.
using PenaltyRequest = std::tuple<std::string, unsigned, unsigned>;
// (state name, stage-grid indices): the values of that state at those points
// of the stage grid (time-point indices, 0 at the stage start).
using StatePenaltyRequest = std::pair<std::string, std::vector<unsigned>>;

// (control name, grid index) -> one AD number per grid value, in grid order.
using PenaltyInputs = std::map<std::pair<std::string, unsigned>, std::vector<had::AReal>>;
// state name -> one AD number per requested stage-grid index, in request order.
using StatePenaltyInputs = std::map<std::string, std::vector<had::AReal>>;

// Both kinds record their operations in the graph they are given, which is
// also the active graph while they run.
using PenaltyFunction = std::function<had::AReal(PenaltyInputs, had::ADGraph*)>;
using StatePenaltyFunction = std::function<had::AReal(StatePenaltyInputs, had::ADGraph*)>;

// One surrogate penalty function of the input, reported by name.
struct SurrogatePenaltyRecord {
  std::string name;
  std::vector<PenaltyRequest> requests;
  PenaltyFunction function;
};

struct SurrogateStatePenaltyRecord {
  std::string name;
  std::vector<StatePenaltyRequest> requests;
  StatePenaltyFunction function;
};

namespace FactoryInput {

// The custom objective of one stage:
//   J' = originalObjectiveFactor * J + penaltyFactor * P + statePenaltyFactor * S.
struct CustomObjectiveInput {
  double originalObjectiveFactor = 1.0;
  double penaltyFactor = 0.0;
  double statePenaltyFactor = 0.0;
  PenaltyFunction penaltyFunction;              // the sum of the surrogate penalties
  std::vector<PenaltyRequest> penaltyRequests;  // their distinct requests
  StatePenaltyFunction statePenaltyFunction;    // the sum of the surrogate state penalties
  std::vector<StatePenaltyRequest> statePenaltyRequests;
  std::vector<SurrogatePenaltyRecord> surrogatePenalties;
  std::vector<SurrogateStatePenaltyRecord> surrogateStatePenalties;
};

}  // namespace FactoryInput
