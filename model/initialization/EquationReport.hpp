// How the failures of the consistent initialization name an equation of a
// model: its position in the model's residual (counted from 0, as the model
// writes its residual), its value, and the point it was evaluated at, given
// by the values of the model variables the equation contains.
#pragma once

#include <string>
#include <vector>

class GenericEso;

// A value as the initialization's messages write it: the default stream
// formatting of a double (six significant digits; "nan", "inf").
std::string formatInitializationValue(double value);

// The model's name of a variable (by index).
std::string nameVariable(GenericEso& eso, int index);

// "equation 1 (counted from 0)".
std::string nameEquation(int equation);

// Model variables (indices, states before parameters) with their current
// values: "x = 4, z = 0.0064". At most kMaxNamedVariables are named; more
// are counted ("and 3 more"). Reads values only, evaluates nothing.
std::string describeVariables(GenericEso& eso, std::vector<int> variables);

// describeVariables of the variables of `equation`: its columns in the
// structure of dF/d(x,p).
std::string describeEquationPoint(GenericEso& eso, int equation);

constexpr int kMaxNamedVariables = 6;
