#pragma once

// The scalar decision quantities of a stage: control values on a grid,
// initial values of states, interval and grid durations, and substitutes
// whose value follows from two neighbouring control parameters.
//
// Sensitivities in normalised time: with d the interval duration the state
// equation reads x' = d * f(x, p), so the sensitivity s_p = dx/dp follows
// s_p' = d * F_x * s_p + (explicit term of p). The explicit term is
//   control parameter:  d * dF/du(column of its control) * basis value,
//   duration:           the residual F itself (d/dd of d * f),
//   initial value:      none.

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/Array.hpp"
#include "core/TevoObject.hpp"
#include "metadata/integrator/Scaling.hpp"
#include "metadata/integrator/StageOutput.hpp"
#include "metadata/integrator/TimePointData.hpp"

class Control;
class CsCscMatrix;
class GenericEso;
class IntegratorMetaData;

class Parameter : public TevoObject {
public:
  Parameter();
  // Copies every field and shares the logger; the copy's sensitivities are
  // not initialised.
  Parameter(const Parameter& other);
  Parameter& operator=(const Parameter&) = delete;
  ~Parameter() override;

  // Back to the defaults of a new Parameter (for a duration too: its lower
  // bound becomes -1e300). sensitivitiesInitialized and subclass fields stay.
  virtual void resetToDefaults();
  // Adds the explicit term of the sensitivity right-hand side to column
  // (length: number of model equations).
  virtual void addRhsSensitivityTerm(utils::Array<double>& column, IntegratorMetaData& stage) = 0;
  // out := zeros(number of equations) + explicit term.
  virtual void getRhsSensitivityTerm(std::vector<double>& out, IntegratorMetaData& stage);
  virtual void setValue(double value);
  virtual double getValue() const;
  virtual void setIsActive(bool active);
  virtual bool getIsActive() const;
  virtual void setWithSensitivity(bool withSensitivity);
  virtual bool getWithSensitivity() const;
  // Making a parameter a decision variable also gives it sensitivities.
  virtual void setIsDecisionVariable(bool isDecisionVariable);
  virtual bool getIsDecisionVariable() const;
  virtual void setLowerBound(double lowerBound);
  virtual double getLowerBound() const;
  virtual void setUpperBound(double upperBound);
  virtual double getUpperBound() const;
  virtual void setSensitivityIndex(int index);
  virtual int getSensitivityIndex() const;
  virtual void setDecisionVariableIndex(int index);
  virtual int getDecisionVariableIndex() const;
  // The model variable the parameter acts on; -1 none, -2 a duration.
  virtual int getEsoIndex() const;
  virtual void setSensitivitiesInitialized(bool initialized);
  virtual bool getSensitivitiesInitialized() const;
  virtual void setLagrangeMultiplier(double multiplier);
  virtual double getLagrangeMultiplier() const;
  virtual std::shared_ptr<Parameter> getInnerParameter();
  virtual void setLowerScaling(std::optional<double> scaling);
  virtual void setUpperScaling(std::optional<double> scaling);
  virtual std::optional<double> getLowerScaling() const;
  virtual std::optional<double> getUpperScaling() const;
  // value := unscaleValue(makeScaling(*this), scaledValue)
  virtual void setScaledValue(double scaledValue);
  // The parameter's column of the sensitivity matrix at the stage start;
  // out has the model's number of states as length.
  virtual void getInitialSensitivities(utils::Array<double>& out,
                                       std::shared_ptr<GenericEso> eso) = 0;
  // out := d * (F_x * s), plus the explicit term when the parameter is active.
  virtual void calculateSensitivityRhsColumn(const utils::Array<double>& sensitivityColumn,
                                             const std::shared_ptr<CsCscMatrix>& jacobianFstates,
                                             IntegratorMetaData& stage,
                                             utils::Array<double>& out);
  // lambda^T * (explicit term); 0 for an inactive parameter.
  virtual double calculateGradientContribution(const utils::Array<double>& adjoints,
                                               IntegratorMetaData& stage);
  // >= 0: model variable whose column of dF/dp forms the explicit term;
  // -1 initial value; -2 active duration; -3 inactive parameter.
  virtual int getJacobianColumnIndex() = 0;
  virtual bool isIndependent() = 0;
  virtual double getBasisFunctionValue(IntegratorMetaData& stage) = 0;
  virtual TevoOutput::ParameterOutput getOutput(std::shared_ptr<GenericEso> eso,
                                                std::map<unsigned, TimePointData> timePoints);

protected:
  double value;
  bool isActive;
  bool withSensitivity;
  bool isDecisionVariable;
  int sensitivityIndex;
  int decisionVariableIndex;
  double lowerBound;
  double upperBound;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  bool sensitivitiesInitialized;
  double lagrangeMultiplier;

private:
  // Reused by getRhsSensitivityTerm and calculateGradientContribution.
  utils::Array<double> termWorkspace;
  std::vector<double> gradientWorkspace;
};

