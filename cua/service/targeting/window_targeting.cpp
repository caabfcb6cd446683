#include "cua/service/targeting/window_targeting.hpp"

#include "cua/service/guardian/guardian_child.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/session/session_lock.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <string_view>

namespace tarvo::cua::service {
namespace {

AppError launch_failed(std::string text) { return {AppErrorKind::kLaunchFailed, std::move(text)}; }

AppError identity_failed(std::string_view detail) {
  return launch_failed("X11 window identity: " + std::string(detail));
}

const WindowCandidate* find_window(const std::vector<WindowCandidate>& windows, unsigned long window) {
  const auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.window == window; });
  return found == windows.end() ? nullptr : &*found;
}

bool eligible(const WindowCandidate& window, bool allow_minimised) {
  return window.facts_known && window.enabled && !window.no_activate && !window.cloaked &&
         (allow_minimised || !window.hidden);
}

// The window at the top of `start`'s owner chain among the application's
// own windows.
tl::expected<unsigned long, AppError> owner_root(const std::vector<WindowCandidate>& own, const WindowCandidate& start) {
  std::set<unsigned long> visited;
  const WindowCandidate* at = &start;
  for (;;) {
    if (!visited.insert(at->window).second) return tl::unexpected(launch_failed("Window ownership cycle; refresh application state"));
    const WindowCandidate* owner = at->transient_for != 0 ? find_window(own, at->transient_for) : nullptr;
    if (owner == nullptr) return at->window;
    if (!owner->facts_known) return tl::unexpected(launch_failed("Window owner metadata unavailable"));
    at = owner;
  }
}

// The owning process as the window names it, checked to be running, with
// the window's facts as read last.
struct OwnerRead {
  WindowIdentity identity;
  platform::ClientWindow facts;
};

tl::expected<OwnerRead, AppError> verify_window_owner(platform::XConnection& connection, unsigned long window) {
  constexpr std::string_view kGone = "window is no longer available";
  // The process the window names, its start, then the window's facts with
  // the same process: a process that ended and gave its id to another in
  // between is seen. Only the facts read last are kept, so the first look
  // reads no more than the process.
  const std::uint32_t pid = platform::managed_window_pid(connection, window);
  if (pid == 0) return tl::unexpected(identity_failed(kGone));
  const auto creation = platform::process_start_ticks(pid);
  auto again = platform::read_client_window(connection, window);
  if (!creation || !again || again->pid != pid) {
    return tl::unexpected(identity_failed("process exited or window ownership changed"));
  }
  return OwnerRead{WindowIdentity{window, *creation, pid}, std::move(*again)};
}

tl::expected<OwnerRead, AppError> owner_for_process(platform::XConnection& connection, unsigned long window,
                                                    std::uint32_t expected_pid) {
  auto owner = verify_window_owner(connection, window);
  if (!owner) return owner;
  if (owner->identity.pid != expected_pid) {
    return tl::unexpected(launch_failed("Approved window does not belong to the target app"));
  }
  return owner;
}

tl::expected<platform::XConnection, AppError> open_connection() {
  auto connection = platform::XConnection::open();
  if (!connection) return tl::unexpected(identity_failed("window is no longer available"));
  return std::move(*connection);
}

}  // namespace

tl::expected<WindowIdentity, AppError> window_info_for_process(unsigned long window, std::uint32_t expected_pid) {
  auto connection = open_connection();
  if (!connection) return tl::unexpected(std::move(connection).error());
  return window_info_for_process(*connection, window, expected_pid);
}

tl::expected<WindowIdentity, AppError> window_info_for_process(platform::XConnection& connection, unsigned long window,
                                                               std::uint32_t expected_pid) {
  auto owner = owner_for_process(connection, window, expected_pid);
  if (!owner) return tl::unexpected(std::move(owner).error());
  return owner->identity;
}

tl::expected<void, AppError> check_approved_window_geometry(const WindowIdentity& observed,
                                                            const platform::WindowBounds& bounds) {
  auto connection = platform::XConnection::open();
  if (!connection) {
    return tl::unexpected(launch_failed("X11 window identity changed; re-observe the approved app"));
  }
  return check_approved_window_geometry(*connection, observed, bounds);
}

