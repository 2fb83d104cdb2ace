// Finding, loading and accepting the Ipopt runtime: the stand-in runtimes
// (tests/fixtures/ipopt_stand_in) selected through the "ipopt" library
// override, files laid out in a fresh directory, and the Debian runtime the
// search falls back to.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "IpoptStandIn.hpp"
#include "core/Loader.hpp"
#include "optimizers/IpoptLoader.hpp"

namespace {

namespace fs = std::filesystem;

// Every load failure starts with exactly this text, and the loader's own message follows it, so
// tests compare only this many leading characters; the trailing space separates the two parts.
const std::string kGuidance =
    "Unable to load the Ipopt runtime libipopt.so.1. Keep it beside the Tevo runtime, set "
    "TEVO_IPOPT_LIBRARY to its full path, name it in the solverLibraryPaths input, or install "
    "a compatible runtime. ";

// A fresh directory per test, removed afterwards.
class TemporaryDirectory : public ::testing::Test {
 protected:
  // mkdtemp rewrites the trailing XXXXXX inside the buffer, so the directory name is read back
  // from pattern only after the call; if creation fails, the ASSERT ends the test before any body
  // runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tevo_ipopt_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  // The file exists but holds text, so it shows that the directory search only looks for a regular
  // file with the right name and never opens it.
  void touch(const std::string& name) { std::ofstream(directory / name) << "not a library"; }

  fs::path directory;
};

// Loading the runtime at `path` fails with the guidance, followed by the
// loader's own text, which contains `cause`.
void expectRefusedWithGuidance(const std::string& path, const std::string& cause) {
  // While scope lives, the "ipopt" entry overrides every other way of naming the runtime, so
  // getIpoptLoader tries exactly this path.
  SolverLibraryPathScope scope({{"ipopt", path}});
  try {
    getIpoptLoader();
    ADD_FAILURE() << "loaded " << path;
  } catch (const utils::DllLoaderException& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.substr(0, kGuidance.size()), kGuidance);
    EXPECT_NE(text.find(cause), std::string::npos) << text;
  }
}

// accepted says whether requireCompatibleIpoptVersion passes, declaresBool whether the runtime
// uses the bool declarations, and refusal is the exact error text when it does not pass.
struct VersionCase {
  const char* variant;
  bool accepted;
  bool declaresBool;
  const char* refusal;
};

std::string versionCaseName(const ::testing::TestParamInfo<VersionCase>& info) {
  return std::string("Runtime_") + info.param.variant;
}

// From these cases, a runtime without a version query is accepted, and a reported version is
// accepted only as 3.14 or a later 3 (3.13.4 and 4.0.0 are refused).
const VersionCase kVersionCases[] = {
    {"legacy", true, false, ""},
    {"3_13_4", false, true,
     "Incompatible Ipopt runtime: Tevo uses the C interface of Ipopt 3.14 or newer, loaded "
     "3.13.4"},
    {"3_14_0", true, true, ""},
    {"4_0_0", false, true,
     "Incompatible Ipopt runtime: Tevo uses the C interface of Ipopt 3.14 or newer, loaded "
     "4.0.0"},
};

class IpoptVersionRule : public ::testing::TestWithParam<VersionCase> {};

