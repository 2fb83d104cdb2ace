#include "core/Loader.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

// The override table of the calling thread; only SolverLibraryPathScope
// changes it.
thread_local std::map<std::string, std::string> libraryOverrides;

std::string lastDlError() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }

// False for a path (a name with a folder part) that exists but is no
// regular file after symbolic links; true otherwise.
bool isRegularFileIfPath(const std::string& candidate) {
  struct stat info;
  return candidate.find('/') == std::string::npos || ::stat(candidate.c_str(), &info) != 0 ||
         S_ISREG(info.st_mode);
}

// Whether a candidate that failed to load exists. A name with a folder part
// is a path, tested directly; a plain name is searched by the dynamic
// linker, which names the file itself when it found none, and names what it
// did find otherwise (a missing dependency, a damaged file).
bool candidateExists(const std::string& candidate, const std::string& error) {
  if (candidate.find('/') != std::string::npos) {
    struct stat info;
    return ::stat(candidate.c_str(), &info) == 0;
  }
  return error.compare(0, candidate.size() + 1, candidate + ":") != 0;
}

// "lib" + name + ".so", with "lib" before the file name only: a name with a
// folder part keeps its folder ("/opt/m/model" gives "/opt/m/libmodel.so"),
// so an absolute name never turns into a path relative to the working
// directory.
std::string libPrefixedName(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) {
    return "lib" + name + ".so";
  }
  return name.substr(0, slash + 1) + "lib" + name.substr(slash + 1) + ".so";
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') {
    return folder + name;
  }
  return folder + "/" + name;
}

// 'a', 'b' <conjunction> 'c': names[from] onwards.
std::string quotedList(const std::vector<std::string>& names, std::size_t from,
                       const char* conjunction) {
  std::string text;
  for (std::size_t k = from; k < names.size(); ++k) {
    text += k == from ? "'" : k + 1 == names.size() ? std::string(" ") + conjunction + " '" : ", '";
    text += names[k] + "'";
  }
  return text;
}

// What a failed load says when none of its candidates exists: that the
// path, as given, does not exist (a relative one from the working
// directory), or that no library of the name is on the search path. A
// missing dependency is no suspect then. The first three candidates are the
// name's own forms; any after them lie in the conda folders.
std::string noCandidateExists(const std::string& name, const std::vector<std::string>& candidates) {
  constexpr std::size_t kOwnForms = 3;
  if (name.find('/') != std::string::npos) {
    std::string text = "The file '" + name + "' does not exist";
    if (!isAbsolutePath(name)) {
      char folder[4096];
      if (::getcwd(folder, sizeof folder) != nullptr) {
        text += std::string(" (a relative path is read from the working directory '") + folder +
                "')";
      }
    }
    return text + ", nor do " + quotedList(candidates, 1, "and") + ".";
  }
  const std::vector<std::string> ownForms(
      candidates.begin(),
      candidates.begin() + static_cast<std::ptrdiff_t>(std::min(kOwnForms, candidates.size())));
  std::string text = "No file named " + quotedList(ownForms, 0, "or") +
                     " was found on the library search path (LD_LIBRARY_PATH, the run paths and "
                     "the system's library folders)";
  if (candidates.size() > kOwnForms) {
    text += ", and none exists at " + quotedList(candidates, kOwnForms, "or");
  }
  return text + ".";
}

}  // namespace

