/*
 * Implements the option-file helpers shared by the SNOPT and NPSOL adapters. A file's lines are
 * read, cleaned and stripped of comments, then matched against a kind table to split out name and
 * value, and the run's options are normalised and checked against the same table.
 * classifyOptionValue gives each value the kind that admitsOptionValue tests, and
 * assembleSolverOptions ties these steps together. Every kind check only prints a warning and
 * keeps the option; raising is left to NUL characters, line breaks and file failures.
 */
#include "optimizers/SolverOptionFiles.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/StringUtils.hpp"

const char* const kSolverInputFolder = "input";

namespace {

// The words of `text`, split at white space.
std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word)
    words.push_back(word);
  return words;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty())
      joined += ' ';
    joined += word;
  }
  return joined;
}

// The words before the first one that contains "*", joined by single
// blanks; empty when the line starts with a comment.
std::string withoutComment(const std::string& line) {
  // Example: "major print level 5 * note" keeps "major print level 5"; a word such as "5*" also
  // starts the comment, so its digits go too.
  std::vector<std::string> words = splitWords(line);
  std::size_t kept = 0;
  while (kept < words.size() && words[kept].find('*') == std::string::npos)
    ++kept;
  words.resize(kept);
  return joinWords(words);
}

const std::vector<OptionValueKind>& admittedKinds(const OptionKindTable& table,
                                                  const std::string& name) {
  // A name missing from the table, the empty name included, admits no kind at all, so any value
  // under it draws the value warning.
  static const std::vector<OptionValueKind> none;
  const auto entry = table.find(name);
  return entry == table.end() ? none : entry->second;
}

std::filesystem::filesystem_error fileError(const char* operation, const std::string& path,
                                            int error) {
  return std::filesystem::filesystem_error(operation, path,
                                           std::error_code(error, std::generic_category()));
}

}  // namespace

bool admitsOptionValue(const std::vector<OptionValueKind>& admitted, OptionValueKind kind) {
  for (OptionValueKind k : admitted) {
    if (k == kind ||
        (k == OptionValueKind::INTEGER && kind == OptionValueKind::NON_NEGATIVE_INTEGER) ||
        (k == OptionValueKind::REAL && kind == OptionValueKind::NON_NEGATIVE_REAL))
      return true;
  }
  return false;
}

std::vector<std::string> readOptionFileLines(const char* path) {
  // A file that fails to open ends the loop at once and gives no lines.
  std::ifstream file(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    trimWhitespace(line);
    toLowerCase(line);
    if (!line.empty())
      lines.push_back(line);
  }
  // The first and the last line frame the options ("Begin" and "End").
  std::vector<std::string> options;
  // With fewer than two cleaned lines nothing lies inside the frame; with exactly two, the loop
  // below runs zero times.
  if (lines.size() < 2)
    return options;
  for (std::size_t k = 1; k + 1 < lines.size(); ++k) {
    const std::string option = withoutComment(lines[k]);
    if (!option.empty())
      options.push_back(option);
  }
  return options;
}

OptionMap parseOptionFile(const OptionKindTable& table, const std::vector<std::string>& lines) {
  OptionMap options;
  for (const std::string& line : lines) {
    // 1. The longest key anywhere in the line; the first among equals.
    std::string name;
    // The strict comparison keeps the first key in the table's order among equally long ones; a
    // key may match anywhere in the line, even inside another word.
    for (const auto& entry : table) {
      if (entry.first.size() > name.size() && line.find(entry.first) != std::string::npos)
        name = entry.first;
    }
    if (name.empty())
      std::cout << "warning: invalid Option " << line << std::endl;
    // 2. The value: what follows as many characters as the name has.
    std::string value = line.size() > name.size() ? line.substr(name.size()) : std::string();
    trimWhitespace(value);
    if (!admitsOptionValue(admittedKinds(table, name), classifyOptionValue(value).first))
      std::cout << "warning: invalid Option Input '" << value << "' for option " << name << "\n";
    options[name] = value;
  }
  return options;
}

