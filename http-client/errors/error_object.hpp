#pragma once

// The three faces every error of the HTTP client shows: a one-line message,
// a diagnostic form (the variant's name with its payload) and the error it
// directly wraps, so that a caller can walk the chain of causes.

#include <string>
#include <vector>

namespace tarvo::http_client {

class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string message() const = 0;
  virtual std::string debug() const = 0;
  // The directly wrapped error, owned by this one; none ends the chain.
  virtual const ErrorObject* cause() const { return nullptr; }
};

// The messages of the chain after `error`, nearest first.
std::vector<std::string> cause_messages(const ErrorObject& error);

}  // namespace tarvo::http_client
