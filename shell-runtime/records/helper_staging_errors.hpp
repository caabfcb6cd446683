#pragma once

// The failures of placing a fresh copy of the command runner in the
// sandbox's helper folder: each wraps the system's error under a context
// that names the paths involved, formatted only when the step failed.

#include "shell-runtime/runner/runner_error.hpp"

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <filesystem>
#include <system_error>
#include <type_traits>

namespace tarvo::shell_runtime {

namespace detail {

template <class T, class Context>
tl::expected<T, RunnerError> with_staging_context(tl::expected<T, std::error_code> outcome, Context context) {
  if (outcome) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*outcome);
    }
  }
  return tl::unexpected(RunnerError::with_context(context(), outcome.error().message()));
}

}  // namespace detail

// "copy helper from <source> to <temporary file>"
template <class T>
tl::expected<T, RunnerError> err_copy_helper(tl::expected<T, std::error_code> outcome,
                                             const std::filesystem::path& source, const std::filesystem::path& temp) {
  return detail::with_staging_context(
      std::move(outcome), [&] { return fmt::format("copy helper from {} to {}", source.string(), temp.string()); });
}

// "remove stale helper destination <destination>"
template <class T>
tl::expected<T, RunnerError> err_remove_stale_helper(tl::expected<T, std::error_code> outcome,
                                                     const std::filesystem::path& destination) {
  return detail::with_staging_context(
      std::move(outcome), [&] { return fmt::format("remove stale helper destination {}", destination.string()); });
}

// "rename helper temp file <temporary file> to <destination>"
template <class T>
tl::expected<T, RunnerError> err_rename_helper_temp(tl::expected<T, std::error_code> outcome,
                                                    const std::filesystem::path& temp,
                                                    const std::filesystem::path& destination) {
  return detail::with_staging_context(std::move(outcome), [&] {
    return fmt::format("rename helper temp file {} to {}", temp.string(), destination.string());
  });
}

}  // namespace tarvo::shell_runtime
