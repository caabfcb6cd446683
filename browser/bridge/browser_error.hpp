#pragma once

// The failures of the browser bridge, with the texts the front end shows.

#include <string>
#include <utility>

namespace tarvo::browser {

class BrowserError {
 public:
  enum class Kind {
    protocol,  // "browser protocol error: " + detail
    io,        // the system's text
  };

  BrowserError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

}  // namespace tarvo::browser
