/*
 * Starts an application or attaches to a running one, finds its window and brings it to the front.
 * foreground_app_window does the main work: it gets an instance from launch_or_attach_app, selects
 * a window, restores it if hidden, requests activation and waits for the result.
 * check_activation_interrupted is called between these steps with a context fixed before the first
 * request, so an interruption stops the sequence. focus_bound_app_window adds the session's lock
 * check and instance binding around it, while resolve_app_window only checks a window and leaves
 * the foreground alone.
 */
#include "cua/service/targeting/app_activation.hpp"

#include "common/os_error.hpp"
#include "cua/service/targeting/app_catalogue.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "cua/service/targeting/app_resolution.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/targeting/instance_binding.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/session/session_lock.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// Passed to posix_spawn, so a started application inherits the service's environment.
extern char** environ;

namespace tarvo::cua::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstWindowWait = std::chrono::seconds(5);
constexpr auto kFirstWindowPoll = std::chrono::milliseconds(80);
constexpr auto kForegroundWait = std::chrono::seconds(1);
constexpr auto kForegroundPoll = std::chrono::milliseconds(20);
// How long the activated window may take to answer the ping that lets it
// handle its queue, the activation among it.
constexpr auto kNudgeLimit = std::chrono::milliseconds(1000);

AppError launch_failed(std::string text) { return {AppErrorKind::kLaunchFailed, std::move(text)}; }

// Started applications are not waited for, but an ended one must not stay a
// zombie of the service: each activation collects those that have ended.
std::mutex g_launched_mutex;
// Process ids started by start_detached and not yet collected; read and changed only under
// g_launched_mutex.
std::vector<pid_t> g_launched;

void collect_ended_launches() {
  std::lock_guard lock(g_launched_mutex);
  // With WNOHANG, waitpid returns 0 for a child still running, which stays listed. A collected
  // child returns its id and an error returns -1; both leave the list.
  std::erase_if(g_launched, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// The program alone in a new session, its standard streams on /dev/null and
// no other descriptor of the service.
tl::expected<pid_t, AppError> start_detached(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Standard input and output carry the service's protocol frames by default, so an application
  // that kept them could swallow requests or mix its own output into the replies.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // A session of its own keeps the application away from signals sent to the service's process
  // group or terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (error != 0) return tl::unexpected(launch_failed(common::os_error_text(error)));
  std::lock_guard lock(g_launched_mutex);
  g_launched.push_back(pid);
  return pid;
}

// Gives 0 for a window that is not listed, which the failure message of foreground_app_window
// prints as it is.
std::uint32_t pid_of(const platform::ClientWindows& desktop, unsigned long window) {
  for (const auto& client : desktop.windows) {
    if (client.window == window) return client.pid;
  }
  return 0;
}

// A minimised window being restored is, for a moment, neither minimised
// nor mapped, and is not listed as a window then: waits up to a second for
// it to be listed and shown again, so the checks after the restore see the
// window and not its passage.
void wait_window_restored(unsigned long window) {
  const auto deadline = Clock::now() + kForegroundWait;
  for (;;) {
    const auto shown = platform::read_client_window(window);
    if (shown && !shown->hidden) return;
    const auto now = Clock::now();
    // A timeout is not reported: the caller goes on, and its later checks and the wait for the
    // foreground decide the outcome.
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kForegroundPoll));
  }
}

// Waits up to a second for `window` to become the active window of the
// instance, with the activation checked around every look.
tl::expected<bool, AppError> wait_window_foreground(const ActivationContext& context) {
  const auto deadline = Clock::now() + kForegroundWait;
  for (;;) {
    if (auto checked = check_activation_interrupted(context); !checked) return tl::unexpected(checked.error());
    // The window must be active and still belong to the expected process; the number alone would
    // also match a window that had since passed to another process.
    const bool reached = platform::active_window() == context.window.window &&
                         window_info_for_process(context.window.window, context.window.pid).has_value();
    if (auto checked = check_activation_interrupted(context); !checked) return tl::unexpected(checked.error());
    // Success is tested before the deadline, so a window that becomes active during the last sleep
    // still counts.
    if (reached) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kForegroundPoll));
  }
}

}  // namespace