OptionMap validateOptions(const OptionKindTable& table, const OptionMap& options) {
  OptionMap validated;
  for (const auto& option : options) {
    // Blank runs collapse and case folds, so "Major  Print Level" and "major print level" land on
    // one name; when both are given, the later one in byte order, the lower-case one, wins at the
    // assignment below.
    std::string name = joinWords(splitWords(option.first));
    toLowerCase(name);
    trimWhitespace(name);
    if (table.find(name) == table.end())
      std::cout << "warning: invalid option " << name << std::endl;
    // The value reaches the solver without the blanks around it; the
    // warning quotes it as written.
    std::string value = option.second;
    trimWhitespace(value);
    if (!admitsOptionValue(admittedKinds(table, name), classifyOptionValue(value).first))
      std::cout << "warning: invalid option input '" << option.second << "' for option '" << name
                << "'" << std::endl;
    validated[name] = value;
  }
  return validated;
}

std::pair<OptionValueKind, double> classifyOptionValue(const std::string& value) {
  if (value.empty())
    return {OptionValueKind::NO_VALUE, 0.0};
  const char* begin = value.c_str();
  char* end = nullptr;
  // strtod also reads inf, nan and hexadecimal forms; trailing text such as "5 x" leaves end short
  // of the terminator and makes the value STRING.
  const double x = std::strtod(begin, &end);
  if (end == begin || *end != '\0')
    return {OptionValueKind::STRING, 0.0};
  // fmod of an infinity or a NaN is a NaN: such a value is no whole number.
  if (std::fmod(x, 1.0) == 0.0)
    return {x >= 0 ? OptionValueKind::NON_NEGATIVE_INTEGER : OptionValueKind::INTEGER, x};
  return {x >= 0 ? OptionValueKind::NON_NEGATIVE_REAL : OptionValueKind::REAL, x};
}

void mergeOptions(OptionMap& base, const OptionMap& overrides) {
  for (const auto& option : overrides)
    base[option.first] = option.second;
  // This runs after every merge, whichever source brought the pair: a file "maximize" with a run
  // "minimize" keeps only maximize.
  if (base.count("maximize") != 0)
    base.erase("minimize");
}

void refuseNulCharacters(const char* solver, const OptionMap& options) {
  const std::string reason =
      "': it holds a NUL character, after which " + std::string(solver) + " would read nothing.";
  for (const auto& option : options) {
    if (option.first.find('\0') != std::string::npos)
      throw std::invalid_argument("Invalid " + std::string(solver) + " option name '" +
                                  visibleText(option.first) + reason);
    if (option.second.find('\0') != std::string::npos)
      throw std::invalid_argument("Invalid value '" + visibleText(option.second) + "' for " +
                                  solver + " option '" + option.first + reason);
  }
}

void writeNpsolSpecFile(const char* path, const OptionMap& options) {
  // The library reads the file line by line: a line break inside a name or
  // a value would smuggle in option lines of its own.
  for (const auto& option : options) {
    if (option.first.find_first_of("\r\n") != std::string::npos ||
        option.second.find_first_of("\r\n") != std::string::npos)
      throw std::invalid_argument("NPSOL option '" + visibleText(option.first) +
                                  "' has a line break in its name or value");
  }
  // errno is cleared so that an earlier value is not reported; EIO is used when the stream failed
  // without setting it.
  errno = 0;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file)
    throw fileError("create NPSOL options file", path, errno != 0 ? errno : EIO);
  file << "Begin\n"
       << "* This file includes the optimizer options set in the '.config'-file\n"
       << "* and options that might have been added in UserInput.\n"
       << "* If there was no '.config'-file, standard options were added.\n";
  for (const auto& option : options)
    file << "  " << option.first << '\t' << option.second << '\n';
  file << "End\n";
  // Closing before the check makes a failed flush of the buffered lines show up as a write error.
  file.close();
  if (!file)
    throw fileError("write NPSOL options file", path, errno != 0 ? errno : EIO);
}

OptionMap assembleSolverOptions(const OptionKindTable& table, const char* optionFile,
                                const OptionMap& defaults, const OptionMap& runOptions) {
  // The folder is created even when optionFile lies elsewhere, and before the file's existence is
  // tested.
  std::filesystem::create_directories(kSolverInputFolder);
  if (!std::filesystem::exists(optionFile)) {
    OptionMap options = defaults;
    mergeOptions(options, validateOptions(table, runOptions));
    return options;
  }
  // With a file present, the defaults are not used at all.
  OptionMap options = parseOptionFile(table, readOptionFileLines(optionFile));
  // Skipping an empty run set also skips mergeOptions, so a file holding both minimize and
  // maximize keeps both.
  if (!runOptions.empty())
    mergeOptions(options, validateOptions(table, runOptions));
  return options;
}
