// Pins a behaviour of the IDAS library itself (no Tevo code takes part): the
// reason why the adapter integrates error-controlled sensitivities as further
// states of one IDAS system instead of through IDAS's sensitivity module.
//
// IDAS decides to lower the order from the states' error estimates alone,
// and its sensitivity error test skips that decision once it has been taken.
// Where every state is constant or linear in time, those estimates are 0, so
// each order-2 step falls back to order 1 whatever the sensitivities need;
// held to the tolerance step by step at order 1, their global error grows to
// about the square root of the tolerance and the steps become many.
//
// The problem: the double integrator x' = v, v' = u with u = 0 from rest over
// T = 2, the sensitivities with respect to u:
//   x = v = 0,  s_x = dx/du = t^2 / 2,  s_v = dv/du = t,
// so dx/du(T) = 2 and dv/du(T) = 2. Both runs hand IDAS the same equations
// and tolerances; the second gives it the sensitivities as states
// (x, v, s_x, s_v), so that its order choice sees them.
#include <gtest/gtest.h>
#include <idas/idas.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kDuration = 2.0;
constexpr double kDxDu = kDuration * kDuration / 2.0;
constexpr double kDvDu = kDuration;

// The states' residual; written for any number of blocks of (x, v):
// block 0 holds the states (u = 0), each further block a sensitivity (its
// control derivative du/du = 1).
int residual(realtype, N_Vector y, N_Vector yp, N_Vector r, void*) {
  const sunindextype n = N_VGetLength_Serial(y);
  for (sunindextype k = 0; k < n; k += 2) {
    const double u = k == 0 ? 0.0 : 1.0;
    NV_Ith_S(r, k) = NV_Ith_S(yp, k) - NV_Ith_S(y, k + 1);
    NV_Ith_S(r, k + 1) = NV_Ith_S(yp, k + 1) - u;
  }
  return 0;
}

// The sensitivity residual of IDAS's sensitivity module: s' - A s - b.
int sensitivityResidual(int, realtype, N_Vector, N_Vector, N_Vector, N_Vector* yS, N_Vector* ypS,
                        N_Vector* rS, void*, N_Vector, N_Vector, N_Vector) {
  NV_Ith_S(rS[0], 0) = NV_Ith_S(ypS[0], 0) - NV_Ith_S(yS[0], 1);
  NV_Ith_S(rS[0], 1) = NV_Ith_S(ypS[0], 1) - 1.0;
  return 0;
}

struct Outcome {
  long steps = 0;
  long orderOneSteps = 0;
  double dxduError = 0.0;
  double dvduError = 0.0;
};

