/*
 * Adds penalty terms, built by functions on a had::ADGraph, to a stage objective J and to its
 * gradient. Control penalties read the values of control grids as graph leaves, and a reverse
 * sweep carries their adjoints straight into the decision variables. State penalties read the
 * values of states at stage-grid points; their adjoints are mapped onto constraint rows that
 * record those values and multiplied by the constraint Jacobian (row times J) to reach the
 * decision variables. Install the functions with the setters first; evaluate, the gradient methods
 * and getOutputs then build a fresh graph per term and call.
 */
#include "metadata/optimizer/CustomObjective.hpp"

#include <stdexcept>
#include <utility>

#include "core/CsTripletMatrix.hpp"
#include "metadata/integrator/IntegratorSingleStageMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "metadata/optimizer/JacobianBlocks.hpp"
#include "model/GenericEso.hpp"

namespace {

using GridKey = std::pair<std::string, unsigned>;
using GridParameters = std::map<GridKey, std::vector<std::shared_ptr<Parameter>>>;

// Makes `graph` the active graph while the object lives and clears the
// pointer on every exit, also when a penalty function throws.
class ActiveGraphScope {
 public:
  // Sets the library-global active graph, so AReal values created by a penalty function record
  // onto this graph.
  explicit ActiveGraphScope(had::ADGraph& graph) { had::activeADGraph = &graph; }
  ActiveGraphScope(const ActiveGraphScope&) = delete;
  ActiveGraphScope& operator=(const ActiveGraphScope&) = delete;
  // Runs during stack unwinding too, so a throwing penalty function does not leave the global
  // pointing at a destroyed local graph.
  ~ActiveGraphScope() { had::activeADGraph = nullptr; }
};

const Control& findControl(IntegratorSingleStageMetaData& stage, const std::string& name) {
  // A name the model lacks yields an index that no control carries, so the lookup ends in the
  // throw below.
  const int esoIndex = stage.getGenericEso()->getVariableIndex(name);
  for (const Control& control : stage.getControls())
    if (control.getEsoIndex() == esoIndex)
      return control;
  throw MetaDataException("the penalty requests the grid values of '" + name +
                          "', which is no control of the stage; penalties take control "
                          "parameterizations only.");
}

// One leaf per grid value of every requested grid (a repeated request adds
// nothing) and the grid's parameters in the same order.
void buildPenaltyInputs(const std::vector<PenaltyRequest>& requests,
                        IntegratorSingleStageMetaData& stage, PenaltyInputs& inputs,
                        GridParameters& parameters) {
  // Inputs are keyed by (control name, grid index), so two requests for the same grid share one
  // set of leaves.
  for (const PenaltyRequest& request : requests) {
    const GridKey key(std::get<0>(request), std::get<1>(request));
    if (inputs.count(key) != 0)
      continue;
    const Control& control = findControl(stage, key.first);
    std::vector<had::AReal> leaves;
    // Leaf i and parameter i below must describe the same grid value; addPenaltyAdjoints pairs
    // them by position.
    for (double value : control.getGridParameterValues(key.second))
      leaves.emplace_back(value);
    control.getGridParameters(parameters[key], key.second);
    inputs.emplace(key, std::move(leaves));
  }
}

// One leaf per requested stage-grid index of each state, in request order;
// a later request for the same state replaces an earlier one. An index past
// the stage grid raises std::out_of_range.
StatePenaltyInputs buildStatePenaltyInputs(const std::vector<StatePenaltyRequest>& requests,
                                           IntegratorSingleStageMetaData& stage) {
  // States are visited in stage output order; a request naming no state output adds no entry, and
  // the penalty function sees no inputs for it.
  StatePenaltyInputs inputs;
  for (const TevoOutput::StateOutput& state : stage.getStatesOutput()) {
    for (const StatePenaltyRequest& request : requests) {
      if (request.first != state.name)
        continue;
      std::vector<had::AReal> leaves;
      for (unsigned index : request.second)
        leaves.emplace_back(state.grid.values.at(index));
      // Overwrites, so only the last request for a name keeps its leaves; requestHeld picks that
      // same request so the positions line up.
      inputs[state.name] = std::move(leaves);
    }
  }
  return inputs;
}

// The request whose leaves the inputs hold for `name` (the last one).
const StatePenaltyRequest* requestHeld(const std::vector<StatePenaltyRequest>& requests,
                                       const std::string& name) {
  // Keeps the last match rather than stopping at the first, mirroring the overwrite in
  // buildStatePenaltyInputs.
  const StatePenaltyRequest* held = nullptr;
  for (const StatePenaltyRequest& request : requests)
    if (request.first == name)
      held = &request;
  return held;
}

// out[target[k]] += adjoint of the leaf of decision variable k's grid value.
void addPenaltyAdjoints(const had::ADGraph& graph, const PenaltyInputs& inputs,
                        const GridParameters& parameters, const std::vector<int>& target,
                        double* out) {
  for (const auto& entry : parameters) {
    const std::vector<had::AReal>& leaves = inputs.at(entry.first);
    // Stops at the shorter of the two lists, so a grid whose values and parameters differ in count
    // contributes only the common prefix.
    for (std::size_t i = 0; i < entry.second.size() && i < leaves.size(); ++i) {
      const Parameter& p = *entry.second[i];
      if (!p.getIsDecisionVariable())
        continue;
      const int k = p.getDecisionVariableIndex();
      // Decision variables outside `target`, or mapped to -1 (not active in the output layout),
      // receive nothing.
      if (k < 0 || static_cast<std::size_t>(k) >= target.size() || target[k] < 0)
        continue;
      // The adjoint already includes the seed factor set in sweepPenalty.
      out[target[k]] += graph.adjoint(leaves[i].node);
    }
  }
}

// a[r] = dS/d(value recorded for row r), seeded and swept.
std::vector<double> addStatePenaltyAdjoints(const had::ADGraph& graph,
                                            const StatePenaltyInputs& inputs,
                                            const std::vector<StatePenaltyRequest>& requests,
                                            const std::vector<ConstraintRowDescriptor>& rows) {
  std::vector<double> a(rows.size(), 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const ConstraintRowDescriptor& row = rows[r];
    const auto found = inputs.find(row.variableName);
    const StatePenaltyRequest* request = requestHeld(requests, row.variableName);
    // A row whose variable was not requested, or whose stored leaves do not match the held request
    // in count, gets a zero weight.
    if (found == inputs.end() || request == nullptr || row.timePointIndex < 0 ||
        found->second.size() != request->second.size())
      continue;
    // If the request lists the row's time point twice, both leaves' adjoints are summed into the
    // same row, which is the chain rule for a value used twice.
    for (std::size_t i = 0; i < request->second.size(); ++i)
      if (request->second[i] == static_cast<unsigned>(row.timePointIndex))
        a[r] += graph.adjoint(found->second[i].node);
  }
  return a;
}

// out[target[c]] += sum_r a[r] * J(r, c): the row vector a times J.
void addRowTimesJacobian(const std::vector<double>& a, const CsTripletMatrix& J,
                         const std::vector<int>& target, double* out) {
  const cs_di* m = J.matrix;
  // A matrix without values (structure only) contributes nothing.
  if (m == nullptr || m->x == nullptr)
    return;
  for (int k = 0; k < m->nz; ++k) {
    // In triplet form p holds the column of entry k, not column pointers; entries repeated at one
    // (r, c) simply add. Example: a = [0, 2], entry (1, 3) = 0.5 and target[3] = 3 give out[3] +=
    // 1.0.
    const int r = m->i[k], c = m->p[k];
    if (r < 0 || static_cast<std::size_t>(r) >= a.size() || c < 0 ||
        static_cast<std::size_t>(c) >= target.size() || target[c] < 0)
      continue;
    out[target[c]] += a[r] * m->x[k];
  }
}

// Used when the gradient is indexed directly by decision variable: column k lands at position k.
std::vector<int> identityTarget(unsigned size) {
  std::vector<int> target(size);
  for (unsigned k = 0; k < size; ++k)
    target[k] = static_cast<int>(k);
  return target;
}

}  // namespace

