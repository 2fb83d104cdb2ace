// The structure a unit declares, against the memory budget of a call, in
// whole calls of runTevo: the wide units (tests/fixtures/fmu/wide.c) of N
// states x_i' = u - x_i, y = x_0, whose descriptions give no derivative and
// no output a "dependencies" attribute, which FMI 2.0 reads as depending on
// every state and input: a dense Jacobian of about N^2 nonzeros. Of 40,000
// states (1.6 billion nonzeros) the call is refused at conversion, before
// anything of the structure is built, naming the unit, its size and the
// missing attribute: nothing evaluated, and under a memory budget of 256
// MiB (the structure would take some 180 GiB) it takes some 18 MB, for the
// unit's description; of 2,000 states (4 million nonzeros) it runs, to
// x_0(0.01) = u + (1 - u) e^-0.01.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "MemoryBudget.hpp"
#include "StageInputs.hpp"
#include "ThreadProcessorTime.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::JournalLogger;
using call_test::kMainLog;
using call_test::kRefusalWork;
using call_test::threadProcessorTime;

constexpr std::size_t kRefusalMemory = std::size_t{256} << 20;

class DeclaredStructure : public fmutest::FmuDirectoryTest {
 protected:
  // A simulation of the wide unit of `states` states with u held at 1/2
  // over `duration`, with IDAS.
  UserInput::Input simulation(int states, double duration) {
    UserInput::StageInput stage =
        call_test::stageOver(copyFixture("wide_open_" + std::to_string(states)), true);
    stage.integrator.duration.value = duration;
    stage.integrator.plotGridResolution = 1;
    UserInput::ParameterInput u = call_test::timeInvariant("u", 0.5, 0.0, 1.0);
    u.sensType = UserInput::ParameterInput::NO;
    stage.integrator.parameters = {u};
    stage.treatObjective = false;
    UserInput::Input input;
    input.runningMode = UserInput::Input::SIMULATION;
    input.stages = {stage};
    input.finalIntegration = false;
    input.integratorInput.type = UserInput::IntegratorInput::IDAS;
    return input;
  }
};

TEST_F(DeclaredStructure, OfADenseUnitAboveTheBudgetIsRefusedBeforeItIsBuilt) {
  const UserInput::Input input = simulation(40000, 1.0);
  auto logger = std::make_shared<JournalLogger>();
  std::optional<memory_budget::Budget> budget(std::in_place, kRefusalMemory);
  const std::chrono::nanoseconds start = threadProcessorTime();
  const UserOutput::Output result = runTevo(input, logger);
  const std::chrono::nanoseconds work = threadProcessorTime() - start;
  const std::size_t peakMemory = budget->peakGrowth();
  const std::size_t refusedBlocks = budget->refusals();
  budget.reset();
  EXPECT_TRUE(result.stages.empty());
  // Nothing evaluated, nothing of the structure built: no block refused by
  // the budget, and what the call took is the unit's description and its
  // counts, not its 1.6 billion nonzeros.
  EXPECT_EQ(logger->getRhsCalls(), 0);
  EXPECT_EQ(logger->getJacCalls(), 0);
  EXPECT_EQ(logger->journal->count(kMainLog, "Rhs calls"), 0);
  EXPECT_EQ(refusedBlocks, 0u) << "the call tried to allocate more than the budget";
  EXPECT_LT(peakMemory, kRefusalMemory);
  EXPECT_LT(work, kRefusalWork);

  // 40,000 derivative rows of 40,001 columns, and the output's row of
  // 40,002 (its own column beside every state and the input). The estimate
  // and its parts: the structure alone at 120 bytes per nonzero and more.
  const std::string head =
      "exception thrown in input section\nThe model of Input.stages[0] would hold about ";
  const std::string parts = " MiB before anything is recorded (about ";
  const std::string structure = " MiB for its structure and ";
  const std::string tail =
      " MiB for IDAS's dense iteration matrix of 40001 x 40001 values (IDAS solves with dense "
      "matrices, Lumo with sparse ones)): the FMU '" +
      input.stages[0].eso.model +
      "' has 40001 states, 1 parameters and 1600080002 nonzeros in its Jacobian, since 40000 of "
      "its 40000 derivatives and 1 of its 1 outputs carry no \"dependencies\" attribute, which "
      "FMI 2.0 reads as depending on every one of its 40000 states and 1 inputs; the memory "
      "budget of a call is 4096 MiB (UserInput::Limits::kCallMemoryBudget). List what each "
      "derivative and output depends on in the unit's model description (the \"dependencies\" "
      "attribute of each Unknown under ModelStructure); most exporting tools write it when asked "
      "to.";
  const call_test::Journal& journal = *logger->journal;
  const std::size_t at = journal.find(kMainLog, head);
  ASSERT_LT(at, journal.entries.size()) << journal.text(kMainLog);
  const std::string& message = journal.entries[at].second;
  ASSERT_EQ(message.compare(0, head.size(), head), 0) << message;
  const std::size_t afterEstimate = message.find(parts);
  const std::size_t afterStructure = message.find(structure);
  const std::size_t afterIntegration = message.find(tail);
  ASSERT_NE(afterEstimate, std::string::npos) << message;
  ASSERT_NE(afterStructure, std::string::npos) << message;
  ASSERT_NE(afterIntegration, std::string::npos) << message;
  const auto number = [&](std::size_t from, std::size_t to) {
    return std::stoull(message.substr(from, to - from));
  };
  const unsigned long long estimate = number(head.size(), afterEstimate);
  const unsigned long long structureMiB = number(afterEstimate + parts.size(), afterStructure);
  const unsigned long long integrationMiB =
      number(afterStructure + structure.size(), afterIntegration);
  EXPECT_GT(structureMiB, 180000ull) << message;
  EXPECT_GE(estimate, structureMiB + integrationMiB) << message;
  EXPECT_EQ(message.substr(afterIntegration), tail);
}

TEST_F(DeclaredStructure, OfADenseUnitWithinTheBudgetRuns) {
  const UserInput::Input input = simulation(2000, 0.01);
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  ASSERT_EQ(result.stages.size(), 1u) << logger->journal->text(kMainLog);
  EXPECT_NEAR(call_test::finalValue(result.stages[0], "x1999"), 0.5 + 0.5 * std::exp(-0.01),
              call_test::kTrajectoryTolerance);
}

}  // namespace
