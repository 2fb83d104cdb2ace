// The SNOPT loader against the stand-in library (tests/fixtures/
// sqp_stand_in), loaded through the override table under the key "snopt"
// exactly as the real library would be: the nine exports, the workspace
// lengths and hidden text lengths the library receives, option lines
// padded to 72 characters, the numbered files, and the result texts.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FreshWorkingDirectory.hpp"
#include "SqpStandIn.hpp"
#include "core/Loader.hpp"
#include "optimizers/SNOPTLoader.hpp"

namespace {

// One row of the inform table: name becomes the test case suffix, code is passed to
// describeSnoptInform, and text is the exact string expected back, trailing line break included.
struct InformCase {
  const char* name;
  int code;
  const char* text;
};

class SnoptInformText : public ::testing::TestWithParam<InformCase> {};

TEST_P(SnoptInformText, IsTheCodesTextAndALineBreak) {
  // The comparison is exact, so every space in the expected text must match, such as the double
  // space in the text for code 51.
  EXPECT_EQ(describeSnoptInform(GetParam().code), GetParam().text);
}

// Codes 7 and -3 have no text of their own, so they show the fallback line, which prints the
// number itself, sign included, after "INFORM = ".
INSTANTIATE_TEST_SUITE_P(
    Codes, SnoptInformText,
    ::testing::Values(InformCase{"Finished", 0, "finished successfully\n"},
                      InformCase{"Optimal", 1, "optimality conditions satisfied\n"},
                      InformCase{"CannotImprove", 41, "current point cannot be improved\n"},
                      InformCase{"SingularBasis", 42, "singular basis\n"},
                      InformCase{"ObjectiveDerivatives", 51, "incorrect objective  derivatives\n"},
                      InformCase{"ConstraintDerivatives", 52, "incorrect constraint derivatives\n"},
                      InformCase{"StoppedInConstraints", 72,
                                 "terminated during constraint evaluation\n"},
                      InformCase{"BasisPackage", 142, "error in basis package\n"},
                      InformCase{"WithoutText", 7,
                                 "INFORM = 7 (for further information read the SNOPT Manual)\n"},
                      InformCase{"Negative", -3,
                                 "INFORM = -3 (for further information read the SNOPT Manual)\n"}),
    [](const ::testing::TestParamInfo<InformCase>& info) { return info.param.name; });

// A loader whose library handle the test may inspect.
class InspectedLoader : public SNOPTLoader {
 public:
  // Exposes the inherited handle so a test can look up symbols in whatever library the loader
  // actually opened.
  void* libraryHandle() const { return handle; }
};

// Each test runs in a fresh working directory with the fixture library registered under the key
// "snopt", so a SNOPTLoader built inside the test loads it instead of searching the default names.
class SnoptLoaderOnStandIn : public InFreshWorkingDirectory<> {
 protected:
  // library is declared before scope, so it is constructed first and destroyed last.
  SnoptLoaderOnStandIn() : library("snopt"), scope(sqp_stand_in::overrides("snopt", "snopt")) {}

