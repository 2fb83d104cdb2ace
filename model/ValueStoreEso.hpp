// The value store that the Mavo and the FMU model share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.hpp"
#include "model/GenericEso.hpp"
#include "model/SparseJacobian.hpp"

class jsp;
struct EsoStructure;

/// Internal base of the models that keep the current point themselves and
/// evaluate a foreign implementation on it (`MavoGenericEso`, `FMIGenericEso`).
///
/// It owns what both keep in the same way: the counts, the time, the point
/// (states x, their stored initial values, derivatives xdot, parameters p),
/// the work arrays of the evaluations, the condition states and locks, the
/// two compressed Jacobians with their colourings; and it serves the value
/// accessors, the initial values, the conditions and the colour-by-colour
/// evaluation of dF/d(x,p) from them. A derived model supplies the
/// evaluations of its own implementation and its structure analysis.
///
/// States are indexed by state index (equal to the variable index), so x,
/// initialValues and xdot have n_x entries and p has n_p.
class ValueStoreEso : public GenericEso2ndOrder {
 public:
  ~ValueStoreEso() override;

  /// Stores the time. A Mavo model's exports take none, so the point stays
  /// where it is; a model that reads the time moves it (FMIGenericEso).
  void setIndependentVariable(double t) override;
  std::string getModelName() override { return modelName; }
  double getIndependentVariable() override { return time; }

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

  /// No initialization model: returns 0 and writes nothing.
  int getInitialJacobianStruct(int n, int* rows, int* cols, double* values) override;
  /// Stores the listed initial values (state indices), then gives every
  /// differential variable its stored initial value; returns 0.
  int setInitialValues(int n, const int* indices, const double* values, int nControls,
                       const int* controlIndices) override;

  /// The states' values as keepStartValues took them.
  void getModelStartValues(int n, double* values) override;
  /// States, their stored initial values, parameters, conditions and locks
  /// as keepStartValues took them; derivatives 0, time 0. Conditions that
  /// differ from those taken re-analyse the structure (setConditions).
  void restoreStartValues() override;

  /// Re-analyses the structure when any condition state changes. When that
  /// analysis fails the model keeps its previous conditions and structure.
  void setConditions(int n, const int* conditions) override;
  void getConditions(int n, int* conditions) override;
  void setLocks(int n, const int* locks) override;
  void getLocks(int n, int* locks) override;

  /// All of dF/d(x,p) in structure order; 1 when a value is not a number.
  int getAllJacobianValues(int n, double* values) override;
  /// The listed nonzeros of dF/d(x,p). Served from the values at the current
  /// point when they are at hand; a whole state or parameter block, or a
  /// list whose columns span every colour, comes from one compressed
  /// evaluation (which then serves every later request at the point). Any
  /// other list costs the fewer of one single-equation tangent per entry and
  /// one tangent per colour among its columns, so a request never costs more
  /// than a whole Jacobian, whatever part of the parameters it asks for.
  /// 1 at the first value that is not a number.
  int getJacobianValues(int n, double* values, const int* nonZeroIndices) override;

  /// The directional derivatives that one full dF/d(x,p) costs.
  int getNumJacobianColours() override { return jacobianXP->getNumColours(); }
  bool hasJacobianValuesAtPoint() override { return jacobianAtPointCurrent; }
  std::vector<int> getJacobianColumnColours() override { return jacobianXP->getColumnColours(); }
  std::vector<int> getDifferentialJacobianColumnColours() override {
    return jacobianXdot->getColumnColours();
  }

  /// The colourings behind the compressed Jacobians (for diagnostics).
  const SparseJacobian& getJacobianXP() const { return *jacobianXP; }
  const SparseJacobian& getJacobianXdot() const { return *jacobianXdot; }

 protected:
  explicit ValueStoreEso(const std::string& modelName);

  /// Sizes the store for n_x states, n_eq equations, n_p parameters and n_c
  /// conditions, all values zero; sets the base's counts and the parameter
  /// group's indices (n_x..n_x+n_p-1).
  void allocateValueStore(int numStates, int numEquationsIn, int numParameters,
                          int numConditionsIn);

  /// Runs `evaluatePattern`(res, xdot, x, p) on sparsity-pattern numbers
  /// seeded with their combined column index (x_i {i}, p_j {n_x + j},
  /// xdot_i {n_x + n_p + i}), analyses the n_eq row sets with `stateNames`
  /// and adopts the result: groups, equation lists, both structures and
  /// colourings, nonzero counts, compressed matrices. Raises ESOException
  /// before anything changes when the analysis fails.
  void analyzeAndAdopt(const std::function<void(jsp*, jsp*, jsp*, jsp*)>& evaluatePattern,
                       const std::vector<std::string>& stateNames);
  /// The same from the n_eq row sets themselves (ascending combined column
  /// indices per equation), for a model that knows them without evaluating
  /// anything.
  void adoptRowSets(const std::vector<std::vector<int>>& rowSets,
                    const std::vector<std::string>& stateNames);