tl::expected<AppRecord, AppError> launch_or_attach_app(const AppRecord& record) {
  collect_ended_launches();
  if (platform::session_locked_hint()) return tl::unexpected(launch_failed("X11 interactive desktop is locked or unavailable"));
  if (!record.path) return tl::unexpected(AppError{AppErrorKind::kInvalidApp, record.id});
  // A record with a process id is never launched again: its instance must still be identifiable
  // and the application allowed.
  if (record.pid) {
    auto identity = app_instance_identity(record);
    if (!identity) return tl::unexpected(std::move(identity).error());
    return check_app_allowed(record);
  }
  // The record may be older than the desktop, so a fresh catalogue is asked first. An instance
  // started in the meantime is used instead of launching a second one.
  auto resolved = resolve_app_identifier(*record.path, build_app_catalog());
  if (!resolved) return resolved;
  if (resolved->is_running) return resolved;
  auto started = start_detached(*resolved->path);
  if (!started) return tl::unexpected(std::move(started).error());
  // The catalogue lists a running instance only once it shows a window.
  const auto deadline = Clock::now() + kFirstWindowWait;
  for (;;) {
    auto current = resolve_app_identifier(*record.path, build_app_catalog());
    if (!current) return current;
    if (current->is_running) return current;
    // The limit is tested after the look, so the catalogue is read at least once. If looks took no
    // time they would fall at 0, 80, up to 4960 and 5040 ms, and the last one could still succeed.
    if (Clock::now() >= deadline) {
      return tl::unexpected(launch_failed(
          "The approved executable did not create a visible window; resolve the actual running app before continuing"));
    }
    std::this_thread::sleep_for(kFirstWindowPoll);
  }
}

// Confirms that the window seen earlier is still there for this process, without activating it.
// The retained window is passed as the preference for the selection.
tl::expected<WindowCandidate, AppError> resolve_app_window(const AppRecord& record, const WindowIdentity& retained,
                                                          const InputGuardian* guardian) {
  if (!record.pid) return tl::unexpected(AppError{AppErrorKind::kInvalidApp, record.id});
  const auto desktop = platform::read_client_windows();
  if (!desktop) return tl::unexpected(launch_failed("Approved application has no eligible interactive window"));
  auto window = select_app_window(desktop->windows, desktop->active_window, *record.pid, retained.window, true);
  if (!window) return window;
  auto identity = window_info_for_process(window->window, *record.pid);
  if (!identity) return tl::unexpected(std::move(identity).error());
  // The whole identity is compared because X11 can give a freed window number to a new window.
  if (*identity != retained) {
    return tl::unexpected(launch_failed("Observed window incarnation changed; re-observe before activation"));
  }
  const ActivationContext context{guardian, guardian != nullptr ? guardian->activity_count() : 0, *identity};
  if (auto checked = check_activation_interrupted(context); !checked) return tl::unexpected(checked.error());
  return window;
}

// True for whichever window of the process is active, whereas wait_window_foreground insists on
// one particular window. An active window of 0 means there is none.
bool instance_owns_foreground(const AppRecord& record) {
  if (!record.pid) return false;
  const unsigned long active = platform::active_window();
  return active != 0 && window_info_for_process(active, *record.pid).has_value();
}

