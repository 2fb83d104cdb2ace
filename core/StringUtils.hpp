// String helpers of the option readers (trimming, case, whole numbers and
// option maps read name by name) and of messages.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

// Lower-cases ASCII letters; every other byte stays.
void toLowerCase(std::string& s);

// Removes the leading and trailing runs of space, tab, line feed, vertical
// tab, form feed and carriage return.
void trimWhitespace(std::string& s);

// `text` for a message: each NUL character written as the two characters
// \0, which a reader would otherwise not see, or see the message end at.
std::string visibleText(const std::string& text);

// Stage `index` (from 0) of a chain as the messages of a call name it,
// counted as a user counts them, with the field of the input: "stage 2
// (stages[1])".
std::string stageLabel(std::size_t index);

// The number that a whole option text gives, as the classic locale writes
// it: blanks around it and one leading '+' are allowed, nothing else. Empty
// when the text is no such number (a decimal comma, a hexadecimal number,
// anything after the number), when the number is beyond the range of a
// double (1e400, and 1e-400, which would otherwise be read as 0), or when it
// is not finite ("nan", "inf").
std::optional<double> parseFiniteNumber(std::string text);

// The integer that a whole option text gives: decimal digits with one
// leading '+' or '-', blanks around them allowed, nothing else. Empty when
// the text is no such integer ("1e3", "2.0", "12x") or the integer is beyond
// the range of a long long; the caller checks the range its option allows.
std::optional<long long> parseWholeInteger(std::string text);

// One entry of an options map as its consumer reads it: the name and the
// value as the host wrote them (for messages), and the value without its
// surrounding blanks (for reading).
struct OptionText {
  std::string writtenName;
  std::string writtenValue;
  std::string value;
};

// The entries of an options map keyed by the option each one names.
struct OptionTexts {
  std::map<std::string, OptionText> byKey;
  // The first two names (as written, in map order) that name one option;
  // empty when every option is named once. A consumer refuses such a map:
  // taking either value would drop the other without a word.
  std::optional<std::pair<std::string, std::string>> clash;
};

// Reads `options` for a consumer: each name with its surrounding blanks
// removed, then passed through `key` when one is given (a consumer that
// compares names loosely), names the option; each value loses its
// surrounding blanks.
OptionTexts readOptionTexts(const std::map<std::string, std::string>& options,
                            std::string (*key)(const std::string& trimmedName) = nullptr);
