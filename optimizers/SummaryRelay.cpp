/*
 * Relays a solver's summary stream to the logger line by line: each line is printed, with a
 * newline between lines, on one fixed channel and level.
 */
#include "optimizers/SummaryRelay.hpp"

#include <string>

#include "tevo/Logger.hpp"

namespace {

constexpr int kSolverChannel = 2;
constexpr int kSolverLevel = 2;

}  // namespace

std::streampos relaySummaryLines(std::istream& summary, Logger& logger) {
  std::streampos lastRead = summary.tellg();
  std::string line;
  for (bool first = true; summary.good(); first = false) {
    lastRead = summary.tellg();
    if (!first)
      logger.newline(kSolverChannel, kSolverLevel);
    std::getline(summary, line);
    logger.print(kSolverChannel, kSolverLevel, line);
  }
  return lastRead;
}
