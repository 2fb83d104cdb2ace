// Per-point result files of a whole call: when the disk fills up part-way,
// and when the user has set up the files' names as links or with a mode of
// their own.
//
// What the user set stays: a name that is a symbolic link (relative,
// absolute, a chain of two) stays a link, and the file at its end receives
// the document; a file that is replaced keeps its permission bits (0600,
// 0640).
//
// The disk fills up:
// A file is written whole or not at all: a point whose file cannot be
// completed leaves the file of that name from an earlier run as it was, no
// part of the new one and no temporary file; the host is told, and the
// solve goes on to its optimum.
//
// A full disk is stood in for by a file-size limit (RLIMIT_FSIZE) far below
// the size of one result document, set in a child process so that the test
// program itself keeps writing. SIGXFSZ is ignored there, so that a write
// past the limit fails with EFBIG, as on a full disk, instead of ending the
// process. The child runs the call and reports through a pipe; the parent
// checks the folder.
//
// The problem: minimise y(1) with x(1) >= 1 on energy_xyz (EnergyInputs.hpp)
// with SLSQP, u on 4 intervals; the optimum is u = 1, y(1) = 1.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "tevo/Tevo.hpp"

namespace {

namespace fs = std::filesystem;
using call_test::JournalLogger;
using call_test::kMainLog;
using Flag = UserOutput::OptimizerOutput::ResultFlag;

// Far below one result document of the problem (several kB), far above the
// files of the earlier run.
constexpr rlim_t kFileSizeLimit = 2048;
// The optimum y(1) = 1, as SLSQP reaches it to its default tolerances.
constexpr double kObjectiveTolerance = 1e-6;
// The files of an earlier run, fewer than the points of the call: the call
// must neither replace these nor leave anything of the files it adds.
constexpr std::uint32_t kEarlierFiles = 3;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string earlierText(std::uint32_t k) {
  return "{\"earlier run\": " + std::to_string(k) + "}\n";
}

// What the child saw of its call.
struct ChildReport {
  int flag = -1;
  double objective = 0.0;
  // Every message of channel 0 that tells of a lost result file, in order.
  std::vector<std::string> lostFiles;
};

void writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Runs `input` in a child process whose files may not grow beyond
// kFileSizeLimit bytes. Lines of the report: the result flag, the objective
// (as hex float, exact), then one lost-file message per line (they hold no
// line break).
ChildReport runWithFileSizeLimit(const UserInput::Input& input) {
  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(channel[0]);
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    int code = 0;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
      code = 2;
    } else {
      try {
        auto logger = std::make_shared<JournalLogger>();
        const UserOutput::Output result = runTevo(input, logger);
        std::ostringstream report;
        report << static_cast<int>(result.optimizerOutput.resultFlag) << "\n"
               << std::hexfloat << result.optimizerOutput.objVal << "\n";
        for (const auto& entry : logger->journal->entries)
          if (entry.first == kMainLog && entry.second.rfind("Warning: the result file", 0) == 0)
            report << entry.second << "\n";
        writeAll(channel[1], report.str());
      } catch (...) {
        code = 1;
      }
    }
    ::close(channel[1]);
    ::_exit(code);
  }
  ::close(channel[1]);
  const std::string text = readAll(channel[0]);
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "1: runTevo raised; 2: the limit could not be set";

  ChildReport report;
  std::istringstream lines(text);
  std::string line;
  if (std::getline(lines, line)) report.flag = std::stoi(line);
  if (std::getline(lines, line)) report.objective = std::strtod(line.c_str(), nullptr);
  while (std::getline(lines, line)) report.lostFiles.push_back(line);
  return report;
}

class PointFilesOnAFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::temp_directory_path() /
             ("tevo_point_file_calls_" + std::to_string(::getpid()) + "_" + test->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // The names of the folder's entries, in order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder;
};

