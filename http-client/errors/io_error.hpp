#pragma once

// An input/output failure with a standard kind, as the transport and the
// file reads of the client report it: either an operating-system error
// (errno) or the client's own text, optionally wrapping a further error.

#include "http-client/errors/error_object.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tarvo::http_client {

enum class IoErrorKind { NotFound, PermissionDenied, InvalidData, InvalidInput, TimedOut, UnexpectedEof, Other };

std::string_view io_error_kind_name(IoErrorKind kind);

class IoError final : public ErrorObject {
 public:
  static IoError from_errno(int error_number);
  static IoError custom(IoErrorKind kind, std::string text);
  // Kind `kind` around `inner`: its message is the inner error's message.
  static IoError wrapping(IoErrorKind kind, std::shared_ptr<const ErrorObject> inner);

  IoErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }

  std::string message() const override;
  std::string debug() const override;
  // The wrapped error's own cause: an I/O error that wraps is transparent.
  const ErrorObject* cause() const override;

 private:
  IoErrorKind kind_ = IoErrorKind::Other;
  std::optional<int> os_code_;
  std::string text_;
  std::shared_ptr<const ErrorObject> inner_;
};

}  // namespace tarvo::http_client
