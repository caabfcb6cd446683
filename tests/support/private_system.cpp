#include "tests/support/private_system.hpp"

#include "common/crypto/sha256.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "tests/support/file_text.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// The copy of /etc starts without the project's own accounts, whatever
// the machine holds: a machine where the sandbox was once set up as root
// has them, made for another home. /home is empty, for homes of the
// test's own.
constexpr const char* kHolderScript = R"(set -e
mount --make-rprivate /
cp -a /etc "$1/etc"
for file in passwd group shadow gshadow; do
  [ -f "$1/etc/$file" ] || continue
  awk -F: -v OFS=: -v file="$file" '
    function ours(name) { return name == "TarvoShellOffline" || name == "TarvoShellOnline" || name == "tarvo-sandbox" }
    ours($1) { next }
    file == "group" || file == "gshadow" {
      n = split($NF, members, ","); kept = ""
      for (i = 1; i <= n; i++) if (!ours(members[i])) kept = kept (kept == "" ? "" : ",") members[i]
      $NF = kept
    }
    { print }' "$1/etc/$file" > "$1/filtered"
  cat "$1/filtered" > "$1/etc/$file"
  rm "$1/filtered"
done
mount --bind "$1/etc" /etc
mount -t tmpfs -o mode=0755 tarvo-private-run /run
mount -t tmpfs -o mode=0755 tarvo-private-lib /var/lib
mount -t tmpfs -o mode=0755 tarvo-private-home /home
ip link set lo up
if [ "$2" = probe ]; then exit 0; fi
echo "$$"
exec cat
)";

struct Spawned {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  int error = -1;
};

Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>* environment) {
  Spawned child;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return child;
  if (::pipe2(out, O_CLOEXEC) != 0) return child;
  if (::pipe2(err, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> args = argv;
  std::vector<char*> raw_args;
  for (auto& arg : args) raw_args.push_back(arg.data());
  raw_args.push_back(nullptr);
  std::vector<std::string> env = environment ? *environment : std::vector<std::string>{};
  std::vector<char*> raw_env;
  for (auto& entry : env) raw_env.push_back(entry.data());
  raw_env.push_back(nullptr);
  const int spawned = ::posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, raw_args.data(),
                                    environment ? raw_env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    child.pid = -1;
    return child;
  }
  child.input = in[1];
  child.output = out[0];
  child.error = err[0];
  return child;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

PrivateRun collect(Spawned& child, const std::string& input) {
  PrivateRun run;
  // Both outputs are read on their own threads so neither pipe can fill.
  std::thread error_reader([&] { run.error = read_to_end(child.error); });
  std::thread input_writer([&] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t n = ::write(child.input, input.data() + written, input.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(child.input);
  });
  run.output = read_to_end(child.output);
  input_writer.join();
  error_reader.join();
  ::close(child.output);
  ::close(child.error);
  run.status = wait_status(child.pid);
  return run;
}

PrivateRun run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
                      const std::string& input) {
  Spawned child = spawn(argv, environment);
  if (child.pid < 0) return {};
  return collect(child, input);
}

std::vector<std::string> entered(int holder, const std::vector<std::string>& argv) {
  std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(holder), "--mount", "--net", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::optional<std::string> probe_private_system() {
  if (::geteuid() != 0) return std::string("the private system needs root (CI runs as root)");
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/sbin/ip", "/usr/sbin/nft"}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  // The whole set-up, tried once: some containers allow the namespaces but
  // not the mounts.
  TempDir folder;
  const auto probe = run_to_end({"/usr/bin/unshare", "--mount", "--net", "--fork", "--", "/bin/sh", "-c", kHolderScript,
                                 "tarvo-private-system", folder.path().string(), "probe"},
                                nullptr, {});
  if (probe.status != 0) return "no private system here (unshare --mount --net with private mounts): " + probe.error;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PrivateSystem::unavailable_reason() {
  // Asked by every test of a suite; the machine's answer does not change.
  static const std::optional<std::string> reason = probe_private_system();
  return reason;
}

PrivateSystem::PrivateSystem() {
  Spawned holder = spawn({"/usr/bin/unshare", "--mount", "--net", "--fork", "--", "/bin/sh", "-c", kHolderScript,
                          "tarvo-private-system", folder_.path().string()},
                         nullptr);
  if (holder.pid < 0) return;
  ::close(holder.error);
  holder_input_ = holder.input;
  holder_output_ = holder.output;
  std::string line;
  char c = 0;
  while (::read(holder_output_, &c, 1) == 1 && c != '\n') line.push_back(c);
  holder_pid_ = -1;
  if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) holder_pid_ = std::stoi(line);
  unshare_pid_ = holder.pid;
}

PrivateSystem::~PrivateSystem() {
  if (holder_input_ >= 0) ::close(holder_input_);  // cat ends, the namespace with it
  if (unshare_pid_ > 0) wait_status(unshare_pid_);
  if (holder_output_ >= 0) ::close(holder_output_);
  // A runner killed while its sockets were still being made leaves their
  // folder in /tmp; with every program of this system ended, nobody holds it.
  shell_runtime::remove_abandoned_runner_sockets();
}

PrivateRun PrivateSystem::run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                              const std::string& input) const {
  return run_to_end(entered(holder_pid_, argv), &environment, input);
}

std::vector<std::string> PrivateSystem::launcher() const { return entered(holder_pid_, {}); }

PrivateSystem::Started PrivateSystem::start(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment) const {
  // nsenter joins these two namespaces without forking, so the pid is the
  // program's own once it has started.
  Spawned child = spawn(entered(holder_pid_, argv), &environment);
  return {child.pid, child.input, child.output, child.error};
}

PrivateRun PrivateSystem::finish(Started& started) {
  Spawned child{started.pid, started.input, started.output, started.error};
  started = {};
  if (child.pid < 0) return {};
  return collect(child, {});
}

void PrivateSystem::inside_network(const std::function<void()>& work) const {
  std::thread([&] {
    const std::string ns = "/proc/" + std::to_string(holder_pid_) + "/ns/net";
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (entered) work();
  }).join();
}

bool process_stopped(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

PrivateRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       const std::string& input) {
  return run_to_end(argv, &environment, input);
}

std::string machine_fingerprint() {
  std::string all;
  for (const char* file : {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow"}) all += read_file(file) + "\n";
  all += run_to_end({"/usr/sbin/nft", "list", "ruleset"}, nullptr, {}).output;
  return common::sha256_hex(all);
}

}  // namespace tarvo::testing
