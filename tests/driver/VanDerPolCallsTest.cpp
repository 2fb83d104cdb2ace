// Whole calls of multiple shooting on the van der Pol problem over the kit
// model vanderpol:
//   minimise J(5) with x1' = (1 - x2^2) x1 - x2 + u, x2' = x1,
//   J' = x1^2 + x2^2 + u^2, x(0) = (0, 1, 0), u in [-0.3, 1],
// u piecewise linear on 10 intervals in each of two stages of 2.5 (so that
// u may jump where they meet), joined by continuity conditions on the
// states. The truth is the optimum of this discretisation computed without
// Tevo (oc_reference::kVanDerPolTwoStages and its controls, from
// conformance/reference/compute_references.py: SciPy's SLSQP in single
// shooting, DOP853 at 1e-12). Every solver that reports OK must be there:
// objective, controls, bounds and continuity.
//
// Whether Ipopt reports OK or NOT_OPTIMAL is no fact of the problem when
// it ends near its tol: the BLAS kernel the machine picks decides it. The
// cases that expect OK give Ipopt what reaches tol 1e-8 with a factor of ten
// to spare under every kernel tried: integration tolerances of 1e-10, whose
// error in objective and gradients lies far below tol, and for the
// limited-memory Hessian a longer history (IpoptLimitedMemory.hpp).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "IpoptLimitedMemory.hpp"
#include "KitLibraries.hpp"
#include "conformance/reference/ReferenceOptima.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::finalValue;
using call_test::JournalLogger;
using call_test::kMainLog;
using Flag = UserOutput::OptimizerOutput::ResultFlag;

constexpr unsigned kIntervals = 10;
constexpr double kStageDuration = 2.5;
constexpr double kControlLower = -0.3, kControlUpper = 1.0;
constexpr std::size_t kControlsPerStage = kIntervals + 1;
constexpr std::size_t kStages = 2;
static_assert(sizeof(oc_reference::kVanDerPolTwoStagesPoint) / sizeof(double) ==
                  kStages * kControlsPerStage,
              "the reference holds the controls of both stages");

UserInput::StageInput vanDerPolStage(bool last) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("vanderpol");
  stage.integrator.duration.value = kStageDuration;
  UserInput::ParameterInput control;
  control.name = "u";
  control.lowerBound = kControlLower;
  control.upperBound = kControlUpper;
  UserInput::ParameterGridInput grid(kIntervals, UserInput::ParameterGridInput::PIECEWISE_LINEAR);
  grid.values.assign(kControlsPerStage, 0.0);
  control.grids.push_back(grid);
  stage.integrator.parameters.push_back(control);
  stage.treatObjective = last;
  if (last)
    stage.optimizer.objective =
        UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  else
    stage.mapping.fullStateMapping = true;
  return stage;
}

UserInput::Input vanDerPol(UserInput::Input::RunningMode mode,
                           UserInput::OptimizerInput::OptimizerType optimizer,
                           std::map<std::string, std::string> options = {}) {
  UserInput::Input input;
  input.runningMode = mode;
  input.finalIntegration = false;
  input.optimizerInput.type = optimizer;
  input.optimizerInput.optimizerOptions = std::move(options);
  input.stages = {vanDerPolStage(false), vanDerPolStage(true)};
  return input;
}

double startObjective() {
  const UserOutput::Output simulation =
      runTevo(vanDerPol(UserInput::Input::SIMULATION, UserInput::OptimizerInput::SLSQP),
              std::make_shared<JournalLogger>());
  return finalValue(simulation.stages.at(1), "J");
}

const std::vector<double>& controlValues(const UserOutput::StageOutput& stage) {
  for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
    if (parameter.name == "u" && !parameter.grids.empty())
      return parameter.grids.front().values;
  throw std::runtime_error("the stage has no control u");
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// SLSQP's constraint tolerance two orders below the continuity residual that
// every iterate after the start carries from Lumo's default tolerances
// (about 1e-8; 1.1e-8 at the last iterate). The start is exactly continuous
// (the pre-simulation starts the second stage where the first ends), so it
// is the only point within the tolerance, and NLopt hands it back. SLSQP's
// own default of 1e-8 lies within ten per cent of that residual: which side
// an iterate falls on would be an accident of the integration.
TEST(SlsqpMultipleShooting, AStartNoIterateMatchedIsNotReportedAsOptimal) {
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result =
      runTevo(vanDerPol(UserInput::Input::MULTIPLE_SHOOTING, UserInput::OptimizerInput::SLSQP,
                        {{"constraint_tol", "1e-10"}}),
              logger);

  EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::NOT_OPTIMAL);
  // The start itself: its objective as a simulation finds it, u = 0.
  const double start = startObjective();
  EXPECT_NEAR(result.optimizerOutput.objVal, start, 1e-12 * start);
  ASSERT_EQ(result.stages.size(), kStages);
  for (const UserOutput::StageOutput& stage : result.stages)
    for (double u : controlValues(stage))
      EXPECT_EQ(u, 0.0);
  const call_test::Journal& journal = *logger->journal;
  ASSERT_EQ(journal.count(kMainLog, "SLSQP's result is not its last iterate"), 1);
  const std::string& message =
      journal.entries.at(journal.find(kMainLog, "SLSQP's result is not its last iterate")).second;
  EXPECT_TRUE(endsWith(message,
                       " exceeds the tolerance 1e-10. A larger constraint_tol, or tighter "
                       "integration tolerances, let the iterates count as feasible.\n"))
      << message;
}

// ------------------------------------------------------------ the optimum

