#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Loader.hpp"

namespace fs = std::filesystem;

namespace {

using IntFunction = int (*)();

const fs::path kFixtures = TEVO_LOADER_FIXTURE_DIR;
const fs::path kValueA = kFixtures / "libtevofix_value_a.so";
const fs::path kValueB = kFixtures / "libtevofix_value_b.so";

int valueOf(utils::Loader& loader, const std::string& symbol = "fixture_value") {
  IntFunction function = nullptr;
  loader.loadFunction(function, symbol);
  return function();
}

// A fresh directory per test, removed afterwards; also restores the working
// directory and CONDA_PREFIX.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* prefix = std::getenv("CONDA_PREFIX");
    hadPrefix = prefix != nullptr;
    if (hadPrefix) savedPrefix = prefix;
    unsetenv("CONDA_PREFIX");
    savedDirectory = fs::current_path();
    dir = fs::temp_directory_path() /
          ("tevo_loader_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::current_path(savedDirectory);
    fs::remove_all(dir);
    if (hadPrefix) {
      setenv("CONDA_PREFIX", savedPrefix.c_str(), 1);
    } else {
      unsetenv("CONDA_PREFIX");
    }
  }
  fs::path condaFolder(const std::string& leaf) const {
    return dir / "Lib" / "site-packages" / "tevo_solver_dependencies" / leaf;
  }

  fs::path dir;
  fs::path savedDirectory;
  bool hadPrefix = false;
  std::string savedPrefix;
};

TEST_F(LoaderTest, TwoLibrariesKeepTheirOwnExports) {
  utils::Loader a(kValueA.string());
  utils::Loader b(kValueB.string());
  EXPECT_EQ(valueOf(a), 1);
  EXPECT_EQ(valueOf(b), 2);
}

TEST_F(LoaderTest, OverrideTablePicksTheLibraryByNormalisedKey) {
  using Table = std::map<std::string, std::string>;
  {
    // "filterSQP" sorts before "filter_sqp" byte-wise, so its value wins.
    SolverLibraryPathScope scope(Table{{"filterSQP", kValueA.string()},
                                       {"filter_sqp", kValueB.string()}});
    utils::Loader loader("filter_sqp", "filterSQP");
    EXPECT_EQ(valueOf(loader), 1);
  }
  {
    SolverLibraryPathScope scope(Table{{"filterSQP", ""}, {"filter_sqp", kValueB.string()}});
    utils::Loader loader("FILTER-sqp", "filterSQP");
    EXPECT_EQ(valueOf(loader), 2);
  }
  EXPECT_EQ(resolveLibraryName("filter_sqp", "filterSQP"), "filterSQP");
}

TEST_F(LoaderTest, NestedScopesRestoreTheOuterTable) {
  using Table = std::map<std::string, std::string>;
  {
    SolverLibraryPathScope outer(Table{{"ipopt", "outer.so"}});
    {
      SolverLibraryPathScope inner(Table{{"IPOPT", "inner.so"}});
      EXPECT_EQ(resolveLibraryName("ipopt", "default"), "inner.so");
    }
    EXPECT_EQ(resolveLibraryName("ipopt", "default"), "outer.so");
  }
  EXPECT_EQ(resolveLibraryName("ipopt", "default"), "default");
}

TEST(LibraryKey, KeepsLowerCasedLettersAndDigitsOnly) {
  EXPECT_EQ(normalizeLibraryKey("filter_sqp"), "filtersqp");
  EXPECT_EQ(normalizeLibraryKey("Filter SQP-2 \xc3\xa9"), "filtersqp2");
  EXPECT_EQ(normalizeLibraryKey(""), "");
}

TEST_F(LoaderTest, FunctionLookupMessages) {
  utils::Loader loader(kValueA.string());
  IntFunction missing = nullptr;
  try {
    loader.loadFunction(missing, "no_such_export");
    FAIL() << "a missing export must raise";
  } catch (const utils::DllLoaderException& e) {
    const std::string prefix =
        "could not load function no_such_export from " + kValueA.string() + "\nErrorcode: ";
    EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix);
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
  }

  // A target that already holds a function is not looked up again.
  IntFunction held = nullptr;
  loader.loadFunction(held, "fixture_value");
  IntFunction before = held;
  loader.loadFunction(held, "no_such_export");
  EXPECT_EQ(held, before);

  loader.unload();
  EXPECT_FALSE(loader.isLoaded());
  IntFunction after = nullptr;
  try {
    loader.loadFunction(after, "fixture_value");
    FAIL() << "lookup without a library must raise";
  } catch (const utils::DllLoaderException& e) {
    EXPECT_EQ(std::string(e.what()), "dll " + kValueA.string() + " not loaded!");
  }
}

