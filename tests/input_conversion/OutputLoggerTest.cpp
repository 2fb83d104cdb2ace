// Per-point result files: the file names, the refusals of createOutputLogger,
// one document per point in a nested folder created on the way, replaced
// files of an earlier run, and a file that cannot be written: reported once,
// nothing of it left, and the next point is written all the same. (A disk
// that fills up part-way: tests/driver/PointFileCallsTest.cpp.) A host's
// folder that it may only write to, and a folder renamed while a file is
// written into it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConverterTestSupport.hpp"
#include "core/InputException.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "input_conversion/IOConversions.hpp"
#include "input_conversion/OutputLogger.hpp"
#include "records/OutputDocument.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using conversion_test::expectRaises;
using conversion_test::userInput;
using conversion_test::userStage;

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One stage's output at a point: the state x ends at `end`.
std::vector<TevoOutput::StageOutput> pointStages(double end) {
  TevoOutput::StageOutput stage;
  TevoOutput::StateOutput x;
  x.name = "x";
  x.grid.timePoints = {0.0, 1.0};
  x.grid.values = {0.0, end};
  stage.integrator.states = {x};
  return {stage};
}

// The document a point must produce: its result converted with the input.
std::string expectedDocument(const UserInput::Input& input, double objective,
                             const std::vector<TevoOutput::StageOutput>& stages) {
  TevoOutput::Output output;
  output.stages = stages;
  output.optimizerOutput.objectiveValue = objective;
  std::ostringstream text;
  writeOutputJson(text, IOConversions().convertOutput(input, output));
  return text.str();
}

class OutputLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() /
           ("tevo_output_logger_" + std::to_string(::getpid()) + "_" + test->name());
    fs::remove_all(root);
    auto captured = std::make_shared<StandardLogger>();
    captured->setChannel(0, channel);
    logger = captured;
  }
  void TearDown() override { fs::remove_all(root); }

  UserInput::CallbackInput callbackInto(const fs::path& directory) const {
    UserInput::CallbackInput callback;
    callback.logFullOutput = true;
    callback.path = directory.string();
    return callback;
  }

  fs::path root;
  std::shared_ptr<TextChannel> channel = std::make_shared<TextChannel>(2);
  std::shared_ptr<Logger> logger;
  const UserInput::Input input = userInput({userStage()});
};

TEST(OutputLoggerFileName, HasAtLeastFourDigits) {
  EXPECT_EQ(outputIterationFileName(0), "user_output_iteration_0000.json");
  EXPECT_EQ(outputIterationFileName(7), "user_output_iteration_0007.json");
  EXPECT_EQ(outputIterationFileName(9999), "user_output_iteration_9999.json");
  EXPECT_EQ(outputIterationFileName(10000), "user_output_iteration_10000.json");
  EXPECT_EQ(outputIterationFileName(4294967295u), "user_output_iteration_4294967295.json");
}

