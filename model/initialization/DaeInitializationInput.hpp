// The internal record of how a stage's model is made consistent.
#pragma once

namespace FactoryInput {

struct NonLinearSolverInput {
  int type = 0;  // 0: CMinPack
  double tolerance = 1e-10;
};

struct DaeInitializationInput {
  int type = 2;              // 0 none, 1 full, 2 block, 3 FMU
  int linearSolverType = 0;  // 0: KLU
  NonLinearSolverInput nonLinearSolver;
  double maximumErrorTolerance = 1e-10;
};

}  // namespace FactoryInput
