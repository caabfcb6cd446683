/*
 * Builds layered setup errors and turns them into the report file. Layers are kept from the
 * outermost in, and both the joined text and the search for a code rely on that order. Writing the
 * report prepares its folder and leaves the replacement to the atomic file writer.
 */
#include "shell-runtime/setup/run/setup_failure.hpp"

#include "shell-runtime/setup/run/safe_files.hpp"

#include <system_error>

namespace tarvo::shell_runtime {

// The new context becomes the first layer and the cause's layers follow in their old order, codes
// included.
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

// Starts from the private empty constructor, so the layer must be added before the error is handed
// out: text() reads the first layer without a check.
SetupError setup_failure(SetupErrorCode code, std::string message) {
  SetupError error;
  SetupFailure failure{code, std::move(message)};
  // Braced initializers are evaluated left to right, so the text is made before `failure` is moved
  // from.
  error.layers_.push_back({failure.text(), std::move(failure)});
  return error;
}

// With a plain context over a coded failure, the context is skipped and the code and message of
// the coded layer are reported.
SetupErrorReport report_for_failure(const SetupError& error) {
  for (const auto& layer : error.layers()) {
    if (layer.failure) return {layer.failure->code, layer.failure->message};
  }
  return {SetupErrorCode::HelperUnknownError, error.text()};
}

tl::expected<void, SetupError> write_setup_error_report(const std::filesystem::path& sandbox_home,
                                                        const SetupErrorReport& report) {
  const std::filesystem::path folder = sandbox_home / ".sandbox";
  std::error_code error;
  // Needed first, because write_file_atomic does not create a missing folder.
  std::filesystem::create_directories(folder, error);
  if (error) return tl::unexpected(SetupError::with_context("create sandbox dir " + folder.string(), SetupError(error.message())));
  return write_file_atomic(folder / "setup_error.json", setup_error_report_json(report));
}

}  // namespace tarvo::shell_runtime
