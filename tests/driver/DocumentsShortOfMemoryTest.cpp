// The documents of a call when memory runs short while they are written: the
// input document (channel 5), the result document (channel 7) and the
// per-point result file. Nothing may end the host's process: whatever
// allocation fails, runTevo returns its result, a document reaches its
// channel whole or not at all, and one that was not written is said on
// channel 0 at level 3. With memory enough for about twice its text, a
// document is written.
//
// Each call runs in a child process of its own, so that a call that ends
// its process (std::terminate, when an allocation fails while a failure is
// being unwound) fails the case instead of the test program. Memory runs
// short in two ways:
//  - a memory budget (tests/fixtures/memory_budget), put in force at a
//    message of the call just before the document is made and refusing
//    every allocation beyond a given growth from there, in multiples of the
//    document's own text (measured by the same call without a budget);
//  - an address-space limit (setrlimit RLIMIT_AS) on the child, as a
//    host's machine or container sets one, put in force at the output step
//    and leaving room for a share of the result document's text; it also
//    fails the allocations of C code and of the C++ library's own
//    operator new. Not under the sanitizers, which reserve terabytes of
//    address space for themselves.
// The child's channels write what they get straight into files (a write
// that allocates nothing), read by the parent once the child has ended.
//
// The call: a sensitivity integration over a chain of one-interval stages
// of energy_xyz (StageChain.hpp), whose result records the sensitivities of
// every stage's end to the controls of every stage before it, with an
// explicit plot grid of many points in its first stage, which makes its
// input document long; on request with per-point result files.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallJournal.hpp"
#include "MemoryBudget.hpp"
#include "StageChain.hpp"
#include "tevo/Tevo.hpp"

namespace {

using call_test::kInputDocument;
using call_test::kMainLog;
using call_test::kResultDocument;
using call_test::kResultText;
using call_test::kTrajectoryTable;
namespace fs = std::filesystem;

constexpr int kError = 3;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// ---------------------------------------------------------------- the child

// What the child tells the one who limits its memory: a message of channel
// 0, a document arrived on its channel, the call ended.
enum class Event { MAIN_LOG, DOCUMENT, CALL_ENDED };
using Watch = std::function<void(Event event, const std::string& message)>;

// Writes every message it gets, unchanged and with nothing allocated, to a
// file, and tells `watch` that a document arrived.
class DocumentChannel : public OutputChannel {
 public:
  DocumentChannel(int fd, Watch watch) : fd(fd), watch(std::move(watch)) {}
  void write(const std::string& message) override {
    writeAll(fd, message.data(), message.size());
    watch(Event::DOCUMENT, "");
  }
  void flush() override {}

  static void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written <= 0) {
        if (errno == EINTR) continue;
        return;
      }
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

 private:
  int fd;
  Watch watch;
};

class DroppingChannel : public OutputChannel {
 public:
  void write(const std::string&) override {}
  void flush() override {}
};

// The main log: each message is shown to `watch`; the errors (level 3) go
// to a file, one per line, with their line ends written as "\n".
class MainLogChannel : public OutputChannel {
 public:
  MainLogChannel(int fd, Watch watch) : fd(fd), watch(std::move(watch)) {}
  void print(const std::string& message, int level) override {
    watch(Event::MAIN_LOG, message);
    if (level < kError) return;
    for (char c : message) {
      if (c == '\n')
        DocumentChannel::writeAll(fd, "\\n", 2);
      else
        DocumentChannel::writeAll(fd, &c, 1);
    }
    DocumentChannel::writeAll(fd, "\n", 1);
  }
  void write(const std::string&) override {}
  void flush() override {}

 private:
  int fd;
  Watch watch;
};

