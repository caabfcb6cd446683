// A stand-in desktop program for the Python environment tests: it opens a
// store whose one workspace has the given roots, calls one of the two tools
// with the given arguments in this program's environment, and prints
// {"result": ...} or {"error": "..."} on one line; "shell" is the shell
// tool. The tool "probe_request"
// runs its second word as a command line with the probe's sandbox request
// and prints {"exit_code": n, "stderr": "..."} or {"error": "..."}. It is built beside the
// build's ShellRuntime folder, which the sandbox's launch checks next to
// the running program. With PYTHON_ENV_PROBE_CONNECT_TO and
// PYTHON_ENV_PROBE_CA_FILE set, its HTTPS requests reach a test's loopback
// stand-in and trust that stand-in's authority.
//
//   python_env_probe check_python_deps '{"packages":["json"]}' /work/root

#include "account/http_transport.hpp"
#include "assistant/chat/executors/python_env/check_python_deps_executor.hpp"
#include "assistant/chat/executors/python_env/prepare_python_env_executor.hpp"
#include "assistant/chat/executors/shell/shell_executors.hpp"
#include "sandbox/command_run.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  using nlohmann::json;
  if (argc < 3) return 2;
  const char* connect_to = std::getenv("PYTHON_ENV_PROBE_CONNECT_TO");
  const char* ca_file = std::getenv("PYTHON_ENV_PROBE_CA_FILE");
  if (connect_to != nullptr && ca_file != nullptr) {
    tarvo::account::set_test_transport(tarvo::account::TestTransport{connect_to, ca_file});
  }
  const std::string_view tool = argv[1];
  const json arguments = json::parse(argv[2], nullptr, false);
  auto store = tarvo::store::open_store_at(":memory:");
  if (!store || !tarvo::store::migrate_store(*store)) return 3;
  auto& connection = store->connection;
  if (!connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)")) return 3;
  for (int i = 3; i < argc; ++i) {
    if (!connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)", std::string(argv[i]))) {
      return 3;
    }
  }
  if (tool == "probe_request") {
    std::vector<std::string> roots(argv + 3, argv + argc);
    auto output = tarvo::sandbox::run_sandboxed_command(tarvo::assistant::python_probe_request(argv[2], roots));
    const json printed = output ? json{{"exit_code", output->exit_code}, {"stderr", output->stderr_bytes}} : json{{"error", output.error().message()}};
    fmt::print("{}\n", printed.dump());
    return 0;
  }
  const auto result = tool == "check_python_deps" ? tarvo::assistant::run_check_python_deps(connection, arguments)
                      : tool == "shell"           ? tarvo::assistant::run_shell(connection, arguments)
                                                  : tarvo::assistant::run_prepare_python_env(connection, arguments);
  const json printed = result ? json{{"result", *result}} : json{{"error", result.error()}};
  fmt::print("{}\n", printed.dump());
  return 0;
}
