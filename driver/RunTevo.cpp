// The exported entry points (include/tevo/Tevo.hpp). Each runs its course
// (driver/CallSteps.hpp) with the default integrator and optimizer factories.

#include "tevo/Tevo.hpp"

#include "driver/CallSteps.hpp"

namespace {

// A host that hands over no logger gets a StandardLogger, rather than a
// call that dereferences nothing.
std::shared_ptr<Logger> loggerOrStandard(const std::shared_ptr<Logger>& logger) {
  return logger ? logger : std::make_shared<StandardLogger>();
}

}  // namespace

UserOutput::Output runTevo(const UserInput::Input& input) {
  return runTevoCourse(input, std::make_shared<StandardLogger>(), RunBuilders{});
}

UserOutput::Output runTevo(const UserInput::Input& input, const std::shared_ptr<Logger>& logger) {
  return runTevoCourse(input, loggerOrStandard(logger), RunBuilders{});
}

UserOutput::Output optimizeFirstForwardWithSecondOrderOutput(
    const UserInput::Input& input, const std::shared_ptr<Logger>& logger) {
  return secondOrderOutputCourse(input, loggerOrStandard(logger), RunBuilders{});
}
