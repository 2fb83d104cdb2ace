/*
 * Each subclass only fixes the message that its base stores, and that base serves the text to
 * every catcher.
 */
#include "driver/TevoException.hpp"

#include <utility>

TevoException::TevoException(std::string text) : message(std::move(text)) {}

// The pointer stays valid as long as the exception object holding the string lives.
const char* TevoException::what() const noexcept { return message.c_str(); }

IntegrationFailedException::IntegrationFailedException()
    : TevoException("Simulation: integration failed") {}

NoOutputException::NoOutputException() : TevoException("No tevo output producable") {}

NoOutputException::NoOutputException(const std::exception& cause)
    : TevoException(std::string("No tevo output producable because of following error:\n") +
                    cause.what()) {}
