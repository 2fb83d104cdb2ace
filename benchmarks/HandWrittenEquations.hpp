// The benchmark's models written out by hand for IDAS, without the model
// interface: the residual F(x', x) and the iteration matrix dF/dx + cj dF/dx'
// in compressed columns, each entry written straight into its slot. The
// equations are those of the model-kit models the benchmark runs
// (robertson10, hires10, brusselator<N>, at their nominal parameters), which
// the smoke run checks entry by entry.
#pragma once

#include <memory>

class IdaEquations;

struct HandWrittenModel {
  enum Kind { ROBERTSON, HIRES, BRUSSELATOR };
  Kind kind = ROBERTSON;
  int gridPoints = 0;  // Brusselator: N interior points, 2N states
};

std::unique_ptr<IdaEquations> makeHandWrittenEquations(const HandWrittenModel& model);
