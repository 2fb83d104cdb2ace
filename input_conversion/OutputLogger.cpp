// Per-point result files.

#include "input_conversion/OutputLogger.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <utility>
#include <vector>

#include "core/InputException.hpp"
#include "core/StringUtils.hpp"
#include "input_conversion/IOConversions.hpp"
#include "input_conversion/TevoOutput.hpp"
#include "records/OutputDocument.hpp"

namespace {

// The text of the error number a failed stream operation left behind, when
// it left one.
std::string systemReason(int error, const std::string& fallback) {
  return error != 0 ? std::error_code(error, std::generic_category()).message() : fallback;
}

[[noreturn]] void throwSystemError(int error, const std::string& fallback) {
  throw std::runtime_error(systemReason(error, fallback));
}

// How long the text for a FIFO waits for its reader to take in more before
// the file is given up: a reader that takes nothing for this long has
// stalled, and the solve must not wait on it. Each time the reader takes
// some, the wait starts again.
constexpr std::chrono::seconds kReaderWait{3};
// The pace a FIFO's reader must keep beyond kReaderWait: all the waits for
// one file together may last kReaderWait plus one second for every
// kReaderPace bytes written. Without it a reader that takes a little just
// before each wait runs out holds the call for as long as the document
// lasts, a minute for 200 kB at 4 kB every 2 s; a reader that parses what
// it takes keeps up with this pace many times over.
constexpr std::size_t kReaderPace = std::size_t{1} << 20;
constexpr const char* kReaderPaceText = "MiB";

// How a FIFO's reader ended the writing of a file without leaving it.
enum class ReaderStop { kNone, kStalled, kTooSlow };

// A stream buffer that writes to a file descriptor it does not own, keeping
// the first write error: an std::ostream swallows it and only sets badbit.
// Into a descriptor opened without blocking (a FIFO, a device), a write that
// would block waits for the reader (poll), and ends with ETIMEDOUT once the
// reader has taken nothing for `readerWait`, or once the waits of this
// buffer add up to `readerWait` plus a second per `readerPace` bytes written.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(
      int fd, std::chrono::milliseconds readerWait = std::chrono::milliseconds::zero(),
      std::size_t readerPace = 0)
      : fd(fd), readerWait(readerWait), readerPace(readerPace), buffer(kBufferSize) {
    setp(buffer.data(), buffer.data() + buffer.size());
  }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // The first write error (an errno value); 0 while every write succeeded.
  int error() const { return firstError; }
  // Bytes handed to the file so far.
  off_t written() const { return bytesWritten; }
  // Why the reader's time ran out, where ETIMEDOUT says it did.
  ReaderStop readerStop() const { return stop; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  using Clock = std::chrono::steady_clock;

  // Writes out what the buffer holds; a short write (the disk filling up)
  // is continued until the system reports why it cannot go on.
  bool drain() {
    const char* data = pbase();
    std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    // The reader's time runs from the last write it took something of.
    auto lastProgress = Clock::now();
    while (size > 0 && firstError == 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto start = Clock::now();
        const auto stalled = lastProgress + readerWait;
        const auto tooSlow = start + (allowance() - waited);
        const bool writable = writableBefore(std::min(stalled, tooSlow));
        waited += Clock::now() - start;
        if (!writable) {
          firstError = ETIMEDOUT;
          stop = tooSlow < stalled ? ReaderStop::kTooSlow : ReaderStop::kStalled;
        }
        continue;
      }
      if (n <= 0) {
        firstError = n < 0 ? errno : EIO;
        break;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
      bytesWritten += n;
      lastProgress = Clock::now();
    }
    setp(buffer.data(), buffer.data() + buffer.size());
    return firstError == 0;
  }

  // How long all the waits for the reader may last, with what it has been
  // handed so far.
  Clock::duration allowance() const {
    const Clock::duration wait = readerWait;
    if (readerPace == 0)
      return wait;
    const std::chrono::duration<double> paced(static_cast<double>(bytesWritten) /
                                              static_cast<double>(readerPace));
    return wait + std::chrono::duration_cast<Clock::duration>(paced);
  }

  // Waits until the descriptor takes more, or its reader has gone (the
  // next write then says so); false when neither happened by `deadline`.
  bool writableBefore(Clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return false;
      pollfd writable{fd, POLLOUT, 0};
      const int ready = ::poll(&writable, 1, static_cast<int>(left.count()));
      if (ready > 0)
        return true;
      if (ready == 0 || errno != EINTR)
        return false;
    }
  }

  static constexpr std::size_t kBufferSize = std::size_t{1} << 16;

  int fd;
  std::chrono::milliseconds readerWait;
  std::size_t readerPace;
  int firstError = 0;
  ReaderStop stop = ReaderStop::kNone;
  off_t bytesWritten = 0;
  // All the time spent waiting for the reader.
  Clock::duration waited = Clock::duration::zero();
  std::vector<char> buffer;
};

