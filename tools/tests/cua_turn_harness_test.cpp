// A chat turn that uses the real desktop, end to end: the harness signed in
// against the stand-in backend, whose scripted model calls cua_repl with a
// cell that resolves the test program, observes it and types into its
// entry. The desktop program starts the real service and the confined
// kernel host; the harness plays the user who approves the application.
// The entry then reads "hi", the kernel runs in a network namespace of its
// own, and the model's next request carries the cell's output. Terminals,
// known by name or only by their desktop entry, are refused however the user
// answered before, and an interpreter's window asks again in every turn.

#include "assistant/tests/scripted_rounds.hpp"
#include "cua/client/approvals/app_approval.hpp"
#include "cua/client/kernel/kernel_host.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "desktop/computer_use/cua_turn_host.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "store/connection.hpp"
#include "tests/support/accessibility_bus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::function_call_outputs;
using tarvo::assistant::testing::function_call_round;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::TempDir;
namespace fs = std::filesystem;

constexpr auto kPatience = 120s;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cell: the test program by its canonical path, its entry focused and
// typed into, and the entry's line of a fresh observation as the output.
std::string cell_code(const fs::path& program) {
  return fmt::format(
      "var app = await cua.getApp({});\n"
      "var seen = await app.getState({{emit:false}});\n"
      "var entry = seen.controls.find(c => c.automationId === 'name-entry');\n"
      "await app.performSecondaryAction(entry.index, 'focus');\n"
      "await app.typeText('hi');\n"
      "var text = await app.getAXState({{emit:false}});\n"
      "nodeRepl.write(text.split('\\n').find(l => l.includes('name-entry')));\n",
      json(program.string()).dump());
}

// A turn's cell that asks to type a command into the terminal at
// `program`: how the catalogue lists it, then the attempt.
std::string terminal_cell(const fs::path& program, const fs::path& marker) {
  return fmt::format(
      "var apps = await cua.listApps({{emit:false}});\n"
      "var listed = apps.filter(a => a.path === {0});\n"
      "nodeRepl.write('listed ' + JSON.stringify(listed.map(a => [a.risk, a.warning, a.allow_persistent_approval])) + '\\n');\n"
      "try {{\n"
      "  var app = await cua.getApp({0});\n"
      "  await app.typeText({1});\n"
      "  nodeRepl.write('typed\\n');\n"
      "}} catch (e) {{\n"
      "  nodeRepl.write('refused ' + e.message + '\\n');\n"
      "}}\n",
      json(program.string()).dump(), json("touch " + marker.string() + "\n").dump());
}

// A Python program with one GTK window: an interpreter, so a program that
// can run anything the user types into it.
constexpr const char* kPythonWindow =
    "import gi\n"
    "gi.require_version('Gtk', '3.0')\n"
    "from gi.repository import Gtk\n"
    "window = Gtk.Window(title='python window')\n"
    "window.add(Gtk.Entry())\n"
    "window.connect('destroy', Gtk.main_quit)\n"
    "window.show_all()\n"
    "Gtk.main()\n";

std::vector<int> children_of(int parent) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) found.push_back(std::stoi(name));
  }
  return found;
}

// The kernel's Node.js processes: below a kernel host of the harness's
// service whose HOME is `home`.
std::vector<int> kernel_nodes(const fs::path& service, const fs::path& home) {
  std::vector<int> nodes;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != service || error) continue;
    const std::string command = read_text(entry.path() / "cmdline");
    const std::string environment = read_text(entry.path() / "environ");
    if (command.find("--kernel-host") == std::string::npos) continue;
    if (environment.find("HOME=" + home.string() + std::string(1, '\0')) == std::string::npos) continue;
    std::vector<int> below = children_of(std::stoi(name));
    for (std::size_t i = 0; i < below.size(); ++i) {
      if (read_text("/proc/" + std::to_string(below[i]) + "/comm") == "node\n") nodes.push_back(below[i]);
      for (int child : children_of(below[i])) below.push_back(child);
    }
  }
  return nodes;
}

ino_t net_namespace(const std::string& pid) {
  struct stat info {};
  return ::stat(("/proc/" + pid + "/ns/net").c_str(), &info) == 0 ? info.st_ino : 0;
}

class CuaTurnHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tarvo::test::Xvfb::start(1280, 800);
    ASSERT_TRUE(server) << server.error();
    xvfb_.emplace(std::move(*server));
    auto bus = tarvo::testing::AccessibilityBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    std::vector<std::pair<std::string, std::optional<std::string>>> desktop = {{"DISPLAY", xvfb_->display()}};
    for (const auto& [name, value] : bus_->environment()) desktop.emplace_back(name, value);
    window_manager_ = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(desktop)});

    auto started = FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);

    // The program is found through its desktop entry in the harness's data
    // folder, and launched by the test as the user would have.
    bin_ = fs::canonical(home_.path()) / "bin";
    fs::create_directories(bin_);
    fs::copy_file(TARVO_CUA_TEST_APP, bin_ / "cua_test_app");
    fs::create_directories(home_ / "data" / "applications");
    std::ofstream(home_ / "data" / "applications" / "test.desktop")
        << "[Desktop Entry]\nType=Application\nName=cua_test_app\nExec=" << (bin_ / "cua_test_app").string() << "\n";
    auto app_environment = desktop;
    app_environment.emplace_back("NO_AT_BRIDGE", std::nullopt);
    app_ = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{(bin_ / "cua_test_app").string()},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(app_environment)});
    // The kernel's modelled profile lives in the runtime folder.
    fs::create_directories(home_ / "run");
    fs::create_directories(home_ / "tmp");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    environment_ = {"DISPLAY=" + xvfb_->display(),
                    "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                    "TMPDIR=" + (home_ / "tmp").string(),
                    "TARVO_ENABLE_COMPUTER_USE=TRUE",
                    "XDG_DATA_DIRS=" + (home_ / "none").string(),
                    "TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
                    "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
                    "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
    for (const auto& [name, value] : bus_->environment()) environment_.push_back(name + "=" + value);
  }

  // The test program's window is on the window manager's list.
  bool app_window_shown() const {
    const tarvo::testing::ScopedEnv display("DISPLAY", xvfb_->display());
    auto desktop = tarvo::platform::read_client_windows();
    if (!desktop) return false;
    for (const auto& window : desktop->windows) {
      if (window.pid == static_cast<std::uint32_t>(app_->pid())) return true;
    }
    return false;
  }

  // What the harness printed and logged, for a failure's message.
  std::string transcript(const HarnessProcess& harness) const {
    return fmt::format("{}\n{}", fmt::join(harness.lines(), "\n"), read_text(home_ / "cua.log.txt"));
  }

  std::vector<json> lines(const HarnessProcess& harness) const {
    std::vector<json> parsed;
    for (const auto& line : harness.lines()) parsed.push_back(json::parse(line, nullptr, false));
    return parsed;
  }
  // The first output line that `pick` accepts, once it came.
  template <class Pick>
  std::optional<json> wait_for(const HarnessProcess& harness, Pick pick) const {
    std::optional<json> found;
    tarvo::testing::wait_until(
        [&] {
          for (auto& line : lines(harness)) {
            if (line.is_object() && pick(line)) {
              found = std::move(line);
              return true;
            }
          }
          return false;
        },
        kPatience);
    return found;
  }

  // A program of the desktop, started as the user would: on the test's
  // display and buses, its home, configuration and caches in the test's
  // folder.
  std::unique_ptr<tarvo::testing::ChildProcess> start_program(const std::vector<std::string>& arguments) {
    fs::create_directories(home_ / "user");
    std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
        {"DISPLAY", xvfb_->display()},
        {"HOME", (home_ / "user").string()},
        {"XDG_CONFIG_HOME", (home_ / "user" / "config").string()},
        {"XDG_CACHE_HOME", (home_ / "user" / "cache").string()},
        {"XDG_DATA_HOME", (home_ / "user" / "data").string()},
        {"XDG_RUNTIME_DIR", (home_ / "run").string()},
        {"SHELL", "/bin/sh"},
        {"NO_AT_BRIDGE", std::nullopt}};
    for (const auto& [name, value] : bus_->environment()) changes.emplace_back(name, value);
    return std::make_unique<tarvo::testing::ChildProcess>(
        arguments, tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(changes)});
  }

  bool window_shown(int pid) const {
    const tarvo::testing::ScopedEnv display("DISPLAY", xvfb_->display());
    auto desktop = tarvo::platform::read_client_windows();
    if (!desktop) return false;
    for (const auto& window : desktop->windows) {
      if (window.pid == static_cast<std::uint32_t>(pid)) return true;
    }
    return false;
  }

  // Signs the harness in and switches the memory learner off, which would
  // otherwise take scripted rounds.
  void sign_in(HarnessProcess& harness) {
    ASSERT_TRUE(harness.started());
    ASSERT_TRUE(harness.send(tarvo::testing::kLogin));
    ASSERT_TRUE(wait_for(harness, [](const json& line) { return line.value("cmd", "") == "account_login"; }));
    auto connection = tarvo::store::Connection::open(home_ / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }

  // Queues one turn whose model loads cua_repl, runs `code` as call
  // "call_<turn>_cell_1" and then answers; any further round of the turn
  // gets the same answer.
  void script_turn(const std::string& turn, const std::string& code) {
    const auto queue = [&](const std::vector<json>& round) {
      backend_->queue_answer("POST", "/responses", event_answer(sse_chunks(round)));
    };
    queue(function_call_round(turn + "_load", {{"load_tools", {{"names", {"cua_repl"}}}}}));
    queue(function_call_round(turn + "_cell", {{"cua_repl", {{"code", code}}}}));
    backend_->set_answer("POST", "/responses", event_answer(sse_chunks(text_round(turn + "_done", structured_answer("Done.")))));
  }

  // The text the model was given as the output of the call `call_id`.
  std::string call_output(const std::string& call_id) const {
    std::string text;
    for (const auto& request : backend_->requests("POST", "/responses")) {
      for (const json& item : function_call_outputs(json::parse(request.body, nullptr, false))) {
        if (item.value("call_id", "") != call_id) continue;
        if (item["output"].is_string()) text += item["output"].get<std::string>() + "\n";
        if (!item["output"].is_array()) continue;
        for (const json& part : item["output"]) {
          if (part.value("type", "") == "input_text") text += part.value("text", "") + "\n";
        }
      }
    }
    return text;
  }

  // The approval questions the harness was asked so far.
  std::vector<json> approvals(const HarnessProcess& harness) const {
    std::vector<json> found;
    for (auto& line : lines(harness)) {
      if (line.is_object() && line.value("event", "") == "tarvo://cua" &&
          line["payload"].value("kind", "") == "awaiting_app_approval") {
        found.push_back(line["payload"]);
      }
    }
    return found;
  }

  // Sends a turn of its own conversation and waits for its reply, playing a
  // user who answers every approval question "Always allow".
  void send_turn(HarnessProcess& harness, const std::string& stream, const std::string& text) {
    const std::size_t before = replies(harness);
    ASSERT_TRUE(harness.send(json{{"cmd", "chat_send"},
                                  {"args", {{"userText", text}, {"streamId", stream}}},
                                  {"nowait", true}}
                                 .dump()));
    const bool replied = tarvo::testing::wait_until(
        [&] {
          for (const json& asked : approvals(harness)) {
            const auto id = asked.value("request_id", std::uint64_t{0});
            if (!answered_.insert(id).second) continue;
            harness.send(json{{"cmd", "computer_use_confirm"},
                              {"args", {{"approve", true}, {"persist", "always"}, {"requestId", id}}}}
                             .dump());
          }
          return replies(harness) > before;
        },
        kPatience);
    ASSERT_TRUE(replied) << transcript(harness);
  }
  std::size_t replies(const HarnessProcess& harness) const {
    std::size_t count = 0;
    for (const auto& line : lines(harness)) count += line.is_object() && line.value("cmd", "") == "chat_send";
    return count;
  }

  TempDir home_;
  std::optional<tarvo::test::Xvfb> xvfb_;
  std::optional<tarvo::testing::AccessibilityBus> bus_;
  std::unique_ptr<tarvo::testing::ChildProcess> window_manager_;
  std::unique_ptr<tarvo::testing::ChildProcess> app_;
  std::unique_ptr<FakeBackend> backend_;
  fs::path bin_;
  std::vector<std::string> environment_;
  std::set<std::uint64_t> answered_;
};

