#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "model/MavoLoader.hpp"
#include "model/ValueStoreEso.hpp"

/// A model library threw, from one of its exports, an exception that is not
/// a std::exception; the text names the library and the export.
class ModelLibraryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A model over one Mavo model library. Keeps the current point (states,
/// derivatives, parameters, time, condition states, locks) in the shared value
/// store and evaluates the library's exports on it. Jacobian values come from
/// one tangent evaluation per colour of the column colouring, or from one
/// single-equation tangent per requested nonzero; the library is never asked
/// for Jacobians directly.
///
/// Used by one thread at a time: every evaluation writes the work arrays.
class MavoGenericEso : public ValueStoreEso {
 public:
  /// Loads the library (name or path) and analyses its structure under all
  /// conditions and locks 0. Raises utils::DllLoaderException, or
  /// ESOException for a count outside 0..2^26 (or states and parameters
  /// together above 2^26), a model without states, parameter names that do
  /// not match the parameter count, and the structural errors. Every call of
  /// an export, here and in the evaluations, raises ModelLibraryException
  /// for an exception of the library's own that is not a std::exception.
  explicit MavoGenericEso(const std::string& modelName);
  ~MavoGenericEso() override;

  EsoType getType() override { return MAVO; }
  void getVariableNames(std::vector<std::string>& names) override;

  /// Stores the states, then evaluates the residuals once.
  void setStateValues(int n, const double* values) override;

  int getAllResiduals(int n, double* residuals) override;
  int getDifferentialResiduals(int n, double* residuals) override;
  int getAlgebraicResiduals(int n, double* residuals) override;
  int getResiduals(int n, double* residuals, const int* equations) override;

  int getDifferentialJacobianValues(int n, double* values) override;
  int evaluateJacobianProduct(bool adjoint, int nX, double* x, int nP, double* p, int nRes,
                              double* res) override;

  int getSwitchingFunctionValues(int n, double* values) override;
  void evaluateConditions(int n, int* conditions) override;

  void evaluateSecondOrderAdjoint(int nT2X, double* t2_x, int nT2Xdot, double* t2_xdot, int nT2P,
                                  double* t2_p, int nA1X, double* a1_x, int nA1Xdot,
                                  double* a1_xdot, int nA1P, double* a1_p, int nT2A1X,
                                  double* t2_a1_x, int nT2A1Xdot, double* t2_a1_xdot,
                                  int nT2A1P, double* t2_a1_p, int nA1Res, double* a1_res,
                                  int nT2A1Res, double* t2_a1_res) override;
  void evaluateFirstOrderTangent(int nX, const double* t1_x, int nXdot, const double* t1_xdot,
                                 int nP, const double* t1_p, int nRes, double* t1_res) override;

 protected:
  /// Evaluates the dependency sets through the library's sparsity-pattern
  /// export under the current conditions and locks, and adopts the result only
  /// when all its checks passed. Raises ESOException otherwise.
  void analyzeStructure() override;

  /// What one library call may write without harm: a zeroed condition
  /// scratch array and copies of the counts n_x, n_p, n_c. The model's own
  /// counts never change after loading, whatever a library writes through
  /// the count pointers it is given.
  struct CallScratch {
    int* conditions;
    int* nx;
    int* np;
    int* nc;
  };
  CallScratch freshCallScratch();

  /// All residuals at the current point into `residuals`, unless they are
  /// there already.
  void evaluateResiduals();

  /// One row of the library's block tangent; also refreshes that row's
  /// residual.
  double evaluateRowTangent(int row) override;

  MavoLoader loader;

  // The derivative adjoint of a Jacobian product, not returned.
  utils::Array<double> adjointXdot;
  // Buffer of getResiduals; it grows to the longest request and is reused.
  std::vector<int> listedEquations;
  utils::Array<int> conditionScratch;
  int countCopies[3] = {0, 0, 0};
};
