#pragma once

#include <cstddef>
#include <vector>

class GenericEso;

/// The Jacobian of what a model derives at a stage's start (the states and
/// model parameters its initial section solves for, an FMU's calculated
/// states and outputs) with respect to what the start takes as given (given
/// and handed-over initial values, the model parameters), held for the
/// reverse pass.
///
/// Forward, the start sensitivities of the derived rows d follow from the
/// given ones: s_d = T_x s_given + T_p dp. Backward, the adjoint of the start
/// states lambda is carried onto what was given through the transpose:
///
///     lambda_given += T_x^T lambda_d,   lambda_d := 0,
///     gradient_q   += w_q T_p(:, q)^T lambda_d,
///
/// q the model parameter of a stage parameter and w_q its basis-function
/// value at the start. A derived model parameter r holds its value over the
/// whole stage; its adjoint mu_r (the integral of lambda^T dF/dr over the
/// stage, which the reverse pass accumulates) goes back the same way through
/// its row of the Jacobian. The same linear map carries every second-order block
/// (d lambda / d p_g). The curvature term lambda_d^T d2(s_d)/d(given)2 of a
/// nonlinear derivation is not included: the models give no second
/// derivatives of their start derivation.
///
/// capture() reads the model right after its start was derived, once per
/// stage and forward pass, in chunks of columns; a model that derives nothing
/// costs one query.
class StartAdjointTransfer {
 public:
  /// A stage parameter that moves a model parameter at the start: its
  /// position in the stage's sensitivity list, the model parameter's
  /// position among the model's parameters, and the weight.
  struct ParameterDirection {
    std::size_t listPosition;
    std::size_t parameterPosition;
    double weight;
  };

  /// Reads the derivation's Jacobian from the model (deriveStartSensitivities
  /// on unit columns). Returns false, and keeps no Jacobian, when a
  /// derivative is not a number (failed() until the next capture).
  bool capture(GenericEso& model, std::vector<ParameterDirection> parameters);
  /// Forgets the Jacobian (a stage whose model derived nothing).
  void clear();
  bool empty() const { return derivedRows.empty() && derivedParameters.empty(); }
  bool failed() const { return captureFailed; }
  /// The positions among the model's parameters of the parameters the model
  /// derived, in ascending order: the order of the adjoints pullBack takes.
  const std::vector<std::size_t>& derivedParameterPositions() const { return derivedParameters; }

  /// Carries one adjoint block of numStates values (state order) back onto
  /// the given start values and adds the parameters' terms to `gradient`,
  /// indexed by sensitivity-list position (nullptr: no gradient).
  /// parameterAdjoints: the adjoints of the derived parameters, one per
  /// derivedParameterPositions entry (nullptr: none, as in the blocks of
  /// second order).
  void pullBack(double* adjoint, double* gradient, const double* parameterAdjoints = nullptr) const;

 private:
  struct Entry {
    std::size_t derivedRow;
    std::size_t column;  // state index (stateEntries) or list position
    double value;
  };
  std::vector<std::size_t> derivedRows;
  std::vector<Entry> stateEntries;
  std::vector<Entry> parameterEntries;
  // The same for the derived parameters; derivedRow is the place in
  // derivedParameters.
  std::vector<std::size_t> derivedParameters;
  std::vector<Entry> derivedParameterStateEntries;
  std::vector<Entry> derivedParameterParameterEntries;
  bool captureFailed = false;
  // Workspaces of capture.
  std::vector<double> stateColumns;
  std::vector<double> parameterColumns;
  std::vector<bool> derived;
  std::vector<bool> derivedParameter;
};
