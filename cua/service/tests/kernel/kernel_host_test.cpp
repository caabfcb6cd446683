// The kernel host as the desktop program starts it: tarvo-cua-service
// "--kernel-host" with a staged Node.js (the pinned one, or a small C
// program in its place) and a script in one private folder, under real
// bubblewrap, namespaces and process filter.

#include "cua/service/kernel/kernel_host.hpp"
#include "cua/service/kernel/kernel_sandbox.hpp"
#include "platform/confinement/bubblewrap.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile = "Tarvo.CuaKernel.test-1";
constexpr const char* kFailed = "Confined Node.js kernel failed: ";

struct HostRun {
  std::string out;
  std::string error;
  std::optional<int> code;
};

std::string read_to_end(tarvo::testing::ChildProcess& child) {
  std::string text;
  char byte;
  while (child.read_exact(&byte, 1)) text.push_back(byte);
  return text;
}

std::string read_line(tarvo::testing::ChildProcess& child) {
  std::string line;
  char byte;
  while (child.read_exact(&byte, 1) && byte != '\n') line.push_back(byte);
  return line;
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A private staging folder beside a private runtime folder, as the desktop
// program prepares them.
class KernelHostTest : public ::testing::Test {
 protected:
  KernelHostTest()
      : root_(fs::canonical(temp_.path())), stage_(root_ / "stage"), runtime_(root_ / "run") {
    fs::create_directory(stage_);
    fs::create_directory(runtime_);
  }

  void stage_node() { fs::copy_file(TARVO_CUA_NODE, stage_ / "node"); }
  void stage_probe() { fs::copy_file(TARVO_CUA_KERNEL_PROBE, stage_ / "node"); }
  fs::path script(const std::string& text) {
    write_file(stage_ / "kernel.cjs", text);
    return stage_ / "kernel.cjs";
  }

  std::vector<std::string> host_command(const fs::path& node, const fs::path& script_path,
                                        const std::string& profile = kProfile) const {
    return {TARVO_CUA_SERVICE, "--kernel-host", node.string(), script_path.string(), profile};
  }
  tarvo::testing::ChildOptions host_options() const {
    return {.environment = tarvo::testing::environment_with({{"XDG_RUNTIME_DIR", runtime_.string()}}),
            .capture_error = true};
  }
  HostRun run(const std::vector<std::string>& command) const {
    tarvo::testing::ChildProcess child(command, host_options());
    child.close_input();
    HostRun result;
    result.out = read_to_end(child);
    result.error = child.read_error_to_end().value_or("<no end>");
    if (auto status = child.wait(); status && WIFEXITED(*status)) result.code = WEXITSTATUS(*status);
    return result;
  }
  fs::path profile_folder(const std::string& name = kProfile) const { return runtime_ / "tarvo" / "cua-kernel" / name; }

  tarvo::testing::TempDir temp_;
  fs::path root_;
  fs::path stage_;
  fs::path runtime_;
};

// A listener on 127.0.0.1 that the kernel must not reach.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // A connection came in.
  bool reached() const {
    const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(KernelHostTest, KernelIsConfinedAndItsProfileLastsTheRun) {
  stage_node();
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  const fs::path kernel = script(R"(
const results = { execArgv: process.execArgv, argv1: process.argv[1] };
try { require('node:child_process').execFileSync('/usr/bin/true'); results.child = 'ran'; } catch (e) { results.child = e.code; }
try { require('node:fs').readFileSync('/etc/passwd'); results.passwd = 'read'; } catch (e) { results.passwd = e.code; }
const socket = require('node:net').connect()" + std::to_string(listener.port()) + R"(, '127.0.0.1');
socket.on('connect', () => { results.connect = 'connected'; done(); });
socket.on('error', (e) => { results.connect = e.code; done(); });
function done() {
  console.log(JSON.stringify(results));
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}
)");
  tarvo::testing::ChildProcess host(host_command(stage_ / "node", kernel), host_options());
  const auto results = nlohmann::json::parse(read_line(host), nullptr, false);
  ASSERT_TRUE(results.is_object()) << host.read_error_to_end().value_or("");
  const std::vector<std::string> flags = {"--permission",         "--preserve-symlinks-main",  "--preserve-symlinks",
                                          "--no-addons",          "--disable-proto=throw",     "--no-warnings",
                                          "--max-old-space-size=192", "--allow-fs-read=" + kernel.string()};
  EXPECT_EQ(results["execArgv"].get<std::vector<std::string>>(), flags);
  EXPECT_EQ(results["argv1"], kernel.string());
  EXPECT_EQ(results["child"], "ERR_ACCESS_DENIED");
  EXPECT_EQ(results["passwd"], "ERR_ACCESS_DENIED");
  EXPECT_NE(results["connect"], "connected");

  // The profile exists, private, while the kernel runs, and not after.
  struct stat status {};
  ASSERT_EQ(::stat(profile_folder().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  host.close_input();
  EXPECT_EQ(read_to_end(host), "");
  EXPECT_EQ(host.read_error_to_end(), "");
  const auto ended = host.wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*ended));
  EXPECT_FALSE(fs::exists(profile_folder()));
  EXPECT_FALSE(listener.reached());
}

TEST_F(KernelHostTest, NoSecondProcessNoDescriptorOfTheHostNoCapability) {
  stage_probe();
  const HostRun forked = run(host_command(stage_ / "node", script("fork")));
  EXPECT_EQ(forked.out, "");
  EXPECT_EQ(forked.error, std::string(kFailed) + "Confined Node exited with 3\n");
  EXPECT_EQ(forked.code, 1);
  EXPECT_FALSE(fs::exists(profile_folder()));

  const HostRun listed = run(host_command(stage_ / "node", script("fds")));
  std::vector<std::string> lines;
  std::string line;
  for (std::istringstream in(listed.out); std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(listed.code, 0) << listed.error;

  const HostRun capabilities = run(host_command(stage_ / "node", script("caps")));
  EXPECT_EQ(capabilities.out, "CapEff:\t0000000000000000\n");
  EXPECT_EQ(capabilities.code, 0) << capabilities.error;
}

TEST_F(KernelHostTest, DataBeyondTheLimitEndsTheKernel) {
  stage_node();
  const HostRun within = run(host_command(stage_ / "node", script("console.log(Buffer.alloc(200 << 20, 1).length)")));
  EXPECT_EQ(within.out, std::to_string(200 << 20) + "\n");
  EXPECT_EQ(within.code, 0) << within.error;

  const HostRun beyond = run(host_command(stage_ / "node", script("console.log(Buffer.alloc(600e6, 1).length)")));
  EXPECT_EQ(beyond.out, "");
  EXPECT_NE(beyond.error.find(std::string(kFailed) + "Confined Node exited with "), std::string::npos) << beyond.error;
  EXPECT_EQ(beyond.code, 1);
}

TEST_F(KernelHostTest, UnsoundStagingRunsNothing) {
  stage_probe();
  const fs::path kernel = script("mark");
  fs::create_directory(root_ / "other");
  fs::copy_file(stage_ / "node", root_ / "other" / "node");
  fs::create_symlink(stage_ / "node", stage_ / "linked-node");
  fs::create_symlink(kernel, stage_ / "linked.cjs");
  fs::create_directory_symlink(stage_, root_ / "stage-link");
  struct Case {
    const char* what;
    fs::path node;
    fs::path script;
    std::string profile;
  };
  const Case cases[] = {
      {"an underscore", stage_ / "node", kernel, "Tarvo_bad"},
      {"an underscore after the prefix", stage_ / "node", kernel, "Tarvo.CuaKernel.a_b"},
      {"a space", stage_ / "node", kernel, "Tarvo.CuaKernel.a b"},
      {"not ASCII", stage_ / "node", kernel, "Tarvo.CuaKernel.\xc3\xa9"},
      {"100 bytes", stage_ / "node", kernel, "Tarvo.CuaKernel." + std::string(84, 'a')},
      {"a linked node", stage_ / "linked-node", kernel, kProfile},
      {"a linked script", stage_ / "node", stage_ / "linked.cjs", kProfile},
      {"two parent folders", root_ / "other" / "node", kernel, kProfile},
      {"a folder as node", stage_, kernel, kProfile},
      {"a relative node", "node", kernel, kProfile},
      {"a folder reached through a link", root_ / "stage-link" / "node", root_ / "stage-link" / "kernel.cjs", kProfile},
      {"a folder named with ..", stage_ / ".." / "stage" / "node", stage_ / ".." / "stage" / "kernel.cjs", kProfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun result = run(host_command(c.node, c.script, c.profile));
    EXPECT_EQ(result.error, std::string(kFailed) + "Invalid private Node.js kernel staging\n");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(stage_ / "ran"));
    EXPECT_FALSE(fs::exists(runtime_ / "tarvo"));
  }

  // The bare prefix and the longest name are names.
  for (const std::string& name : {std::string("Tarvo.CuaKernel."), "Tarvo.CuaKernel." + std::string(83, 'a')}) {
    const HostRun result = run(host_command(stage_ / "node", kernel, name));
    EXPECT_EQ(result.out, "ran\n");
    EXPECT_EQ(result.code, 0) << result.error;
    EXPECT_FALSE(fs::exists(profile_folder(name)));
  }
}

// Without its sandbox the host refuses to run anything: bwrap hidden by an
// empty /usr/bin in a private mount namespace, and user namespaces refused
// by a zero limit in a user namespace of the test's own.
TEST_F(KernelHostTest, NoSandboxNoKernel) {
  stage_probe();
  const fs::path kernel = script("mark");
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;
    std::string cause;
  };
  const Case cases[] = {
      {"no bwrap",
       {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "/usr/bin/mount -t tmpfs tmpfs /usr/bin && exec \"$@\"", "sh"},
       "/usr/bin/bwrap: No such file or directory (os error 2)\n"},
      {"no namespaces",
       {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
        "echo 0 > /proc/sys/user/max_user_namespaces && exec \"$@\"", "sh"},
       "bubblewrap could not make the sandbox (exit status 1)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (::geteuid() != 0 && std::string(c.what) == "no bwrap") continue;
    std::vector<std::string> command = c.wrapper;
    for (const auto& part : host_command(stage_ / "node", kernel)) command.push_back(part);
    const HostRun result = run(command);
    EXPECT_EQ(result.out, "");
    const std::string expected = std::string(kFailed) + "Create kernel sandbox: " + c.cause;
    ASSERT_GE(result.error.size(), expected.size()) << result.error;
    EXPECT_EQ(result.error.substr(result.error.size() - expected.size()), expected);
    EXPECT_EQ(result.code, 1);
    EXPECT_FALSE(fs::exists(stage_ / "ran"));
    EXPECT_FALSE(fs::exists(profile_folder()));
  }
}

// What a sandbox writes to its standard output, with this process's
// standard output on a pipe while it starts.
class SandboxOutput {
 public:
  SandboxOutput() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    saved_ = ::dup(1);
    ::dup2(ends[1], 1);
    ::close(ends[1]);
  }
  ~SandboxOutput() {
    restore();
    ::close(read_);
  }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  // Everything written, once every writer has gone.
  std::string text() {
    std::string all;
    char buffer[256];
    for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
    return all;
  }

 private:
  int read_ = -1;
  int saved_ = -1;
};

// bwrap lets its sandbox go on when the block descriptor closes: one given
// up on before its release must be dead by then.
TEST_F(KernelHostTest, SandboxGivenUpOnRunsNothing) {
  stage_probe();
  const fs::path kernel = script("mark");
  const KernelSandbox sandbox{.kernel_folder = stage_, .command = {(stage_ / "node").string(), kernel.string()}};
  {
    SandboxOutput output;
    std::optional<tl::expected<ConfinedKernel, std::string>> started(start_confined_kernel(sandbox));
    output.restore();
    ASSERT_TRUE(*started) << started->error();
    started.reset();
    EXPECT_EQ(output.text(), "");
  }
  SandboxOutput output;
  auto started = start_confined_kernel(sandbox);
  output.restore();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(started->release());
  EXPECT_EQ(started->wait(), 0);
  EXPECT_EQ(output.text(), "ran\n");
}

// The pids of running processes started from `program`.
std::set<pid_t> processes_of(const fs::path& program) {
  std::set<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program) found.insert(std::stoi(name));
  }
  return found;
}