TEST_F(OutputLogger, NoFilesWantedGivesNoCallableAndLooksAtNoPath) {
  UserInput::CallbackInput callback;
  callback.logFullOutput = false;
  EXPECT_FALSE(createOutputLogger(callback, input, logger));
  callback.path = (root / "never").string();
  EXPECT_FALSE(createOutputLogger(callback, input, logger));
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(OutputLogger, AMissingOrUnusablePathIsRefused) {
  UserInput::CallbackInput callback;
  callback.logFullOutput = true;
  expectRaises<InputException>([&] { createOutputLogger(callback, input, logger); },
                               "A path must be provided when callback logging is enabled.");
  // A file where the folder should be.
  fs::create_directories(root);
  std::ofstream(root / "taken") << "a file";
  callback.path = (root / "taken").string();
  expectRaises<InputException>(
      [&] { createOutputLogger(callback, input, logger); },
      "Could not create callback output directory '" + callback.path + "'.");
  callback.path = (root / "taken" / "below").string();
  expectRaises<InputException>(
      [&] { createOutputLogger(callback, input, logger); },
      "Could not create callback output directory '" + callback.path + "'.");
}

TEST_F(OutputLogger, ThreePointsGiveThreeFilesInANestedFolder) {
  const fs::path folder = root / "a" / "b" / "c";
  // A file of an earlier run, longer than the new one, is replaced whole.
  fs::create_directories(folder);
  std::ofstream(folder / "user_output_iteration_0001.json") << std::string(100000, 'x');

  FactoryInput::OutputCallback callback = createOutputLogger(callbackInto(folder), input, logger);
  ASSERT_TRUE(callback);
  const std::vector<double> objectives{3.0, 2.5, 2.25};
  for (std::size_t k = 0; k < objectives.size(); ++k)
    callback(objectives[k], pointStages(0.5 * static_cast<double>(k)));

  for (std::size_t k = 0; k < objectives.size(); ++k) {
    const fs::path file = folder / outputIterationFileName(static_cast<std::uint32_t>(k));
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const std::string text = readFile(file);
    EXPECT_EQ(text,
              expectedDocument(input, objectives[k], pointStages(0.5 * static_cast<double>(k))));
    const nlohmann::json document = nlohmann::json::parse(text).at("debug").at("output");
    EXPECT_EQ(document.at("optimizerOutput").at("objVal").get<double>(), objectives[k]);
    EXPECT_EQ(document.at("optimizerOutput").at("resultFlag").get<std::string>(), "NOT_OPTIMAL");
  }
  EXPECT_FALSE(fs::exists(folder / outputIterationFileName(3)));
  // No temporary file is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 3);
  EXPECT_EQ(channel->text, "");
}

// A folder of the file's name: opening it fails whoever runs the test.
TEST_F(OutputLogger, AFileThatCannotBeWrittenIsReportedOnceAndTheNextIsWritten) {
  const fs::path folder = root / "points";
  FactoryInput::OutputCallback callback = createOutputLogger(callbackInto(folder), input, logger);
  const fs::path blocked = folder / outputIterationFileName(1);
  fs::create_directories(blocked);

  EXPECT_NO_THROW(callback(1.0, pointStages(1.0)));
  EXPECT_NO_THROW(callback(2.0, pointStages(2.0)));
  EXPECT_NO_THROW(callback(3.0, pointStages(3.0)));

  EXPECT_EQ(channel->text, "Warning: the result file '" + blocked.string() +
                               "' could not be written (it is a folder, which is never replaced "
                               "by a file; it stays as it was); the run goes on without it.\n");
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(readFile(folder / outputIterationFileName(0)),
            expectedDocument(input, 1.0, pointStages(1.0)));
  // The count moved on past the lost file.
  EXPECT_EQ(readFile(folder / outputIterationFileName(2)),
            expectedDocument(input, 3.0, pointStages(3.0)));
  // Nothing else: no temporary file of the lost one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 3);
}

// More stages than the input knows: the point does not convert. Nothing of
// its file is written (the file of that name from an earlier run stays as it
// was, and no temporary file is left), the reason is reported, the solve is
// unharmed.
TEST_F(OutputLogger, APointThatDoesNotConvertIsReportedWithItsReason) {
  const fs::path folder = root / "points";
  FactoryInput::OutputCallback callback = createOutputLogger(callbackInto(folder), input, logger);
  const fs::path file = folder / outputIterationFileName(0);
  std::ofstream(file) << "an earlier run's file";
  std::vector<TevoOutput::StageOutput> twoStages = pointStages(1.0);
  twoStages.push_back(twoStages.front());

  EXPECT_NO_THROW(callback(1.0, twoStages));
  EXPECT_EQ(readFile(file), "an earlier run's file");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
  EXPECT_EQ(channel->text,
            "Warning: the result file '" + file.string() +
                "' could not be written (The result holds 2 stages, but its input only 1; a "
                "result converts only with the input it was computed from.); the run goes on "
                "without it.\n");
  callback(2.0, pointStages(2.0));
  EXPECT_EQ(readFile(folder / outputIterationFileName(1)),
            expectedDocument(input, 2.0, pointStages(2.0)));
}

// The callable and its copies share one count: the optimizers of one call
// each hold a copy, and no point may take the file of an earlier one.
TEST_F(OutputLogger, CopiesShareOneCount) {
  const fs::path folder = root / "points";
  FactoryInput::OutputCallback original = createOutputLogger(callbackInto(folder), input, logger);
  original(1.0, pointStages(1.0));
  FactoryInput::OutputCallback copy = original;
  copy(2.0, pointStages(2.0));
  original(3.0, pointStages(3.0));
  FactoryInput::OutputCallback copyOfCopy = copy;
  copyOfCopy(4.0, pointStages(4.0));
  for (std::uint32_t k = 0; k < 4; ++k) {
    const double objective = k + 1.0;
    EXPECT_EQ(readFile(folder / outputIterationFileName(k)),
              expectedDocument(input, objective, pointStages(objective)))
        << k;
  }
  EXPECT_FALSE(fs::exists(folder / outputIterationFileName(4)));

  // A new callable (a new call) starts again at 0000.
  FactoryInput::OutputCallback next = createOutputLogger(callbackInto(folder), input, logger);
  next(5.0, pointStages(5.0));
  EXPECT_EQ(readFile(folder / outputIterationFileName(0)),
            expectedDocument(input, 5.0, pointStages(5.0)));
}

// ------------------------------------------------ the host's folder
//
// Each point is written by a host in a process of its own, as a user that
// permission checks stop: the tests' own user, or, where that is root
// (whom no permission check stops), nobody. The folder is that user's,
// readable (0700) or one the host may only write to and pass through
// (0300), as a drop box is: a temporary file beside the file it replaces
// needs no more than that, so each folder gets every point's file whole and
// nothing else. (Held open for reading, the folder of mode 0300 gave none.)

// The user the host runs as.
struct HostUser {
  uid_t uid;
  gid_t gid;
};

std::optional<HostUser> unprivilegedUser() {
  if (::geteuid() != 0)
    return HostUser{::geteuid(), ::getegid()};
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr)
    return std::nullopt;
  return HostUser{nobody->pw_uid, nobody->pw_gid};
}