// What the parent finds once the child has ended.
struct ChildEnd {
  bool exited = false;  // ended by returning from the call, not by a signal
  int exitCode = -1;
  int signal = 0;
  std::string inputDocument;
  std::string resultDocument;
  std::string resultText;
  std::string trajectoryTable;
  std::vector<std::string> errors;
  std::size_t stages = 0;  // of the result runTevo returned
  bool perPointFileExists = false;
  std::string perPointFile;  // the first
};

std::string fileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A directory of its own, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "tevo-documents-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  fs::path path;
};

// The address space of the process (VmSize), in KiB.
long addressSpaceKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  }
  return 0;
}

// Runs `input` through runTevo in a child process, with channels 0, 4, 5,
// 7 and 10 written into files and the others dropped, telling `watch` what
// happens (the reports on 4 and 10 tell it nothing).
ChildEnd runInChild(const UserInput::Input& input, const Watch& watch) {
  TemporaryDirectory directory;
  const fs::path errors = directory.path / "errors";
  const fs::path inputDocument = directory.path / "input.json";
  const fs::path resultDocumentFile = directory.path / "result.json";
  const fs::path resultTextFile = directory.path / "result.txt";
  const fs::path trajectoryTableFile = directory.path / "trajectory.txt";
  const fs::path summary = directory.path / "summary";
  UserInput::Input call = input;
  if (call.callback.logFullOutput) call.callback.path = (directory.path / "points").string();

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    try {
      const int create = O_WRONLY | O_CREAT | O_TRUNC;
      auto logger = std::make_shared<Logger>();
      for (int channel : call_test::JournalLogger::kChannels)
        logger->setChannel(channel, std::make_shared<DroppingChannel>());
      logger->setChannel(kMainLog,
                         std::make_shared<MainLogChannel>(open(errors.c_str(), create, 0600), watch));
      logger->setChannel(kInputDocument, std::make_shared<DocumentChannel>(
                                             open(inputDocument.c_str(), create, 0600), watch));
      logger->setChannel(kResultDocument, std::make_shared<DocumentChannel>(
                                              open(resultDocumentFile.c_str(), create, 0600), watch));
      const Watch unwatched = [](Event, const std::string&) {};
      logger->setChannel(kResultText, std::make_shared<DocumentChannel>(
                                          open(resultTextFile.c_str(), create, 0600), unwatched));
      logger->setChannel(kTrajectoryTable,
                         std::make_shared<DocumentChannel>(
                             open(trajectoryTableFile.c_str(), create, 0600), unwatched));
      const UserOutput::Output result = runTevo(call, logger);
      watch(Event::CALL_ENDED, "");
      std::FILE* out = std::fopen(summary.c_str(), "w");
      if (out) {
        std::fprintf(out, "%zu\n", result.stages.size());
        std::fclose(out);
      }
      _exit(0);
    } catch (...) {
      _exit(2);
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  end.exited = WIFEXITED(status);
  end.exitCode = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end.inputDocument = fileText(inputDocument);
  end.resultDocument = fileText(resultDocumentFile);
  end.resultText = fileText(resultTextFile);
  end.trajectoryTable = fileText(trajectoryTableFile);
  std::istringstream errorLines(fileText(errors));
  for (std::string line; std::getline(errorLines, line);) end.errors.push_back(line);
  std::istringstream summaryText(fileText(summary));
  summaryText >> end.stages;
  const fs::path firstPoint = directory.path / "points" / "user_output_iteration_0000.json";
  end.perPointFileExists = fs::exists(firstPoint);
  if (end.perPointFileExists) end.perPointFile = fileText(firstPoint);
  return end;
}

// ---------------------------------------------------------------- the call

const unsigned kStages = 150;
const unsigned kPlotPoints = 5000;

// A sensitivity integration over `stages` one-interval stages, with
// `plotPoints` explicit plot points in its first stage and, on request,
// per-point result files.
UserInput::Input chainCall(bool perPointFile) {
  UserInput::Input input = stage_chain::stageChain(kStages, stage_chain::Kind::SENSITIVITIES).input;
  std::vector<double>& plot = input.stages.front().integrator.explicitPlotGrid;
  for (unsigned k = 1; k <= kPlotPoints; ++k) plot.push_back(k / (kPlotPoints + 1.0));
  input.callback.logFullOutput = perPointFile;
  return input;
}

// The documents of the call when memory is plentiful.
struct Reference {
  std::string inputDocument;
  std::string resultDocument;
  std::string resultText;
  std::string trajectoryTable;
  std::string perPointFile;
};

Reference measureReference(UserInput::Input input) {
  TemporaryDirectory directory;
  if (input.callback.logFullOutput) input.callback.path = (directory.path / "points").string();
  auto logger = std::make_shared<call_test::JournalLogger>();
  runTevo(input, logger);
  Reference reference;
  reference.inputDocument = logger->journal->text(kInputDocument);
  reference.resultDocument = logger->journal->text(kResultDocument);
  reference.resultText = logger->journal->text(kResultText);
  reference.trajectoryTable = logger->journal->text(kTrajectoryTable);
  reference.perPointFile = fileText(directory.path / "points" / "user_output_iteration_0000.json");
  return reference;
}

// The reference of chainCall(perPointFile), made once.
const Reference& referenceOf(bool perPointFile) {
  static const Reference withoutFiles = measureReference(chainCall(false));
  static const Reference withFiles = measureReference(chainCall(true));
  return perPointFile ? withFiles : withoutFiles;
}

// The result document without its solution time, which differs from call
// to call.
nlohmann::json withoutSolutionTime(const std::string& document) {
  nlohmann::json parsed = nlohmann::json::parse(document);
  parsed["debug"]["output"].erase("solutionTime");
  return parsed;
}

bool solutionTimeLine(const std::string& message) {
  return message.rfind(" Solution time:", 0) == 0;
}

// ---------------------------------------------------------------- budgets

// Which document a budget meets: in force from the message before the
// document is made until the message after it.
enum class Shortage {
  // From the banner to the input document (or the report that it was not
  // written).
  INPUT_DOCUMENT,
  // From the line end of the integration's progress line, after which the
  // one point of the call is written to its file, to the solution-time
  // line.
  PER_POINT_FILE,
  // From the solution-time line to the end: the output step with the
  // result document.
  RESULT_DOCUMENT,
};

Watch budgetFor(Shortage shortage, std::size_t bytes) {
  auto budget = std::make_shared<std::optional<memory_budget::Budget>>();
  auto previous = std::make_shared<std::string>();
  return [=](Event event, const std::string& message) {
    const bool inForce = budget->has_value();
    bool starts = false;
    bool ends = event == Event::CALL_ENDED;
    switch (shortage) {
      case Shortage::INPUT_DOCUMENT:
        starts = event == Event::MAIN_LOG && message.find("Git commit hash") != std::string::npos;
        ends = ends || (inForce && (event == Event::MAIN_LOG || event == Event::DOCUMENT));
        break;
      case Shortage::PER_POINT_FILE:
        starts = event == Event::MAIN_LOG && message == "\n" && (*previous == "." || *previous == "|");
        ends = ends || (event == Event::MAIN_LOG && solutionTimeLine(message));
        break;
      case Shortage::RESULT_DOCUMENT:
        starts = event == Event::MAIN_LOG && solutionTimeLine(message);
        break;
    }
    if (event == Event::MAIN_LOG) *previous = message;
    if (inForce && ends)
      budget->reset();
    else if (!inForce && starts)
      budget->emplace(bytes);
  };
}

struct BudgetCase {
  const char* name;
  Shortage shortage;
  // The growth the budget allows from its start, in multiples of the text
  // of the document it meets.
  double textMultiple;
  // Whether the document must be written: one costs about its text once
  // (and its formatter's copy of the record), so with twice its text to
  // spare it is.
  bool written;
};

void PrintTo(const BudgetCase& c, std::ostream* os) {
  *os << c.name;
}

// A document on its channel is one whole document; without it the host is
// told why.
void expectWholeOrSaid(const std::string& document, const std::string& report,
                       const std::vector<std::string>& errors) {
  if (!document.empty()) {
    EXPECT_TRUE(nlohmann::json::accept(document))
        << "a document that broke off after " << document.size() << " characters";
    return;
  }
  bool said = false;
  for (const std::string& error : errors) said = said || error.rfind(report, 0) == 0;
  EXPECT_TRUE(said) << "no error says \"" << report << "...\": "
                    << ::testing::PrintToString(errors);
}

void expectTheProcessLived(const ChildEnd& end) {
  ASSERT_TRUE(end.exited) << "the call ended its process with signal " << end.signal << " ("
                          << strsignal(end.signal) << ")";
  ASSERT_EQ(end.exitCode, 0) << "an exception left runTevo";
  EXPECT_EQ(end.stages, kStages) << "runTevo did not return the result";
}

const char* const kInputDocumentReport = "The input document (channel 5) was not written: ";
const char* const kResultDocumentReport = "The result document (channel 7) was not written: ";
const char* const kPerPointFileReport = "Warning: the result file '";

class DocumentsShortOfMemory : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(DocumentsShortOfMemory, NeverEndTheProcessAndAreWholeOrSaid) {
  const BudgetCase& c = GetParam();
  const bool perPoint = c.shortage == Shortage::PER_POINT_FILE;
  const UserInput::Input input = chainCall(perPoint);
  const Reference& reference = referenceOf(perPoint);
  const std::string& document =
      c.shortage == Shortage::INPUT_DOCUMENT ? reference.inputDocument : reference.resultDocument;
  ASSERT_FALSE(document.empty());
  const ChildEnd end = runInChild(
      input, budgetFor(c.shortage, static_cast<std::size_t>(c.textMultiple * document.size())));

  expectTheProcessLived(end);
  switch (c.shortage) {
    case Shortage::INPUT_DOCUMENT:
      expectWholeOrSaid(end.inputDocument, kInputDocumentReport, end.errors);
      if (c.written || !end.inputDocument.empty()) {
        // Not EXPECT_EQ: the difference of two texts of megabytes would
        // take the test's time.
        EXPECT_TRUE(end.inputDocument == reference.inputDocument)
            << "the input document differs from the one written with memory enough";
      }
      break;
    case Shortage::RESULT_DOCUMENT:
      expectWholeOrSaid(end.resultDocument, kResultDocumentReport, end.errors);
      if (c.written) {
        ASSERT_FALSE(end.resultDocument.empty());
        EXPECT_EQ(withoutSolutionTime(end.resultDocument),
                  withoutSolutionTime(reference.resultDocument));
      }
      break;
    case Shortage::PER_POINT_FILE:
      if (c.written) {
        EXPECT_TRUE(end.perPointFile == reference.perPointFile)
            << "the per-point file differs from the one written with memory enough";
      } else if (!end.perPointFileExists || end.perPointFile != reference.perPointFile) {
        expectWholeOrSaid("", kPerPointFileReport, end.errors);
      }
      break;
  }
}

const BudgetCase kBudgetCases[] = {
    {"InputDocumentWithAQuarterOfItsText", Shortage::INPUT_DOCUMENT, 0.25, false},
    {"InputDocumentWithItsText", Shortage::INPUT_DOCUMENT, 1.0, false},
    {"InputDocumentWithTwiceItsText", Shortage::INPUT_DOCUMENT, 2.0, true},
    {"ResultDocumentWithAQuarterOfItsText", Shortage::RESULT_DOCUMENT, 0.25, false},
    {"ResultDocumentWithItsText", Shortage::RESULT_DOCUMENT, 1.0, false},
    {"ResultDocumentWithTwiceItsText", Shortage::RESULT_DOCUMENT, 2.0, true},
    {"PerPointFileWithAQuarterOfItsText", Shortage::PER_POINT_FILE, 0.25, false},
    {"PerPointFileWithTwiceItsText", Shortage::PER_POINT_FILE, 2.0, true},
};

INSTANTIATE_TEST_SUITE_P(Budgets, DocumentsShortOfMemory, ::testing::ValuesIn(kBudgetCases),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) {
                           return std::string(info.param.name);
                         });