TEST_F(KernelHostTest, KernelEndsWithItsHost) {
  stage_node();
  tarvo::testing::ChildProcess host(
      host_command(stage_ / "node", script("console.log('up'); setInterval(() => {}, 1000);")), host_options());
  ASSERT_EQ(read_line(host), "up");
  const auto kernels = processes_of(stage_ / "node");
  ASSERT_EQ(kernels.size(), 1u);
  host.kill_and_reap();
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return processes_of(stage_ / "node").empty(); }));
}

// The children of process `pid`, over all its threads.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream children(tarvo::testing::read_proc_text(task.path() / "children"));
    for (pid_t child; children >> child;) found.push_back(child);
  }
  return found;
}

// The process group of process `pid`, or 0 once it is gone.
pid_t group_of(pid_t pid) {
  const std::string stat = tarvo::testing::read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  pid_t group = 0;
  fields >> state >> parent >> group;
  return state == "Z" ? 0 : group;
}

// A host killed while its kernel's sandbox is made, before it has checked
// the sandbox and let the kernel go on, leaves nothing running: bwrap goes
// on when its block descriptor closes, which the host's death would do.
// The host is stopped as soon as it has started bwrap and killed once
// bwrap's first process waits to be let go.
TEST_F(KernelHostTest, AHostKilledBeforeItLetsItsKernelGoLeavesNothingRunning) {
  stage_node();
  const fs::path node = stage_ / "node";
  const fs::path kernel = script("setInterval(() => {}, 1000);");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string profile = std::string(kProfile) + "." + std::to_string(attempt);
    tarvo::testing::ChildProcess host(host_command(node, kernel, profile), host_options());
    // Looked for without a pause: the host lets the kernel go within a
    // millisecond of bwrap's report.
    std::vector<pid_t> started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((started = children_of(host.pid())).empty() && std::chrono::steady_clock::now() < give_up) {
    }
    ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
    ASSERT_EQ(started.size(), 1u);
    const pid_t bwrap = started.front();
    // bwrap's child, bwrap still (beside it, the watcher is another program).
    const auto sandbox_waits = [&] {
      const auto children = children_of(bwrap);
      return std::any_of(children.begin(), children.end(), [](pid_t child) {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == platform::kBubblewrapProgram;
      });
    };
    ASSERT_TRUE(tarvo::testing::wait_until(sandbox_waits, std::chrono::seconds(10)));
    host.kill_and_reap();

    const auto named_by_stage = [&](const std::string& line) { return line.find(stage_.native()) != std::string::npos; };
    const auto left = [&] {
      std::vector<pid_t> found = tarvo::testing::processes_where(named_by_stage);
      for (const pid_t pid : tarvo::testing::processes_where([](const std::string&) { return true; })) {
        if (group_of(pid) == bwrap) found.push_back(pid);
      }
      return found;
    };
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return left().empty(); }, std::chrono::seconds(10)))
        << "still running: " << ::testing::PrintToString(left());
    for (const pid_t pid : left()) ::kill(pid, SIGKILL);
  }
  EXPECT_TRUE(processes_of(node).empty());
}

