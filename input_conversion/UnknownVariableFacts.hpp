// What a message about a variable name the model lacks says after its fixed
// text ("The variable name '<name>' could not be found in the ESO."): what
// the input uses the name for, on which stage, and the names of the model
// that would fit there: all of them, or the nearest ones of a long list.
//
// The name lookup itself knows neither the stage nor the use; the stage
// loops of the conversion catch the bare VariableNotFoundException and raise
// the one these functions make. A name that the stage's settings do not
// hold, or an exception that already carries its facts, comes back as it
// was.
#pragma once

#include <cstddef>
#include <vector>

#include "input_conversion/InputRuleExceptions.hpp"
#include "tevo/UserInput.hpp"

class GenericEso;

namespace unknown_variable {

// A parameter of stages[`stage`], converted over `model`: a control or a
// time-invariant parameter must name a parameter of the model, an initial
// value a state.
VariableNotFoundException inParameters(const VariableNotFoundException& e, std::size_t stage,
                                       const UserInput::StageInput& stageInput,
                                       GenericEso& model);

// The optimizer settings of stages[`stage`]: a constraint, else the
// objective, else the custom objective (the order in which the conversion
// looks them up).
VariableNotFoundException inOptimizerSettings(const VariableNotFoundException& e,
                                              std::size_t stage,
                                              const UserInput::StageInput& stageInput,
                                              GenericEso& model);

// A global constraint; they are variables of the first stage's model.
VariableNotFoundException inGlobalConstraints(const VariableNotFoundException& e,
                                              const UserInput::Input& input, GenericEso& model);

// The stateNameMapping of stages[`stage`], whose entries map states of
// `earlier` (that stage's model) onto states of `later` (the next stage's).
VariableNotFoundException inMapping(const VariableNotFoundException& e, std::size_t stage,
                                    const std::vector<UserInput::StageInput>& stages,
                                    GenericEso& earlier, GenericEso& later);

}  // namespace unknown_variable
