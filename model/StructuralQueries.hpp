#pragma once

#include <memory>

class CsTripletMatrix;
class GenericEso;

/// Questions about a finished model's structure, answered through the
/// GenericEso interface alone (Mavo models and FMUs alike).

/// The first equation whose residual at the model's current point is not a
/// finite number, or -1 when every residual is finite; `value` receives that
/// residual. A model whose residual is not finite cannot be examined (a NaN
/// reads as a change of everything) nor integrated from that point.
int findNonFiniteResidual(GenericEso& eso, double& value);

/// Whether dF/dxdot stays the same when the variables (parameters included)
/// and derivatives move by 1e-6, by exact comparison. A move that gives a
/// value that is not a number is made to the other side instead, and where
/// the model's own point gives one the reference is taken 1e-6 above it;
/// only a dF/dxdot that is not a number on both sides counts as a change.
/// The model's values are restored on every path.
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
/// The size of the largest block of the algebraic equations in their
/// block-triangular order (Dulmage-Mendelsohn, as the block-wise consistent
/// initialization solves them); 0 without algebraic variables, all of them
/// when the decomposition cannot be made.
int largestAlgebraicBlock(GenericEso& eso);
