#pragma once

#include <memory>

class CsTripletMatrix;
class GenericEso;

/// Questions about a finished model's structure, answered through the
/// GenericEso interface alone (Mavo models and FMUs alike).

/// Whether dF/dxdot stays the same when the variables (parameters included)
/// and derivatives move by 1e-6, by exact comparison; a value that is not a
/// number counts as a change. The model's values are restored on every path.
bool isMassMatrixTimeInvariant(std::shared_ptr<GenericEso> eso);

/// dF/dxdot restricted to the differential equations (rows) and the
/// differential variables (columns), renumbered by their list positions.
std::shared_ptr<CsTripletMatrix> buildDifferentialJacobian(std::shared_ptr<GenericEso> eso);

/// The equation that determines a variable, or -1.
int findEquationForVariable(int variable, std::shared_ptr<GenericEso> eso);
/// The row of the first dF/dxdot nonzero in the variable's column, or -1.
int findEquationForDifferentialVariable(int variable, std::shared_ptr<GenericEso> eso);
/// The equation that the Dulmage-Mendelsohn decomposition of the algebraic
/// block assigns to the variable when it forms a 1x1 block; -1 otherwise.
int findEquationForAlgebraicVariable(int variable, std::shared_ptr<GenericEso> eso);
