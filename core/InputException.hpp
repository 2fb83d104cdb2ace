// Root of the input-validation errors.
#pragma once

#include <stdexcept>
#include <string>

// what() is the message unchanged. A caller that adds context raises a new
// InputException whose text is the context, a newline and the caught text.
class InputException : public std::runtime_error {
 public:
  explicit InputException(const std::string& message) : std::runtime_error(message) {}
};
