// Root of the input-validation errors.
#pragma once

#include <stdexcept>
#include <string>

#include "core/StringUtils.hpp"

// what() is the message, with every NUL byte shown as the two characters
// "\0": a message carries the names and texts of the user's input, and
// what() hands it on as a C string, which would end at the first NUL and
// lose the rest (the reason, the lists of names). A caller that adds
// context raises a new InputException whose text is the context, a newline
// and the caught text.
class InputException : public std::runtime_error {
 public:
  explicit InputException(const std::string& message) : std::runtime_error(visibleText(message)) {}
};
