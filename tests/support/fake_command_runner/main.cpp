// A stand-in for the command runner, started by the elevated client in its
// place. The client starts it with the sandbox account's own environment,
// so its behaviour comes from "fake-command-runner.script" beside its own
// executable, one "key value" per line:
//   behaviour never-connect | connect-in-only | other-connects-first |
//             never-reply | close-before-reply | reply-exit | error-once |
//             succeed
//   code <n>       the Windows code of error-once's error reply (default 1326)
//   state <path>   error-once's memory across processes: it answers the
//                  error while the file is missing and creates it
//   request <path> where the spawn request's frame body is written once read
//   real <path>    succeed (and error-once after its error) executes this
//                  program, the real command runner, in its own place;
//                  without it they answer spawn_ready and exit 0 themselves
// A test that needs a program with other bytes of the same size writes a
// path into the marker slot of a copy; such a copy creates that file first.
//
// Like any outside program it is built on its own, without the project's
// libraries or sanitisers, so that it starts within the tests' short
// bounds on a loaded machine; it writes the few frames it needs itself.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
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

int connect_or_exit(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) ::_exit(3);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  return fd;
}

bool read_exact(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got <= 0) return false;
    buffer += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// One runner frame: a 4-byte little-endian length, then the JSON body.
bool read_frame(int fd, std::string* body = nullptr) {
  unsigned char length[4];
  if (!read_exact(fd, reinterpret_cast<char*>(length), sizeof length)) return false;
  std::string bytes(length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24, '\0');
  if (!read_exact(fd, bytes.data(), bytes.size())) return false;
  if (body != nullptr) *body = std::move(bytes);
  return true;
}

void reply(int fd, const std::string& type, const std::string& payload) {
  const std::string body = "{\"version\":6,\"type\":\"" + type + "\",\"payload\":" + payload + "}";
  const std::uint32_t size = static_cast<std::uint32_t>(body.size());
  const unsigned char length[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  const std::string frame = std::string(reinterpret_cast<const char*>(length), 4) + body;
  if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ::_exit(6);
}

// Whether `real` names a program to become.
void exec_real(const std::map<std::string, std::string>& script, char** argv) {
  const auto real = script.find("real");
  if (real == script.end()) return;
  argv[0] = const_cast<char*>(real->second.c_str());
  ::execv(real->second.c_str(), argv);
  ::_exit(5);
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
      connect_or_exit(pipe_in);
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
  const int requests = connect_or_exit(pipe_in);
  if (behaviour == "connect-in-only") wait_forever();
  const int replies = connect_or_exit(pipe_out);
  std::string request;
  if (!read_frame(requests, &request)) return 7;
  if (script.contains("request")) std::ofstream(script.at("request")) << request;
  if (succeed) {
    reply(replies, "spawn_ready", "{\"process_id\":" + std::to_string(::getpid()) + "}");
    reply(replies, "exit", "{\"exit_code\":0,\"timed_out\":false}");
    // Until the runner closes its side.
    while (read_frame(requests)) {
    }
    return 0;
  }
  if (behaviour == "never-reply") wait_forever();
  if (behaviour == "close-before-reply") return 0;
  if (behaviour == "reply-exit") {
    reply(replies, "exit", "{\"exit_code\":3,\"timed_out\":false}");
  } else if (behaviour == "error-once") {
    const std::string code = script.contains("code") ? script.at("code") : "1326";
    reply(replies, "error",
          "{\"message\":\"spawn child failed\",\"stage\":\"spawn_child\",\"windows_error_code\":" + code + "}");
    return 1;
  } else {
    return 8;
  }
  // Stays until the runner ends it.
  wait_forever();
}
