#include "integrators/IntegratorOptions.hpp"

#include <locale>
#include <sstream>

#include "core/InputException.hpp"
#include "integrators/IntegratorInputException.hpp"

namespace {

// The whole text must be one number, optionally surrounded by white space.
void readLumoNumber(const std::map<std::string, std::string>& options, const std::string& name,
                    double& target) {
  const auto found = options.find(name);
  if (found == options.end()) {
    return;
  }
  std::istringstream stream(found->second);
  stream.imbue(std::locale::classic());
  double value = 0.0;
  stream >> std::skipws >> value;
  bool ok = !stream.fail();
  if (ok) {
    stream >> std::ws;
    ok = stream.eof();
  }
  if (!ok) {
    throw InputException("Invalid numeric Lumo option '" + name + "': " + found->second);
  }
  target = value;
}

// A leading number is enough; what follows it is ignored. False when the
// option is absent (target unchanged).
bool readIdasNumber(const std::map<std::string, std::string>& options, const std::string& name,
                    double& target) {
  const auto found = options.find(name);
  if (found == options.end()) {
    return false;
  }
  std::istringstream stream(found->second);
  double value = 0.0;
  stream >> value;
  if (stream.fail()) {
    throw FalseOptionInputException(found->second, name);
  }
  target = value;
  return true;
}

}  // namespace

LumoOptions readLumoOptions(const std::map<std::string, std::string>& options,
                            const std::optional<double>& orderDependentDivisor,
                            const std::optional<double>& orderIndependentDivisor,
                            const std::optional<double>& orderDependentSafety,
                            const std::optional<double>& orderIndependentSafety,
                            LumoSensitivityStrategy strategy) {
  LumoOptions result;
  readLumoNumber(options, "initial stepsize", result.initialStepSize);
  readLumoNumber(options, "absolute tolerance", result.absoluteTolerance);
  readLumoNumber(options, "relative tolerance", result.relativeTolerance);
  readLumoNumber(options, "timeout", result.timeout);
  result.orderDependentDivisor = orderDependentDivisor;
  result.orderIndependentDivisor = orderIndependentDivisor;
  result.orderDependentSafety = orderDependentSafety;
  result.orderIndependentSafety = orderIndependentSafety;
  result.sensitivityStrategy = strategy;
  return result;
}

IdasOptions readIdasOptions(const std::map<std::string, std::string>& options) {
  IdasOptions result;
  readIdasNumber(options, "absolute tolerance", result.absoluteTolerance);
  readIdasNumber(options, "relative tolerance", result.relativeTolerance);
  double tolerance = 0.0;
  if (readIdasNumber(options, "sensitivity absolute tolerance", tolerance))
    result.sensitivityAbsoluteTolerance = tolerance;
  if (readIdasNumber(options, "sensitivity relative tolerance", tolerance))
    result.sensitivityRelativeTolerance = tolerance;
  const auto method = options.find("forward sensitivity method");
  if (method != options.end()) {
    if (method->second == "simultaneous") {
      result.sensMethod = IdasOptions::SIMULTANEOUS;
    } else if (method->second == "staggered") {
      result.sensMethod = IdasOptions::STAGGERED;
    } else {
      throw FalseOptionInputException(method->second, "forward sensitivity method");
    }
  }
  const auto errorControl = options.find("sensitivity error control");
  if (errorControl != options.end()) {
    if (errorControl->second == "on") {
      result.sensErrCon = true;
    } else if (errorControl->second == "off") {
      result.sensErrCon = false;
    } else {
      throw FalseOptionInputException(errorControl->second, "sensitivity error control");
    }
  }
  return result;
}