TEST_F(PointFilesOnAFullDisk, LeaveTheEarlierFilesAsTheyWereAndNothingOfTheNewOnes) {
  std::vector<std::string> earlier;
  for (std::uint32_t k = 0; k < kEarlierFiles; ++k) {
    earlier.push_back(outputIterationFileName(k));
    std::ofstream(folder / earlier.back(), std::ios::binary) << earlierText(k);
  }
  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::SLSQP, 4);
  input.callback.logFullOutput = true;
  input.callback.path = folder.string();

  const ChildReport report = runWithFileSizeLimit(input);

  // The solve itself is unharmed.
  EXPECT_EQ(report.flag, static_cast<int>(Flag::OK));
  EXPECT_NEAR(report.objective, 1.0, kObjectiveTolerance);
  // Every point of the call lost its file, and each loss was told once, in
  // the order of the points: the earlier files' names and new ones.
  ASSERT_GT(report.lostFiles.size(), kEarlierFiles);
  for (std::size_t k = 0; k < report.lostFiles.size(); ++k) {
    const fs::path file = folder / outputIterationFileName(static_cast<std::uint32_t>(k));
    EXPECT_EQ(report.lostFiles[k], "Warning: the result file '" + file.string() +
                                       "' could not be written (File too large); the run goes "
                                       "on without it.");
  }
  // The earlier files exactly as they were, and nothing else: no part of a
  // new file, no temporary file.
  EXPECT_EQ(entries(), earlier);
  for (std::uint32_t k = 0; k < kEarlierFiles; ++k)
    EXPECT_EQ(readFile(folder / outputIterationFileName(k)), earlierText(k));
}

// The permission bits of `file` (through links).
unsigned permissionBits(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The objective value of a result document; NaN when the text is none.
double documentObjective(const std::string& text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nan("");
  return document.at("debug").at("output").at("optimizerOutput").at("objVal").get<double>();
}

using PointFilesSetUpByTheUser = PointFilesOnAFullDisk;

TEST_F(PointFilesSetUpByTheUser, KeepTheirLinksAndModes) {
  // The call writes into `named`; the user sent some of its names to files
  // in `kept`.
  const fs::path named = folder / "named";
  const fs::path kept = folder / "kept";
  fs::create_directories(named);
  fs::create_directories(kept);
  struct Setup {
    // The file the document of point k must reach.
    fs::path file;
    unsigned mode;
    std::vector<fs::path> links;
  };
  // 0: a relative link to a file of mode 0640; 1: a plain file of mode
  // 0600; 2: an absolute link to a relative link to a file of mode 0600.
  const std::vector<Setup> setups = {
      {kept / "first.json", 0640, {named / outputIterationFileName(0)}},
      {named / outputIterationFileName(1), 0600, {}},
      {kept / "third.json", 0600, {named / outputIterationFileName(2), kept / "third.link"}},
  };
  for (std::uint32_t k = 0; k < setups.size(); ++k) {
    std::ofstream(setups[k].file, std::ios::binary) << earlierText(k);
    fs::permissions(setups[k].file, static_cast<fs::perms>(setups[k].mode));
  }
  fs::create_symlink("../kept/first.json", named / outputIterationFileName(0));
  fs::create_symlink("third.json", kept / "third.link");
  fs::create_symlink(kept / "third.link", named / outputIterationFileName(2));
  const fs::path firstLink = fs::read_symlink(named / outputIterationFileName(0));

  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::SLSQP, 4);
  input.callback.logFullOutput = true;
  input.callback.path = named.string();
  const UserOutput::Output result = runTevo(input, std::make_shared<JournalLogger>());
  ASSERT_EQ(result.optimizerOutput.resultFlag, Flag::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);

  // The links are links still, as the user made them.
  const auto linkText = [](const fs::path& link) {
    std::error_code notALink;
    return fs::read_symlink(link, notALink);
  };
  EXPECT_EQ(linkText(named / outputIterationFileName(0)), firstLink);
  EXPECT_EQ(linkText(kept / "third.link"), fs::path("third.json"));
  EXPECT_EQ(linkText(named / outputIterationFileName(2)), kept / "third.link");
  // The file at the end of each holds the point's document, with its mode.
  for (std::uint32_t k = 0; k < setups.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(setups[k].file)));
    const std::string text = readFile(setups[k].file);
    EXPECT_NE(text, earlierText(k));
    EXPECT_TRUE(std::isfinite(documentObjective(text)));
    EXPECT_EQ(permissionBits(setups[k].file), setups[k].mode);
  }
  // Point 1's file is read through the same name as before.
  EXPECT_EQ(readFile(named / outputIterationFileName(1)), readFile(setups[1].file));
  // No temporary file is left beside any of them.
  for (const fs::path& dir : {named, kept})
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

}  // namespace