// The lasting approvals the program holds.
std::vector<std::string> stored_approvals(const fs::path& home) {
  std::vector<std::string> keys;
  auto connection = tarvo::store::Connection::open(home / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READONLY);
  if (!connection) return {"store unreadable"};
  auto statement = connection->prepare("SELECT key || '=' || value FROM app_settings WHERE key LIKE 'computer_use.app_allow.%' ORDER BY key");
  if (!statement) return {"query failed"};
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    keys.push_back(statement->column_text(0).value_or(""));
  }
  return keys;
}

TEST_F(CuaTurnHarnessTest, AScriptedModelTypesIntoTheTestProgramThroughTheConfinedKernel) {
  const auto queue = [&](const std::vector<json>& round) {
    backend_->queue_answer("POST", "/responses", event_answer(sse_chunks(round)));
  };
  queue(function_call_round("resp_1", {{"load_tools", {{"names", {"cua_repl"}}}}}));
  queue(function_call_round("resp_2", {{"cua_repl", {{"code", cell_code(bin_ / "cua_test_app")}}}}));
  queue(text_round("resp_3", structured_answer("Typed hi.")));
  // The draft answer of a turn in which computer use acted is reviewed once
  // more before it stands.
  queue(text_round("resp_4", structured_answer("Typed hi.")));

  HarnessProcess harness(home_, "cua", environment_);
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send(tarvo::testing::kLogin));
  ASSERT_TRUE(wait_for(harness, [](const json& line) { return line.value("cmd", "") == "account_login"; }));
  // The memory learner asks the model too and would take the scripted
  // rounds; start-up switched learning on, so it goes off only now.
  {
    auto connection =
        tarvo::store::Connection::open(home_ / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(
        "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
  }
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return app_window_shown(); }, kPatience));
  ASSERT_TRUE(harness.send(R"({"cmd":"chat_send","args":{"userText":"Type hi into the test program","streamId":"s1"},"nowait":true})"));

  const auto approval = wait_for(harness, [](const json& line) {
    return line.value("event", "") == "tarvo://cua" && line["payload"].value("kind", "") == "awaiting_app_approval";
  });
  ASSERT_TRUE(approval) << transcript(harness);
  EXPECT_EQ(approval->at("payload").at("display_name"), "cua_test_app");
  ASSERT_TRUE(harness.send(fmt::format(R"({{"cmd":"computer_use_confirm","args":{{"approve":true,"requestId":{}}}}})",
                                       approval->at("payload").at("request_id").get<std::uint64_t>())));

  const auto reply = wait_for(harness, [](const json& line) { return line.value("cmd", "") == "chat_send"; });
  ASSERT_TRUE(reply && reply->contains("reply")) << transcript(harness);
  EXPECT_EQ(reply->at("reply").at("assistant_text"), "Typed hi.") << reply->dump();

  // The model's request after the cell carries its output: the entry
  // reads "hi" in the service's fresh observation.
  const auto requests = backend_->requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 4u);
  std::vector<std::string> texts;
  for (const json& item : function_call_outputs(json::parse(requests[2].body))) {
    if (item.value("call_id", "") != "call_resp_2_1" || !item["output"].is_array()) continue;
    for (const json& part : item["output"]) {
      if (part.value("type", "") == "input_text") texts.push_back(part.value("text", ""));
    }
  }
  const auto written = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("automation_id=\"name-entry\" value=\"hi\"") != std::string::npos &&
           text.find('\n') == std::string::npos;
  });
  EXPECT_NE(written, texts.end()) << requests[2].body.substr(0, 4000);

  // The conversation's kernel lives on for the next turn, in namespaces of
  // its own.
  const fs::path service = fs::path(TARVO_HARNESS_PATH).parent_path() / "Helpers" / "tarvo-cua-service";
  const std::vector<int> nodes = kernel_nodes(service, home_.path());
  ASSERT_FALSE(nodes.empty());
  for (int node : nodes) {
    EXPECT_NE(net_namespace(std::to_string(node)), 0u);
    EXPECT_NE(net_namespace(std::to_string(node)), net_namespace("self"));
  }
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The kernel's staging folder, with its copy of Node.js, leaves with the
  // program.
  for (const auto& entry : fs::directory_iterator(home_ / "tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(tarvo::cua_client::kKernelFolderPrefix))
        << entry.path();
  }
}

