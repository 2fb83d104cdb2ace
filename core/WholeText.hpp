// Texts whole or not at all: the text of a string stream, and a text written
// by a function into one string of its exact length.
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <streambuf>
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

namespace whole_text {

// Counts the characters written to it and keeps none.
class CountingBuffer : public std::streambuf {
 public:
  std::size_t count() const { return written; }

 protected:
  std::streamsize xsputn(const char*, std::streamsize length) override {
    written += static_cast<std::size_t>(length);
    return length;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++written;
    return traits_type::not_eof(c);
  }

 private:
  std::size_t written = 0;
};

// Appends the characters written to it to `text`, whose capacity the
// caller has reserved. Should it need more after all, the string grows
// (or its stream fails when it cannot).
class AppendingBuffer : public std::streambuf {
 public:
  explicit AppendingBuffer(std::string& text) : text(text) {}

 protected:
  std::streamsize xsputn(const char* characters, std::streamsize length) override {
    text.append(characters, static_cast<std::size_t>(length));
    return length;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }

 private:
  std::string& text;
};

}  // namespace whole_text

// The text that `write(std::ostream&)` writes, held once: `write` runs twice,
// first into a stream that only counts the characters, then into one string
// of exactly that length, so the text is never grown, copied or held twice
// (a report of a record at the limits of a call is gigabytes). What `write`
// raises (an enum value outside its enum, memory that runs out) goes to the
// caller and leaves no text behind; a stream that failed (its text could
// not be held) raises notHeldWhole(whose): a text that broke off is never
// returned. Each pass writes into a stream of the default format state.
template <class Write>
std::string textOfExactLength(Write&& write, const std::string& whose) {
  // 1. Its length, from a pass that keeps nothing; what the writer raises,
  //    it raises before any text is held.
  whole_text::CountingBuffer counter;
  std::ostream counting(&counter);
  write(counting);
  if (!counting) throw notHeldWhole(whose);
  // 2. The text, into one block of that length.
  std::string text;
  text.reserve(counter.count());
  whole_text::AppendingBuffer appender(text);
  std::ostream appending(&appender);
  write(appending);
  if (!appending) throw notHeldWhole(whose);
  return text;
}
