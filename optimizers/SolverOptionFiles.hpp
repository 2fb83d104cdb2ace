#pragma once

// Option files of the SNOPT and NPSOL adapters: reading a solver's option
// file into clean lines, splitting each line into an option name and a value
// against a table of the names the adapter knows and the value kinds each
// admits, checking the run's own options against the same table, merging
// the two sources, and writing the NPSOL options file.
//
// The checks only warn, on standard output: every option, known or not,
// valid or not, reaches the solver, which applies its own rules.
//
// Option file format: a "Begin" line, one option per line, an "End" line.
// Lines are trimmed and lower-cased, blank lines dropped, then the first and
// the last remaining lines are dropped whatever they hold; a word containing
// "*" starts a comment that runs to the end of the line.

#include <map>
#include <string>
#include <utility>
#include <vector>

// The kinds of an option value: one kind per value text (classifyOptionValue)
// and, in a kind table, the kinds an option admits. A class around the
// enumeration rather than the enumeration itself: the compiler gives
// enumerations no visibility of their own, so the standard containers of
// one would be exported from the shared library; a class keeps them hidden.
class OptionValueKind {
 public:
  enum Value : int {
    INTEGER = 0,
    REAL = 1,
    STRING = 2,
    NON_NEGATIVE_INTEGER = 3,
    NON_NEGATIVE_REAL = 4,
    NO_VALUE = 5
  };
  constexpr OptionValueKind(Value value = NO_VALUE) : value(value) {}
  constexpr operator Value() const { return value; }

 private:
  Value value;
};

// Option name -> the kinds it admits. Names are lower case with single
// blanks between words, as the readers produce them.
using OptionKindTable = std::map<std::string, std::vector<OptionValueKind>>;
// Option name -> value text, in byte order of the names.
using OptionMap = std::map<std::string, std::string>;

// The folder of the solvers' option files, below the working directory.
extern const char* const kSolverInputFolder;

// Whether `admitted` admits a value of kind `kind`: when it lists it, or
// lists INTEGER for a NON_NEGATIVE_INTEGER or REAL for a NON_NEGATIVE_REAL.
// Nothing else widens: INTEGER takes no fractional number, REAL no whole one.
bool admitsOptionValue(const std::vector<OptionValueKind>& admitted, OptionValueKind kind);

// The option lines of the file at `path`, cleaned as described above. A file
// that cannot be opened gives no lines; so does one of fewer than three
// non-empty lines.
std::vector<std::string> readOptionFileLines(const char* path);

// Each line's name is the longest table key found anywhere in it (the first
// in key order among equally long ones), its value the rest of the line after
// as many characters as the name has, trimmed. A line without a key is kept
// whole under the empty name. Writes "warning: invalid Option <line>" for a
// line without a key and "warning: invalid Option Input '<value>' for option
// <name>" for a value of a kind the name does not admit. A later line of the
// same name replaces an earlier one.
OptionMap parseOptionFile(const OptionKindTable& table, const std::vector<std::string>& lines);

// The run's options with their names normalised (words joined by single
// blanks, lower case) and their values without the blanks around them.
// Writes "warning: invalid option
// <name>" for a name not in the table and "warning: invalid option input
// '<value>' for option '<name>'" for a value the name does not admit (an
// unknown name draws both).
OptionMap validateOptions(const OptionKindTable& table, const OptionMap& options);

// The kind of a value text and the number it reads (0.0 for STRING and
// NO_VALUE): empty text NO_VALUE; not wholly a number STRING; a whole number
// NON_NEGATIVE_INTEGER or INTEGER by its sign; any other number (also inf
// and nan) NON_NEGATIVE_REAL or REAL (nan counts as negative).
std::pair<OptionValueKind, double> classifyOptionValue(const std::string& value);

// base[name] = value for every override; then "minimize" goes when base
// holds "maximize".
void mergeOptions(OptionMap& base, const OptionMap& overrides);

// Raises std::invalid_argument for a run option whose name or value holds
// a NUL character, naming `solver`: the library takes option texts as C
// strings (SNOPT's option lines, NPSOL's options file read line by line),
// and would read a name or value only up to it.
void refuseNulCharacters(const char* solver, const OptionMap& options);

// Writes the NPSOL options file: "Begin", three comment lines, one
// line "  <name>\t<value>" per option in the map's order, "End". Raises
// std::invalid_argument, before the file is touched, for a name or value
// holding a line break (it would add option lines of its own), and
// std::filesystem::filesystem_error when the file cannot be created or
// written, so that a stale file at that path is never taken for this run's
// options.
void writeNpsolSpecFile(const char* path, const OptionMap& options);

// The options of one adapter, assembled as both option-file adapters do:
// creates kSolverInputFolder (with missing parents); without the file at
// `optionFile`, the defaults with the checked run options merged over them;
// with it, the file's options, with the checked run options merged over them
// when there are any. File-system failures of creating the folder or of
// asking whether the file exists raise std::filesystem::filesystem_error.
OptionMap assembleSolverOptions(const OptionKindTable& table, const char* optionFile,
                                const OptionMap& defaults, const OptionMap& runOptions);
