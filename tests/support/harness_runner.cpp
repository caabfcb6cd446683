/*
 * Starts the harness program with its standard streams redirected, then collects its wait status
 * and its output lines. run_harness and HarnessProcess share harness_environment and spawn_harness
 * and differ in standard input: a script file for the first, a pipe held open by the test for the
 * second. Output goes to a file in the test's folder, so it can be read while the child still
 * runs. Both end in wait_or_kill, and HarnessProcess stores the status it gets, because a pid can
 * be reaped once. seed_workspace stands apart: it fills the database through the store functions
 * before a launch.
 */
#include "tests/support/harness_runner.hpp"

#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

// POSIX leaves this declaration to the program; the array ends with a null pointer.
extern char** environ;

namespace tarvo::testing {

using namespace std::chrono_literals;

namespace {

std::vector<std::string> harness_environment(const TempDir& home, const std::vector<std::string>& extra_environment) {
  // A variable the caller gives replaces the inherited one of that name.
  auto given = [&](std::string_view text) {
    // The name keeps its '=' so that whole names are compared: "PATH=/usr/bin" gives "PATH=",
    // which matches an extra "PATH=/opt" but not "PATH_INFO=x".
    const std::string_view name = text.substr(0, text.find('=') + 1);
    for (const auto& extra : extra_environment) {
      if (extra.starts_with(name)) return true;
    }
    return false;
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The values for these names come from the lines below or from the caller, so the inherited
    // ones are left out and cannot point the child at the real user's folders.
    if (text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_STATE_HOME=") || text.starts_with("HOME=") ||
        text.starts_with("TARVO_BROWSER_SYSTEM_ROOT=") || text.starts_with("TMPDIR=") || given(text)) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
  environment.push_back("XDG_STATE_HOME=" + (home / "state").string());
  environment.push_back("HOME=" + home.path().string());
  // The program's temporary folders too: a harness that is killed leaves
  // them in the test's folder, which goes with the test.
  if (!given("TMPDIR=")) {
    std::filesystem::create_directories(home / "tmp");
    environment.push_back("TMPDIR=" + (home / "tmp").string());
  }
  // Records a program run as root writes for every user land here, not in /usr.
  if (!given("TARVO_BROWSER_SYSTEM_ROOT=")) {
    environment.push_back("TARVO_BROWSER_SYSTEM_ROOT=" + (home / "system").string());
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  return environment;
}

// Starts the harness with standard input opened by `open_input` (a file, or
// a pipe end), output and log in the given files; the pid, or -1.
pid_t spawn_harness(std::vector<std::string> environment, const std::function<void(posix_spawn_file_actions_t&)>& input,
                    const std::string& output, const std::string& log, std::vector<std::string> launcher = {}) {
  // envp and argv hold pointers into the strings of `environment` and `launcher`. Both are taken
  // by value, which keeps the strings writable and alive until posix_spawn returns.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child in the order they are added: descriptor 0 first, by the
  // caller's choice, then output and log.
  input(actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The harness path comes last, so a launcher {"/usr/bin/x", "-a"} runs "/usr/bin/x -a
  // <harness>"; with no launcher the harness itself is argv[0].
  launcher.emplace_back(TARVO_HARNESS_PATH);
  std::vector<char*> argv;
  for (auto& argument : launcher) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the first word of a launcher has to be a path. It returns
  // an error number rather than setting errno, hence the test against 0.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for `pid`, killing it after two minutes.
int wait_or_kill(pid_t pid) {
  // waitpid has no time limit, so the blocking wait runs on its own thread and this one watches
  // the clock.
  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  // After the kill, the waiting thread still does the reaping; get() then returns a status that
  // shows SIGKILL.
  if (ended.wait_for(120s) != std::future_status::ready) ::kill(pid, SIGKILL);
  return ended.get();
}

// A file that cannot be opened gives no lines. A last line without its newline is returned too, so
// a read during a run may end in a partial line.
std::vector<std::string> read_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream input(file);
  for (std::string line; std::getline(input, line);) lines.push_back(line);
  return lines;
}

}  // namespace

HarnessRun run_harness(const TempDir& home, const std::string& script,
                       const std::vector<std::string>& extra_environment, const std::vector<std::string>& launcher) {
  const auto input = (home / "script.jsonl").string();
  const auto output = (home / "out.jsonl").string();
  // The temporary stream closes at the end of this statement, which flushes the script to disk
  // before the child opens it.
  std::ofstream(input) << script;

  HarnessRun run;
  const pid_t pid = spawn_harness(
      harness_environment(home, extra_environment),
      [&input](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
      },
      output, (home / "log.txt").string(), launcher);
  if (pid < 0) return run;
  run.status = wait_or_kill(pid);
  run.lines = read_lines(output);
  return run;
}

HarnessProcess::HarnessProcess(const TempDir& home, std::string_view name,
                               const std::vector<std::string>& extra_environment,
                               const std::vector<std::string>& launcher)
    : output_((home / (std::string(name) + ".out.jsonl")).string()) {
  int pipe_ends[2];
  // Close-on-exec on both ends: the child keeps only the copy placed on its
  // standard input, so closing ours is the end of its input.
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  pid_ = spawn_harness(
      harness_environment(home, extra_environment),
      [&pipe_ends](posix_spawn_file_actions_t& actions) {
        // The copy that dup2 places on descriptor 0 does not inherit close-on-exec, so it survives
        // the exec while both original ends close.
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
      },
      output_, (home / (std::string(name) + ".log.txt")).string(), launcher);
  ::close(pipe_ends[0]);
  input_ = pipe_ends[1];
  if (pid_ < 0) {
    ::close(input_);
    input_ = -1;
  }
}

HarnessProcess::~HarnessProcess() {
  if (pid_ > 0 && !status_) finish();
  // Still open here after kill(), which leaves the input alone.
  if (input_ >= 0) ::close(input_);
}

bool HarnessProcess::send(std::string_view line) {
  if (input_ < 0) return false;
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  // A write to a pipe may take fewer bytes than asked, so the rest is sent in further rounds.
  while (!rest.empty()) {
    const ssize_t written = ::write(input_, rest.data(), rest.size());
    if (written <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

int HarnessProcess::finish() {
  if (input_ >= 0) {
    ::close(input_);
    // Marks the input as closed, so that a second finish() or the destructor does not close a
    // descriptor number that may since belong to something else.
    input_ = -1;
  }
  return reap();
}

int HarnessProcess::kill() {
  // Once the child is reaped its pid may be reused, so a stored status rules out the signal.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
  return reap();
}

int HarnessProcess::reap() {
  if (pid_ <= 0) return -1;
  // Later calls return the stored status without waiting again.
  if (!status_) status_ = wait_or_kill(pid_);
  return *status_;
}

std::vector<std::string> HarnessProcess::lines() const { return read_lines(output_); }

bool HarnessProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole file is read again in each round, and before the deadline is checked, so even a
    // zero timeout looks once.
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

tl::expected<void, std::string> seed_workspace(const std::filesystem::path& db_path, std::string_view name,
                                               const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(db_path.parent_path(), error);
  if (error) return tl::unexpected(error.message());
  auto store = store::open_store_at(db_path);
  if (!store) return tl::unexpected(store.error().message());
  if (auto migrated = store::migrate_store(*store); !migrated) return tl::unexpected(migrated.error().message());
  auto workspace = store::repo_create_workspace(*store, name);
  if (!workspace) return tl::unexpected(workspace.error().message());
  // The root is attached by the id of the workspace just created. A failure here leaves that
  // workspace in the database.
  if (auto added = store::repo_add_root(*store, workspace->id, root); !added) {
    return tl::unexpected(added.error().message());
  }
  return {};
}

}  // namespace tarvo::testing
