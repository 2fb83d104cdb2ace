// One runTevo call in a child process of its own and its peak resident size
// (getrusage through wait4), so that the calls measured one after another
// do not share a heap; and the totals the conversion counts for an input.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "input_conversion/InputConverter.hpp"
#include "input_conversion/InputTotals.hpp"
#include "model/GenericEso.hpp"
#include "tevo/Logger.hpp"
#include "tevo/Tevo.hpp"

namespace child_peak {

class DroppingChannel : public OutputChannel {
 public:
  void write(const std::string&) override {}
  void flush() override {}
};

// Without documents: a Logger without channels, so no report is made. With
// them: channels 0 to 10 that drop what they get, so the result text, the
// trajectory tables and the JSON documents are made as for a host that
// writes them to a file as they come.
inline std::shared_ptr<Logger> makeLogger(bool documents) {
  auto logger = std::make_shared<Logger>();
  if (documents) {
    for (int channel = 0; channel <= 10; ++channel)
      logger->setChannel(channel, std::make_shared<DroppingChannel>());
  }
  return logger;
}

struct Measurement {
  bool ok = false;
  long peakKiB = 0;
  // The peak of the child's address space (VmPeak): what a limit on it
  // (ulimit -v, RLIMIT_AS) must leave room for; the heaps of threads and the
  // blocks mapped for the reports count whether they were touched or not.
  long addressPeakKiB = 0;
  double seconds = 0.0;
};

// The peak of this process's address space in KiB (VmPeak); 0 where the
// system does not say.
inline long addressSpacePeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmPeak: %ld kB", &kib) == 1) break;
  std::fclose(status);
  return kib;
}

// One call in a child process: its peak resident size and whether it
// returned a result with stages.
inline Measurement measure(const UserInput::Input& input, bool documents) {
  std::fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const UserOutput::Output output = runTevo(input, makeLogger(documents));
    const long report[2] = {static_cast<long>(output.stages.size()), addressSpacePeakKiB()};
    const ssize_t written = write(pipeEnds[1], report, sizeof report);
    _exit(written == static_cast<ssize_t>(sizeof report) ? 0 : 1);
  }
  close(pipeEnds[1]);
  long report[2] = {0, 0};
  if (read(pipeEnds[0], report, sizeof report) != static_cast<ssize_t>(sizeof report))
    report[0] = report[1] = 0;
  const long stages = report[0];
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return {};
  Measurement m;
  m.peakKiB = usage.ru_maxrss;
  m.addressPeakKiB = report[1];
  m.seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
              1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stages > 0;
  return m;
}

// What the conversion counts for `input` and holds against the per-call
// limits and the memory budget, with its estimate of what the call holds (a
// conversion in this process, which loads the models).
using Totals = input_checks::CallFootprint;

inline Totals totalsOf(const UserInput::Input& input) {
  InputConverter converter;
  converter.setLogger(std::make_shared<Logger>());
  const FactoryInput::Input converted = converter.createFactoryInput(input);
  const std::vector<input_checks::StagePoints> points =
      recordedStagePoints(input, converted.integratorInput.integratorMetaData.stages);
  return input_checks::callFootprint(input, points);
}

}  // namespace child_peak
