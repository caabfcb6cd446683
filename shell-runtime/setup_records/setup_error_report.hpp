#pragma once

// The runner's side of setup_error.json: the report a failed setup program
// leaves in <home>/.sandbox, read after the program exited with a failure
// and removed before each launch and after a setup that succeeded.

#include "shell-runtime/records/setup_error.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>

namespace tarvo::shell_runtime {

std::filesystem::path setup_error_report_path(const std::filesystem::path& parvi_home);

// None when there is no file; "read <path>" over the system's error, or
// "parse <path>" over the reader's, otherwise.
tl::expected<std::optional<SetupErrorReport>, SetupError> read_setup_error_report(
    const std::filesystem::path& parvi_home);

// A missing file is no failure; "remove <path>" over the system's error.
tl::expected<void, SetupError> remove_setup_error_report(const std::filesystem::path& parvi_home);

// The coded failure of the first layer, from the outside, that carries one.
std::optional<SetupFailure> find_setup_failure(const SetupError& error);

}  // namespace tarvo::shell_runtime
