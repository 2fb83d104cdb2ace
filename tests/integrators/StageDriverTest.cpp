// The forward stage driver: stages, intervals, grid points, consistent
// starts, progress output and failure reporting. The integrator is scripted;
// the metadata is the stand-in stage over the decay model.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "fixtures/stand_in_metadata/StandInStageMetaData.hpp"
#include "integrators/GenericIntegrator.hpp"

namespace {

using testsupport::CapturingLogger;
using testsupport::kConverged;
using testsupport::kImprecise;
using testsupport::kNotPerformed;
using testsupport::kSolverFailure;
using testsupport::ScriptedInitialization;

// integrate() runs `script` with the call number; by default it reaches tEnd.
class ScriptedIntegrator : public GenericIntegratorForward {
 public:
  // Holds the metadata and DAE initialization only so the driver can fetch them through the two
  // getters below; the scripted integrate never reads either.
  ScriptedIntegrator(std::shared_ptr<IntegratorMetaData> md, std::shared_ptr<DaeInitialization> dae)
      : md(std::move(md)), dae(std::move(dae)) {}
  std::shared_ptr<IntegratorMetaData> getIntegratorMetaData() override { return md; }
  std::shared_ptr<DaeInitialization> getDaeInitialization() override { return dae; }
  // Records t before the script can move it, so starts[k] is where call k began; calls is read
  // before it is bumped, so the first call is number 0.
  int integrate(double& t, double tEnd, utils::Array<double>&, utils::Array<double>&) override {
    starts.push_back(t);
    const int call = calls++;
    if (script) return script(call, t, tEnd);
    // Without a script every call reaches its target, so a solve integrates each grid step exactly
    // once.
    t = tEnd;
    return TARGET_REACHED;
  }
  void onStageStart() override { ++stageStarts; }

  // Receives the zero-based call number, the start time by reference (a script that stops early
  // sets it) and the target, and returns the integrate status handed to the driver.
  std::function<int(int, double&, double)> script;
  int calls = 0;
  int stageStarts = 0;
  std::vector<double> starts;

 private:
  std::shared_ptr<IntegratorMetaData> md;
  std::shared_ptr<DaeInitialization> dae;
};

struct DriverFixture {
  explicit DriverFixture(int numStages = 1, int numIntervals = 1,
                         std::vector<double> grid = {0.0, 0.5, 1.0},
                         std::shared_ptr<DaeInitialization> dae = nullptr)
      : md(std::make_shared<StandInStageMetaData>(
            kit_test::loadModel("decay"), 1.0, numIntervals, std::move(grid),
            std::vector<StandInStageMetaData::SensitivityParameter>{}, numStages)),
        integrator(md, dae ? dae : testsupport::makeInitialization(0)) {
    // log is declared before integrator, so its logger exists here and outlives the integrator on
    // destruction.
    integrator.setLogger(log.logger);
  }
  CapturingLogger log;
  std::shared_ptr<StandInStageMetaData> md;
  ScriptedIntegrator integrator;
};

// Grid {0, 0.5, 1} gives two steps per stage, so 3 stages make 6 calls and 6 dots, with a bar
// between consecutive stages only.
TEST(StageDriver, ThreeStagesPrintTwoSeparatorsAndOneDotPerStep) {
  DriverFixture f(3);
  EXPECT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(f.log.text(), "..|..|..\n");
  EXPECT_EQ(f.integrator.calls, 6);
  EXPECT_EQ(f.integrator.stageStarts, 3);
  // Initial states plus two grid points per stage.
  EXPECT_EQ(f.md->getRecords().size(), 9u);
}

// Two intervals of two steps give four dots per stage; 10 records after two solves equal the 2 x
// (1 + 4) of one solve, so a second solve replaces the first one's records instead of appending.
TEST(StageDriver, CanSolveRepeatedly) {
  DriverFixture f(2, 2);
  ASSERT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  ASSERT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(f.log.text(), "....|....\n....|....\n");
  EXPECT_EQ(f.md->getRecords().size(), 10u);
}

// The 1e-11 step between 0.5 and 0.5 + 1e-11 is skipped, leaving 2 calls for the 3 grid steps.
TEST(StageDriver, PassesOverGridStepsShorterThanTheTolerance) {
  DriverFixture f(1, 1, {0.0, 0.5, 0.5 + 1e-11, 1.0});
  ASSERT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  EXPECT_EQ(f.integrator.calls, 2);
  EXPECT_EQ(f.log.text(), "..\n");
}

// Call 0 stops at a root at 0.3; the driver calls again from 0.3 toward the same grid point, and
// call 1 reaching 1.0 with a root counts as done, so there is no third call.
TEST(StageDriver, ContinuesFromARootTowardTheSameGridPoint) {
  DriverFixture f(1, 1, {0.0, 1.0});
  f.integrator.script = [](int call, double& t, double tEnd) {
    if (call == 0) {
      t = 0.3;
      return GenericIntegratorForward::ROOT_LOCATED;
    }
    t = tEnd;
    // A root exactly at the grid point completes it.
    return call == 1 ? GenericIntegratorForward::ROOT_LOCATED
                     : GenericIntegratorForward::TARGET_REACHED;
  };
  ASSERT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_SUCCEEDED);
  // Each root prints its dot and message on a line of its own; the last newline ends the stage.
  EXPECT_EQ(f.log.text(), ".A ROOT WAS FOUND!!!\n.A ROOT WAS FOUND!!!\n\n");
  ASSERT_EQ(f.integrator.starts.size(), 2u);
  EXPECT_EQ(f.integrator.starts[1], 0.3);
  // The root time is stored as a record of its own, between the initial record and the grid point.
  EXPECT_EQ(f.md->getRecords()[1].normalizedTime, 0.3);
  EXPECT_EQ(f.md->switchedRoots, 2);
}

