#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/fmu/FmuDirectory.hpp"

namespace fmutest {

namespace fs = std::filesystem;

/// Writes a zip archive holding the given (entry name, content) pairs.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries);

/// Calls of the given kind that reached the tank library unpacked in
/// `extractionDirectory` (0 all, 1 directional derivatives, 2 derivatives,
/// 3 get real, 4 set real); -1 when the library is not loaded.
long tankCalls(const std::string& extractionDirectory, int kind = 0);

std::string readFile(const fs::path& path);

/// Modes 0755 for `root` and the folders below it, 0644 for the files,
/// whatever the umask gave: what the loader needs to trust a folder it finds.
void writableByOwnerOnly(const fs::path& root);

}  // namespace fmutest
