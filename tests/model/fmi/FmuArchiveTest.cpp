// Unpacking of FMU archives: entry-name safety, content keys, reuse of a
// finished extraction, recovery from an interrupted one, and concurrent
// loads of the same archive.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "model/fmi/FmiLoader.hpp"
#include "model/fmi/FmuArchive.hpp"
#include "FmuTestSupport.hpp"
#include "model/fmi/RenameWatch.hpp"

namespace {

using fmutest::FmuDirectoryTest;
namespace fs = std::filesystem;

struct EntryNameCase {
  const char* name;
  bool safe;
};

void PrintTo(const EntryNameCase& c, std::ostream* os) {
  *os << "'" << c.name << "'";
}

class EntryNameTest : public ::testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryNameTest, StaysInsideTheDestination) {
  EXPECT_EQ(FmuArchive::isSafeEntryName(GetParam().name), GetParam().safe) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameTest,
    ::testing::Values(EntryNameCase{"modelDescription.xml", true},
                      EntryNameCase{"binaries/linux64/tank.so", true},
                      EntryNameCase{"binaries/", true}, EntryNameCase{"./resources/a", true},
                      EntryNameCase{"a..b/c..", true}, EntryNameCase{"", false},
                      EntryNameCase{"..", false}, EntryNameCase{"../escape.txt", false},
                      EntryNameCase{"a/../../escape.txt", false}, EntryNameCase{"a/..", false},
                      EntryNameCase{"/etc/passwd", false}, EntryNameCase{"\\windows\\x", false},
                      EntryNameCase{"..\\escape.txt", false},
                      EntryNameCase{"a\\..\\..\\escape.txt", false},
                      EntryNameCase{"C:/escape.txt", false}));

class FmuExtractionTest : public FmuDirectoryTest {};

TEST_F(FmuExtractionTest, FileKeyIsTheFnv1aHashAndTheSize) {
  struct Case {
    std::string content;
    std::string key;
  } cases[] = {
      {"abc", "e71fa2190541574b_3"}, {"", "cbf29ce484222325_0"}, {"a", "af63dc4c8601ec8c_1"}};
  for (const Case& c : cases) {
    fs::path file = directory / "unit.fmu";
    std::ofstream(file, std::ios::binary) << c.content;
    EXPECT_EQ(FmiLoader::hashFmuFile(file.string()), c.key) << "content '" << c.content << "'";
  }
}

TEST_F(FmuExtractionTest, ArchiveThatIsNoZipIsRefused) {
  const fs::path file = directory / "garbage.fmu";
  std::ofstream(file, std::ios::binary) << "this is not a zip archive";
  try {
    FmiLoader loader(file.string(), 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: Could not open FMU archive: '" + file.string() + "'.");
  }
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"garbage.fmu"});
}

TEST_F(FmuExtractionTest, FirstLoadUnpacksSecondLoadReusesTheDirectory) {
  const std::string archive = copyFixture("tank");
  const std::string key = FmiLoader::hashFmuFile(archive);
  const fs::path expected = directory / ("tank_unzip_" + key);

  fs::path marker = expected / FmiLoader::markerFileName;
  fs::path library = expected / "binaries/linux64/tank.so";
  {
    FmiLoader first(archive, 1e-6);
    EXPECT_EQ(first.getExtractionDirectory(), expected.string());
    ASSERT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(fmutest::readFile(marker), key + "\n");
    EXPECT_TRUE(fs::is_regular_file(expected / "modelDescription.xml"));
    EXPECT_TRUE(fs::is_regular_file(library));
  }
  // Age the unpacked files; a second unpack would give them fresh times.
  // The times are read back, since a file system may round what it stores.
  const fs::path files[] = {marker, library, expected / "modelDescription.xml"};
  std::vector<fs::file_time_type> aged;
  for (const fs::path& file : files) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24));
    aged.push_back(fs::last_write_time(file));
  }
  {
    FmiLoader second(archive, 1e-6);
    EXPECT_EQ(second.getExtractionDirectory(), expected.string());
  }
  for (std::size_t i = 0; i < aged.size(); ++i) {
    EXPECT_EQ(fs::last_write_time(files[i]), aged[i]) << files[i];
  }
  // Nothing else beside the archive: no staging leftovers.
  EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"tank.fmu", "tank_unzip_" + key}));
}

