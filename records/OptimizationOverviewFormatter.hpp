// One line per iteration of a run (logger channel 0): its CPU time, the
// accumulated CPU time, the optimizer's verdict, the number of decision
// variables, the objective (the sum of the counting stages' objectives, or
// objVal of a run that FAILED) and the violation found by the intermediate
// constraint check. A run without history gives one line for the result.
#pragma once

#include <utility>

#include "records/HeldRecord.hpp"
#include "tevo/OutputFormatter.hpp"
#include "tevo/UserOutput.hpp"

// It reads the result where it is: a result it is built over must outlive
// it; a temporary it takes over.
class OptimizationOverviewFormatter : public OutputFormatter {
 public:
  explicit OptimizationOverviewFormatter(const UserOutput::Output& output) : output(output) {}
  explicit OptimizationOverviewFormatter(UserOutput::Output&& output)
      : output(std::move(output)) {}
  void format() override;

 private:
  HeldRecord<UserOutput::Output> output;
};

// Decision variables of a result: over all stages and their duration and
// other parameters, each parameter with full sensitivities counts 1 without
// grids, else the values of its grids that are not fixed; a free start value
// (INITIAL, full sensitivities) counts 1 on the first of the consecutive
// stages that list it.
unsigned countDecisionVariables(const UserOutput::Output& output);