namespace utils {

Loader::Loader(const std::string& name) { load(name); }

Loader::Loader(const std::string& key, const std::string& defaultName) {
  load(resolveLibraryName(key, defaultName));
}

Loader::~Loader() {
  freeLibrary();
  Loader::resetHandle();
}

void Loader::resetHandle() { handle = nullptr; }

void Loader::freeLibrary() {
  if (handle != nullptr) {
    dlclose(handle);
  }
}

void Loader::load(const std::string& name) {
  freeLibrary();
  resetHandle();
  libraryName = name;
  if (name.find('\0') != std::string::npos) {
    throw DllLoaderException("Unable to load " + name +
                             ": the name holds a NUL character (shown here as \\0), up to "
                             "which alone the system would read it.");
  }

  std::vector<std::string> candidates = {name, name + ".so", libPrefixedName(name)};
  for (const std::string& folder : condaLibrarySearchPaths()) {
    candidates.push_back(joinPath(folder, name + ".so"));
  }

  // The message carries the error of the first candidate that exists, so
  // that the real cause shows (a missing dependency of the library that was
  // found, not "no such file" of a later form of its name); without one, the
  // error of the last candidate.
  std::string firstError;
  std::string lastError;
  std::string firstExistingError;
  for (const std::string& candidate : candidates) {
    // Only a regular file is opened: a FIFO of that name would block the
    // load until someone writes to it.
    if (!isRegularFileIfPath(candidate)) {
      lastError = candidate + ": not a regular file";
      if (firstExistingError.empty()) firstExistingError = lastError;
      continue;
    }
    // RTLD_LOCAL: model libraries export the same names, and each loader must
    // see its own library's functions only.
    void* loaded = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded != nullptr) {
      handle = loaded;
      return;
    }
    lastError = lastDlError();
    if (firstError.empty()) firstError = lastError;
    if (firstExistingError.empty() && candidateExists(candidate, lastError)) {
      firstExistingError = lastError;
    }
  }
  if (firstExistingError.empty()) {
    throw DllLoaderException("Unable to load " + name + ". Errorcode: " +
                             (firstError.empty() ? lastError : firstError) + ". " +
                             noCandidateExists(name, candidates));
  }
  throw DllLoaderException("Unable to load " + name + ". Errorcode: " + firstExistingError +
                           ". Please check for unsolved dependecies.");
}

void Loader::unload() {
  freeLibrary();
  resetHandle();
}

void Loader::requireLoaded() const {
  if (handle == nullptr) {
    throw DllLoaderException("dll " + libraryName + " not loaded!");
  }
}

void* Loader::lookupSymbol(const std::string& functionName) const {
  dlerror();
  void* symbol = dlsym(handle, functionName.c_str());
  if (symbol == nullptr) {
    throw DllLoaderException("could not load function " + functionName + " from " + libraryName +
                             "\n" + "Errorcode: " + lastDlError());
  }
  return symbol;
}

std::string libraryDirectoryOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  const std::string file(info.dli_fname);
  const std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

}  // namespace utils

std::string normalizeLibraryKey(const std::string& key) {
  std::string normalized;
  normalized.reserve(key.size());
  for (unsigned char c : key) {
    if (c >= 'A' && c <= 'Z') {
      normalized.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      normalized.push_back(static_cast<char>(c));
    }
  }
  return normalized;
}

std::string resolveLibraryName(const std::string& key, const std::string& defaultName) {
  const std::string wanted = normalizeLibraryKey(key);
  for (const auto& entry : libraryOverrides) {
    if (!entry.second.empty() && normalizeLibraryKey(entry.first) == wanted) {
      return entry.second;
    }
  }
  return defaultName;
}

std::vector<std::string> condaLibrarySearchPaths() {
  const char* prefix = std::getenv("CONDA_PREFIX");
  if (prefix == nullptr || !isAbsolutePath(prefix)) {
    return {};
  }
  const std::string base =
      joinPath(joinPath(joinPath(prefix, "Lib"), "site-packages"), "tevo_solver_dependencies");
  return {joinPath(base, "bin"), joinPath(base, "lib")};
}

SolverLibraryPathScope::SolverLibraryPathScope(
    const std::map<std::string, std::string>& overrides) {
  saved.swap(libraryOverrides);
  libraryOverrides = overrides;
}

SolverLibraryPathScope::~SolverLibraryPathScope() { libraryOverrides.swap(saved); }