struct FailureCase {
  const char* name;
  // Zero-based across all stages, so with three intervals per stage call 3 is the first interval
  // of stage 2.
  int failingCall;  // integrate call that fails
  // Checked before throwsOther; with both false the call returns STEP_FAILED instead.
  bool throwsStdException;
  bool throwsOther;
  const char* log;
  // Stage count for the fixture; default member initialiser keeps the four-field cases at one
  // stage.
  int stages = 1;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }


class StageDriverFailure : public ::testing::TestWithParam<FailureCase> {};

// One grid step per interval, so each call integrates exactly one interval and failingCall picks
// the interval that fails.
TEST_P(StageDriverFailure, LogsTheStepAndTheInterval) {
  const FailureCase& c = GetParam();
  // Three intervals of one grid step each: call k integrates interval k.
  DriverFixture f(c.stages, 3, {0.0, 1.0});
  f.integrator.script = [&c](int call, double& t, double tEnd) {
    if (call == c.failingCall) {
      if (c.throwsStdException) throw std::runtime_error("model trouble");
      if (c.throwsOther) throw 42;
      return GenericIntegratorForward::STEP_FAILED;
    }
    t = tEnd;
    return GenericIntegratorForward::TARGET_REACHED;
  };
  EXPECT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(f.log.text(), c.log);
}

