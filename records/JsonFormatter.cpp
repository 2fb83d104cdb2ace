#include "records/JsonFormatter.hpp"

#include <streambuf>
#include <string>

#include "core/WholeText.hpp"

namespace {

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

// The whole document, or an exception: a document that broke off is never
// logged.
template <typename Record>
std::string documentText(void (*writeDocument)(std::ostream&, const Record&),
                         const Record& record) {
  const char* const whose = "the document's text";
  // 1. Its length, from a pass that keeps nothing; what the writer raises,
  //    it raises before any text is held.
  CountingBuffer counter;
  std::ostream counting(&counter);
  writeDocument(counting, record);
  if (!counting) throw notHeldWhole(whose);
  // 2. The text, into one block of that length.
  std::string text;
  text.reserve(counter.count());
  AppendingBuffer appender(text);
  std::ostream appending(&appender);
  writeDocument(appending, record);
  if (!appending) throw notHeldWhole(whose);
  return text;
}

}  // namespace

void JsonFormatter::format() {
  stream << documentText(writeDocument, output);
}

std::string JsonFormatter::toString() {
  return documentText(writeDocument, output);
}

void JsonInputFormatter::format() {
  stream << documentText(writeDocument, input);
}

std::string JsonInputFormatter::toString() {
  return documentText(writeDocument, input);
}
