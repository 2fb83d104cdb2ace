/*
 * Checks how a Mavo model library is found and loaded: by absolute path, by a path without its
 * suffix, by bare name through a folder under CONDA_PREFIX, and the refusals when an export or the
 * whole file is missing. Missing exports are tried both through MavoLoader directly and through
 * MavoGenericEso, and each must throw DllLoaderException. Error messages are compared only up to
 * "Errorcode: ", since the system's own error text follows. The bare-name test changes
 * CONDA_PREFIX for the whole process, so it restores the old value and removes its scratch folder
 * after the model has been destroyed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KitLibraries.hpp"
#include "model/MavoGenericEso.hpp"
#include "model/MavoLoader.hpp"

namespace fs = std::filesystem;

namespace {

// Checks that each export field of the loader holds a resolved function pointer after
// construction.
void expectAllExportsResolved(const MavoLoader& loader) {
  EXPECT_NE(loader.get_num_eqns, nullptr);
  EXPECT_NE(loader.get_num_vars, nullptr);
  EXPECT_NE(loader.get_num_pars, nullptr);
  EXPECT_NE(loader.get_num_cond, nullptr);
  EXPECT_NE(loader.get_var_names, nullptr);
  EXPECT_NE(loader.get_par_names, nullptr);
  EXPECT_NE(loader.init, nullptr);
  EXPECT_NE(loader.res, nullptr);
  EXPECT_NE(loader.res_cond, nullptr);
  EXPECT_NE(loader.eval_cond, nullptr);
  EXPECT_NE(loader.res_block, nullptr);
  EXPECT_NE(loader.t1_res_block, nullptr);
  EXPECT_NE(loader.a1_res, nullptr);
  EXPECT_NE(loader.t1_res, nullptr);
  EXPECT_NE(loader.t2_a1_res, nullptr);
  EXPECT_NE(loader.jsp_res, nullptr);
}

TEST(MavoLoader, LoadsByAbsolutePathAndReportsTheCounts) {
  const std::string path = kit_test::libraryPath("dae");
  MavoLoader loader(path);
  expectAllExportsResolved(loader);
  EXPECT_EQ(loader.path, path);
  // The dae model has three states and two parameters, so the loader's variable count here is the
  // states alone.
  EXPECT_EQ(loader.getNumEquations(), 3);
  EXPECT_EQ(loader.getNumVariables(), 3);
  EXPECT_EQ(loader.getNumParameters(), 2);
  EXPECT_EQ(loader.getNumConditions(), 0);
}

TEST(MavoLoader, LoadsAPathWithoutItsSuffix) {
  std::string path = kit_test::libraryPath("decay");
  path.resize(path.size() - 3);  // without ".so"
  MavoLoader loader(path);
  expectAllExportsResolved(loader);
  EXPECT_EQ(loader.getNumVariables(), 1);
}

// A bare name is found on the library search folders; the kit's folder is on
// none, so the name is installed into the conda folder of a scratch prefix.
TEST(MavoLoader, LoadsByBareName) {
  // The process id keeps the scratch prefixes of test processes running at the same time apart.
  const fs::path prefix =
      fs::temp_directory_path() / ("tevo_mavo_loader_" + std::to_string(::getpid()));
  const fs::path folder = prefix / "Lib" / "site-packages" / "tevo_solver_dependencies" / "lib";
  fs::create_directories(folder);
  fs::copy_file(kit_test::libraryPath("car"), folder / "tevo_kit_car_by_name.so",
                fs::copy_options::overwrite_existing);
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned.
  const char* saved = std::getenv("CONDA_PREFIX");
  const std::string savedPrefix = saved ? saved : "";
  setenv("CONDA_PREFIX", prefix.c_str(), 1);
  {
    MavoGenericEso eso("tevo_kit_car_by_name");
    EXPECT_EQ(eso.getModelName(), "tevo_kit_car_by_name");
    EXPECT_EQ(eso.getNumStates(), 2);
    // The car has two states, so its parameter u follows them at index 2.
    EXPECT_EQ(eso.getVariableIndex("u"), 2);
  }
  if (saved) {
    setenv("CONDA_PREFIX", savedPrefix.c_str(), 1);
  } else {
    unsetenv("CONDA_PREFIX");
  }
  fs::remove_all(prefix);
}

struct MissingExport {
  const char* library;
  const char* reported;
};

class MavoLoaderMissingExport : public ::testing::TestWithParam<MissingExport> {};

// The first export missing in the order of resolution is named, whatever
// else is missing; no model comes into existence.
TEST_P(MavoLoaderMissingExport, NamesTheFirstMissingExport) {
  const std::string path = kit_test::libraryPath(GetParam().library);
  // Only this prefix is fixed; the error code and its text after it differ between systems.
  const std::string expected =
      std::string("could not load function ") + GetParam().reported + " from " + path + "\n" +
      "Errorcode: ";
  // Pass 0 constructs the loader alone and pass 1 the whole model; both must refuse the library.
  for (int viaModel = 0; viaModel < 2; ++viaModel) {
    try {
      if (viaModel) {
        MavoGenericEso eso(path);
      } else {
        MavoLoader loader(path);
      }
      FAIL() << "a library without " << GetParam().reported << " must not load";
    } catch (const utils::DllLoaderException& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.substr(0, expected.size()), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    KitLibraries, MavoLoaderMissingExport,
    ::testing::Values(MissingExport{"decay_no_jsp_res", "jsp_res"},
                      MissingExport{"decay_no_res_init", "init"},
                      MissingExport{"decay_no_res_cond", "res_cond"}),
    [](const ::testing::TestParamInfo<MissingExport>& info) {
      return std::string(info.param.library);
    });

TEST(MavoLoader, ALibraryThatIsNowhereFailsToLoad) {
  const std::string path = std::string(TEVO_KIT_DIR) + "/libkit_not_built.so";
  try {
    MavoGenericEso eso(path);
    FAIL() << "a missing library must not load";
  } catch (const utils::DllLoaderException& e) {
    const std::string expected = "Unable to load " + path + ". Errorcode: ";
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
  }
}

}  // namespace
