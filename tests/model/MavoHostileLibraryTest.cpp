// Broken and hostile Mavo libraries: counts out of range, no states, a short
// list of parameter names, and a library that writes through the count
// pointers it is given. Each is refused with its text, or does no harm.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KitLibraries.hpp"
#include "model/MavoGenericEso.hpp"

namespace {

struct RefusalCase {
  const char* model;
  const char* message;  // after "The model library '<path>' reports "
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.model; }

class MavoRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MavoRefusal, GivesItsTextBeforeAnythingIsSized) {
  const std::string path = kit_test::libraryPath(GetParam().model);
  // Held open, so that its call counters outlive the refused model.
  void* held = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(held, nullptr) << dlerror();
  try {
    MavoGenericEso eso(path);
    ADD_FAILURE() << "expected a refusal";
  } catch (const ESOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "The model library '" + path + "' reports " + GetParam().message);
  }
  // Only the counts were read: nothing was evaluated or named.
  EXPECT_EQ(kit_test::callCount(GetParam().model, "get_num_cond"), 1);
  for (const char* other : {"get_par_names", "init", "jsp_res", "res"}) {
    EXPECT_EQ(kit_test::callCount(GetParam().model, other), 0) << other;
  }
  dlclose(held);
}

const RefusalCase kRefusals[] = {
    {"counts_no_states", "no states (get_num_vars gives 0); a model needs at least one state.\n"},
    {"counts_negative_states",
     "-1 as its number of states (get_num_vars); a count must lie between 0 and 67108864.\n"},
    {"counts_negative_equations",
     "-3 as its number of equations (get_num_eqns); a count must lie between 0 and 67108864.\n"},
    {"counts_negative_parameters",
     "-1 as its number of parameters (get_num_pars); a count must lie between 0 and "
     "67108864.\n"},
    {"counts_negative_conditions",
     "-2 as its number of conditions (get_num_cond); a count must lie between 0 and "
     "67108864.\n"},
    {"counts_huge_states",
     "2147483647 as its number of states (get_num_vars); a count must lie between 0 and "
     "67108864.\n"},
    {"counts_huge_conditions",
     "200000000 as its number of conditions (get_num_cond); a count must lie between 0 and "
     "67108864.\n"},
    {"counts_huge_variables",
     "40000000 states and 40000000 parameters; together they must not pass 67108864.\n"},
};

INSTANTIATE_TEST_SUITE_P(Counts, MavoRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.model);
                         });

// getVariableName would read past a list shorter than the parameters.
TEST(MavoHostileLibrary, ParameterNamesMustMatchTheParameterCount) {
  const std::string path = kit_test::libraryPath("short_parameter_names");
  try {
    MavoGenericEso eso(path);
    FAIL() << "expected a refusal";
  } catch (const ESOException& e) {
    EXPECT_EQ(std::string(e.what()), "The model library '" + path +
                                         "' reports 2 parameters, but gives 1 parameter names.\n");
  }
}

TEST(MavoHostileLibrary, VariableNameOutsideTheListIsRefused) {
  MavoGenericEso eso(kit_test::libraryPath("decay"));
  EXPECT_EQ(eso.getVariableName(1), "p");
  for (int index : {2, -1}) {
    try {
      eso.getVariableName(index);
      FAIL() << "index " << index;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "No model variable has the index " +
                                           std::to_string(index) +
                                           "; the model names 2 variables.");
    }
  }
}

// The library sets n_x, n_p and n_c to 1000 in every call that gets them. The
// model sizes and reads everything by its own counts, so every evaluation
// still sees one state and one parameter: F = x' + p x at x = 1, p = 0.5.
TEST(MavoHostileLibrary, WritesThroughTheCountPointersChangeNothing) {
  MavoGenericEso eso(kit_test::libraryPath("count_writer"));
  auto expectCounts = [&](const char* after) {
    EXPECT_EQ(eso.getNumStates(), 1) << after;
    EXPECT_EQ(eso.getNumParameters(), 1) << after;
    EXPECT_EQ(eso.getNumVariables(), 2) << after;
    EXPECT_EQ(eso.getNumConditions(), 0) << after;
    EXPECT_EQ(eso.getNumNonZeroes(), 2) << after;
  };
  expectCounts("loading");

  const double xdot = 0.25;
  eso.setDerivativeValues(1, &xdot);
  const double x = 1.0;
  eso.setStateValues(1, &x);
  double r = 0.0;
  ASSERT_EQ(eso.getAllResiduals(1, &r), 0);
  EXPECT_DOUBLE_EQ(r, 0.25 + 0.5);
  const int equation = 0;
  ASSERT_EQ(eso.getResiduals(1, &r, &equation), 0);
  EXPECT_DOUBLE_EQ(r, 0.75);

  std::vector<double> jacobian(2, 0.0);
  ASSERT_EQ(eso.getAllJacobianValues(2, jacobian.data()), 0);
  EXPECT_EQ(jacobian, (std::vector<double>{0.5, 1.0}));  // dF/dx, dF/dp
  const int second = 1;
  double listed = 0.0;
  ASSERT_EQ(eso.getJacobianValues(1, &listed, &second), 0);
  EXPECT_DOUBLE_EQ(listed, 1.0);
  double mass = 0.0;
  ASSERT_EQ(eso.getDifferentialJacobianValues(1, &mass), 0);
  EXPECT_DOUBLE_EQ(mass, 1.0);

  double seed = 2.0, ax = 0.0, ap = 0.0;
  eso.evaluateJacobianProduct(true, 1, &ax, 1, &ap, 1, &seed);
  EXPECT_DOUBLE_EQ(ax, 1.0);
  EXPECT_DOUBLE_EQ(ap, 2.0);
  double t2x = 1.0, t2xdot = 0.0, t2p = 0.0, a1x = 0, a1xdot = 0, a1p = 0, t2a1x = 0,
         t2a1xdot = 0, t2a1p = 0, a1res = 1.0, t2a1res = 0.0;
  eso.evaluateSecondOrderAdjoint(1, &t2x, 1, &t2xdot, 1, &t2p, 1, &a1x, 1, &a1xdot, 1, &a1p, 1,
                                 &t2a1x, 1, &t2a1xdot, 1, &t2a1p, 1, &a1res, 1, &t2a1res);
  EXPECT_DOUBLE_EQ(a1x, 0.5);
  EXPECT_DOUBLE_EQ(t2a1p, 1.0);  // d(lambda x)/dx along t2_x
  double none = 0.0;
  EXPECT_EQ(eso.getSwitchingFunctionValues(0, &none), 0);
  int condition = 7;
  eso.evaluateConditions(0, &condition);
  EXPECT_EQ(condition, 7);
  expectCounts("evaluations");
}

}  // namespace
