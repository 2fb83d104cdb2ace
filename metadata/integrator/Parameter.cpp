/*
 * Implements the parameters whose sensitivities a stage tracks. A base class holds the value,
 * bounds, scaling, indices and multiplier, and four kinds build on it: a parameter tied to a
 * control's basis function, the initial value of a state, a stage duration, and a weighted
 * substitute that forwards to an inner control parameter. A stage builds each sensitivity
 * right-hand side column as duration times F_x times the current column, plus the kind's explicit
 * term from addRhsSensitivityTerm. That same term, dotted with adjoints, gives a gradient
 * contribution, and getInitialSensitivities gives each start column. Free helpers assemble
 * per-time-point sensitivity output and multiply a sparse matrix, reordered once by rows, with
 * several vectors at a time.
 */
#include "metadata/integrator/Parameter.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/CSparse.hpp"
#include "core/CsCscMatrix.hpp"
#include "tevo/Logger.hpp"
#include "metadata/integrator/Control.hpp"
#include "metadata/integrator/IntegratorMetaData.hpp"
#include "metadata/integrator/MetaDataException.hpp"
#include "model/GenericEso.hpp"

namespace {

// These are the bounds a parameter has until set; resetToDefaults restores them, and
// DurationParameter replaces the lower one with minimumDuration.
constexpr double defaultLowerBound = -1e300;
constexpr double defaultUpperBound = 1e300;

void fillZero(utils::Array<double>& a) {
  for (unsigned i = 0; i < a.size; ++i) a[i] = 0.0;
}

// Blocks first .. first + B - 1 of out := scale * (A * the same blocks of
// x), A's entries in row order (RowOrderedProduct).
template <int B>
void rowProducts(int rows, std::size_t columns, const int* starts, const int* entryColumns,
                 const double* values, double scale, const double* x, int first, double* out) {
  // x and out hold blocks back to back. Block b of x has columns entries starting at b * columns,
  // and block b of out has rows entries; the size_t casts keep these offsets from overflowing int.
  const double* xFirst = x + static_cast<std::size_t>(first) * columns;
  double* outFirst = out + static_cast<std::size_t>(first) * static_cast<std::size_t>(rows);
  for (int r = 0; r < rows; ++r) {
    // Keeping one sum per block means a single walk over row r's entries serves all B blocks.
    double sum[B] = {};
    for (int q = starts[r]; q < starts[r + 1]; ++q) {
      const double v = values[q];
      const double* xc = xFirst + entryColumns[q];
      for (int b = 0; b < B; ++b) sum[b] += v * xc[static_cast<std::size_t>(b) * columns];
    }
    for (int b = 0; b < B; ++b)
      outFirst[static_cast<std::size_t>(b) * static_cast<std::size_t>(rows) + r] = sum[b] * scale;
  }
}

} // namespace

// ---------------------------------------------------------------- Parameter

Parameter::Parameter()
    : value(0.0), isActive(true), withSensitivity(true), isDecisionVariable(true),
      sensitivityIndex(-1), decisionVariableIndex(-1), lowerBound(defaultLowerBound),
      upperBound(defaultUpperBound), sensitivitiesInitialized(false), lagrangeMultiplier(0.0) {}

// A copy starts with sensitivitiesInitialized false whatever the source holds, and its work
// buffers start empty. The base part is built fresh, with only the logger taken over.
Parameter::Parameter(const Parameter& other)
    : TevoObject(), value(other.value), isActive(other.isActive),
      withSensitivity(other.withSensitivity), isDecisionVariable(other.isDecisionVariable),
      sensitivityIndex(other.sensitivityIndex), decisionVariableIndex(other.decisionVariableIndex),
      lowerBound(other.lowerBound), upperBound(other.upperBound),
      lowerScaling(other.lowerScaling), upperScaling(other.upperScaling),
      sensitivitiesInitialized(false), lagrangeMultiplier(other.lagrangeMultiplier) {
  logger = other.logger;
}

Parameter::~Parameter() = default;

// Restores everything the default constructor sets except sensitivitiesInitialized, which keeps
// its state, and also clears both scalings.
void Parameter::resetToDefaults() {
  value = 0.0;
  isActive = true;
  withSensitivity = true;
  isDecisionVariable = true;
  sensitivityIndex = -1;
  decisionVariableIndex = -1;
  lowerBound = defaultLowerBound;
  upperBound = defaultUpperBound;
  lowerScaling.reset();
  upperScaling.reset();
  lagrangeMultiplier = 0.0;
}

