// The penalty terms of a custom objective as callables on the reverse-mode
// tape (metadata/optimizer/platform/had.hpp), made from the public
// surrogate penalty functions; InputConverter::createCustomObjectiveInput
// puts them into the stage's FactoryInput::CustomObjectiveInput, which the
// optimizer metadata evaluates and differentiates (CustomObjective).
//
// One term of a surrogate function is a quadratic form in the values x of
// one variable, with d = x - xRef:
//
//   P = sum_i [ b_i d_i + sum_j d_i A_ij d_j + c ] = b'd + d'Ad + n c
//
// (A as given, neither symmetrised nor halved; c counted once per value).
// A surrogate penalty function sums its terms over the control grids it is
// given; a surrogate state-penalty function over the variables' values at
// its time points. Every callable records its operations on the graph it is
// handed, which it also makes the thread's active graph and leaves so; the
// caller clears it.
#pragma once

#include <utility>
#include <vector>

#include "metadata/integrator/FactoryInputIntegratorMetaData.hpp"
#include "metadata/optimizer/PenaltyFunctions.hpp"
#include "tevo/UserInput.hpp"

// P of one term on x (x[0 .. n-1] are read; n <= 0 gives the constant 0).
// std::invalid_argument when x holds fewer than n values. The term's A, b
// and xRef must have the sizes createCustomObjectiveInput checks.
had::AReal evaluatePenaltyFunction(const UserInput::PenaltyFunction& term,
                                   const std::vector<had::AReal>& x, had::ADGraph* graph);

// The callable of one surrogate penalty function: for every grid of the
// inputs in key order, the sum of the terms on its control (the grid index
// is not compared; penalties take a control's first grid). A term whose
// control has no grid in the inputs adds nothing. The requests: one
// (control, grid 0, n) per term, in list order, repeats kept. InputException
// for a term whose n is negative, whose A, b or xRef are not of n rows and
// values, or whose A, b, c or xRef hold a value that is not finite ("...:
// A[0][1] = nan; it must be a finite number.").
std::pair<PenaltyFunction, std::vector<PenaltyRequest>> resolveSurrogatePenaltyFunction(
    UserInput::SurrogatePenaltyFunction function);

// The callable of one surrogate state-penalty function, the same over the
// variables' values; `timeIndices` are its time points' positions among the
// sampled points (getStatePenaltyTimeIndices). The requests: one (variable,
// timeIndices) per term, in list order, without repeats. InputException for
// a term whose n is negative or not the number of time points, whose A, b
// or xRef are not of n rows and values, or that holds a value that is not
// finite.
std::pair<StatePenaltyFunction, std::vector<StatePenaltyRequest>>
resolveSurrogateStatePenaltyFunction(UserInput::SurrogateStatePenaltyFunction function,
                                     const std::vector<unsigned>& timeIndices);

// The normalised times at which an optimization's integration records the
// stage, ascending: its stage grid (every grid point of every control, the
// user grid) with 0 and 1; points closer than 1e-10 are one. These are the
// time points that state penalties read by index. Plot points are not among
// them: the optimization integrates without its plot grid.
std::vector<double> getSampledTimePoints(const FactoryInput::IntegratorMetaDataInput& stage);

// For each time point of `function` in order, the index of the first sampled
// point within 1e-10 of it. InputException "State penalty '<name>' requests
// time point <t>, but that time point is not already sampled." (t with six
// decimals) for one that is not sampled.
std::vector<unsigned> getStatePenaltyTimeIndices(
    const UserInput::SurrogateStatePenaltyFunction& function,
    const std::vector<double>& sampledTimePoints);