// The value of a control on one grid interval or at one grid point.
class ControlParameter : public Parameter {
public:
  ControlParameter();

  // The control whose grid holds this parameter; not owned. The control must
  // stay at its address while the parameter reads it.
  void setControl(Control* owner);
  Control* getControl() const;

  void addRhsSensitivityTerm(utils::Array<double>& column, IntegratorMetaData& stage) override;
  int getEsoIndex() const override;
  // Zero: a control moves no state itself. The states a model derives from
  // its start value (an initial section) get their rows from the stage at
  // its start (IntegratorSingleStageMetaData::deriveStartSensitivities).
  void getInitialSensitivities(utils::Array<double>& out, std::shared_ptr<GenericEso> eso) override;
  int getJacobianColumnIndex() override;
  bool isIndependent() override;
  double getBasisFunctionValue(IntegratorMetaData& stage) override;

protected:
  Control* control;
};

// The start value of one state.
class InitialValueParameter : public Parameter {
public:
  InitialValueParameter();

  void setEsoIndex(int index);
  void setStateIndex(int index);
  int getStateIndex() const;
  void setEquationIndex(int index);
  int getEquationIndex() const;
  void setIsUserDefined(bool userDefined);
  bool getIsUserDefined() const;

  void addRhsSensitivityTerm(utils::Array<double>& column, IntegratorMetaData& stage) override;
  int getEsoIndex() const override;
  // Unit column at the state, corrected on the algebraic variables by the
  // forward Jacobian-vector product of the residuals.
  void getInitialSensitivities(utils::Array<double>& out, std::shared_ptr<GenericEso> eso) override;
  int getJacobianColumnIndex() override;
  bool isIndependent() override;
  double getBasisFunctionValue(IntegratorMetaData& stage) override;
  TevoOutput::ParameterOutput getOutput(std::shared_ptr<GenericEso> eso,
                                        std::map<unsigned, TimePointData> timePoints) override;

private:
  int esoIndex;
  int stateIndex;
  int equationIndex;
  bool isUserDefined;
};

// The length of an interval or a grid in time units. Its lower bound never
// drops below minimumDuration (a duration must stay positive).
class DurationParameter : public Parameter {
public:
  static constexpr double minimumDuration = 0.001;

  DurationParameter();
  explicit DurationParameter(double value);
  DurationParameter(const DurationParameter& other);

  void setLowerBound(double lowerBound) override;
  void addRhsSensitivityTerm(utils::Array<double>& column, IntegratorMetaData& stage) override;
  int getEsoIndex() const override;
  void getInitialSensitivities(utils::Array<double>& out, std::shared_ptr<GenericEso> eso) override;
  int getJacobianColumnIndex() override;
  bool isIndependent() override;
  double getBasisFunctionValue(IntegratorMetaData& stage) override;

  virtual void invertFactor();
  virtual void resetFactor();
  double getFactor() const;

private:
  double factor;
  std::vector<double> residualWorkspace;
};