// Yields the kind's explicit term alone. termWorkspace is resized only when the equation count
// changed, then zeroed, filled by addRhsSensitivityTerm and copied out with one entry per
// equation.
void Parameter::getRhsSensitivityTerm(std::vector<double>& out, IntegratorMetaData& stage) {
  const unsigned n = static_cast<unsigned>(stage.getGenericEso()->getNumEquations());
  if (termWorkspace.size != n) termWorkspace = utils::Array<double>(n);
  fillZero(termWorkspace);
  addRhsSensitivityTerm(termWorkspace, stage);
  out.assign(termWorkspace.data, termWorkspace.data + n);
}

void Parameter::setValue(double v) { value = v; }
double Parameter::getValue() const { return value; }
void Parameter::setIsActive(bool active) { isActive = active; }
bool Parameter::getIsActive() const { return isActive; }
void Parameter::setWithSensitivity(bool with) { withSensitivity = with; }
bool Parameter::getWithSensitivity() const { return withSensitivity; }

void Parameter::setIsDecisionVariable(bool decision) {
  isDecisionVariable = decision;
  // Making a parameter a decision variable also turns its sensitivity on; clearing the flag leaves
  // withSensitivity unchanged.
  withSensitivity = withSensitivity || decision;
}

bool Parameter::getIsDecisionVariable() const { return isDecisionVariable; }
void Parameter::setLowerBound(double bound) { lowerBound = bound; }
double Parameter::getLowerBound() const { return lowerBound; }
void Parameter::setUpperBound(double bound) { upperBound = bound; }
double Parameter::getUpperBound() const { return upperBound; }
void Parameter::setSensitivityIndex(int index) { sensitivityIndex = index; }
int Parameter::getSensitivityIndex() const { return sensitivityIndex; }
void Parameter::setDecisionVariableIndex(int index) { decisionVariableIndex = index; }
int Parameter::getDecisionVariableIndex() const { return decisionVariableIndex; }
// The kinds override this: a control parameter gives its control's model index, an initial value
// its esoIndex, and a duration -2.
int Parameter::getEsoIndex() const { return -1; }
void Parameter::setSensitivitiesInitialized(bool initialized) {
  sensitivitiesInitialized = initialized;
}
bool Parameter::getSensitivitiesInitialized() const { return sensitivitiesInitialized; }
void Parameter::setLagrangeMultiplier(double multiplier) { lagrangeMultiplier = multiplier; }
double Parameter::getLagrangeMultiplier() const { return lagrangeMultiplier; }
// Only a substitute returns an inner parameter; the other kinds here keep this null.
std::shared_ptr<Parameter> Parameter::getInnerParameter() { return nullptr; }
void Parameter::setLowerScaling(std::optional<double> scaling) { lowerScaling = scaling; }
void Parameter::setUpperScaling(std::optional<double> scaling) { upperScaling = scaling; }
std::optional<double> Parameter::getLowerScaling() const { return lowerScaling; }
std::optional<double> Parameter::getUpperScaling() const { return upperScaling; }

// The stored value is unscaled from the given scaled one, using this parameter's own lower and
// upper scalings.
void Parameter::setScaledValue(double scaledValue) {
  value = unscaleValue(makeScaling(*this), scaledValue);
}

void Parameter::calculateSensitivityRhsColumn(const utils::Array<double>& s,
                                              const std::shared_ptr<CsCscMatrix>& jacobianFstates,
                                              IntegratorMetaData& stage,
                                              utils::Array<double>& out) {
  // out = d * (F_x * s) [+ explicit term]
  const double d = stage.getIntervalDuration();
  // The Jacobian term is common to every kind. Only an active parameter adds its explicit term, so
  // an inactive one carries its column through the Jacobian alone.
  calculateScaledJacobianProduct(s, jacobianFstates, d, out);
  if (isActive) addRhsSensitivityTerm(out, stage);
}

double Parameter::calculateGradientContribution(const utils::Array<double>& lambda,
                                                IntegratorMetaData& stage) {
  // Otherwise the result is the sum over equations of lambda[i] times the explicit term, so lambda
  // needs at least one entry per equation.
  if (!isActive) return 0.0;
  getRhsSensitivityTerm(gradientWorkspace, stage);
  double sum = 0.0;
  for (std::size_t i = 0; i < gradientWorkspace.size(); ++i) sum += lambda[i] * gradientWorkspace[i];
  return sum;
}

