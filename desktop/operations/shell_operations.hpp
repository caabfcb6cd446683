#pragma once

// Small operations of the desktop program that command bodies and
// background jobs of other parts call. None keeps state between calls.

#include "common/concurrency/task_pool.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// The permission `desktop_request_permission` asks for, with its texts
// "screenshot", "desktop_screen" (screen recording) and "accessibility".
enum class DesktopPermissionKind { screenshot, desktop_screen, accessibility };

// What screenshots and computer use may do, and where computer use runs.
// Never fails: a backend that cannot describe itself leaves `computer_use`
// empty and says why in `service_error`.
PermissionStatus desktop_permission_snapshot();

// Asks for one permission (nothing is asked for screenshots), then answers
// with a fresh snapshot; fails with the query's error text.
tl::expected<PermissionStatus, std::string> ask_desktop_permission(DesktopPermissionKind kind);

// Requests the first permission the snapshot shows as not granted
// (screenshot, then the computer-use screen, then accessibility) and answers
// the snapshot after it; with every permission granted, the snapshot itself.
tl::expected<PermissionStatus, std::string> configure_desktop_permissions();

// The sandbox launcher's check of its shell programs (the ShellRuntime
// folder beside the program against the manifest this build shipped); the
// failure's text is the launcher's. A failure is not remembered.
tl::expected<void, std::string> verify_shell_components();

// The exact build of the running program: "{executable path}:{size in
// bytes}:{last-write time in nanoseconds since 1970}".
tl::expected<std::string, std::string> current_exe_identity();
// The same for a given program file; a last-write time before 1970 fails
// with "second time provided was later than self".
tl::expected<std::string, std::string> exe_identity_of(const std::filesystem::path& executable);

// Whether a staged attachment of this file type may be opened for preview:
// one of 16 document and image extensions, letter case ignored.
bool is_supported_attachment_ext(const std::filesystem::path& path);

// Runs a command body on the blocking pool and waits for it. A body that
// cannot be joined (it threw, or the pool ended first) fails with
// "task join: " and the reason; the body's own error passes unchanged.
CommandResult run_blocking_command_body(std::function<CommandResult()> body,
                                        common::TaskPool& pool = common::blocking_pool());

}  // namespace tarvo::desktop
