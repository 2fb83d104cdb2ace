#pragma once

// The user's Ipopt options, checked against three tables of option names
// (string, integer with an inclusive range, numeric with an open range) and
// handed to the runtime as the kind the table gives. Names are compared
// exactly; the tables are consulted in the order string, integer, numeric.
//
// Names and values are read without the blanks around them. The value of
// an integer or numeric option must be wholly a number of that kind (an
// integer that fits an int, a finite double; blanks around it allowed):
// setIpoptOptions refuses any other text, a map in which two names are
// one option once their blanks are gone, and a name or value that holds a
// NUL character (the runtime would read it only up to there), with
// std::invalid_argument before any option reaches the runtime ("Invalid
// integer value '<value>' for IPOPT option '<name>'", "Invalid
// floating-point value ...", "IPOPT options '<a>' and '<b>' name the same
// option; give it once.", "Invalid value '<value>' for IPOPT option
// '<name>': it holds a NUL character, after which IPOPT would read
// nothing.", "Invalid IPOPT option name '<name>': it holds ..."), the value
// and the names quoted as the user wrote them, a NUL shown as \0.
//
// A value out of its range is reported on channel 2 (level 3) and skipped.
// A name in no table is passed as a string option, so that the runtime
// judges it and rejects what it does not know; a rejection is reported on
// channel 2. Apart from the refusals above nothing raises out of
// setIpoptOptions: an option the runtime rejects never stops a solve.

#include <exception>
#include <functional>
#include <map>
#include <string>

class Logger;

// Raised by reportOptionOutOfBounds after its report was written.
class WrongOptionValueException : public std::exception {};

// The three add calls of a runtime for one problem; each returns false when
// the runtime rejects the option.
struct IpoptOptionSink {
  std::function<bool(const std::string& name, const std::string& value)> addString;
  std::function<bool(const std::string& name, int value)> addInteger;
  std::function<bool(const std::string& name, double value)> addNumber;
};

// Every entry of `options`, in ascending name order, to `sink`.
void setIpoptOptions(const IpoptOptionSink& sink, const std::map<std::string, std::string>& options,
                     Logger& logger);

bool isIpoptStringOption(const std::string& name);

// True with `out` set when `name` is an integer option and `value` is
// wholly a decimal integer inside the option's range. A value out of range
// is reported and raises WrongOptionValueException; a text that is no such
// integer raises std::invalid_argument (the refusal above).
bool checkIpoptIntegerOption(const std::string& name, const std::string& value, int& out,
                             Logger& logger);

// The same for numeric options: wholly a finite number strictly inside the
// option's range.
bool checkIpoptNumericOption(const std::string& name, const std::string& value, double& out,
                             Logger& logger);

// Writes "Value out of bound for option <name>\nValue <value> did not fit
// bounds [<lower>,<upper>]\n" on channel 2 at level 3, then raises
// WrongOptionValueException.
[[noreturn]] void reportOptionOutOfBounds(const std::string& name, const std::string& value,
                                          Logger& logger, const std::string& lower,
                                          const std::string& upper);