TevoOutput::ParameterOutput Parameter::getOutput(std::shared_ptr<GenericEso> eso,
                                                 std::map<unsigned, TimePointData> timePoints) {
  TevoOutput::ParameterOutput output;
  output.value = getValue();
  // The base reports model index 0 and a single grid. Sensitivities are filled only when a
  // sensitivity index is assigned, and that index is the one wanted column of each time point.
  output.esoIndex = 0;
  output.grids.resize(1);
  const int index = getSensitivityIndex();
  if (index >= 0) {
    output.grids[0].firstSensitivities =
        buildParameterOutputWithSensitivities(timePoints, eso, {index});
  }
  return output;
}

// ---------------------------------------------------------- ControlParameter

ControlParameter::ControlParameter() : control(nullptr) {}

void ControlParameter::setControl(Control* owner) { control = owner; }
Control* ControlParameter::getControl() const { return control; }

void ControlParameter::addRhsSensitivityTerm(utils::Array<double>& column,
                                             IntegratorMetaData& stage) {
  if (control == nullptr) return;
  // Adds d * b times column e of F_up, where b is the control's basis function numbered by this
  // parameter's sensitivity index, taken at the stage's evaluation time. For example, d = 2, b =
  // 0.5 and an entry 3 in row 4 add 3 to column[4].
  const double d = stage.getIntervalDuration();
  const double tau = stage.getEvaluationTime();
  const double b = control->getBasisFunctionValue(tau, getSensitivityIndex());
  // A zero basis value would only add zeros, so the walk over the column is skipped.
  if (b == 0.0) return;
  const int e = control->getEsoIndex();
  // The entries of the control's column alone: the other rows add nothing.
  const cs_di* fup = stage.getJacobianFup()->matrix;
  const int* row = fup->i;
  const double* value = fup->x;
  double* out = column.data;
  const unsigned size = column.size;
  for (int k = fup->p[e]; k < fup->p[e + 1]; ++k) {
    // Rows at or past the column's length are passed over, so a shorter column receives only its
    // leading rows.
    if (static_cast<unsigned>(row[k]) < size) out[row[k]] = out[row[k]] + (d * value[k]) * b;
  }
}

int ControlParameter::getEsoIndex() const {
  return control != nullptr ? control->getEsoIndex() : -1;
}

void ControlParameter::getInitialSensitivities(utils::Array<double>& out,
                                               std::shared_ptr<GenericEso>) {
  // A control moves no state directly; where the model derives start values
  // from it (an initial section), the stage derives their rows from the
  // control's start value (IntegratorSingleStageMetaData::
  // deriveStartSensitivities), and only at the stage's start.
  fillZero(out);
}

int ControlParameter::getJacobianColumnIndex() {
  // Returns -3 when inactive or without a control, the same code an inactive duration returns;
  // otherwise it returns the control's model index.
  if (!isActive || control == nullptr) return -3;
  return control->getEsoIndex();
}

bool ControlParameter::isIndependent() { return true; }

double ControlParameter::getBasisFunctionValue(IntegratorMetaData& stage) {
  if (!isActive || control == nullptr) return 0.0;
  // When active and with a control, this is the same basis value addRhsSensitivityTerm uses at the
  // stage's evaluation time.
  return control->getBasisFunctionValue(stage.getEvaluationTime(), getSensitivityIndex());
}

// ----------------------------------------------------- InitialValueParameter

InitialValueParameter::InitialValueParameter()
    : esoIndex(-1), stateIndex(-1), equationIndex(-1), isUserDefined(false) {}

void InitialValueParameter::setEsoIndex(int index) { esoIndex = index; }
void InitialValueParameter::setStateIndex(int index) { stateIndex = index; }
int InitialValueParameter::getStateIndex() const { return stateIndex; }
void InitialValueParameter::setEquationIndex(int index) { equationIndex = index; }
int InitialValueParameter::getEquationIndex() const { return equationIndex; }
void InitialValueParameter::setIsUserDefined(bool userDefined) { isUserDefined = userDefined; }
bool InitialValueParameter::getIsUserDefined() const { return isUserDefined; }

