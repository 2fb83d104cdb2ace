/*
 * Builds the pieces of initialization failure messages: formatted values, variable and equation
 * names, and the variables an equation contains with their current values. describeEquationPoint
 * scans the model's Jacobian structure for the equation's columns and hands them to
 * describeVariables, which removes duplicates, caps the count and reads all values in one call.
 */
#include "model/initialization/EquationReport.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "model/GenericEso.hpp"

std::string formatInitializationValue(double value) {
  // A NaN's sign means nothing; the stream would write "-nan" for some.
  if (std::isnan(value)) return "nan";
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string nameVariable(GenericEso& eso, int index) {
  // A model that names fewer variables than it has still gets a readable
  // message.
  try {
    return eso.getVariableName(index);
  } catch (const std::out_of_range&) {
    return "variable " + std::to_string(index);
  }
}

std::string nameEquation(int equation) {
  return "equation " + std::to_string(equation) + " (counted from 0)";
}

std::string describeVariables(GenericEso& eso, std::vector<int> variables) {
  // Sorting before std::unique drops every repeated index, so each variable is named once, in
  // index order.
  std::sort(variables.begin(), variables.end());
  variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
  if (variables.empty()) return "no variable";

  // Only the lowest kMaxNamedVariables indices are read: nine variables give six pairs and "and 3
  // more".
  const int named = std::min(static_cast<int>(variables.size()), kMaxNamedVariables);
  std::vector<double> values(static_cast<std::size_t>(named));
  eso.getVariableValues(named, values.data(), variables.data());
  std::string text;
  for (int i = 0; i < named; ++i) {
    if (i > 0) text += ", ";
    text += nameVariable(eso, variables[static_cast<std::size_t>(i)]) + " = " +
            formatInitializationValue(values[static_cast<std::size_t>(i)]);
  }
  const int more = static_cast<int>(variables.size()) - named;
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

std::string describeEquationPoint(GenericEso& eso, int equation) {
  const int numStructure = eso.getNumNonZeroes();
  // At least one slot keeps data() usable when the model has no nonzeros; the loop then finds
  // nothing and the text is "no variable".
  std::vector<int> rows(static_cast<std::size_t>(std::max(numStructure, 1)));
  std::vector<int> cols(rows.size());
  eso.getJacobianStruct(numStructure, rows.data(), cols.data());
  std::vector<int> variables;
  for (int k = 0; k < numStructure; ++k) {
    if (rows[static_cast<std::size_t>(k)] == equation)
      variables.push_back(cols[static_cast<std::size_t>(k)]);
  }
  return describeVariables(eso, std::move(variables));
}
