// A stand-in for the command runner, started by the elevated client in its
// place. The client starts it with the sandbox account's own environment,
// so its behaviour comes from "fake-command-runner.script" beside its own
// executable, one "key value" per line:
//   behaviour never-connect | connect-in-only | other-connects-first |
//             reply-exit | error-once | succeed
//   code <n>       the Windows code of error-once's error reply (default 1326)
//   state <path>   error-once's memory across processes: it answers the
//                  error while the file is missing and creates it
//   real <path>    succeed (and error-once after its error) executes this
//                  program, the real command runner, in its own place;
//                  without it they answer spawn_ready and exit 0 themselves
// A test that needs a program with other bytes of the same size writes a
// path into the marker slot of a copy; such a copy creates that file first.

#include "platform/unix_socket.hpp"
#include "shell-runtime/records/runner_message.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Not const, so that the program reads what a patched copy holds here.
char tarvo_fake_marker_slot[256] = "FAKE-COMMAND-RUNNER-MARKER-SLOT:";

namespace {

namespace fs = std::filesystem;
using namespace tarvo::shell_runtime;

std::map<std::string, std::string> read_script() {
  std::map<std::string, std::string> script;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::ifstream file(self.parent_path() / "fake-command-runner.script");
  for (std::string line; std::getline(file, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) script[line.substr(0, space)] = line.substr(space + 1);
  }
  return script;
}

void write_marker() {
  // The tag is written once only, so that a test finds the slot by it.
  std::string path(std::strchr(tarvo_fake_marker_slot, ':') + 1);
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (!path.empty()) std::ofstream(path) << "ran\n";
}

[[noreturn]] void wait_forever() {
  for (;;) ::pause();
}

tarvo::platform::OwnedFd connect_or_exit(const std::string& path) {
  auto connected = tarvo::platform::connect_unix_socket(path);
  if (!connected || !*connected) ::_exit(3);
  return std::move(**connected);
}

// Whether `real` names a program to become.
void exec_real(const std::map<std::string, std::string>& script, char** argv) {
  const auto real = script.find("real");
  if (real == script.end()) return;
  argv[0] = const_cast<char*>(real->second.c_str());
  ::execv(real->second.c_str(), argv);
  ::_exit(5);
}

void reply(int fd, RunnerMessage message) {
  if (!serialize_framed_message(fd, framed(std::move(message)))) ::_exit(6);
}

}  // namespace

int main(int argc, char** argv) {
  write_marker();
  std::string pipe_in;
  std::string pipe_out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--pipe-in=")) pipe_in = arg.substr(10);
    if (arg.starts_with("--pipe-out=")) pipe_out = arg.substr(11);
  }
  const auto script = read_script();
  const std::string behaviour = script.contains("behaviour") ? script.at("behaviour") : "";
  if (behaviour == "never-connect") wait_forever();
  bool succeed = behaviour == "succeed";
  if (succeed) exec_real(script, argv);
  if (behaviour == "other-connects-first") {
    // A second process of the same account takes the request socket.
    if (::fork() == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      auto stolen = connect_or_exit(pipe_in);
      wait_forever();
    }
    wait_forever();
  }
  if (behaviour == "error-once") {
    const fs::path state = script.contains("state") ? script.at("state") : "";
    if (fs::exists(state)) {
      exec_real(script, argv);
      succeed = true;
    } else {
      std::ofstream(state) << "answered with an error\n";
    }
  }
  auto requests = connect_or_exit(pipe_in);
  if (behaviour == "connect-in-only") wait_forever();
  auto replies = connect_or_exit(pipe_out);
  auto request = parse_framed_message(requests.fd());
  if (!request || !*request) return 7;
  if (succeed) {
    reply(replies.fd(), SpawnReady{static_cast<std::uint32_t>(::getpid())});
    reply(replies.fd(), ExitPayload{0, false});
    // Until the runner closes its side.
    while (parse_framed_message(requests.fd()).value_or(std::nullopt)) {
    }
    return 0;
  }
  if (behaviour == "reply-exit") {
    reply(replies.fd(), ExitPayload{3, false});
  } else if (behaviour == "error-once") {
    const std::uint32_t code = script.contains("code") ? static_cast<std::uint32_t>(std::stoul(script.at("code"))) : 1326;
    reply(replies.fd(), ErrorPayload{"spawn child failed", ErrorStage::kSpawnChild, code});
    return 1;
  } else {
    return 8;
  }
  // Stays until the runner ends it.
  wait_forever();
}