// Adds no explicit term, so this column evolves only through the Jacobian product, starting from
// the column getInitialSensitivities gives.
void InitialValueParameter::addRhsSensitivityTerm(utils::Array<double>&, IntegratorMetaData&) {}

int InitialValueParameter::getEsoIndex() const { return esoIndex; }

void InitialValueParameter::getInitialSensitivities(utils::Array<double>& out,
                                                    std::shared_ptr<GenericEso> eso) {
  // out has one entry per state, and its size also bounds stateIndex. An index outside 0 .. n - 1
  // throws before the model is called.
  const int n = static_cast<int>(out.size);
  fillZero(out);
  if (stateIndex < 0 || stateIndex >= n) {
    throw MetaDataException("initial value of model variable " + std::to_string(esoIndex) +
                            " has state position " + std::to_string(stateIndex) +
                            ", which is no state of the model (" + std::to_string(n) +
                            " states); give initial values for differential states only.");
  }
  // The column begins as the unit vector of this state: 1 at stateIndex and 0 on every other
  // state, before the algebraic rows below.
  out[stateIndex] = 1.0;

  // Algebraic correction: r = dF/dx * e_state, out[k] = -r[k] on the
  // algebraic variables k.
  std::vector<double> unit(n, 0.0), residual(n, 0.0);
  unit[stateIndex] = 1.0;
  const int numParameters = eso->getNumParameters();
  // The parameter directions are all zero, and a model without parameters gets an empty buffer.
  std::vector<double> zeroParameters(numParameters > 0 ? numParameters : 0, 0.0);
  eso->evaluateJacobianProduct(false, n, unit.data(), numParameters, zeroParameters.data(), n,
                               residual.data());
  const int numAlgebraic = eso->getNumAlgebraicVariables();
  // Without algebraic variables, the unit column is the final result.
  if (numAlgebraic <= 0) return;
  std::vector<int> algebraic(numAlgebraic);
  eso->getAlgebraicIndices(numAlgebraic, algebraic.data());
  for (int k : algebraic) {
    // Only algebraic positions are overwritten, each with minus the same row of r; for example,
    // r[3] = 0.5 at algebraic index 3 gives out[3] = -0.5. Indices outside 0 .. n - 1 are skipped.
    if (k >= 0 && k < n) out[k] = -residual[k];
  }
}

int InitialValueParameter::getJacobianColumnIndex() { return -1; }
bool InitialValueParameter::isIndependent() { return true; }
double InitialValueParameter::getBasisFunctionValue(IntegratorMetaData&) { return 0.0; }

TevoOutput::ParameterOutput InitialValueParameter::getOutput(
    std::shared_ptr<GenericEso> eso, std::map<unsigned, TimePointData> timePoints) {
  // Starts from the base output, then replaces model index 0 by this initial value's model
  // variable and adds that variable's name.
  TevoOutput::ParameterOutput output = Parameter::getOutput(eso, std::move(timePoints));
  output.name = eso->getVariableName(getEsoIndex());
  output.esoIndex = getEsoIndex();
  return output;
}

// --------------------------------------------------------- DurationParameter

DurationParameter::DurationParameter() : factor(1.0) { lowerBound = minimumDuration; }

// lowerBound is set directly rather than through setLowerBound, so no warning is logged here.
DurationParameter::DurationParameter(double v) : factor(1.0) {
  lowerBound = minimumDuration;
  value = v;
}

DurationParameter::DurationParameter(const DurationParameter& other)
    : Parameter(other), factor(other.factor) {}

void DurationParameter::setLowerBound(double bound) {
  // A bound below minimumDuration is replaced by it after a warning; a bound at or above the
  // minimum is taken as given.
  if (bound >= minimumDuration) {
    lowerBound = bound;
    return;
  }
  // Also taken for NaN: a duration must stay positive.
  logger->print(0, 1,
                "warning: set lower bound for duration too small - set lowerbound to allowed "
                "minimum.probably user forgot to specify a lower bound for a duration");
  lowerBound = minimumDuration;
}

void DurationParameter::addRhsSensitivityTerm(utils::Array<double>& column,
                                              IntegratorMetaData& stage) {
  // d/dd (d * f) = f: the residual at the model's current point.
  std::shared_ptr<GenericEso> eso = stage.getGenericEso();
  const int n = eso->getNumEquations();
  // Resized on each call to the model's equation count; an empty model adds nothing.
  residualWorkspace.assign(n > 0 ? n : 0, 0.0);
  if (n <= 0) return;
  eso->getAllResiduals(n, residualWorkspace.data());
  // Only the first min(n, column size) entries get the residual added.
  const unsigned count = std::min<unsigned>(static_cast<unsigned>(n), column.size);
  for (unsigned i = 0; i < count; ++i) column[i] = column[i] + residualWorkspace[i];
}

