#pragma once

// Shared pieces of the input-conversion tests: a small linear model with
// differential and algebraic states and two parameters, converted stage
// records over it, a converter whose channel 0 is captured, and a check of
// an exception's class and text.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "StageRecords.hpp"
#include "fixtures/fake_eso/FakeLinearEso.hpp"
#include "fixtures/log_channels/TextChannel.hpp"
#include "input_conversion/InputConverter.hpp"

namespace conversion_test {

// Variables of linearModel(): states x y z w q, then parameters u v.
constexpr int xIndex = 0, yIndex = 1, zIndex = 2, wIndex = 3, qIndex = 4, uIndex = 5, vIndex = 6;

// x is differential, y z w q algebraic; each equation belongs to its state:
//   0 = -x + v         (x' enters this one)
//   0 = y - u          y follows the control u at once
//   0 = z - x          z follows the differential state
//   0 = w - z - u      w draws on z, so on x as well
//   0 = q - y          q draws on y, so on u alone
inline std::shared_ptr<FakeLinearEso> linearModel() {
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
  return std::make_shared<FakeLinearEso>(std::vector<std::string>{"x", "y", "z", "w", "q"},
                                         std::vector<std::string>{"u", "v"}, a, b,
                                         std::set<int>{yIndex, zIndex, wIndex, qIndex});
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

}  // namespace conversion_test
