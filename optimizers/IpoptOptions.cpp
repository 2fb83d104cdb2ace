#include "optimizers/IpoptOptions.hpp"

#include <climits>
#include <limits>
#include <locale>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "core/StringUtils.hpp"
#include "tevo/Logger.hpp"

namespace {

constexpr int kOptionChannel = 2;
constexpr int kProgressLevel = 2;
constexpr int kErrorLevel = 3;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// An open lower bound that lets 0 and every positive value pass.
constexpr double kZeroIncluded = -1e-20;

// Integer options: inclusive ranges.
struct IntegerRange {
  int lower;
  int upper;
  bool contains(int value) const { return lower <= value && value <= upper; }
};
// Numeric options: open ranges.
struct NumericRange {
  double lower;
  double upper;
  bool contains(double value) const { return lower < value && value < upper; }
};

// The tables keep their names packed.
// clang-format off
const std::set<std::string>& stringOptions() {
  static const std::set<std::string> names = {
      "print_user_options", "print_options_documentation", "output_file", "option_file_name",
      "print_info_string", "info_pr_output", "print_timing_statistics", "nlp_scaling_method",
      "honor_original_bounds", "check_derivatives_for_naninf", "fixed_variable_treatment",
      "jac_c_constant", "jac_d_constant", "hessian_constant", "bound_mult_init_method",
      "mehrotra_algorithm", "mu_strategy", "mu_oracle", "fixed_mu_oracle",
      "adaptive_mu_globalization", "alpha_for_y", "recalc_y", "accept_every_trial_step",
      "corrector_type", "warm_start_init_point", "expect_infeasible_problem", "start_with_resto",
      "evaluate_orig_obj_at_resto_trial", "linear_solver", "linear_system_scaling",
      "linear_scaling_on_demand", "hessian_approximation", "limited_memory_update_type",
      "limited_memory_initialization", "limited_memory_special_for_resto", "derivative_test",
      "derivative_test_print_all", "ma57_automatic_scaling", "ma77_order", "ma86_order",
      "ma86_scaling", "ma97_order", "ma97_scaling", "ma97_scaling1", "ma97_scaling2",
      "ma97_scaling3", "ma97_solve_blas3", "ma97_switch1", "ma97_switch2", "ma97_switch3",
      "pardiso_matching_strategy", "pardiso_order"};
  return names;
}

// Name -> range; an empty range means any value.
const std::map<std::string, std::optional<IntegerRange>>& integerOptions() {
  static const std::map<std::string, std::optional<IntegerRange>> table = [] {
    const std::pair<std::optional<IntegerRange>, std::vector<std::string>> groups[] = {
        {IntegerRange{0, 12}, {"print_level", "file_print_level"}},
        {IntegerRange{1, INT_MAX}, {"print_frequency_time"}},
        {IntegerRange{0, INT_MAX},
         {"max_iter", "acceptable_iter", "quality_function_max_section_steps", "max_soc",
          "watchdog_shortened_iter_trigger", "watchdog_trial_iter_max", "max_refinement_steps",
          "min_refinement_steps", "limited_memory_max_history", "ma77_maxstore",
          "pardiso_msglvl"}},
        {IntegerRange{1, INT_MAX},
         {"limited_memory_max_skipping", "ma57_block_size", "ma57_node_amalgamation",
          "ma77_buffer_lpage", "ma77_buffer_npage", "ma77_file_size", "ma77_nemin", "ma86_nemin",
          "ma97_nemin"}},
        {IntegerRange{-2, INT_MAX}, {"derivative_test_first_index"}},
        {IntegerRange{0, 5}, {"ma57_pivot_order"}},
        {IntegerRange{0, 1}, {"ma57_small_pivot_flag"}},
        {IntegerRange{-2, 3}, {"wsmp_ordering_option"}},
        {IntegerRange{0, 3}, {"wsmp_scaling"}},
        {std::nullopt,
         {"ma77_print_level", "ma86_print_level", "ma97_print_level",
          "pardiso_max_iterative_refinement_steps", "wsmp_num_threads"}}};
    std::map<std::string, std::optional<IntegerRange>> names;
    for (const auto& group : groups)
      for (const std::string& name : group.second)
        names.emplace(name, group.first);
    return names;
  }();
  return table;
}

const std::map<std::string, std::optional<NumericRange>>& numericOptions() {
  static const std::map<std::string, std::optional<NumericRange>> table = [] {
    const std::pair<std::optional<NumericRange>, std::vector<std::string>> groups[] = {
        {NumericRange{0.0, kInfinity},
         {"tol", "max_cpu_time", "dual_inf_tol", "constr_viol_tol", "compl_inf_tol",
          "acceptable_tol", "acceptable_dual_inf_tol", "acceptable_compl_inf_tol",
          "acceptable_obj_change_tol", "diverging_iterates_tol", "nlp_scaling_max_gradient",
          "bound_push", "slack_bound_push", "bound_mult_init_val", "constr_mult_init_max",
          "mu_init", "mu_max_fact", "mu_max", "mu_min", "mu_target", "barrier_tol_factor",
          "recalc_y_feas_tol", "warm_start_bound_push", "warm_start_slack_bound_push",
          "warm_start_mult_bound_push", "expect_infeasible_problem_ytol",
          "max_hessian_perturbation", "first_hessian_perturbation", "limited_memory_init_val",
          // Both spellings: the misspelt one has been accepted before.
          "limited_meory_init_val_min", "limited_memory_init_val_min",
          "derivative_test_perturbation", "derivative_test_tol"}},
        {NumericRange{kZeroIncluded, kInfinity},
         {"acceptable_constr_viol_tol", "nlp_scaling_min_value", "bound_relax_factor",
          "alpha_for_y_tol", "expect_infeasible_problem_ctol",
          "soft_resto_pderror_reduction_factor", "bound_mult_reset_threshold",
          "constr_mult_reset_threshold", "min_hessian_perturbation",
          "jacobian_regularization_value", "point_perturbation_radius", "ma77_small",
          "ma77_static", "ma86_small", "ma86_static", "ma97_small"}},
        {NumericRange{0.0, 0.5},
         {"bound_frac", "slack_bound_frac", "warm_start_bound_frac",
          "warm_start_slack_bound_frac"}},
        {NumericRange{0.0, 1.0},
         {"mu_linear_decrease_factor", "alpha_red_factor", "perturb_dec_fact", "ma27_pivtol",
          "ma27_pivtolmax", "ma57_pivtol", "ma57_pivtolmax", "wsmp_pivtol", "wsmp_pivtolmax",
          "wsmp_singularity_threshold"}},
        {NumericRange{1.0, 2.0}, {"mu_superlinear_decrease_power"}},
        {NumericRange{kZeroIncluded, 1.0}, {"required_infeasibility_reduction"}},
        {NumericRange{1.0, kInfinity},
         {"perturb_inc_fact_first", "perturb_inc_fact", "ma27_liw_init_factor",
          "ma27_la_init_factor", "ma27_meminc_factor", "ma57_pre_alloc"}},
        {NumericRange{kZeroIncluded, 0.5},
         {"ma77_u", "ma77_umax", "ma86_u", "ma86_max", "ma97_u", "ma97_max"}},
        {std::nullopt,
         {"obj_scaling_factor", "nlp_lower_bound_inf", "nlp_upper_bound_inf",
          "warm_start_mult_init_max"}}};
    std::map<std::string, std::optional<NumericRange>> names;
    for (const auto& group : groups)
      for (const std::string& name : group.second)
        names.emplace(name, group.first);
    return names;
  }();
  return table;
}

// clang-format on

// The whole text as a number of the option's kind, read by the readers
// every option of the library uses (blanks around the number allowed,
// nothing else): an integer that fits an int, a finite double. Empty when the
// text is no such number.
template <class Number>
std::optional<Number> wholeNumber(const std::string& text);

template <>
std::optional<int> wholeNumber<int>(const std::string& text) {
  const std::optional<long long> value = parseWholeInteger(text);
  if (!value || *value < INT_MIN || *value > INT_MAX)
    return std::nullopt;
  return static_cast<int>(*value);
}

template <>
std::optional<double> wholeNumber<double>(const std::string& text) {
  return parseFiniteNumber(text);
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// The refusal of a text that is no number of its option's kind: read from
// the front, "1,0e-8" would run as 1 and "1e3" as 1.
template <class Number>
[[noreturn]] void refuseOptionText(const std::string& name, const std::string& value) {
  throw std::invalid_argument(std::string(std::is_same<Number, int>::value
                                              ? "Invalid integer value "
                                              : "Invalid floating-point value ") +
                              quoted(value) + " for IPOPT option " + quoted(name));
}

// Default stream formatting: six significant digits, "inf" for infinity.
template <class Number>
std::string formatNumber(Number value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << value;
  return stream.str();
}

// True with `out` set when `name` is in `table` and `value` is a whole
// number of the table's kind inside the option's range. A text that is no
// such number is refused; a number out of range is reported (and raises).
template <class Number, class Range>
bool checkTableOption(const std::map<std::string, std::optional<Range>>& table,
                      const std::string& name, const std::string& value, Number& out,
                      Logger& logger) {
  const auto found = table.find(name);
  if (found == table.end())
    return false;
  const std::optional<Number> number = wholeNumber<Number>(value);
  if (!number)
    refuseOptionText<Number>(name, value);
  const std::optional<Range>& range = found->second;
  if (range && !range->contains(*number))
    reportOptionOutOfBounds(name, formatNumber(*number), logger, formatNumber(range->lower),
                            formatNumber(range->upper));
  out = *number;
  return true;
}

// The runtime takes names and values as C strings, which end at the first
// NUL: "adaptive\0x" would run as "adaptive", and a name as the option it
// begins with.
void refuseNulCharacters(const OptionTexts& texts) {
  const char* const reason = ": it holds a NUL character, after which IPOPT would read nothing.";
  for (const auto& entry : texts.byKey) {
    const OptionText& option = entry.second;
    if (option.writtenName.find('\0') != std::string::npos) {
      throw std::invalid_argument("Invalid IPOPT option name " +
                                  quoted(visibleText(option.writtenName)) + reason);
    }
    if (option.writtenValue.find('\0') != std::string::npos) {
      throw std::invalid_argument("Invalid value " + quoted(visibleText(option.writtenValue)) +
                                  " for IPOPT option " + quoted(option.writtenName) + reason);
    }
  }
}

// Refuses, before any option reaches the runtime, a name or value holding a
// NUL character, a map in which two names are one option once the blanks
// around them are gone, and a text that is no number of its option's kind;
// the runtime would otherwise start from half of the user's options.
void requireReadableOptions(const OptionTexts& texts) {
  refuseNulCharacters(texts);
  if (texts.clash) {
    throw std::invalid_argument("IPOPT options " + quoted(texts.clash->first) + " and " +
                                quoted(texts.clash->second) +
                                " name the same option; give it once.");
  }
  // The tables in the order addOption consults them.
  for (const auto& [name, option] : texts.byKey) {
    if (isIpoptStringOption(name))
      continue;
    if (integerOptions().count(name) > 0) {
      if (!wholeNumber<int>(option.value))
        refuseOptionText<int>(name, option.writtenValue);
    } else if (numericOptions().count(name) > 0 && !wholeNumber<double>(option.value)) {
      refuseOptionText<double>(name, option.writtenValue);
    }
  }
}

// One option to the sink as the tables classify it; false when the runtime
// rejected it.
bool addOption(const IpoptOptionSink& sink, const std::string& name, const std::string& value,
               Logger& logger) {
  if (isIpoptStringOption(name))
    return sink.addString(name, value);
  int integer = 0;
  if (checkIpoptIntegerOption(name, value, integer, logger))
    return sink.addInteger(name, integer);
  double number = 0.0;
  if (checkIpoptNumericOption(name, value, number, logger))
    return sink.addNumber(name, number);
  logger.print(kOptionChannel, kProgressLevel,
               "\nunrecognized option or not convertible value, try to set it as string option\n");
  return sink.addString(name, value);
}

}  // namespace

void setIpoptOptions(const IpoptOptionSink& sink, const std::map<std::string, std::string>& options,
                     Logger& logger) {
  const OptionTexts texts = readOptionTexts(options);
  requireReadableOptions(texts);
  for (const auto& [name, option] : texts.byKey) {
    const std::string& value = option.value;
    try {
      if (!addOption(sink, name, value, logger))
        logger.print(kOptionChannel, kErrorLevel,
                     "IPOPT rejected option '" + name + "' with value '" + value + "'.\n");
    } catch (const WrongOptionValueException&) {
      // Reported where it was found.
    } catch (...) {
      logger.print(kOptionChannel, kProgressLevel,
                   "unknown exception thrown while setting options for IPOPT\n");
    }
  }
}

bool isIpoptStringOption(const std::string& name) {
  return stringOptions().count(name) > 0;
}

bool checkIpoptIntegerOption(const std::string& name, const std::string& value, int& out,
                             Logger& logger) {
  return checkTableOption(integerOptions(), name, value, out, logger);
}

bool checkIpoptNumericOption(const std::string& name, const std::string& value, double& out,
                             Logger& logger) {
  return checkTableOption(numericOptions(), name, value, out, logger);
}

void reportOptionOutOfBounds(const std::string& name, const std::string& value, Logger& logger,
                             const std::string& lower, const std::string& upper) {
  logger.print(kOptionChannel, kErrorLevel,
               "Value out of bound for option " + name + "\n" + "Value " + value +
                   " did not fit bounds [" + lower + "," + upper + "]\n");
  throw WrongOptionValueException();
}
