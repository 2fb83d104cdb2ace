// The trajectory table of a result (logger channel 10) and the list of its
// columns (channel 9), for tools that plot a result.
//
// The table has one row per time point of every stage's trajectories, time
// running on across the stages, and one tab-separated column per parameter
// and per state. The list names the columns of the first stage's rows; it
// names controls and time-invariant parameters only, so it matches the table
// where the stages hold no initial-value parameters.
//
// Both read only what a result holds: a stage without states has no rows, a
// control without grids has neither a column nor a line, and a column shorter
// than the time column is held at its last value (an empty one reads nan).
#pragma once

#include <utility>

#include "tevo/OutputFormatter.hpp"
#include "tevo/UserOutput.hpp"

// Lines "number\tname\tkind[...]": "1\tTIME", then per control
// "\tCONTROL\tPiecewiseConstant|PiecewiseLinear\t<intervals of its first
// grid>", per time-invariant parameter "\tCONSTANT", per state "\tSTATE".
class StateNamesFormatter : public OutputFormatter {
 public:
  explicit StateNamesFormatter(UserOutput::Output output) : output(std::move(output)) {}
  void format() override;

 private:
  UserOutput::Output output;
};

// Rows "time\tparameter...\tstate..." in %.12e. A control's value is held
// from one grid point to the next, also for a piecewise-linear control.
class FinalStatesFormatter : public OutputFormatter {
 public:
  explicit FinalStatesFormatter(UserOutput::Output output) : output(std::move(output)) {}
  void format() override;

 private:
  UserOutput::Output output;
};