// A second load must not unpack at all. The unpack stages beside the target
// under a name 15 bytes longer than the target's; with the target's name
// near the file system's limit of 255 bytes, staging is impossible, so only a
// load that reuses the directory can succeed.
TEST_F(FmuExtractionTest, CompleteDirectoryIsReusedWithoutUnpacking) {
  const std::string archive = copyFixture("tank");
  const std::string key = FmiLoader::hashFmuFile(archive);
  { FmiLoader first(archive, 1e-6); }
  const std::size_t targetLength = 250;
  const std::string stem(targetLength - std::string("_unzip_").size() - key.size(), 's');
  const fs::path longArchive = directory / (stem + ".fmu");
  const fs::path longTarget = directory / (stem + "_unzip_" + key);
  ASSERT_EQ(longTarget.filename().string().size(), targetLength);

  // Control: without a finished extraction the long name cannot be unpacked.
  fs::copy_file(archive, longArchive);
  EXPECT_THROW(FmiLoader(longArchive.string(), 1e-6), std::runtime_error);
  EXPECT_FALSE(fs::exists(longTarget));

  fs::rename(directory / ("tank_unzip_" + key), longTarget);
  FmiLoader second(longArchive.string(), 1e-6);
  EXPECT_EQ(second.getExtractionDirectory(), longTarget.string());
  EXPECT_EQ(second.getNumStatesAndOutputs(), 2);
}

// Where the folder beside the archive cannot be made (a read-only folder,
// or here, where permissions do not bite, a name longer than the file
// system takes: too long for the extraction folder itself, or only for the
// staging folder 15 bytes longer), the refusal names the folder and the way
// out, which works: the unpacked unit loaded as a folder.
class UnwritableExtractionFolderTest : public FmuDirectoryTest,
                                       public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UnwritableExtractionFolderTest, IsNamedWithTheWayOut) {
  const std::string fixture = copyFixture("tank");
  const std::string key = FmiLoader::hashFmuFile(fixture);
  const std::size_t targetLength = GetParam();
  const std::string stem(targetLength - std::string("_unzip_").size() - key.size(), 's');
  const fs::path archive = directory / (stem + ".fmu");
  const fs::path target = directory / (stem + "_unzip_" + key);
  ASSERT_EQ(target.filename().string().size(), targetLength);
  fs::rename(fixture, archive);
  try {
    FmiLoader loader(archive.string(), 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: Could not create the folder '" + target.string() +
                  "' to unpack the FMU into (File name too long): the folder '" +
                  directory.string() +
                  "' beside the FMU must be writable. Otherwise unzip the FMU into a folder of "
                  "your own and give that folder as the model path.");
  }
  EXPECT_EQ(directoryEntries(), (std::vector<std::string>{archive.filename().string()}));

  const fs::path unpacked = directory / "unpacked";
  fs::create_directories(unpacked);
  FmuArchive::extract(archive.string(), unpacked.string());
  FmiLoader loader(unpacked.string(), 1e-6);
  EXPECT_EQ(loader.getNumStatesAndOutputs(), 2);
}

INSTANTIATE_TEST_SUITE_P(NameLengths, UnwritableExtractionFolderTest,
                         ::testing::Values(std::size_t{250}, std::size_t{260}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param > 255 ? "ExtractionFolder" : "StagingFolder";
                         });

TEST_F(FmuExtractionTest, NameAndContentDecideTheDirectory) {
  const std::string a = copyFixture("tank");
  const std::string b = copyFixture("tank", "other.fmu");
  FmiLoader first(a, 1e-6);
  FmiLoader second(b, 1e-6);
  EXPECT_NE(first.getExtractionDirectory(), second.getExtractionDirectory());
  EXPECT_EQ(fs::path(second.getExtractionDirectory()).filename().string(),
            "other_unzip_" + FmiLoader::hashFmuFile(b));
  // One changed byte (appended to the zip's end) gives a new key.
  std::string key = FmiLoader::hashFmuFile(a);
  std::ofstream(a, std::ios::binary | std::ios::app) << '\0';
  EXPECT_NE(FmiLoader::hashFmuFile(a), key);
}

