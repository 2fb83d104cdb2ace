#pragma once

#include <stdexcept>
#include <string>

/// A refusal of the FMU loader that no later attempt can change: the unit's
/// files are there and say what they say (a model description that is
/// missing, malformed or not of FMI 2.0, a library that the unit does not
/// hold). Its text is the loader's message as any other refusal has it, and
/// may begin like one of the start-up failures that the model loading tries
/// again; the type tells the model loading not to.
class LastingFmiLoadError : public std::runtime_error {
 public:
  explicit LastingFmiLoadError(const std::string& message) : std::runtime_error(message) {}
};
