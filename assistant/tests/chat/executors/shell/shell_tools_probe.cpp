// A stand-in desktop program for the shell tools' sandboxed tests: it opens a
// store whose one workspace has the given root, runs the calls of its first
// argument (a JSON array of {"tool": "shell" | "write_stdin" |
// "install_skill", "arguments": {...}}, or {"tool": "host", "arguments":
// {"command": "..."}} for the user's own work between calls, run by /bin/sh
// outside any sandbox) one after the other, and prints {"result": ...} or {"error": "..."}
// for each on a line of its own, after an {"event": ...} line for each event
// the chat window would be sent about the sandbox's set-up. A string "$ID" in the arguments stands for
// the session id of the latest result that had one, "$ID1", "$ID2", ... for
// the first, second, ... session started. It is built beside the
// build's ShellRuntime folder, which the sandbox's launch checks next to the
// running program. A first argument "-" reads the calls from standard input
// instead (calls longer than a command line takes).
//
//   shell_tools_probe '[{"tool":"shell","arguments":{"action":"start","command":"cat"}}]' /work/root

#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "assistant/chat/executors/skill_executors.hpp"
#include "assistant/chat/turn_loop/sandbox_setup_notice.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <iostream>
#include <string_view>
#include <nlohmann/json.hpp>

#include <cstdio>

#include <sys/wait.h>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

void substitute(json& value, const std::vector<std::string>& ids) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    if (text == "$ID" && !ids.empty()) value = ids.back();
    if (text.starts_with("$ID") && text.size() > 3) {
      const std::size_t n = std::stoul(text.substr(3));
      if (n >= 1 && n <= ids.size()) value = ids[n - 1];
    }
  }
  if (value.is_structured()) {
    for (auto& member : value) substitute(member, ids);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const json calls =
      std::string_view(argv[1]) == "-" ? json::parse(std::cin, nullptr, false) : json::parse(argv[1], nullptr, false);
  if (!calls.is_array()) return 2;
  auto store = tarvo::store::open_store_at(":memory:");
  if (!store || !tarvo::store::migrate_store(*store)) return 3;
  auto& connection = store->connection;
  if (!connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)") ||
      !connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)", std::string(argv[2]))) {
    return 3;
  }
  std::vector<std::string> ids;
  for (json call : calls) {
    json arguments = call["arguments"];
    substitute(arguments, ids);
    if (call["tool"] == "host") {
      FILE* pipe = ::popen(arguments.value("command", std::string()).c_str(), "r");
      if (pipe == nullptr) return 4;
      std::string output;
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
      const int status = ::pclose(pipe);
      fmt::print("{}\n", json{{"result", {{"exit_code", WIFEXITED(status) ? WEXITSTATUS(status) : -1}, {"stdout", output}}}}.dump());
      std::fflush(stdout);
      continue;
    }
    const tarvo::assistant::TurnEventSink events = [](json event) {
      fmt::print("{}\n", json{{"event", std::move(event)}}.dump());
    };
    const auto result =
        call["tool"] == "shell"
            ? tarvo::assistant::run_shell_with_setup_notice(
                  events, [&] { return tarvo::assistant::run_shell(connection, arguments); })
        : call["tool"] == "install_skill" ? tarvo::assistant::run_install_skill(connection, arguments)
                                          : tarvo::assistant::run_write_stdin(connection, arguments);
    if (result && result->is_object() && result->contains("session_id") && call["tool"] == "shell") {
      ids.push_back((*result)["session_id"]);
    }
    fmt::print("{}\n", (result ? json{{"result", *result}} : json{{"error", result.error()}}).dump());
    std::fflush(stdout);
  }
  return 0;
}
