// What multiple shooting joins at the boundaries of a chain, and the states
// it refuses to join.
//
// Multiple shooting starts every later stage from initial values that are
// decision variables of their own and leaves continuity to the optimizer:
// one equality x0(k + 1) = s(k, end) per joined state and boundary. It joins
// every boundary on the differential states of the first stage's model (and
// on the variables of the host's own MULTIPLE_SHOOTING constraints), by name:
// x0(k + 1) = x(k, end). Where the mapping at a boundary hands another state
// onto such a name (x -> v, y -> x), the start of x is joined to what the
// mapping hands onto it, y(k, end), as single shooting starts it: joined by
// name, the optimizer would solve another problem than the one the mapping
// poses. A state that the first model lacks but a mapping hands from one
// stage to the next is joined at that boundary too: left out, the later
// stage would start it where the first simulation left it, frozen, and the
// optimizer would report an optimum at which that state jumps.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metadata/integrator/FactoryInputParameter.hpp"
#include "tevo/UserInput.hpp"

class GenericEso;

namespace shooting_joins {

// The names joined at every boundary: the differential states of `first`
// (the first stage's model), then the variables of the MULTIPLE_SHOOTING
// records among `globalConstraints` that are not among them.
std::vector<std::string> everyBoundaryNames(
    GenericEso& first, const std::vector<UserInput::ConstraintInput>& globalConstraints);

// One state joined at one boundary only.
struct HandedOver {
  int endIndex;    // the variable at the end of the stage before, in its model
  int startIndex;  // the differential state it starts, in the next stage's model
  // The start carries a name of everyBoundary: this join takes the place of
  // the join by name at this boundary (the stage has that start value
  // already).
  bool replacesNameJoin = false;
};

// The joins that `mapping` (of the stage over `earlier`) makes at its
// boundary besides the joins by name on `everyBoundary`: one for each
// differential state of the next stage (over `later`) that the mapping hands
// a value onto, unless the next stage gives the state itself (it has one of
// `laterInitialValues`, the next stage's INITIAL parameters: the value handed
// over is not used) or the value is the same-named state's (the join by name
// says the same). A state that the mapping hands two values onto starts from
// the one it writes last, that of the source that comes last among the
// earlier model's variables, and is joined to that one. An entry that names
// no state of its model is left out; the conversion of the mapping refuses
// it.
std::vector<HandedOver> handedOver(
    const UserInput::MappingInput& mapping, GenericEso& earlier, GenericEso& later,
    const std::vector<std::string>& everyBoundary,
    const std::vector<FactoryInput::ParameterInput>& laterInitialValues);

// Refuses (ShootingStateNotDifferentialException) a chain in which a name of
// `everyBoundary` is a variable of the model of stages[i], i > 0, but not a
// differential state of it: multiple shooting starts a later stage from
// initial values of differential states only. A name the model lacks passes
// here; the initial values multiple shooting adds refuse it.
void requireDifferentialStates(const std::vector<UserInput::StageInput>& stages,
                               const std::vector<std::string>& everyBoundary);

}  // namespace shooting_joins