// A host in a child process of its own, as `user`: what `host` returns
// (what channel 0 told it) is its report, which it writes once it is done.
// Nothing it raises leaves the child.
class HostProcess {
 public:
  HostProcess(const HostUser& user, const std::function<std::string()>& host) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    child = ::fork();
    if (child < 0)
      throw std::runtime_error("fork failed");
    if (child == 0) {
      ::close(ends[0]);
      std::string text;
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
        text = "the host could not become the user " + std::to_string(user.uid);
      else
        try {
          text = host();
        } catch (const std::exception& e) {
          text = std::string("the host raised: ") + e.what();
        } catch (...) {
          text = "the host raised an exception of unknown type";
        }
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(ends[1], text.data() + at, text.size() - at);
        if (n <= 0)
          break;
        at += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(ends[1]);
    report = ends[0];
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  ~HostProcess() { finish(); }

  // The read end of the report, readable once the host is done.
  int reportDescriptor() const { return report; }

  // Waits for the host; its report, and how it ended if not by exiting.
  std::string finish() {
    if (child <= 0)
      return text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(report, chunk, sizeof chunk)) > 0)
      text.append(chunk, static_cast<std::size_t>(n));
    ::close(report);
    int status = 0;
    ::waitpid(child, &status, 0);
    child = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      text += "the host ended with status " + std::to_string(status);
    return text;
  }

 private:
  pid_t child = -1;
  int report = -1;
  std::string text;
};

struct HostFolderCase {
  const char* name;
  mode_t mode;
};

void PrintTo(const HostFolderCase& c, std::ostream* os) {
  *os << c.name;
}

class OutputLoggerFolderOfTheHost : public OutputLogger,
                                    public ::testing::WithParamInterface<HostFolderCase> {
 protected:
  void SetUp() override {
    OutputLogger::SetUp();
    // One folder per case: the case's name holds a slash.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() /
           ("tevo_output_logger_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(root);
    fs::create_directories(root);
    const std::optional<HostUser> found = unprivilegedUser();
    if (!found)
      GTEST_SKIP() << "running as root, with no user nobody to run the host as";
    user = *found;
  }
  // Readable again, so that the test's own user can remove them.
  void TearDown() override {
    for (const char* folder : {"points", "moved"})
      ::chmod((root / folder).c_str(), 0700);
    OutputLogger::TearDown();
  }

  // The host's folder at `folder`, the host's own, of the case's mode.
  void makeFolder(const fs::path& folder) const {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), GetParam().mode), 0);
  }

  // The names in `folder`, read after it is made readable again.
  static std::vector<std::string> namesIn(const fs::path& folder) {
    ::chmod(folder.c_str(), 0700);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the host's channel 0 received.
  std::string channelText() const { return channel->text; }

  HostUser user{};
};