// ------------------------------------------------------------- reports

// The result as text (channel 4) and the trajectory table (10) are made
// once, at their exact length, from the result where it is: with memory
// for half their text to spare, besides the text itself, each is written,
// the same as with memory enough. (A report that grows a stream and then
// copies its text, or copies the result first, needs several times it.)
struct ReportCase {
  const char* name;
  std::string ChildEnd::*written;
  std::string Reference::*reference;
  const char* report;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.name;
}

class ReportsShortOfMemory : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportsShortOfMemory, CostAboutTheirTextOnce) {
  const ReportCase& c = GetParam();
  const UserInput::Input input = chainCall(false);
  const std::string& text = referenceOf(false).*c.reference;
  ASSERT_GT(text.size(), 100000u) << "too small a report to tell a copy from none";
  const ChildEnd end = runInChild(
      input, budgetFor(Shortage::RESULT_DOCUMENT, static_cast<std::size_t>(1.5 * text.size())));

  expectTheProcessLived(end);
  for (const std::string& error : end.errors)
    EXPECT_NE(error.rfind(c.report, 0), 0u) << error;
  // Not EXPECT_EQ: the difference of two texts of megabytes would take the
  // test's time.
  EXPECT_TRUE(end.*c.written == text)
      << "a report of " << (end.*c.written).size() << " characters where "
      << text.size() << " were written with memory enough";
}