int DurationParameter::getEsoIndex() const { return -2; }

void DurationParameter::getInitialSensitivities(utils::Array<double>& out,
                                                std::shared_ptr<GenericEso>) {
  fillZero(out);
}

// Returns -2 while active and -3 when inactive, matching an inactive control parameter's code.
int DurationParameter::getJacobianColumnIndex() { return isActive ? -2 : -3; }
bool DurationParameter::isIndependent() { return true; }
double DurationParameter::getBasisFunctionValue(IntegratorMetaData&) { return 0.0; }
// Each call flips the sign, so two calls restore it; resetFactor sets it to 1 regardless.
void DurationParameter::invertFactor() { factor = -factor; }
void DurationParameter::resetFactor() { factor = 1.0; }
double DurationParameter::getFactor() const { return factor; }

// ------------------------------------------------------- SubstituteParameter

SubstituteParameter::SubstituteParameter(std::shared_ptr<ControlParameter> innerParameter,
                                         std::shared_ptr<ControlParameter> otherParameter,
                                         double w)
    : inner(std::move(innerParameter)), other(std::move(otherParameter)), weight(w) {
  // The control is taken from inner, so getControl reports inner's control; a null inner leaves it
  // null.
  control = inner ? inner->getControl() : nullptr;
  // These are this object's own fields, all off. The getters and setters below go to inner
  // instead, so these fields can differ from what the getters report.
  isActive = false;
  withSensitivity = false;
  isDecisionVariable = false;
}

// A new value goes to inner alone; other keeps its value, and getValue blends the two again.
void SubstituteParameter::setValue(double v) { inner->setValue(v); }

double SubstituteParameter::getValue() const {
  // For example, weight 0.25, inner 4 and other 8 give 0.25 * 4 + 0.75 * 8 = 7; weight 1 gives
  // inner's value alone.
  return weight * inner->getValue() + (1.0 - weight) * other->getValue();
}

void SubstituteParameter::setIsActive(bool active) { inner->setIsActive(active); }
bool SubstituteParameter::getIsActive() const { return inner->getIsActive(); }
void SubstituteParameter::setWithSensitivity(bool with) { inner->setWithSensitivity(with); }
bool SubstituteParameter::getWithSensitivity() const { return inner->getWithSensitivity(); }
void SubstituteParameter::setIsDecisionVariable(bool decision) {
  inner->setIsDecisionVariable(decision);
}
bool SubstituteParameter::getIsDecisionVariable() const { return inner->getIsDecisionVariable(); }
void SubstituteParameter::setLowerBound(double bound) { inner->setLowerBound(bound); }
double SubstituteParameter::getLowerBound() const { return inner->getLowerBound(); }
void SubstituteParameter::setUpperBound(double bound) { inner->setUpperBound(bound); }
double SubstituteParameter::getUpperBound() const { return inner->getUpperBound(); }
void SubstituteParameter::setSensitivityIndex(int index) { inner->setSensitivityIndex(index); }
int SubstituteParameter::getSensitivityIndex() const { return inner->getSensitivityIndex(); }
int SubstituteParameter::getEsoIndex() const { return inner->getEsoIndex(); }
void SubstituteParameter::setSensitivitiesInitialized(bool initialized) {
  inner->setSensitivitiesInitialized(initialized);
}
bool SubstituteParameter::getSensitivitiesInitialized() const {
  return inner->getSensitivitiesInitialized();
}
std::shared_ptr<Parameter> SubstituteParameter::getInnerParameter() { return inner; }

void SubstituteParameter::calculateSensitivityRhsColumn(
    const utils::Array<double>& s, const std::shared_ptr<CsCscMatrix>& jacobianFstates,
    IntegratorMetaData& stage, utils::Array<double>& out) {
  // Sensitivity columns and gradient contributions are inner's, computed under inner's own flags.
  inner->calculateSensitivityRhsColumn(s, jacobianFstates, stage, out);
}

double SubstituteParameter::calculateGradientContribution(const utils::Array<double>& adjoints,
                                                          IntegratorMetaData& stage) {
  return inner->calculateGradientContribution(adjoints, stage);
}

