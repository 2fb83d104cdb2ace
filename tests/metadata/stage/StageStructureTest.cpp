// The sparsity structures that a stage rebuilds at every solve: the
// selections of the full pattern dF/d(x,p) on the state columns (renumbered)
// and on the control columns (renumbered and with the model's own indices)
// must be exactly those of the straightforward algorithm that searches the
// row and column lists for every entry, on every kit model, and the
// stage's Jacobians built from them must carry the model's values.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "StageTestSupport.hpp"
#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"
#include "model/GenericEso.hpp"

using namespace stage_test;

namespace {

constexpr unsigned kSeed = 515;

struct Entries {
  int rows = 0, cols = 0;
  std::vector<int> i, j;
  std::vector<double> x;
};

Entries entriesOf(const CsTripletMatrix& m) {
  Entries e;
  e.rows = m.matrix->m;
  e.cols = m.matrix->n;
  for (int k = 0; k < m.matrix->nz; ++k) {
    e.i.push_back(m.matrix->i[k]);
    e.j.push_back(m.matrix->p[k]);
    e.x.push_back(m.matrix->x != nullptr ? m.matrix->x[k] : 0.0);
  }
  return e;
}

// The selection as it was first written: a linear search through both
// lists for every entry; renumbered entries take the list position (the
// later one for a repeated row or column), masked ones keep their indices.
Entries referenceSelection(const CsTripletMatrix& m, const std::vector<int>& rows,
                           const std::vector<int>& cols, bool renumber) {
  auto position = [](const std::vector<int>& list, int value) {
    int found = -1;
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (list[k] == value)
        found = static_cast<int>(k);
    }
    return found;
  };
  Entries e;
  e.rows = renumber ? static_cast<int>(rows.size()) : m.matrix->m;
  e.cols = renumber ? static_cast<int>(cols.size()) : m.matrix->n;
  for (int k = 0; k < m.matrix->nz; ++k) {
    const int r = position(rows, m.matrix->i[k]);
    const int c = position(cols, m.matrix->p[k]);
    if (r < 0 || c < 0)
      continue;
    e.i.push_back(renumber ? r : m.matrix->i[k]);
    e.j.push_back(renumber ? c : m.matrix->p[k]);
    e.x.push_back(m.matrix->x[k]);
  }
  return e;
}

void expectSame(const Entries& actual, const Entries& expected) {
  EXPECT_EQ(actual.rows, expected.rows);
  EXPECT_EQ(actual.cols, expected.cols);
  EXPECT_EQ(actual.i, expected.i);
  EXPECT_EQ(actual.j, expected.j);
  EXPECT_EQ(actual.x, expected.x);
}

// The full pattern of dF/d(x,p) as a stage builds it: entry k carries its
// nonzero position k as its value.
CsTripletMatrix fullPattern(GenericEso& model) {
  const int n = model.getNumNonZeroes();
  std::vector<int> rows(n), cols(n);
  model.getJacobianStruct(n, rows.data(), cols.data());
  std::vector<double> positions(n);
  std::iota(positions.begin(), positions.end(), 0.0);
  return CsTripletMatrix(model.getNumEquations(), model.getNumVariables(), n, rows.data(),
                         cols.data(), positions.data());
}

// The index lists of a stage's selections: every equation, the state
// columns, the parameter columns.
struct Lists {
  explicit Lists(GenericEso& model)
      : rows(model.getNumEquations()),
        states(model.getNumStates()),
        parameters(model.getNumParameters()) {
    std::iota(rows.begin(), rows.end(), 0);
    model.getStateIndices(static_cast<int>(states.size()), states.data());
    std::iota(parameters.begin(), parameters.end(), model.getNumStates());
  }
  std::vector<int> rows, states, parameters;
};

class StageStructure : public ::testing::TestWithParam<std::string> {};

