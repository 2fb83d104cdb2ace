// Errors of the sparse and dense matrix helpers.
#pragma once

#include <exception>
#include <string>

// Root of the matrix errors; what() is "MatrixException: " + the text.
class MatrixException : public std::exception {
 public:
  // The pointer stays valid only as long as this exception object lives.
  const char* what() const noexcept override { return message.c_str(); }

 protected:
  // Only subclasses can construct this type, and each message gets the prefix here, so none of
  // them repeats it.
  explicit MatrixException(const std::string& text) : message("MatrixException: " + text) {}

 private:
  std::string message;
};

class EntryNotInSparseStructureException : public MatrixException {
 public:
  // The coordinates are printed as given: row 3 and column 7 end the text with ":(3,7)".
  EntryNotInSparseStructureException(int row, int col)
      : MatrixException("The given point could not be found in the sparsity structure:(" +
                        std::to_string(row) + "," + std::to_string(col) + ")") {}
};

class MatrixNotInitializedException : public MatrixException {
 public:
  MatrixNotInitializedException()
      : MatrixException("Matrix has not been properly initialized (cs struct is Null pointer") {}
  // The caller's text replaces the default reason, and the prefix is still added.
  explicit MatrixNotInitializedException(const std::string& text) : MatrixException(text) {}
};

class MatricesNotCompatibleException : public MatrixException {
 public:
  explicit MatricesNotCompatibleException(const std::string& text) : MatrixException(text) {}
};

class SingularMatrixException : public MatrixException {
 public:
  SingularMatrixException() : MatrixException("Matrix is singular") {}
};
