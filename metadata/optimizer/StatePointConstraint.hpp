#pragma once

// One condition of the discretised problem: the value of model variable
// `esoIndex` at normalised stage time `time` lies in [lowerBound,
// upperBound]. The objective of a stage is one as well (its multiplier holds
// the objective factor). A value type: the owners keep it in vectors.

#include <memory>
#include <optional>

#include "core/TevoObject.hpp"
#include "metadata/integrator/OptimizerStageOutput.hpp"
#include "metadata/integrator/Scaling.hpp"

class GenericEso;

class StatePointConstraint : public TevoObject {
 public:
  StatePointConstraint() = default;

  int getEsoIndex() const { return esoIndex; }
  void setEsoIndex(int index) { esoIndex = index; }
  double getTime() const { return time; }
  void setTime(double normalizedTime) { time = normalizedTime; }
  double getLowerBound() const { return lowerBound; }
  void setLowerBound(double bound) { lowerBound = bound; }
  double getUpperBound() const { return upperBound; }
  void setUpperBound(double bound) { upperBound = bound; }
  std::optional<double> getLowerScaling() const { return lowerScaling; }
  void setLowerScaling(std::optional<double> scaling) { lowerScaling = scaling; }
  std::optional<double> getUpperScaling() const { return upperScaling; }
  void setUpperScaling(std::optional<double> scaling) { upperScaling = scaling; }
  double getLagrangeMultiplier() const { return lagrangeMultiplier; }
  void setLagrangeMultiplier(double multiplier) { lagrangeMultiplier = multiplier; }
  // The stage time point at which the variable is recorded; set when the
  // owner registers the constraint with its stage.
  int getTimePointIndex() const { return timePointIndex; }
  void setTimePointIndex(int index) { timePointIndex = index; }

  // Both scalings as one Scaling (see metadata/integrator/Scaling.hpp).
  Scaling getScaling() const { return Scaling{lowerScaling, upperScaling}; }

  // Name (the model's), esoIndex, time, multiplier and bounds; the value is
  // 0.0 and the scalings stay empty: the caller fills the value.
  TevoOutput::ConstraintOutput getOutput(const std::shared_ptr<GenericEso>& model) const;

 private:
  int esoIndex = 0;
  double time = -1.0;
  double lowerBound = 0.0;
  double upperBound = 0.0;
  std::optional<double> lowerScaling;
  std::optional<double> upperScaling;
  double lagrangeMultiplier = 0.0;
  int timePointIndex = -1;
};