TEST_P(StageStructure, SelectionsMatchTheListSearch) {
  auto model = loadModel(GetParam());
  CsTripletMatrix full = fullPattern(*model);
  const int nx = model->getNumStates();
  const int np = model->getNumParameters();
  const Lists lists(*model);
  const std::vector<int>& allRows = lists.rows;

  // Shuffled lists with a repeated entry: the order and the later position
  // of a repeated index must come out as before.
  std::mt19937 random(kSeed);
  std::vector<int> someRows = allRows;
  std::shuffle(someRows.begin(), someRows.end(), random);
  someRows.resize((someRows.size() + 1) / 2);
  someRows.push_back(someRows.front());
  std::vector<int> someColumns(static_cast<std::size_t>(nx + np));
  std::iota(someColumns.begin(), someColumns.end(), 0);
  std::shuffle(someColumns.begin(), someColumns.end(), random);
  someColumns.resize((someColumns.size() + 1) / 2);
  someColumns.push_back(someColumns.front());

  const struct {
    const char* what;
    const std::vector<int>& rows;
    const std::vector<int>& cols;
  } selections[] = {{"states", allRows, lists.states},
                    {"parameters", allRows, lists.parameters},
                    {"shuffled halves", someRows, someColumns}};
  for (const auto& l : selections) {
    SCOPED_TRACE(std::string(l.what) + ", seed " + std::to_string(kSeed));
    const int nr = static_cast<int>(l.rows.size());
    const int nc = static_cast<int>(l.cols.size());
    expectSame(entriesOf(*full.getSubMatrix(nr, l.rows.data(), nc, l.cols.data())),
               referenceSelection(full, l.rows, l.cols, true));
    expectSame(entriesOf(*full.getMaskedMatrix(nr, l.rows.data(), nc, l.cols.data())),
               referenceSelection(full, l.rows, l.cols, false));
  }
}

TEST_P(StageStructure, RebuiltJacobiansCarryTheModelsValues) {
  // Every parameter of the model becomes a control, so that the control
  // Jacobians hold every parameter column.
  auto model = loadModel(GetParam());
  const int nx = model->getNumStates();
  const int np = model->getNumParameters();
  std::vector<double> p(np);
  model->getParameterValues(np, p.data());
  StageRecord r;
  r.eso = model;
  for (int j = 0; j < np; ++j) {
    const double value = std::min(10.0, std::max(-10.0, p[j]));
    r.controls.push_back(controlRecord(nx + j, {gridRecord({0.0, 1.0}, {value}, 1.0)}));
  }
  r.duration = durationRecord(1.0, FactoryInput::SENSITIVITY_NONE);
  auto stage = buildStage(r, std::make_shared<Logger>());
  stage->initializeForwardIntegration();
  stage->rebuildJacobianStructures();
  std::vector<double> x(nx);
  model->getStateValues(nx, x.data());
  utils::Array<double> rhs(static_cast<unsigned>(model->getNumEquations()));
  stage->calculateRhsStates(array(x), rhs);

  std::vector<double> all(model->getNumNonZeroes());
  model->getAllJacobianValues(static_cast<int>(all.size()), all.data());
  CsTripletMatrix full = fullPattern(*model);
  const Lists lists(*model);

  // Value of the reference selection's entries: the model's value at the
  // entry's nonzero position.
  auto expectValues = [&](const CsCscMatrix& matrix, const Entries& reference) {
    ASSERT_EQ(matrix.getNumNonZeroes(), static_cast<int>(reference.i.size()));
    for (std::size_t k = 0; k < reference.i.size(); ++k) {
      double value = 0.0;
      ASSERT_TRUE(matrix.getEntry(reference.i[k], reference.j[k], value));
      EXPECT_EQ(value, all[static_cast<std::size_t>(reference.x[k])])
          << "entry (" << reference.i[k] << ", " << reference.j[k] << ")";
    }
  };
  expectValues(*stage->getJacobianFstates(),
               referenceSelection(full, lists.rows, lists.states, true));
  if (np > 0) {
    expectValues(*stage->getJacobianFup(),
                 referenceSelection(full, lists.rows, lists.parameters, false));
    expectValues(*stage->getJacobianFupReduced(),
                 referenceSelection(full, lists.rows, lists.parameters, true));
  }
}

INSTANTIATE_TEST_SUITE_P(KitModels, StageStructure,
                         ::testing::Values("decay", "dae", "cubic", "car", "robertson", "hires",
                                           "brusselator32", "mass", "blocks"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
