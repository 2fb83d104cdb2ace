#pragma once

// The scaled forms of the optimizer metadata, built on the scaling rule of
// metadata/integrator/Scaling.hpp. With x' = scale(s, x), g' = scale(c, g)
// and f' = scale(o, f) the scaled derivatives follow the chain rule:
//   dg'/dx' = range(s) / range(c) * dg/dx,   df'/dx' = range(s) / range(o) * df/dx,
// and the multipliers of the scaled problem map back to the plain one as
//   lambda = lambda' * range(o) / range(c),  z = z' * range(o) / range(s),
// so that the plain Lagrangian is range(o) times the scaled one, and its
// Hessian maps to the scaled problem as
//   d2L'/dx'2 = D * d2L/dx2 * D / range(o),   D = diag(range(s)).
// A linear row a . x (unscaled, range 1) becomes, in the scaled variables,
//   a . x = sum_k a_k range(s_k) x'_k + a . x(0),
// x(0) = unscale(s, 0) the plain point of the scaled origin: its
// coefficients are scaled like Jacobian columns, and the constant a . x(0)
// moves from the row's value to its bounds, so the row stays linear in x'.

#include <string>
#include <vector>

#include "core/Array.hpp"
#include "metadata/integrator/Scaling.hpp"

class CsTripletMatrix;

// Throws MetaDataException naming `what` when the scaling's range is 0 (or
// not a finite number): the scaled problem would divide by it.
void requireUsableScaling(const Scaling& scaling, const std::string& what);

// values[k] := scaleValue(scalings[k], values[k]) for k below both lengths.
void scaleEntries(utils::Array<double>& values, const std::vector<Scaling>& scalings);

// Every stored entry (i, j) with 0 <= i < rows.size() and 0 <= j <
// columns.size() is multiplied by range(columns[j]) / range(rows[i]); other
// entries keep their values.
void scaleJacobianEntries(CsTripletMatrix& jacobian, const std::vector<Scaling>& rows,
                          const std::vector<Scaling>& columns);

// gradient[j] *= range(parameters[j]) / range(objective) for j below both
// lengths.
void scaleGradientEntries(utils::Array<double>& gradient, const std::vector<Scaling>& parameters,
                          const Scaling& objective);

// Every stored entry (i, j) inside both lists is multiplied by
// range(rows[i]) * range(columns[j]) / range(objective); other entries keep
// their values.
void scaleHessianEntries(CsTripletMatrix& hessian, const std::vector<Scaling>& rows,
                         const std::vector<Scaling>& columns, const Scaling& objective);

// values[r] -= sum over the stored entries (r, k) of `linear` of
// value * unscale(scalings[k], 0): a linear row's value (or bound) in the
// scaled variables. Rows outside `values` and columns outside `scalings`
// are skipped.
void shiftLinearRows(utils::Array<double>& values, const CsTripletMatrix& linear,
                     const std::vector<Scaling>& scalings);

// multipliers[k] *= range(objective) / range(scalings[k]) for k below the
// array's length; entries without a scaling use the range 1.
void unscaleMultipliers(utils::Array<double>& multipliers, const std::vector<Scaling>& scalings,
                        const Scaling& objective);