const ReportCase kReportCases[] = {
    {"ResultText", &ChildEnd::resultText, &Reference::resultText, "The result as text (channel 4)"},
    {"TrajectoryTable", &ChildEnd::trajectoryTable, &Reference::trajectoryTable,
     "The trajectory table (channel 10)"},
};

INSTANTIATE_TEST_SUITE_P(HalfTheirTextToSpare, ReportsShortOfMemory,
                         ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------- address space

// Limits the address space of the child, from the solution-time line on
// (the output step with the result document), to what it has then plus
// `bytes`.
Watch addressSpaceFrom(std::size_t bytes) {
  return [bytes](Event event, const std::string& message) {
    if (event != Event::MAIN_LOG || !solutionTimeLine(message)) return;
    const rlim_t limit = static_cast<rlim_t>(addressSpaceKiB()) * 1024 + bytes;
    const rlimit both{limit, limit};
    setrlimit(RLIMIT_AS, &both);
  };
}

// The output step with an address space that leaves a share of the result
// document's text: a quarter, which cannot hold the document, its text,
// and three times its text, which holds it.
TEST(DocumentsShortOfAddressSpace, NeverEndTheProcessAndAreWholeOrSaid) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizers reserve the address space";
  const UserInput::Input input = chainCall(false);
  const Reference& reference = referenceOf(false);
  const std::size_t text = reference.resultDocument.size();
  for (double textMultiple : {0.25, 1.0, 3.0}) {
    SCOPED_TRACE(::testing::Message() << textMultiple << " times the document's text");
    const ChildEnd end =
        runInChild(input, addressSpaceFrom(static_cast<std::size_t>(textMultiple * text)));
    expectTheProcessLived(end);
    expectWholeOrSaid(end.resultDocument, kResultDocumentReport, end.errors);
    if (textMultiple > 2.0) {
      ASSERT_FALSE(end.resultDocument.empty());
      EXPECT_EQ(withoutSolutionTime(end.resultDocument),
                withoutSolutionTime(reference.resultDocument));
    }
  }
}

}  // namespace
