/*
 * Test doubles that replay a Script instead of integrating or optimizing. A Script sleeps for a
 * set time, then either throws or returns. Solve can throw a std::runtime_error or a bare int, and
 * fetch can throw a std::logic_error. Otherwise fetch returns the stage outputs it holds.
 * ScriptedIntegrator and ScriptedOptimizer pass solve and getStageOutputs to their Script and
 * return a fixed ResultFlag or OptimizerOutput record. The integrator also counts its solves and
 * records whether activatePlotGrid came first. markedStages builds stage outputs whose data tell
 * which run and stage they came from.
 */
#pragma once

// Scripted parts for the driver tests: an integrator and an optimizer that
// follow a script (fail or not, how long they take, which stage outputs they
// hand out) instead of computing.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "integrators/GenericIntegrator.hpp"
#include "optimizers/GenericOptimizer.hpp"

namespace run_test {

// How a scripted integrator or optimizer behaves.
struct Script {
  enum Failure { NONE, STD_EXCEPTION, OTHER_EXCEPTION };
  Failure solveFailure = NONE;
  bool fetchFails = false;
  std::chrono::milliseconds solveTime{0};
  std::chrono::milliseconds fetchTime{0};
  // Holds two default stage outputs unless a test sets others; fetch returns a copy of them on
  // each call.
  std::vector<TevoOutput::StageOutput> stages = std::vector<TevoOutput::StageOutput>(2);

  void solve() const {
    // The sleep comes before the failure check, so a failing solve still takes solveTime.
    std::this_thread::sleep_for(solveTime);
    if (solveFailure == STD_EXCEPTION) throw std::runtime_error("solver broke down");
    // Throws a non-std exception, which only a catch-all handler catches.
    if (solveFailure == OTHER_EXCEPTION) throw 42;
  }
  std::vector<TevoOutput::StageOutput> fetch() const {
    std::this_thread::sleep_for(fetchTime);
    if (fetchFails) throw std::logic_error("no stages");
    return stages;
  }
};

class ScriptedIntegrator : public GenericIntegrator {
 public:
  explicit ScriptedIntegrator(Script s, ResultFlag flag = INTEGRATION_SUCCEEDED)
      : script(std::move(s)), flag(flag) {}
  ResultFlag solve() override {
    ++solves;
    // Both the count and this snapshot are taken before the script can throw, so they hold even
    // for failing solves.
    plotGridBeforeSolve = plotGridActive;
    script.solve();
    return flag;
  }
  void activatePlotGrid() override { plotGridActive = true; }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override { return script.fetch(); }
  std::shared_ptr<Logger> currentLogger() const { return logger; }

  Script script;
  ResultFlag flag;
  int solves = 0;
  bool plotGridActive = false;
  bool plotGridBeforeSolve = false;
};

class ScriptedOptimizer : public GenericOptimizer {
 public:
  explicit ScriptedOptimizer(Script s, TevoOutput::OptimizerOutput r = {})
      : script(std::move(s)), record(std::move(r)) {}
  TevoOutput::OptimizerOutput solve() override {
    script.solve();
    return record;
  }
  std::vector<TevoOutput::StageOutput> getStageOutputs() override { return script.fetch(); }
  void fillOptimizerOutput(TevoOutput::OptimizerOutput&) override {}
  void computeDecisionVariableMultipliers(utils::Array<double>&, double) override {}
  std::shared_ptr<Logger> currentLogger() const { return logger; }

  Script script;
  TevoOutput::OptimizerOutput record;
};

// Stage outputs that tell where they came from.
inline std::vector<TevoOutput::StageOutput> markedStages(std::size_t n, double mark) {
  std::vector<TevoOutput::StageOutput> stages(n);
  // For example, markedStages(2, 7.0) gives stageData {7, 0} and {7, 1}.
  for (std::size_t i = 0; i < n; ++i) stages[i].stageData = {mark, static_cast<double>(i)};
  return stages;
}

}  // namespace run_test
