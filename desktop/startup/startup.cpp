/*
 * Takes the process from its command line to its exit status. run_desktop_app deals with the
 * launches that end early, then has start_desktop_program make the GTK shell, and that calls
 * start_desktop_app for the store, the state, the workers and the dispatcher. Errors on the way
 * come back as a StartupFailure, which run_desktop_app turns into a fatal stop. The AppState ties
 * the parts together: the posted set-up step shares ownership of it, the window hook holds it
 * weakly, and the worker threads take copies of handles out of it.
 */
#include "desktop/startup/startup.hpp"

#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "common/text/quoted_text.hpp"
#include "common/concurrency/thread.hpp"
#include "cua/client/kernel/kernel_registry.hpp"
#include "desktop/background/automatic_memory.hpp"
#include "desktop/background/background_workers.hpp"
#include "desktop/background/memory_worker.hpp"
#include "desktop/background/index_recovery_worker.hpp"
#include "desktop/chat/chat_controller.hpp"
#include "desktop/commands/account/account_commands.hpp"
#include "desktop/commands/chat/capture_commands.hpp"
#include "desktop/commands/chat/chat_ui_commands.hpp"
#include "desktop/commands/computer_use/computer_history_commands.hpp"
#include "desktop/commands/computer_use/computer_use_commands.hpp"
#include "desktop/commands/chat/attachment_commands.hpp"
#include "desktop/commands/browser/browser_commands.hpp"
#include "desktop/commands/windows/dialog_commands.hpp"
#include "desktop/commands/windows/drag_commands.hpp"
#include "desktop/commands/files/file_commands.hpp"
#include "desktop/commands/windows/glass_commands.hpp"
#include "desktop/commands/chat/history_commands.hpp"
#include "desktop/commands/workspace/index_commands.hpp"
#include "desktop/commands/workspace/index_job_commands.hpp"
#include "desktop/commands/memory/memory_commands.hpp"
#include "desktop/commands/files/open_commands.hpp"
#include "desktop/commands/chat/revision_commands.hpp"
#include "desktop/commands/settings/runtime_config_commands.hpp"
#include "desktop/commands/workspace/search_commands.hpp"
#include "desktop/commands/settings/shortcut_commands.hpp"
#include "desktop/commands/skills/skill_commands.hpp"
#include "desktop/commands/settings/update_commands.hpp"
#include "desktop/commands/windows/window_commands.hpp"
#include "desktop/commands/workspace/workspace_commands.hpp"
#include "desktop/startup/command_line.hpp"
#include "desktop/startup/fatal.hpp"
#include "desktop/startup/instance_handover.hpp"
#include "desktop/startup/log_target.hpp"
#include "desktop/startup/quit_signals.hpp"
#include "desktop/store/store_error_text.hpp"
#include "desktop/update/self_update.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/process/free_heap.hpp"
#include "store/migrate.hpp"
#include "store/settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::desktop {

