/*
 * Applies the scaling rule to optimizer quantities in place. Value arrays go through scaleValue.
 * Jacobian and Hessian entries are multiplied by per-row and per-column range factors through one
 * shared helper. Gradients and multipliers are multiplied by range ratios, and linear rows have
 * their constant part subtracted. Each function touches only indices covered by both the data and
 * its scaling list, leaving the rest unchanged. requireUsableScaling throws MetaDataException when
 * a range is 0 or not finite.
 */
#include "metadata/optimizer/OptimizerScaling.hpp"

#include <cmath>
#include <sstream>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/MetaDataException.hpp"

namespace {

std::string describeOptional(const std::optional<double>& value) {
  // An empty optional prints "none"; 17 significant digits show a tiny nonzero value instead of
  // rounding it to 0.
  if (!value)
    return "none";
  std::ostringstream text;
  text.precision(17);
  text << *value;
  return text.str();
}

// Every stored entry (i, j) inside both lists times rowFactors[i] *
// columnFactors[j]; other entries keep their values.
void multiplyEntries(CsTripletMatrix& matrix, const std::vector<double>& rowFactors,
                     const std::vector<double>& columnFactors) {
  // In the triplet form nz is the entry count and p holds each entry's column; a null matrix or
  // value array leaves nothing to multiply.
  cs_di* m = matrix.matrix;
  if (m == nullptr || m->x == nullptr)
    return;
  for (int k = 0; k < m->nz; ++k) {
    const int i = m->i[k], j = m->p[k];
    if (i < 0 || j < 0 || static_cast<std::size_t>(i) >= rowFactors.size() ||
        static_cast<std::size_t>(j) >= columnFactors.size())
      continue;
    m->x[k] *= rowFactors[static_cast<std::size_t>(i)] * columnFactors[static_cast<std::size_t>(j)];
  }
}

}  // namespace

void requireUsableScaling(const Scaling& scaling, const std::string& what) {
  const double range = scalingRange(scaling);
  // NaN and infinite ranges fail isfinite, and 0 fails the second test.
  if (std::isfinite(range) && range != 0.0)
    return;
  // The range argument converts to an engaged optional, so only the lower and upper scalings can
  // print "none".
  throw MetaDataException("the scaling of " + what + " has the range " + describeOptional(range) +
                          " (lower scaling " + describeOptional(scaling.lowerScaling) +
                          ", upper scaling " + describeOptional(scaling.upperScaling) +
                          "); scaled values would divide by it. Give an upper scaling that is "
                          "finite, not 0 and different from the lower scaling, or none.");
}

void scaleEntries(utils::Array<double>& values, const std::vector<Scaling>& scalings) {
  // Values or scalings beyond the shorter length are left as they are.
  const std::size_t n = std::min<std::size_t>(values.size, scalings.size());
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned i = static_cast<unsigned>(k);
    values[i] = scaleValue(scalings[k], values[i]);
  }
}

void scaleJacobianEntries(CsTripletMatrix& jacobian, const std::vector<Scaling>& rows,
                          const std::vector<Scaling>& columns) {
  std::vector<double> rowFactors(rows.size()), columnFactors(columns.size());
  // Example: a row range of 10 and a column range of 2 turn an entry of 3 into 3 * 2 / 10 = 0.6.
  for (std::size_t i = 0; i < rows.size(); ++i)
    rowFactors[i] = 1.0 / scalingRange(rows[i]);
  for (std::size_t j = 0; j < columns.size(); ++j)
    columnFactors[j] = scalingRange(columns[j]);
  multiplyEntries(jacobian, rowFactors, columnFactors);
}

void scaleHessianEntries(CsTripletMatrix& hessian, const std::vector<Scaling>& rows,
                         const std::vector<Scaling>& columns, const Scaling& objective) {
  const double objectiveRange = scalingRange(objective);
  std::vector<double> rowFactors(rows.size()), columnFactors(columns.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    rowFactors[i] = scalingRange(rows[i]) / objectiveRange;
  for (std::size_t j = 0; j < columns.size(); ++j)
    columnFactors[j] = scalingRange(columns[j]);
  multiplyEntries(hessian, rowFactors, columnFactors);
}

void shiftLinearRows(utils::Array<double>& values, const CsTripletMatrix& linear,
                     const std::vector<Scaling>& scalings) {
  const cs_di* m = linear.matrix;
  if (m == nullptr || m->x == nullptr)
    return;
  for (int k = 0; k < m->nz; ++k) {
    const int r = m->i[k], j = m->p[k];
    if (r < 0 || j < 0 || static_cast<unsigned>(r) >= values.size ||
        static_cast<std::size_t>(j) >= scalings.size())
      continue;
    // Example: coefficient 2 and unscale(s, 0) = 5 lower the row's value by 10; each stored entry
    // of the row adds its own share.
    values[static_cast<unsigned>(r)] -= m->x[k] * unscaleValue(scalings[static_cast<std::size_t>(j)], 0.0);
  }
}

void scaleGradientEntries(utils::Array<double>& gradient, const std::vector<Scaling>& parameters,
                          const Scaling& objective) {
  const double objectiveRange = scalingRange(objective);
  const std::size_t n = std::min<std::size_t>(gradient.size, parameters.size());
  for (std::size_t j = 0; j < n; ++j)
    gradient[static_cast<unsigned>(j)] *= scalingRange(parameters[j]) / objectiveRange;
}

void unscaleMultipliers(utils::Array<double>& multipliers, const std::vector<Scaling>& scalings,
                        const Scaling& objective) {
  const double objectiveRange = scalingRange(objective);
  for (unsigned k = 0; k < multipliers.size; ++k) {
    // Example: an objective range of 4 and a constraint range of 2 double a multiplier; entries
    // past the scalings are multiplied by the objective range alone.
    const double range = k < scalings.size() ? scalingRange(scalings[k]) : 1.0;
    multipliers[k] *= objectiveRange / range;
  }
}
