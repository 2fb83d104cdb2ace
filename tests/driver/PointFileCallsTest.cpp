// Per-point result files of a whole call: when the disk fills up part-way,
// when the user has set up the files' names as links or with a mode of
// their own, and when a name is a FIFO whose reader leaves or stalls.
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

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallJournal.hpp"
#include "EnergyInputs.hpp"
#include "KitLibraries.hpp"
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

// What `path` is, by lstat: not followed when it is a link.
mode_t kindAt(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & S_IFMT;
}

// The lost-file messages of a call, in order.
std::vector<std::string> lostFiles(const JournalLogger& logger) {
  std::vector<std::string> lost;
  for (const auto& entry : logger.journal->entries)
    if (entry.first == kMainLog && entry.second.rfind("Warning: the result file", 0) == 0)
      lost.push_back(entry.second);
  return lost;
}

std::string lostFile(const fs::path& file, const std::string& reason) {
  return "Warning: the result file '" + file.string() + "' could not be written (" + reason +
         "); the run goes on without it.";
}

// What is not a regular file is never replaced by one. A FIFO (a reader the
// user set up) is written into, through a link or under the name itself;
// one that no process reads is left alone rather than waited for, which
// would stall the solve; a link to a folder leaves the folder as it was.
// Before, the file at the end of a link, FIFO or not, was replaced by a
// regular file, and so was a FIFO of the name itself.
TEST_F(PointFilesSetUpByTheUser, FifosAreWrittenIntoAndNothingIsReplaced) {
  const fs::path named = folder / "named";
  const fs::path kept = folder / "kept";
  fs::create_directories(named);
  fs::create_directories(kept / "a folder");
  const fs::path read = kept / "read.fifo";
  const fs::path unread = named / outputIterationFileName(1);
  ASSERT_EQ(::mkfifo(read.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
  fs::create_symlink("../kept/read.fifo", named / outputIterationFileName(0));
  fs::create_symlink(kept / "a folder", named / outputIterationFileName(2));
  // The reader of point 0's document: open before the call, read after it
  // (the document of a point, a few kB, fits the FIFO's buffer).
  const int reader = ::open(read.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::SLSQP, 4);
  input.callback.logFullOutput = true;
  input.callback.path = named.string();
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);
  std::string received;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(reader, chunk, sizeof chunk)) > 0) received.append(chunk, n);
  ::close(reader);

  // The solve is unharmed.
  ASSERT_EQ(result.optimizerOutput.resultFlag, Flag::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  // The reader got point 0's document, whole; the FIFOs, the links and the
  // folder are what they were.
  EXPECT_TRUE(std::isfinite(documentObjective(received))) << received.size() << " bytes read";
  EXPECT_EQ(kindAt(read), S_IFIFO);
  EXPECT_EQ(kindAt(unread), S_IFIFO);
  EXPECT_EQ(kindAt(named / outputIterationFileName(0)), S_IFLNK);
  EXPECT_EQ(kindAt(named / outputIterationFileName(2)), S_IFLNK);
  EXPECT_EQ(kindAt(kept / "a folder"), S_IFDIR);
  EXPECT_TRUE(fs::is_empty(kept / "a folder"));
  // The two that were not written are said, each once; the points after
  // them get their files.
  EXPECT_EQ(lostFiles(*logger),
            (std::vector<std::string>{
                lostFile(unread, "it is a FIFO that no process reads; nothing is written into it"),
                lostFile(named / outputIterationFileName(2),
                         "it leads to '" + (kept / "a folder").string() +
                             "', a folder, which is never replaced by a file; it stays as it "
                             "was")}));
  EXPECT_TRUE(std::isfinite(documentObjective(readFile(named / outputIterationFileName(3)))));
  for (const fs::path& dir : {named, kept})
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A reader of a FIFO that leaves early, stalls or takes a little at a time
// never ends the host or holds it up for longer than the README's bound:
// 3 s plus 1 s per MiB of the document. The point file of a sensitivity
// integration of the kit's Brusselator on 50 points (100 states, the
// control A on four intervals, plot grid of 20; about 200 kB) is larger
// than a pipe's buffer, so its writer meets the reader: one that closes
// the FIFO after 100 bytes, one that reads nothing for longer than the
// writer waits, and one that takes 4 KiB every 2 s, never 3 s without
// taking some. The call runs in a child process, the parent is the reader;
// the child must exit normally (before, the first died of SIGPIPE and the
// second blocked until the reader left, then died of SIGPIPE too; the
// third held the call for a minute), within the bound of the same call
// without the FIFO, with the flag and the result of that call and with one
// warning naming the file. What the reader got is the start of the
// document the call writes into a regular file.
//
// The host's SIGPIPE is as it was: neither blocked nor pending where the
// host left it alone; blocked, and pending where and only where the host
// made it so: one raised at its thread before the call, one sent to its
// process (kill) before the call or by a thread of its own during the
// write. The one the write into a FIFO its reader left raises at the
// writing thread is taken off. (Before, the write took the one the host
// sent during the write, and left its own where the host had sent one
// before.) Linux's status file of the thread tells the SIGPIPE pending on
// the thread from the one pending on the process.

constexpr std::size_t kReaderTakes = 100;
// The reader that takes a little at a time.
constexpr std::size_t kReaderSip = 4096;
constexpr std::chrono::milliseconds kReaderPause{2000};
// How long a FIFO's reader may hold the call: 3 s plus 1 s per MiB of the
// document, as the README promises.
constexpr double kReaderHoldSeconds = 3.0;
constexpr double kReaderPaceBytes = 1024.0 * 1024.0;
// The call into the FIFO takes at most as long as the same call into a
// regular file and the reader's hold together (some 3.5 s of the slow
// readers, tens of milliseconds of the one that leaves); a loaded machine
// stretches the wall clock, so the call may take ten times that before the
// parent takes the reader away and the test fails (before, the slow reader
// held the call 64 s, nearly twice that bound).
constexpr double kTimingMargin = 10.0;

UserInput::Input largePointFile(const fs::path& folder) {
  UserInput::StageInput stage;
  stage.eso.model = kit_test::libraryPath("brusselator50");
  stage.integrator.duration.value = 1.0;
  stage.integrator.plotGridResolution = 20;
  UserInput::ParameterInput a;
  a.name = "A";
  a.lowerBound = 0.5;
  a.upperBound = 2.0;
  UserInput::ParameterGridInput grid(4, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.values = {1.0, 1.2, 0.8, 1.0};
  a.grids = {grid};
  stage.integrator.parameters = {a};
  stage.optimizer.objective =
      UserInput::ConstraintInput("u1", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {call_test::endpointAtLeast("v1", -1e3)};
  UserInput::Input input;
  input.runningMode = UserInput::Input::SENSITIVITY_INTEGRATION;
  input.stages = {stage};
  input.finalIntegration = false;
  input.callback.logFullOutput = true;
  input.callback.path = folder.string();
  return input;
}

// The numbers of a result: the flag, the objective, every state value,
// every sensitivity value and every constraint value, in order.
std::vector<double> resultNumbers(const UserOutput::Output& output) {
  std::vector<double> numbers = {static_cast<double>(output.optimizerOutput.resultFlag),
                                 output.optimizerOutput.objVal};
  for (const UserOutput::StageOutput& stage : output.stages) {
    for (const UserOutput::StateOutput& state : stage.integrator.states)
      numbers.insert(numbers.end(), state.grid.values.begin(), state.grid.values.end());
    for (const UserOutput::ParameterOutput& parameter : stage.integrator.parameters)
      for (const UserOutput::ParameterGridOutput& grid : parameter.grids)
        for (const UserOutput::FirstSensitivityOutput& table : grid.firstSensitivities)
          for (const std::vector<double>& row : table.values)
            numbers.insert(numbers.end(), row.begin(), row.end());
    for (const UserOutput::ConstraintOutput& constraint : stage.optimizer.nonlinearConstraints)
      for (const UserOutput::ConstraintGridOutput& grid : constraint.grids)
        numbers.insert(numbers.end(), grid.values.begin(), grid.values.end());
  }
  return numbers;
}

enum class Reader { kClosesEarly, kReadsNothing, kTakesALittleAtATime };

// What the host does with SIGPIPE around the call.
enum class Host {
  kLeavesSigpipe,    // neither blocks nor raises it
  kBlocksSigpipe,    // blocks it in every thread, raises none
  kRaisesOneBefore,  // blocks it, and raises one at its own thread before the call
  kSendsOneBefore,   // blocks it, and sends one to its process before the call
  kSendsOneDuring,   // blocks it, and a thread of its own sends one to its
                     // process while the call writes into the FIFO
};

// Whether SIGPIPE is pending on the calling thread (first) and on its
// process (second), from Linux's status file of the thread, which keeps
// the two apart ("SigPnd", "ShdPnd").
std::pair<bool, bool> sigpipePendingSets() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  std::pair<bool, bool> pending{false, false};
  const auto has = [](const std::string& mask) {
    return ((std::stoull(mask, nullptr, 16) >> (SIGPIPE - 1)) & 1u) != 0;
  };
  while (std::getline(status, line)) {
    if (line.rfind("SigPnd:", 0) == 0)
      pending.first = has(line.substr(7));
    if (line.rfind("ShdPnd:", 0) == 0)
      pending.second = has(line.substr(7));
  }
  return pending;
}

struct FifoCall {
  // The child ended by exiting with 0, or by this signal; still running
  // when the parent took the reader away.
  bool exited = false;
  int signal = 0;
  bool heldUp = false;
  // The wall time of the call in the child, in seconds.
  double seconds = 0.0;
  std::vector<double> numbers;
  bool sigpipeBlockedAfter = true;
  bool sigpipeOnThreadAfter = true;
  bool sigpipeOnProcessAfter = true;
  std::vector<std::string> lostFiles;
  // What the parent read from the FIFO.
  std::string received;
  // With Host::kSendsOneDuring: the host's thread sent its SIGPIPE while
  // the FIFO held the document's start, before the reader went on.
  bool sentDuringTheWrite = false;
};

// Runs `input` in a child whose per-point file 0000 is the FIFO `fifo`; the
// parent reads it as `reader` says, and the child's host treats SIGPIPE as
// `host` says. After `deadlineSeconds` the parent takes the reader away,
// which frees a child held up by it.
FifoCall runIntoFifo(const UserInput::Input& input, const fs::path& fifo, Reader reader,
                     Host host, double deadlineSeconds) {
  FifoCall call;
  const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (readEnd < 0)
    throw std::runtime_error("the FIFO could not be opened");
  // The child's report; the word to the host's thread to send its SIGPIPE,
  // and its answer that it did.
  int channel[2], go[2], sent[2];
  if (::pipe(channel) != 0 || ::pipe(go) != 0 || ::pipe(sent) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    // The parent alone reads: an inherited read end would keep the FIFO
    // open for reading after the parent closed its own.
    ::close(readEnd);
    ::close(channel[0]);
    ::close(go[1]);
    ::close(sent[0]);
    if (host != Host::kLeavesSigpipe) {
      // Before any thread starts, so that every thread holds it blocked.
      sigset_t sigpipe;
      sigemptyset(&sigpipe);
      sigaddset(&sigpipe, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    }
    if (host == Host::kRaisesOneBefore)
      ::raise(SIGPIPE);
    if (host == Host::kSendsOneBefore)
      ::kill(::getpid(), SIGPIPE);
    std::thread sender;
    if (host == Host::kSendsOneDuring) {
      sender = std::thread([&] {
        char word = 0;
        if (::read(go[0], &word, 1) == 1) {
          ::kill(::getpid(), SIGPIPE);
          writeAll(sent[1], "s");
        }
      });
    }
    auto logger = std::make_shared<JournalLogger>();
    const auto start = std::chrono::steady_clock::now();
    const UserOutput::Output result = runTevo(input, logger);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (sender.joinable())
      sender.join();
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const std::pair<bool, bool> pending = sigpipePendingSets();
    std::ostringstream report;
    report << std::hexfloat << sigismember(&mask, SIGPIPE) << "\n"
           << pending.first << "\n"
           << pending.second << "\n"
           << seconds.count() << "\n";
    const std::vector<double> numbers = resultNumbers(result);
    report << numbers.size() << "\n";
    for (double value : numbers)
      report << value << "\n";
    for (const std::string& lost : lostFiles(*logger))
      report << lost << "\n";
    writeAll(channel[1], report.str());
    ::close(channel[1]);
    ::_exit(0);
  }
  ::close(channel[1]);
  ::close(go[0]);
  ::close(sent[1]);
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(deadlineSeconds));
  // Milliseconds from now until `until`, 0 once it passed.
  const auto millisecondsTo = [](std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return std::max<long long>(left.count(), 0);
  };
  const auto millisecondsLeft = [&] { return millisecondsTo(deadline); };
  bool readerOpen = true;
  const auto closeReader = [&] {
    if (readerOpen)
      ::close(readEnd);
    readerOpen = false;
  };
  // Up to `limit` bytes the FIFO holds now.
  const auto take = [&](std::size_t limit) {
    std::vector<char> chunk(limit);
    const ssize_t n = ::read(readEnd, chunk.data(), limit);
    if (n > 0)
      call.received.append(chunk.data(), static_cast<std::size_t>(n));
    return n;
  };
  // 1. The host's thread sends its SIGPIPE once the writer is in the
  //    FIFO: the document's start is there, the rest cannot be until the
  //    reader takes some.
  if (host == Host::kSendsOneDuring) {
    pollfd readable{readEnd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(millisecondsLeft())) > 0 &&
        (readable.revents & POLLIN) != 0) {
      writeAll(go[1], "g");
      char word = 0;
      pollfd answered{sent[0], POLLIN, 0};
      call.sentDuringTheWrite = ::poll(&answered, 1, static_cast<int>(millisecondsLeft())) > 0 &&
                                ::read(sent[0], &word, 1) == 1;
    }
  }
  ::close(go[1]);
  // 2. The reader that leaves: the first 100 bytes, then it closes.
  if (reader == Reader::kClosesEarly) {
    while (call.received.size() < kReaderTakes && millisecondsLeft() > 0) {
      pollfd readable{readEnd, POLLIN, 0};
      if (::poll(&readable, 1, 100) > 0)
        take(kReaderTakes - call.received.size());
    }
    closeReader();
  }
  // 3. The child's report, as it comes, until the deadline; then the reader
  //    is taken away, which frees a child held up by it. The reader that
  //    takes a little at a time takes 4 KiB as soon as the writer is there,
  //    then 4 KiB every 2 s while the writer stays.
  auto nextSip = std::chrono::steady_clock::now();
  bool writerThere = reader == Reader::kTakesALittleAtATime;
  std::string text;
  for (;;) {
    if (millisecondsLeft() <= 0 && readerOpen) {
      call.heldUp = true;
      closeReader();
    }
    pollfd watched[2] = {{channel[0], POLLIN, 0}, {readEnd, POLLIN, 0}};
    const bool sipping = readerOpen && writerThere && std::chrono::steady_clock::now() >= nextSip;
    long long wait = readerOpen ? std::max<long long>(millisecondsLeft(), 1) : -1;
    if (readerOpen && writerThere && !sipping)
      wait = std::min(wait, millisecondsTo(nextSip) + 1);
    if (::poll(watched, sipping ? 2 : 1, static_cast<int>(wait)) <= 0)
      continue;
    if (sipping && (watched[1].revents & POLLIN) != 0) {
      take(kReaderSip);
      nextSip = std::chrono::steady_clock::now() + kReaderPause;
    } else if (sipping && (watched[1].revents & POLLHUP) != 0) {
      // The writer has closed the FIFO; what it left is read below.
      writerThere = false;
    }
    if ((watched[0].revents & (POLLIN | POLLHUP)) == 0)
      continue;
    char chunk[4096];
    const ssize_t n = ::read(channel[0], chunk, sizeof chunk);
    if (n <= 0)
      break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  ::close(sent[0]);
  // 4. What the FIFO still holds, read after the call.
  if (readerOpen) {
    while (take(4096) > 0) {
    }
    closeReader();
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  call.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  call.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

  std::istringstream lines(text);
  std::string line;
  if (std::getline(lines, line))
    call.sigpipeBlockedAfter = std::stoi(line) != 0;
  if (std::getline(lines, line))
    call.sigpipeOnThreadAfter = std::stoi(line) != 0;
  if (std::getline(lines, line))
    call.sigpipeOnProcessAfter = std::stoi(line) != 0;
  if (std::getline(lines, line))
    call.seconds = std::strtod(line.c_str(), nullptr);
  std::size_t count = 0;
  if (std::getline(lines, line))
    count = std::stoul(line);
  for (std::size_t k = 0; k < count && std::getline(lines, line); ++k)
    call.numbers.push_back(std::strtod(line.c_str(), nullptr));
  while (std::getline(lines, line))
    call.lostFiles.push_back(line);
  return call;
}

struct FifoReaderCase {
  const char* label;
  Reader reader;
  Host host;
  // The warning's reason up to the number of bytes, and after it.
  const char* reasonStart;
  const char* reasonEnd;
};

void PrintTo(const FifoReaderCase& c, std::ostream* os) {
  *os << c.label;
}

class PointFileIntoAFifo : public PointFilesOnAFullDisk,
                           public ::testing::WithParamInterface<FifoReaderCase> {};

TEST_P(PointFileIntoAFifo, NeverEndsOrHoldsUpTheHost) {
  const FifoReaderCase& c = GetParam();
  // The same call into a regular file: its result, its time, and the
  // document.
  const fs::path plain = folder / "plain";
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output expected =
      runTevo(largePointFile(plain), std::make_shared<JournalLogger>());
  const std::chrono::duration<double> plainSeconds = std::chrono::steady_clock::now() - start;
  const std::string document = readFile(plain / outputIterationFileName(0));
  ASSERT_TRUE(std::isfinite(documentObjective(document)));
  ASSERT_EQ(expected.stages.size(), 1u);

  const fs::path named = folder / "named";
  fs::create_directories(named);
  const fs::path fifo = named / outputIterationFileName(0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The document does not fit the FIFO's buffer.
    const int probe = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    const int capacity = ::fcntl(probe, F_GETPIPE_SZ);
    ::close(probe);
    ASSERT_GT(document.size(), static_cast<std::size_t>(capacity) * 2);
  }

  // The bound a reader may hold the call by, beyond the same call into a
  // regular file.
  const double hold = kReaderHoldSeconds + static_cast<double>(document.size()) / kReaderPaceBytes;
  const double bound = kTimingMargin * (plainSeconds.count() + hold);
  const FifoCall call = runIntoFifo(largePointFile(named), fifo, c.reader, c.host, bound);

  EXPECT_TRUE(call.exited) << "the call's process ended by signal " << call.signal;
  EXPECT_FALSE(call.heldUp) << "the call waited " << bound << " s for the reader";
  EXPECT_LT(call.seconds, bound) << "into a regular file: " << plainSeconds.count() << " s";
  // The result is whole: the flag and every number as without the FIFO.
  EXPECT_EQ(call.numbers, resultNumbers(expected));
  // The host's SIGPIPE is as it was: blocked where it was, pending where
  // it had one, on its thread or its process; the write's own is gone.
  if (c.host == Host::kSendsOneDuring) {
    ASSERT_TRUE(call.sentDuringTheWrite);
  }
  EXPECT_EQ(call.sigpipeBlockedAfter, c.host != Host::kLeavesSigpipe);
  EXPECT_EQ(call.sigpipeOnThreadAfter, c.host == Host::kRaisesOneBefore);
  EXPECT_EQ(call.sigpipeOnProcessAfter,
            c.host == Host::kSendsOneBefore || c.host == Host::kSendsOneDuring);
  // One warning, naming the file, with how much the reader got.
  ASSERT_EQ(call.lostFiles.size(), 1u);
  const std::string begin =
      "Warning: the result file '" + fifo.string() + "' could not be written (" + c.reasonStart;
  const std::string end = std::string(c.reasonEnd) + "); the run goes on without it.";
  const std::string& lost = call.lostFiles.front();
  ASSERT_TRUE(lost.size() > begin.size() + end.size() &&
              lost.compare(0, begin.size(), begin) == 0 &&
              lost.compare(lost.size() - end.size(), end.size(), end) == 0)
      << lost;
  const std::string bytes = lost.substr(begin.size(), lost.size() - begin.size() - end.size());
  ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char d) { return d >= '0' && d <= '9'; }))
      << lost;
  const std::size_t written = std::stoul(bytes);
  EXPECT_GE(written, call.received.size());
  EXPECT_LT(written, document.size());
  // The reader got the start of the document.
  EXPECT_GE(call.received.size(), c.reader == Reader::kClosesEarly ? kReaderTakes : 1u);
  EXPECT_EQ(call.received, document.substr(0, call.received.size()));
  // The FIFO is one still.
  EXPECT_EQ(kindAt(fifo), S_IFIFO);
}

