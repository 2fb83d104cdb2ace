#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "model/GenericEso.hpp"
#include "model/MavoLoader.hpp"
#include "model/SparseJacobian.hpp"

/// A model over one Mavo model library. Keeps the current point (states,
/// derivatives, parameters, time, condition states, locks) and evaluates the
/// library's exports on it. Jacobian values come from one tangent evaluation
/// per colour of the column colouring, or from one single-equation tangent per
/// requested nonzero; the library is never asked for Jacobians directly.
///
/// Used by one thread at a time: every evaluation writes the work arrays.
class MavoGenericEso : public GenericEso2ndOrder {
 public:
  /// Loads the library (name or path) and analyses its structure under all
  /// conditions and locks 0. Raises utils::DllLoaderException or ESOException.
  explicit MavoGenericEso(const std::string& modelName);
  ~MavoGenericEso() override;

  EsoType getType() override { return MAVO; }
  void setIndependentVariable(double t) override { time = t; }
  std::string getModelName() override { return modelName; }
  double getIndependentVariable() override { return time; }
  void getVariableNames(std::vector<std::string>& names) override;

  void setAllVariableValues(int n, const double* values) override;
  void setParameterValues(int n, const double* values) override;
  void setAlgebraicVariableValues(int n, const double* values) override;
  void setDifferentialVariableValues(int n, const double* values) override;
  void setStateValues(int n, const double* values) override;
  void setVariableValues(int n, const double* values, const int* indices) override;
  void getAllVariableValues(int n, double* values) override;
  void getParameterValues(int n, double* values) override;
  void getAlgebraicVariableValues(int n, double* values) override;
  void getDifferentialVariableValues(int n, double* values) override;
  void getStateValues(int n, double* values) override;
  void getInitialStateValues(int n, double* values) override;
  void getVariableValues(int n, double* values, const int* indices) override;
  void setDerivativeValues(int n, const double* values) override;
  void getDerivativeValues(int n, double* values) override;
  void getAllBounds(int n, double* lower, double* upper) override;

  int getAllResiduals(int n, double* residuals) override;
  int getDifferentialResiduals(int n, double* residuals) override;
  int getAlgebraicResiduals(int n, double* residuals) override;
  int getResiduals(int n, double* residuals, const int* equations) override;

  int getInitialJacobianStruct(int n, int* rows, int* cols, double* values) override;
  int setInitialValues(int n, const int* indices, const double* values, int nControls,
                       const int* controlIndices) override;

  int getJacobianValues(int n, double* values, const int* nonZeroIndices) override;
  int getAllJacobianValues(int n, double* values) override;
  int getDifferentialJacobianValues(int n, double* values) override;
  int evaluateJacobianProduct(bool adjoint, int nX, double* x, int nP, double* p, int nRes,
                              double* res) override;

  int getSwitchingFunctionValues(int n, double* values) override;
  /// Re-analyses the structure when any condition state changes. When that
  /// analysis fails the model keeps its previous conditions and structure.
  void setConditions(int n, const int* conditions) override;
  void getConditions(int n, int* conditions) override;
  void setLocks(int n, const int* locks) override;
  void getLocks(int n, int* locks) override;
  void evaluateConditions(int n, int* conditions) override;

  void evaluateSecondOrderAdjoint(int nT2X, double* t2_x, int nT2Xdot, double* t2_xdot, int nT2P,
                                  double* t2_p, int nA1X, double* a1_x, int nA1Xdot,
                                  double* a1_xdot, int nA1P, double* a1_p, int nT2A1X,
                                  double* t2_a1_x, int nT2A1Xdot, double* t2_a1_xdot,
                                  int nT2A1P, double* t2_a1_p, int nA1Res, double* a1_res,
                                  int nT2A1Res, double* t2_a1_res) override;
  void evaluateFirstOrderTangent(int nX, const double* t1_x, int nXdot, const double* t1_xdot,
                                 int nP, const double* t1_p, int nRes, double* t1_res) override;

  /// The colourings behind the compressed Jacobians (for diagnostics).
  const SparseJacobian& getJacobianXP() const { return *jacobianXP; }
  const SparseJacobian& getJacobianXdot() const { return *jacobianXdot; }

 protected:
  /// Evaluates the dependency sets through the library's sparsity-pattern
  /// export under the current conditions and locks, and adopts the result only
  /// when all its checks passed. Raises ESOException otherwise.
  void analyzeStructure();

  /// A zeroed condition scratch array for one library call.
  int* freshConditionScratch();

  std::string modelName;
  MavoLoader loader;
  int nx = 0;
  int neq = 0;
  int nc = 0;
  int np = 0;
  int numStateNonZeroes = 0;
  int numParameterNonZeroes = 0;
  double time = 0.0;

  utils::Array<double> x;
  utils::Array<double> initialValues;
  utils::Array<double> xdot;
  utils::Array<double> p;
  utils::Array<double> residuals;
  utils::Array<double> xDirection;
  utils::Array<double> xdotDirection;
  utils::Array<double> pDirection;
  utils::Array<double> tangentResiduals;
  utils::Array<double> adjointXdot;
  utils::Array<double> secondOrderResiduals;

  std::unique_ptr<SparseJacobian> jacobianXP;
  std::unique_ptr<SparseJacobian> jacobianXdot;
  // Compressed Jacobians, one row per equation and one column per colour,
  // with the row pointers that the recovery reads.
  std::vector<std::vector<double>> compressedXP;
  std::vector<std::vector<double>> compressedXdot;
  std::vector<double*> compressedXPRows;
  std::vector<double*> compressedXdotRows;
  // Buffers of getJacobianValues and getResiduals; they grow to the longest
  // request and are reused.
  std::vector<double> allJacobianValues;
  std::vector<int> listedRows;
  std::vector<int> listedCols;
  std::vector<int> listedEquations;

  utils::Array<int> conditions;
  utils::Array<int> locks;
  utils::Array<int> conditionScratch;
};
