// Raised for a model record without a model name, by the model factory and
// by the input conversion.
#pragma once

#include "core/InputException.hpp"

class MissingModelNameException : public InputException {
 public:
  MissingModelNameException()
      : InputException("A model name has not been provided for an EsoInput struct.") {}
};