// ------------------------------------------------------------- installing

void CustomObjective::setSurrogatePenaltyFunction(double objectiveFactor, double factor,
                                                  const std::vector<PenaltyRequest>& requests,
                                                  PenaltyFunction function) {
  // Both penalty setters write this factor, so the one called last decides how J is scaled.
  originalObjectiveFactor = objectiveFactor;
  penaltyFactor = factor;
  penaltyRequests = requests;
  penaltyFunction = std::move(function);
  hasPenaltyFunction = true;
}

void CustomObjective::setSurrogateStatePenaltyFunction(
    double objectiveFactor, double factor, const std::vector<StatePenaltyRequest>& requests,
    StatePenaltyFunction function) {
  originalObjectiveFactor = objectiveFactor;
  statePenaltyFactor = factor;
  statePenaltyRequests = requests;
  statePenaltyFunction = std::move(function);
  hasStatePenaltyFunction = true;
}

// These records are used only by getOutputs; evaluate and addGradient use the single function
// installed above.
void CustomObjective::setPenaltyFunctions(const std::vector<SurrogatePenaltyRecord>& records) {
  surrogatePenalties = records;
}

void CustomObjective::setStatePenaltyFunctions(
    const std::vector<SurrogateStatePenaltyRecord>& records) {
  surrogateStatePenalties = records;
}

