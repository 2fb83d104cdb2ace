#pragma once

// Tests of an adapter over one of the SQP stand-in libraries
// (tests/fixtures/sqp_stand_in): a fresh working directory of its own, the
// stand-in selected under the loader's key, the stand-in opened for reading
// what it recorded (and reset), a logger with text channels 0 and 2, and the
// adapter built with that logger.

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "FreshWorkingDirectory.hpp"
#include "SqpStandIn.hpp"
#include "core/Loader.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "tevo/Logger.hpp"

class OptimizationProblem;

template <class Wrapper, class Base = ::testing::Test>
class OnSolverStandIn : public InFreshWorkingDirectory<Base> {
 protected:
  // solver: the stand-in ("snopt", "npsol", "filter_sqp"); key: the
  // loader's override key.
  OnSolverStandIn(const std::string& solver, const std::string& key)
      : library(solver), scope(sqp_stand_in::overrides(key, solver)) {
    logger->setChannel(0, channel0);
    logger->setChannel(2, channel2);
  }

  // The adapter with the test's logger; what its construction wrote to
  // standard output (option warnings, messages to the logger it was built
  // with) is kept in `constructionOutput`, also when it raised.
  std::unique_ptr<Wrapper> build(std::shared_ptr<OptimizationProblem> problem,
                                 const std::map<std::string, std::string>& options = {}) {
    std::ostringstream captured;
    std::streambuf* saved = std::cout.rdbuf(captured.rdbuf());
    std::unique_ptr<Wrapper> wrapper;
    try {
      wrapper = std::make_unique<Wrapper>(std::move(problem), options);
    } catch (...) {
      std::cout.rdbuf(saved);
      constructionOutput = captured.str();
      throw;
    }
    std::cout.rdbuf(saved);
    constructionOutput = captured.str();
    wrapper->setLogger(logger);
    return wrapper;
  }

  sqp_stand_in::Library library;
  SolverLibraryPathScope scope;
  std::shared_ptr<Logger> logger = std::make_shared<Logger>();
  std::shared_ptr<TextChannel> channel0 = std::make_shared<TextChannel>();
  std::shared_ptr<TextChannel> channel2 = std::make_shared<TextChannel>();
  std::string constructionOutput;
};
