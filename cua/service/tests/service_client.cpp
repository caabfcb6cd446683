/*
 * Starts the service as a child process and talks to it over pipes, as JSON frames behind a
 * four-byte length. The constructor prepares the child's environment and takes over the write end
 * of its input. After that hello() comes first and call() pairs one request with one reply, both
 * built on send() and read_reply(). finish() closes the input so that the service sees its end,
 * then collects standard error and the exit status.
 */
#include "cua/service/tests/service_client.hpp"

#include "cua/protocol/frame.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tarvo::cua::service::testing {
namespace {

// Works on its own copy of `environment`, so the additions below never reach the caller's list.
tarvo::testing::ChildOptions options_for(const std::optional<std::string>& key_text,
                                         std::vector<std::pair<std::string, std::optional<std::string>>> environment,
                                         const std::filesystem::path& state_home) {
  // The service makes its action history folder under the local state
  // folder: a test that names none gets a private one, never the user's.
  const bool names_state_home = std::any_of(environment.begin(), environment.end(),
                                            [](const auto& change) { return change.first == "XDG_STATE_HOME"; });
  // Only the name is compared, so a test that lists XDG_STATE_HOME with no value also keeps its
  // own choice.
  if (!names_state_home) environment.emplace_back("XDG_STATE_HOME", state_home.string());
  environment.emplace_back("TARVO_CUA_IPC_SECRET", key_text);
  // A group of its own, as the desktop starts it: a test can stop it the
  // desktop's way, by killing the whole group.
  return {.environment = tarvo::testing::environment_with(environment), .capture_error = true, .own_process_group = true};
}

// The program goes in front, as argv[0]: {"--rpc-stdio"} becomes {kServiceProgram, "--rpc-stdio"}.
std::vector<std::string> command(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), kServiceProgram);
  return arguments;
}

}  // namespace

// Dereferenced unchecked, so test_key_text() must stay a text that decode_ipc_key accepts.
common::Blake3Key test_key() { return *decode_ipc_key(test_key_text()); }

std::string test_key_text() { return "4f2b9d0e7a61c3850f9e2d4b6a8c1e3f5a7b9c0d2e4f6a8b0c1d3e5f7a9b0c2d"; }

// Wall-clock time, not a steady clock, because request deadlines are given as Unix milliseconds.
std::uint64_t now_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

ServiceConnection::ServiceConnection(std::optional<std::string> key_text,
                                     std::vector<std::pair<std::string, std::optional<std::string>>> environment,
                                     std::vector<std::string> arguments)
    : child_(command(std::move(arguments)), options_for(key_text, std::move(environment), state_home_.path())) {
  // The descriptor is this object's to close from here on; -1 marks it as already closed.
  input_ = child_.take_input();
}

ServiceConnection::~ServiceConnection() {
  if (input_ >= 0) ::close(input_);
}

// A pipe may take only part of a write, so the loop goes on from where the last one stopped: of 10
// bytes with 4 taken, the next write offers 6 from offset 4. Empty input succeeds without writing.
bool ServiceConnection::send_bytes(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(input_, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool ServiceConnection::send(const nlohmann::json& value) {
  auto frame = encode_frame(value);
  return frame && send_bytes(*frame);
}

std::optional<nlohmann::json> ServiceConnection::read_reply() {
  unsigned char header[4];
  if (!child_.read_exact(header, sizeof header)) return std::nullopt;
  // The length is little-endian: bytes 2c 01 00 00 give 44 + 256 = 300. The top byte is widened to
  // unsigned first, since shifting it as an int could run into the sign bit.
  const std::uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (std::uint32_t{header[3]} << 24);
  std::string body(length, '\0');
  if (!child_.read_exact(body.data(), body.size())) return std::nullopt;
  // With exceptions off, a body that is not JSON comes back as a discarded value, not as none, and
  // contains() is false on it.
  return nlohmann::json::parse(body, nullptr, false);
}

// The proof is made with test_key() whatever key the service was started with, so a connection
// given another key sends a proof that does not belong to it. Id 0 stays apart from request(),
// which counts from 1.
nlohmann::json ServiceConnection::hello_request() const {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::string nonce = "nonce-1";
  Request hello{.jsonrpc = "2.0",
                .id = 0,
                .method = "hello",
                .params = {{"pid", pid}, {"nonce", nonce}, {"proof", hello_proof(test_key(), pid, nonce)}},
                .client_api_version = std::string(kClientApiVersion),
                .turn_metadata = nullptr,
                .deadline_unix_milliseconds = now_millis() + 60'000};
  return write_request(hello);
}

bool ServiceConnection::hello() {
  if (!send(hello_request())) return false;
  auto reply = read_reply();
  // An error reply is a whole frame too, so success is judged by the presence of "result".
  return reply && reply->contains("result");
}

nlohmann::json ServiceConnection::request(const std::string& method, nlohmann::json params) {
  Request request{.jsonrpc = "2.0",
                  .id = next_id_++,
                  .method = method,
                  .params = std::move(params),
                  .client_api_version = std::string(kClientApiVersion),
                  .turn_metadata = nullptr,
                  .deadline_unix_milliseconds = now_millis() + 60'000};
  return write_request(request);
}

// Takes the next frame as the answer without comparing ids, so a reply left unread by an earlier
// send() would be returned here instead.
std::optional<nlohmann::json> ServiceConnection::call(const std::string& method, nlohmann::json params) {
  if (!send(request(method, std::move(params)))) return std::nullopt;
  return read_reply();
}

ServiceEnd ServiceConnection::finish() {
  if (input_ >= 0) {
    ::close(input_);
    // Keeps the destructor from closing the same number again, which by then could belong to
    // another file.
    input_ = -1;
  }
  return wait_end();
}

// Standard error is drained before the wait: a service blocked on a full pipe would never exit. A
// death by signal leaves exit_code empty, so comparing it with 0 fails.
ServiceEnd ServiceConnection::wait_end() {
  ServiceEnd end;
  end.error = child_.read_error_to_end().value_or("");
  if (auto status = child_.wait(); status && WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
  return end;
}

}  // namespace tarvo::cua::service::testing