// The file that writing to `file` reaches: `file` itself, or, where it is a
// symbolic link, the file at the end of its links (a relative link read
// from the folder of the link). The user may have put a link in the place
// of a result file to send it elsewhere; replacing the link by a regular
// file would cut that. A link at whose end nothing exists yet reaches the
// file it names, as opening it for writing would.
std::filesystem::path fileBehindLinks(std::filesystem::path file) {
  // As many links as the system itself follows before it gives up.
  constexpr int kMaxLinks = 40;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return file;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(file, error);
    if (error)
      throwSystemError(error.value(), "its symbolic link could not be read");
    file = target.is_absolute() ? target : file.parent_path() / target;
  }
  throwSystemError(ELOOP, "it is behind too many symbolic links");
}

// A temporary file beside the file it is to replace, removed with this
// object unless it was renamed into place. Created with O_EXCL under a name
// no other writer uses. It takes the permission bits of the file it
// replaces, so that a file the user made private stays so; a new file gets
// the mode (0666 less the umask) that a file opened for writing gets.
//
// Everything after the creation goes through the folder it was created in,
// held open, not through its path: a folder renamed while the text is
// written would leave the temporary file behind in its new place, where
// the old path no longer reaches it. So the file is also renamed into
// place in that folder, wherever it has moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target)
      : targetName(target.filename().string()) {
    // The destructor does not run for an object whose constructor raised.
    try {
      create(target);
    } catch (...) {
      release();
      throw;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { release(); }

  int descriptor() const { return fd; }

  // Flushes the text to the disk, closes the file and checks that it holds
  // `size` bytes; raises what went wrong.
  void finish(off_t size) {
    if (::fsync(fd) != 0)
      throwSystemError(errno, "the file could not be flushed to the disk");
    struct stat status {};
    if (::fstat(fd, &status) != 0)
      throwSystemError(errno, "the written file could not be checked");
    if (status.st_size != size)
      throwSystemError(0, "the written file does not hold the whole text");
    if (!closeDescriptor())
      throwSystemError(errno, "writing the file failed");
  }

  // Puts the file in the place of the file it replaces, in the same folder,
  // in a single step: a reader sees the earlier file or this one, never a
  // part.
  void moveIntoPlace() {
    if (::renameat(folder, name.c_str(), folder, targetName.c_str()) != 0)
      throwSystemError(errno, "the file could not be put in place");
    renamed = true;
  }

 private:
  void create(const std::filesystem::path& target) {
    const std::filesystem::path parent =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Held as a place only (O_PATH), which needs no permission to read the
    // folder: a host may write into a folder it cannot list. Every use
    // below names a file in it (openat, fstatat, renameat, unlinkat), for
    // which the folder's write and search permissions are checked, as for
    // a path.
    folder = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
      throwSystemError(errno, "a temporary file could not be created beside it");
    // A leading dot keeps it out of the host's patterns for the files.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
      name = "." + targetName + suffix;
      errno = 0;
      fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST)
        throwSystemError(errno, "a temporary file could not be created beside it");
    }
    if (fd < 0)
      throwSystemError(EEXIST, "a temporary file could not be created beside it");
    created = true;
    struct stat replaced {};
    if (::fstatat(folder, targetName.c_str(), &replaced, 0) == 0 &&
        ::fchmod(fd, replaced.st_mode & 07777) != 0)
      throwSystemError(errno, "the mode of the file it replaces could not be kept");
  }

  // Closes what is open and removes the file unless it was put in place.
  void release() noexcept {
    closeDescriptor();
    if (created && !renamed)
      ::unlinkat(folder, name.c_str(), 0);
    created = false;
    if (folder >= 0)
      ::close(folder);
    folder = -1;
  }

  bool closeDescriptor() noexcept {
    if (fd < 0)
      return true;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    return closed;
  }

  std::string targetName;
  std::string name;
  int folder = -1;
  int fd = -1;
  bool created = false;
  bool renamed = false;
};