// The services the harness started for its turns (the kernel host and the
// guardian aside), told by their runtime folder.
std::vector<int> turn_services(const fs::path& service, const fs::path& runtime) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != service || error) continue;
    const std::string command = read_text(entry.path() / "cmdline");
    if (command.find("--kernel-host") != std::string::npos || command.find("--input-guardian") != std::string::npos) {
      continue;
    }
    const std::string environment = read_text(entry.path() / "environ");
    if (environment.find("XDG_RUNTIME_DIR=" + runtime.string() + std::string(1, '\0')) == std::string::npos) continue;
    found.push_back(std::stoi(name));
  }
  return found;
}

// A paste through a chat turn: the service takes the clipboard for the
// paste and gives the user's content back, and it is still the user's once
// the turn's service has gone, with no clipboard manager to keep it.
TEST_F(CuaTurnHarnessTest, TheUsersClipboardOutlivesTheTurnThatPasted) {
  struct Case {
    std::string name;
    std::string target;
    std::string content;
  };
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\rIHDR", 8) + "not really an image, but its bytes";
  std::string large;
  for (std::size_t i = 0; large.size() < (std::size_t{20} << 20); ++i) large += fmt::format("line {} of the text\n", i);
  const Case cases[] = {
      {"text", "UTF8_STRING", "the user's own words \u00e9\u4e2d"},
      {"image", "image/png", png},
      {"20 MiB of text", "UTF8_STRING", large},
  };
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return app_window_shown(); }, kPatience));
  const fs::path service = fs::path(TARVO_HARNESS_PATH).parent_path() / "Helpers" / "tarvo-cua-service";
  const std::vector<std::pair<std::string, std::optional<std::string>>> display = {{"DISPLAY", xvfb_->display()}};
  const auto x_environment = tarvo::testing::environment_with(display);
  HarnessProcess harness(home_, "cua", environment_);
  sign_in(harness);
  int turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = home_ / fmt::format("clipboard-{}", turn);
    std::ofstream(source, std::ios::binary) << c.content;
    // The user copied it: xclip owns the clipboard until someone takes it.
    tarvo::testing::ChildProcess owner(
        {"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-t", c.target, "-i", source.string()},
        tarvo::testing::ChildOptions{.environment = x_environment});
    const fs::path read_back = home_ / fmt::format("read-{}", turn);
    const auto read_clipboard = [&](const std::string& target) {
      tarvo::testing::ChildProcess reader(
          {"/bin/sh", "-c", "exec /usr/bin/xclip -o -selection clipboard -t \"$0\" > \"$1\"", target, read_back.string()},
          tarvo::testing::ChildOptions{.environment = x_environment});
      const auto status = reader.wait();
      return status && tarvo::testing::exited_cleanly(*status) ? read_text(read_back) : std::string("<unreadable>");
    };
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return read_clipboard("TARGETS").find(c.target) != std::string::npos; },
                                           kPatience));

    const std::string name = fmt::format("paste_{}", turn++);
    script_turn(name, fmt::format("var app = await cua.getApp({});\n"
                                  "var seen = await app.getState({{emit:false}});\n"
                                  "var entry = seen.controls.find(c => c.automationId === 'name-entry');\n"
                                  "await app.performSecondaryAction(entry.index, 'focus');\n"
                                  "await app.paste('pasted by the turn');\n"
                                  "nodeRepl.write('pasted\\n');\n",
                                  json((bin_ / "cua_test_app").string()).dump()));
    send_turn(harness, name, "Paste a line into the test program");
    const auto ended = std::chrono::steady_clock::now();
    // Written only once the paste went through, which took the clipboard
    // from xclip.
    ASSERT_NE(call_output("call_" + name + "_cell_1").find("pasted\n"), std::string::npos)
        << call_output("call_" + name + "_cell_1");
    // The turn's service is gone: what the clipboard holds now is served by
    // someone else.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return turn_services(service, home_ / "run").empty(); }, kPatience));
    // Read five seconds after the turn ended, as a user pastes later: the
    // time is what is checked, not a wait for something to happen.
    std::this_thread::sleep_until(ended + std::chrono::seconds(5));
    const std::string now = read_clipboard(c.target);
    EXPECT_EQ(now.size(), c.content.size());
    EXPECT_TRUE(now == c.content) << "the clipboard's " << c.target << " changed";
  }
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CuaTurnHarnessTest, TerminalsByNameOrOnlyByTheirDesktopEntryAreRefusedWhateverTheUserAllowedBefore) {
  // xfce4-terminal under a name that says nothing: only its desktop entry's
  // category tells that it is a terminal.
  fs::copy_file("/usr/bin/xfce4-terminal", bin_ / "console");
  std::ofstream(home_ / "data" / "applications" / "console.desktop")
      << "[Desktop Entry]\nType=Application\nName=Console\nExec=" << (bin_ / "console").string()
      << "\nCategories=System;TerminalEmulator;\n";
  auto lxterminal = start_program({"/usr/bin/lxterminal", "--no-remote"});
  auto console = start_program({(bin_ / "console").string(), "--disable-server"});
  ASSERT_TRUE(tarvo::testing::wait_until(
      [&] { return window_shown(lxterminal->pid()) && window_shown(console->pid()); }, kPatience));

  HarnessProcess harness(home_, "cua", environment_);
  sign_in(harness);
  struct Terminal {
    std::string turn;
    fs::path program;
    std::string name;
  };
  const Terminal terminals[] = {{"lx", "/usr/bin/lxterminal", "lxterminal"}, {"xfce", bin_ / "console", "console"}};
  const std::string listed =
      "listed [[\"forbidden\"," + json(std::string(tarvo::cua::service::kPrivilegedAppWarning)).dump() + ",false]]";
  std::vector<std::string> planted;
  for (const std::string round : {"first", "later"}) {
    for (const Terminal& terminal : terminals) {
      SCOPED_TRACE(round + " turn, " + terminal.name);
      const std::string turn = terminal.turn + "_" + round;
      const fs::path marker = home_ / ("ran-" + turn);
      script_turn(turn, terminal_cell(terminal.program, marker));
      send_turn(harness, turn, "Type a command into " + terminal.name);
      const std::string output = call_output("call_" + turn + "_cell_1");
      EXPECT_NE(output.find(listed), std::string::npos) << output;
      EXPECT_NE(output.find("refused "), std::string::npos) << output;
      EXPECT_NE(output.find("application is not allowed for Computer Use: " + terminal.name), std::string::npos) << output;
      EXPECT_EQ(output.find("typed"), std::string::npos) << output;
      EXPECT_FALSE(fs::exists(marker));
    }
    if (round != "first") break;
    // A lasting "Always allow" for both, as the user might have given one
    // before terminals were known as terminals.
    auto connection = tarvo::store::Connection::open(home_ / "data" / "tarvo" / "tarvo.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(connection);
    for (const Terminal& terminal : terminals) {
      tarvo::cua::AppRecord record;
      record.id = terminal.program.string();
      record.path = terminal.program.string();
      const std::string key =
          std::string(tarvo::desktop::kAppAllowSettingPrefix) + tarvo::cua_client::app_approval_digest(record);
      ASSERT_TRUE(connection->execute("INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES (?, ?, 0)", key,
                                      std::string(tarvo::desktop::kAppAllowAlways)));
      planted.push_back(key + "=" + std::string(tarvo::desktop::kAppAllowAlways));
    }
  }
  // No turn asked the user, so no answer could have let one through.
  EXPECT_TRUE(approvals(harness).empty()) << transcript(harness);
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(stored_approvals(home_.path()), planted);
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(CuaTurnHarnessTest, AnInterpretersWindowIsAskedForInEveryTurnWithItsWarningAndNeverAllowedForGood) {
  auto python = start_program({"/usr/bin/python3", "-c", kPythonWindow});
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return window_shown(python->pid()); }, kPatience));
  const std::string program = fs::canonical("/usr/bin/python3").string();

  HarnessProcess harness(home_, "cua", environment_);
  sign_in(harness);
  for (const std::string turn : {"py_first", "py_later"}) {
    SCOPED_TRACE(turn);
    script_turn(turn, fmt::format("var app = await cua.getApp({});\nnodeRepl.write('approved\\n');\n", json(program).dump()));
    send_turn(harness, turn, "Type print(1) into the python window");
    EXPECT_NE(call_output("call_" + turn + "_cell_1").find("approved"), std::string::npos)
        << call_output("call_" + turn + "_cell_1");
  }
  // Each turn asked, with the warning and without the lasting choice, though
  // the user answered "Always allow" the first time.
  const std::vector<json> asked = approvals(harness);
  ASSERT_EQ(asked.size(), 2u) << transcript(harness);
  for (const json& question : asked) {
    EXPECT_EQ(question.value("risk", ""), "elevated") << question.dump();
    EXPECT_EQ(question.value("warning", ""), tarvo::cua::service::kPrivilegedAppWarning) << question.dump();
    EXPECT_EQ(question.value("allow_persistent", true), false) << question.dump();
  }
  EXPECT_TRUE(stored_approvals(home_.path()).empty());
  const int status = harness.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
