// A Mavo model together with a second library that describes its initial
// section.
#pragma once

#include <map>
#include <string>

#include "model/MavoGenericEso.hpp"

// The main model and the initial model are matched by variable name.
// setInitialValues solves the initial section one equation at a time, and
// getInitialJacobianStruct serves the initial model's Jacobian in the main
// model's variable numbering.
class MavoGenericEsoWithInitialization : public MavoGenericEso {
 public:
  // Raises ESOException when a variable of the initial model is missing in
  // the main model, and whatever loading either library raises.
  MavoGenericEsoWithInitialization(const std::string& model, const std::string& initialModel);

  // Rows are initial-model equations, columns main-model variable indices;
  // 1 when a value is not a number.
  int getInitialJacobianStruct(int n, int* rows, int* cols, double* values) override;
  // indices and controlIndices are main-model variable indices of the given
  // initial values and of the controls, which stay fixed. Returns 0 when the
  // initial section was solved, 1 when it cannot be solved equation by
  // equation or a scalar Newton iteration fails.
  int setInitialValues(int n, const int* indices, const double* values, int nControls,
                       const int* controlIndices) override;
  // The initial model too: what it solved for one call must not be the
  // start of the next call's initial section.
  void restoreStartValues() override;

 private:
  // Newton's method on one equation for one variable (initial-model
  // numbering); false when it does not reach the tolerance.
  bool solveScalar(int equation, int variable, int nonZero);

  MavoGenericEso initialEso;
  std::map<int, int> mainToInitial;
  std::map<int, int> initialToMain;
};
