// The text of a string stream, whole or not at all.
#pragma once

#include <stdexcept>
#include <string>

// What is raised for a text that could not be held in memory as a whole:
// std::runtime_error "<whose> could not be held in memory as a whole; no
// part of it is written".
inline std::runtime_error notHeldWhole(const std::string& whose) {
  return std::runtime_error(whose +
                            " could not be held in memory as a whole; no part of it is written");
}

// The text `stream` holds, when everything written to it arrived. A string
// stream fails only when its text cannot grow any further (memory), and
// the text it holds then breaks off somewhere; that text is never returned:
// notHeldWhole(whose) is raised instead.
template <class StringStream>
std::string wholeText(const StringStream& stream, const std::string& whose) {
  if (!stream) throw notHeldWhole(whose);
  return stream.str();
}
