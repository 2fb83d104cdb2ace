#include "records/OptimizationOverviewFormatter.hpp"

#include <iomanip>
#include <string>
#include <vector>

#include "records/EnumNames.hpp"

namespace {

using UserOutput::ParameterOutput;

// Field widths of a row, right-aligned.
constexpr int kStepWidth = 4;
constexpr int kTimeWidth = 10;
constexpr int kAccumulatedTimeWidth = 15;
constexpr int kFlagWidth = 20;
constexpr int kDecisionVariablesWidth = 11;
constexpr int kObjectiveWidth = 17;
constexpr int kViolationWidth = 22;
// The header's flag title sits right-aligned over its column.
constexpr int kFlagTitleWidth = 19;
// Significant digits of the objective and the violation (and, from the second
// row on, of the times: the precision is not reset).
constexpr int kValuePrecision = 8;

bool isFreeStartValue(const ParameterOutput& parameter) {
  return parameter.paramType == ParameterOutput::INITIAL &&
         parameter.sensType == ParameterOutput::FULL;
}

bool holdsNoValue(const ParameterOutput& parameter) {
  for (const UserOutput::ParameterGridOutput& grid : parameter.grids) {
    if (!grid.values.empty()) {
      return false;
    }
  }
  return true;
}

// Whether `parameters` list the free start value of the state `name`.
bool listsFreeStartValue(const std::vector<ParameterOutput>& parameters, const std::string& name) {
  for (const ParameterOutput& parameter : parameters) {
    if (isFreeStartValue(parameter) && parameter.name == name) {
      return true;
    }
  }
  return false;
}

// `earlier`: the parameters of the stage before, empty for the first. A free
// start value counts once: its record carries a grid for its sensitivities
// but no value, and every later stage lists it again with the sensitivities
// of what that stage records, so a stage whose predecessor lists it counts
// it no more.
unsigned countParameters(const std::vector<ParameterOutput>& parameters,
                         const std::vector<ParameterOutput>& earlier) {
  unsigned count = 0;
  for (const ParameterOutput& parameter : parameters) {
    if (parameter.sensType != ParameterOutput::FULL) {
      continue;
    }
    if (isFreeStartValue(parameter) && holdsNoValue(parameter)) {
      if (!listsFreeStartValue(earlier, parameter.name)) {
        ++count;
      }
      continue;
    }
    if (parameter.grids.empty()) {
      ++count;
      continue;
    }
    for (const UserOutput::ParameterGridOutput& grid : parameter.grids) {
      if (!grid.isFixed) {
        count += static_cast<unsigned>(grid.values.size());
      }
    }
  }
  return count;
}

// The sum of the objectives of the stages that take part in the problem's
// objective; a stage whose objective holds no value adds nothing. A run that
// FAILED shows the objective its record holds instead: its stages hold
// what the last integration that completed left, which is not the point
// reported.
double objectiveSum(const UserOutput::Output& output) {
  if (output.optimizerOutput.resultFlag == UserOutput::OptimizerOutput::FAILED) {
    return output.optimizerOutput.objVal;
  }
  double sum = 0.0;
  for (const UserOutput::StageOutput& stage : output.stages) {
    const std::vector<UserOutput::ConstraintGridOutput>& grids = stage.optimizer.objective.grids;
    if (stage.treatObjective && !grids.empty() && !grids.front().values.empty()) {
      sum += grids.front().values.front();
    }
  }
  return sum;
}

}  // namespace

unsigned countDecisionVariables(const UserOutput::Output& output) {
  unsigned count = 0;
  const std::vector<ParameterOutput> none;
  const std::vector<ParameterOutput>* earlier = &none;
  for (const UserOutput::StageOutput& stage : output.stages) {
    count += countParameters(stage.integrator.durations, none);
    count += countParameters(stage.integrator.parameters, *earlier);
    earlier = &stage.integrator.parameters;
  }
  return count;
}

void OptimizationOverviewFormatter::format() {
  stream << "step"
         << "  "
         << "CPU time"
         << "  "
         << "acc. CPU time"
         << " " << std::setw(kFlagTitleWidth) << "optimizer flag"
         << "  "
         << "dec. vars"
         << "  "
         << "obj. func. val."
         << "  "
         << "interm. constr. vio.";
  stream << '\n';
  stream.flush();

  // The rows: one per iteration of the history, or the result itself.
  double accumulatedTime = 0.0;
  unsigned step = 0;
  auto writeRow = [&](const UserOutput::Output& entry) {
    accumulatedTime += entry.solutionTime;
    stream << std::setw(kStepWidth) << step++;
    stream << std::setw(kTimeWidth) << entry.solutionTime;
    stream << std::setw(kAccumulatedTimeWidth) << accumulatedTime;
    stream << std::setw(kFlagWidth) << enumNameOrEmpty(entry.optimizerOutput.resultFlag);
    stream << std::setw(kDecisionVariablesWidth) << countDecisionVariables(entry);
    stream.precision(kValuePrecision);
    stream << std::setw(kObjectiveWidth) << objectiveSum(entry);
    stream << std::setw(kViolationWidth) << entry.optimizerOutput.intermConstrVio;
    stream << '\n';
    stream.flush();
  };
  if (output->solutionHistory.empty()) {
    writeRow(output.get());
  }
  for (const UserOutput::Output& entry : output->solutionHistory) {
    writeRow(entry);
  }
}
