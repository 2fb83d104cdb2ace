/*
 * Test helpers that build a zip archive from (name, content) pairs, ask a tank library already
 * loaded in this process how often it was called, read a whole file, and reset modes under a
 * folder. Each zip or dlopen handle that was opened is closed on both the success and the error
 * paths.
 */
#include "model/fmi/FmuTestSupport.hpp"

#include <dlfcn.h>
#include <minizip/zip.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fmutest {

void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) {
    throw std::runtime_error("cannot create " + path);
  }
  for (const auto& entry : entries) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip64(zip, entry.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
        zipWriteInFileInZip(zip, entry.second.data(), static_cast<unsigned>(entry.second.size())) !=
            ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      // Closes the archive before throwing so that its handle is not left open.
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot write entry " + entry.first);
    }
  }
  zipClose(zip, nullptr);
}

long tankCalls(const std::string& extractionDirectory, int kind) {
  std::string library = extractionDirectory + "/binaries/linux64/tank.so";
  // RTLD_NOLOAD returns a handle only if the library is already loaded, so this never loads it;
  // dlclose below drops the extra reference.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    return -1;
  }
  using CountFn = long (*)(int);
  auto countFn = reinterpret_cast<CountFn>(dlsym(handle, "tankCallCount"));
  // A loaded library without the counter symbol also yields -1.
  long result = countFn != nullptr ? countFn(kind) : -1;
  dlclose(handle);
  return result;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty string rather than an error.
  content << in.rdbuf();
  return content.str();
}

void writableByOwnerOnly(const fs::path& root) {
  // Sets explicit modes so the result does not depend on the umask.
  fs::permissions(root, fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  }
}

}  // namespace fmutest
