#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fmutest {

namespace fs = std::filesystem;

/// A fresh directory per test, removed afterwards. Loading a unit unpacks
/// beside the archive, so every test works on its own copies.
class FmuDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Copies the fixture archive <fixture>.fmu into the test directory under
  /// `fileName` (default: the fixture's own name) and returns its path.
  std::string copyFixture(const std::string& fixture, const std::string& fileName = "") const;

  /// Names of the entries of the test directory, sorted.
  std::vector<std::string> directoryEntries() const;

  fs::path directory;
};

/// Path of a fixture archive in the build tree.
std::string fixtureArchive(const std::string& fixture);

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
