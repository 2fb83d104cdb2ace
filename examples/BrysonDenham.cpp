// A host program: the Bryson-Denham problem, solved through runTevo with
// Ipopt.
//
// A car on a line, x' = v, v' = u, enters at x = 0 with speed v = 1 and must
// leave at the same place in the opposite direction (x(1) = 0, v(1) = -1)
// one time unit later, never moving further than x = 1/9, with the least
// control energy J(1), J' = u^2 / 2. The optimum of the continuous problem is
// known: for the bound l = 1/9 the car brakes with u = -6 (1 - 3t) until it
// rests at the bound at t = 1/3, waits there (u = 0) until t = 2/3 and
// returns with the mirror image of its braking; J(1) = 4 / (9 l) = 4.
//
// Here u is piecewise constant on 30 intervals and the bound holds at their
// ends, so the optimum found lies a little above 4.
//
// Usage: tevo_example_bryson_denham <model library> [<result document>]
// The model library is the compiled model of models/Car.cpp (libcar.so in
// the examples' build), or any model with the states x, v, J and the
// parameter u. The program prints the banner, the progress, the trajectory
// table and the overview of the run, writes the result as a JSON document
// (default "bryson_denham.json"), and exits with 1 when the optimum is not
// the one expected.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <tevo/Tevo.hpp>

namespace {

// A logger channel that writes to a file.
class FileChannel : public OutputChannel {
 public:
  explicit FileChannel(const std::string& path) : file(path) {}
  bool isOpen() const { return file.is_open(); }
  void write(const std::string& message) override { file << message; }
  void flush() override { file.flush(); }

 private:
  std::ofstream file;
};

// A channel to standard output that puts a title before its first message.
class TitledOut : public StandardOut {
 public:
  explicit TitledOut(std::string title) : title(std::move(title)) {}
  void write(const std::string& message) override {
    if (!title.empty()) {
      StandardOut::write(title);
      title.clear();
    }
    StandardOut::write(message);
  }

 private:
  std::string title;
};

constexpr double kPositionBound = 1.0 / 9.0;
constexpr unsigned kIntervals = 30;

UserInput::ConstraintInput constraint(const std::string& name,
                                      UserInput::ConstraintInput::ConstraintType type,
                                      double lower, double upper) {
  UserInput::ConstraintInput c(name, type);
  c.lowerBound = lower;
  c.upperBound = upper;
  return c;
}

UserInput::Input brysonDenham(const std::string& model) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  stage.integrator.duration.value = 1.0;
  stage.integrator.plotGridResolution = 10;

  // The control u, a decision variable on every interval.
  UserInput::ParameterInput u;
  u.name = "u";
  u.lowerBound = -10.0;
  u.upperBound = 10.0;
  u.grids.emplace_back(kIntervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  u.grids[0].values.assign(kIntervals, 0.0);
  // The car enters with speed 1: a fixed initial value.
  UserInput::ParameterInput v0;
  v0.name = "v";
  v0.paramType = UserInput::ParameterInput::INITIAL;
  v0.sensType = UserInput::ParameterInput::NO;
  v0.value = 1.0;
  stage.integrator.parameters = {u, v0};

  stage.optimizer.objective = UserInput::ConstraintInput("J", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {
      constraint("x", UserInput::ConstraintInput::PATH, -1e300, kPositionBound),
      constraint("x", UserInput::ConstraintInput::ENDPOINT, 0.0, 0.0),
      constraint("v", UserInput::ConstraintInput::ENDPOINT, -1.0, -1.0)};

  UserInput::Input input;
  input.stages = {stage};
  input.runningMode = UserInput::Input::SINGLE_SHOOTING;
  input.optimizerInput.type = UserInput::OptimizerInput::IPOPT;
  input.optimizerInput.optimizerOptions = {{"print_level", "0"}, {"tol", "1e-10"}};
  input.integratorInput.order = UserInput::IntegratorInput::FIRST_FORWARD;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <model library> [<result document>]\n", argv[0]);
    return 2;
  }
  const std::string documentPath = argc > 2 ? argv[2] : "bryson_denham.json";

  // Channels 0 to 2 print to standard output; the trajectory table (9, 10)
  // joins them, the result document (7) goes to its file.
  auto logger = std::make_shared<StandardLogger>();
  logger->setChannel(9, std::make_shared<TitledOut>("Trajectory table, its columns:\n"));
  logger->setChannel(10, std::make_shared<TitledOut>("and its rows:\n"));
  auto document = std::make_shared<FileChannel>(documentPath);
  if (!document->isOpen()) {
    std::fprintf(stderr, "cannot write %s\n", documentPath.c_str());
    return 2;
  }
  logger->setChannel(7, document);

  const UserOutput::Output result = runTevo(brysonDenham(argv[1]), logger);

  // The discretised optimum: above the continuous one, by less than 2 %.
  const double objective = result.optimizerOutput.objVal;
  const bool optimal = result.optimizerOutput.resultFlag == UserOutput::OptimizerOutput::OK;
  const bool close = objective >= 4.0 - 1e-6 && objective < 4.0 * 1.02;
  std::printf("\nMinimal control energy J(1) = %.6f (continuous optimum 4), %s\n", objective,
              optimal ? "optimal" : "NOT optimal");
  std::printf("Result document written to %s\n", documentPath.c_str());
  return optimal && close ? 0 : 1;
}