// What stands at `path` when it is not a regular file, in words; empty for
// a regular file and where nothing stands.
std::string otherKindOfFile(const struct stat& status) {
  if (S_ISREG(status.st_mode))
    return std::string();
  if (S_ISFIFO(status.st_mode))
    return "a FIFO";
  if (S_ISCHR(status.st_mode))
    return "a character device";
  if (S_ISBLK(status.st_mode))
    return "a block device";
  if (S_ISDIR(status.st_mode))
    return "a folder";
  if (S_ISSOCK(status.st_mode))
    return "a socket";
  return "no regular file";
}

// How a message names what `file` reaches: itself, or the end of its links.
std::string reached(const std::filesystem::path& file, const std::filesystem::path& target,
                    const std::string& kind) {
  return file == target ? "it is " + kind : "it leads to '" + target.string() + "', " + kind;
}

// Whether a SIGPIPE is pending on the calling thread itself, as a write
// that fails with EPIPE leaves it, apart from one pending on the process
// (kill to the process id), which sigpending() does not tell apart. Linux
// shows the two sets in the thread's status file ("SigPnd" and "ShdPnd");
// empty where it cannot be read.
std::optional<bool> sigpipePendingOnThread() {
  const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  // The status file is a few kB; SigPnd comes in its first half.
  char text[8192];
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + size, sizeof text - 1 - size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    size += static_cast<std::size_t>(n);
    if (size == sizeof text - 1)
      break;
  }
  ::close(fd);
  text[size] = '\0';
  const char* line = std::strstr(text, "\nSigPnd:");
  if (line == nullptr)
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long mask = std::strtoull(line + std::strlen("\nSigPnd:"), &end, 16);
  if (end == line + std::strlen("\nSigPnd:") || errno != 0)
    return std::nullopt;
  // Bit n - 1 stands for signal n.
  return ((mask >> (SIGPIPE - 1)) & 1u) != 0;
}

