/*
 * Loads the Ipopt runtime at run time: resolveIpoptLibraryPath picks the file, getIpoptLoader
 * keeps one loader per resolved path in a process-wide table, and each loader first looks for the
 * version query, whose presence picks the bool or int declarations before the six required
 * functions are resolved. requireCompatibleIpoptVersion judges a loaded runtime by that same
 * query.
 */
#include "optimizers/IpoptLoader.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

// Its address also serves defaultIpoptLibraryPath as an object of this library, to find the
// directory the library lives in.
const char* const kIpoptFallbackLibraryName = "libipopt.so.1";

namespace {

// The C interface the runtime must offer; the one release family serves
// from 3.14 on.
constexpr int kRequiredMajor = 3;
// The major version must equal kRequiredMajor: 3.15 passes, while 3.13 and 4.0 are refused.
constexpr int kMinimalMinor = 14;

bool isRegularFile(const std::string& path) {
  struct stat info;
  // stat follows links, so a link to a regular file counts; a missing path or a directory gives
  // false.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

template <class Bool>
void IpoptLoader::resolve(IpoptCInterface<Bool>& functions) {
  loadFunction(functions.create, "CreateIpoptProblem");
  loadFunction(functions.free, "FreeIpoptProblem");
  loadFunction(functions.addStrOption, "AddIpoptStrOption");
  loadFunction(functions.addNumOption, "AddIpoptNumOption");
  loadFunction(functions.addIntOption, "AddIpoptIntOption");
  loadFunction(functions.solve, "IpoptSolve");
}

IpoptLoader::IpoptLoader() : IpoptLoader(resolveIpoptLibraryPath()) {}

IpoptLoader::IpoptLoader(const std::string& path) try : utils
  ::Loader(path) {
    // The version query first: it tells which declarations the six required
    // functions follow. Its absence is no error.
    try {
      // This must come before resolve, since declaresBool reads getVersion to choose the family.
      loadFunction(getVersion, "GetIpoptVersion");
    } catch (const utils::DllLoaderException&) {
      // Null selects the int family in declaresBool.
      getVersion = nullptr;
    }
    if (declaresBool())
      resolve(boolInterface);
    else
      resolve(intInterface);
  }
catch (const utils::DllLoaderException& e) {
  // Only a DllLoaderException from the base load or from resolve is rewrapped with guidance; any
  // other exception passes through unchanged.
  throw utils::DllLoaderException(
      std::string("Unable to load the Ipopt runtime ") + kIpoptFallbackLibraryName +
      ". Keep it beside the Tevo runtime, set TEVO_IPOPT_LIBRARY to its full path, name it in "
      "the solverLibraryPaths input, or install a compatible runtime. " +
      e.what());
}

std::string findIpoptLibraryIn(const std::string& directory) {
  if (directory.empty())
    return std::string();
  for (const char* name : {"libipopt.so.1", "libipopt.so"}) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / name;
    if (isRegularFile(candidate.string()))
      return std::filesystem::absolute(candidate).string();
  }
  return std::string();
}

std::string defaultIpoptLibraryPath() {
  const char* variable = std::getenv("TEVO_IPOPT_LIBRARY");
  // An empty variable counts as unset and falls through to the search beside the library.
  if (variable != nullptr && variable[0] != '\0')
    return variable;
  // Any object of this library locates its file.
  const std::string beside =
      findIpoptLibraryIn(utils::libraryDirectoryOf(&kIpoptFallbackLibraryName));
  return beside.empty() ? std::string(kIpoptFallbackLibraryName) : beside;
}

std::string resolveIpoptLibraryPath() {
  return resolveLibraryName("ipopt", defaultIpoptLibraryPath());
}

IpoptLoader* getIpoptLoader() {
  const std::string path = resolveIpoptLibraryPath();
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<IpoptLoader>> registry;
  std::lock_guard<std::mutex> lock(registryMutex);
  // operator[] inserts an empty entry, which is erased if the load throws so the next call
  // retries.
  std::unique_ptr<IpoptLoader>& entry = registry[path];
  if (!entry) {
    try {
      entry = std::make_unique<IpoptLoader>(path);
    } catch (...) {
      registry.erase(path);
      throw;
    }
  }
  return entry.get();
}

void requireCompatibleIpoptVersion(const IpoptLoader& loader) {
  // A runtime without the query belongs to the int family and is accepted unchecked.
  if (loader.getVersion == nullptr)
    return;
  int major = 0, minor = 0, release = 0;
  loader.getVersion(&major, &minor, &release);
  if (major == kRequiredMajor && minor >= kMinimalMinor)
    return;
  throw std::runtime_error("Incompatible Ipopt runtime: Tevo uses the C interface of Ipopt " +
                           std::to_string(kRequiredMajor) + "." + std::to_string(kMinimalMinor) +
                           " or newer, loaded " + std::to_string(major) + "." +
                           std::to_string(minor) + "." + std::to_string(release));
}
