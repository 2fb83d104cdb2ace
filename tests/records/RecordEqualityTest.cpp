// The equality operators of the public records, as one table: each case
// takes a filled record, changes one member in a copy and says whether the
// two must still compare equal (the operator skips that member) or not.
// Every member of every record with an operator has a row, so a member that
// an operator forgets, or compares against its contract, shows up by name.
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

namespace {

using namespace UserInput;
using namespace UserOutput;

// A quiet NaN compares unequal to every double, itself included. A record holding one is therefore
// expected to differ from its own copy when its operator compares that double directly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table holds the gtest case name, a deferred comparison, and the single outcome
// expected in both directions.
struct EqualityCase {
  std::string name;
  // Returns the two records' comparison both ways round.
  std::function<std::pair<bool, bool>()> compare;
  // True when the changed member is one the operator must skip, false when a change to it must
  // make the records unequal.
  bool expectEqual;
};

// Test output names the case, not its bytes.
void PrintTo(const EqualityCase& testCase, std::ostream* os) { *os << testCase.name; }

// `base` against a copy changed by `change`.
template <class Record>
EqualityCase changed(std::string name, const Record& base, std::function<void(Record&)> change,
                     bool expectEqual) {
  // The lambda captures base and change by value, so every run of the case starts from the same
  // untouched base, built when the table was built.
  return {std::move(name),
          [base, change] {
            // The change is applied only to the copy, so base stays the reference for both
            // comparisons.
            Record other = base;
            change(other);
            // Both base == other and other == base are returned, so an operator that answers
            // differently in each direction fails one of the checks in expectComparison.
            return std::make_pair(base == other, other == base);
          },
          expectEqual};
}

// `record` against an unchanged copy of itself.
template <class Record>
EqualityCase copied(std::string name, const Record& record, bool expectEqual) {
  // An empty change makes this a changed case that checks a record against its plain copy. The
  // result is equal for ordinary records and unequal for the NaN records.
  return changed<Record>(std::move(name), record, [](Record&) {}, expectEqual);
}

// Named constants make each row read as its expected result instead of a bare true or false.
constexpr bool kEqual = true;
constexpr bool kUnequal = false;

// ---- filled input records -------------------------------------------------

ParameterGridInput grid() {
  // Two intervals, three time points and three each of values and bounds, all set away from their
  // defaults. Each grid row below can then change a member from a non-default value, for example a
  // time point from 0.5 to 0.25.
  ParameterGridInput g(2, ParameterGridInput::PIECEWISE_LINEAR);
  g.timePoints = {0.0, 0.5, 1.0};
  g.values = {1.0, 2.0, 3.0};
  g.lowerBounds = {0.0, 0.0, 0.0};
  g.upperBounds = {5.0, 5.0, 5.0};
  g.duration = 4.0;
  return g;
}

ParameterInput parameter(const std::string& name) {
  ParameterInput p;
  p.name = name;
  p.lowerBound = -2.0;
  p.upperBound = 2.0;
  p.value = 0.5;
  // lowerScaling is filled here, so the row that sets it to 7.0 changes a value instead of filling
  // an empty optional.
  p.lowerScaling = 1.0;
  // Two grids that differ, in a set order, so that swapping them in Parameter_gridsReordered
  // checks that grids are compared in sequence.
  p.grids = {grid(), ParameterGridInput(3, ParameterGridInput::PIECEWISE_CONSTANT)};
  return p;
}

ConstraintInput constraint(const std::string& name) {
  // A POINT constraint with bounds 0 to 1 and time point 0.5. The constraint rows change each of
  // these from a value that is not its default.
  ConstraintInput c(name, ConstraintInput::POINT);
  c.lowerBound = 0.0;
  c.upperBound = 1.0;
  c.timePoint = 0.5;
  return c;
}

// Two distinct parameters, so swapping them and appending a third both produce a different
// sequence.
IntegratorStageInput integratorStage() {
  IntegratorStageInput s;
  s.duration.value = 10.0;
  s.parameters = {parameter("u"), parameter("k")};
  s.plotGridResolution = 20;
  return s;
}

OptimizerStageInput optimizerStage() {
  OptimizerStageInput s;
  // The objective is replaced by a named ENDPOINT constraint, since the ConstraintInput
  // constructor refuses an empty name.
  s.objective = ConstraintInput("cost", ConstraintInput::ENDPOINT);
  s.constraints = {constraint("x"), constraint("y")};
  // maxStructureSteps is set to 2 so that the row setting it to 0 is a real change.
  s.structureDetection.maxStructureSteps = 2;
  return s;
}

StageInput stage() {
  StageInput s;
  // One mapping entry, so separate rows can change its value and replace its key.
  s.mapping.stateNameMapping = {{"x", "x2"}};
  s.eso.model = "libcar.so";
  s.integrator = integratorStage();
  s.optimizer = optimizerStage();
  return s;
}

// Any model will do here: the rows that assign this pointer expect esoPtr to be left out of the
// comparison, so its contents never matter.
std::shared_ptr<GenericEso> model() {
  return std::make_shared<FakeLinearEso>(std::vector<std::string>{"x"},
                                         std::vector<std::string>{}, std::vector<double>{-1.0},
                                         std::vector<double>{});
}

// Short aliases keep each row on one line. The base records are built once here and captured by
// value into every row that uses them.
std::vector<EqualityCase> inputCases() {
  using W = WaveletAdaptationInput;
  using S = SWAdaptationInput;
  using A = AdaptationInput;
  using G = ParameterGridInput;
  using P = ParameterInput;
  using C = ConstraintInput;
  using E = EsoInput;
  using IS = IntegratorStageInput;
  using OS = OptimizerStageInput;
  using SD = StructureDetectionInput;
  using St = StageInput;
  using Cb = CallbackInput;
  // The adaptation records stay at their defaults. Each of their rows moves one member away from
  // the default checked in RecordDefaultsTest, for example maxRefinementLevel from 10 to 9.
  const W w;
  const S sw;
  const A a;
  const G g = grid();
  const P p = parameter("u");
  const C c = constraint("x");
  // initialModel is filled so that clearing it, in the row expected equal, is a real change.
  E e;
  e.model = "libcar.so";
  e.initialModel = "libcar_init.so";
  const IS is = integratorStage();
  const OS os = optimizerStage();
  const SD sd;
  const St st = stage();
  // cb gets a path so that the Callback_path row changes a set value.
  Cb cb;
  cb.path = "results";
  // Each of nanBound and nanValue is a filled record with one NaN. Their copied rows expect even
  // the unchanged copy to compare unequal.
  C nanBound = c;
  nanBound.lowerBound = kNaN;
  G nanValue = g;
  nanValue.values[1] = kNaN;

  // The reordered rows expect sequences to be compared element by element in order. The
  // negative-zero row starts from a fresh constraint whose time point is 0.0 and sets -0.0; IEEE
  // comparison treats the two zeros as equal, so the records must stay equal.
  // Stage_initialModel_ignored reaches the skipped member through the stage's eso record.
  return {
      changed<W>("WaveletAdaptation_maxRefinementLevel", w, [](W& r) { r.maxRefinementLevel = 9; }, kUnequal),
      changed<W>("WaveletAdaptation_minRefinementLevel", w, [](W& r) { r.minRefinementLevel = 2; }, kUnequal),
      changed<W>("WaveletAdaptation_horRefinementDepth", w, [](W& r) { r.horRefinementDepth = 2; }, kUnequal),
      changed<W>("WaveletAdaptation_verRefinementDepth", w, [](W& r) { r.verRefinementDepth = 2; }, kUnequal),
      changed<W>("WaveletAdaptation_etres", w, [](W& r) { r.etres = 1e-6; }, kUnequal),
      changed<W>("WaveletAdaptation_epsilon", w, [](W& r) { r.epsilon = 0.5; }, kUnequal),
      changed<S>("SWAdaptation_maxRefinementLevel", sw, [](S& r) { r.maxRefinementLevel = 4; }, kUnequal),
      changed<S>("SWAdaptation_includeTol", sw, [](S& r) { r.includeTol = 0.1; }, kUnequal),
      changed<A>("Adaptation_adaptType", a, [](A& r) { r.adaptType = A::SWITCHING_FUNCTION; }, kUnequal),
      changed<A>("Adaptation_adaptWave", a, [](A& r) { r.adaptWave.verRefinementDepth = 3; }, kUnequal),
      changed<A>("Adaptation_swAdapt", a, [](A& r) { r.swAdapt.includeTol = 0.5; }, kUnequal),
      changed<A>("Adaptation_maxAdaptSteps", a, [](A& r) { r.maxAdaptSteps = 0; }, kUnequal),
      copied<G>("ParameterGrid_copy", g, kEqual),
      changed<G>("ParameterGrid_numIntervals", g, [](G& r) { r.numIntervals = 3; }, kUnequal),
      changed<G>("ParameterGrid_pcresolution", g, [](G& r) { r.pcresolution = 2; }, kUnequal),
      changed<G>("ParameterGrid_timePoints", g, [](G& r) { r.timePoints[1] = 0.25; }, kUnequal),
      changed<G>("ParameterGrid_values", g, [](G& r) { r.values.pop_back(); }, kUnequal),
      changed<G>("ParameterGrid_lowerBounds", g, [](G& r) { r.lowerBounds[2] = -1.0; }, kUnequal),
      changed<G>("ParameterGrid_upperBounds", g, [](G& r) { r.upperBounds[0] = 6.0; }, kUnequal),
      changed<G>("ParameterGrid_duration", g, [](G& r) { r.duration = 3.0; }, kUnequal),
      changed<G>("ParameterGrid_hasFreeDuration", g, [](G& r) { r.hasFreeDuration = true; }, kUnequal),
      changed<G>("ParameterGrid_approximationType", g, [](G& r) { r.approximationType = G::PIECEWISE_CONSTANT; }, kUnequal),
      changed<G>("ParameterGrid_adapt", g, [](G& r) { r.adapt.adaptWave.etres = 1.0; }, kUnequal),
      copied<G>("ParameterGrid_NaNValue_unequalToItself", nanValue, kUnequal),
      copied<P>("Parameter_copy", p, kEqual),
      changed<P>("Parameter_name", p, [](P& r) { r.name = "v"; }, kUnequal),
      changed<P>("Parameter_lowerBound", p, [](P& r) { r.lowerBound = -3.0; }, kUnequal),
      changed<P>("Parameter_upperBound", p, [](P& r) { r.upperBound = 3.0; }, kUnequal),
      changed<P>("Parameter_value", p, [](P& r) { r.value = 0.0; }, kUnequal),
      changed<P>("Parameter_grids", p, [](P& r) { r.grids[1].values = {1.0}; }, kUnequal),
      changed<P>("Parameter_gridsReordered", p, [](P& r) { std::swap(r.grids[0], r.grids[1]); }, kUnequal),
      changed<P>("Parameter_paramType", p, [](P& r) { r.paramType = P::TIME_INVARIANT; }, kUnequal),
      changed<P>("Parameter_sensType", p, [](P& r) { r.sensType = P::NO; }, kUnequal),
      changed<P>("Parameter_lowerScaling_ignored", p, [](P& r) { r.lowerScaling = 7.0; }, kEqual),
      changed<P>("Parameter_upperScaling_ignored", p, [](P& r) { r.upperScaling = 7.0; }, kEqual),
      copied<C>("Constraint_copy", c, kEqual),
      changed<C>("Constraint_name", c, [](C& r) { r.name = "y"; }, kUnequal),
      changed<C>("Constraint_lowerBound", c, [](C& r) { r.lowerBound = -1.0; }, kUnequal),
      changed<C>("Constraint_upperBound", c, [](C& r) { r.upperBound = 2.0; }, kUnequal),
      changed<C>("Constraint_timePoint", c, [](C& r) { r.timePoint = 0.75; }, kUnequal),
      changed<C>("Constraint_lagrangeMultiplier", c, [](C& r) { r.lagrangeMultiplier = 1.0; }, kUnequal),
      changed<C>("Constraint_type", c, [](C& r) { r.type = C::PATH; }, kUnequal),
      changed<C>("Constraint_lowerScaling_ignored", c, [](C& r) { r.lowerScaling = 2.0; }, kEqual),
      changed<C>("Constraint_upperScaling_ignored", c, [](C& r) { r.upperScaling = 2.0; }, kEqual),
      changed<C>("Constraint_lagrangeMultiplierVector_ignored", c, [](C& r) { r.lagrangeMultiplierVector = {1.0, 2.0}; }, kEqual),
      changed<C>("Constraint_excludeZero_ignored", c, [](C& r) { r.excludeZero = true; }, kEqual),
      changed<C>("Constraint_negativeZeroTimePoint_equal", C("x", C::POINT), [](C& r) { r.timePoint = -0.0; }, kEqual),
      copied<C>("Constraint_NaNBound_unequalToItself", nanBound, kUnequal),
      changed<E>("Eso_model", e, [](E& r) { r.model = "other.so"; }, kUnequal),
      changed<E>("Eso_type", e, [](E& r) { r.type = E::FMI; }, kUnequal),
      changed<E>("Eso_initialModel_ignored", e, [](E& r) { r.initialModel.clear(); }, kEqual),
      changed<E>("Eso_relativeFmuTolerance_ignored", e, [](E& r) { r.relativeFmuTolerance = 1e-4; }, kEqual),
      changed<IS>("IntegratorStage_duration", is, [](IS& r) { r.duration.value = 11.0; }, kUnequal),
      changed<IS>("IntegratorStage_parameters", is, [](IS& r) { r.parameters[1].value = 1.0; }, kUnequal),
      changed<IS>("IntegratorStage_parametersReordered", is, [](IS& r) { std::swap(r.parameters[0], r.parameters[1]); }, kUnequal),
      changed<IS>("IntegratorStage_parameterAppended", is, [](IS& r) { r.parameters.push_back(parameter("w")); }, kUnequal),
      changed<IS>("IntegratorStage_parameterScaling_ignored", is, [](IS& r) { r.parameters[0].upperScaling = 3.0; }, kEqual),
      changed<IS>("IntegratorStage_plotGridResolution_ignored", is, [](IS& r) { r.plotGridResolution = 5; }, kEqual),
      changed<IS>("IntegratorStage_explicitPlotGrid_ignored", is, [](IS& r) { r.explicitPlotGrid = {0.3}; }, kEqual),
      changed<OS>("OptimizerStage_objective", os, [](OS& r) { r.objective.upperBound = 5.0; }, kUnequal),
      changed<OS>("OptimizerStage_constraints", os, [](OS& r) { r.constraints[1].timePoint = 1.0; }, kUnequal),
      changed<OS>("OptimizerStage_constraintsReordered", os, [](OS& r) { std::swap(r.constraints[0], r.constraints[1]); }, kUnequal),
      changed<OS>("OptimizerStage_maxStructureSteps", os, [](OS& r) { r.structureDetection.maxStructureSteps = 0; }, kUnequal),
      changed<OS>("OptimizerStage_createContinuousGrids_ignored", os, [](OS& r) { r.structureDetection.createContinuousGrids = true; }, kEqual),
      changed<OS>("OptimizerStage_customObjective_ignored", os, [](OS& r) { r.customObjectiveInformation.penaltyFactor = 2.0; r.customObjectiveInformation.surrogatePenaltyFunctionList.resize(1); }, kEqual),
      changed<SD>("StructureDetection_maxStructureSteps", sd, [](SD& r) { r.maxStructureSteps = 1; }, kUnequal),
      changed<SD>("StructureDetection_createContinuousGrids_ignored", sd, [](SD& r) { r.createContinuousGrids = true; }, kEqual),
      copied<St>("Stage_copy", st, kEqual),
      changed<St>("Stage_treatObjective", st, [](St& r) { r.treatObjective = false; }, kUnequal),
      changed<St>("Stage_fullStateMapping", st, [](St& r) { r.mapping.fullStateMapping = true; }, kUnequal),
      changed<St>("Stage_stateNameMappingValue", st, [](St& r) { r.mapping.stateNameMapping["x"] = "x3"; }, kUnequal),
      changed<St>("Stage_stateNameMappingKey", st, [](St& r) { r.mapping.stateNameMapping = {{"y", "x2"}}; }, kUnequal),
      changed<St>("Stage_eso", st, [](St& r) { r.eso.type = EsoInput::MAVO2; }, kUnequal),
      changed<St>("Stage_integrator", st, [](St& r) { r.integrator.parameters.pop_back(); }, kUnequal),
      changed<St>("Stage_optimizer", st, [](St& r) { r.optimizer.objective.name = "time"; }, kUnequal),
      changed<St>("Stage_esoPtr_ignored", st, [](St& r) { r.esoPtr = model(); }, kEqual),
      changed<St>("Stage_initialModel_ignored", st, [](St& r) { r.eso.initialModel = "init.so"; }, kEqual),
      changed<Cb>("Callback_logFullOutput", cb, [](Cb& r) { r.logFullOutput = true; }, kUnequal),
      changed<Cb>("Callback_path", cb, [](Cb& r) { r.path = "elsewhere"; }, kUnequal),
  };
}

// ---- filled output records ------------------------------------------------

FirstSensitivityOutput sensitivity() {
  // The FirstSensitivity rows remap a column, add a row key and change a value, so each of the
  // three members starts non-empty.
  FirstSensitivityOutput s;
  // Keys 0 and 3 map to columns 0 and 1. The remap row gives key 3 column 0, so the two maps then
  // differ in a value while keeping the same keys.
  s.mapParamsCols = {{0, 0}, {3, 1}};
  s.mapConstrRows = {{"x", 0}};
  s.values = {{1.0, 2.0}};
  return s;
}

UserOutput::ConstraintOutput constraintOutput(const std::string& name) {
  UserOutput::ConstraintOutput c;
  c.name = name;
  c.lowerBound = 0.0;
  // One grid whose lists hold two entries each. Constraint_grids changes
  // grids[0].lagrangeMultiplier[1], which needs at least two multipliers.
  c.grids = {{{0.0, 1.0}, {0.5, 0.7}, {0.0, 0.1}}};
  // POINT differs from the default PATH, so both the Constraint_type row's ENDPOINT and the
  // Optimizer_globalConstraints row's PATH are real changes.
  c.type = UserOutput::ConstraintOutput::POINT;
  return c;
}

ParameterGridOutput gridOutput() {
  ParameterGridOutput g;
  g.numIntervals = 2;
  g.timePoints = {0.0, 0.5, 1.0};
  g.values = {1.0, 2.0};
  g.lowerBounds = {0.0, 0.0};
  g.upperBounds = {3.0, 3.0};
  // The multipliers are filled so that replacing or clearing them, in the rows expected equal, is
  // a real change the operator must skip.
  g.lagrangeMultiplier = {0.0, 0.1};
  g.duration = 2.0;
  // One sensitivity is present so that ParameterGrid_firstSensitivities has a map to clear.
  g.firstSensitivities = {sensitivity()};
  return g;
}

ParameterOutput parameterOutput(const std::string& name) {
  ParameterOutput p;
  p.name = name;
  p.value = 1.5;
  p.grids = {gridOutput()};
  return p;
}

IntegratorStageOutput integratorStageOutput() {
  IntegratorStageOutput s;
  // durations, parameters, states and adjoints are all non-empty, so each IntegratorStage row has
  // an element to change, swap or clear.
  s.durations = {parameterOutput("duration")};
  s.parameters = {parameterOutput("u"), parameterOutput("k")};
  // The state is written in the same braced shape as s and sg in outputCases: a name, an index and
  // a two-list grid.
  s.states = {{"x", 0, {{0.0, 1.0}, {2.0, 3.0}}}};
  s.adjoints = {{{0.0, 1.0}, {0.1, 0.0}}};
  s.adjoints2ndOrder = {{0.0}, {0.5}};
  return s;
}

OptimizerStageOutput optimizerStageOutput() {
  OptimizerStageOutput s;
  s.objective = constraintOutput("cost");
  // The custom objective is written in the same shape as co in outputCases, so the
  // customObjectives row can change its value from 0.25 to 1.0.
  s.customObjectives = {{"penalty", 0.25, sensitivity()}};
  // Two nonlinear constraints with different names, so swapping them gives a different sequence
  // and popping one shortens it.
  s.nonlinearConstraints = {constraintOutput("x"), constraintOutput("y")};
  s.linearConstraints = {constraintOutput("z")};
  return s;
}

StageOutput stageOutput() {
  StageOutput s;
  // One mapping entry, which the Stage_mapping row clears.
  s.mapping.stateNameMapping = {{"x", "x"}};
  s.eso.model = "libcar.so";
  s.integrator = integratorStageOutput();
  s.optimizer = optimizerStageOutput();
  return s;
}

SecondOrderOutput secondOrder() {
  SecondOrderOutput s;
  s.indicesHessian = {{"u", 0}};
  s.values = {{1.0}};
  // constParamHessian is filled so that clearing it, which the operator must skip, is a real
  // change.
  s.constParamHessian = {{2.0}};
  s.compositeAdjoints = {{3.0}};
  return s;
}

OptimizerOutput optimizerOutput() {
  OptimizerOutput o;
  // The type and result flag move off the SNOPT and FAILED defaults, so the rows setting SLSQP,
  // NOT_OPTIMAL or INFEASIBLE change a non-default value.
  o.type = OptimizerOutput::IPOPT;
  o.resultFlag = OptimizerOutput::OK;
  o.globalConstraints = {constraintOutput("g")};
  o.linearConstraints = {constraintOutput("l")};
  // A non-zero objVal, so the rows that change it to -3.0 or 7.0 and expect equality alter a set
  // value.
  o.objVal = 3.0;
  o.secondOrder = secondOrder();
  return o;
}

Output output() {
  Output o;
  o.stages = {stageOutput()};
  o.solutionTime = 0.5;
  o.optimizerOutput = optimizerOutput();
  // earlier is copied before solutionHistory is assigned, so its own history is empty and the
  // nesting stops after one level.
  Output earlier = o;
  o.solutionHistory = {earlier};
  return o;
}

// The helpers above build the larger bases. Only the small aggregates cg, sg, s, m and e are
// written out as braced lists here.
std::vector<EqualityCase> outputCases() {
  using FS = FirstSensitivityOutput;
  using CG = ConstraintGridOutput;
  using C = UserOutput::ConstraintOutput;
  using CO = CustomObjectiveOutput;
  using G = ParameterGridOutput;
  using P = ParameterOutput;
  using SG = StateGridOutput;
  using S = StateOutput;
  using IS = IntegratorStageOutput;
  using OS = OptimizerStageOutput;
  using M = MappingOutput;
  using E = EsoOutput;
  using St = StageOutput;
  using I = IntegratorOutput;
  using SO = SecondOrderOutput;
  using O = OptimizerOutput;
  using Out = Output;
  const FS fs = sensitivity();
  const CG cg = {{0.0, 1.0}, {2.0, 3.0}, {0.1, 0.2}};
  const C c = constraintOutput("x");
  const CO co = {"penalty", 0.25, sensitivity()};
  const G g = gridOutput();
  const P p = parameterOutput("u");
  const SG sg = {{0.0, 1.0}, {2.0, 3.0}};
  const S s = {"x", 0, sg};
  const IS is = integratorStageOutput();
  const OS os = optimizerStageOutput();
  const M m = {false, {{"x", "x"}}};
  const E e = {"libcar.so", E::MAVO, 0.0};
  const St st = stageOutput();
  // i keeps the defaults LUMO and ZEROTH, so the IDAS and SECOND_REVERSE rows change each member
  // from its default.
  const I i;
  const SO so = secondOrder();
  const O o = optimizerOutput();
  const Out out = output();
  // Here the NaN goes into upperBound, while the input table puts it in lowerBound, so across the
  // two tables each bound holds a NaN once.
  C nanBound = c;
  nanBound.upperBound = kNaN;

  // Parameter_value sets NaN and expects inequality. The gridMultiplier and parameterMultiplier
  // rows expect multipliers to be skipped even inside nested records.
  // Output_solutionHistoryElement and Output_historyObjVal_ignored expect history entries to be
  // compared by the same rules as the outer Output, so objVal is skipped there too.
  return {
      changed<FS>("FirstSensitivity_mapParamsColsRemapped", fs, [](FS& r) { r.mapParamsCols[3] = 0; }, kUnequal),
      changed<FS>("FirstSensitivity_mapConstrRows", fs, [](FS& r) { r.mapConstrRows["y"] = 1; }, kUnequal),
      changed<FS>("FirstSensitivity_values", fs, [](FS& r) { r.values[0][1] = 2.5; }, kUnequal),
      changed<CG>("ConstraintGrid_timePoints", cg, [](CG& r) { r.timePoints[1] = 0.9; }, kUnequal),
      changed<CG>("ConstraintGrid_values", cg, [](CG& r) { r.values[0] = 0.0; }, kUnequal),
      changed<CG>("ConstraintGrid_lagrangeMultiplier", cg, [](CG& r) { r.lagrangeMultiplier.clear(); }, kUnequal),
      copied<C>("Constraint_copy", c, kEqual),
      changed<C>("Constraint_name", c, [](C& r) { r.name = "y"; }, kUnequal),
      changed<C>("Constraint_lowerBound", c, [](C& r) { r.lowerBound = -1e300; }, kUnequal),
      changed<C>("Constraint_upperBound", c, [](C& r) { r.upperBound = 1.0; }, kUnequal),
      changed<C>("Constraint_grids", c, [](C& r) { r.grids[0].lagrangeMultiplier[1] = 0.2; }, kUnequal),
      changed<C>("Constraint_type", c, [](C& r) { r.type = C::ENDPOINT; }, kUnequal),
      changed<C>("Constraint_lowerScaling_ignored", c, [](C& r) { r.lowerScaling = 4.0; }, kEqual),
      changed<C>("Constraint_upperScaling_ignored", c, [](C& r) { r.upperScaling = 4.0; }, kEqual),
      copied<C>("Constraint_NaNBound_unequalToItself", nanBound, kUnequal),
      changed<CO>("CustomObjective_name", co, [](CO& r) { r.name = "other"; }, kUnequal),
      changed<CO>("CustomObjective_value", co, [](CO& r) { r.value = 0.5; }, kUnequal),
      changed<CO>("CustomObjective_firstSensitivity", co, [](CO& r) { r.firstSensitivity.values.clear(); }, kUnequal),
      copied<G>("ParameterGrid_copy", g, kEqual),
      changed<G>("ParameterGrid_numIntervals", g, [](G& r) { r.numIntervals = 1; }, kUnequal),
      changed<G>("ParameterGrid_timePoints", g, [](G& r) { r.timePoints[1] = 0.4; }, kUnequal),
      changed<G>("ParameterGrid_values", g, [](G& r) { r.values[1] = 2.5; }, kUnequal),
      changed<G>("ParameterGrid_lowerBounds", g, [](G& r) { r.lowerBounds[0] = 1.0; }, kUnequal),
      changed<G>("ParameterGrid_upperBounds", g, [](G& r) { r.upperBounds[1] = 4.0; }, kUnequal),
      changed<G>("ParameterGrid_isFixed", g, [](G& r) { r.isFixed = true; }, kUnequal),
      changed<G>("ParameterGrid_duration", g, [](G& r) { r.duration = 1.0; }, kUnequal),
      changed<G>("ParameterGrid_hasFreeDuration", g, [](G& r) { r.hasFreeDuration = true; }, kUnequal),
      changed<G>("ParameterGrid_approximationType", g, [](G& r) { r.approximationType = G::PIECEWISE_LINEAR; }, kUnequal),
      changed<G>("ParameterGrid_firstSensitivities", g, [](G& r) { r.firstSensitivities[0].mapConstrRows.clear(); }, kUnequal),
      changed<G>("ParameterGrid_lagrangeMultiplier_ignored", g, [](G& r) { r.lagrangeMultiplier = {9.0}; }, kEqual),
      changed<P>("Parameter_name", p, [](P& r) { r.name = "v"; }, kUnequal),
      changed<P>("Parameter_isOptimizationParameter", p, [](P& r) { r.isOptimizationParameter = false; }, kUnequal),
      changed<P>("Parameter_lowerBound", p, [](P& r) { r.lowerBound = 0.0; }, kUnequal),
      changed<P>("Parameter_upperBound", p, [](P& r) { r.upperBound = 0.0; }, kUnequal),
      changed<P>("Parameter_value", p, [](P& r) { r.value = kNaN; }, kUnequal),
      changed<P>("Parameter_grids", p, [](P& r) { r.grids.push_back(gridOutput()); }, kUnequal),
      changed<P>("Parameter_paramType", p, [](P& r) { r.paramType = P::DURATION; }, kUnequal),
      changed<P>("Parameter_sensType", p, [](P& r) { r.sensType = P::FRACTIONAL; }, kUnequal),
      changed<P>("Parameter_lowerScaling_ignored", p, [](P& r) { r.lowerScaling = 1.0; }, kEqual),
      changed<P>("Parameter_upperScaling_ignored", p, [](P& r) { r.upperScaling = 1.0; }, kEqual),
      changed<P>("Parameter_lagrangeMultiplier_ignored", p, [](P& r) { r.lagrangeMultiplier = 0.3; }, kEqual),
      changed<P>("Parameter_gridMultiplier_ignored", p, [](P& r) { r.grids[0].lagrangeMultiplier.clear(); }, kEqual),
      changed<SG>("StateGrid_timePoints", sg, [](SG& r) { r.timePoints.push_back(2.0); }, kUnequal),
      changed<SG>("StateGrid_values", sg, [](SG& r) { r.values[0] = -2.0; }, kUnequal),
      changed<S>("State_name", s, [](S& r) { r.name = "y"; }, kUnequal),
      changed<S>("State_esoIndex", s, [](S& r) { r.esoIndex = 1; }, kUnequal),
      changed<S>("State_grid", s, [](S& r) { r.grid.values[1] = 0.0; }, kUnequal),
      copied<IS>("IntegratorStage_copy", is, kEqual),
      changed<IS>("IntegratorStage_durations", is, [](IS& r) { r.durations[0].value = 2.0; }, kUnequal),
      changed<IS>("IntegratorStage_parameters", is, [](IS& r) { r.parameters[1].name = "q"; }, kUnequal),
      changed<IS>("IntegratorStage_parametersReordered", is, [](IS& r) { std::swap(r.parameters[0], r.parameters[1]); }, kUnequal),
      changed<IS>("IntegratorStage_states", is, [](IS& r) { r.states[0].esoIndex = 2; }, kUnequal),
      changed<IS>("IntegratorStage_adjoints", is, [](IS& r) { r.adjoints[0].values[0] = 0.2; }, kUnequal),
      changed<IS>("IntegratorStage_adjoints2ndOrder", is, [](IS& r) { r.adjoints2ndOrder.values.clear(); }, kUnequal),
      changed<IS>("IntegratorStage_parameterMultiplier_ignored", is, [](IS& r) { r.parameters[0].lagrangeMultiplier = 1.0; }, kEqual),
      changed<OS>("OptimizerStage_objective", os, [](OS& r) { r.objective.name = "time"; }, kUnequal),
      changed<OS>("OptimizerStage_customObjectives", os, [](OS& r) { r.customObjectives[0].value = 1.0; }, kUnequal),
      changed<OS>("OptimizerStage_nonlinearConstraints", os, [](OS& r) { std::swap(r.nonlinearConstraints[0], r.nonlinearConstraints[1]); }, kUnequal),
      changed<OS>("OptimizerStage_linearConstraints", os, [](OS& r) { r.linearConstraints.clear(); }, kUnequal),
      changed<OS>("OptimizerStage_objectiveScaling_ignored", os, [](OS& r) { r.objective.upperScaling = 1.0; }, kEqual),
      changed<M>("Mapping_fullStateMapping", m, [](M& r) { r.fullStateMapping = true; }, kUnequal),
      changed<M>("Mapping_stateNameMapping", m, [](M& r) { r.stateNameMapping["x"] = "y"; }, kUnequal),
      changed<E>("Eso_model", e, [](E& r) { r.model = "tank.fmu"; }, kUnequal),
      changed<E>("Eso_type", e, [](E& r) { r.type = E::FMI; }, kUnequal),
      changed<E>("Eso_relativeFmuTolerance_ignored", e, [](E& r) { r.relativeFmuTolerance = 1e-6; }, kEqual),
      copied<St>("Stage_copy", st, kEqual),
      changed<St>("Stage_treatObjective", st, [](St& r) { r.treatObjective = false; }, kUnequal),
      changed<St>("Stage_mapping", st, [](St& r) { r.mapping.stateNameMapping.clear(); }, kUnequal),
      changed<St>("Stage_eso", st, [](St& r) { r.eso.type = E::MAVO2; }, kUnequal),
      changed<St>("Stage_integrator", st, [](St& r) { r.integrator.states.clear(); }, kUnequal),
      changed<St>("Stage_optimizer", st, [](St& r) { r.optimizer.nonlinearConstraints.pop_back(); }, kUnequal),
      changed<St>("Stage_esoPtr_ignored", st, [](St& r) { r.esoPtr = model(); }, kEqual),
      changed<St>("Stage_stageGrid_ignored", st, [](St& r) { r.stageGrid = {0.0, 0.5, 1.0}; }, kEqual),
      changed<St>("Stage_relativeFmuTolerance_ignored", st, [](St& r) { r.eso.relativeFmuTolerance = 0.1; }, kEqual),
      changed<I>("Integrator_type", i, [](I& r) { r.type = I::IDAS; }, kUnequal),
      changed<I>("Integrator_order", i, [](I& r) { r.order = I::SECOND_REVERSE; }, kUnequal),
      changed<SO>("SecondOrder_indicesHessian", so, [](SO& r) { r.indicesHessian["u"] = 1; }, kUnequal),
      changed<SO>("SecondOrder_values", so, [](SO& r) { r.values[0].push_back(0.0); }, kUnequal),
      changed<SO>("SecondOrder_compositeAdjoints", so, [](SO& r) { r.compositeAdjoints.push_back({}); }, kUnequal),
      changed<SO>("SecondOrder_constParamHessian_ignored", so, [](SO& r) { r.constParamHessian.clear(); }, kEqual),
      changed<O>("Optimizer_type", o, [](O& r) { r.type = O::SLSQP; }, kUnequal),
      changed<O>("Optimizer_resultFlag", o, [](O& r) { r.resultFlag = O::NOT_OPTIMAL; }, kUnequal),
      changed<O>("Optimizer_globalConstraints", o, [](O& r) { r.globalConstraints[0].type = C::PATH; }, kUnequal),
      changed<O>("Optimizer_linearConstraints", o, [](O& r) { r.linearConstraints.push_back(constraintOutput("m")); }, kUnequal),
      changed<O>("Optimizer_secondOrder", o, [](O& r) { r.secondOrder.values[0][0] = 1.5; }, kUnequal),
      changed<O>("Optimizer_objVal_ignored", o, [](O& r) { r.objVal = -3.0; }, kEqual),
      changed<O>("Optimizer_intermConstrVio_ignored", o, [](O& r) { r.intermConstrVio = 0.1; }, kEqual),
      copied<Out>("Output_copy", out, kEqual),
      changed<Out>("Output_stages", out, [](Out& r) { r.stages[0].treatObjective = false; }, kUnequal),
      changed<Out>("Output_totalEndTimeLowerBound", out, [](Out& r) { r.totalEndTimeLowerBound = 0.0; }, kUnequal),
      changed<Out>("Output_totalEndTimeUpperBound", out, [](Out& r) { r.totalEndTimeUpperBound = 5.0; }, kUnequal),
      changed<Out>("Output_runningMode", out, [](Out& r) { r.runningMode = Out::SIMULATION; }, kUnequal),
      changed<Out>("Output_integratorType", out, [](Out& r) { r.integratorOutput.type = I::LIMEX; }, kUnequal),
      changed<Out>("Output_integrationOrder", out, [](Out& r) { r.integratorOutput.order = I::FIRST_REVERSE; }, kUnequal),
      changed<Out>("Output_optimizerOutput", out, [](Out& r) { r.optimizerOutput.resultFlag = O::INFEASIBLE; }, kUnequal),
      changed<Out>("Output_solutionHistoryLength", out, [](Out& r) { r.solutionHistory.push_back(Out()); }, kUnequal),
      changed<Out>("Output_solutionHistoryElement", out, [](Out& r) { r.solutionHistory[0].runningMode = Out::MULTIPLE_SHOOTING; }, kUnequal),
      changed<Out>("Output_historyObjVal_ignored", out, [](Out& r) { r.solutionHistory[0].optimizerOutput.objVal = 7.0; }, kEqual),
      changed<Out>("Output_solutionTime_ignored", out, [](Out& r) { r.solutionTime = 12.0; }, kEqual),
      changed<Out>("Output_finalIntegration_ignored", out, [](Out& r) { r.finalIntegration = false; }, kEqual),
  };
}

// Two fixtures over the same row type, so input and output cases form separate suites and the same
// row name, such as Constraint_copy, can appear in both.
class InputRecordEquality : public ::testing::TestWithParam<EqualityCase> {};
class OutputRecordEquality : public ::testing::TestWithParam<EqualityCase> {};

// Both directions are checked against one expectation, so an asymmetric operator fails even when
// one direction is right.
void expectComparison(const EqualityCase& testCase) {
  const auto [forward, backward] = testCase.compare();
  EXPECT_EQ(forward, testCase.expectEqual);
  EXPECT_EQ(backward, testCase.expectEqual);
}

TEST_P(InputRecordEquality, ComparesExactlyTheRecordsMembers) { expectComparison(GetParam()); }
TEST_P(OutputRecordEquality, ComparesExactlyTheRecordsMembers) { expectComparison(GetParam()); }

// Each row's name becomes its test name. gtest accepts only letters, digits and underscores in
// such names and refuses duplicates within a suite, so row names must keep to that.
std::string caseName(const ::testing::TestParamInfo<EqualityCase>& info) {
  return info.param.name;
}

// ValuesIn turns each vector into one test per row.
INSTANTIATE_TEST_SUITE_P(Records, InputRecordEquality, ::testing::ValuesIn(inputCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Records, OutputRecordEquality, ::testing::ValuesIn(outputCases()),
                         caseName);

// The != that the headers offer is the negation of the exported ==.
TEST(RecordInequality, IsTheNegationOfEquality) {
  // The check runs on one input record and one output record. Each pair is first compared as equal
  // copies and then after one compared member changes.
  ConstraintInput a("x", ConstraintInput::PATH);
  ConstraintInput b = a;
  EXPECT_FALSE(a != b);
  // upperBound is a compared member, as the Constraint_upperBound rows show, so after this change
  // != must hold.
  b.upperBound = 0.0;
  EXPECT_TRUE(a != b);
  Output first;
  Output second;
  EXPECT_FALSE(first != second);
  // runningMode is a compared member, as Output_runningMode shows, so two default Outputs that
  // differ only here must make != true.
  second.runningMode = Output::SIMULATION;
  EXPECT_TRUE(first != second);
}

}  // namespace
