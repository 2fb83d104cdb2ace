// CSparse as Debian ships it (CXSparse). Tevo uses the int/double variant
// through its explicit names: `cs_di` and the `cs_di_*` functions.
#pragma once

#include <suitesparse/cs.h>
