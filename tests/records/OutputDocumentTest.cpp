// The result document: a small hand-built result with a history against its
// golden text, and the enum fields that stop a document before anything is
// written.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DocumentTestSupport.hpp"
#include "records/JsonFormatter.hpp"
#include "records/OutputDocument.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using namespace document_test;
using namespace UserOutput;

// Non-finite values enter the hand-built result below (objective value, constraint grid), so the
// golden text fixes how the document writes them.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Renders the whole result document into one string, so that tests compare the complete text
// rather than parsed pieces.
std::string outputText(const Output& output) {
  std::ostringstream out;
  writeOutputJson(out, output);
  return out.str();
}

// One Mavo stage with a control on one grid (with a sensitivity whose
// parameter map has a negative key), a state, an adjoint, an objective, a
// custom objective and a path constraint that is infinite at one point; an
// FMU stage at its defaults; the objective value NaN; second-order
// information; and two history entries, each a result of its own.
Output smallResult() {
  Output result;
  result.runningMode = Output::SINGLE_SHOOTING;
  result.solutionTime = 0.25;
  result.integratorOutput.order = IntegratorOutput::FIRST_FORWARD;
  // The stages are sized before the references `tank` and `valve` are taken. A later resize of
  // `stages` could move its elements and leave both references dangling.
  result.stages.resize(2);

  StageOutput& tank = result.stages[0];
  tank.mapping.stateNameMapping = {{"h", "level"}};
  tank.eso.model = "tank_model";

  ParameterOutput duration;
  duration.name = "duration";
  duration.value = 10.0;
  duration.paramType = ParameterOutput::DURATION;
  duration.sensType = ParameterOutput::NO;
  duration.isOptimizationParameter = false;
  tank.integrator.durations = {duration};

  FirstSensitivityOutput sensitivity;
  // std::map orders the key -1 before 3, so the negative key is written first among the column
  // entries.
  sensitivity.mapParamsCols = {{3, 0}, {-1, 1}};
  sensitivity.mapConstrRows = {{"V", 0}};
  sensitivity.values = {{1.5, -2.0}};
  ParameterGridOutput grid;
  grid.numIntervals = 1;
  grid.timePoints = {0.0, 1.0};
  grid.values = {0.5};
  grid.lowerBounds = {0.0};
  grid.upperBounds = {2.0};
  grid.lagrangeMultiplier = {0.0};
  grid.duration = 10.0;
  grid.firstSensitivities = {sensitivity};
  ParameterOutput inflow;
  inflow.name = "u";
  inflow.lowerBound = 0.0;
  inflow.upperBound = 2.0;
  inflow.upperScaling = 4.0;
  inflow.grids = {grid};
  inflow.lagrangeMultiplier = -0.125;
  tank.integrator.parameters = {inflow};

  StateOutput level;
  level.name = "h";
  level.esoIndex = 0;
  level.grid = {{0.0, 10.0}, {1.0, 1.75}};
  tank.integrator.states = {level};
  tank.integrator.adjoints = {{{0.0, 10.0}, {0.5, 0.0}}};
  tank.stageGrid = {0.0, 0.5, 1.0};

  tank.optimizer.objective.name = "V";
  tank.optimizer.objective.type = ConstraintOutput::ENDPOINT;
  tank.optimizer.objective.grids = {{{1.0}, {3.5}, {1.0}}};
  tank.optimizer.customObjectives = {{"smooth", 0.0625, sensitivity}};
  ConstraintOutput overflow;
  overflow.name = "h";
  overflow.upperBound = 2.0;
  overflow.lowerScaling = 1.0;
  // The second point's upper value is infinite and the third point's value is NaN. This is the
  // path constraint the result's description calls infinite at one point.
  overflow.grids = {{{0.0, 1.0}, {1.0, kInf}, {0.0, kNaN}}};
  tank.optimizer.nonlinearConstraints = {overflow};

  StageOutput& valve = result.stages[1];
  // This stage takes no part in the objective. It keeps its other fields at their defaults except
  // the FMU model name, type and tolerance.
  valve.treatObjective = false;
  valve.eso.model = "valve.fmu";
  valve.eso.type = EsoOutput::FMI;
  valve.eso.relativeFmuTolerance = 1e-6;

  OptimizerOutput& optimizer = result.optimizerOutput;
  optimizer.type = OptimizerOutput::IPOPT;
  optimizer.resultFlag = OptimizerOutput::OK;
  // A NaN objective value checks the non-finite number rule in the optimizer block, not only in
  // the stage data.
  optimizer.objVal = kNaN;
  optimizer.secondOrder.indicesHessian = {{"u", 0}};
  optimizer.secondOrder.values = {{2.0}};

  // Each history entry is a complete Output of its own with no stages. Only its result flag and
  // objective value differ from the defaults.
  Output first;
  first.optimizerOutput.resultFlag = OptimizerOutput::NOT_OPTIMAL;
  first.optimizerOutput.objVal = 4.0;
  Output second;
  second.optimizerOutput.resultFlag = OptimizerOutput::OK;
  second.optimizerOutput.objVal = 3.5;
  result.solutionHistory = {first, second};
  return result;
}