// A returned STEP_FAILED still prints its own dot while a thrown call prints none: failing call 2
// logs three dots when returned, two when thrown. The number after "Failed stage" follows the
// zero-based interval, 2 for interval 3 of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageDriverFailure,
    ::testing::Values(FailureCase{"step_fails_in_first_interval", 0, false, false,
                                  ".Solution step failed!!!\nFailed on first stage. \n"
                                  "It failed in stage 1 (stages[0]) of 1, in its "
                                  "interval 1 of 3.\n"},
                      FailureCase{"step_fails_in_interval_2", 2, false, false,
                                  "...Solution step failed!!!\nFailed stage 2. \n"
                                  "It failed in stage 1 (stages[0]) of 1, in its "
                                  "interval 3 of 3.\n"},
                      FailureCase{"std_exception_in_interval_1", 1, true, false,
                                  ".model trouble\nFailed stage 1. \n"
                                  "It failed in stage 1 (stages[0]) of 1, in its "
                                  "interval 2 of 3.\n"},
                      FailureCase{"other_exception_in_interval_2", 2, false, true,
                                  "..The integration step raised an exception that is not a "
                                  "std::exception.\nFailed stage 2. \n"
                                  "It failed in stage 1 (stages[0]) of 1, in its "
                                  "interval 3 of 3.\n"},
                      // The first line calls the first interval of any stage
                      // the "first stage"; the second names the stage.
                      FailureCase{"step_fails_in_first_interval_of_stage_2", 3, false, false,
                                  "...|.Solution step failed!!!\nFailed on first stage. \n"
                                  "It failed in stage 2 (stages[1]) of 2, in its "
                                  "interval 1 of 3.\n",
                                  2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The algebraic solve at the stage start fails, so the driver gives up before any integrate call
// and never reaches the derivative solve.
TEST(StageDriver, FailsBeforeTheFirstStepWhenTheInitializationFails) {
  auto dae = std::make_shared<ScriptedInitialization>(std::vector<int>{kSolverFailure},
                                                      std::vector<int>{kConverged});
  DriverFixture f(1, 1, {0.0, 1.0}, dae);
  EXPECT_EQ(f.integrator.solve(), GenericIntegrator::INTEGRATION_FAILED);
  EXPECT_EQ(f.log.text(),
            "Generic Integrator: DaeInialization failed. Initialize Algebraic Variables. \n");
  EXPECT_EQ(f.integrator.calls, 0);
}

struct InitializationCase {
  const char* name;
  // Statuses handed out one per call of the algebraic solve, in order.
  std::vector<int> algebraic;
  // Statuses handed out one per call of the derivative solve; a second entry is only reached when
  // the first asks for a retry.
  std::vector<int> derivatives;
  bool succeeds;
  const char* log;
  // How many times the derivative solve must have been called; 0 shows it was skipped.
  int derivativeCalls;
};

void PrintTo(const InitializationCase& c, std::ostream* os) { *os << c.name; }


class StageDriverInitialization : public ::testing::TestWithParam<InitializationCase> {};

// Calls initialize directly on the stage's model, outside solve, and maps success to 1 and failure
// to 0.
TEST_P(StageDriverInitialization, ReportsEachStatusAsDocumented) {
  const InitializationCase& c = GetParam();
  auto dae = std::make_shared<ScriptedInitialization>(c.algebraic, c.derivatives);
  DriverFixture f(1, 1, {0.0, 1.0}, dae);
  f.integrator.setLogger(f.log.logger);
  EXPECT_EQ(f.integrator.initialize(f.md->getGenericEso()), c.succeeds ? 1 : 0);
  EXPECT_EQ(f.log.text(), c.log);
  EXPECT_EQ(dae->derivativeCalls, c.derivativeCalls);
}

// A failed algebraic solve stops before the derivatives; an imprecise one only warns. An imprecise
// derivative solve is retried once: converging then is silent, a second imprecise result warns,
// and a failure logs the generic message without naming the step.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageDriverInitialization,
    ::testing::Values(
        InitializationCase{"converged", {kConverged}, {kConverged}, true, "", 1},
        InitializationCase{"not_performed", {kNotPerformed}, {kNotPerformed}, true, "", 1},
        InitializationCase{"algebraic_solver_failure",
                           {kSolverFailure},
                           {kConverged},
                           false,
                           "Generic Integrator: DaeInialization failed. Initialize Algebraic "
                           "Variables. \n",
                           0},
        InitializationCase{"algebraic_imprecise",
                           {kImprecise},
                           {kConverged},
                           true,
                           "Warning: precision of DaeInitialization of algebraic variables too "
                           "low (0.25)\n",
                           1},
        InitializationCase{"derivative_solver_failure",
                           {kConverged},
                           {kSolverFailure},
                           false,
                           "Generic Integrator: DaeInialization failed. Initialize derivatives. \n",
                           1},
        InitializationCase{"derivative_imprecise_then_converged",
                           {kConverged},
                           {kImprecise, kConverged},
                           true,
                           "",
                           2},
        InitializationCase{"derivative_imprecise_twice",
                           {kConverged},
                           {kImprecise, kImprecise},
                           true,
                           "Warning: precision of DaeInitialization of derivative variables too "
                           "low (0.25)\n",
                           2},
        InitializationCase{"derivative_imprecise_then_failure",
                           {kConverged},
                           {kImprecise, kSolverFailure},
                           false,
                           "Generic Integrator: DaeInialization failed. \n",
                           2}),
    [](const ::testing::TestParamInfo<InitializationCase>& info) { return info.param.name; });

}  // namespace