// While it lives, SIGPIPE is blocked on the calling thread, so that a write
// into a FIFO whose reader has gone fails with EPIPE instead of ending the
// host's process. Such a write raises SIGPIPE at the writing thread itself;
// after the writer said so (raisedByWrite), that one is taken off the thread
// before the host's mask is restored, and no other: one the host sent to
// the process, before or during the write, stays pending for the host, and
// so does one the host had pending on this thread, into which the write's
// merged (a signal is pending once or not at all).
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // Where the status file cannot tell, one pending at all might be on the
    // thread, and is left alone.
    pendingOnThreadBefore = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
                            sigpipePendingOnThread().value_or(true);
    blocked = ::pthread_sigmask(SIG_BLOCK, &sigpipe, &hostMask) == 0;
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  ~SigpipeBlocked() {
    if (!blocked)
      return;
    // sigtimedwait takes a signal pending on the thread before one pending
    // on the process, so it takes the write's. Where the status file cannot
    // tell whether one is on the thread, the write raised it there.
    if (raised && !pendingOnThreadBefore && sigpipePendingOnThread().value_or(true)) {
      const timespec now{0, 0};
      while (::sigtimedwait(&sigpipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &hostMask, nullptr);
  }

  // Whether SIGPIPE could be blocked; without, nothing is written.
  bool active() const { return blocked; }
  // A write of this thread failed with EPIPE, which raised SIGPIPE here.
  void raisedByWrite() { raised = true; }

 private:
  sigset_t sigpipe;
  sigset_t hostMask;
  bool pendingOnThreadBefore = false;
  bool blocked = false;
  bool raised = false;
};

// Writes the text into a FIFO or a character device the user put in the
// place of the file (a reader of the results, /dev/null): opened as it is,
// never created, truncated or replaced. `examined` is what stood at
// `target` when it was looked at: a file put there since (a link swapped
// in between) is not written into. A FIFO that no process reads is left
// alone rather than waited for, since the solve would wait with it. The
// host is never held up or ended by a reader: the text goes in without
// blocking, and a reader that closes the FIFO, takes in nothing for
// kReaderWait, or keeps the call waiting longer than kReaderWait plus a
// second per kReaderPace bytes written, ends the writing of this file,
// which is reported.
void writeIntoStream(const std::filesystem::path& file, const std::filesystem::path& target,
                     const std::string& kind, const struct stat& examined,
                     const std::function<void(std::ostream&)>& write) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENXIO)
      throwSystemError(0, reached(file, target, kind) +
                              " that no process reads; nothing is written into it");
    throwSystemError(errno, "it could not be opened");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // What was opened is what was examined: the same file, not one put in its
  // place since (a regular file, which this would overwrite in place, or
  // another FIFO or device).
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || opened.st_dev != examined.st_dev ||
      opened.st_ino != examined.st_ino || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode)))
    throwSystemError(0, "what stands there changed while it was opened; nothing is written");
  SigpipeBlocked sigpipe;
  if (!sigpipe.active())
    throwSystemError(0, "the signal of a reader that leaves could not be held off");
  DescriptorBuffer buffer(fd, kReaderWait, kReaderPace);
  std::ostream out(&buffer);
  try {
    write(out);
    out.flush();
  } catch (...) {
    // The conversion may fail after the reader left; the signal its
    // departure raised must not reach the host all the same.
    if (buffer.error() == EPIPE)
      sigpipe.raisedByWrite();
    throw;
  }
  const std::string bytes = std::to_string(buffer.written());
  if (buffer.error() == EPIPE) {
    sigpipe.raisedByWrite();
    throwSystemError(0, reached(file, target, kind) + " whose reader closed it after " + bytes +
                            " bytes; the rest of the document is not written into it");
  }
  if (buffer.error() == ETIMEDOUT && buffer.readerStop() == ReaderStop::kTooSlow)
    throwSystemError(0, reached(file, target, kind) + " whose reader is too slow: after " + bytes +
                            " bytes the call had waited for it more than " +
                            std::to_string(kReaderWait.count()) + " s plus 1 s per " +
                            kReaderPaceText +
                            " written; the rest of the document is not written into it");
  if (buffer.error() == ETIMEDOUT)
    throwSystemError(0, reached(file, target, kind) + " whose reader took in nothing for " +
                            std::to_string(kReaderWait.count()) + " s after " + bytes +
                            " bytes; the rest of the document is not written into it");
  if (buffer.error() != 0 || !out)
    throwSystemError(buffer.error(), "writing into it failed");
}

// Writes the text that `write` puts on a stream into `file`, whole or not at
// all: into a temporary file beside the file it reaches (through its
// symbolic links, if it is one), flushed to the disk and checked, then
// renamed over that file, whose mode it keeps. When anything fails (the disk
// fills up, `write` raises) the temporary file is removed, an earlier file
// of that name stays as it was, and the reason is raised.
//
// What is not a regular file is never replaced: a FIFO or a character
// device (a reader the user set up, /dev/null) is written into as it is; a
// folder, a block device or a socket is left as it is, and the reason
// raised.
void writeWholeFile(const std::filesystem::path& file,
                    const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path target = fileBehindLinks(file);
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0) {
    const std::string kind = otherKindOfFile(status);
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
      writeIntoStream(file, target, kind, status, write);
      return;
    }
    if (!kind.empty())
      throwSystemError(0, reached(file, target, kind) +
                              ", which is never replaced by a file; it stays as it was");
  }
  TemporaryFile temporary(target);
  DescriptorBuffer buffer(temporary.descriptor());
  std::ostream out(&buffer);
  write(out);
  out.flush();
  if (buffer.error() != 0 || !out)
    throwSystemError(buffer.error(), "writing the file failed");
  temporary.finish(buffer.written());
  temporary.moveIntoPlace();
}

