#pragma once

// The desktop program's start-up, in its fixed order: build identity,
// application context, logging, account, settings, store, acceptance marker,
// automatic memory, interface readers, worker threads, shell hooks, event
// loop.
//
// start_desktop_app() is the middle of it (account to shell hooks), so that
// tests and the harness start the real program on a shell of their own;
// start_desktop_program() puts it on the toolkit shell exactly as the
// program does; run_desktop_app() is the whole life of the process.

#include "account/session.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/shell/shell_context.hpp"
#include "desktop/startup/setup_step.hpp"
#include "desktop/state/app_state.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_gtk.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kBuildIdentityOption = "--qa-build-identity";
inline constexpr std::string_view kBuildIdentity = "production";
inline constexpr std::string_view kAcceptanceMarkerKey = "acceptance.pause_background_once";
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// Logged once the event loop runs: the program is up and handles input.
inline constexpr std::string_view kEventLoopRunning = "desktop event loop running";

// Whether one argument, the program path included, is exactly the option.
bool has_build_identity_option(std::span<const std::string_view> args);

// A step that ends start-up: its label ("open store", "migrate", ...) and
// the error in its diagnostic form.
struct StartupFailure {
  std::string label;
  std::string detail;
};

// Puts the saved account session back, or leaves the program signed out;
// a failure is only logged.
using SessionRestore = std::function<tl::expected<void, std::string>()>;

struct StartupOptions {
  SessionRestore load_saved_session = account::load_saved_session;
  // The set-up step's outside operations; its update check is off unless
  // set here.
  SetupHooks setup{};
};

// What start-up built; it lives until the process ends.
struct DesktopApp {
  bool background_paused = false;
  std::shared_ptr<AppState> state;
  std::unique_ptr<Dispatcher> dispatcher;
};

// Deletes the acceptance marker row (value "1" only). Background work is
// paused for this launch when exactly one row went, and also when the
// statement failed, since then nobody can tell whether the marker was set.
bool consume_acceptance_marker(store::Store& store);

// The bodies of the commands this part of the program runs.
void register_state_commands(CommandBodies& bodies);
// Every body that exists.
CommandBodies command_bodies();

// From the account restore to the shell's hooks, on `shell`. The caller has
// set up logging; the store lives in the roaming data folder. The set-up
// step is handed to the shell's loop, to run first once the loop is up; its
// failure ends the program.
tl::expected<DesktopApp, StartupFailure> start_desktop_app(platform::Shell& shell,
                                                           const StartupOptions& options = {});

// The fatal label of a toolkit shell that cannot be made.
inline constexpr std::string_view kBuildApplicationFailed = "building the application failed";

// Without a display the program says so, on standard error and in the log,
// and ends with this status before it takes or makes anything.
inline constexpr std::string_view kNeedsDisplay = "Tarvo needs an X11 display";
inline constexpr int kNoDisplayExitCode = 1;

// The context of the toolkit shell over the front end's `files`, with the
// hashes of the scripts the shell injects into the configured windows.
ShellContext make_shell_context(std::span<const embedded_data::RawFile> files);

// The program on its toolkit shell. The shell is made on the calling thread,
// which must then run its loop.
struct DesktopProgram {
  std::unique_ptr<platform::GtkShell> shell;
  DesktopApp app;
};

// Makes the toolkit shell from `context` (which must outlive it), starts the
// program on it and hands the pages' invocations of the program's own
// commands to its dispatcher. A shell that cannot be made fails with
// kBuildApplicationFailed.
tl::expected<DesktopProgram, StartupFailure> start_desktop_program(const ShellContext& context,
                                                                   const StartupOptions& options);

// Returns only after answering the command line, without a display
// (kNoDisplayExitCode), or after handing the launch over to the program
// already running for the data folder (exit code 0); otherwise the process ends when the event loop does (the tray's quit item, SIGTERM
// or SIGINT), or at a fatal failure. `frontend` is the embedded front end.
int run_desktop_app(int argc, char** argv, std::span<const embedded_data::RawFile> frontend);

}  // namespace tarvo::desktop
