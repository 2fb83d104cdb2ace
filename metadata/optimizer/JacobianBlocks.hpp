#pragma once

// Constraint Jacobians read from what an integration recorded at the time
// points of a stage (TimePointData): row r holds the sensitivities of the
// variable registered under derivative index r, column c those with respect
// to the parameter with sensitivity index columns[c].

#include <map>
#include <memory>
#include <vector>

#include "metadata/integrator/TimePointData.hpp"

class CsTripletMatrix;
class SortedCsTripletMatrix;

// The position of the variable registered under `derivativeIndex` in
// `record`, or -1.
int findDerivativeIndex(const TimePointData& record, unsigned derivativeIndex);

// A matrix with the entries of `structure`, every value 0.0.
std::shared_ptr<SortedCsTripletMatrix> copyJacobianStructure(const CsTripletMatrix& structure);

// A rows x cols matrix holding every entry, row by row, values 0.0.
std::shared_ptr<SortedCsTripletMatrix> makeDenseStructure(int rows, int cols);

// Sets every stored value of `jacobian` to 0.0, then, for every recorded
// variable whose derivative index r is a row of `jacobian` and every active
// parameter j whose sensitivity index is listed in `columns` (first
// occurrence c), entry (r, c) := its recorded sensitivity. Variables under
// other derivative indices (the objective, constraints of another block) are
// left out. Throws MissingOutputException for a record with fewer
// sensitivities than its sizes say, and the MatrixException of CsTripletMatrix::setValue for a
// derivative outside the matrix's structure.
void fillConstraintJacobianBlock(const std::shared_ptr<CsTripletMatrix>& jacobian,
                                 const std::vector<int>& columns,
                                 const std::map<unsigned, TimePointData>& records);
