#pragma once

// Which window of an application input goes to, and the proof that it is
// still the same window: a window identity ties the window to its process
// and that process's start time, so a closed window whose id or process id
// came back for something else is never taken for the approved one.

#include "cua/protocol/errors.hpp"
#include "platform/desktop/windows_x11.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::cua::service {

class InputGuardian;

struct WindowIdentity {
  unsigned long window = 0;
  std::uint64_t creation = 0;  // start time of the owning process, /proc/<pid>/stat field 22
  std::uint32_t pid = 0;

  bool operator==(const WindowIdentity&) const = default;
};

using WindowCandidate = platform::ClientWindow;

// The window's identity when its process is `expected_pid`.
tl::expected<WindowIdentity, AppError> window_info_for_process(unsigned long window, std::uint32_t expected_pid);
tl::expected<WindowIdentity, AppError> window_info_for_process(platform::XConnection& connection, unsigned long window,
                                                               std::uint32_t expected_pid);

// The window's identity when its process is `expected_pid` and it is shown
// where `bounds` has it, read at once (the first check of an observation).
tl::expected<WindowIdentity, AppError> window_info_in_bounds(platform::XConnection& connection, unsigned long window,
                                                             std::uint32_t expected_pid,
                                                             const platform::WindowBounds& bounds);

// The observed window is still that window, shown and where it was (each
// edge within a pixel). With a connection, its reads share it.
tl::expected<void, AppError> check_approved_window_geometry(const WindowIdentity& observed,
                                                            const platform::WindowBounds& bounds);
tl::expected<void, AppError> check_approved_window_geometry(platform::XConnection& connection,
                                                            const WindowIdentity& observed,
                                                            const platform::WindowBounds& bounds);

// The one window of process `pid` to take input: `preferred` when given and
// eligible, else the active window when it is eligible, else the single
// eligible window under a single owner root.
tl::expected<WindowCandidate, AppError> select_app_window(const std::vector<WindowCandidate>& candidates,
                                                          unsigned long active_window, std::uint32_t pid,
                                                          std::optional<unsigned long> preferred,
                                                          bool allow_minimised);

// What an activation started from: the user's activity count then and the
// window it activates.
struct ActivationContext {
  const InputGuardian* guardian = nullptr;
  std::uint64_t activity_count = 0;
  WindowIdentity window;
};

// Nothing interrupted the activation: the session is not locked, the
// guardian still watches and saw no input of the user, and the window is
// the same and takes input.
tl::expected<void, AppError> check_activation_interrupted(const ActivationContext& context);

}  // namespace tarvo::cua::service