TEST_P(OutputLoggerFolderOfTheHost, GetsEveryPointWholeAndNothingElse) {
  constexpr std::uint32_t kPoints = 4;
  const fs::path folder = root / "points";
  makeFolder(folder);
  HostProcess host(user, [&] {
    FactoryInput::OutputCallback callback = createOutputLogger(callbackInto(folder), input, logger);
    for (std::uint32_t k = 0; k < kPoints; ++k)
      callback(k + 1.0, pointStages(k + 1.0));
    return channelText();
  });
  EXPECT_EQ(host.finish(), "");
  std::vector<std::string> expectedNames;
  for (std::uint32_t k = 0; k < kPoints; ++k)
    expectedNames.push_back(outputIterationFileName(k));
  ASSERT_EQ(namesIn(folder), expectedNames);
  for (std::uint32_t k = 0; k < kPoints; ++k)
    EXPECT_EQ(readFile(folder / outputIterationFileName(k)),
              expectedDocument(input, k + 1.0, pointStages(k + 1.0)))
        << k;
}

// The folder is renamed while a point's file is written into it: the test
// renames it as soon as the temporary file appears (inotify), and the
// point's document (a state of kLongState values) takes long enough to
// write that the rename mostly comes first. The file is put in place in the
// folder it was made in, wherever that went, whole and without a word, and
// no temporary file stays behind. Before, the temporary file was removed by
// its old path, which no longer reached it, and stayed in the renamed
// folder, with a warning that the file was not written.
TEST_P(OutputLoggerFolderOfTheHost, RenamedDuringTheWriteKeepsNoTemporaryFile) {
  constexpr int kRuns = 20;
  constexpr std::size_t kLongState = 30000;
  const fs::path folder = root / "points";
  const fs::path moved = root / "moved";
  std::vector<TevoOutput::StageOutput> stages = pointStages(1.0);
  TevoOutput::StateOutput& x = stages.front().integrator.states.front();
  x.grid.timePoints.resize(kLongState);
  x.grid.values.resize(kLongState);
  for (std::size_t k = 0; k < kLongState; ++k) {
    x.grid.timePoints[k] = static_cast<double>(k) / (kLongState - 1);
    x.grid.values[k] = std::sin(static_cast<double>(k));
  }
  const std::string expected = expectedDocument(input, 1.0, stages);

  int renamedWhileWritten = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove_all(moved);
    fs::remove_all(folder);
    // Watched while the test's own user may still read it.
    fs::create_directory(folder);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    makeFolder(folder);
    HostProcess host(user, [&] {
      FactoryInput::OutputCallback callback =
          createOutputLogger(callbackInto(folder), input, logger);
      callback(1.0, stages);
      return channelText();
    });
    // The first file made in the folder, unless the host is done first.
    pollfd watched[2] = {{watch, POLLIN, 0}, {host.reportDescriptor(), POLLIN, 0}};
    bool temporaryStillThere = false;
    bool renamed = false;
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
    }
    if ((watched[0].revents & POLLIN) != 0) {
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      const auto* event = reinterpret_cast<const inotify_event*>(events);
      const std::string name =
          n >= static_cast<ssize_t>(sizeof(inotify_event)) && event->len > 0 ? event->name : "";
      renamed = ::rename(folder.c_str(), moved.c_str()) == 0;
      temporaryStillThere = renamed && name.size() > 4 &&
                            name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                            fs::exists(moved / name);
    }
    ::close(watch);
    const std::string report = host.finish();
    if (temporaryStillThere)
      ++renamedWhileWritten;

    // The file whole in the renamed folder, and nothing else anywhere.
    EXPECT_EQ(report, "");
    ASSERT_TRUE(renamed) << "no file was made in the folder";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(namesIn(moved), std::vector<std::string>{outputIterationFileName(0)});
    EXPECT_EQ(readFile(moved / outputIterationFileName(0)), expected);
  }
  // The case at stake came up: the folder moved while the temporary file
  // was in it.
  EXPECT_GT(renamedWhileWritten, 0);
  std::cout << "[          ] renamed while the file was written in " << renamedWhileWritten
            << " of " << kRuns << " runs\n";
}

INSTANTIATE_TEST_SUITE_P(Folders, OutputLoggerFolderOfTheHost,
                         ::testing::Values(HostFolderCase{"Readable", 0700},
                                           HostFolderCase{"WriteOnly", 0300}),
                         [](const ::testing::TestParamInfo<HostFolderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