// A folder of the extraction's name without the marker (an interrupted
// extraction, or a folder of the user's) is replaced by a fresh extraction
// and moved aside whole under a new name, which the loader reports.
TEST_F(FmuExtractionTest, FolderWithoutMarkerIsMovedAsideNotDeleted) {
  const std::string archive = copyFixture("tank");
  const std::string name = "tank_unzip_" + FmiLoader::hashFmuFile(archive);
  const fs::path target = directory / name;
  fs::create_directories(target / "binaries");
  std::ofstream(target / "modelDescription.xml") << "<truncated";
  std::ofstream(target / "binaries" / "notes.txt") << "kept by the user";
  fmutest::writableByOwnerOnly(target);

  ::testing::internal::CaptureStderr();
  FmiLoader loader(archive, 1e-6);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_regular_file(target / FmiLoader::markerFileName));
  EXPECT_FALSE(fs::exists(target / "binaries" / "notes.txt"));
  EXPECT_EQ(loader.getNumStates(), 1);

  const std::vector<std::string> entries = directoryEntries();
  ASSERT_EQ(entries.size(), 3u);
  const fs::path aside = directory / entries[2];
  EXPECT_EQ(entries[2].rfind(name + ".moved-aside-", 0), 0u) << entries[2];
  EXPECT_EQ(fmutest::readFile(aside / "binaries" / "notes.txt"), "kept by the user");
  EXPECT_EQ(fmutest::readFile(aside / "modelDescription.xml"), "<truncated");
  EXPECT_EQ(report, "Tevo FMI Loader: The folder '" + target.string() +
                        "' held no complete extraction of the FMU; it was moved aside to '" +
                        aside.string() + "' and the FMU unpacked afresh.\n");
}

// The remains of an interrupted extraction are in the way. At the moment
// this load takes them away from the target's name, another load has just
// replaced them by its own complete extraction and is about to read from it:
// that load must find a complete directory under the name, before and after.
TEST_F(FmuExtractionTest, ReplacingRemainsNeverTakesAwayAConcurrentLoadsExtraction) {
  const std::string archive = copyFixture("tank");
  const fs::path target = directory / ("tank_unzip_" + FmiLoader::hashFmuFile(archive));
  const fs::path published = directory / "published_by_the_other_load";
  { FmiLoader other(archive, 1e-6); }
  fs::rename(target, published);
  fs::create_directories(target / "binaries");
  std::ofstream(target / "junk.txt") << "junk";
  fmutest::writableByOwnerOnly(target);

  bool completeAfterwards = false;
  fmutest::RenameWatch watch;
  watch.path = target.string();
  watch.before = [&] {
    fs::rename(target, directory / "remains_taken_by_the_other_load");
    fs::rename(published, target);
  };
  watch.after = [&] {
    completeAfterwards = fs::is_regular_file(target / FmiLoader::markerFileName) &&
                         fs::is_regular_file(target / "modelDescription.xml") &&
                         fs::is_regular_file(target / "binaries/linux64/tank.so");
  };
  fmutest::watchRenames(&watch);
  try {
    FmiLoader loader(archive, 1e-6);
    EXPECT_EQ(loader.getNumStates(), 1);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  fmutest::watchRenames(nullptr);

  ASSERT_EQ(watch.fired, 1) << "the load never took the remains away";
  EXPECT_TRUE(completeAfterwards);
  EXPECT_TRUE(fs::is_regular_file(target / FmiLoader::markerFileName));
}

TEST_F(FmuExtractionTest, CompleteDirectoryIsReusedWhateverItHolds) {
  const std::string archive = copyFixture("tank");
  const fs::path target = directory / ("tank_unzip_" + FmiLoader::hashFmuFile(archive));
  { FmiLoader loader(archive, 1e-6); }
  // A marker and a model description make it complete, so this version-1
  // description is parsed without any unpack or version test.
  fs::copy_file(target / "modelDescription.xml", directory / "saved.xml");
  std::ofstream(target / "modelDescription.xml") << "<fmiModelDescription fmiVersion=\"1.0\"/>";
  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Tevo FMI Loader: Error parsing XML, exiting!\n'" +
                                         (target / "modelDescription.xml").string() +
                                         "': fmiVersion is '1.0', not 2.0.");
  }
}

