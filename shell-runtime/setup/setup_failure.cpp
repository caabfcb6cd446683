/*
 * Builds errors as a list of layers, outermost context first, and reduces such a list to one text
 * or to one code and message for a report.
 */
#include "shell-runtime/setup/setup_failure.hpp"

namespace tarvo::shell_runtime {

// Context "open the packet filter" around cause "denied" makes full() return "open the packet
// filter: denied".
SetupError SetupError::with_context(std::string context, SetupError cause) {
  SetupError error(std::move(context));
  error.layers_.insert(error.layers_.end(), std::make_move_iterator(cause.layers_.begin()),
                       std::make_move_iterator(cause.layers_.end()));
  return error;
}

std::string SetupError::full() const {
  std::string out;
  for (const auto& layer : layers_) {
    if (!out.empty()) out += ": ";
    out += layer.text;
  }
  return out;
}

SetupError setup_failure(SetupErrorCode code, std::string message) {
  SetupError error;
  SetupFailure failure{code, std::move(message)};
  // Braces evaluate left to right, so text() reads the message before the move takes it away.
  error.layers_.push_back({failure.text(), std::move(failure)});
  return error;
}

SetupErrorReport report_for_failure(const SetupError& error) {
  // The outermost layer with a code wins, so plain context added around a coded failure does not
  // hide its code.
  for (const auto& layer : error.layers()) {
    if (layer.failure) return {layer.failure->code, layer.failure->message};
  }
  return {SetupErrorCode::HelperUnknownError, error.text()};
}

}  // namespace tarvo::shell_runtime
