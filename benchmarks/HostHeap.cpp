// What a small call costs a host whose heap is large: a simulation of
// energy_xyz on four intervals (about 0.1 ms), run through runTevo in a
// process whose heap holds H megabytes in fragments, as a long-running host's
// does. Each heap size runs in a child process of its own:
//
//   1. one call, so that the model library is loaded and every lazily made
//      table of the library exists before anything is timed;
//   2. H megabytes of 16 KiB blocks (below the size that glibc maps on its
//      own), written to, and every second block freed again: half the heap
//      in use, half free between the blocks in use, all of it resident;
//   3. one call, timed (the first on the large heap), then kCalls calls,
//      each timed; the median and the fastest count.
//
// The call costs the same whatever the host holds unless it works over the
// host's heap.
//
//   tevo_host_heap             heaps of 0, 256 and 1024 MB
//   tevo_host_heap H ...       the heaps given, in MB

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "EnergyInputs.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace {

constexpr std::size_t kBlockBytes = 16 * 1024;
constexpr int kCalls = 50;

UserInput::Input smallSimulation() {
  UserInput::Input input;
  input.runningMode = UserInput::Input::SIMULATION;
  input.stages = {call_test::energyStage(1.0, 4, 1.0, false)};
  input.finalIntegration = false;
  return input;
}

// Milliseconds of one call; a Logger without channels makes no report.
double timedCall(const UserInput::Input& input) {
  const auto start = std::chrono::steady_clock::now();
  const UserOutput::Output result = runTevo(input, std::make_shared<Logger>());
  const auto end = std::chrono::steady_clock::now();
  if (result.stages.size() != 1) {
    std::fprintf(stderr, "the call failed\n");
    std::_Exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Row {
  double firstMs = 0.0;
  double medianMs = 0.0;
  double fastestMs = 0.0;
};

Row measureOnHeap(std::size_t megabytes) {
  const UserInput::Input input = smallSimulation();
  // 1.
  timedCall(input);
  // 2.
  const std::size_t blocks = megabytes * 1024 * 1024 / kBlockBytes;
  std::vector<char*> heap(blocks);
  for (char*& block : heap) {
    block = static_cast<char*>(std::malloc(kBlockBytes));
    std::memset(block, 1, kBlockBytes);
  }
  for (std::size_t i = 0; i < blocks; i += 2) {
    std::free(heap[i]);
    heap[i] = nullptr;
  }
  // 3.
  Row row;
  row.firstMs = timedCall(input);
  std::vector<double> times;
  for (int i = 0; i < kCalls; ++i) times.push_back(timedCall(input));
  std::sort(times.begin(), times.end());
  row.medianMs = times[times.size() / 2];
  row.fastestMs = times.front();
  for (char* block : heap) std::free(block);
  return row;
}

// One heap size in a child process, so that each starts from a fresh heap.
bool runChild(std::size_t megabytes, Row& row) {
  std::fflush(stdout);
  int ends[2];
  if (pipe(ends) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const Row measured = measureOnHeap(megabytes);
    const ssize_t n = write(ends[1], &measured, sizeof measured);
    _exit(n == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
  }
  close(ends[1]);
  const ssize_t n = read(ends[0], &row, sizeof row);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return n == static_cast<ssize_t>(sizeof row) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> heaps;
  for (int i = 1; i < argc; ++i) heaps.push_back(std::strtoul(argv[i], nullptr, 10));
  if (heaps.empty()) heaps = {0, 256, 1024};
  std::printf("A small simulation through runTevo on a host heap of H MB in fragments\n");
  std::printf("%10s %14s %14s %14s\n", "heap [MB]", "first [ms]", "median [ms]", "fastest [ms]");
  for (std::size_t megabytes : heaps) {
    Row row;
    if (!runChild(megabytes, row)) {
      std::printf("%10zu %14s\n", megabytes, "failed");
      continue;
    }
    std::printf("%10zu %14.3f %14.3f %14.3f\n", megabytes, row.firstMs, row.medianMs,
                row.fastestMs);
  }
  return 0;
}