  sqp_stand_in::Library library;
  SolverLibraryPathScope scope;
  // Workspace sizes handed to the loader: 40000 characters become 40000 / 8 = 5000 eight-character
  // items in sninit.lencw.
  std::vector<char> characters = std::vector<char>(40000);
  std::vector<int> integers = std::vector<int>(1100);
  std::vector<double> reals = std::vector<double>(2200);
};

TEST_F(SnoptLoaderOnStandIn, ResolvesTheNineExportsAndPassesTheWorkspaceLengths) {
  SNOPTLoader loader;
  for (const void* function :
       {reinterpret_cast<const void*>(loader.snopt), reinterpret_cast<const void*>(loader.sninit),
        reinterpret_cast<const void*>(loader.snspec), reinterpret_cast<const void*>(loader.sngetr),
        reinterpret_cast<const void*>(loader.snsetr), reinterpret_cast<const void*>(loader.snseti),
        reinterpret_cast<const void*>(loader.snset),
        reinterpret_cast<const void*>(loader.openFileFunction),
        reinterpret_cast<const void*>(loader.closeFileFunction)})
    EXPECT_NE(function, nullptr);
  // The fixture library counts each call and records the arguments it receives, which
  // library.count reads back below.
  loader.initialize(0, 10, characters, integers, reals);
  EXPECT_EQ(library.count("sninit"), 1);
  // The character workspace counts in items of 8 characters.
  EXPECT_EQ(library.count("sninit.lencw"), 5000);
  EXPECT_EQ(library.count("sninit.leniw"), 1100);
  EXPECT_EQ(library.count("sninit.lenrw"), 2200);
  // cwLength is the hidden length passed with each character item, 8 characters.
  EXPECT_EQ(library.count("sninit.cwLength"), 8);
  // The four resolved for completeness are never called.
  for (const char* unused : {"snspec", "sngetr", "snsetr", "snseti"})
    EXPECT_EQ(library.count(unused), 0) << unused;
}

TEST_F(SnoptLoaderOnStandIn, OptionLinesAreBlankPaddedTo72CharactersAndLongerOnesRefused) {
  SNOPTLoader loader;
  // "major iterations limit\t" is 23 characters, so 49 nines bring the line to exactly 72, the
  // longest length accepted.
  const std::string exactly72 = std::string("major iterations limit\t") + std::string(49, '9');
  ASSERT_EQ(exactly72.size(), 72u);
  loader.setOption(exactly72, 0, 10, characters, integers, reals);
  loader.setOption("derivative level\t3", 0, 10, characters, integers, reals);
  // The second line is 18 characters long, so 54 blanks pad it to 72 before it reaches snset, and
  // each line is logged followed by a line break.
  EXPECT_EQ(library.text("options"),
            exactly72 + "\n" + "derivative level\t3" + std::string(72 - 18, ' ') + "\n");
  EXPECT_EQ(library.count("snset.bufferLength"), 72);
  EXPECT_EQ(library.count("snset.cwLength"), 8);

  try {
    // One character past the limit must throw instead of being passed on.
    loader.setOption(exactly72 + "9", 0, 10, characters, integers, reals);
    ADD_FAILURE() << "a line of 73 characters was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Length of option string is too large.");
  }
  // Refused before the library was called.
  EXPECT_EQ(library.count("snset"), 2);
}

TEST_F(SnoptLoaderOnStandIn, OpensAndClosesNumberedFiles) {
  SNOPTLoader loader;
  // Unit 9 is opened with a file name and then closed; the library logs the unit and the name on
  // open, and only the unit on close.
  loader.openFile(9, "print.out");
  loader.closeFile(9);
  EXPECT_EQ(library.text("opened"), "9 print.out\n");
  EXPECT_EQ(library.text("closed"), "9\n");
  // The file remains after closing, and the fresh working directory keeps it from clashing with
  // other tests.
  EXPECT_TRUE(std::filesystem::is_regular_file("print.out"));
}

TEST(SnoptLoader, ALibraryLackingOneExportCannotBeUsed) {
  // The key "SNOPT" is mapped to a library without snspec, so the constructor must fail while
  // resolving the exports.
  SolverLibraryPathScope scope(sqp_stand_in::overrides("SNOPT", "snopt_without_snspec"));
  try {
    SNOPTLoader loader;
    ADD_FAILURE() << "a library without snspec was accepted";
  } catch (const utils::DllLoaderException& e) {
    // Only a substring is checked, because the message may carry more text around the function
    // name.
    EXPECT_NE(std::string(e.what()).find("could not load function snspec"), std::string::npos)
        << e.what();
  }
}

TEST(SnoptLoader, DefaultCandidatesNeverFindTheStandIn) {
  // Without an override the loader searches "snopt724": on this machine no
  // such library exists, and wherever one does, it is not the stand-in.
  try {
    // Either outcome passes: a successful load must not expose the fixture's standInReset symbol,
    // and a failed one must name snopt724.
    InspectedLoader loader;
    EXPECT_EQ(dlsym(loader.libraryHandle(), "standInReset"), nullptr);
  } catch (const utils::DllLoaderException& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to load snopt724"), std::string::npos) << e.what();
  }
}

}  // namespace