constexpr const char* kClosed = "it is a FIFO whose reader closed it after ";
constexpr const char* kStalled = "it is a FIFO whose reader took in nothing for 3 s after ";
constexpr const char* kTooSlow = "it is a FIFO whose reader is too slow: after ";
constexpr const char* kRestLost = " bytes; the rest of the document is not written into it";
constexpr const char* kTooSlowRestLost =
    " bytes the call had waited for it more than 3 s plus 1 s per MiB written; the rest of the "
    "document is not written into it";

INSTANTIATE_TEST_SUITE_P(
    Readers, PointFileIntoAFifo,
    ::testing::Values(
        FifoReaderCase{"ClosesAfterAHundredBytes", Reader::kClosesEarly, Host::kLeavesSigpipe,
                       kClosed, kRestLost},
        FifoReaderCase{"ClosesAfterAHundredBytesWhileTheHostHoldsASigpipe", Reader::kClosesEarly,
                       Host::kRaisesOneBefore, kClosed, kRestLost},
        FifoReaderCase{"ClosesAfterAHundredBytesWhileTheHostBlocksSigpipe", Reader::kClosesEarly,
                       Host::kBlocksSigpipe, kClosed, kRestLost},
        FifoReaderCase{"ClosesAfterAHundredBytesAfterTheHostSentItsProcessASigpipe",
                       Reader::kClosesEarly, Host::kSendsOneBefore, kClosed, kRestLost},
        FifoReaderCase{"ClosesAfterAHundredBytesWhileTheHostSendsItsProcessASigpipe",
                       Reader::kClosesEarly, Host::kSendsOneDuring, kClosed, kRestLost},
        FifoReaderCase{"ReadsNothing", Reader::kReadsNothing, Host::kLeavesSigpipe, kStalled,
                       kRestLost},
        FifoReaderCase{"ReadsNothingWhileTheHostSendsItsProcessASigpipe", Reader::kReadsNothing,
                       Host::kSendsOneDuring, kStalled, kRestLost},
        FifoReaderCase{"TakesALittleAtATime", Reader::kTakesALittleAtATime, Host::kLeavesSigpipe,
                       kTooSlow, kTooSlowRestLost}),
    [](const ::testing::TestParamInfo<FifoReaderCase>& info) {
      return std::string(info.param.label);
    });

