// Concurrent calls in a host that puts its own allocator in the place of
// glibc's: tcmalloc and jemalloc, preloaded (LD_PRELOAD) into a host program
// of the tests (AllocatorHost.cpp) that releases eight threads together,
// each running one small simulation through runTevo. A call must not touch
// the state of an allocator it does not own: glibc's heap is never set up in
// such a process, and nothing the library does may reach for it. Every call
// must meet its analytic truth and no run of the program may crash.
//
// A fault of this kind shows only in some interleavings of the first calls
// of a process, so the program runs kRuns times for each allocator. Where
// the machine lacks an allocator's library, its case is skipped; under the
// sanitizers, whose runtime must be the first library of the process, both
// are.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAllocatorCanBePreloaded = false;
#else
constexpr bool kAllocatorCanBePreloaded = true;
#endif

// Runs of the host program per allocator. A fault that crashed one run in
// four is missed by thirty with a probability below 2e-4.
constexpr int kRuns = 30;
constexpr const char* kThreads = "8";

struct Allocator {
  const char* name;
  // The library's file as found when the tests were configured; empty when
  // it was not found.
  const char* library;
};

std::string caseName(const testing::TestParamInfo<Allocator>& info) { return info.param.name; }

void PrintTo(const Allocator& allocator, std::ostream* os) { *os << allocator.name; }

struct HostRun {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  std::string output;
};

// The host program with `library` preloaded, its standard output captured.
HostRun runHost(const std::string& library) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) environment.emplace_back(*entry);
  environment.push_back("LD_PRELOAD=" + library);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int channel[2];
  if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  posix_spawn_file_actions_addclose(&actions, channel[1]);
  std::string program = TEVO_ALLOCATOR_HOST;
  std::string threads = kThreads;
  char* argv[] = {program.data(), threads.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  HostRun run;
  if (spawned != 0) {
    ::close(channel[0]);
    throw std::runtime_error("the host program could not be started: " +
                             std::string(std::strerror(spawned)));
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0)
    run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

class HostAllocatorCalls : public testing::TestWithParam<Allocator> {};

TEST_P(HostAllocatorCalls, ConcurrentFirstCallsNeverCrashAndMeetTheirTruth) {
  if (!kAllocatorCanBePreloaded)
    GTEST_SKIP() << "the sanitizers' runtime must come first; no allocator can be preloaded";
  const std::string library = GetParam().library;
  if (library.empty() || ::access(library.c_str(), R_OK) != 0)
    GTEST_SKIP() << GetParam().name << " is not installed on this machine";

  int crashed = 0;
  int wrong = 0;
  for (int run = 0; run < kRuns; ++run) {
    const HostRun result = runHost(library);
    // The allocator is in place: the process's malloc comes from it.
    const std::string firstLine = result.output.substr(0, result.output.find('\n'));
    ASSERT_NE(firstLine.find(GetParam().name), std::string::npos)
        << "the preloaded allocator is not in place: " << firstLine;
    if (!result.exited) {
      ++crashed;
      ADD_FAILURE() << "run " << run << " ended by signal " << result.signal << " ("
                    << strsignal(result.signal) << "); it wrote:\n"
                    << result.output;
    } else if (result.exitCode != 0) {
      ++wrong;
      ADD_FAILURE() << "run " << run << " ended with " << result.exitCode << ":\n"
                    << result.output;
    }
  }
  EXPECT_EQ(crashed, 0) << "of " << kRuns << " runs";
  EXPECT_EQ(wrong, 0) << "of " << kRuns << " runs";
}

INSTANTIATE_TEST_SUITE_P(Preloaded, HostAllocatorCalls,
                         testing::Values(Allocator{"tcmalloc", TEVO_TCMALLOC_LIBRARY},
                                         Allocator{"jemalloc", TEVO_JEMALLOC_LIBRARY}),
                         caseName);

}  // namespace