// A split point of a grid whose value is the weighted mean of two
// neighbouring control parameters: weight * inner + (1 - weight) * other.
// It adds no degree of freedom: its own flags stay false, and the setters of
// value, flags, bounds and indices act on `inner`.
class SubstituteParameter : public ControlParameter {
public:
  SubstituteParameter(std::shared_ptr<ControlParameter> inner,
                      std::shared_ptr<ControlParameter> other, double weight);

  void setValue(double value) override;
  double getValue() const override;
  void setIsActive(bool active) override;
  bool getIsActive() const override;
  void setWithSensitivity(bool withSensitivity) override;
  bool getWithSensitivity() const override;
  void setIsDecisionVariable(bool isDecisionVariable) override;
  bool getIsDecisionVariable() const override;
  void setLowerBound(double lowerBound) override;
  double getLowerBound() const override;
  void setUpperBound(double upperBound) override;
  double getUpperBound() const override;
  void setSensitivityIndex(int index) override;
  int getSensitivityIndex() const override;
  int getEsoIndex() const override;
  void setSensitivitiesInitialized(bool initialized) override;
  bool getSensitivitiesInitialized() const override;
  std::shared_ptr<Parameter> getInnerParameter() override;
  void calculateSensitivityRhsColumn(const utils::Array<double>& sensitivityColumn,
                                     const std::shared_ptr<CsCscMatrix>& jacobianFstates,
                                     IntegratorMetaData& stage,
                                     utils::Array<double>& out) override;
  double calculateGradientContribution(const utils::Array<double>& adjoints,
                                       IntegratorMetaData& stage) override;
  void addRhsSensitivityTerm(utils::Array<double>& column, IntegratorMetaData& stage) override;
  bool isIndependent() override;
  TevoOutput::ParameterOutput getOutput(std::shared_ptr<GenericEso> eso,
                                        std::map<unsigned, TimePointData> timePoints) override;

  virtual void getInnerInitialSensitivities(utils::Array<double>& out,
                                            std::shared_ptr<GenericEso> eso);
  virtual int getInnerJacobianColumnIndex();
  virtual double getInnerBasisFunctionValue(IntegratorMetaData& stage);

  double getWeight() const;
  std::shared_ptr<ControlParameter> getOther() const;

private:
  std::shared_ptr<ControlParameter> inner;
  std::shared_ptr<ControlParameter> other;
  double weight;
};

// Order of the active list: ascending sensitivity index.
bool compareParametersBySensitivityIndex(std::shared_ptr<Parameter> a,
                                         std::shared_ptr<Parameter> b);

// One FirstSensitivityOutput per time point with recorded variables and
// sensitivities, with columns for the wanted sensitivity indices that were
// active there. Throws MissingOutputException when a record's sensitivities
// do not have (variables x active parameters) entries.
std::vector<TevoOutput::FirstSensitivityOutput> buildParameterOutputWithSensitivities(
    const std::map<unsigned, TimePointData>& timePoints, const std::shared_ptr<GenericEso> eso,
    const std::vector<int>& wantedSensitivityIndices);

Scaling makeScaling(const Parameter& parameter);

// out := scale * (A * x)
void calculateScaledJacobianProduct(const utils::Array<double>& x,
                                    const std::shared_ptr<CsCscMatrix>& matrix, double scale,
                                    utils::Array<double>& out);

// The entries of a compressed-column matrix A in row order, for products
// with many columns at once: each row's sum is formed in one place (no
// scattered updates, no zeroed output) from its entries in column order, the
// order of the one-column product, so both give the same numbers.
class RowOrderedProduct {
 public:
  // The structure of A; its values are read by multiply.
  void build(const CsCscMatrix& a);
  // Block b of out (A's rows values from out + b * rows) := scale * (A *
  // block b of x (A's columns values from x + b * columns)), b < blocks.
  // A has the structure of the last build.
  void multiply(const CsCscMatrix& a, double scale, const double* x, int blocks, double* out);

 private:
  int rows = 0;
  int columns = 0;
  std::vector<int> starts;   // rows + 1: where each row's entries begin
  std::vector<int> entryColumns;
  std::vector<int> sources;  // position of each entry in A's value array
  std::vector<double> values;
};
