// The result (logger channel 7) and the input (channel 5) as JSON documents.
//
// The formatters read their record where it is (HeldRecord.hpp: a record
// they are built over must outlive them, a temporary they take over) and
// hold the writer of the document, a function that writes the whole
// document to a stream. A channel takes a document as one message, so its
// text is held once, in one string: the writer runs twice, first only
// counting the characters, then writing them into a string of exactly that
// length, so the text is never grown, copied or held twice (a document of a
// record at the limits of a call is gigabytes). Every call of toString
// returns the whole document once. A writer that throws (an enum value outside its enum, memory
// that runs out) leaves no text behind; the exception goes to the caller of
// toString. So does a document whose stream failed (its text could not be
// held): a document that broke off is never handed on.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "records/HeldRecord.hpp"
#include "tevo/OutputFormatter.hpp"
#include "tevo/UserInput.hpp"
#include "tevo/UserOutput.hpp"

// Writes a result document to the stream.
using OutputDocumentWriter = void (*)(std::ostream& stream, const UserOutput::Output& output);
// Writes an input document to the stream.
using InputDocumentWriter = void (*)(std::ostream& stream, const UserInput::Input& input);

class JsonFormatter : public OutputFormatter {
 public:
  // `output` must outlive the formatter.
  JsonFormatter(const UserOutput::Output& output, OutputDocumentWriter writeDocument)
      : output(output), writeDocument(writeDocument) {}
  JsonFormatter(UserOutput::Output&& output, OutputDocumentWriter writeDocument)
      : output(std::move(output)), writeDocument(writeDocument) {}
  void format() override;
  // The document, held once (see above).
  std::string toString() override;

 private:
  HeldRecord<UserOutput::Output> output;
  OutputDocumentWriter writeDocument;
};

class JsonInputFormatter : public OutputFormatter {
 public:
  // `input` must outlive the formatter.
  JsonInputFormatter(const UserInput::Input& input, InputDocumentWriter writeDocument)
      : input(input), writeDocument(writeDocument) {}
  JsonInputFormatter(UserInput::Input&& input, InputDocumentWriter writeDocument)
      : input(std::move(input)), writeDocument(writeDocument) {}
  void format() override;
  std::string toString() override;

 private:
  HeldRecord<UserInput::Input> input;
  InputDocumentWriter writeDocument;
};
