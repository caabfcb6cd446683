/*
 * Converts between the two error types by rebuilding the chain from the innermost cause outwards,
 * since with_context wraps what is already there.
 */
#include "shell-runtime/setup_orchestration/setup_errors.hpp"

namespace tarvo::shell_runtime {

SetupError setup_error_of(const RunnerError& error) {
  const auto& causes = error.causes();
  if (causes.empty()) return SetupError(error.message());
  SetupError chain(causes.back());
  // Message "a" with causes "b" and "c" starts at c, is wrapped in b and last in a.
  for (auto cause = causes.rbegin() + 1; cause != causes.rend(); ++cause) chain = SetupError::with_context(*cause, chain);
  return SetupError::with_context(error.message(), chain);
}

RunnerError runner_error_of(const SetupError& error) {
  const auto& layers = error.layers();
  RunnerError chain(layers.back().text);
  for (auto layer = layers.rbegin() + 1; layer != layers.rend(); ++layer) {
    chain = RunnerError::with_context(layer->text, chain);
  }
  return chain;
}

}  // namespace tarvo::shell_runtime