// Any change to member order, number text or key naming in the output writer shows up here as a
// difference against the golden file.
TEST(OutputDocument, WritesTheGoldenDocument) {
  EXPECT_EQ(outputText(smallResult()), golden("output_document.json"));
}

// The formatter that logs the document takes this writer as it is.
TEST(OutputDocument, FeedsTheLoggedFormatter) {
  // The formatter takes writeOutputJson as its writer function unchanged. Its text must equal the
  // golden file exactly, with nothing appended.
  EXPECT_EQ(JsonFormatter(smallResult(), writeOutputJson).toString(),
            golden("output_document.json"));
}

// ---- enum values outside their enum ----------------------------------------------

using BrokenResult = BrokenRecord<Output>;

// Each case sets one enum field of smallResult to a number beyond its enumerators. The expected
// message repeats that number and the enum's name.
std::vector<BrokenResult> brokenResults() {
  return {
      {"RunningMode", [](Output& out) { out.runningMode = outside<Output::RunningMode>(-1); },
       "-1 is no member of enum RunningMode"},
      {"IntegratorType",
       [](Output& out) {
         // The writers' integrator table names three types, LUMO, LIMEX and IDAS, so 3 is the
         // first value past it.
         out.integratorOutput.type = outside<IntegratorOutput::IntegratorType>(3);
       },
       "3 is no member of enum IntegratorType"},
      {"IntegrationOrder",
       [](Output& out) {
         out.integratorOutput.order = outside<IntegratorOutput::IntegrationOrder>(4);
       },
       "4 is no member of enum IntegrationOrder"},
      {"OptimizerType",
       [](Output& out) { out.optimizerOutput.type = outside<OptimizerOutput::OptimizerType>(9); },
       "9 is no member of enum OptimizerType in convert user output to xml json"},
      {"ResultFlag",
       [](Output& out) {
         out.optimizerOutput.resultFlag = outside<OptimizerOutput::ResultFlag>(6);
       },
       "6 is no member of enum ResultFlag"},
      {"ConstraintType",
       [](Output& out) {
         // These lambdas rely on smallResult's shape. Stage 0 has one nonlinear constraint, one
         // duration and one control with one grid, so index 0 exists in each case.
         out.stages[0].optimizer.nonlinearConstraints[0].type =
             outside<ConstraintOutput::ConstraintType>(4);
       },
       "4 is no member of enum ConstraintType"},
      {"ParameterType",
       [](Output& out) {
         out.stages[0].integrator.durations[0].paramType =
             outside<ParameterOutput::ParameterType>(4);
       },
       "4 is no member of enum ParameterType"},
      {"ParameterSensitivityType",
       [](Output& out) {
         out.stages[0].integrator.parameters[0].sensType =
             outside<ParameterOutput::ParameterSensitivityType>(3);
       },
       "3 is no member of enum ParameterSensitivityType"},
      {"ApproximationType",
       [](Output& out) {
         out.stages[0].integrator.parameters[0].grids[0].approximationType =
             outside<ParameterGridOutput::ApproximationType>(2);
       },
       "2 is no member of enum ApproximationType"},
      // A history entry is checked like the result itself.
      {"HistoryResultFlag",
       [](Output& out) {
         // Entry 1 is the second of the two history entries smallResult adds. A bad flag there is
         // refused like one in the result itself.
         out.solutionHistory[1].optimizerOutput.resultFlag =
             outside<OptimizerOutput::ResultFlag>(7);
       },
       "7 is no member of enum ResultFlag"},
  };
}

class OutputDocumentEnum : public ::testing::TestWithParam<BrokenResult> {};

// Every instance builds a fresh smallResult, so a field broken by one case never carries over into
// another.
TEST_P(OutputDocumentEnum, RaisesBeforeWritingAnything) {
  expectRefusedBeforeWriting(GetParam(), smallResult(), writeOutputJson);
}

INSTANTIATE_TEST_SUITE_P(Fields, OutputDocumentEnum, ::testing::ValuesIn(brokenResults()),
                         CaseName());

// A model type outside the table is written as "" without a tolerance key.
TEST(OutputDocument, WritesAnUnknownModelTypeAsEmpty) {
  Output result;
  result.stages.resize(1);
  // -2 lies outside the model type table of MAVO, MAVO2 and FMI. esoType gives "" for such values
  // instead of raising, so the document is still written.
  result.stages[0].eso.type = static_cast<EsoOutput::EsoType>(-2);
  // at() throws on a missing member, so a wrong path fails the test instead of yielding a null
  // value.
  const nlohmann::json eso = nlohmann::json::parse(outputText(result))
                                 .at("debug")
                                 .at("output")
                                 .at("stages")
                                 .at("stages_0")
                                 .at("eso");
  // The expected object has exactly two members. This shows that no tolerance key is written for
  // an unknown type and that the default model name is empty.
  EXPECT_EQ(eso, nlohmann::json::parse(R"({"model": "", "type": ""})"));
}

}  // namespace