namespace {

// Building the context needs a deep stack, so it runs on a thread of its own
// while the first thread waits.
std::unique_ptr<ShellContext> build_application_context(std::span<const embedded_data::RawFile> frontend) {
  // Written by the builder thread and read here only after join(), which orders the two accesses,
  // so no lock is needed.
  std::unique_ptr<ShellContext> context;
  auto builder = common::spawn_thread("tarvo-app-context", kContextStackSize, [&](std::stop_token) {
    try {
      // An exception from here is reduced to a null context, which the waiting thread reports once
      // it has joined.
      context = std::make_unique<ShellContext>(make_shell_context(frontend));
    } catch (...) {
      context.reset();
    }
  });
  if (!builder) fatal_stop("unable to create thread with 8MiB stack", builder.error());
  builder->join();
  if (!context) {
    // run_desktop_app sets up logging only after the context exists, so this message goes straight
    // to stderr. _exit flushes no stdio buffers, hence the explicit fflush.
    std::fputs("the generated application context failed during creation\n", stderr);
    std::fflush(stderr);
    ::_exit(kFatalExitCode);
  }
  return context;
}

// The handler refers to the dispatcher without owning it, so the dispatcher has to outlive the
// last invocation the shell delivers.
void connect_dispatcher(platform::GtkShell& shell, Dispatcher& dispatcher) {
  shell.set_invoke_handler([&dispatcher](platform::WebInvocation call) {
    IpcPayload arguments = std::move(call.arguments);
    // A call that also brings its arguments as text keeps both forms in a JsonPayload. std::get
    // throws if the payload holds anything but JSON, so text may only accompany a JSON payload.
    if (!call.arguments_text.empty()) {
      arguments = JsonPayload{std::move(std::get<nlohmann::json>(arguments)), std::move(call.arguments_text)};
    }
    dispatcher.handle(Invocation{
        .command = std::move(call.command),
        .arguments = std::move(arguments),
        .window_label = std::move(call.window_label),
        .full_window = true,
        .reply = Reply(std::move(call.reply)),
    });
  });
}

// Returns the bare unexpected, so it fits every function here whose error type is StartupFailure,
// whatever its value type.
tl::unexpected<StartupFailure> failure(std::string_view label, std::string detail) {
  return tl::unexpected(StartupFailure{std::string(label), std::move(detail)});
}

// The state gets its handle only once the thread exists. When the spawn fails, `reconciler` stays
// empty, the stop sender dies with this function and the program runs on without the worker.
void start_reconciler(AppState& state) {
  auto [stop, stop_receiver] = common::unbounded_channel<Signal>();
  // The thread body must be copyable; the receiver is not.
  auto receiver = std::make_shared<common::Receiver<Signal>>(std::move(stop_receiver));
  auto thread = common::spawn_thread(std::string(kReconcilerThreadName), 0,
                                     [store = state.store, receiver](std::stop_token) mutable {
                                       // The receiver is moved out of the shared pointer, so this
                                       // body can run only once. The account check is passed as a
                                       // callable and not as a value, which lets the answer change
                                       // after start-up.
                                       run_reconciler(std::move(store), startup_reconciler_config(), std::move(*receiver),
                                                      [] { return account::account_session_verified(); });
                                     });
  if (!thread) {
    common::logger(kLogTarget)->warn("continuous file reconciler could not start error={}", thread.error());
    return;
  }
  // emplace builds the handle in place; ReconcilerHandle deletes both assignment operators, so a
  // finished handle could not be assigned over an existing one.
  state.reconciler.emplace(std::move(stop), std::move(*thread));
}

// Built like start_reconciler, but on a channel with a single slot: if wake_learner is called
// three times before the learner receives, one message is waiting and the other two offers are
// dropped.
void start_memory_learner(AppState& state) {
  auto [wake, wake_receiver] = common::bounded_channel<Signal>(1);
  auto receiver = std::make_shared<common::Receiver<Signal>>(std::move(wake_receiver));
  auto thread = common::spawn_thread(std::string(kLearnerThreadName), 0,
                                     [store = state.store, gate = state.work_gate, receiver](std::stop_token) mutable {
                                       run_memory_learner(std::move(*receiver), std::move(store), std::move(gate));
                                     });
  if (!thread) {
    common::logger(kLogTarget)->warn("memory learner could not start");
    return;
  }
  // The thread owns its copies of the store and gate handles, so it can run detached from the
  // state. The wake sender is published last, which leaves `learner_wake` empty after a failed
  // spawn.
  thread->detach();
  state.learner_wake = std::move(wake);
}

}  // namespace

// Whole arguments are compared, so "--qa-build-identity=1" does not count as the option.
bool has_build_identity_option(std::span<const std::string_view> args) {
  return std::find(args.begin(), args.end(), kBuildIdentityOption) != args.end();
}

// Testing and clearing the marker are one statement, so it pauses a single launch: the first finds
// the row, changes() is 1 and the workers stay off; the next deletes 0 rows and starts them. A row
// with any other value is neither matched nor removed.
bool consume_acceptance_marker(store::Store& store) {
  auto log = common::logger(kAcceptanceLogTarget);
  bool paused = false;
  if (auto deleted = store.connection.execute(
          "DELETE FROM app_settings WHERE key='acceptance.pause_background_once' AND value='1'");
      !deleted) {
    log->warn("cannot read background acceptance marker error={}", deleted.error().message());
    paused = true;
  } else {
    paused = store.connection.changes() == 1;
  }
  if (paused) log->info("background workers paused for this acceptance launch");
  return paused;
}

// command_bodies() already includes this group, so a caller that wants the full set needs only
// that function.
void register_state_commands(CommandBodies& bodies) {
  register_index_commands(bodies);
  register_index_job_commands(bodies);
  register_open_commands(bodies);
  register_update_commands(bodies);
  register_computer_use_commands(bodies);
  register_computer_history_commands(bodies);
  register_capture_commands(bodies);
  register_skill_commands(bodies);
}

