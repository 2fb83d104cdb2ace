// Loading of shared libraries at run time: model libraries and the solver
// libraries that are not linked in.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/StringUtils.hpp"

namespace utils {

// Raised when a library or one of its exports cannot be loaded. The text is
// the message, without a prefix, with every NUL character shown as \0: what()
// hands the text on as a C string, which would end at a NUL of a name.
class DllLoaderException : public std::runtime_error {
 public:
  explicit DllLoaderException(const std::string& message)
      : std::runtime_error(visibleText(message)) {}
};

// One shared library, loaded on construction and freed on destruction.
//
// A name is tried as given (an absolute path is loaded as it is, so the
// library's dependencies are found through its own RUNPATH), then with ".so"
// appended, then with "lib" before its file name and ".so" appended
// ("sub/model" gives "sub/libmodel.so"), and last as name + ".so" in the
// folders of condaLibrarySearchPaths(). Derived loaders add the function
// pointers they resolve; those stay valid only while the library is loaded.
class Loader {
 public:
  // Loads `name`; raises DllLoaderException when no candidate loads.
  explicit Loader(const std::string& name);
  // Loads the library the calling thread's override table names for `key`,
  // or `defaultName` when it names none.
  Loader(const std::string& key, const std::string& defaultName);
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;
  virtual ~Loader();

  virtual void resetHandle();

  // Frees the library loaded so far, then tries the candidates for `name`.
  // `libraryName` keeps `name` even when loading fails. A name that holds a
  // NUL character is refused without a try: the system would load the
  // library its text names up to the NUL.
  void load(const std::string& name);
  bool isLoaded() const { return handle != nullptr; }
  void unload();

  // Resolves the export `functionName` into `target`, a function pointer of
  // the caller's type. A target that already holds a function is left as it
  // is without a lookup.
  template <class FunctionPointer>
  void loadFunction(FunctionPointer& target, const std::string& functionName) {
    requireLoaded();
    if (target != nullptr) {
      return;
    }
    target = reinterpret_cast<FunctionPointer>(lookupSymbol(functionName));
  }

 protected:
  void* handle = nullptr;
  std::string libraryName;

 private:
  void requireLoaded() const;
  // The address of the export; raises DllLoaderException when it is missing.
  void* lookupSymbol(const std::string& functionName) const;
  void freeLibrary();
};

// The directory of the shared object (or program) that contains `address`;
// empty when it cannot be told.
std::string libraryDirectoryOf(const void* address);

}  // namespace utils

// The key with every byte that is not an ASCII letter or digit removed and
// the rest in lower case: "filter_sqp" and "filterSQP" give the same key.
std::string normalizeLibraryKey(const std::string& key);

// The value of the first entry, in byte-wise key order, of the calling
// thread's override table whose normalised key equals the normalised `key`
// and whose value is not empty; `defaultName` otherwise.
std::string resolveLibraryName(const std::string& key, const std::string& defaultName);

// With CONDA_PREFIX set to an absolute path P: P/Lib/site-packages/
// tevo_solver_dependencies/bin and .../lib, in this order. Empty otherwise,
// so that a library name never resolves against the working directory.
std::vector<std::string> condaLibrarySearchPaths();

// Installs a copy of `overrides` as the calling thread's library override
// table while it lives and restores the previous table when it ends. Scopes
// nest and must end in reverse order of their beginning.
class SolverLibraryPathScope {
 public:
  explicit SolverLibraryPathScope(const std::map<std::string, std::string>& overrides);
  SolverLibraryPathScope(const SolverLibraryPathScope&) = delete;
  SolverLibraryPathScope& operator=(const SolverLibraryPathScope&) = delete;
  ~SolverLibraryPathScope();

 private:
  std::map<std::string, std::string> saved;
};
