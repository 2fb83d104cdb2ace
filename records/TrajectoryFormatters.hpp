// The trajectory table of a result (logger channel 10) and the list of its
// columns (channel 9), for tools that plot a result.
//
// The table has one row per time point of every stage's trajectories, time
// running on across the stages, and one tab-separated column per parameter
// and per state. The list names every column of the table, in the table's
// order: the time, each parameter that has a column (initial values and
// durations included), each state.
//
// Both read only what a result holds: a stage without states has no rows, a
// control without grids has neither a column nor a line, and a column shorter
// than the time column is held at its last value (an empty one reads nan).
//
// Both read the result where it is (a result they are built over must
// outlive them; a temporary they take over), and make their text once, in
// one string of its exact length; every call of toString returns it whole,
// or raises std::runtime_error when it could not be held.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "records/HeldRecord.hpp"
#include "tevo/OutputFormatter.hpp"
#include "tevo/UserOutput.hpp"

// Lines "number\tname\tkind[...]": "1\tTIME", then per column of a
// parameter or state, in the table's order: a control
// "\tCONTROL\tPiecewiseConstant|PiecewiseLinear\t<intervals of its first
// grid>", a time-invariant parameter "\tCONSTANT", an initial value
// "\tINITIAL", a duration "\tDURATION", a state "\tSTATE".
//
// When the stages' rows differ in their columns (other parameters or states
// on a later stage), the list names each stage's rows on their own: a line
// "Stage <k>: rows <first> to <last>" (stages and table rows counted from 1,
// stages without rows left out), then that stage's numbered lines.
class StateNamesFormatter : public OutputFormatter {
 public:
  // `output` must outlive the formatter.
  explicit StateNamesFormatter(const UserOutput::Output& output) : output(output) {}
  explicit StateNamesFormatter(UserOutput::Output&& output) : output(std::move(output)) {}
  void format() override;
  std::string toString() override;

 private:
  void write(std::ostream& text) const;

  HeldRecord<UserOutput::Output> output;
};

// Rows "time\tparameter...\tstate..." in %.12e. A control's value is held
// from one grid point to the next, also for a piecewise-linear control.
class FinalStatesFormatter : public OutputFormatter {
 public:
  // `output` must outlive the formatter.
  explicit FinalStatesFormatter(const UserOutput::Output& output) : output(output) {}
  explicit FinalStatesFormatter(UserOutput::Output&& output) : output(std::move(output)) {}
  void format() override;
  std::string toString() override;

 private:
  void write(std::ostream& text) const;

  HeldRecord<UserOutput::Output> output;
};
