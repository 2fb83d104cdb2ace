#pragma once

// The sparsity-pattern number is part of the interface that a model library
// compiles against, so its one definition is the installed header's: the
// library and every model library see the same layout.
#include <tevo/ModelInterface.hpp>