// Fills the table that start_desktop_app gives its dispatcher. A new group of commands gets into
// it by a register call here or in register_state_commands.
CommandBodies command_bodies() {
  CommandBodies bodies;
  register_window_commands(bodies);
  register_drag_commands(bodies);
  register_glass_commands(bodies);
  register_shortcut_commands(bodies);
  register_state_commands(bodies);
  register_account_commands(bodies);
  register_history_commands(bodies);
  register_search_commands(bodies);
  register_file_commands(bodies);
  register_memory_commands(bodies);
  register_workspace_commands(bodies);
  register_chat_ui_commands(bodies);
  register_revision_commands(bodies);
  register_dialog_commands(bodies);
  register_attachment_commands(bodies);
  register_runtime_config_commands(bodies);
  register_browser_commands(bodies);
  register_chat_send_commands(bodies);
  return bodies;
}

// The order carries the dependencies: settings reach the environment before any worker starts, and
// the state exists before the workers and the dispatcher that use it. A failure up to the opening
// of the readers returns before this function has started a worker.
tl::expected<DesktopApp, StartupFailure> start_desktop_app(platform::Shell& shell, const StartupOptions& options) {
  auto log = common::logger(kLogTarget);
  if (auto restored = options.load_saved_session(); !restored) {
    log->info("Managed account not restored error={}", restored.error());
  }
  // Exported before any worker exists, so every later reader sees the final
  // values.
  store::remove_abandoned_settings_files();
  store::export_settings_to_env(store::load_persisted_settings());

  auto opened = store::open_store();
  if (!opened) return failure("open store", store_error_diagnostic(opened.error()));
  store::Store writer = std::move(*opened);
  // Comes before the marker, the memory set-up and the readers, so that all of them meet the
  // migrated tables.
  if (auto migrated = store::migrate_store(writer); !migrated) {
    return failure("migrate", store_error_diagnostic(migrated.error()));
  }
  DesktopApp app;
  app.background_paused = consume_acceptance_marker(writer);
  if (auto memory = initialize_automatic_memory(writer); !memory) {
    const memory::MemoryError& error = memory.error();
    // These two kinds are reported through the store error they carry; the others have only their
    // own message, which is quoted.
    const bool from_store = error.kind() == memory::MemoryError::Kind::Storage ||
                            error.kind() == memory::MemoryError::Kind::Policy;
    return failure("initialize automatic memory",
                   from_store ? store_error_diagnostic(error.store_error()) : common::quoted_text(error.message()));
  }
  // Making or migrating the tables read most of the file into the writer's
  // cache and left its last statements compiled, where they would stay
  // while the program rests.
  writer.connection.hand_back_memory();
  // Copied out first because `writer` is moved from below, in the same call that also needs the
  // path, and C++ does not fix the order in which those arguments are evaluated.
  const std::filesystem::path db_path = writer.path;
  auto readers = open_ui_reader_connections(db_path);
  if (!readers) return failure("open UI database reader", common::quoted_text(readers.error()));

  app.state = std::make_shared<AppState>(SharedStore(std::move(writer), AfterAbnormalEnd::Recover),
                                         std::make_shared<UiReaderPool>(db_path, std::move(*readers)));
  // With the workers paused, `reconciler` and `learner_wake` both stay empty, and wake_learner
  // does nothing for the whole launch.
  if (!app.background_paused) start_reconciler(*app.state);
  if (!app.background_paused) start_memory_learner(*app.state);

  // A destroyed window stops the chat it was running. The hook may outlive
  // the state in tests, hence the weak handle.
  shell.add_window_event_handler([state = std::weak_ptr<AppState>(app.state)](std::string_view label,
                                                                              platform::WindowEvent& event) {
    // `held` keeps the state alive for the length of the call. Once the state is gone it is null,
    // so the function called next has to accept a null pointer.
    const auto held = state.lock();
    cancel_chat_on_window_destroyed(held.get(), label, event);
  });
  // The dispatcher is given the state by reference. DesktopApp declares `state` before
  // `dispatcher`, so the dispatcher is destroyed first.
  app.dispatcher = std::make_unique<Dispatcher>(*app.state, shell, command_bodies());
  // The closure runs from the shell's loop after this function has returned, so it shares the
  // state and copies the flag and the hooks; capturing `options` by reference would dangle. There
  // is no caller left to take an error by then, which is why a failed set-up ends in fatal_stop
  // and only a failed post is returned.
  auto posted = shell.post([&shell, state = app.state, paused = app.background_paused, hooks = options.setup] {
    if (auto set_up = setup_shell(shell, state, paused, hooks); !set_up) fatal_stop("set-up", set_up.error());
  });
  if (!posted) return failure("set-up", posted.error());
  return app;
}

// The scripts are listed from the same window configuration the shell uses, and their hashes
// travel into the context with the embedded files. A script left out of the list would have no
// hash there.
ShellContext make_shell_context(std::span<const embedded_data::RawFile> files) {
  const auto windows = window_configs();
  std::vector<std::string> script_hashes;
  for (const auto& script : platform::GtkShell::injected_scripts(windows)) {
    script_hashes.push_back(script_hash_source(script));
  }
  return build_shell_context(EmbeddedFiles(files, std::move(script_hashes)));
}

