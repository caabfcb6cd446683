// Typing through the computer-use service: "typeText" of 1,000 ASCII
// letters into the test program's entry (chunks of 16 characters with the
// interruption check before each) through the real tarvo-cua-service, beside
// a bare XTest loop of the same 2,000 key events and one XSync. Each run is
// timed until the program's key log shows the last key's release.
// Run under a display and a session bus, for example
//   xvfb-run -s "-screen 0 1280x800x24" dbus-run-session -- tarvo_cua_input_bench
// The program starts openbox, the test program and the service itself.

#include "bench/support/pipe_child.hpp"
#include "bench/support/run_statistics.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/fd_io.hpp"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Two benchmarks send the same letters by different routes into one live entry, and their time
// ratio is judged against a limit. `start` builds the desktop and leaves it in the global
// `desktop`, which the helpers and both benchmarks share until `stop` deletes it. A run first
// empties the entry with the clock paused, then sends its keys and blocks on the key log, so both
// routes have the same finishing line. Service calls go strictly one at a time: `call` writes a
// frame and blocks for the reply. A failed step goes through `fail`, which ends the program with
// the figure marked unmeasured.
constexpr int kLetters = 1000;
// The service gets this text in its environment and `start` decodes the same text for the hello
// proof, so both sides must keep using this one constant.
constexpr const char* kKeyText = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* kTypingFigure = "typeText through the service over the bare XTest loop";

// The run's scratch folder, removed on the way out of a failed run too.
std::filesystem::path scratch_folder;

// Children are killed before the folder goes, because the test program runs from inside it. The
// folder is removed by hand since `desktop` is not deleted on this path, and the error code
// overload keeps a failed removal from throwing. Before `start` sets the path it is empty and
// nothing is removed.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  tarvo::bench::PipeChild::kill_all();
  std::error_code ignored;
  if (!scratch_folder.empty()) std::filesystem::remove_all(scratch_folder, ignored);
  tarvo::bench::end_unmeasured({kTypingFigure}, what);
}

