#include "integrators/IntegratorOptions.hpp"

#include "core/InputException.hpp"
#include "core/StringUtils.hpp"
#include "integrators/IntegratorInputException.hpp"

namespace {

// What an option's value must be, as its error message says it, and the
// test of that rule. Every value is read whole (parseFiniteNumber): a value
// read from the front only would turn "1,0e-8" into 1 and "0x10" into 0.
struct NumberRule {
  const char* expected;
  bool (*holds)(double);
};

const NumberRule kPositive{
    "a number greater than 0 within the range of a double, written whole with a decimal point",
    [](double value) { return value > 0.0; }};
// IDAS weighs errors by rtol |x| + atol: either tolerance may be 0 (a purely
// relative or a purely absolute test), neither may be negative.
const NumberRule kNonNegative{
    "a number of 0 or greater within the range of a double, written whole with a decimal point",
    [](double value) { return value >= 0.0; }};
// A timeout of 0 or below means no limit.
const NumberRule kAnyNumber{
    "a number within the range of a double (seconds; 0 or below: no limit), written whole with "
    "a decimal point",
    [](double) { return true; }};

// Reads option `name` into `target` when it is present. False when it is
// present but its value breaks `rule`; `target` is then left as it was.
bool readNumber(const std::map<std::string, std::string>& options, const std::string& name,
                const NumberRule& rule, double& target) {
  const auto found = options.find(name);
  if (found == options.end()) {
    return true;
  }
  const std::optional<double> value = parseFiniteNumber(found->second);
  if (!value || !rule.holds(*value)) {
    return false;
  }
  target = *value;
  return true;
}

void readLumoNumber(const std::map<std::string, std::string>& options, const std::string& name,
                    const NumberRule& rule, double& target) {
  if (!readNumber(options, name, rule, target)) {
    throw InputException("Invalid numeric Lumo option '" + name + "': " + options.at(name) +
                         "; expected " + rule.expected + ".");
  }
}

// False when the option is absent (target unchanged).
bool readIdasNumber(const std::map<std::string, std::string>& options, const std::string& name,
                    double& target) {
  if (options.find(name) == options.end()) {
    return false;
  }
  if (!readNumber(options, name, kNonNegative, target)) {
    throw FalseOptionInputException(options.at(name), name, kNonNegative.expected);
  }
  return true;
}

// IDAS weighs the error of a value x by 1 / (relative |x| + absolute): with
// both tolerances 0 no value has a weight (IDAS's "ewt component = 0.0
// illegal"). `what`: whose tolerances they are.
void refuseTolerancesWithoutWeight(const std::string& what, const std::string& relativeName,
                                   double relative, const std::string& absoluteName,
                                   double absolute) {
  if (relative != 0.0 || absolute != 0.0)
    return;
  throw IntegratorInputException(
      "The IDAS options '" + relativeName + "' and '" + absoluteName + "' are both 0, so " + what +
      " has an error weight (1 / (relative tolerance |value| + absolute tolerance)); set at "
      "least one of them above 0.");
}

}  // namespace

const std::vector<std::string>& lumoOptionNames() {
  static const std::vector<std::string> names{"absolute tolerance", "initial stepsize",
                                              "relative tolerance", "timeout"};
  return names;
}

const std::vector<std::string>& idasOptionNames() {
  static const std::vector<std::string> names{
      "absolute tolerance",           "forward sensitivity method",
      "relative tolerance",           "sensitivity absolute tolerance",
      "sensitivity error control",    "sensitivity relative tolerance"};
  return names;
}

LumoOptions readLumoOptions(const std::map<std::string, std::string>& options,
                            const std::optional<double>& orderDependentDivisor,
                            const std::optional<double>& orderIndependentDivisor,
                            const std::optional<double>& orderDependentSafety,
                            const std::optional<double>& orderIndependentSafety,
                            LumoSensitivityStrategy strategy) {
  LumoOptions result;
  readLumoNumber(options, "initial stepsize", kPositive, result.initialStepSize);
  readLumoNumber(options, "absolute tolerance", kPositive, result.absoluteTolerance);
  readLumoNumber(options, "relative tolerance", kPositive, result.relativeTolerance);
  readLumoNumber(options, "timeout", kAnyNumber, result.timeout);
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
  refuseTolerancesWithoutWeight("no state", "relative tolerance", result.relativeTolerance,
                                "absolute tolerance", result.absoluteTolerance);
  // The sensitivities take the states' tolerances where theirs are not given.
  refuseTolerancesWithoutWeight(
      "no sensitivity",
      result.sensitivityRelativeTolerance ? "sensitivity relative tolerance" : "relative tolerance",
      result.sensitivityRelativeTolerance.value_or(result.relativeTolerance),
      result.sensitivityAbsoluteTolerance ? "sensitivity absolute tolerance" : "absolute tolerance",
      result.sensitivityAbsoluteTolerance.value_or(result.absoluteTolerance));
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