void SubstituteParameter::addRhsSensitivityTerm(utils::Array<double>&, IntegratorMetaData&) {}

// This is the only kind here that reports itself dependent; the getInner methods expose inner's
// start column, Jacobian code and basis value.
bool SubstituteParameter::isIndependent() { return false; }

TevoOutput::ParameterOutput SubstituteParameter::getOutput(
    std::shared_ptr<GenericEso> eso, std::map<unsigned, TimePointData> timePoints) {
  return inner->getOutput(std::move(eso), std::move(timePoints));
}

void SubstituteParameter::getInnerInitialSensitivities(utils::Array<double>& out,
                                                       std::shared_ptr<GenericEso> eso) {
  inner->getInitialSensitivities(out, std::move(eso));
}

int SubstituteParameter::getInnerJacobianColumnIndex() { return inner->getJacobianColumnIndex(); }

double SubstituteParameter::getInnerBasisFunctionValue(IntegratorMetaData& stage) {
  return inner->getBasisFunctionValue(stage);
}

double SubstituteParameter::getWeight() const { return weight; }
std::shared_ptr<ControlParameter> SubstituteParameter::getOther() const { return other; }

// ------------------------------------------------------------- non-members

bool compareParametersBySensitivityIndex(std::shared_ptr<Parameter> a,
                                         std::shared_ptr<Parameter> b) {
  // Sorts ascending by sensitivity index, so parameters still at the default -1 come first.
  return a->getSensitivityIndex() < b->getSensitivityIndex();
}

std::vector<TevoOutput::FirstSensitivityOutput> buildParameterOutputWithSensitivities(
    const std::map<unsigned, TimePointData>& timePoints, const std::shared_ptr<GenericEso> eso,
    const std::vector<int>& wanted) {
  // Up to this many wanted indices are looked up by a scan of the record's
  // columns each; more (the columns of all earlier stages of a chain) through
  // the first position of every column, which keeps a table linear in its
  // size.
  constexpr std::size_t kWantedScanLimit = 8;
  // Holds one output per time point that has recorded variables and stored sensitivities, in
  // ascending key order. firstPosition is kept across records and cleared before each use.
  std::vector<TevoOutput::FirstSensitivityOutput> result;
  std::unordered_map<int, std::size_t> firstPosition;
  for (const auto& entry : timePoints) {
    const TimePointData& record = entry.second;
    const std::size_t m = record.esoIndices.size();
    const std::size_t l = record.parameterIndices.size();

    TevoOutput::FirstSensitivityOutput output;
    for (std::size_t j = 0; j < m; ++j) {
      // emplace keeps the first row of a name that appears twice
      output.mapConstrRows.emplace(eso->getVariableName(record.esoIndices[j]),
                                   static_cast<int>(j));
    }
    // The first column of each wanted index, in the order wanted.
    std::vector<std::size_t> columns;
    // Output column c is the c-th wanted index found, and mapParamsCols maps c to that index.
    // Entries are appended at the end because c only grows, and a wanted index absent from the
    // record gets no column.
    const auto addColumn = [&](std::size_t q, int w) {
      columns.push_back(q);
      output.mapParamsCols.emplace_hint(output.mapParamsCols.end(),
                                        static_cast<int>(columns.size() - 1), w);
    };
    if (l == 0) {
      // A record without sensitivity columns (a simulation) has none of
      // the wanted ones: not looked up, or a chain's tables would cost the
      // square of its stages.
    } else if (wanted.size() <= kWantedScanLimit) {
      // For example, parameterIndices {5, 7, 5} and wanted {5, 9} give columns {0}: index 5 takes
      // its first position 0, and 9 is not found.
      for (int w : wanted) {
        for (std::size_t q = 0; q < l; ++q) {
          if (record.parameterIndices[q] == w) {
            addColumn(q, w);
            break;
          }
        }
      }
    } else {
      firstPosition.clear();
      for (std::size_t q = 0; q < l; ++q)
        firstPosition.emplace(record.parameterIndices[q], q);  // keeps the first
      for (int w : wanted) {
        const auto found = firstPosition.find(w);
        if (found != firstPosition.end())
          addColumn(found->second, w);
      }
    }
    output.values.assign(m, std::vector<double>(columns.size(), 0.0));

    // A record without stored sensitivities is dropped here, before push_back; any other size must
    // equal m * l exactly.
    if (record.sensitivities.size == 0) continue;
    if (record.sensitivities.size != m * l) throw MissingOutputException();
    // stored per recorded variable, l values each, in parameterIndices order
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Entry (j, c) sits at l * j + columns[c]; with l = 3, row 2 of column 0 reads position 6.
        output.values[j][c] = record.sensitivities[static_cast<unsigned>(l * j + columns[c])];
      }
    }
    if (!output.mapConstrRows.empty()) result.push_back(std::move(output));
  }
  return result;
}