// The shell is made first because start_desktop_app hangs its window hook and its set-up step on
// it. The invoke handler can follow last, since the loop that serves the pages is not running yet.
tl::expected<DesktopProgram, StartupFailure> start_desktop_program(const ShellContext& context,
                                                                   const StartupOptions& options) {
  auto shell = platform::GtkShell::create(web_shell_options(context));
  if (!shell) return failure(kBuildApplicationFailed, shell.error());
  auto app = start_desktop_app(**shell, options);
  if (!app) return tl::unexpected(std::move(app).error());
  connect_dispatcher(**shell, *app->dispatcher);
  // Shell and dispatcher both sit behind unique_ptr, so this move leaves their addresses unchanged
  // and the references captured by the handlers stay valid.
  return DesktopProgram{.shell = std::move(*shell), .app = std::move(*app)};
}

// Every early return lies before start_desktop_program, so on those paths this process never gets
// to opening the store or starting workers.
int run_desktop_app(int argc, char** argv, std::span<const embedded_data::RawFile> frontend) {
  const std::vector<std::string_view> args(argv, argv + argc);
  if (has_build_identity_option(args)) {
    return write_command_line_answer({.text = std::string(kBuildIdentity) + "\n"});
  }
  if (const auto answer = command_line_answer(args)) return write_command_line_answer(*answer);
  // The configuration variables are read once, and the heaps bounded, before
  // any thread exists.
  common::ConfigEnv::seed_from_environment();
  platform::bound_kept_heap();
  // Lives as long as the process: the shell serves and checks from it.
  const std::unique_ptr<ShellContext> context = build_application_context(frontend);
  common::init_logging({.stream = common::LogStream::Stdout, .log_file = std::nullopt});
  // The display first: a launch that cannot show anything leaves no socket
  // or lock of the single-instance claim behind.
  if (auto display = platform::GtkShell::open_display(context->config.identifier); !display) {
    // The log goes to standard output, so the same message is also printed to standard error for
    // whoever started the program from a terminal.
    common::logger(kLogTarget)->error("{}; {}", display.error(), kNeedsDisplay);
    common::flush_logs();
    std::fprintf(stderr, "tarvo: %s; %s\n", display.error().c_str(), std::string(kNeedsDisplay).c_str());
    return kNoDisplayExitCode;
  }
  // Lives as long as the process, like the program it stands for.
  InstanceStart instance = claim_program_instance();
  // A launch that was handed over has done its job and counts as success. One that finds the claim
  // held without a handover gets a status of its own, so a script can tell the two apart.
  if (instance.handed_over) {
    common::flush_logs();
    return 0;
  }
  if (instance.held_elsewhere) return kAlreadyStartingExitCode;

  StartupOptions options;
  // StartupOptions leaves the update check off, so only the real program makes one; a start with
  // default options does not.
  options.setup.spawn_update_check = spawn_update_check;
  auto program = start_desktop_program(*context, options);
  // `program` is dereferenced right after this, so fatal_stop must not return.
  if (!program) fatal_stop(program.error().label, program.error().detail);
  platform::Shell& shell = *program->shell;
  if (auto watching = quit_on_termination_signals(shell); !watching) {
    common::logger(kLogTarget)->warn("termination signals not handled error={}", watching.error());
  }
  // The listener is optional; without one, both this step and the removal of the socket's name at
  // the end are skipped.
  if (instance.listener) show_spotlight_on_later_launches(*instance.listener, shell);
  (void)shell.post([] { common::logger(kLogTarget)->info("{}", kEventLoopRunning); });
  // Blocks until the loop ends. The order after it matters: background work is stopped, the
  // outstanding writes are waited for, and only then does the socket's name go. Removed earlier,
  // it would let a new launch start on the same data while this process is still writing.
  const int exit_code = shell.run();
  stop_index_recovery_worker(false);
  cua_client::stop_cua_kernels_before_exit();
  common::wait_for_later_writes();
  // The last writes are in: the socket's name goes, and the next launch
  // starts a program of its own.
  if (instance.listener) instance.listener->remove_name();
  // Worker threads still run and the program stays as it is: flush and
  // leave without tearing anything else down.
  common::flush_logs();
  // A null argument flushes every open output stream, which _exit would not do. _exit also skips
  // the destructors of the locals above, so the reconciler's handle sends no stop message here and
  // its thread ends with the process.
  std::fflush(nullptr);
  ::_exit(exit_code);
}

}  // namespace tarvo::desktop
