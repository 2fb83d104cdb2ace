// Whole calls of runTevo on chains of stages whose mappings hand a value over
// to no effect, as a user sets them up: two entries onto one state, an entry
// onto a state the later stage derives (an algebraic state of a model, an
// output of an FMU), an INITIAL parameter over a mapped state, names beside
// the full state mapping, a mapping that hands nothing over; and a parameter
// pinned by equal bounds. Each is said once on channel 0 at the default
// verbosity, naming the stage and the field, and the later stage starts
// where the warning says. Plain chains say nothing: a test compares every
// warning of the call with the expected ones.
//
// Models: the kit's energy_xyz (x' = u, y' = u^2, z' = x; all start at 0),
// its dae (0 = z - x1 x2 - p1, x1' = -p0 z, x2' = x1 - p1 sin(x2); x1(0) = 1,
// x2(0) = 0.5, p0 = 0.3, p1 = 0.2) and the FMU fixture tank (h' = q - h,
// h(0) = 1, output y = 2 h, input q = 1/2 unless set).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
#include "StageInputs.hpp"
#include "fixtures/fmu/FmuDirectory.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kMainLog;
using Parameter = UserInput::ParameterInput;

// The consistent initialization solves to 1e-10; a value the stage derives
// agrees with its equation to this.
constexpr double kDerivedStartTolerance = 1e-8;

class ChainWarningsTest;

struct ChainCase {
  std::string name;
  std::function<UserInput::Input(ChainWarningsTest&)> input;
  // Every warning the call gives on channel 0, each once.
  std::vector<std::string> warnings;
  // Where the later stages start, as the warnings say.
  std::function<void(const UserOutput::Output&)> check;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
  *os << c.name;
}

class ChainWarningsTest : public fmutest::FmuDirectoryTest,
                          public ::testing::WithParamInterface<ChainCase> {
 public:
  std::string tank() { return copyFixture("tank"); }
};

// A stage of energy_xyz over one time unit with u held at 2 without
// sensitivities: x(1) = 2, y(1) = 4, z(1) = 1 from a start at 0.
UserInput::StageInput energyStage() {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("energy_xyz"), false);
  Parameter u = call_test::timeInvariant("u", 2.0, 0.0, 4.0);
  u.sensType = Parameter::NO;
  stage.integrator.parameters = {u};
  stage.treatObjective = false;
  return stage;
}

UserInput::Input simulation(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = std::move(stages);
  return input;
}

UserInput::Input energyChain(std::size_t stages) {
  return simulation(std::vector<UserInput::StageInput>(stages, energyStage()));
}

UserInput::Input daeChain(std::map<std::string, std::string> mapping) {
  UserInput::StageInput stage = call_test::stageOver(kit_test::libraryPath("dae"), false);
  stage.treatObjective = false;
  UserInput::Input input = simulation({stage, stage});
  input.stages[0].mapping.stateNameMapping = std::move(mapping);
  return input;
}

UserInput::Input tankChain(const std::string& model, std::map<std::string, std::string> mapping) {
  UserInput::StageInput stage = call_test::stageOver(model, true);
  stage.treatObjective = false;
  UserInput::Input input = simulation({stage, stage});
  input.stages[0].mapping.stateNameMapping = std::move(mapping);
  return input;
}

double startOf(const UserOutput::StageOutput& stage, const std::string& name) {
  return call_test::stateOf(stage, name).grid.values.front();
}

double endOf(const UserOutput::StageOutput& stage, const std::string& name) {
  return call_test::finalValue(stage, name);
}

