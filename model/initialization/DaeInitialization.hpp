// Consistent algebraic variables and derivatives of a model before an
// integration.
#pragma once

#include <memory>
#include <string>

#include "model/initialization/DaeInitializationInput.hpp"
#include "model/initialization/InitializationSolvers.hpp"

class GenericEso;

struct DaeInitializationResult {
  // The values of `status`.
  enum Status {
    CONVERGED = 0,
    NOT_PERFORMED = 1,  // no initialization configured
    SOLVER_FAILURE = 2,
    RESIDUAL_ABOVE_TOLERANCE = 3,  // solved, but the residual stays above the tolerance
    // An algebraic residual stays kFailedResidualFactor times above what
    // the tolerance and the round-off of its equation's terms allow: no
    // consistent point was found, which is a failure like the solver's own.
    RESIDUAL_FAR_ABOVE_TOLERANCE = 4
  };
  // Largest absolute residual of the equations concerned after the step
  // (Full and Block variants; 0.0 for no equations).
  double maxResidual = 0.0;
  int status = NOT_PERFORMED;
  // The tolerance the residual was judged against (Full and Block
  // variants).
  double tolerance = 0.0;
  // For SOLVER_FAILURE and RESIDUAL_FAR_ABOVE_TOLERANCE: which equation
  // failed, with its residual and the values of its variables, and what to
  // do; empty otherwise.
  std::string failure = std::string();
};

// A residual above the tolerance is taken for a solution the model's
// precision does not resolve further, and only warned about, as long as it
// stays below this factor times the larger of the tolerance, the machine
// precision and the round-off of its equation's terms (the rounding errors
// of the variables times the equation's derivatives: 4.4e-7 at the exact
// root of 1e9 (z^2 - 2)). From this factor on, the algebraic variables
// were not made consistent.
constexpr double kFailedResidualFactor = 1e3;

// Callers make the algebraic variables consistent first, then the
// derivatives. Each call works on the model's current point and leaves the
// model at the new values, whatever the status.
class DaeInitialization {
 public:
  virtual ~DaeInitialization() = default;
  virtual DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>& eso) = 0;
  virtual DaeInitializationResult initializeDerivatives(std::shared_ptr<GenericEso>& eso) = 0;
};

// Does nothing: NOT_PERFORMED from both operations.
class NoDaeInitialization : public DaeInitialization {
 public:
  DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>& eso) override;
  DaeInitializationResult initializeDerivatives(std::shared_ptr<GenericEso>& eso) override;
};

// Solves the whole algebraic subsystem at once; derivatives from the linear
// system M xdot = -F(xdot = 0) with M = dF/dxdot.
class FullDaeInitialization : public DaeInitialization {
 public:
  FullDaeInitialization(std::shared_ptr<LinearSolver> linearSolver,
                        std::shared_ptr<NonLinearSolver> nonLinearSolver,
                        double maximumErrorTolerance);
  DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>& eso) override;
  DaeInitializationResult initializeDerivatives(std::shared_ptr<GenericEso>& eso) override;

 protected:
  std::shared_ptr<NonLinearSolver> nonLinearSolver;
  std::shared_ptr<LinearSolver> linearSolver;
  double maximumErrorTolerance;
};

// Solves the algebraic subsystem block by block in the order of its
// Dulmage-Mendelsohn decomposition, last block first.
class BlockDaeInitialization : public FullDaeInitialization {
 public:
  using FullDaeInitialization::FullDaeInitialization;
  DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>& eso) override;
};

// Asks an FMU for its outputs and derivatives.
class FmiDaeInitialization : public DaeInitialization {
 public:
  DaeInitializationResult initializeAlgebraicVariables(std::shared_ptr<GenericEso>& eso) override;
  DaeInitializationResult initializeDerivatives(std::shared_ptr<GenericEso>& eso) override;
};

// Builds the variant an input record asks for.
class DaeInitializationFactory {
 public:
  // Raises std::invalid_argument for a kind or solver it does not know.
  std::unique_ptr<DaeInitialization> createDaeInitialization(
      const FactoryInput::DaeInitializationInput& input) const;
};

// max_i |r_i|; 0.0 for an empty list.
double largestAbsoluteResidual(int n, const double* residuals);