// What every copy of one callable shares: the directory, the input the
// points are converted with, the logger for lost files and the count of the
// points handled. The optimizers of one call (the later iterations of an
// iterative run, its extra integrations, the final integration) each hold a
// copy of the callable made from the converted input; sharing the count
// gives every point of the call a file of its own, numbered in the order the
// points came, instead of each optimizer starting again at 0000.
struct OutputFileState {
  std::filesystem::path directory;
  UserInput::Input input;
  std::shared_ptr<Logger> logger;
  // One call runs on one thread, so its points come one at a time.
  std::uint32_t count = 0;
};

// The callable behind createOutputLogger: one file per call.
class OutputFileWriter {
 public:
  explicit OutputFileWriter(std::shared_ptr<OutputFileState> state) : state(std::move(state)) {}

  void operator()(double objective, const std::vector<TevoOutput::StageOutput>& stages) noexcept {
    const std::filesystem::path file = state->directory / outputIterationFileName(state->count++);
    try {
      write(file, objective, stages);
    } catch (const std::exception& e) {
      report(file, e.what());
    } catch (...) {
      report(file, "an unknown error");
    }
  }

 private:
  // 1.-4. The point's result, converted with the kept input, into a file of
  // its own; a file of that name is replaced once the new one is complete.
  // Raises what went wrong.
  void write(const std::filesystem::path& file, double objective,
             const std::vector<TevoOutput::StageOutput>& stages) const {
    // Whole or not at all: a point that does not convert, or a disk that
    // fills up, leaves the earlier file of that name as it was. The point's
    // stages are copied once, into the record that the conversion then
    // takes its tables from: a second copy of a point's results is what
    // the call would hold beside its own records for every file.
    writeWholeFile(file, [&](std::ostream& out) {
      TevoOutput::Output output;
      output.stages = stages;
      output.optimizerOutput.objectiveValue = objective;
      const IOConversions conversions;
      writeOutputJson(out, conversions.convertOutput(state->input, std::move(output)));
    });
  }

  // A lost file is worth one error line; the solve itself is unharmed.
  void report(const std::filesystem::path& file, const std::string& reason) const noexcept {
    try {
      state->logger->print(0, 3,
                           "Warning: the result file '" + visibleText(file.string()) +
                               "' could not be written (" + visibleText(reason) +
                               "); the run goes on without it.");
      state->logger->newlineAndFlush(0, 3);
    } catch (...) {
      // Nothing is left to tell it with.
    }
  }

  std::shared_ptr<OutputFileState> state;
};

}  // namespace

std::string outputIterationFileName(std::uint32_t count) {
  // Up to ten digits and the terminating zero.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04lu", static_cast<unsigned long>(count));
  return std::string("user_output_iteration_") + digits + ".json";
}

FactoryInput::OutputCallback createOutputLogger(const UserInput::CallbackInput& callback,
                                                const UserInput::Input& input,
                                                std::shared_ptr<Logger> logger) {
  if (!callback.logFullOutput)
    return {};
  if (callback.path.empty())
    throw InputException("A path must be provided when callback logging is enabled.");
  // The directory and its parents; one that exists already is fine, a file
  // in its place is not.
  const std::filesystem::path directory(callback.path);
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory, error))
    throw InputException("Could not create callback output directory '" + callback.path + "'.");
  if (!logger)
    logger = std::make_shared<StandardLogger>();
  auto state = std::make_shared<OutputFileState>();
  state->directory = directory;
  state->input = input;
  state->logger = std::move(logger);
  return OutputFileWriter(std::move(state));
}