TEST_F(FmuExtractionTest, ConcurrentLoadsShareOneExtraction) {
  const std::string archive = copyFixture("tank");
  constexpr int numThreads = 8;
  std::atomic<int> ready{0};
  std::vector<std::string> directories(numThreads);
  std::vector<std::string> errors(numThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < numThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < numThreads) {
        std::this_thread::yield();
      }
      try {
        FmiLoader loader(archive, 1e-6);
        directories[t] = loader.getExtractionDirectory();
        double x[2], p[1];
        int nX = 0, nP = 0, nC = 0;
        loader.getStartValues(x, p, nX, nP, nC);
        if (x[0] != 1.0 || x[1] != 2.0 || p[0] != 0.5) {
          errors[t] = "wrong start values";
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < numThreads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_EQ(directories[t], directories[0]);
  }
  EXPECT_EQ(directoryEntries(),
            (std::vector<std::string>{"tank.fmu", fs::path(directories[0]).filename().string()}));
}

TEST_F(FmuExtractionTest, ConcurrentProcessesShareOneExtraction) {
  const std::string archive = copyFixture("tank");
  const fs::path go = directory / "go";
  constexpr int numProcesses = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < numProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Child: wait for the common start, load, report through the exit code.
      while (!fs::exists(go)) {
        std::this_thread::yield();
      }
      int code = 0;
      try {
        FmiLoader loader(archive, 1e-6);
        code = loader.getNumStatesAndOutputs() == 2 ? 0 : 2;
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  std::ofstream(go) << "";
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  fs::remove(go);
  const std::string unpacked = "tank_unzip_" + FmiLoader::hashFmuFile(archive);
  EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"tank.fmu", unpacked}));
  EXPECT_TRUE(fs::is_regular_file(directory / unpacked / FmiLoader::markerFileName));
}

// Archives refused for their size or number of entries leave nothing
// beside them: no extraction, no staging folder.
class OversizedArchiveTest : public FmuDirectoryTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(OversizedArchiveTest, IsRefusedAndLeavesNothingBehind) {
  const std::string archive = copyFixture(GetParam());
  EXPECT_THROW(FmiLoader(archive, 1e-6), FmuArchive::Error);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{std::string(GetParam()) + ".fmu"});
}

INSTANTIATE_TEST_SUITE_P(Archives, OversizedArchiveTest,
                         ::testing::Values("oversized", "many_entries"));

// Someone else made a folder under the extraction's name first, with a
// marker, a description and a library of their own. It is never used, never
// changed and never removed; the load is refused with a text that names the
// folder and why.
struct PlantedCase {
  const char* label;
  const char* reason;
  // Turns the trusted, complete folder at `planted` into the planted one and
  // places it (or a link to it) at `target`.
  std::function<void(const fs::path& planted, const fs::path& target)> plant;
  bool needsRoot = false;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.label; }