TEST_P(IpoptVersionRule, AcceptsThreeFourteenAndLaterThreeAndRuntimesWithoutAQuery) {
  const VersionCase& c = GetParam();
  SolverLibraryPathScope scope({{"ipopt", ipopt_stand_in::path(c.variant)}});
  const IpoptLoader* loader = getIpoptLoader();
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->declaresBool(), c.declaresBool);
  // A version query is present exactly when the runtime uses the bool declarations.
  EXPECT_EQ(loader->getVersion != nullptr, c.declaresBool);
  if (c.accepted) {
    EXPECT_NO_THROW(requireCompatibleIpoptVersion(*loader));
    return;
  }
  try {
    requireCompatibleIpoptVersion(*loader);
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(StandIns, IpoptVersionRule, ::testing::ValuesIn(kVersionCases),
                         versionCaseName);

// Asking twice for one path returns the same pointer, and legacy is still compared after its scope
// has ended, so loaders are not released when the override goes.
TEST(IpoptLoaderRegistry, OneLoaderPerPathForTheLifeOfTheProcess) {
  const IpoptLoader* legacy = nullptr;
  {
    SolverLibraryPathScope scope({{"IPOPT", ipopt_stand_in::path("legacy")}});
    legacy = getIpoptLoader();
    EXPECT_EQ(getIpoptLoader(), legacy);
  }
  SolverLibraryPathScope scope({{"ipopt", ipopt_stand_in::path("3_14_0")}});
  const IpoptLoader* current = getIpoptLoader();
  EXPECT_NE(current, legacy);
  EXPECT_TRUE(current->declaresBool());
}

// The first attempt fails because nothing exists at path, and the loader's text names that path;
// the second attempt succeeds, so a failure is not remembered.
TEST_F(TemporaryDirectory, FailedLoadGuidesTheUserAndIsRetried) {
  const std::string path = (directory / "libipopt_late.so").string();
  expectRefusedWithGuidance(path, path);
  // Nothing was kept for the path: once the file is there, it loads.
  fs::copy_file(ipopt_stand_in::path("legacy"), path);
  SolverLibraryPathScope scope({{"ipopt", path}});
  EXPECT_NE(getIpoptLoader(), nullptr);
}

// The fixture library loads, but it lacks the CreateIpoptProblem symbol, and the error names the
// first function it could not find.
TEST(IpoptLoader, LibraryWithoutTheCInterfaceIsRefusedWithGuidance) {
  expectRefusedWithGuidance(std::string(TEVO_LOADER_FIXTURE_DIR) + "/libtevofix_value_a.so",
                            "could not load function CreateIpoptProblem");
}

// An empty directory and an empty directory string both give "", meaning no candidate.
TEST_F(TemporaryDirectory, CandidatesBesideTheLibraryInTheirOrder) {
  EXPECT_EQ(findIpoptLibraryIn(directory.string()), "");
  EXPECT_EQ(findIpoptLibraryIn(""), "");

  touch("libipopt.so");
  EXPECT_EQ(findIpoptLibraryIn(directory.string()), (directory / "libipopt.so").string());

  // The versioned name comes first; a folder of that name is passed over.
  fs::create_directory(directory / "libipopt.so.1");
  EXPECT_EQ(findIpoptLibraryIn(directory.string()), (directory / "libipopt.so").string());
  fs::remove(directory / "libipopt.so.1");
  touch("libipopt.so.1");
  EXPECT_EQ(findIpoptLibraryIn(directory.string()), (directory / "libipopt.so.1").string());
}

// The argument is relative to the temporary working directory, yet the result is absolute; the old
// working directory is restored before the check, so a failure cannot leave later tests elsewhere.
TEST_F(TemporaryDirectory, CandidatePathIsAbsolute) {
  touch("libipopt.so.1");
  const fs::path previous = fs::current_path();
  fs::current_path(directory.parent_path());
  const std::string found = findIpoptLibraryIn(directory.filename().string());
  fs::current_path(previous);
  EXPECT_EQ(found, (directory / "libipopt.so.1").string());
}

// With no environment variable and no override, the bare soname is passed to the dynamic loader,
// so the system search path decides which file loads.
TEST(IpoptLoader, WithoutOverridesTheInstalledRuntimeIsLoadedByName) {
  ASSERT_EQ(getenv("TEVO_IPOPT_LIBRARY"), nullptr) << "the test environment names a runtime";
  EXPECT_EQ(resolveIpoptLibraryPath(), "libipopt.so.1");
  const IpoptLoader* loader = getIpoptLoader();
  // Debian's 3.11.9: int declarations, no version query, accepted.
  EXPECT_FALSE(loader->declaresBool());
  EXPECT_NO_THROW(requireCompatibleIpoptVersion(*loader));
  // cInterface<int> picks the table typed with int declarations, the one that matches
  // declaresBool() being false.
  EXPECT_NE(loader->cInterface<int>().solve, nullptr);
}

// Resolution order traced here: the override beats TEVO_IPOPT_LIBRARY, which beats the bare
// soname; the variable is unset at the end so later tests see no runtime named.
TEST(IpoptLoaderEnvironment, VariableNamesTheRuntimeAndTheOverrideWins) {
  const std::string named = "/nonexistent/libipopt_from_environment.so";
  ASSERT_EQ(setenv("TEVO_IPOPT_LIBRARY", named.c_str(), 1), 0);
  EXPECT_EQ(defaultIpoptLibraryPath(), named);
  EXPECT_EQ(resolveIpoptLibraryPath(), named);
  {
    SolverLibraryPathScope scope({{"ipopt", ipopt_stand_in::path("legacy")}});
    EXPECT_EQ(resolveIpoptLibraryPath(), ipopt_stand_in::path("legacy"));
  }
  ASSERT_EQ(setenv("TEVO_IPOPT_LIBRARY", ipopt_stand_in::path("3_14_0").c_str(), 1), 0);
  EXPECT_TRUE(getIpoptLoader()->declaresBool());
  // Set but empty: as if unset.
  ASSERT_EQ(setenv("TEVO_IPOPT_LIBRARY", "", 1), 0);
  EXPECT_EQ(resolveIpoptLibraryPath(), "libipopt.so.1");
  ASSERT_EQ(unsetenv("TEVO_IPOPT_LIBRARY"), 0);
}

}  // namespace
