// Rules that span a stage's parameters, constraints, objective and model.

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputRuleExceptions.hpp"
#include "model/GenericEso.hpp"
#include "model/IndexLists.hpp"

namespace {

// What an algebraic variable is computed from through the algebraic
// equations alone.
struct AlgebraicInputs {
  bool differentialState = false;
  bool control = false;
};

// The algebraic equations over the algebraic variables, decomposed into
// blocks (Dulmage-Mendelsohn): a block's equations determine its variables
// once the variables of the blocks they draw on are known. Starting from the
// block of `variable`, every block its equations draw on is visited; the
// non-algebraic columns of the visited equations are the inputs. Only the
// equations that actually compute the variable count, so an unrelated
// equation elsewhere in the model does not change the verdict.
AlgebraicInputs inputsOfAlgebraicVariable(GenericEso& model, int variable,
                                          const std::vector<int>& controls) {
  AlgebraicInputs found;
  const int numVariables = model.getNumVariables();
  const std::vector<int> algebraic = model_lists::algebraicVariables(model);
  const std::vector<int> equations = model_lists::algebraicEquations(model);
  const std::vector<int> differential = model_lists::differentialVariables(model);

  // Positions of the algebraic variables (columns) and equations (rows);
  // which of the other variables are differential states or controls.
  std::vector<int> column(static_cast<std::size_t>(numVariables), -1);
  for (std::size_t k = 0; k < algebraic.size(); ++k)
    column[static_cast<std::size_t>(algebraic[k])] = static_cast<int>(k);
  std::vector<int> row(static_cast<std::size_t>(model.getNumEquations()), -1);
  for (std::size_t k = 0; k < equations.size(); ++k)
    row[static_cast<std::size_t>(equations[k])] = static_cast<int>(k);
  std::vector<bool> isDifferential(static_cast<std::size_t>(numVariables), false);
  for (int v : differential)
    isDifferential[static_cast<std::size_t>(v)] = true;
  std::vector<bool> isControl(static_cast<std::size_t>(numVariables), false);
  for (int v : controls) {
    if (v >= 0 && v < numVariables)
      isControl[static_cast<std::size_t>(v)] = true;
  }

  // The entries of dF/d(x, p) in algebraic rows: the algebraic ones form the
  // matrix, every variable of a row is remembered for the inputs.
  const int nnz = model.getNumNonZeroes();
  std::vector<int> rows(static_cast<std::size_t>(std::max(nnz, 1)));
  std::vector<int> cols(rows.size());
  model.getJacobianStruct(nnz, rows.data(), cols.data());
  std::vector<std::vector<int>> variablesOfRow(equations.size());
  std::vector<int> blockRows, blockCols;
  bool variableOccurs = false;
  for (int k = 0; k < nnz; ++k) {
    const int r = row[static_cast<std::size_t>(rows[k])];
    if (r < 0)
      continue;
    variablesOfRow[static_cast<std::size_t>(r)].push_back(cols[k]);
    const int c = column[static_cast<std::size_t>(cols[k])];
    if (c < 0)
      continue;
    blockRows.push_back(r);
    blockCols.push_back(c);
    variableOccurs = variableOccurs || cols[k] == variable;
  }
  // A variable that no algebraic equation contains is computed from nothing.
  if (!variableOccurs)
    return found;

  const std::vector<double> pattern(blockRows.size(), 1.0);
  CsTripletMatrix block(static_cast<int>(equations.size()), static_cast<int>(algebraic.size()),
                        static_cast<int>(blockRows.size()), blockRows.data(), blockCols.data(),
                        pattern.data());
  std::unique_ptr<cs_did, decltype(&cs_di_dfree)> dm(block.toCscMatrix()->dmperm(0), &cs_di_dfree);
  if (!dm)
    throw std::bad_alloc();

  // Block of every algebraic column and row.
  std::vector<int> blockOfColumn(algebraic.size()), blockOfRow(equations.size());
  for (int b = 0; b < dm->nb; ++b) {
    for (int k = dm->s[b]; k < dm->s[b + 1]; ++k)
      blockOfColumn[static_cast<std::size_t>(dm->q[k])] = b;
    for (int k = dm->r[b]; k < dm->r[b + 1]; ++k)
      blockOfRow[static_cast<std::size_t>(dm->p[k])] = b;
  }
  std::vector<std::vector<int>> rowsOfBlock(static_cast<std::size_t>(dm->nb));
  for (std::size_t r = 0; r < equations.size(); ++r)
    rowsOfBlock[static_cast<std::size_t>(blockOfRow[r])].push_back(static_cast<int>(r));

  std::vector<bool> visited(static_cast<std::size_t>(dm->nb), false);
  std::vector<int> pending{
      blockOfColumn[static_cast<std::size_t>(column[static_cast<std::size_t>(variable)])]};
  visited[static_cast<std::size_t>(pending.front())] = true;
  while (!pending.empty()) {
    const int b = pending.back();
    pending.pop_back();
    for (int r : rowsOfBlock[static_cast<std::size_t>(b)]) {
      for (int v : variablesOfRow[static_cast<std::size_t>(r)]) {
        const int c = column[static_cast<std::size_t>(v)];
        if (c >= 0) {
          const int next = blockOfColumn[static_cast<std::size_t>(c)];
          if (!visited[static_cast<std::size_t>(next)]) {
            visited[static_cast<std::size_t>(next)] = true;
            pending.push_back(next);
          }
          continue;
        }
        found.differentialState =
            found.differentialState || isDifferential[static_cast<std::size_t>(v)];
        found.control = found.control || isControl[static_cast<std::size_t>(v)];
      }
    }
  }
  return found;
}

}  // namespace