// The host starts before every kernel the model runs and calls nothing of
// the desktop modes: none of their libraries is mapped while its kernel
// runs (mapping them all at start costs more than the rest of the host).
TEST_F(KernelHostTest, HostMapsNoDesktopLibrary) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the desktop libraries are loaded on first call only on x86-64";
#endif
  stage_node();
  tarvo::testing::ChildProcess host(
      host_command(stage_ / "node", script("console.log('up'); process.stdin.on('end', () => {}); process.stdin.resume();")),
      host_options());
  ASSERT_EQ(read_line(host), "up");
  std::set<std::string> mapped;
  std::ifstream maps("/proc/" + std::to_string(host.pid()) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (const auto slash = line.rfind('/'); slash != std::string::npos) mapped.insert(line.substr(slash + 1));
  }
  ASSERT_TRUE(mapped.contains(fs::path(TARVO_CUA_SERVICE).filename().string()));
  for (const std::string library :
       {"libX11.so.6", "libXi.so.6", "libXtst.so.6", "libXext.so.6", "libXRes.so.1", "libXcomposite.so.1", "libXdamage.so.1",
        "libXrandr.so.2", "libXfixes.so.3", "libxcb.so.1", "libxkbcommon.so.0", "libxkbcommon-x11.so.0",
        "libgio-2.0.so.0", "libgobject-2.0.so.0", "libglib-2.0.so.0", "libatspi.so.0", "libdbus-1.so.3", "libpng16.so.16",
        "libcmark-gfm.so.0", "libcmark-gfm-extensions.so.0", "libcrypto.so.3"}) {
    for (const auto& name : mapped) EXPECT_FALSE(name.starts_with(library)) << name;
  }
  host.close_input();
  const auto ended = host.wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(tarvo::testing::exited_cleanly(*ended));
}

// The check that refuses a process sharing this one's namespaces.
TEST(KernelNamespaces, ProcessOfTheseNamespacesIsRefused) {
  EXPECT_EQ(verify_kernel_namespaces(::getpid()).error(), kNotConfined);
  EXPECT_NE(verify_kernel_namespaces(0x7ffffff0).error().find("(os error 2)"), std::string::npos);
}

// Paths come from the command line as C strings; a caller's path with a NUL
// would reach Node.js cut short.
TEST(KernelNodeCommand, NulInAPathIsRefused) {
  const std::string with_nul("/stage/no\0de", 12);
  EXPECT_EQ(kernel_node_command(with_nul, "/stage/kernel.cjs").error(), kNulInRuntimePath);
  EXPECT_EQ(kernel_node_command("/stage/node", with_nul).error(), kNulInRuntimePath);
  EXPECT_TRUE(kernel_node_command("/stage/node", "/stage/kernel.cjs"));
}

}  // namespace
}  // namespace tarvo::cua::service
