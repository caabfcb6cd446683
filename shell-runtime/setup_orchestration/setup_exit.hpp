#pragma once

// Around each start of tarvo-shell-setup: where the program is (only its
// place beside the runner; never a bare name through the program search),
// and the failure a non-zero exit stands for, as precise as the helper's
// own report allows.

#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kSetupHelperName = "tarvo-shell-setup";
inline constexpr std::string_view kHelperIncompleteText = "setup helper exited successfully before setup completed";

// The setup helper beside `runner` (the running program when none); none
// when it is not there.
std::optional<std::filesystem::path> setup_helper_path(const std::optional<std::filesystem::path>& runner);

// "setup helper exited with status Some(<code>)", replaced by the helper's
// report when the report was cleared before the start and the helper left
// one; orchestrator_helper_report_read_failed when that report is
// unreadable.
SetupError setup_exit_failure(const std::filesystem::path& parvi_home, bool report_cleared, int exit_code);

}  // namespace tarvo::shell_runtime
