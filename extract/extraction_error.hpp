#pragma once

// The error of document extraction: a file that cannot be read, an archive
// that cannot be read, a document that cannot be parsed, or a reading
// given up at its deadline.

#include <string>

namespace tarvo::extract {

struct ExtractionError {
  enum class Kind {
    // The system's own message for an input/output failure.
    Io,
    // The ZIP archive reader's message.
    Zip,
    // What could not be parsed.
    Parse,
    // The reading passed the thread's extraction deadline and was given up.
    Deadline,
  };
  Kind kind = Kind::Io;
  std::string detail;

  static ExtractionError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static ExtractionError zip(std::string message) { return {Kind::Zip, std::move(message)}; }
  static ExtractionError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static ExtractionError deadline() { return {Kind::Deadline, "extraction passed its deadline"}; }

  // The text shown for the failure: the Io and Deadline messages unchanged, "zip error: "
  // or "document parse error: " before the others.
  std::string message() const;
};

}  // namespace tarvo::extract
