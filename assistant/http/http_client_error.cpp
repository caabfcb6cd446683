/*
 * Builds the log text of a client error: the stage's phrase, then the timeout mark, then any
 * detail.
 */
#include "assistant/http/http_client_error.hpp"

#include <string_view>

namespace tarvo::assistant {

std::string HttpClientError::to_string() const {
  std::string_view what;
  switch (kind) {
    case HttpErrorKind::kBuild: what = "builder error"; break;
    case HttpErrorKind::kRequest: what = "error sending request"; break;
    case HttpErrorKind::kBody: what = "error reading a response body"; break;
    case HttpErrorKind::kDecode: what = "error decoding response body"; break;
  }
  std::string text(what);
  // A body error that timed out with detail "x" reads "error reading a response body (timed out):
  // x".
  if (timeout) text += " (timed out)";
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

}  // namespace tarvo::assistant
