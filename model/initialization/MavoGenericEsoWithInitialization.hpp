// A Mavo model together with a second library that describes its initial
// section.
#pragma once

#include <map>
#include <string>
#include <vector>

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
  // The rows of the variables the last setInitialValues solved for, equation
  // by equation in the order it solved them, from the initial model's exact
  // derivatives at the point it solved: for equation g_e solved for v,
  //   dv = -(dg_e/dv)^-1 sum over the equation's other variables w of
  //        dg_e/dw dw.
  // The section is lower triangular in that order, so this is the implicit
  // function theorem on the whole section. A parameter it solved for gets
  // its row as a state does (when parameterDirections is not nullptr).
  int deriveStartSensitivities(int columns, double* stateDirections,
                               double* parameterDirections) override;
  bool derivesStartValues() override { return !solvedEquations.empty(); }

 private:
  // One equation as the last setInitialValues solved it: for main-model
  // variable `variable` through the nonzero `pivot` of the initial model's
  // structure, whose nonzeros [begin, end) are the equation's.
  struct SolvedEquation {
    int variable;
    int pivot;
    int begin;
    int end;
  };

  // Newton's method on one equation for one variable (initial-model
  // numbering); false when it does not reach the tolerance.
  bool solveScalar(int equation, int variable, int nonZero);

  MavoGenericEso initialEso;
  std::map<int, int> mainToInitial;
  std::map<int, int> initialToMain;

  // What the last setInitialValues solved, in its order, and the main-model
  // column of every nonzero of the initial model's structure; empty when it
  // solved nothing (or failed).
  std::vector<SolvedEquation> solvedEquations;
  std::vector<int> sectionColumns;
  // Workspaces of deriveStartSensitivities.
  std::vector<double> sectionJacobian;
  std::vector<double> parameterDirectionsWork;
};
