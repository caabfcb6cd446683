#include "browser/bridge/browser_error.hpp"

namespace tarvo::browser {

std::string BrowserError::message() const {
  switch (kind_) {
    case Kind::protocol: return "browser protocol error: " + detail_;
    case Kind::io: break;
  }
  return detail_;
}

}  // namespace tarvo::browser