namespace {

// The window, by the facts read with its identity, is shown where `bounds`
// has it.
tl::expected<void, AppError> check_shown_in_bounds(const platform::ClientWindow& now,
                                                   const platform::WindowBounds& bounds) {
  const auto near = [](double a, double b) { return std::fabs(a - b) <= 1.0; };
  if (now.hidden || now.cloaked || now.bounds.width <= 1 || now.bounds.height <= 1 || !near(now.bounds.x, bounds.x) ||
      !near(now.bounds.y, bounds.y) || !near(now.bounds.width, bounds.width) || !near(now.bounds.height, bounds.height)) {
    return tl::unexpected(launch_failed("Approved X11 window visibility or geometry changed; re-observe the app"));
  }
  return {};
}

}  // namespace

tl::expected<void, AppError> check_approved_window_geometry(platform::XConnection& connection,
                                                            const WindowIdentity& observed,
                                                            const platform::WindowBounds& bounds) {
  const auto owner = owner_for_process(connection, observed.window, observed.pid);
  if (!owner || owner->identity != observed) {
    return tl::unexpected(launch_failed("X11 window identity changed; re-observe the approved app"));
  }
  // The facts read with the identity are the window's facts now.
  return check_shown_in_bounds(owner->facts, bounds);
}

tl::expected<WindowIdentity, AppError> window_info_in_bounds(platform::XConnection& connection, unsigned long window,
                                                             std::uint32_t expected_pid,
                                                             const platform::WindowBounds& bounds) {
  auto owner = owner_for_process(connection, window, expected_pid);
  if (!owner) return tl::unexpected(std::move(owner).error());
  if (auto shown = check_shown_in_bounds(owner->facts, bounds); !shown) return tl::unexpected(std::move(shown).error());
  return owner->identity;
}

tl::expected<WindowCandidate, AppError> select_app_window(const std::vector<WindowCandidate>& candidates,
                                                          unsigned long active_window, std::uint32_t pid,
                                                          std::optional<unsigned long> preferred,
                                                          bool allow_minimised) {
  std::vector<WindowCandidate> own;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(own), [&](const auto& w) { return w.pid == pid; });
  std::vector<WindowCandidate> left;
  std::copy_if(own.begin(), own.end(), std::back_inserter(left), [&](const auto& w) { return eligible(w, allow_minimised); });

  std::optional<unsigned long> chosen;
  if (preferred) {
    if (find_window(left, *preferred) == nullptr) {
      return tl::unexpected(
          launch_failed("Observed window is missing, disabled or non-interactive; re-observe without redirecting input"));
    }
    chosen = preferred;
  } else if (find_window(left, active_window) != nullptr) {
    chosen = active_window;
  } else {
    std::set<unsigned long> roots;
    for (const auto& window : left) {
      auto root = owner_root(own, window);
      if (!root) return tl::unexpected(std::move(root).error());
      roots.insert(*root);
    }
    // A tool window of a usable owner goes with that owner.
    std::erase_if(left, [&](const auto& window) {
      const WindowCandidate* owner = window.transient_for != 0 ? find_window(own, window.transient_for) : nullptr;
      return window.tool_window && owner != nullptr && owner->enabled;
    });
    if (left.empty()) return tl::unexpected(launch_failed("Approved application has no eligible interactive window"));
    if (roots.size() != 1 || left.size() != 1) {
      std::string listed;
      for (const auto& window : left) {
        if (!listed.empty()) listed += "; ";
        listed += "window=" + std::to_string(window.window) + " owner=" +
                  (window.transient_for ? "Some(" + std::to_string(window.transient_for) + ")" : std::string("None"));
      }
      return tl::unexpected(launch_failed("Multiple eligible windows for the approved application (" + listed +
                                          "); make the intended window foreground and re-observe"));
    }
    chosen = left.front().window;
  }
  const WindowCandidate* found = find_window(candidates, *chosen);
  if (found == nullptr) return tl::unexpected(launch_failed("Selected window disappeared"));
  return *found;
}

tl::expected<void, AppError> check_activation_interrupted(const ActivationContext& context) {
  const bool connected = context.guardian != nullptr && context.guardian->connected();
  const std::uint64_t count = context.guardian != nullptr ? context.guardian->activity_count() : 0;
  const bool locked = platform::session_locked_hint();
  auto connection = platform::XConnection::open();
  if (!connection) return tl::unexpected(launch_failed("Activation interrupted or approved window identity changed"));
  const auto identity = window_info_for_process(*connection, context.window.window, context.window.pid);
  const auto window = platform::read_client_window(*connection, context.window.window);
  if (!identity || *identity != context.window || locked || !connected || count != context.activity_count ||
      !window || !window->enabled) {
    return tl::unexpected(launch_failed("Activation interrupted or approved window identity changed"));
  }
  return {};
}

}  // namespace tarvo::cua::service
