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

// An option value in quotes, as the host wrote it: blanks around it, which
// the readers drop, stay visible.
std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// The options with names and values trimmed; two names that trim to one
// option are refused, naming both.
OptionTexts readIntegratorOptionTexts(const std::map<std::string, std::string>& options) {
  OptionTexts texts = readOptionTexts(options);
  if (texts.clash) {
    throw IntegratorInputException("The integrator options " + quoted(texts.clash->first) +
                                   " and " + quoted(texts.clash->second) +
                                   " name the same option; give it once.");
  }
  return texts;
}

// The option `name`, or null when it is absent.
const OptionText* find(const OptionTexts& options, const std::string& name) {
  const auto found = options.byKey.find(name);
  return found == options.byKey.end() ? nullptr : &found->second;
}

// Reads `option`'s value into `target`. False when it breaks `rule`;
// `target` is then left as it was.
bool readNumber(const OptionText& option, const NumberRule& rule, double& target) {
  const std::optional<double> value = parseFiniteNumber(option.value);
  if (!value || !rule.holds(*value)) {
    return false;
  }
  target = *value;
  return true;
}

void readLumoNumber(const OptionTexts& options, const std::string& name, const NumberRule& rule,
                    double& target) {
  const OptionText* option = find(options, name);
  if (option != nullptr && !readNumber(*option, rule, target)) {
    throw InputException("Invalid numeric Lumo option '" + name +
                         "': " + quoted(option->writtenValue) + "; expected " + rule.expected +
                         ".");
  }
}

// False when the option is absent (target unchanged).
bool readIdasNumber(const OptionTexts& options, const std::string& name, double& target) {
  const OptionText* option = find(options, name);
  if (option == nullptr) {
    return false;
  }
  if (!readNumber(*option, kNonNegative, target)) {
    throw FalseOptionInputException(option->writtenValue, name, kNonNegative.expected);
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
  const OptionTexts texts = readIntegratorOptionTexts(options);
  LumoOptions result;
  readLumoNumber(texts, "initial stepsize", kPositive, result.initialStepSize);
  readLumoNumber(texts, "absolute tolerance", kPositive, result.absoluteTolerance);
  readLumoNumber(texts, "relative tolerance", kPositive, result.relativeTolerance);
  readLumoNumber(texts, "timeout", kAnyNumber, result.timeout);
  result.orderDependentDivisor = orderDependentDivisor;
  result.orderIndependentDivisor = orderIndependentDivisor;
  result.orderDependentSafety = orderDependentSafety;
  result.orderIndependentSafety = orderIndependentSafety;
  result.sensitivityStrategy = strategy;
  return result;
}

IdasOptions readIdasOptions(const std::map<std::string, std::string>& options) {
  const OptionTexts texts = readIntegratorOptionTexts(options);
  IdasOptions result;
  readIdasNumber(texts, "absolute tolerance", result.absoluteTolerance);
  readIdasNumber(texts, "relative tolerance", result.relativeTolerance);
  double tolerance = 0.0;
  if (readIdasNumber(texts, "sensitivity absolute tolerance", tolerance))
    result.sensitivityAbsoluteTolerance = tolerance;
  if (readIdasNumber(texts, "sensitivity relative tolerance", tolerance))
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
  // The two words of each choice are compared exactly once the blanks
  // around them are gone.
  if (const OptionText* method = find(texts, "forward sensitivity method")) {
    if (method->value == "simultaneous") {
      result.sensMethod = IdasOptions::SIMULTANEOUS;
    } else if (method->value == "staggered") {
      result.sensMethod = IdasOptions::STAGGERED;
    } else {
      throw FalseOptionInputException(method->writtenValue, "forward sensitivity method");
    }
  }
  if (const OptionText* errorControl = find(texts, "sensitivity error control")) {
    if (errorControl->value == "on") {
      result.sensErrCon = true;
    } else if (errorControl->value == "off") {
      result.sensErrCon = false;
    } else {
      throw FalseOptionInputException(errorControl->writtenValue, "sensitivity error control");
    }
  }
  return result;
}
