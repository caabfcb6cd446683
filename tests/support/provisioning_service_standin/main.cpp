// A provisioning service for tests: registers itself in the service table
// of a model folder, listens at a socket and answers each request as its
// script says. It writes "r" on standard output once it is registered and
// listening, appends every request body it reads to the record file (one
// per line), and serves until it is killed.
//
//   provisioning_service_standin --model F --socket P --service NAME
//       --script ok|unavailable|error:<text>|group-changed|group-changed-silent|version2|other-kind|close|silent|huge
//       [--pending-ms N] [--foreign] [--record FILE]
//
// --pending-ms keeps the service start-pending for N ms before it runs;
// --foreign registers another process (its parent) as the service's.

#include "platform/services/services.hpp"
#include "platform/unix_socket.hpp"
#include "shell-runtime/provisioning/provisioning_client.hpp"
#include "shell-runtime/provisioning/provisioning_messages.hpp"
#include "shell-runtime/runner_io/runner_frames.hpp"

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace tarvo;
using shell_runtime::FramedProvisioningMessage;
using shell_runtime::ProvisioningStatus;

std::string answer(ProvisioningStatus status, std::string message = {}, std::uint8_t version = 1) {
  return shell_runtime::serialize_provisioning_body(
      FramedProvisioningMessage{version, shell_runtime::ProvisionSandboxResponse{{status, std::move(message)}}});
}

void serve(int fd, const std::string& script, int connection, const std::string& record) {
  auto request = shell_runtime::read_runner_frame(fd);
  if (!request || !*request) return;
  if (!record.empty()) std::ofstream(record, std::ios::app) << **request << "\n";
  if (script == "close") return;
  if (script == "silent" || (script == "group-changed-silent" && connection > 0)) {
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    return;
  }
  if (script == "huge") {
    const std::uint32_t length = 9000000;
    const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    (void)::write(fd, header, sizeof header);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    return;
  }
  std::string body;
  if (script == "ok") body = answer(ProvisioningStatus::kOk);
  if (script == "unavailable") body = answer(ProvisioningStatus::kUnavailable);
  if (script.starts_with("error:")) body = answer(ProvisioningStatus::kError, script.substr(6));
  if (script == "group-changed" || script == "group-changed-silent") {
    body = connection == 0 ? answer(ProvisioningStatus::kError, std::string(shell_runtime::kSandboxGroupChangedText))
                           : answer(ProvisioningStatus::kOk);
  }
  if (script == "version2") body = answer(ProvisioningStatus::kOk, {}, 2);
  if (script == "other-kind") {
    body = shell_runtime::serialize_provisioning_body(
        FramedProvisioningMessage{1, shell_runtime::ProvisionSandboxRequest{{"/", false, false, {}, {}}}});
  }
  (void)shell_runtime::write_runner_frame(fd, body);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string model, socket, service, script = "ok", record;
  int pending_ms = 0;
  bool foreign = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--model") model = value();
    else if (arg == "--socket") socket = value();
    else if (arg == "--service") service = value();
    else if (arg == "--script") script = value();
    else if (arg == "--record") record = value();
    else if (arg == "--pending-ms") pending_ms = std::stoi(value());
    else if (arg == "--foreign") foreign = true;
  }
  auto listener = platform::listen_unix_socket(socket);
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().c_str());
    return 1;
  }
  platform::ServiceTable table(model);
  platform::ServiceStatus status;
  status.process_id = static_cast<std::uint32_t>(foreign ? ::getppid() : ::getpid());
  status.state = pending_ms > 0 ? platform::kServiceStartPending : platform::kServiceRunning;
  if (auto set = table.set_status(service, status); !set) {
    std::fprintf(stderr, "register: %s\n", set.error().c_str());
    return 1;
  }
  (void)::write(STDOUT_FILENO, "r", 1);
  if (pending_ms > 0) {
    // The script's own start-up time, not a wait for anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(pending_ms));
    status.state = platform::kServiceRunning;
    (void)table.set_status(service, status);
  }
  for (int connection = 0;; ++connection) {
    auto accepted = platform::accept_unix_connection(listener->fd());
    if (!accepted) continue;
    serve(accepted->fd(), script, connection, record);
  }
}
