#pragma once

// The errors of the solver adapters; every text begins "OptimizerException: ".

#include <exception>
#include <string>

class OptimizerException : public std::exception {
 public:
  explicit OptimizerException(const std::string& text) : message("OptimizerException: " + text) {}
  const char* what() const noexcept override { return message.c_str(); }

 private:
  std::string message;
};

// A file the adapter relies on is missing.
class NonExistingFileException : public OptimizerException {
 public:
  explicit NonExistingFileException(const std::string& fileName)
      : OptimizerException("A file named " + fileName + " does not exist.") {}
};

// SNOPT needs a constraint Jacobian with at least one entry.
class NoJacobianForSNOPTException : public OptimizerException {
 public:
  NoJacobianForSNOPTException()
      : OptimizerException(
            "Defined constraints do not have parameters with sensitivity information on that "
            "timepoint. To fix this, set senstype of parameters from NO to FRACTIONAL") {}
};
