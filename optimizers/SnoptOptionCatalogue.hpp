#pragma once

// The option names the SNOPT adapter knows, each with the value kinds it
// admits. The table only decides which warnings the option checks write
// (SolverOptionFiles.hpp); every option reaches the library, which gives it
// its meaning.

#include "optimizers/SolverOptionFiles.hpp"

// A fresh table of the 88 names. Two of them, "cold Start" and
// "objective Row", keep an upper-case letter and so never match a name the
// readers produce (they lower-case everything): such an option draws the
// unknown-name warning and is still passed on.
OptionKindTable buildSnoptOptionKinds();
