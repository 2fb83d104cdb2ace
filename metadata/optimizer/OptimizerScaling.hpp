#pragma once

// The scaled forms of the optimizer metadata, built on the scaling rule of
// metadata/integrator/Scaling.hpp. With x' = scale(s, x), g' = scale(c, g)
// and f' = scale(o, f) the scaled derivatives follow the chain rule:
//   dg'/dx' = range(s) / range(c) * dg/dx,   df'/dx' = range(s) / range(o) * df/dx,
// and the multipliers of the scaled problem map back to the plain one as
//   lambda = lambda' * range(o) / range(c),  z = z' * range(o) / range(s),
// so that the plain Lagrangian is range(o) times the scaled one.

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

// multipliers[k] *= range(objective) / range(scalings[k]) for k below the
// array's length; entries without a scaling use the range 1.
void unscaleMultipliers(utils::Array<double>& multipliers, const std::vector<Scaling>& scalings,
                        const Scaling& objective);