void InputConverter::checkConstraintsAgainstParameters(
    const std::vector<UserInput::ConstraintInput>& constraints,
    const FactoryInput::IntegratorMetaDataInput& stage, const std::shared_ptr<GenericEso>& model) {
  std::vector<std::string> names;
  getVariableNames(names, model);
  for (const UserInput::ConstraintInput& constraint : constraints) {
    const int index = getVariableIndex(names, constraint.name);
    for (const FactoryInput::ParameterInput& control : stage.controls) {
      if (control.esoIndex == index)
        throw DefinedConstraintForParameterException(index);
    }
  }
}

void InputConverter::checkParameterNamesUnique(
    const std::vector<UserInput::ParameterInput>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    for (std::size_t j = i + 1; j < parameters.size(); ++j) {
      if (parameters[i].name == parameters[j].name)
        throw DefinedParameterTwiceException(parameters[i].name);
    }
  }
}

void InputConverter::checkObjectiveNotConstrained(
    const std::vector<UserInput::ConstraintInput>& constraints,
    const UserInput::ConstraintInput& objective) {
  for (const UserInput::ConstraintInput& constraint : constraints) {
    if (constraint.name == objective.name)
      throw DefinedConstraintForObjectiveException();
  }
}

void InputConverter::checkDirectControlDependence(
    const UserInput::ConstraintInput& constraint,
    const FactoryInput::IntegratorMetaDataInput& stage) {
  if (constraint.type != UserInput::ConstraintInput::ENDPOINT)
    return;
  GenericEso& model = *stage.eso;
  // 1. The controls that are decision variables.
  std::vector<int> controls;
  for (const FactoryInput::ParameterInput& control : stage.controls) {
    if (control.sensType == FactoryInput::SENSITIVITY_FULL)
      controls.push_back(control.esoIndex);
  }
  // 2. Only an algebraic variable can follow a control without delay.
  const int variable = model.getVariableIndex(constraint.name);
  const std::vector<int> algebraic = model_lists::algebraicVariables(model);
  if (std::find(algebraic.begin(), algebraic.end(), variable) == algebraic.end())
    return;
  // 3. Tied to a differential state: fine. Otherwise a control refuses it.
  const AlgebraicInputs inputs = inputsOfAlgebraicVariable(model, variable, controls);
  if (inputs.differentialState)
    return;
  if (inputs.control)
    throw EndpointConstraintDirectlyDependsOnControlException();
}

unsigned InputConverter::checkExplicitPlotGrid(const std::vector<double>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Both tests are written so that a NaN fails the first.
    if (!(points[i] >= 0.0 && points[i] <= 1.0))
      throw ExplicitPlotGridNotInBoundsException();
    if (i > 0 && !(points[i - 1] < points[i]))
      throw ExplicitPlotGridNotOrderedException();
  }
  return static_cast<unsigned>(points.size());
}
