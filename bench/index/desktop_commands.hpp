#pragma once

// The desktop's commands over a store, as the program makes them at start:
// its writer, the windows' four readers, a headless shell's event loop and
// the real dispatcher with the bodies given.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/files/later_writes.hpp"
#include "desktop/commands/dispatcher.hpp"
#include "desktop/state/app_state.hpp"
#include "desktop/store/reader_pool.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/connection.hpp"

namespace tarvo::bench {

// A command's reply: whether it succeeded, and its JSON (the result, or the
// error as a JSON string).
struct CommandReply {
  bool ok = false;
  std::string json;
};

class DesktopCommands {
 public:
  // Over the migrated store at `db`.
  DesktopCommands(const std::filesystem::path& db, desktop::CommandBodies bodies) {
    auto readers = desktop::open_ui_reader_connections(db);
    auto own = store::repo_open_connection(db, false);
    if (!readers || !own) {
      std::fprintf(stderr, "bench: the desktop's connections could not be opened\n");
      std::abort();
    }
    app_.emplace(desktop::SharedStore(std::move(*own)),
                 std::make_shared<desktop::UiReaderPool>(db, std::move(*readers)));
    dispatcher_.emplace(*app_, shell_, std::move(bodies));
    loop_ = std::thread([this] { shell_.run(); });
  }
  DesktopCommands(const DesktopCommands&) = delete;
  DesktopCommands& operator=(const DesktopCommands&) = delete;
  // The commands' audit rows, written after their replies, land before the
  // store goes.
  ~DesktopCommands() {
    common::wait_for_later_writes();
    shell_.quit(0);
    loop_.join();
  }

  // Waits for the read of semantic search's vectors that a verified
  // account's status begins in the background.
  void wait_for_vector_read() { app_->semantic_index_load.wait(); }

  // One command from its invocation to its reply; nothing when no reply came
  // within `patience`.
  std::optional<CommandReply> call(std::string command, nlohmann::json arguments,
                                   std::chrono::milliseconds patience) {
    auto replied = std::make_shared<std::promise<CommandReply>>();
    auto answer = replied->get_future();
    dispatcher_->handle(desktop::Invocation{
        .command = std::move(command),
        .arguments = std::move(arguments),
        .window_label = "main",
        .reply = desktop::Reply(
            [replied](bool ok, std::string json) { replied->set_value(CommandReply{ok, std::move(json)}); }),
    });
    if (answer.wait_for(patience) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

 private:
  std::optional<desktop::AppState> app_;
  platform::HeadlessShell shell_{{platform::WindowConfig{.label = "main", .url = "index.html"}}};
  std::optional<desktop::Dispatcher> dispatcher_;
  std::thread loop_;
};

}  // namespace tarvo::bench