// When per-record state penalties exist they replace the single installed function here; otherwise
// that function is the only term. Pointers refer to members, so the result lives only as long as
// this object stays unchanged.
std::vector<CustomObjective::StateTerm> CustomObjective::stateTerms() const {
  std::vector<StateTerm> terms;
  if (surrogateStatePenalties.empty()) {
    terms.push_back({&statePenaltyFunction, &statePenaltyRequests});
    return terms;
  }
  for (const SurrogateStatePenaltyRecord& record : surrogateStatePenalties)
    terms.push_back({&record.function, &record.requests});
  return terms;
}

// Concatenates without removing duplicates, so a (name, index) pair can appear more than once.
std::vector<StatePenaltyRequest> CustomObjective::getAllStatePenaltyRequests() const {
  std::vector<StatePenaltyRequest> all = statePenaltyRequests;
  for (const SurrogateStatePenaltyRecord& record : surrogateStatePenalties)
    all.insert(all.end(), record.requests.begin(), record.requests.end());
  return all;
}

// ------------------------------------------------------------- evaluations

double CustomObjective::sweepPenalty(const PenaltyFunction& function,
                                     const std::vector<PenaltyRequest>& requests,
                                     IntegratorSingleStageMetaData& stage,
                                     const std::vector<int>& target, double* out) const {
  had::ADGraph graph;
  ActiveGraphScope scope(graph);
  PenaltyInputs inputs;
  GridParameters parameters;
  buildPenaltyInputs(requests, stage, inputs, parameters);
  // The returned value is unscaled; callers multiply by penaltyFactor. The gradient, by contrast,
  // is scaled through the seed below.
  const had::AReal result = function(inputs, &graph);
  if (out != nullptr) {
    graph.adjoint(result.node) = penaltyFactor;
    // Fills adjoints of all leaves from the seeded result; the local graph and scope are discarded
    // on return.
    graph.reverseSweep();
    addPenaltyAdjoints(graph, inputs, parameters, target, out);
  }
  return result.value;
}

