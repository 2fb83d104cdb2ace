// What the interface's base class does by itself, seen through a model that
// implements only the pure operations, and does nothing in them.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/GenericEso.hpp"

namespace {

// Only the pure operations are overridden here, as no-ops whose residual and Jacobian calls return
// 0, so every other member the tests call runs the base class's own code; getType reports FMI.
class EmptyEso : public GenericEso {
 public:
  EsoType getType() override { return FMI; }
  void setIndependentVariable(double) override {}
  std::string getModelName() override { return "empty"; }
  double getIndependentVariable() override { return 0.0; }
  void getVariableNames(std::vector<std::string>&) override {}
  void setAllVariableValues(int, const double*) override {}
  void setParameterValues(int, const double*) override {}
  void setAlgebraicVariableValues(int, const double*) override {}
  void setDifferentialVariableValues(int, const double*) override {}
  void setStateValues(int, const double*) override {}
  void setVariableValues(int, const double*, const int*) override {}
  void getAllVariableValues(int, double*) override {}
  void getParameterValues(int, double*) override {}
  void getAlgebraicVariableValues(int, double*) override {}
  void getDifferentialVariableValues(int, double*) override {}
  void getStateValues(int, double*) override {}
  void getInitialStateValues(int, double*) override {}
  void getVariableValues(int, double*, const int*) override {}
  void setDerivativeValues(int, const double*) override {}
  void getDerivativeValues(int, double*) override {}
  void getAllBounds(int, double*, double*) override {}
  int getAllResiduals(int, double*) override { return 0; }
  int getDifferentialResiduals(int, double*) override { return 0; }
  int getAlgebraicResiduals(int, double*) override { return 0; }
  int getResiduals(int, double*, const int*) override { return 0; }
  int getInitialJacobianStruct(int, int*, int*, double*) override { return 0; }
  int setInitialValues(int, const int*, const double*, int, const int*) override { return 0; }
  int getJacobianValues(int, double*, const int*) override { return 0; }
  int getAllJacobianValues(int, double*) override { return 0; }
  int getDifferentialJacobianValues(int, double*) override { return 0; }

  // Lets a test give the base class's fields some content.
  void setStructure(const std::vector<std::string>& names, int variables,
                    const std::vector<int>& stateIndices) {
    // The protected base fields are written directly; the equation order {2, 0} and the three
    // Jacobian nonzeros (0,1), (1,0), (1,2) are fixed whatever arguments are given.
    variableNames = names;
    numVariables = variables;
    states.indices = stateIndices;
    differentialEquationIndices = {2, 0};
    jacobianStructure.setRows({0, 1, 1});
    jacobianStructure.setCols({1, 0, 2});
  }
};

// A default-built base reports zero for each count and -1 for an unknown name.
TEST(GenericEsoBase, DefaultsOfAModelWithoutExtras) {
  EmptyEso eso;
  EXPECT_EQ(eso.getNumVariables(), 0);
  EXPECT_EQ(eso.getNumStates(), 0);
  EXPECT_EQ(eso.getNumInitialNonZeroes(), 0);
  EXPECT_EQ(eso.getNumNonZeroes(), 0);
  EXPECT_EQ(eso.getNumConditions(), 0);
  EXPECT_EQ(eso.getVariableIndex("x"), -1);
  EXPECT_EQ(eso.getStatePosition(3), 0);  // no states at all
  EXPECT_EQ(eso.evaluateOutputs(), 0);
  EXPECT_EQ(eso.evaluateDerivatives(), 0);
  EXPECT_EQ(eso.reinitialize(), 0);

  // The sentinels 5.0, 4 and -3 show that the base's switching-function, condition, lock,
  // index-list and structure getters write nothing into the caller's buffers.
  double untouched = 5.0;
  EXPECT_EQ(eso.getSwitchingFunctionValues(1, &untouched), 0);
  EXPECT_EQ(untouched, 5.0);
  int flags[1] = {4};
  eso.getConditions(1, flags);
  eso.getLocks(1, flags);
  eso.evaluateConditions(1, flags);
  int list[1] = {-3};
  eso.getParameterIndices(1, list);
  eso.getDifferentialIndices(1, list);
  eso.getAlgebraicEquationIndices(1, list);
  int rows[1] = {-3}, cols[1] = {-3};
  eso.getJacobianStruct(1, rows, cols);
  eso.getDifferentialJacobianStruct(1, rows, cols);
  EXPECT_EQ(flags[0], 4);
  EXPECT_EQ(list[0], -3);
  EXPECT_EQ(rows[0], -3);
  EXPECT_EQ(cols[0], -3);
}

// The base does not provide the product: it throws a plain std::exception, and comparing typeid
// rejects any derived type such as ESOException.
TEST(GenericEsoBase, JacobianProductIsNotOffered) {
  EmptyEso eso;
  double x = 0, p = 0, r = 0;
  try {
    eso.evaluateJacobianProduct(false, 1, &x, 1, &p, 1, &r);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(std::exception));
  }
}

TEST(GenericEsoBase, ListsAndNamesFromTheFields) {
  EmptyEso eso;
  // Only the first numVariables names are searched.
  eso.setStructure({"a", "b", "c", "hidden"}, 3, {0, 1, 2});
  EXPECT_EQ(eso.getVariableIndex("b"), 1);
  EXPECT_EQ(eso.getVariableIndex("hidden"), -1);
  // Reading a name by index is not limited by numVariables, so the fourth entry is still returned.
  EXPECT_EQ(eso.getVariableName(3), "hidden");
  // getStatePosition gives the index's place in the state list; for an index that is not a state,
  // such as 7, it gives the list's length, here 3 (and 0 when there are no states).
  EXPECT_EQ(eso.getStatePosition(2), 2);
  EXPECT_EQ(eso.getStatePosition(7), 3);

  int first[1] = {-1};
  // With n = 1 only the first stored entry is copied out, the 2 set in setStructure.
  eso.getDifferentialEquationIndices(1, first);
  EXPECT_EQ(first[0], 2);
  ASSERT_EQ(eso.getNumNonZeroes(), 3);
  int rows[3], cols[3];
  eso.getJacobianStruct(2, rows, cols);  // exactly the first two
  // Entry 1 is the second nonzero set in setStructure, (1, 0).
  EXPECT_EQ(rows[1], 1);
  EXPECT_EQ(cols[1], 0);
  // esoTypeName returns the enumerator's own name as text.
  EXPECT_EQ(esoTypeName(MAVO2), "MAVO2");
  EXPECT_EQ(esoTypeName(FMI), "FMI");
}

TEST(ESOExceptionTest, KeepsItsOwnCopyOfTheMessage) {
  std::string text = "broken structure";
  // The exception stores its own message, so reassigning the source string afterwards and copying
  // the exception both leave what() at the original text.
  ESOException e(text);
  text = "changed";
  const ESOException copy = e;
  EXPECT_STREQ(e.what(), "broken structure");
  EXPECT_STREQ(copy.what(), "broken structure");
}

}  // namespace