Scaling makeScaling(const Parameter& parameter) {
  Scaling scaling;
  scaling.lowerScaling = parameter.getLowerScaling();
  scaling.upperScaling = parameter.getUpperScaling();
  return scaling;
}

void calculateScaledJacobianProduct(const utils::Array<double>& x,
                                    const std::shared_ptr<CsCscMatrix>& matrix, double scale,
                                    utils::Array<double>& out) {
  // out is cleared first because the CSparse gaxpy adds A * x into it; the scale then applies to
  // the whole product. out needs one entry per row of A, and x one per column.
  fillZero(out);
  cs_di_gaxpy(matrix->matrix, x.data, out.data);
  for (unsigned i = 0; i < out.size; ++i) out[i] *= scale;
}

// Builds a row-wise copy of a compressed-column pattern. Positions starts[r] .. starts[r + 1] - 1
// hold row r's entries, entryColumns their columns, and sources their positions in the matrix's
// value array, which multiply reads again on each call.
void RowOrderedProduct::build(const CsCscMatrix& a) {
  const cs_di* m = a.matrix;
  rows = m->m;
  columns = m->n;
  const int nnz = m->p[m->n];
  starts.assign(static_cast<std::size_t>(rows) + 1, 0);
  // Each row's count goes one slot ahead, and the prefix sum then turns counts into starts; for
  // example, row counts 2 and 1 give starts {0, 2, 3}.
  for (int k = 0; k < nnz; ++k) ++starts[static_cast<std::size_t>(m->i[k]) + 1];
  for (int r = 0; r < rows; ++r) starts[r + 1] += starts[r];
  entryColumns.resize(static_cast<std::size_t>(nnz));
  sources.resize(static_cast<std::size_t>(nnz));
  values.resize(static_cast<std::size_t>(nnz));
  // Columns in order, so each row's entries follow in column order.
  std::vector<int> next(starts.begin(), starts.end() - 1);
  for (int c = 0; c < columns; ++c) {
    for (int k = m->p[c]; k < m->p[c + 1]; ++k) {
      // next[r] is row r's next free slot. Entries (0,0), (1,0), (0,1), stored in that order, give
      // entryColumns {0, 1, 0} and sources {0, 2, 1}.
      const int q = next[static_cast<std::size_t>(m->i[k])]++;
      entryColumns[static_cast<std::size_t>(q)] = c;
      sources[static_cast<std::size_t>(q)] = k;
    }
  }
}

void RowOrderedProduct::multiply(const CsCscMatrix& a, double scale, const double* x, int blocks,
                                 double* out) {
  const double* source = a.matrix->x;
  // Values are copied through sources on every call, so the matrix may change its values between
  // calls but must keep the pattern build saw.
  for (std::size_t q = 0; q < values.size(); ++q) values[q] = source[sources[q]];
  const std::size_t n = static_cast<std::size_t>(columns);
  int first = 0;
  // Blocks go four per pass, and the remainder goes in one pass of three, two or one. For example,
  // blocks = 6 runs rowProducts<4> on blocks 0 .. 3 and rowProducts<2> on blocks 4 and 5; blocks
  // of 0 or less write nothing.
  for (; first + 4 <= blocks; first += 4)
    rowProducts<4>(rows, n, starts.data(), entryColumns.data(), values.data(), scale, x, first, out);
  switch (blocks - first) {
    case 3:
      rowProducts<3>(rows, n, starts.data(), entryColumns.data(), values.data(), scale, x, first,
                     out);
      break;
    case 2:
      rowProducts<2>(rows, n, starts.data(), entryColumns.data(), values.data(), scale, x, first,
                     out);
      break;
    case 1:
      rowProducts<1>(rows, n, starts.data(), entryColumns.data(), values.data(), scale, x, first,
                     out);
      break;
    default:
      break;
  }
}
