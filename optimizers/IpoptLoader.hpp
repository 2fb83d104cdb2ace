#pragma once

// The Ipopt runtime, loaded at run time and never linked: its C interface
// declared here, the search for its file, the loader that resolves the
// functions, the process-wide table of loaded runtimes and the version rule.
//
// Finding the file, first match wins:
//   1. the entry for the key "ipopt" in the calling thread's library
//      overrides (the input's solverLibraryPaths), when not empty;
//   2. the environment variable TEVO_IPOPT_LIBRARY, when not empty;
//   3. "libipopt.so.1", then "libipopt.so", beside Tevo's own file (the
//      shared library, or the program it is linked into), as an absolute path;
//   4. the plain name "libipopt.so.1", through the loader's search.
// The working directory is never searched: a library planted there would be
// run with the caller's rights.

#include <memory>
#include <string>

#include "core/Loader.hpp"

// The C declarations of one family of Ipopt releases. Up to 3.13 (Debian
// ships 3.11.9) the truth values are `Bool`, a typedef of int, and there is
// no version query; 3.14 and later declare them `bool` and export
// GetIpoptVersion. Calling a runtime through the other family's types is
// undefined (a bool result fills one byte of the return register), so the
// loader tells the two apart by the version query and hands out the right
// set. Option names and values are non-const char* in both.
template <class Bool>
struct IpoptCInterface {
  using EvalF = Bool (*)(int n, double* x, Bool newX, double* objectiveValue, void* userData);
  using EvalG = Bool (*)(int n, double* x, Bool newX, int m, double* g, void* userData);
  using EvalGradF = Bool (*)(int n, double* x, Bool newX, double* gradient, void* userData);
  using EvalJacG = Bool (*)(int n, double* x, Bool newX, int m, int nnz, int* rowIndices,
                            int* columnIndices, double* values, void* userData);
  using EvalH = Bool (*)(int n, double* x, Bool newX, double objectiveFactor, int m, double* lambda,
                         Bool newLambda, int nnz, int* rowIndices, int* columnIndices,
                         double* values, void* userData);
  // Returns the problem handle; null on failure. The bound arrays are copied.
  using Create = void* (*)(int n, double* xLower, double* xUpper, int m, double* gLower,
                           double* gUpper, int nnzJacobian, int nnzHessian, int indexStyle,
                           EvalF evalF, EvalG evalG, EvalGradF evalGradF, EvalJacG evalJacG,
                           EvalH evalH);
  using Free = void (*)(void* problem);
  using AddStrOption = Bool (*)(void* problem, char* keyword, char* value);
  using AddNumOption = Bool (*)(void* problem, char* keyword, double value);
  using AddIntOption = Bool (*)(void* problem, char* keyword, int value);
  // x: start point in, final point out. Returns the application status.
  using Solve = int (*)(void* problem, double* x, double* g, double* objectiveValue,
                        double* constraintMultipliers, double* lowerBoundMultipliers,
                        double* upperBoundMultipliers, void* userData);

  Create create = nullptr;
  Free free = nullptr;
  AddStrOption addStrOption = nullptr;
  AddNumOption addNumOption = nullptr;
  AddIntOption addIntOption = nullptr;
  Solve solve = nullptr;
};

using GetIpoptVersionFunction = void (*)(int* major, int* minor, int* release);

// One loaded Ipopt runtime with its functions resolved.
class IpoptLoader : public utils::Loader {
 public:
  // Loads the file resolveIpoptLibraryPath() names.
  IpoptLoader();
  // Loads `path` (a name is searched as utils::Loader searches). Raises
  // utils::DllLoaderException with guidance on where to put the runtime,
  // followed by the loader's own text, when the file does not load or lacks
  // one of the six required functions; a missing version query is accepted.
  explicit IpoptLoader(const std::string& path);

  // Whether the runtime follows the bool declarations (3.14 and later).
  bool declaresBool() const { return getVersion != nullptr; }
  // The functions of the runtime's family; the other family's set is empty.
  template <class Bool>
  const IpoptCInterface<Bool>& cInterface() const;

  // Null when the runtime has no version query.
  GetIpoptVersionFunction getVersion = nullptr;

 private:
  // The six required functions; raises utils::DllLoaderException for the
  // first one missing.
  template <class Bool>
  void resolve(IpoptCInterface<Bool>& functions);

  IpoptCInterface<int> intInterface;
  IpoptCInterface<bool> boolInterface;
};

template <>
inline const IpoptCInterface<int>& IpoptLoader::cInterface<int>() const {
  return intInterface;
}
template <>
inline const IpoptCInterface<bool>& IpoptLoader::cInterface<bool>() const {
  return boolInterface;
}

// The name loaded when nothing else names a runtime.
extern const char* const kIpoptFallbackLibraryName;

// "libipopt.so.1", then "libipopt.so" in `directory`: the first that is a
// regular file (after links), as an absolute path; empty when none is, or
// when `directory` is empty.
std::string findIpoptLibraryIn(const std::string& directory);

// Steps 2 to 4 of the search above.
std::string defaultIpoptLibraryPath();

// Steps 1 to 4.
std::string resolveIpoptLibraryPath();

// The loader of the runtime resolveIpoptLibraryPath() names, from the
// process-wide table: loaded on first use under the table's mutex and kept,
// with its library, until the process ends. A load that fails leaves no
// entry, so the next call tries again. Raises what the loader raises.
IpoptLoader* getIpoptLoader();

// Refuses (std::runtime_error) a runtime whose version query reports
// anything but 3.x with x >= 14; a runtime without one is accepted.
void requireCompatibleIpoptVersion(const IpoptLoader& loader);
