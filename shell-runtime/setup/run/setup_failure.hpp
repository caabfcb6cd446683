#pragma once

// The failures of a setup run: a message with the layers of context callers
// put around it, any of which may be a coded SetupFailure. The report takes
// the outermost coded layer, so a caller's extra context never hides the
// code that says what failed.

#include "shell-runtime/records/setup_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

class SetupError {
 public:
  struct Layer {
    std::string text;
    std::optional<SetupFailure> failure;  // set when this layer is a coded failure
  };

  // A failure without a code.
  explicit SetupError(std::string text) { layers_.push_back({std::move(text), std::nullopt}); }
  // `context` over `cause`.
  static SetupError with_context(std::string context, SetupError cause);

  // The outermost message, without the causes beneath it.
  const std::string& text() const { return layers_.front().text; }
  // Every layer from the outermost in, joined with ": ".
  std::string full() const;
  const std::vector<Layer>& layers() const { return layers_; }

 private:
  friend SetupError setup_failure(SetupErrorCode code, std::string message);
  SetupError() = default;
  std::vector<Layer> layers_;
};

// A coded failure; its text is "<code name>: <message>".
SetupError setup_failure(SetupErrorCode code, std::string message);

// The report of a failed run: the first coded layer from the outside, with
// its own message only; helper_unknown_error with the outermost text when
// no layer carries a code.
SetupErrorReport report_for_failure(const SetupError& error);

// <sandbox home>/.sandbox/setup_error.json, replaced whole (the runner may
// read it while a run without the setup lock writes it).
tl::expected<void, SetupError> write_setup_error_report(const std::filesystem::path& sandbox_home,
                                                        const SetupErrorReport& report);

}  // namespace tarvo::shell_runtime