class PlantedFolderTest : public FmuDirectoryTest,
                          public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFolderTest, IsRefusedAndLeftAsItIs) {
  if (GetParam().needsRoot && ::geteuid() != 0) {
    GTEST_SKIP() << "giving a folder to another user needs root";
  }
  const std::string archive = copyFixture("tank");
  const std::string name = "tank_unzip_" + FmiLoader::hashFmuFile(archive);
  const fs::path target = directory / name;
  const fs::path planted = directory / "planted";
  {
    // A complete extraction made elsewhere, as the one who plants it would.
    const fs::path source = directory / "source";
    fs::create_directories(source);
    fs::copy_file(archive, source / "tank.fmu");
    FmiLoader loader((source / "tank.fmu").string(), 1e-6);
    fs::copy(loader.getExtractionDirectory(), planted, fs::copy_options::recursive);
  }
  fs::remove_all(directory / "source");
  fmutest::writableByOwnerOnly(planted);
  GetParam().plant(planted, target);
  const std::string description = fmutest::readFile(target / "modelDescription.xml");
  const std::vector<std::string> before = directoryEntries();

  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: Refusing to use the FMU extraction folder '" + target.string() +
                  "': " + GetParam().reason +
                  ", so what it holds cannot be trusted. Remove it, then load the FMU again.");
  }
  EXPECT_EQ(directoryEntries(), before);
  EXPECT_EQ(fmutest::readFile(target / "modelDescription.xml"), description);
  EXPECT_TRUE(fs::is_regular_file(target / FmiLoader::markerFileName));
  EXPECT_EQ(fmutest::tankCalls(target.string()), -1) << "the planted library was loaded";
  EXPECT_EQ(fmutest::tankCalls(planted.string()), -1) << "the planted library was loaded";
}

const PlantedCase kPlantedCases[] = {
    {"SymbolicLink", "it is a symbolic link",
     [](const fs::path& planted, const fs::path& target) {
       fs::create_directory_symlink(planted, target);
     }},
    {"GroupWritable", "it is writable by group or others",
     [](const fs::path& planted, const fs::path& target) {
       fs::permissions(planted, fs::perms(0775));
       fs::rename(planted, target);
     }},
    {"GroupWritableFolderInside", "'binaries/linux64' in it is writable by group or others",
     [](const fs::path& planted, const fs::path& target) {
       fs::permissions(planted / "binaries/linux64", fs::perms(0777));
       fs::rename(planted, target);
     }},
    {"SymbolicLinkInside", "'binaries/linux64/tank.so' in it is a symbolic link",
     [](const fs::path& planted, const fs::path& target) {
       const fs::path library = planted / "binaries/linux64/tank.so";
       fs::rename(library, planted.parent_path() / "elsewhere.so");
       fs::create_symlink(planted.parent_path() / "elsewhere.so", library);
       fs::rename(planted, target);
     }},
    {"OwnedByAnotherUser", "it belongs to another user (uid 65534)",
     [](const fs::path& planted, const fs::path& target) {
       ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
       fs::rename(planted, target);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Folders, PlantedFolderTest, ::testing::ValuesIn(kPlantedCases),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) {
                           return std::string(info.param.label);
                         });

class HostileArchiveTest : public FmuDirectoryTest,
                           public ::testing::WithParamInterface<const char*> {};

// A valid description comes first, so an unpacker that checks entries only
// as it goes would already have written something.
TEST_P(HostileArchiveTest, IsRefusedAndWritesNothing) {
  const fs::path inner = directory / "inner";
  fs::create_directories(inner);
  const std::string kind = GetParam();
  std::string entry = kind == std::string("parent")   ? "../escaped.txt"
                      : kind == std::string("nested") ? "resources/../../escaped.txt"
                                                      : (directory / "escaped.txt").string();
  const std::string archive = (inner / "hostile.fmu").string();
  fmutest::writeZip(archive, {{"modelDescription.xml", "<fmiModelDescription fmiVersion=\"2.0\"/>"},
                              {entry, "gotcha"}});
  try {
    FmiLoader loader(archive, 1e-6);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Tevo FMI Loader: FMU archive entry '" + entry +
                  "' would be written outside the extraction directory; refusing to unpack '" +
                  archive + "'.");
  }
  EXPECT_FALSE(fs::exists(directory / "escaped.txt"));
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"inner"});
  std::vector<std::string> innerEntries;
  for (const auto& e : fs::directory_iterator(inner)) {
    innerEntries.push_back(e.path().filename().string());
  }
  EXPECT_EQ(innerEntries, std::vector<std::string>{"hostile.fmu"});
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileArchiveTest,
                         ::testing::Values("parent", "nested", "absolute"));

}  // namespace