// A character device (the null device, made in the test's folder: never
// the machine's /dev) at the end of a link or under the name itself is
// written into and stays a device. Before, the device at the end of a link
// was replaced by a regular file (as root, /dev/null itself).
TEST_F(PointFilesSetUpByTheUser, CharacterDevicesAreWrittenIntoAndNeverReplaced) {
  const fs::path named = folder / "named";
  const fs::path kept = folder / "kept";
  fs::create_directories(named);
  fs::create_directories(kept);
  const fs::path linked = kept / "null";
  const fs::path itself = named / outputIterationFileName(1);
  // The null device: major 1, minor 3.
  if (::mknod(linked.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here (mknod: " << std::strerror(errno) << ")";
  ASSERT_EQ(::mknod(itself.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  fs::create_symlink(linked, named / outputIterationFileName(0));

  UserInput::Input input = call_test::energyProblem(UserInput::OptimizerInput::SLSQP, 4);
  input.callback.logFullOutput = true;
  input.callback.path = named.string();
  auto logger = std::make_shared<JournalLogger>();
  const UserOutput::Output result = runTevo(input, logger);

  ASSERT_EQ(result.optimizerOutput.resultFlag, Flag::OK);
  EXPECT_NEAR(result.optimizerOutput.objVal, 1.0, kObjectiveTolerance);
  // Written into without a word; both are the device still.
  EXPECT_EQ(lostFiles(*logger), std::vector<std::string>{});
  EXPECT_EQ(kindAt(linked), S_IFCHR);
  EXPECT_EQ(kindAt(itself), S_IFCHR);
  EXPECT_EQ(kindAt(named / outputIterationFileName(0)), S_IFLNK);
  EXPECT_TRUE(std::isfinite(documentObjective(readFile(named / outputIterationFileName(2)))));
}

}  // namespace
