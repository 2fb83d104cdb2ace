#pragma once

#include <exception>
#include <string>

// Errors found while the integration metadata is built from the internal
// input records or evaluated during an integration. Every text begins with
// "MetaDataException: " so a reporting layer can tell the family apart.
class MetaDataException : public std::exception {
public:
  explicit MetaDataException(const std::string& message);
  const char* what() const noexcept override;

private:
  std::string text;
};

// The model's mass matrix depends on the variables; the integrators need it
// constant.
class MassMatrixIsNotTimeInvariantException : public MetaDataException {
public:
  MassMatrixIsNotTimeInvariantException();
};

// A residual of the model is not finite at the model's start values, where
// the metadata examines the model before anything is integrated.
class NonFiniteResidualException : public MetaDataException {
 public:
  NonFiniteResidualException(int equation, double value);
};

// Switching functions and condition states are not supported by the metadata.
class ModelHasConditionsException : public MetaDataException {
public:
  ModelHasConditionsException();
};

// Start values or start sensitivities of a stage cannot be made consistent.
class InitialSectionException : public MetaDataException {
public:
  explicit InitialSectionException(const std::string& message);
};

// The model returned a value that is not a number while the metadata
// evaluated its residuals.
class EsoEvaluationErrorException : public MetaDataException {
public:
  EsoEvaluationErrorException();
};

// A recorded time point holds fewer (or more) sensitivities than its sizes say.
class MissingOutputException : public MetaDataException {
public:
  MissingOutputException();
};