struct SolverCase {
  const char* name;
  UserInput::OptimizerInput::OptimizerType optimizer;
  UserInput::IntegratorInput::IntegrationOrder order;
  // Lumo's relative and absolute tolerance; empty: its defaults (1e-5).
  const char* integrationTolerance;
  std::map<std::string, std::string> options;
  // What the result must meet: the objective relative to the reference, the
  // largest distance of a control value from the reference's, the largest
  // jump of a state between the stages.
  double objectiveAgreement;
  double controlAgreement;
  double continuity;
};

void PrintTo(const SolverCase& c, std::ostream* out) {
  *out << c.name;
}

// Ipopt at integration tolerances of 1e-10: the objective carries that
// error (seen: 7e-11 and 5e-10 relative), and Ipopt's tol 1e-8 bounds the
// violation of its equality constraints, the continuity conditions (seen:
// 4e-9 and 2e-9). The controls are known far less well than the objective:
// next to u = 1 at t = 1.25 the optimum has u = 0.99997 at t = 1, and along
// that flat valley Ipopt's last barrier term moves the controls around it
// by up to 9e-5 (exact Hessian; 9e-7 limited-memory) for 5e-10 in J.
constexpr double kIpoptObjectiveAgreement = 1e-8;
constexpr double kIpoptControlAgreement = 1e-3;
constexpr double kIpoptContinuity = 1e-8;
// Lumo's default tolerances (1e-5): the objective to about them (seen:
// 7e-7 relative), the controls along the same valley (seen: 6e-4), the
// continuity to the constraint tolerance the input gives SLSQP (seen:
// 2.5e-7): the iterates' continuity residuals of about 1e-8 from the
// integration lie well inside it, so that SLSQP counts them as feasible.
constexpr double kSlsqpObjectiveAgreement = 1e-5;
constexpr double kSlsqpControlAgreement = 1e-2;
constexpr double kSlsqpConstraintTol = 1e-6;
// Ipopt relaxes every bound by its bound_relax_factor (1e-8) relative.
constexpr double kBoundSlack = 1e-8;

const SolverCase kSolverCases[] = {
    {"IpoptLimitedMemory",
     UserInput::OptimizerInput::IPOPT,
     UserInput::IntegratorInput::FIRST_FORWARD,
     "1e-10",
     {{"print_level", "0"}, {"limited_memory_max_history", call_test::kIpoptLimitedMemoryHistory}},
     kIpoptObjectiveAgreement,
     kIpoptControlAgreement,
     kIpoptContinuity},
    {"IpoptExactHessian",
     UserInput::OptimizerInput::IPOPT,
     UserInput::IntegratorInput::SECOND_REVERSE,
     "1e-10",
     {{"print_level", "0"}},
     kIpoptObjectiveAgreement,
     kIpoptControlAgreement,
     kIpoptContinuity},
    {"SlsqpWithConstraintTolFromTheInput",
     UserInput::OptimizerInput::SLSQP,
     UserInput::IntegratorInput::FIRST_FORWARD,
     "",
     {{"constraint_tol", "1e-6"}},
     kSlsqpObjectiveAgreement,
     kSlsqpControlAgreement,
     kSlsqpConstraintTol},
};

class MultipleShootingVanDerPol : public ::testing::TestWithParam<SolverCase> {};

TEST_P(MultipleShootingVanDerPol, ReachesTheOptimumOfTheDiscretisation) {
  const SolverCase& c = GetParam();
  UserInput::Input input = vanDerPol(UserInput::Input::MULTIPLE_SHOOTING, c.optimizer, c.options);
  input.integratorInput.order = c.order;
  if (*c.integrationTolerance != '\0')
    input.integratorInput.integratorOptions = {{"relative tolerance", c.integrationTolerance},
                                               {"absolute tolerance", c.integrationTolerance}};
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  EXPECT_EQ(result.optimizerOutput.resultFlag, Flag::OK);
  const double optimum = oc_reference::kVanDerPolTwoStages;
  EXPECT_NEAR(result.optimizerOutput.objVal, optimum, c.objectiveAgreement * optimum);
  ASSERT_EQ(result.stages.size(), kStages);
  EXPECT_NEAR(finalValue(result.stages[1], "J"), optimum, c.objectiveAgreement * optimum);
  for (std::size_t s = 0; s < kStages; ++s) {
    const std::vector<double>& u = controlValues(result.stages[s]);
    ASSERT_EQ(u.size(), kControlsPerStage);
    for (std::size_t k = 0; k < kControlsPerStage; ++k) {
      EXPECT_GE(u[k], kControlLower - kBoundSlack) << "stage " << s << ", grid point " << k;
      EXPECT_LE(u[k], kControlUpper + kBoundSlack) << "stage " << s << ", grid point " << k;
      const double reference = oc_reference::kVanDerPolTwoStagesPoint[s * kControlsPerStage + k];
      EXPECT_NEAR(u[k], reference, c.controlAgreement) << "stage " << s << ", grid point " << k;
    }
  }
  for (const char* state : {"x1", "x2", "J"}) {
    const double end = finalValue(result.stages[0], state);
    const double start = call_test::stateOf(result.stages[1], state).grid.values.front();
    EXPECT_NEAR(start, end, c.continuity) << state;
  }
  // SLSQP's judgement of its result found nothing to say.
  EXPECT_EQ(logger->journal->count(kMainLog, "SLSQP's result"), 0);
}

INSTANTIATE_TEST_SUITE_P(Solvers, MultipleShootingVanDerPol, ::testing::ValuesIn(kSolverCases),
                         [](const ::testing::TestParamInfo<SolverCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
