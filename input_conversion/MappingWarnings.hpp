// Warnings about the mappings of a chain that hand a value over to no
// effect. The conversion keeps the records it builds (a later entry onto the
// same target, an INITIAL parameter and an empty mapping behave as the
// metadata's mappings make them behave); these say, at the default
// verbosity, where a value the user mapped is not what the later stage
// starts from:
//   - two entries of a stateNameMapping map onto one state: the state takes
//     one value, that of the entry whose source comes last in the earlier
//     model's variables; the other values are dropped;
//   - an entry maps onto a state that the later stage derives at its start
//     (an algebraic state of a model, an output of an FMU): the value
//     handed over is not used;
//   - an INITIAL parameter of the later stage sets a state that the mapping
//     fills (an entry, or the full state mapping): the INITIAL parameter's
//     value wins;
//   - fullStateMapping is set together with a stateNameMapping: the names
//     are not read;
//   - a stage that is not the last hands nothing over (fullStateMapping
//     false, no entries): said once for all such stages, the next stage
//     starts from its own start values.
// Each goes to channel 0 at level 2, after "Warning: ", naming the stage and
// the field as the host writes them (stages[0].mapping.stateNameMapping).
#pragma once

#include <vector>

#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "tevo/UserInput.hpp"

class Logger;

namespace mapping_warnings {

// The warnings of the mappings of `userStages`, whose converted records
// (each with its loaded model) are `stages`, in stage order. Names are
// looked up in the models as the mapping conversion looked them up; an
// entry whose names a model lacks is passed over (the conversion refuses
// it).
void report(Logger& logger, const std::vector<UserInput::StageInput>& userStages,
            const std::vector<FactoryInput::IntegratorMetaDataInput>& stages);

}  // namespace mapping_warnings