// Polls every 20 ms for up to 30 seconds. The deadline is looked at between polls, so a slow
// condition can run past it.
bool wait_for(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Wall-clock time, not the steady clock, because the request carries its deadline as Unix
// milliseconds for another process to compare.
std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The test program's key log, read line by line.
class KeyLog {
 public:
  explicit KeyLog(int fd) : fd_(fd) {}
  // A read may bring part of a line or several lines, so bytes past the newline stay in `buffer_`
  // for the next call. It blocks without a time limit; end of input or a read error ends the run.
  std::string next_line() {
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) fail("the test program ended");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Drops the lines before the match as well as the match itself.
  void wait_for(const std::string& line) {
    while (next_line() != line) {
    }
  }
  // The releases of `count` keys, the last one `last`.
  void wait_for_releases(int count, const std::string& last) {
    int seen = 0;
    while (true) {
      const std::string line = next_line();
      // Other lines, such as presses, are read and dropped without counting.
      if (line.starts_with("keyup ") && ++seen == count) {
        // Guards against a shifted count: 1,000 letters end in 'l' (999 % 26 = 11), so one stray
        // earlier release would make the thousandth one 'k' and fail here.
        if (line != "keyup " + last) fail("last key was " + line);
        return;
      }
    }
  }

 private:
  // Borrowed from the test program's PipeChild; KeyLog does not close it.
  int fd_;
  std::string buffer_;
};

// Members are destroyed in reverse order, so `dir`, declared first, outlives the children that use
// the folder.
struct Desktop {
  tarvo::bench::ScratchDir dir{std::filesystem::temp_directory_path(), "cua-input-bench-"};
  std::unique_ptr<tarvo::bench::PipeChild> window_manager;
  std::unique_ptr<tarvo::bench::PipeChild> app;
  std::unique_ptr<KeyLog> log;
  std::unique_ptr<tarvo::bench::PipeChild> service;
  std::string app_path;
  std::uint64_t next_id = 1;
  // Index of the "name-entry" control, read once in `start` and reused as `elementIndex` by later
  // calls.
  std::uint32_t entry = 0;
};
Desktop* desktop = nullptr;

std::string letters() {
  std::string text;
  for (int i = 0; i < kLetters; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Adds the app path to the caller's parameters and returns the whole reply. An error reply is
// returned too, so callers check for "result" themselves.
nlohmann::json call(const std::string& method, nlohmann::json params) {
  params["app"] = desktop->app_path;
  tarvo::cua::Request request{.jsonrpc = "2.0",
                              .id = desktop->next_id++,
                              .method = method,
                              .params = std::move(params),
                              .client_api_version = std::string(tarvo::cua::kClientApiVersion),
                              .turn_metadata = nullptr,
                              .deadline_unix_milliseconds = now_millis() + 600'000};
  // Hello carries id 0 and gives its number back: `next_id` goes from 1 to 2 and back to 1, which
  // the following call then uses.
  if (method == "hello") request.id = 0, --desktop->next_id;
  auto frame = tarvo::cua::encode_frame(tarvo::cua::write_request(request));
  if (!frame) fail(frame.error());
  if (!tarvo::platform::write_all(desktop->service->input(), frame->data(), frame->size())) fail("write");
  unsigned char header[4];
  if (!tarvo::platform::read_exact(desktop->service->output(), header, sizeof header)) fail("read");
  // The length is little-endian: bytes 44, 1, 0, 0 give 44 + 256 = 300. The top byte is widened
  // first because shifting an int by 24 could reach the sign bit.
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
  std::string reply(length, '\0');
  if (!tarvo::platform::read_exact(desktop->service->output(), reply.data(), length)) fail("read");
  return nlohmann::json::parse(reply);
}

void start(const char* test_app) {
  desktop = new Desktop;
  scratch_folder = desktop->dir.path();
  const auto root = std::filesystem::canonical(desktop->dir.path());
  std::filesystem::create_directories(root / "data" / "applications");
  std::filesystem::create_directories(root / "none");
  desktop->app_path = (root / "cua_test_app").string();
  std::filesystem::copy_file(test_app, desktop->app_path);
  // The temporary stream closes at the end of this statement, so the entry is complete on disk
  // before the service starts.
  std::ofstream(root / "data" / "applications" / "test.desktop")
      << "[Desktop Entry]\nType=Application\nName=cua_test_app\nExec=" << desktop->app_path << "\n";
  desktop->window_manager =
      std::make_unique<tarvo::bench::PipeChild>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"});
  if (!wait_for([] { return tarvo::platform::read_client_windows().has_value(); })) fail("no window manager");
  desktop->app = std::make_unique<tarvo::bench::PipeChild>(std::vector<std::string>{desktop->app_path});
  desktop->log = std::make_unique<KeyLog>(desktop->app->output());
  desktop->log->wait_for("ready " + std::to_string(desktop->app->pid()));
  // The data folders point at the scratch tree, with "none" left empty, so a lookup through these
  // variables finds the test entry and not the machine's installed applications.
  desktop->service = std::make_unique<tarvo::bench::PipeChild>(
      std::vector<std::string>{TARVO_CUA_SERVICE, "--rpc-stdio"},
      std::vector<std::string>{std::string("TARVO_CUA_IPC_SECRET=") + kKeyText,
                               "XDG_DATA_HOME=" + (root / "data").string(),
                               "XDG_DATA_DIRS=" + (root / "none").string()});
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // The pid and nonce sent must equal those that went into the proof.
  nlohmann::json hello = call("hello", {{"pid", pid},
                                        {"nonce", "bench"},
                                        {"proof", tarvo::cua::hello_proof(*tarvo::cua::decode_ipc_key(kKeyText), pid, "bench")}});
  if (!hello.contains("result")) fail("hello: " + hello.dump());
  nlohmann::json state = call("getAppState", nlohmann::json::object());
  if (!state.contains("result")) fail("getAppState: " + state.dump());
  for (const auto& control : state["result"]["controls"]) {
    if (control["automationId"] == "name-entry") desktop->entry = control["index"];
  }
  // XTest keys go to whatever holds the focus, so the bare loop depends on this step as much as
  // the service does.
  nlohmann::json focused = call("performSecondaryAction", {{"elementIndex", desktop->entry}, {"action", "focus"}});
  if (!focused.contains("result")) fail("focus: " + focused.dump());
}

void stop() {
  desktop->service.reset();
  // Neither the test program nor openbox ends at the end of its input.
  ::kill(desktop->app->pid(), SIGTERM);
  desktop->app.reset();
  ::kill(desktop->window_manager->pid(), SIGTERM);
  desktop->window_manager.reset();
  delete desktop;
}

// Every run types into an empty entry: a longer text costs the program more
// per key.
void empty_the_entry(benchmark::State& state) {
  state.PauseTiming();
  // The bare loop's key events are input the service did not make: it asks
  // for a fresh look at the program before it acts again.
  nlohmann::json looked = call("getAppState", nlohmann::json::object());
  if (!looked.contains("result")) fail("getAppState: " + looked.dump());
  nlohmann::json emptied = call("setValue", {{"elementIndex", desktop->entry}, {"value", ""}});
  if (!emptied.contains("result")) fail("setValue: " + emptied.dump());
  state.ResumeTiming();
}

void BM_ServiceTypeText(benchmark::State& state) {
  const std::string text = letters();
  for (auto _ : state) {
    empty_the_entry(state);
    nlohmann::json reply = call("typeText", {{"text", text}});
    // Checked before waiting on the log, since a refused call would type nothing and leave the log
    // read blocking.
    if (!reply.contains("result")) fail("typeText: " + reply.dump());
    desktop->log->wait_for_releases(kLetters, std::string(1, text.back()));
  }
}

void BM_BareXTestLoop(benchmark::State& state) {
  const std::string text = letters();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) fail("no display");
  // Keycodes are looked up before the timed loop, so it holds just the key events.
  std::vector<unsigned> codes;
  for (char c : text) {
    const char name[2] = {c, 0};
    codes.push_back(XKeysymToKeycode(display, XStringToKeysym(name)));
  }
  for (auto _ : state) {
    empty_the_entry(state);
    for (unsigned code : codes) {
      // The last argument is a delay in milliseconds; CurrentTime is 0, so the server adds no
      // wait.
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    // Pushes out events still in Xlib's buffer; without it the log could wait for keys that were
    // never sent.
    XSync(display, False);
    desktop->log->wait_for_releases(kLetters, std::string(1, text.back()));
  }
  XCloseDisplay(display);
}

// Real time is needed because the work happens largely in other processes, which this process's
// CPU time would miss.
void five_runs(benchmark::internal::Benchmark* b) { tarvo::bench::single_runs(b, 5)->UseRealTime(); }

}  // namespace

BENCHMARK(BM_BareXTestLoop)->Apply(five_runs);
BENCHMARK(BM_ServiceTypeText)->Apply(five_runs);

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) fail("run under a display and a session bus (xvfb-run dbus-run-session)");
  tarvo::bench::PipeChild::end_all_on_fatal_signals();
  start(TARVO_CUA_TEST_APP);
  std::vector<char*> arguments(argv, argv + argc);
  // Interleaving mixes the runs of the two benchmarks, so a drift in machine load falls on both.
  // The string must stay alive while `arguments` points into it.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.push_back(interleave.data());
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  // The names must match the registered functions. With a bare loop of 200 ms, the limit of 1.5
  // allows the service 300 ms.
  times.judge_ratio(kTypingFigure, "BM_ServiceTypeText", "BM_BareXTestLoop", 1.5);
  benchmark::Shutdown();
  stop();
  return tarvo::bench::verdict_exit_code();
}