double CustomObjective::sweepStatePenalty(const StatePenaltyFunction& function,
                                          const std::vector<StatePenaltyRequest>& requests,
                                          IntegratorSingleStageMetaData& stage,
                                          const std::vector<ConstraintRowDescriptor>& rows,
                                          const CsTripletMatrix* J, const std::vector<int>& target,
                                          double* out) const {
  had::ADGraph graph;
  ActiveGraphScope scope(graph);
  const StatePenaltyInputs inputs = buildStatePenaltyInputs(requests, stage);
  const had::AReal result = function(inputs, &graph);
  // Needs both an output and a Jacobian; with either missing only the value is computed.
  if (out != nullptr && J != nullptr) {
    graph.adjoint(result.node) = statePenaltyFactor;
    graph.reverseSweep();
    // The state adjoints per row, times the Jacobian of the constraint rows with respect to the
    // decision variables, give the penalty's gradient in those variables.
    addRowTimesJacobian(addStatePenaltyAdjoints(graph, inputs, requests, rows), *J, target, out);
  }
  return result.value;
}

double CustomObjective::evaluate(double J, IntegratorSingleStageMetaData& stage) const {
  // Without penalties J is returned untouched. Example with penalties: factor 0.5, J = 4, penalty
  // 2, penaltyFactor 10 gives 0.5·4 + 2·10 = 22.
  if (!hasPenaltyFunction && !hasStatePenaltyFunction)
    return J;
  double value = originalObjectiveFactor * J;
  if (hasPenaltyFunction)
    value += sweepPenalty(penaltyFunction, penaltyRequests, stage, {}, nullptr) * penaltyFactor;
  if (hasStatePenaltyFunction)
    for (const StateTerm& term : stateTerms())
      value += sweepStatePenalty(*term.function, *term.requests, stage, {}, nullptr, {}, nullptr) *
               statePenaltyFactor;
  return value;
}

// Scales every entry, so it must run before addGradient and addStatePenaltyGradient; otherwise the
// penalty gradients would be scaled as well.
void CustomObjective::applyOriginalObjectiveFactor(utils::Array<double>& gradient) const {
  if (!hasPenaltyFunction && !hasStatePenaltyFunction)
    return;
  for (unsigned k = 0; k < gradient.size; ++k)
    gradient[k] *= originalObjectiveFactor;
}

void CustomObjective::addGradient(utils::Array<double>& gradient,
                                  IntegratorSingleStageMetaData& stage) const {
  if (!hasPenaltyFunction)
    return;
  // The clamp keeps the identity target inside both the gradient array and the stage's decision
  // variables.
  const unsigned n =
      std::min<unsigned>(gradient.size, static_cast<unsigned>(stage.getNumDecisionVariables()));
  sweepPenalty(penaltyFunction, penaltyRequests, stage, identityTarget(n), gradient.data);
}

void CustomObjective::addStatePenaltyGradient(utils::Array<double>& gradient,
                                              IntegratorSingleStageMetaData& stage, int rowCount,
                                              const CsTripletMatrix& structure,
                                              const JacobianFiller& fillJacobian) const {
  if (!hasStatePenaltyFunction)
    return;
  // Rows come from the first time-point map of the stage; checkStatePenaltyRows can confirm
  // beforehand that every requested point has a row here.
  const std::vector<ConstraintRowDescriptor> rows = describeConstraintRows(
      stage.getTimePointDataView().front(), *stage.getGenericEso(), rowCount);
  std::shared_ptr<CsTripletMatrix> J = copyJacobianStructure(structure);
  // The copy keeps `structure` itself unfilled; the Jacobian is filled once and shared by all
  // state terms.
  fillJacobian(J);
  const unsigned n =
      std::min<unsigned>(gradient.size, static_cast<unsigned>(stage.getNumDecisionVariables()));
  const std::vector<int> target = identityTarget(n);
  for (const StateTerm& term : stateTerms())
    sweepStatePenalty(*term.function, *term.requests, stage, rows, J.get(), target, gradient.data);
}

