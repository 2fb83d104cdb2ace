#pragma once

#include <exception>
#include <string>

/// A model whose structure cannot be used: unbalanced differential and
/// algebraic parts, or a library that reports fewer names than states.
class ESOException : public std::exception {
 public:
  explicit ESOException(const std::string& message) : message(message) {}
  const char* what() const noexcept override { return message.c_str(); }

 private:
  std::string message;
};
