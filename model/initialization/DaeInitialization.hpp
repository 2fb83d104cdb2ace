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
    // The algebraic residual stays kFailedResidualFactor times the
    // tolerance or more: no consistent point was found, which is a failure
    // like the solver's own.
    RESIDUAL_FAR_ABOVE_TOLERANCE = 4
  };
  // Largest absolute residual of the equations concerned after the step
  // (Full and Block variants; 0.0 for no equations).
  double maxResidual = 0.0;
  int status = NOT_PERFORMED;
  // The tolerance the residual was judged against (Full and Block
  // variants).
  double tolerance = 0.0;
};

// A residual above the tolerance by less than this factor is taken for a
// solution the model's precision does not resolve further (the round-off of
// the terms of an equation of large magnitude), and only warned about; from
// this factor on, the algebraic variables were not made consistent. Below
// the machine precision the factor multiplies that precision instead of the
// tolerance, so that a tolerance of 0 does not turn round-off into failure.
constexpr double kFailedResidualFactor = 1e3;

// The end of a message about an initialization whose residual stays far
// above its tolerance: the residual and the tolerance, and what to do.
std::string describeResidualFarAboveTolerance(const DaeInitializationResult& result);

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