std::vector<CustomObjectiveTerm> CustomObjective::getOutputs(
    IntegratorSingleStageMetaData& stage, int rowCount, const CsTripletMatrix& structure,
    const std::vector<int>& columns, const JacobianFiller& fillJacobian) const {
  std::vector<CustomObjectiveTerm> terms;
  if (surrogatePenalties.empty() && surrogateStatePenalties.empty())
    return terms;

  // The output gradient runs over the active parameters of the final record;
  // decision variable k lands at the position of its sensitivity index there.
  const std::map<unsigned, TimePointData>& records = stage.getTimePointDataView().front();
  std::vector<int> parameterIndices;
  if (!records.empty())
    parameterIndices = records.rbegin()->second.parameterIndices;
  const std::size_t u = parameterIndices.size();
  std::vector<int> target(columns.size(), -1);
  // Decision variable k (columns[k]) lands at its position j in the final record's parameter list;
  // inactive ones keep -1 and are skipped by the adjoint helpers.
  for (std::size_t k = 0; k < columns.size(); ++k)
    for (std::size_t j = 0; j < u; ++j)
      if (parameterIndices[j] == columns[k]) {
        target[k] = static_cast<int>(j);
        break;
      }

  for (const SurrogatePenaltyRecord& record : surrogatePenalties) {
    CustomObjectiveTerm term;
    term.name = record.name;
    term.gradient.assign(u, 0.0);
    term.value =
        sweepPenalty(record.function, record.requests, stage, target, term.gradient.data()) *
        penaltyFactor;
    terms.push_back(std::move(term));
  }
  // Skips describing rows and filling a Jacobian when only control penalties are reported.
  if (surrogateStatePenalties.empty())
    return terms;

  const std::vector<ConstraintRowDescriptor> rows =
      describeConstraintRows(records, *stage.getGenericEso(), rowCount);
  std::shared_ptr<CsTripletMatrix> J = copyJacobianStructure(structure);
  fillJacobian(J);
  for (const SurrogateStatePenaltyRecord& record : surrogateStatePenalties) {
    CustomObjectiveTerm term;
    term.name = record.name;
    term.gradient.assign(u, 0.0);
    term.value = sweepStatePenalty(record.function, record.requests, stage, rows, J.get(), target,
                                   term.gradient.data()) *
                 statePenaltyFactor;
    terms.push_back(std::move(term));
  }
  return terms;
}

// ------------------------------------------------------------- constraint rows

std::vector<ConstraintRowDescriptor> CustomObjective::describeConstraintRows(
    const std::map<unsigned, TimePointData>& records, GenericEso& model, int rowCount) {
  // A non-positive rowCount yields no rows, so no state adjoint can reach the gradient.
  std::vector<ConstraintRowDescriptor> rows(rowCount > 0 ? static_cast<std::size_t>(rowCount) : 0);
  for (const auto& entry : records) {
    const TimePointData& record = entry.second;
    for (std::size_t k = 0; k < record.derivativeIndices.size(); ++k) {
      // derivativeIndices[k] is the constraint row recording esoIndices[k] at this time point;
      // rows past rowCount are ignored, and a later record writing the same row wins.
      const unsigned r = record.derivativeIndices[k];
      if (r >= rows.size())
        continue;
      rows[r].timePointIndex = static_cast<int>(entry.first);
      rows[r].variableName = model.getVariableName(record.esoIndices[k]);
    }
  }
  return rows;
}

// Throws for the first requested (state, point) pair that no row records, since its adjoint would
// otherwise be dropped silently in addStatePenaltyAdjoints.
void CustomObjective::checkStatePenaltyRows(const std::vector<StatePenaltyRequest>& requests,
                                            const std::vector<ConstraintRowDescriptor>& rows) {
  for (const StatePenaltyRequest& request : requests) {
    for (unsigned index : request.second) {
      bool recorded = false;
      // Linear scan per requested index; any single matching row suffices.
      for (const ConstraintRowDescriptor& row : rows)
        recorded = recorded || (row.variableName == request.first &&
                                row.timePointIndex == static_cast<int>(index));
      if (recorded)
        continue;
      throw MetaDataException(
          "the state penalty on '" + request.first + "' at stage-grid point " +
          std::to_string(index) + " has no constraint row that records '" + request.first +
          "' there, so its gradient could not reach the decision variables; add a path or "
          "point constraint on '" +
          request.first + "' at that time (wide bounds will do).");
    }
  }
}
