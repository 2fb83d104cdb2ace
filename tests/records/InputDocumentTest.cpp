// The input document: a small hand-built input against its golden text, and
// the enum fields that stop a document before anything is written.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DocumentTestSupport.hpp"
#include "records/InputDocument.hpp"
#include "records/JsonFormatter.hpp"
#include "tevo/UserInput.hpp"

namespace {

using namespace document_test;
using namespace UserInput;

// Writes the whole document into a string, so the tests can compare it byte for byte with a golden
// text or parse it as JSON.
std::string inputText(const Input& input) {
  std::ostringstream out;
  writeInputJson(out, input);
  return out.str();
}

// Two stages: a Mavo model with a control on a grid, an initial value, a
// path constraint and a custom objective, joined by a name mapping to an FMU
// stage left at its defaults. The unbounded defaults, a NaN multiplier,
// unset and set scalings, a library key holding a dot and the mixed-case
// optimization mode are all in it.
Input smallInput() {
  Input input;
  // Both stages start default-constructed; the second keeps its defaults except for the fields set
  // below.
  input.stages.resize(2);

  StageInput& tank = input.stages[0];
  tank.mapping.stateNameMapping = {{"h", "level"}, {"V", "volume"}};
  tank.eso.model = "tank_model";
  tank.integrator.duration.value = 10.0;
  tank.integrator.duration.lowerBound = 1.0;
  tank.integrator.duration.upperBound = 20.0;
  tank.integrator.duration.sensType = ParameterInput::FULL;

  ParameterInput inflow;
  inflow.name = "u";
  inflow.lowerBound = 0.0;
  inflow.upperBound = 2.0;
  inflow.lowerScaling = 0.5;
  // timePoints, values and both bound lists each hold three entries.
  ParameterGridInput grid(2, ParameterGridInput::PIECEWISE_LINEAR);
  grid.timePoints = {0.0, 0.5, 1.0};
  grid.values = {0.0, 0.5, 1.0};
  grid.lowerBounds = {0.0, 0.0, 0.0};
  grid.upperBounds = {2.0, 2.0, 2.0};
  grid.duration = 10.0;
  inflow.grids.push_back(grid);
  ParameterInput level;
  level.name = "h";
  level.value = 1.0;
  level.paramType = ParameterInput::INITIAL;
  level.sensType = ParameterInput::NO;
  // The order matters to the broken cases: parameters[0] is inflow with its single grid, and
  // parameters[1] is level, whose sensType one case breaks.
  tank.integrator.parameters = {inflow, level};
  tank.integrator.plotGridResolution = 4;
  tank.integrator.explicitPlotGrid = {0.25};

  tank.optimizer.objective = ConstraintInput("V", ConstraintInput::ENDPOINT);
  ConstraintInput overflow("h", ConstraintInput::PATH);
  overflow.upperBound = 2.0;
  overflow.upperScaling = 10.0;
  // NaN has no JSON number form, so the golden text fixes however the writer renders it.
  overflow.lagrangeMultiplierVector = {std::numeric_limits<double>::quiet_NaN(), 1e-5};
  tank.optimizer.constraints = {overflow};
  PenaltyFunction penalty;
  penalty.parameterName = "u";
  penalty.n = 2;
  penalty.A = {{1.0, 0.0}, {0.0, 1.0}};
  penalty.b = {0.1, 0.001};
  penalty.c = 1e-8;
  CustomObjectiveInput& custom = tank.optimizer.customObjectiveInformation;
  custom.penaltyFactor = 0.5;
  custom.surrogatePenaltyFunctionList = {{"smooth", {penalty}}};
  custom.surrogateStatePenaltyFunctionList = {{"track", {1.0}, {}}};
  tank.optimizer.structureDetection.maxStructureSteps = 2;

  StageInput& valve = input.stages[1];
  // Only the second stage clears treatObjective, so the golden text holds both values of this
  // flag.
  valve.treatObjective = false;
  valve.eso.model = "valve.fmu";
  valve.eso.type = EsoInput::FMI;
  valve.eso.relativeFmuTolerance = 1e-6;

  // The key "model.v2" holds a dot, so the golden text fixes how such a key is written.
  input.solverLibraryPaths = {{"ipopt", "/opt/lib/libipopt.so.3"}, {"model.v2", "v2.so"}};
  input.integratorInput.integratorOptions = {{"absolute tolerance", "1e-7"}};
  input.integratorInput.lumoStepControl.orderDependentSafety = 0.25;
  input.integratorInput.order = IntegratorInput::FIRST_FORWARD;
  input.optimizerInput.optimizerOptions = {{"max_iter", "100"}};
  input.optimizerInput.optimizationMode = OptimizerInput::Maximize;
  // Exactly one global constraint, which the GlobalConstraintType case below breaks at index 0.
  input.optimizerInput.globalConstraints = {ConstraintInput("V", ConstraintInput::ENDPOINT)};
  return input;
}

TEST(InputDocument, WritesTheGoldenDocument) {
  // A byte-for-byte comparison, so indentation, key order and number text all count.
  EXPECT_EQ(inputText(smallInput()), golden("input_document.json"));
}

// The formatter that logs the document takes this writer as it is.
TEST(InputDocument, FeedsTheLoggedFormatter) {
  EXPECT_EQ(JsonInputFormatter(smallInput(), writeInputJson).toString(),
            golden("input_document.json"));
}

// Stage members sort by their key text, so stages_10 follows stages_1.
TEST(InputDocument, SortsElevenStagesByKeyText) {
  Input input;
  // Eleven stages give indices 0 to 10, so stages_10 is the only key with a two-digit index.
  input.stages.resize(11);
  std::istringstream lines(inputText(input));
  // The member names of debug.input.stages, four levels deep, in text order.
  const std::string objectLine = std::string(12, ' ') + R"("stages": {)";
  const std::string objectEnd = std::string(12, ' ') + "}";
  const std::string memberIndent(16, ' ');
  std::vector<std::string> members;
  std::string line;
  // Skips to the line that opens the stages object; if that line is never found, the stream runs
  // out, members stays empty and the comparison fails.
  while (std::getline(lines, line) && line != objectLine) {
  }
  // Stops at the stages object's own closing brace; the braces of nested stage objects are
  // indented deeper and do not match.
  while (std::getline(lines, line) && line.compare(0, objectEnd.size(), objectEnd) != 0) {
    // Only direct members start with exactly 16 spaces and a quote; deeper lines have a space
    // where the quote would be.
    if (line.compare(0, memberIndent.size() + 1, memberIndent + "\"") == 0) {
      // Keeps the quoted key up to the colon: from `"stages_3": {` it takes `"stages_3"`.
      members.push_back(line.substr(memberIndent.size(), line.find(':') - memberIndent.size()));
    }
  }
  // "stagesSize" comes first because 'S' sorts before '_', and "stages_10" sorts before "stages_2"
  // because '1' sorts before '2'.
  const std::vector<std::string> expected = {R"("stagesSize")", R"("stages_0")", R"("stages_1")",
                                             R"("stages_10")",  R"("stages_2")", R"("stages_3")",
                                             R"("stages_4")",   R"("stages_5")", R"("stages_6")",
                                             R"("stages_7")",   R"("stages_8")", R"("stages_9")"};
  EXPECT_EQ(members, expected);
}

// An input without stages still has every other key.
TEST(InputDocument, WritesEveryKeyWithoutStages) {
  const nlohmann::json document = nlohmann::json::parse(inputText(Input()));
  const nlohmann::json& input = document.at("debug").at("input");
  // With no stages, the stages object holds only its count.
  EXPECT_EQ(input.at("stages"), nlohmann::json::parse(R"({"stagesSize": 0})"));
  EXPECT_EQ(input.at("solverLibraryPaths"), nlohmann::json::object());
  const nlohmann::json reference =
      nlohmann::json::parse(golden("input_document.json")).at("debug").at("input");
  // Every key of the golden input object must appear; together with the size check below, the two
  // key sets are equal.
  for (const auto& [key, value] : reference.items()) {
    EXPECT_TRUE(input.contains(key)) << key;
  }
  EXPECT_EQ(input.size(), reference.size());
}

// A model type outside the table is written as "" without a tolerance key,
// and the rest of the document is written as usual.
TEST(InputDocument, WritesAnUnknownModelTypeAsEmpty) {
  Input input;
  input.stages.resize(1);
  // The value 5 lies past FMI (2); unlike the enums in the broken cases, this field does not stop
  // the writer.
  input.stages[0].eso.type = static_cast<EsoInput::EsoType>(5);
  input.stages[0].eso.relativeFmuTolerance = 1e-6;
  const nlohmann::json eso = nlohmann::json::parse(inputText(input))
                                 .at("debug")
                                 .at("input")
                                 .at("stages")
                                 .at("stages_0")
                                 .at("eso");
  // The whole eso object is compared, so the tolerance set above must not appear and the default
  // model names are written as "".
  EXPECT_EQ(eso, nlohmann::json::parse(R"({"initialModel": "", "model": "", "type": ""})"));
}

// ---- enum values outside their enum ----------------------------------------------

using BrokenInput = BrokenRecord<Input>;

// Every case breaks one field of smallInput(), relying on its shape: two stages, inflow with
// grids[0] at parameters[0], level at parameters[1], and one global constraint.
std::vector<BrokenInput> brokenInputs() {
  return {
      {"RunningMode", [](Input& in) { in.runningMode = outside<Input::RunningMode>(4); },
       "4 is no member of enum RunningMode"},
      {"IntegratorType",
       [](Input& in) { in.integratorInput.type = outside<IntegratorInput::IntegratorType>(3); },
       "3 is no member of enum IntegratorType"},
      {"IntegrationOrder",
       [](Input& in) { in.integratorInput.order = outside<IntegratorInput::IntegrationOrder>(-1); },
       "-1 is no member of enum IntegrationOrder"},
      {"LumoSensitivityStrategy",
       [](Input& in) {
         // The value 3 is the first one past ERROR_CONTROLLED_SENSITIVITIES.
         in.integratorInput.lumoSensitivityStrategy =
             outside<IntegratorInput::LumoSensitivityStrategy>(3);
       },
       "3 is no member of enum LumoSensitivityStrategy"},
      {"DaeInitializationType",
       [](Input& in) {
         in.integratorInput.daeInit.daeInitializationType =
             outside<DaeInitializationInput::DaeInitializationType>(4);
       },
       "4 is no member of enum DaeInitializationType"},
      {"LinearSolverType",
       [](Input& in) {
         in.integratorInput.daeInit.linSolver.solverType =
             outside<LinearSolverInput::SolverType>(2);
       },
       "2 is no member of enum SolverType"},
      {"NonLinearSolverType",
       [](Input& in) {
         // Both solver types give the same message text, so these two cases differ only in the
         // field they break.
         in.integratorInput.daeInit.nonLinSolver.solverType =
             outside<NonLinearSolverInput::SolverType>(2);
       },
       "2 is no member of enum SolverType"},
      {"OptimizationMode",
       [](Input& in) {
         // The value 2 is the first one past Maximize.
         in.optimizerInput.optimizationMode = outside<OptimizerInput::OptimizationMode>(2);
       },
       "2 is no member of enum OptimizationMode"},
      {"OptimizerType",
       [](Input& in) { in.optimizerInput.type = outside<OptimizerInput::OptimizerType>(9); },
       "9 is no member of enum OptimizerType"},
      {"AdaptiveStrategy",
       [](Input& in) {
         in.optimizerInput.adaptationOptions.adaptiveStrategy =
             outside<AdaptationOptionsInput::AdaptiveStrategy>(4);
       },
       "4 is no member of enum AdaptiveStrategy"},
      {"GlobalConstraintType",
       [](Input& in) {
         in.optimizerInput.globalConstraints[0].type = outside<ConstraintInput::ConstraintType>(4);
       },
       "4 is no member of enum ConstraintType"},
      {"ObjectiveType",
       [](Input& in) {
         // The value 7 is well past MULTIPLE_SHOOTING (3), so the cases cover values far from the
         // table as well as just past it.
         in.stages[0].optimizer.objective.type = outside<ConstraintInput::ConstraintType>(7);
       },
       "7 is no member of enum ConstraintType"},
      {"DurationParameterType",
       [](Input& in) {
         in.stages[0].integrator.duration.paramType = outside<ParameterInput::ParameterType>(4);
       },
       "4 is no member of enum ParameterType"},
      {"ParameterSensitivityType",
       [](Input& in) {
         in.stages[0].integrator.parameters[1].sensType =
             outside<ParameterInput::ParameterSensitivityType>(3);
       },
       "3 is no member of enum ParameterSensitivityType"},
      {"ApproximationType",
       [](Input& in) {
         in.stages[0].integrator.parameters[0].grids[0].approximationType =
             outside<ParameterGridInput::ApproximationType>(2);
       },
       "2 is no member of enum ApproximationType"},
      {"AdaptationType",
       [](Input& in) {
         in.stages[0].integrator.parameters[0].grids[0].adapt.adaptType =
             outside<AdaptationInput::AdaptationType>(2);
       },
       "2 is no member of enum AdaptationType"},
      // Stages are written before the top-level fields: the stage's field is
      // the one named.
      {"FirstInWritingOrder",
       [](Input& in) {
         // On its own this field would raise "4 is no member of enum RunningMode", as in the first
         // case.
         in.runningMode = outside<Input::RunningMode>(4);
         in.stages[1].optimizer.objective.type = outside<ConstraintInput::ConstraintType>(9);
       },
       "9 is no member of enum ConstraintType"},
  };
}

class InputDocumentEnum : public ::testing::TestWithParam<BrokenInput> {};

// Each case gets a fresh smallInput(), and the helper takes the record by value, so no broken
// field carries over to the next case.
TEST_P(InputDocumentEnum, RaisesBeforeWritingAnything) {
  expectRefusedBeforeWriting(GetParam(), smallInput(), writeInputJson);
}

// CaseName names each instance after its case, for example
// Fields/InputDocumentEnum.RaisesBeforeWritingAnything/OptimizerType.
INSTANTIATE_TEST_SUITE_P(Fields, InputDocumentEnum, ::testing::ValuesIn(brokenInputs()),
                         CaseName());

}  // namespace