TEST_F(LoaderTest, NameAsGivenComesBeforeTheSoEnding) {
  fs::copy_file(kValueA, dir / "plugin");
  fs::copy_file(kValueB, dir / "plugin.so");
  {
    utils::Loader loader((dir / "plugin").string());
    EXPECT_EQ(valueOf(loader), 1);
  }
  fs::remove(dir / "plugin");
  utils::Loader loader((dir / "plugin").string());
  EXPECT_EQ(valueOf(loader), 2);
}

TEST_F(LoaderTest, LibPrefixGoesBeforeTheFileNameOnly) {
  // Relative and absolute names with a folder part: "lib" goes before the
  // file name, the folder stays as given.
  fs::create_directories(dir / "sub");
  fs::copy_file(kValueB, dir / "sub" / "libplugin.so");
  fs::current_path(dir);
  {
    utils::Loader loader("sub/plugin");
    EXPECT_EQ(valueOf(loader), 2);
  }
  utils::Loader loader((dir / "sub" / "plugin").string());
  EXPECT_EQ(valueOf(loader), 2);
}

// The old form "lib" + name + ".so" made "lib/<absolute path>.so" of an
// absolute name: a path relative to the working directory.
TEST_F(LoaderTest, AbsoluteNameNeverResolvesAgainstTheWorkingDirectory) {
  const fs::path wanted = dir / "nowhere" / "plugin";
  const fs::path planted = dir / ("lib" + wanted.string() + ".so");
  fs::create_directories(planted.parent_path());
  fs::copy_file(kValueA, planted);
  fs::current_path(dir);
  try {
    utils::Loader loader(wanted.string());
    FAIL() << "an absolute name must not load " << planted;
  } catch (const utils::DllLoaderException& e) {
    // The last candidate tried is the "lib" form beside the wanted file.
    const std::string message = e.what();
    EXPECT_NE(message.find((dir / "nowhere" / "libplugin.so").string()), std::string::npos)
        << message;
    EXPECT_EQ(message.find("lib" + wanted.string()), std::string::npos) << message;
  }
}

TEST_F(LoaderTest, CondaFoldersAreSearchedLastBinBeforeLib) {
  fs::create_directories(condaFolder("bin"));
  fs::create_directories(condaFolder("lib"));
  fs::copy_file(kValueA, condaFolder("lib") / "tevofix_conda_only.so");
  setenv("CONDA_PREFIX", dir.c_str(), 1);
  {
    utils::Loader loader("tevofix_conda_only");
    EXPECT_EQ(valueOf(loader), 1);
  }
  fs::copy_file(kValueB, condaFolder("bin") / "tevofix_conda_only.so");
  utils::Loader loader("tevofix_conda_only");
  EXPECT_EQ(valueOf(loader), 2);
}

TEST_F(LoaderTest, EmptyOrRelativeCondaPrefixAddsNoFolder) {
  for (const char* prefix : {"", "relative/prefix"}) {
    setenv("CONDA_PREFIX", prefix, 1);
    EXPECT_TRUE(condaLibrarySearchPaths().empty()) << "CONDA_PREFIX=" << prefix;
  }
  // A folder that would match if the prefix were taken relative to the
  // working directory is not used.
  fs::create_directories(dir / "Lib/site-packages/tevo_solver_dependencies/lib");
  fs::copy_file(kValueA, dir / "Lib/site-packages/tevo_solver_dependencies/lib/tevofix_rel.so");
  fs::current_path(dir);
  setenv("CONDA_PREFIX", "", 1);
  EXPECT_THROW(utils::Loader("tevofix_rel"), utils::DllLoaderException);
  setenv("CONDA_PREFIX", dir.c_str(), 1);
  const auto paths = condaLibrarySearchPaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], (dir / "Lib/site-packages/tevo_solver_dependencies/bin").string());
  EXPECT_EQ(paths[1], (dir / "Lib/site-packages/tevo_solver_dependencies/lib").string());
}