  /// Takes the current point (states, parameters, conditions, locks) as the
  /// model's own start values: the states' stored initial values and the
  /// point restoreStartValues returns to. A derived model calls it once,
  /// when it has read its start values from its implementation.
  void keepStartValues();

  /// The model's structure analysis under the current conditions and locks;
  /// run again by setConditions.
  virtual void analyzeStructure() = 0;

  /// The blocks that evaluateCompressedJacobian recovers.
  enum class JacobianBlock { StatesAndParameters, Derivatives };

  /// All values of one block, dF/d(x,p) or dF/dxdot, in structure order from
  /// one tangent per colour of its colouring (the other directions zero); 1
  /// at the first tangent entry that is not a number (nothing recovered).
  int evaluateCompressedJacobian(JacobianBlock block, double* values);

  /// The derivative of equation `row` along the current directions
  /// (xDirection, pDirection, xdotDirection), from the implementation's
  /// single-equation tangent.
  virtual double evaluateRowTangent(int row) = 0;

  /// dF/d(x,p) at the current point into `jacobianAtPoint`, from one
  /// compressed evaluation per point: the values stay current until a
  /// setter changes the point (states, derivatives, parameters, time,
  /// conditions, locks or the structure), so the state and the parameter
  /// blocks of one point come from one evaluation. Returns the flag of
  /// evaluateCompressedJacobian (the values are not current after a 1).
  int evaluateJacobianAtPoint();

  /// target := value; a changed value moves the point (markPointMoved).
  void assignPointValue(double& target, double value);
  /// target[i] := values[i] for i < n, in one pass; moves the point when the
  /// bits of any value changed.
  void assignPointValues(double* target, const double* values, int n);
  /// What was evaluated at the point (the Jacobian, the residuals) no longer
  /// belongs to it.
  void markPointMoved() {
    jacobianAtPointCurrent = false;
    residualsAtPointCurrent = false;
  }

  /// The six outputs of evaluateSecondOrderAdjoint := 0 (n_x entries for
  /// the state and derivative adjoints, n_p for the parameter adjoints).
  void zeroSecondOrderAdjointOutputs(double* a1_x, double* a1_xdot, double* a1_p,
                                     double* t2_a1_x, double* t2_a1_xdot, double* t2_a1_p) const;

  std::string modelName;
  int nx = 0;
  int neq = 0;
  int np = 0;
  int nc = 0;
  int numStateNonZeroes = 0;      // nonzeros of dF/d(x,p) in state columns
  int numParameterNonZeroes = 0;  // the others
  double time = 0.0;

  utils::Array<double> x;
  utils::Array<double> initialValues;
  utils::Array<double> xdot;
  utils::Array<double> p;
  utils::Array<double> residuals;
  // Tangent directions, zero between evaluations: an evaluation that seeds
  // an entry of them sets it back to zero before it returns or raises.
  utils::Array<double> xDirection;
  utils::Array<double> xdotDirection;
  utils::Array<double> pDirection;
  utils::Array<double> secondOrderResiduals;

  std::unique_ptr<SparseJacobian> jacobianXP;
  std::unique_ptr<SparseJacobian> jacobianXdot;
  // Compressed Jacobians, one column of n_eq values per colour, the columns
  // one after the other: a tangent along a colour's seed writes its column
  // in place.
  std::vector<double> compressedXP;
  std::vector<double> compressedXdot;

  utils::Array<int> conditions;
  utils::Array<int> locks;

  // The model's own start point (keepStartValues).
  utils::Array<double> startX;
  utils::Array<double> startP;
  utils::Array<int> startConditions;
  utils::Array<int> startLocks;

  // Positions of the listed nonzeros of getJacobianValues; they grow to the
  // longest request and are reused.
  std::vector<int> listedRows;
  std::vector<int> listedCols;
  // Per colour of dF/d(x,p): whether a listed request needs it (sized with
  // the structure).
  std::vector<char> listedColours;

  // dF/d(x,p) at the current point, in structure order, and whether it is
  // still the current point's.
  std::vector<double> jacobianAtPoint;
  bool jacobianAtPointCurrent = false;
  // Whether `residuals` holds the residuals at the current point (set by a
  // derived model that evaluated all of them there).
  bool residualsAtPointCurrent = false;
  // Whether every state is differential, in state order (an ODE): the
  // derivatives are then set as one block.
  bool derivativesOfAllStates = false;

 private:
  /// Tangents along the seeds of the colours flagged in listedColours, into
  /// their compressed columns.
  void evaluateListedColours();
};