// One IDAS run to T, step by step, counting the steps taken at order 1.
// augmented: the sensitivity as states 2 and 3; otherwise IDAS's
// sensitivity module with its error test on.
Outcome integrate(double tolerance, bool augmented) {
  SUNContext context = nullptr;
  EXPECT_EQ(SUNContext_Create(nullptr, &context), 0);
  const sunindextype n = augmented ? 4 : 2;
  N_Vector y = N_VNew_Serial(n, context);
  N_Vector yp = N_VNew_Serial(n, context);
  N_VConst(0.0, y);
  N_VConst(0.0, yp);
  if (augmented)
    NV_Ith_S(yp, 3) = 1.0;  // s_v' = 1: consistent from the start
  void* memory = IDACreate(context);
  EXPECT_EQ(IDAInit(memory, residual, 0.0, y, yp), IDA_SUCCESS);
  EXPECT_EQ(IDASStolerances(memory, tolerance, tolerance), IDA_SUCCESS);
  EXPECT_EQ(IDASetMaxNumSteps(memory, 1000000), IDA_SUCCESS);
  EXPECT_EQ(IDASetStopTime(memory, kDuration), IDA_SUCCESS);
  SUNMatrix matrix = SUNDenseMatrix(n, n, context);
  SUNLinearSolver solver = SUNLinSol_Dense(y, matrix, context);
  EXPECT_EQ(IDASetLinearSolver(memory, solver, matrix), IDA_SUCCESS);

  N_Vector* yS = nullptr;
  N_Vector* ypS = nullptr;
  if (!augmented) {
    yS = N_VCloneVectorArray(1, y);
    ypS = N_VCloneVectorArray(1, y);
    N_VConst(0.0, yS[0]);
    N_VConst(0.0, ypS[0]);
    NV_Ith_S(ypS[0], 1) = 1.0;
    EXPECT_EQ(IDASensInit(memory, 1, IDA_STAGGERED, sensitivityResidual, yS, ypS), IDA_SUCCESS);
    double absoluteTolerance = tolerance;
    EXPECT_EQ(IDASensSStolerances(memory, tolerance, &absoluteTolerance), IDA_SUCCESS);
    EXPECT_EQ(IDASetSensErrCon(memory, SUNTRUE), IDA_SUCCESS);
  }

  Outcome outcome;
  realtype t = 0.0;
  int flag = IDA_SUCCESS;
  while (flag == IDA_SUCCESS) {
    flag = IDASolve(memory, kDuration, &t, y, yp, IDA_ONE_STEP);
    int order = 0;
    IDAGetLastOrder(memory, &order);
    ++outcome.steps;
    if (order == 1)
      ++outcome.orderOneSteps;
  }
  EXPECT_EQ(flag, IDA_TSTOP_RETURN);
  EXPECT_DOUBLE_EQ(t, kDuration);
  double dxdu = 0.0, dvdu = 0.0;
  if (augmented) {
    dxdu = NV_Ith_S(y, 2);
    dvdu = NV_Ith_S(y, 3);
  } else {
    realtype sensitivityTime = 0.0;
    EXPECT_EQ(IDAGetSens(memory, &sensitivityTime, yS), IDA_SUCCESS);
    dxdu = NV_Ith_S(yS[0], 0);
    dvdu = NV_Ith_S(yS[0], 1);
    N_VDestroyVectorArray(yS, 1);
    N_VDestroyVectorArray(ypS, 1);
  }
  outcome.dxduError = std::fabs(dxdu - kDxDu);
  outcome.dvduError = std::fabs(dvdu - kDvDu);
  IDAFree(&memory);
  SUNLinSolFree(solver);
  SUNMatDestroy(matrix);
  N_VDestroy(yp);
  N_VDestroy(y);
  SUNContext_Free(&context);
  return outcome;
}

class IdasOverFlatStates : public ::testing::TestWithParam<double> {};

TEST_P(IdasOverFlatStates, SensitivityModuleFallsBackToOrderOneWhileStatesOfOneSystemDoNot) {
  const double tolerance = GetParam();
  const Outcome module = integrate(tolerance, false);
  const Outcome augmented = integrate(tolerance, true);
  // The sensitivity module: most steps at order 1 (seen: 80 %), the error
  // of dx/du about sqrt(tol), far above the tolerance (seen: 1.2e-4 at 1e-8,
  // in 12,225 steps).
  EXPECT_GT(static_cast<double>(module.orderOneSteps), 0.5 * static_cast<double>(module.steps));
  EXPECT_GT(module.dxduError, 0.1 * std::sqrt(tolerance));
  // The sensitivities as states: IDAS raises the order, the steps stay few
  // and the error at the tolerance's scale (seen: 29 steps, 3.6e-15 at 1e-8).
  constexpr double kStepsPerRun = 100;
  constexpr double kGlobalErrorFactor = 100.0;  // local error weights tol (|s| + 1)
  EXPECT_LT(augmented.steps, kStepsPerRun);
  EXPECT_LT(augmented.orderOneSteps, augmented.steps / 2);
  EXPECT_LT(augmented.dxduError, kGlobalErrorFactor * tolerance * (kDxDu + 1.0));
  EXPECT_LT(augmented.dvduError, kGlobalErrorFactor * tolerance * (kDvDu + 1.0));
  RecordProperty("module_steps", std::to_string(module.steps));
  RecordProperty("module_order_one_steps", std::to_string(module.orderOneSteps));
  RecordProperty("module_dxdu_error", ::testing::PrintToString(module.dxduError));
  RecordProperty("augmented_steps", std::to_string(augmented.steps));
  RecordProperty("augmented_dxdu_error", ::testing::PrintToString(augmented.dxduError));
}

INSTANTIATE_TEST_SUITE_P(Tolerances, IdasOverFlatStates, ::testing::Values(1e-6, 1e-8),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param == 1e-6 ? std::string("Tol1em6")
                                                     : std::string("Tol1em8");
                         });

}  // namespace
