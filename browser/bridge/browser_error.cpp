/*
 * Composes an error's text from its kind and the detail or JSON value stored with it, anew at each
 * message() call.
 */
#include "browser/bridge/browser_error.hpp"

#include "common/json/json_writer.hpp"

namespace tarvo::browser {

BrowserError BrowserError::remote_data(nlohmann::json value) {
  // The detail stays empty: message() writes this kind from data_ alone.
  BrowserError error(Kind::remote_data, {});
  error.data_ = std::move(value);
  return error;
}

std::string BrowserError::message() const {
  switch (kind_) {
    case Kind::extension_unavailable:
      return "Tarvo browser extension is unavailable; connect your browser in Settings → Connections";
    case Kind::timeout: return "browser operation timed out: " + detail_;
    case Kind::protocol: return "browser protocol error: " + detail_;
    case Kind::cancelled: return "browser request cancelled";
    case Kind::remote_data: return "browser operation failed: " + common::write_json(data_);
    case Kind::remote: return "browser provider error: " + detail_;
    // Both leave the switch and return the detail without a prefix.
    case Kind::io:
    case Kind::json: break;
  }
  return detail_;
}

}  // namespace tarvo::browser