std::vector<ChainCase> chainCases() {
  return {
      // ---- Values handed over to no effect.
      {"TwoEntriesOntoOneState",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.stateNameMapping = {{"x", "x"}, {"y", "x"}, {"z", "z"}};
         return input;
       },
       {"Warning: the entries 'x' -> 'x' and 'y' -> 'x' of the stateNameMapping of stage 1 "
        "(stages[0].mapping.stateNameMapping) map onto the same state 'x' of stage 2, which takes "
        "one value: stage 2 starts 'x' from the final value of 'y' in stage 1, and the value of "
        "'x' is dropped.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "x"), endOf(result.stages[0], "y"));
         EXPECT_EQ(startOf(result.stages[1], "z"), endOf(result.stages[0], "z"));
       }},
      {"EntryOntoAnAlgebraicState",
       [](ChainWarningsTest&) {
         return daeChain({{"x2", "x2"}, {"z", "z"}});
       },
       {"Warning: the entry 'z' -> 'z' of the stateNameMapping of stage 1 "
        "(stages[0].mapping.stateNameMapping) maps onto 'z', an algebraic state of the model of "
        "stage 2, whose start the stage derives from its equations: the value handed over is not "
        "used.\n"},
       [](const UserOutput::Output& result) {
         // z = x1 x2 + p1 with x1 from the model's start, x2 handed over.
         const double x2 = startOf(result.stages[1], "x2");
         EXPECT_EQ(x2, endOf(result.stages[0], "x2"));
         EXPECT_EQ(startOf(result.stages[1], "x1"), 1.0);
         EXPECT_NEAR(startOf(result.stages[1], "z"), 1.0 * x2 + 0.2, kDerivedStartTolerance);
         EXPECT_GT(std::fabs(startOf(result.stages[1], "z") - endOf(result.stages[0], "z")), 0.1);
       }},
      {"EntryOntoAnFmuOutput",
       [](ChainWarningsTest& test) {
         return tankChain(test.tank(), {{"y", "y"}});
       },
       {"Warning: the entry 'y' -> 'y' of the stateNameMapping of stage 1 "
        "(stages[0].mapping.stateNameMapping) maps onto 'y', an output of the FMU of stage 2, "
        "whose value the unit computes from its states and inputs: the value handed over is not "
        "used.\n"},
       [](const UserOutput::Output& result) {
         // y = 2 h with h from the unit's start 1.
         EXPECT_EQ(startOf(result.stages[1], "h"), 1.0);
         EXPECT_NEAR(startOf(result.stages[1], "y"), 2.0, kDerivedStartTolerance);
         EXPECT_GT(std::fabs(endOf(result.stages[0], "y") - 2.0), 0.1);
       }},
      {"InitialValueOverTheFullStateMapping",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.fullStateMapping = true;
         input.stages[1].integrator.parameters.push_back(call_test::initialValue("x", 0.5));
         return input;
       },
       {"Warning: the INITIAL parameter 'x' of stage 2 (stages[1].integrator.parameters[1]) sets "
        "the start of a state that the full state mapping of stage 1 "
        "(stages[0].mapping.fullStateMapping) hands over: stage 2 starts 'x' from the INITIAL "
        "parameter's value, and the value handed over is not used.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "x"), 0.5);
         EXPECT_EQ(startOf(result.stages[1], "y"), endOf(result.stages[0], "y"));
       }},
      {"InitialValueOverTwoEntries",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.stateNameMapping = {{"x", "y"}, {"y", "y"}, {"z", "z"}};
         input.stages[1].integrator.parameters.push_back(call_test::initialValue("y", 0.25));
         return input;
       },
       {"Warning: the INITIAL parameter 'y' of stage 2 (stages[1].integrator.parameters[1]) sets "
        "the start of a state that the entries 'x' -> 'y' and 'y' -> 'y' of the stateNameMapping "
        "of stage 1 (stages[0].mapping.stateNameMapping) hand over: stage 2 starts 'y' from the "
        "INITIAL parameter's value, and the values handed over are not used.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "y"), 0.25);
         EXPECT_EQ(startOf(result.stages[1], "z"), endOf(result.stages[0], "z"));
       }},
      {"NamesBesideTheFullStateMapping",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.fullStateMapping = true;
         input.stages[0].mapping.stateNameMapping = {{"x", "y"}, {"y", "x"}};
         return input;
       },
       {"Warning: the mapping of stage 1 (stages[0].mapping) sets fullStateMapping, so its "
        "stateNameMapping (2 entries) is not read: every state of stage 1 is handed over onto the "
        "state of the same index in stage 2.\n"},
       [](const UserOutput::Output& result) {
         for (const char* name : {"x", "y", "z"})
           EXPECT_EQ(startOf(result.stages[1], name), endOf(result.stages[0], name)) << name;
       }},

      // ---- Mappings that hand nothing over: said once for the call.
      {"MappingThatHandsNothingOver",
       [](ChainWarningsTest&) { return energyChain(2); },
       {"Warning: the mapping of stage 1 (stages[0].mapping) hands nothing over "
        "(fullStateMapping is false and stateNameMapping is empty): stage 2 starts from its own "
        "start values (its model's start values and its INITIAL parameters), not from where "
        "stage 1 ends.\n"},
       [](const UserOutput::Output& result) {
         for (const char* name : {"x", "y", "z"})
           EXPECT_EQ(startOf(result.stages[1], name), 0.0) << name;
       }},
      {"MappingsThatHandNothingOverOnSeveralStages",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(6);
         input.stages[3].mapping.fullStateMapping = true;
         return input;
       },
       {"Warning: the mappings of stages 1 to 3 and 5 (stages[0].mapping to stages[2].mapping and "
        "stages[4].mapping) hand nothing over (fullStateMapping is false and stateNameMapping is "
        "empty): stages 2 to 4 and 6 each start from their own start values (their models' start "
        "values and their INITIAL parameters), not from where the stage before ends.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[4], "x"), endOf(result.stages[3], "x"));
         EXPECT_EQ(startOf(result.stages[5], "x"), 0.0);
       }},

      // Multiple shooting joins what the mapping hands over, so it starts
      // the later stage as single shooting does, and says so alike.
      {"MappingThatHandsNothingOverInMultipleShooting",
       [](ChainWarningsTest&) {
         UserInput::Input input;
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.stages = {call_test::energyStage(0.5, 2, 1.0, false),
                         call_test::energyStage(0.5, 2, 1.0)};
         input.stages[1].optimizer.constraints = {call_test::endpointAtLeast("x", 0.5)};
         input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
         input.finalIntegration = false;
         return input;
       },
       {"Warning: the mapping of stage 1 (stages[0].mapping) hands nothing over "
        "(fullStateMapping is false and stateNameMapping is empty): stage 2 starts from its own "
        "start values (its model's start values and its INITIAL parameters), not from where "
        "stage 1 ends.\n"},
       [](const UserOutput::Output& result) {
         for (const char* name : {"x", "y", "z"})
           EXPECT_EQ(startOf(result.stages[1], name), 0.0) << name;
       }},

      // ---- A parameter pinned by equal bounds: which one, of which stage,
      // and what it means.
      {"ControlPinnedByItsBounds",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.fullStateMapping = true;
         Parameter u;
         u.name = "u";
         u.lowerBound = u.upperBound = 1.0;
         u.grids = {
             UserInput::ParameterGridInput(2, UserInput::ParameterGridInput::PIECEWISE_CONSTANT)};
         u.grids[0].values = {0.5, 0.5};
         input.stages[1].integrator.parameters = {u};
         return input;
       },
       {"Warning: parameterInput.lowerBound == parameterInput.upperBound\n"
        "paramInput.sensType is set to FRACTIONAL\n"
        "It is the control 'u' of stage 2 (stages[1].integrator.parameters[0]), whose bounds are "
        "both 1: it is no decision variable and is held at the values its grids give (the bound "
        "where a grid gives none), but its sensitivities are still computed, one per grid value, "
        "wherever the call computes sensitivities. Set its sensType to NO to hold it without "
        "them, or give it two different bounds to let the optimizer move it.\n"},
       [](const UserOutput::Output& result) {
         // x' = u = 1/2 on stage 2, from x(1) = 2.
         EXPECT_NEAR(endOf(result.stages[1], "x"), 2.5, call_test::kTrajectoryTolerance);
       }},
      {"DurationPinnedByItsBounds",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.fullStateMapping = true;
         Parameter& duration = input.stages[0].integrator.duration;
         duration.name = "tf";
         duration.sensType = Parameter::FULL;
         duration.lowerBound = duration.upperBound = 1.0;
         return input;
       },
       {"Warning: parameterInput.lowerBound == parameterInput.upperBound\n"
        "paramInput.sensType is set to FRACTIONAL\n"
        "It is the duration 'tf' of stage 1 (stages[0].integrator.duration), whose bounds are both "
        "1: it is no decision variable and is held at its value, but its sensitivities are still "
        "computed wherever the call computes sensitivities. Set its sensType to NO to hold it "
        "without them, or give it two different bounds to let the optimizer move it.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "x"), endOf(result.stages[0], "x"));
       }},

      // ---- Plain chains: no warning.
      {"PlainFullStateMapping",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(3);
         input.stages[0].mapping.fullStateMapping = true;
         input.stages[1].mapping.fullStateMapping = true;
         return input;
       },
       {},
       [](const UserOutput::Output& result) {
         EXPECT_NEAR(endOf(result.stages[2], "x"), 6.0, call_test::kTrajectoryTolerance);
       }},
      {"PlainNameMappingOfEveryState",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.stateNameMapping = {{"x", "x"}, {"y", "y"}, {"z", "z"}};
         return input;
       },
       {},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "y"), endOf(result.stages[0], "y"));
       }},
      {"PlainNameMappingOfTheDifferentialStatesOfADae",
       [](ChainWarningsTest&) {
         return daeChain({{"x1", "x1"}, {"x2", "x2"}});
       },
       {},
       [](const UserOutput::Output& result) {
         const double x1 = startOf(result.stages[1], "x1");
         const double x2 = startOf(result.stages[1], "x2");
         EXPECT_EQ(x1, endOf(result.stages[0], "x1"));
         EXPECT_NEAR(startOf(result.stages[1], "z"), x1 * x2 + 0.2, kDerivedStartTolerance);
       }},
      {"PlainNameMappingOfTheContinuousStateOfAnFmu",
       [](ChainWarningsTest& test) {
         return tankChain(test.tank(), {{"h", "h"}});
       },
       {},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(startOf(result.stages[1], "h"), endOf(result.stages[0], "h"));
       }},
      {"PlainInitialValueOnAStateNoEntryFills",
       [](ChainWarningsTest&) {
         UserInput::Input input = energyChain(2);
         input.stages[0].mapping.stateNameMapping = {{"x", "x"}, {"z", "z"}};
         input.stages[1].integrator.parameters.push_back(call_test::initialValue("y", 0.25));
         return input;
       },
       {},
       [](const UserOutput::Output& result) { EXPECT_EQ(startOf(result.stages[1], "y"), 0.25); }},
      // Multiple shooting joins what the mapping hands over by continuity
      // constraints; its start-value simulation repeats no warning.
      {"PlainMultipleShootingWithAPinnedControlOnce",
       [](ChainWarningsTest&) {
         UserInput::Input input;
         input.runningMode = UserInput::Input::MULTIPLE_SHOOTING;
         input.stages = {call_test::energyStage(0.5, 2, 1.0, false),
                         call_test::energyStage(0.5, 2, 1.0)};
         input.stages[0].mapping.fullStateMapping = true;
         input.stages[1].optimizer.constraints = {call_test::endpointAtLeast("x", 1.0)};
         input.stages[1].integrator.parameters[0].lowerBound = 1.0;
         input.stages[1].integrator.parameters[0].upperBound = 1.0;
         input.optimizerInput.type = UserInput::OptimizerInput::SLSQP;
         input.finalIntegration = false;
         return input;
       },
       {"Warning: parameterInput.lowerBound == parameterInput.upperBound\n"
        "paramInput.sensType is set to FRACTIONAL\n"
        "It is the control 'u' of stage 2 (stages[1].integrator.parameters[0]), whose bounds are "
        "both 1: it is no decision variable and is held at the values its grids give (the bound "
        "where a grid gives none), but its sensitivities are still computed, one per grid value, "
        "wherever the call computes sensitivities. Set its sensType to NO to hold it without "
        "them, or give it two different bounds to let the optimizer move it.\n"},
       [](const UserOutput::Output& result) {
         EXPECT_EQ(result.optimizerOutput.resultFlag, UserOutput::OptimizerOutput::OK);
         // x(1) >= 1 with u = 1 on the second half: u = 1 on the first half
         // too, at the least y(1) = 1.
         EXPECT_NEAR(endOf(result.stages[1], "x"), 1.0, call_test::kTrajectoryTolerance);
       }},
  };
}

TEST_P(ChainWarningsTest, SaysOnceWhatTheLaterStageStartsFrom) {
  const ChainCase& c = GetParam();
  auto logger = std::make_shared<call_test::JournalLogger>();
  const UserOutput::Output result = runTevo(c.input(*this), logger);

  std::vector<std::string> warnings;
  for (const auto& entry : logger->journal->entries)
    if (entry.first == kMainLog && entry.second.rfind("Warning", 0) == 0)
      warnings.push_back(entry.second);
  EXPECT_EQ(warnings, c.warnings);
  ASSERT_FALSE(result.stages.empty()) << "the call did not run";
  c.check(result);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainWarningsTest, ::testing::ValuesIn(chainCases()),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return info.param.name;
                         });

}  // namespace
