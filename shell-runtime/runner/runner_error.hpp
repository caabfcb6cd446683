#pragma once

// The runner's error value: a message with an ordered chain of causes.
// Adding context makes a new error whose first cause is the old one; the
// full form joins the message and every cause with ": ", as the one line the
// runner writes before it exits with 1.

#include <string>
#include <utility>
#include <vector>

namespace tarvo::shell_runtime {

class RunnerError {
 public:
  explicit RunnerError(std::string message) : message_(std::move(message)) {}

  // `context` as the message, `cause` (and its causes) after it.
  static RunnerError with_context(std::string context, const RunnerError& cause) {
    RunnerError error(std::move(context));
    error.causes_.push_back(cause.message_);
    error.causes_.insert(error.causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return error;
  }
  static RunnerError with_context(std::string context, std::string cause) {
    return with_context(std::move(context), RunnerError(std::move(cause)));
  }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  std::string full() const {
    std::string out = message_;
    for (const auto& cause : causes_) out += ": " + cause;
    return out;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace tarvo::shell_runtime
