#pragma once

// Shared pieces of the input-conversion tests: a small linear model with
// differential and algebraic states and two parameters, converted stage
// records over it, a converter whose channel 0 is captured, and a check of
// an exception's class and text.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "StageRecords.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "input_conversion/InputConverter.hpp"
#include "model/factory/ModelStamp.hpp"

namespace conversion_test {

// Variables of linearModel(): states x y z w q, then parameters u v.
constexpr int xIndex = 0, yIndex = 1, zIndex = 2, wIndex = 3, qIndex = 4, uIndex = 5, vIndex = 6;

// What a FakeLinearEso is built from.
struct LinearModelParts {
  std::vector<std::string> states, parameters;
  std::vector<double> a, b;
  std::set<int> algebraic;
};

// x is differential, y z w q algebraic; each equation belongs to its state:
//   0 = -x + v         (x' enters this one)
//   0 = y - u          y follows the control u at once
//   0 = z - x          z follows the differential state
//   0 = w - z - u      w draws on z, so on x as well
//   0 = q - y          q draws on y, so on u alone
inline LinearModelParts linearModelParts() {
  // clang-format off
  std::vector<double> a{-1,  0,  0, 0, 0,
                         0,  1,  0, 0, 0,
                        -1,  0,  1, 0, 0,
                         0,  0, -1, 1, 0,
                         0, -1,  0, 0, 1};
  std::vector<double> b{ 0, 1,
                        -1, 0,
                         0, 0,
                        -1, 0,
                         0, 0};
  // clang-format on
  return {{"x", "y", "z", "w", "q"}, {"u", "v"}, a, b, {yIndex, zIndex, wIndex, qIndex}};
}

// n differential states s0 .. s<n-1>, each decaying with the one parameter k:
//   0 = -s_i + k.
inline LinearModelParts chainModelParts(int n) {
  LinearModelParts parts;
  parts.parameters = {"k"};
  parts.a.assign(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) {
    parts.states.push_back("s" + std::to_string(i));
    parts.a[static_cast<std::size_t>(i * n + i)] = -1.0;
    parts.b.push_back(1.0);
  }
  return parts;
}

template <class Model = FakeLinearEso, class... Leading>
std::shared_ptr<Model> makeLinearModel(const LinearModelParts& m, Leading&&... leading) {
  return std::make_shared<Model>(std::forward<Leading>(leading)..., m.states, m.parameters, m.a,
                                 m.b, m.algebraic);
}

inline std::shared_ptr<FakeLinearEso> linearModel() {
  return makeLinearModel(linearModelParts());
}

// A converted stage over `model` of duration `duration` whose control u has
// `intervals` equal piecewise-constant intervals (intervals + 1 grid points).
inline FactoryInput::IntegratorMetaDataInput stageRecord(std::shared_ptr<GenericEso> model,
                                                         unsigned intervals, double duration = 1.0,
                                                         std::vector<double> userGrid = {}) {
  FactoryInput::IntegratorMetaDataInput stage;
  stage.eso = std::move(model);
  stage.controls = {
      stage_records::piecewiseControl(uIndex, std::vector<double>(intervals, 0.0), duration)};
  stage.duration = stage_records::durationRecord(duration);
  stage.userGrid = std::move(userGrid);
  return stage;
}

inline UserInput::ConstraintInput constraint(const std::string& name,
                                             UserInput::ConstraintInput::ConstraintType type,
                                             double timePoint = 0.0,
                                             std::vector<double> multipliers = {}) {
  UserInput::ConstraintInput c(name, type);
  c.timePoint = timePoint;
  c.lagrangeMultiplierVector = std::move(multipliers);
  return c;
}

// A converter whose channel 0 collects what reaches the given verbosity.
struct CapturedConverter {
  explicit CapturedConverter(int verbosity) : channel(std::make_shared<TextChannel>(verbosity)) {
    auto logger = std::make_shared<StandardLogger>();
    logger->setChannel(0, channel);
    converter.setLogger(logger);
  }
  InputConverter converter;
  std::shared_ptr<TextChannel> channel;
};

// Runs `action`, which must raise exactly `Exception` (not a subclass of it)
// with the text `message`.
template <class Exception>
void expectRaises(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "nothing raised; expected: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(typeid(e), typeid(Exception));
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// A fake linear model that answers to the name of the record it was made for,
// as a model of the factory does.
class NamedLinearEso : public FakeLinearEso {
 public:
  template <class... Args>
  explicit NamedLinearEso(std::string name, Args&&... parts)
      : FakeLinearEso(std::forward<Args>(parts)...), name(std::move(name)) {}
  std::string getModelName() override { return name; }

 private:
  std::string name;
};

// A converter whose models are fakes: loadEso records each model record and
// builds the model that `models` holds under the record's name (the linear
// model for any other name), named and stamped with the record as the model
// factory names and stamps what it builds.
class ScriptedConverter : public InputConverter {
 public:
  std::shared_ptr<GenericEso> loadEso(const FactoryInput::EsoInput& eso,
                                      UserInput::IntegratorInput::IntegrationOrder order,
                                      const DeclaredStructureCheck&) override {
    loads.push_back(eso);
    orders.push_back(order);
    const auto found = models.find(eso.model);
    return makeLinearModel<Stamped<NamedLinearEso>>(
        found == models.end() ? linearModelParts() : found->second, eso, eso.model);
  }

  std::map<std::string, LinearModelParts> models;
  std::vector<FactoryInput::EsoInput> loads;
  std::vector<UserInput::IntegratorInput::IntegrationOrder> orders;
};

// A public stage over the model named `model` (the linear model unless a
// ScriptedConverter knows the name otherwise): its duration "T", the control
// u in [0, 1] on one grid of `intervals` equal pieces, the objective x at
// the end and a path constraint on z.
inline UserInput::StageInput userStage(const std::string& model = "linear", double duration = 1.0,
                                       unsigned intervals = 2) {
  UserInput::StageInput stage;
  stage.eso.model = model;
  stage.integrator.duration.name = "T";
  stage.integrator.duration.value = duration;
  UserInput::ParameterInput u;
  u.name = "u";
  u.lowerBound = 0.0;
  u.upperBound = 1.0;
  UserInput::ParameterGridInput grid(intervals, UserInput::ParameterGridInput::PIECEWISE_CONSTANT);
  grid.duration = duration;
  u.grids = {grid};
  stage.integrator.parameters = {u};
  stage.optimizer.objective = UserInput::ConstraintInput("x", UserInput::ConstraintInput::ENDPOINT);
  stage.optimizer.constraints = {UserInput::ConstraintInput("z", UserInput::ConstraintInput::PATH)};
  return stage;
}

inline UserInput::Input userInput(std::vector<UserInput::StageInput> stages) {
  UserInput::Input input;
  input.stages = std::move(stages);
  return input;
}

}  // namespace conversion_test
