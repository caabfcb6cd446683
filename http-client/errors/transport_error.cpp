/*
 * Describes a failed exchange and classifies it by walking its causes. message() stays short and
 * leaves the detail to the chain, while debug() prints the source recursively. is_connect() and
 * is_timeout() recognise links by their dynamic type, so the concrete class of a source matters as
 * well as its text.
 */
#include "http-client/errors/transport_error.hpp"

#include "common/text/quoted_text.hpp"
#include "http-client/errors/io_error.hpp"
#include "http-client/errors/text_error.hpp"

#include <fmt/format.h>

namespace tarvo::http_client {
namespace {

std::string_view kind_name(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::Builder: return "Builder";
    case TransportErrorKind::Connect: return "Connect";
    case TransportErrorKind::Timeout: return "Timeout";
    case TransportErrorKind::Request: return "Request";
    case TransportErrorKind::Body: return "Body";
    case TransportErrorKind::Redirect: break;
  }
  return "Redirect";
}

}  // namespace

std::string TextError::debug() const {
  std::string out = fmt::format("{}({})", debug_name_, common::quoted_text(text_));
  // Recurses down the chain, as in A("x") caused by B("y").
  if (cause_) out += fmt::format(" caused by {}", cause_->debug());
  return out;
}

TransportError TransportError::builder(std::string detail, std::optional<std::string> url) {
  // The detail becomes an InvalidInput I/O error behind the fixed text "builder error", so it is
  // read through cause() and not through message().
  return TransportError(TransportErrorKind::Builder, std::move(url),
                        std::make_shared<IoError>(IoError::custom(IoErrorKind::InvalidInput, std::move(detail))));
}

bool TransportError::is_connect() const {
  for (const ErrorObject* link = cause(); link != nullptr; link = link->cause()) {
    // Needs both a TextError and exactly kConnectLinkText; kind_ is not consulted, so rewording
    // that link changes the result.
    if (dynamic_cast<const TextError*>(link) != nullptr && link->message() == kConnectLinkText) return true;
  }
  return false;
}

bool TransportError::is_timeout() const {
  if (kind_ == TransportErrorKind::Timeout) return true;
  for (const ErrorObject* link = cause(); link != nullptr; link = link->cause()) {
    const auto* io = dynamic_cast<const IoError*>(link);
    // A source from from_errno(ETIMEDOUT) makes this true even if kind_ is Connect.
    if (io != nullptr && io->kind() == IoErrorKind::TimedOut) return true;
  }
  return false;
}

std::string TransportError::message() const {
  std::string text;
  switch (kind_) {
    case TransportErrorKind::Builder: text = "builder error"; break;
    case TransportErrorKind::Body: text = "error reading response body"; break;
    case TransportErrorKind::Redirect: text = "error following redirect"; break;
    // These three share one text; kind() or debug() tells them apart.
    case TransportErrorKind::Connect:
    case TransportErrorKind::Timeout:
    case TransportErrorKind::Request: text = "error sending request"; break;
  }
  if (url_) text += fmt::format(" for url ({})", *url_);
  return text;
}

std::string TransportError::debug() const {
  std::string out = fmt::format("TransportError {{ kind: {}", kind_name(kind_));
  if (url_) out += fmt::format(", url: {}", common::quoted_text(*url_));
  if (source_) out += fmt::format(", source: {}", source_->debug());
  return out + " }";
}

}  // namespace tarvo::http_client
