#pragma once

// The bare baseline of the shell benches: bwrap started with exactly the
// options the command runner gives it for a command in `work` under the
// work-folder profile, run as uid 65534 when the bench is root.

#include "bench/shell/framed_relay.hpp"
#include "common/json/json_tree.hpp"
#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/syscall_filter.hpp"
#include "protocol/permission_profile_reader.hpp"
#include "shell-runtime/command_runner/spawn_view.hpp"
#include "tests/support/shell_runtime_folder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::bench {

// `name` in the folder of the running program, by the program's canonical
// path: the bench's folders go there, not in /tmp or /var/tmp, which the
// sandbox replaces with its own.
inline std::filesystem::path beside_program(const std::string& name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) relay_failed("read /proc/self/exe: " + error.message());
  return program.parent_path() / name;
}

// The folders of a bench that runs commands through the desktop's launcher:
// `user` (HOME), `state` (XDG_STATE_HOME) and `work` (the working folder).
struct UnprivilegedPlaces {
  std::filesystem::path base, user, state, work;
};

// Makes the folders in a fresh folder named after `pattern` (ending in
// XXXXXX) and points HOME, the XDG folders and PATH at them; as root the
// bench first gives them to uid 65534 and becomes that user, so that the
// runner takes the modelled road and never makes accounts on the machine.
inline UnprivilegedPlaces prepare_unprivileged_places(std::string pattern) {
  constexpr uid_t kNobody = 65534;
  if (::mkdtemp(pattern.data()) == nullptr) relay_failed("mkdtemp");
  const std::filesystem::path base = pattern;
  UnprivilegedPlaces places{base, base / "user", base / "state", base / "user" / "work"};
  const std::filesystem::path runtime = base / "runtime";
  for (const auto& folder : {places.user, places.state, places.work, runtime}) std::filesystem::create_directories(folder);
  ::chmod(base.c_str(), 0755);
  ::chmod(runtime.c_str(), 0700);
  if (::geteuid() == 0) {
    for (const auto& folder : {base, places.user, places.state, places.work, runtime}) {
      if (::chown(folder.c_str(), kNobody, kNobody) != 0) relay_failed("chown");
    }
    // uid 65534 cannot remove the base from the root-owned folder it lies
    // in: the bench runs in a child, and this process, still root, removes
    // the base once the child has ended and exits as the child did.
    const pid_t bench = ::fork();
    if (bench < 0) relay_failed("fork");
    if (bench > 0) {
      int status = 0;
      while (::waitpid(bench, &status, 0) < 0 && errno == EINTR) {
      }
      std::error_code ignored;
      std::filesystem::remove_all(base, ignored);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      relay_failed("cannot become uid 65534");
    }
  }
  ::setenv("HOME", places.user.c_str(), 1);
  ::setenv("XDG_STATE_HOME", places.state.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (places.user / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("DISPLAY");
  return places;
}

inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// "<name>_min_ms" and "<name>_median_ms".
inline void report_series(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name + "_min_ms"] = *std::min_element(values.begin(), values.end());
  state.counters[name + "_median_ms"] = median_of(values);
}

// Both series, and `ratio` as the first's median over the second's.
inline void report_side_by_side(benchmark::State& state, const std::string& ratio, const std::string& name,
                                const std::vector<double>& values, const std::string& base_name,
                                const std::vector<double>& base) {
  report_series(state, name, values);
  report_series(state, base_name, base);
  state.counters[ratio] = median_of(values) / median_of(base);
}

struct BwrapPlaces {
  std::filesystem::path user;  // the command's HOME
  std::filesystem::path home;  // the Parvi home
  std::filesystem::path work;  // the working folder, writable
};

// The command's permission profile and environment, as the runner is given
// them.
struct BwrapRequest {
  std::string profile{testing::kWorkFolderProfile};
  std::map<std::string, std::string> env;
};

inline std::vector<std::string> bwrap_arguments(const BwrapPlaces& places, const std::vector<std::string>& command,
                                                int status_fd, const BwrapRequest& given = {}, int filter_fd = -1) {
  shell_runtime::SpawnRequest request;
  request.command = command;
  request.cwd = places.work;
  request.env = given.env.empty() ? std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                                       {"HOME", places.user.string()}}
                                  : given.env;
  auto tree = common::parse_json_tree(given.profile);
  if (!tree) relay_failed("the profile is not JSON");
  auto profile = protocol::read_permission_profile(*tree);
  if (!profile) relay_failed("the profile does not read");
  request.permission_profile = std::move(*profile);
  request.parvi_home = places.home;
  request.real_parvi_home = places.home;
  // The command runner's own environment is the account's logon one.
  const std::map<std::string, std::string> own = {{"PATH", "/usr/bin:/bin"}, {"HOME", places.user.string()}};
  auto view = shell_runtime::compile_spawn_view(request, own);
  if (!view) relay_failed(view.error());
  return testing::as_unprivileged(
      platform::bubblewrap_arguments(*view, request.command, {}, status_fd, -1, -1, nullptr, filter_fd));
}

// Milliseconds from the start of bwrap running `command` (which must end
// with 0) to its end, with the command's system-call filter as the launcher
// gives it.
inline double bare_bwrap_run(const BwrapPlaces& places, const BwrapRequest& given,
                             const std::vector<std::string>& command) {
  const int status = ::open("/dev/null", O_WRONLY);
  auto filter = platform::command_syscall_filter();
  if (!filter) relay_failed(filter.error());
  ::fcntl(filter->fd(), F_SETFD, 0);
  const auto args = bwrap_arguments(places, command, status, given, filter->fd());
  const auto start = std::chrono::steady_clock::now();
  int code = 0;
  ::waitpid(spawn_program(args), &code, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(status);
  if (!WIFEXITED(code) || WEXITSTATUS(code) != 0) relay_failed("bwrap failed " + command.front());
  return ms;
}

inline double bare_bwrap_true(const BwrapPlaces& places, const BwrapRequest& given = {}) {
  return bare_bwrap_run(places, given, {"/bin/true"});
}

}  // namespace tarvo::bench
