/*
 * Builds I/O errors from an errno value, a text or another error, and lets callers walk a chain of
 * causes. Each factory fills one of os_code_, text_ and inner_, and the reading methods test them
 * in a fixed order, with the errno first and the text last.
 */
#include "http-client/errors/io_error.hpp"

#include "common/os_error.hpp"
#include "common/text/quoted_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tarvo::http_client {

std::vector<std::string> cause_messages(const ErrorObject& error) {
  std::vector<std::string> out;
  // Starts at the cause, so the message of `error` itself is left out: a chain A, B, C yields B
  // and C for A. The links are only borrowed, but the result holds its own strings.
  for (const ErrorObject* link = error.cause(); link != nullptr; link = link->cause()) out.push_back(link->message());
  return out;
}

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::Other: break;
  }
  return "Other";
}

IoError IoError::from_errno(int error_number) {
  IoError error;
  // The number is kept even when the kind is Other, so the message can still tell such errors
  // apart.
  error.os_code_ = error_number;
  switch (error_number) {
    case ENOENT: error.kind_ = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: error.kind_ = IoErrorKind::PermissionDenied; break;
    case ETIMEDOUT: error.kind_ = IoErrorKind::TimedOut; break;
    default: error.kind_ = IoErrorKind::Other; break;
  }
  return error;
}

IoError IoError::custom(IoErrorKind kind, std::string text) {
  IoError error;
  error.kind_ = kind;
  error.text_ = std::move(text);
  return error;
}

IoError IoError::wrapping(IoErrorKind kind, std::shared_ptr<const ErrorObject> inner) {
  IoError error;
  error.kind_ = kind;
  error.inner_ = std::move(inner);
  return error;
}

std::string IoError::message() const {
  if (os_code_) return common::os_error_text(*os_code_);
  // A wrapper's own kind shows only through kind() and debug(); its message is wholly the inner
  // one's.
  if (inner_) return inner_->message();
  return text_;
}

std::string IoError::debug() const {
  if (os_code_) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, io_error_kind_name(kind_),
                       common::quoted_text(std::strerror(*os_code_)));
  }
  const std::string error = inner_ ? inner_->debug() : common::quoted_text(text_);
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind_), error);
}

// Skips the inner error, whose message this object already shows. A chain walk therefore never
// visits inner_ itself, and its kind goes unseen.
const ErrorObject* IoError::cause() const { return inner_ ? inner_->cause() : nullptr; }

}  // namespace tarvo::http_client
