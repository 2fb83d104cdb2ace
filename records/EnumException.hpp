// The input error raised for an enum value outside its table of names.
#pragma once

#include <string>

#include "core/InputException.hpp"

// Text: value + " is no member of enum " + enumName. Throwers pass the value
// as a signed decimal number and the enum's fixed name.
class EnumException : public InputException {
 public:
  EnumException(std::string value, std::string enumName)
      : InputException(value + " is no member of enum " + enumName) {}
};
