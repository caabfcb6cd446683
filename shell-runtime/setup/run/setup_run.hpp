#pragma once

// One setup run for a checked payload: which steps run for its mode and
// refresh flag, in which order, and what the run leaves behind. Every
// change stays when a later step fails; the marker is filled only at the
// successful end.

#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string_view>

namespace tarvo::shell_runtime {

tl::expected<void, SetupError> run_setup(const SetupPayload& payload, SetupLog& log,
                                         const std::filesystem::path& note_target, SetupMachine& machine);

}  // namespace tarvo::shell_runtime
