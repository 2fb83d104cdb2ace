/*
 * Tests the triplet-form sparse matrix classes, unsorted and sorted, by building them from Entry
 * lists and reading their stored triplets back in storage order, so order and duplicates are
 * checked exactly. A typed fixture runs the lookup, write, selection and block tests on both
 * classes. The other tests cover the sorted class's ordering and bisection lookup, pattern-only
 * matrices, vertcat, transpose, conversion to compressed form, and which side frees the cs
 * structure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/CsCscMatrix.hpp"
#include "core/CsTripletMatrix.hpp"

namespace {

struct Entry {
  int row;
  int col;
  double value;
  bool operator==(const Entry& other) const {
    return row == other.row && col == other.col && value == other.value;
  }
};

// Reads the triplet arrays directly: in triplet form i holds the row and p the column of entry k;
// a pattern without x reads as 0.0.
std::vector<Entry> entriesOf(const CsTripletMatrix& m) {
  std::vector<Entry> entries;
  for (int k = 0; k < m.matrix->nz; ++k) {
    entries.push_back({m.matrix->i[k], m.matrix->p[k], m.matrix->x ? m.matrix->x[k] : 0.0});
  }
  return entries;
}

// The result is always held as a CsTripletMatrix pointer, so a SortedCsTripletMatrix is reached
// through the base class; without a template argument the unsorted class is built.
template <class Matrix = CsTripletMatrix>
std::shared_ptr<CsTripletMatrix> make(int rows, int cols, const std::vector<Entry>& entries) {
  std::vector<int> r, c;
  std::vector<double> v;
  for (const Entry& e : entries) {
    r.push_back(e.row);
    c.push_back(e.col);
    v.push_back(e.value);
  }
  return std::make_shared<Matrix>(rows, cols, static_cast<int>(entries.size()), r.data(), c.data(),
                                  v.data());
}

// The 3 x 3 example with entries (0,0) = 1 and (2,1) = 5, in both classes.
template <class Matrix>
class TripletExample : public ::testing::Test {
 protected:
  // The entries are given out of row order, so the sorted class has to reorder them.
  std::shared_ptr<CsTripletMatrix> a = make<Matrix>(3, 3, {{2, 1, 5.0}, {0, 0, 1.0}});
};
using MatrixClasses = ::testing::Types<CsTripletMatrix, SortedCsTripletMatrix>;
TYPED_TEST_SUITE(TripletExample, MatrixClasses);

TYPED_TEST(TripletExample, LooksUpAndWritesExistingEntriesOnly) {
  EXPECT_EQ(this->a->getValue(2, 1), 5.0);
  EXPECT_EQ(this->a->getValue(0, 0), 1.0);
  EXPECT_EQ(this->a->getValue(1, 1), 0.0);
  this->a->setValue(2, 1, 6.0);
  EXPECT_EQ(this->a->getValue(2, 1), 6.0);
  try {
    this->a->setValue(1, 1, 7.0);
    FAIL() << "writing outside the structure must raise";
  } catch (const EntryNotInSparseStructureException& e) {
    EXPECT_STREQ(e.what(),
                 "MatrixException: The given point could not be found in the sparsity "
                 "structure:(1,1)");
  }
  // The failed write added nothing, so the count stays at the two original entries.
  EXPECT_EQ(this->a->getNumNonZeroes(), 2);
}

// Rows are renumbered by their place in the list: {2, 0} maps row 2 to 0, so (2,1) becomes (0,0),
// and (0,0) drops out because column 0 is not selected.
TYPED_TEST(TripletExample, SubMatrixRenumbersByListPositions) {
  const int rows[] = {2, 0};
  const int cols[] = {1};
  auto sub = this->a->getSubMatrix(2, rows, 1, cols);
  EXPECT_EQ(sub->getNumRows(), 2);
  EXPECT_EQ(sub->getNumCols(), 1);
  EXPECT_EQ(entriesOf(*sub), (std::vector<Entry>{{0, 0, 5.0}}));
  // The sub-matrix has the same class as the matrix it came from.
  EXPECT_EQ(dynamic_cast<SortedCsTripletMatrix*>(sub.get()) != nullptr,
            (std::is_same<TypeParam, SortedCsTripletMatrix>::value));
}

// A mask keeps the full size and the original indices, dropping each entry whose row or column is
// not listed.
TYPED_TEST(TripletExample, MaskedMatrixKeepsIndices) {
  const int rows[] = {0};
  const int cols[] = {0, 1, 2};
  auto masked = this->a->getMaskedMatrix(1, rows, 3, cols);
  EXPECT_EQ(masked->getNumRows(), 3);
  EXPECT_EQ(masked->getNumCols(), 3);
  EXPECT_EQ(entriesOf(*masked), (std::vector<Entry>{{0, 0, 1.0}}));

  // An empty row list with a null pointer gives no entries but still allocates a value array,
  // unlike the empty vertcat below.
  auto empty = this->a->getMaskedMatrix(0, nullptr, 3, cols);
  EXPECT_EQ(empty->getNumRows(), 3);
  EXPECT_EQ(empty->getNumNonZeroes(), 0);
  ASSERT_NE(empty->matrix->x, nullptr);  // still a matrix with values
}

// Block (0,1) goes to (1,2) and is written; block (1,0) goes to (2,1), which the target lacks, so
// it throws. The first write stays and (2,2) is untouched.
TYPED_TEST(TripletExample, AddBlockOverwritesAtTheOffsetAndStopsAtAMissingPosition) {
  auto target = make<TypeParam>(3, 3, {{1, 2, 0.0}, {2, 2, 9.0}});
  auto block = make(2, 2, {{0, 1, 2.0}, {1, 0, 3.0}});
  // (0,1) lands on (1,2); (1,0) lands on (2,1), which the target lacks.
  EXPECT_THROW(target->addBlock(block, 1, 1), EntryNotInSparseStructureException);
  EXPECT_EQ(target->getValue(1, 2), 2.0);
  EXPECT_EQ(target->getValue(2, 2), 9.0);
}

TEST(SortedCsTripletMatrix, StoresEntriesInRowThenColumnOrderKeepingDuplicatesStable) {
  auto sorted = make<SortedCsTripletMatrix>(
      3, 3, {{2, 1, 5.0}, {0, 2, 1.0}, {0, 0, 2.0}, {2, 1, 6.0}, {1, 1, 3.0}});
  EXPECT_EQ(entriesOf(*sorted), (std::vector<Entry>{{0, 0, 2.0},
                                                    {0, 2, 1.0},
                                                    {1, 1, 3.0},
                                                    {2, 1, 5.0},
                                                    {2, 1, 6.0}}));
  // Bisection finds every position in a larger matrix.
  std::vector<Entry> many;
  // Rows run from 9 down so the input is in reverse row order; the value 10r + c is unique per
  // position, e.g. (7,3) holds 73.
  for (int r = 9; r >= 0; --r)
    for (int c = 0; c < 10; c += 3) many.push_back({r, c, 10.0 * r + c});
  auto big = make<SortedCsTripletMatrix>(10, 10, many);
  for (const Entry& e : many) EXPECT_EQ(big->getValue(e.row, e.col), e.value);
  // (5,5) is not in the pattern, since only columns 0, 3, 6 and 9 are filled.
  EXPECT_EQ(big->getValue(5, 5), 0.0);
}

// A null value pointer makes a pattern; both selections produce their entry with value 0.0.
TEST(CsTripletMatrix, SelectionsOfAPatternCarryZeros) {
  const int r[] = {0, 2};
  const int c[] = {0, 1};
  CsTripletMatrix pattern(3, 3, 2, r, c, nullptr);
  const int rows[] = {2};
  const int cols[] = {1};
  auto sub = pattern.getSubMatrix(1, rows, 1, cols);
  EXPECT_EQ(entriesOf(*sub), (std::vector<Entry>{{0, 0, 0.0}}));
  auto masked = pattern.getMaskedMatrix(1, rows, 1, cols);
  EXPECT_EQ(entriesOf(*masked), (std::vector<Entry>{{2, 1, 0.0}}));
}

// The unsorted class searches in storage order, so reads and writes reach only the first of two
// duplicates.
TEST(CsTripletMatrix, UnsortedLookupFindsTheFirstDuplicate) {
  auto a = make(2, 2, {{1, 1, 3.0}, {1, 1, 4.0}});
  EXPECT_EQ(a->getValue(1, 1), 3.0);
  a->setValue(1, 1, 8.0);
  EXPECT_EQ(entriesOf(*a), (std::vector<Entry>{{1, 1, 8.0}, {1, 1, 4.0}}));
}

// Bottom rows are shifted by the top's 2 rows, so (0,0) becomes (2,0), and the result keeps the
// sorted class.
TEST(CsTripletMatrix, VertcatAppendsRowsBelow) {
  auto top = make<SortedCsTripletMatrix>(2, 3, {{0, 1, 1.0}, {1, 2, 2.0}});
  auto bottom = make<SortedCsTripletMatrix>(1, 3, {{0, 0, 3.0}});
  auto both = top->vertcat(bottom);
  EXPECT_EQ(both->getNumRows(), 3);
  EXPECT_EQ(both->getNumCols(), 3);
  EXPECT_EQ(entriesOf(*both), (std::vector<Entry>{{0, 1, 1.0}, {1, 2, 2.0}, {2, 0, 3.0}}));
  EXPECT_NE(dynamic_cast<SortedCsTripletMatrix*>(both.get()), nullptr);

  auto none = make(1, 3, {})->vertcat(make(2, 3, {}));
  EXPECT_EQ(none->getNumRows(), 3);
  EXPECT_EQ(none->getNumNonZeroes(), 0);
  EXPECT_EQ(none->matrix->x, nullptr);
}

TEST(CsTripletMatrix, VertcatRefusesMismatchedOrMissingMatrices) {
  auto a = make(2, 3, {{0, 0, 1.0}});
  try {
    a->vertcat(make(2, 4, {}));
    FAIL() << "mismatched columns must raise";
  } catch (const MatricesNotCompatibleException& e) {
    EXPECT_STREQ(e.what(),
                 "MatrixException: Function vertcat not possible on given matrices - column "
                 "dimensions do not match: \nthis matrix: 3 columns\nappended matrix: 4 colums\n");
  }
  // A matrix built around a null structure; using it as the argument or as the receiver gives
  // different messages.
  auto missing = std::make_shared<CsTripletMatrix>(nullptr, false);
  try {
    a->vertcat(missing);
    FAIL();
  } catch (const MatrixNotInitializedException& e) {
    EXPECT_STREQ(e.what(), "MatrixException: Argument for function vertcat has not been initialized");
  }
  try {
    missing->vertcat(a);
    FAIL();
  } catch (const MatrixNotInitializedException& e) {
    EXPECT_STREQ(e.what(),
                 "MatrixException: Matrix has not been properly initialized (cs struct is Null "
                 "pointer");
  }
}

TEST(CsTripletMatrix, TransposeSwapsDimensionsAndIndices) {
  auto a = make<SortedCsTripletMatrix>(2, 3, {{0, 2, 1.0}, {1, 0, 2.0}});
  a->transpose();
  EXPECT_EQ(a->getNumRows(), 3);
  EXPECT_EQ(a->getNumCols(), 2);
  // Entry order is kept, so the sorted class is no longer sorted.
  EXPECT_EQ(entriesOf(*a), (std::vector<Entry>{{2, 0, 1.0}, {0, 1, 2.0}}));
}

// The compressed form lists entries by column, rows ascending within a column: (1,0), (2,0),
// (0,1), (2,2).
TEST(CsTripletMatrix, CompressedStructureComesBackInColumnOrder) {
  auto a = make(3, 3, {{2, 2, 1.0}, {0, 1, 2.0}, {1, 0, 3.0}, {2, 0, 4.0}});
  auto csc = a->toCscMatrix();
  // A view of the compressed structure: the triplet copy is owned, the
  // compressed one stays with `csc`.
  CsTripletMatrix back(csc->matrix, false);
  EXPECT_TRUE(back.ownsMatrix);
  EXPECT_EQ(entriesOf(back),
            (std::vector<Entry>{{1, 0, 3.0}, {2, 0, 4.0}, {0, 1, 2.0}, {2, 2, 1.0}}));

  // Passing ownership of a compressed structure frees it with the conversion.
  cs_di* owned = cs_di_compress(a->matrix);
  CsTripletMatrix fromOwned(owned, true);
  EXPECT_EQ(fromOwned.getNumNonZeroes(), 4);
}

TEST(CsTripletMatrix, ViewDoesNotFreeTheStructure) {
  // Allocated in triplet form with room for one value; p[0] is the column of the single entry.
  cs_di* s = cs_di_spalloc(2, 2, 1, 1, 1);
  s->i[0] = 1;
  s->p[0] = 0;
  s->x[0] = 7.0;
  s->nz = 1;
  {
    CsTripletMatrix view(s, false);
    EXPECT_EQ(view.getValue(1, 0), 7.0);
  }
  // The view left the structure alive, so the test frees it itself.
  EXPECT_EQ(s->x[0], 7.0);
  cs_di_spfree(s);
}

}  // namespace
