// Errors of the integrator input and its options.
#pragma once

#include <string>

#include "core/InputException.hpp"

// A combination of integrator type, integration order and sensitivity
// strategy that no integrator supports.
class IntegratorInputException : public InputException {
 public:
  explicit IntegratorInputException(const std::string& message) : InputException(message) {}
};

// An option value that the chosen integrator cannot take: "'<value>' is no
// valid input for option <name>" (the value in quotes as the host wrote it,
// so that blanks around it show), followed by "; expected <expected>." when
// the option says what it needs.
class FalseOptionInputException : public IntegratorInputException {
 public:
  FalseOptionInputException(const std::string& value, const std::string& optionName,
                            const std::string& expected = "")
      : IntegratorInputException("'" + value + "' is no valid input for option " + optionName +
                                 (expected.empty() ? "" : "; expected " + expected + ".")) {}
};