// Returns the instance once its window is active. Without an observed identity the selected window
// is accepted as it is; with one, the selected window must match it exactly. Beyond the launch,
// the waits can add up to about 3 s: one each for the restore, the ping and the foreground.
tl::expected<AppRecord, AppError> foreground_app_window(const AppRecord& record,
                                                       const std::optional<WindowIdentity>& observed,
                                                       const InputGuardian* guardian) {
  auto instance = launch_or_attach_app(record);
  if (!instance) return instance;
  const auto desktop = platform::read_client_windows();
  if (!desktop) return tl::unexpected(launch_failed("Approved application has no eligible interactive window"));
  const std::optional<unsigned long> preferred =
      observed ? std::optional<unsigned long>(observed->window) : std::nullopt;
  auto window = select_app_window(desktop->windows, desktop->active_window, *instance->pid, preferred, true);
  if (!window) return tl::unexpected(std::move(window).error());
  auto identity = window_info_for_process(window->window, *instance->pid);
  if (!identity) return tl::unexpected(std::move(identity).error());
  if (observed && *identity != *observed) {
    return tl::unexpected(launch_failed("Observed window incarnation changed; re-observe before activation"));
  }

  // The activity count is taken before the restore and activation requests, and is 0 when there is
  // no guardian.
  const ActivationContext context{guardian, guardian != nullptr ? guardian->activity_count() : 0, *identity};
  if (auto checked = check_activation_interrupted(context); !checked) return tl::unexpected(checked.error());
  const unsigned long before = platform::active_window();
  if (window->hidden) {
    platform::request_window_restore(window->window);
    wait_window_restored(window->window);
  }
  // Repeated because the restore may have taken up to a second, and an activation should not
  // follow an interruption in that time.
  if (auto checked = check_activation_interrupted(context); !checked) return tl::unexpected(checked.error());

  // A refused request does not stop the attempt; the flag only goes into the failure message, and
  // the wait below decides.
  const bool requested = platform::request_window_activation(window->window);
  // The ping is skipped when the process already owns the foreground, which saves waiting for its
  // answer.
  if (!instance_owns_foreground(*instance)) platform::ping_window(window->window, kNudgeLimit);
  auto reached = wait_window_foreground(context);
  if (!reached) return tl::unexpected(std::move(reached).error());
  if (*reached) return instance;
  // The desktop is listed again so that the message can name the owner of the window now active;
  // the owner of the earlier one is looked up in the first listing.
  const auto after_desktop = platform::read_client_windows();
  const unsigned long after = after_desktop ? after_desktop->active_window : 0;
  return tl::unexpected(launch_failed(
      "Foreground denied: caller=" + std::to_string(::getpid()) + " target=" + std::to_string(window->window) +
      " app=" + std::to_string(*instance->pid) + " before=" + std::to_string(before) + "/" +
      std::to_string(pid_of(*desktop, before)) + " after=" + std::to_string(after) + "/" +
      std::to_string(after_desktop ? pid_of(*after_desktop, after) : 0) + " SFW=" + (requested ? "true" : "false") +
      "; present approved app and retry"));
}

tl::expected<AppRecord, AppError> activate_app_window(const AppRecord& record, const InputGuardian* guardian) {
  return foreground_app_window(record, std::nullopt, guardian);
}

tl::expected<AppRecord, CuaError> focus_bound_app_window(ServiceSession& session, const AppRecord& record) {
  if (session.desktop_locked()) return tl::unexpected(CuaError::paused());
  auto bound = find_bound_instance(session, record.path ? *record.path : record.id);
  if (!bound) return tl::unexpected(CuaError::app(std::move(bound).error()));
  // The bound record is preferred to the caller's, so the request stays with the instance chosen
  // earlier. The caller's record is used only when nothing is bound yet.
  auto running = launch_or_attach_app(*bound ? **bound : record);
  if (!running) return tl::unexpected(CuaError::app(std::move(running).error()));
  // Binding comes before the foreground step, so the window is sought for the pinned instance,
  // including one that was only just launched.
  auto pinned = bind_app_instance(session, *running);
  if (!pinned) return tl::unexpected(CuaError::app(std::move(pinned).error()));
  auto active = foreground_app_window(*pinned, std::nullopt, session.guardian);
  if (!active) return tl::unexpected(CuaError::app(std::move(active).error()));
  return std::move(*active);
}

}  // namespace tarvo::cua::service