// No candidate exists: the message names the forms tried, with the error
// of the name as given, and no dependency is suspected.
TEST_F(LoaderTest, FailureOfAMissingLibraryNamesTheFormsTried) {
  setenv("CONDA_PREFIX", dir.c_str(), 1);
  try {
    utils::Loader loader("tevofix_nowhere");
    FAIL() << "loading a missing library must raise";
  } catch (const utils::DllLoaderException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to load tevofix_nowhere. Errorcode: tevofix_nowhere: cannot open shared "
              "object file: No such file or directory. No file named 'tevofix_nowhere', "
              "'tevofix_nowhere.so' or 'libtevofix_nowhere.so' was found on the library search "
              "path (LD_LIBRARY_PATH, the run paths and the system's library folders), and none "
              "exists at '" +
                  (condaFolder("bin") / "tevofix_nowhere.so").string() + "' or '" +
                  (condaFolder("lib") / "tevofix_nowhere.so").string() + "'.");
  }
}

TEST_F(LoaderTest, DependencyBesideTheLibraryIsFoundThroughItsRunpath) {
  // Copies in a folder on no search path: only the dependent library's own
  // $ORIGIN run path can find its dependency.
  fs::copy_file(kFixtures / "libtevofix_base.so", dir / "libtevofix_base.so");
  fs::copy_file(kFixtures / "libtevofix_dependent.so", dir / "libtevofix_dependent.so");
  EXPECT_THROW(utils::Loader("tevofix_base"), utils::DllLoaderException);
  utils::Loader loader((dir / "libtevofix_dependent.so").string());
  EXPECT_EQ(valueOf(loader, "dependent_value"), 43);
}

// The library is found but its dependency is not: the message names the
// dependency, not the later candidates (name + ".so", the "lib" form) that
// do not exist.
TEST_F(LoaderTest, FailureNamesTheMissingDependencyOfTheLibraryFound) {
  const fs::path library = dir / "libtevofix_dependent.so";
  fs::copy_file(kFixtures / "libtevofix_dependent.so", library);
  for (const std::string& name : {library.string(), (dir / "libtevofix_dependent").string()}) {
    try {
      utils::Loader loader(name);
      FAIL() << "a library without its dependency must not load";
    } catch (const utils::DllLoaderException& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("Unable to load " + name + ". Errorcode: ", 0), 0u) << message;
      EXPECT_NE(message.find("libtevofix_base.so"), std::string::npos) << message;
    }
  }
}

// Opening a FIFO would block until someone writes to it.
TEST_F(LoaderTest, OnlyRegularFilesAreOpened) {
  const fs::path fifo = dir / "plugin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::copy_file(kValueB, dir / "plugin.so");
  {
    utils::Loader loader(fifo.string());  // the ".so" candidate
    EXPECT_EQ(valueOf(loader), 2);
  }
  fs::remove(dir / "plugin.so");
  try {
    utils::Loader loader(fifo.string());
    FAIL() << "a FIFO must not load";
  } catch (const utils::DllLoaderException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to load " + fifo.string() + ". Errorcode: " +
                                         fifo.string() +
                                         ": not a regular file. Please check for unsolved "
                                         "dependecies.");
  }
}

// A name with a NUL byte would load the library its text names up to the
// NUL: it is refused without a try, and the message shows the NUL as \0
// and goes on past it (what() hands it on as a C string).
TEST_F(LoaderTest, ANameWithANulByteIsRefusedAndShownWhole) {
  const std::string name = kValueA.string() + std::string("\0tail", 5);
  try {
    utils::Loader loader(name);
    FAIL() << "a name with a NUL must not load";
  } catch (const utils::DllLoaderException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to load " + kValueA.string() +
                  "\\0tail: the name holds a NUL character (shown here as \\0), up to which "
                  "alone the system would read it.");
  }
}

TEST(LibraryDirectory, IsTheFolderOfTheObjectHoldingTheAddress) {
  utils::Loader loader(kValueA.string());
  IntFunction function = nullptr;
  loader.loadFunction(function, "fixture_value");
  EXPECT_EQ(fs::path(utils::libraryDirectoryOf(reinterpret_cast<const void*>(function))),
            kFixtures);
}

}  // namespace
