#pragma once

// A test's side of a real tarvo-cua-service: the program started as this
// process's child with a key of the test's choosing, frames written and read
// over its standard streams, and its exit status and standard error at the
// end.

#include "common/crypto/blake3.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::cua::service::testing {

inline constexpr const char* kServiceProgram = TARVO_CUA_SERVICE;

// A fixed test key and its text.
common::Blake3Key test_key();
std::string test_key_text();

std::uint64_t now_millis();

using tarvo::testing::wait_until;

struct ServiceEnd {
  std::optional<int> exit_code;  // none when killed by a signal
  std::string error;             // standard error, whole
};

class ServiceConnection {
 public:
  // Starts "--rpc-stdio" with `key_text` in TARVO_CUA_IPC_SECRET (left out
  // when none) and the other environment changes.
  explicit ServiceConnection(
      std::optional<std::string> key_text = test_key_text(),
      std::vector<std::pair<std::string, std::optional<std::string>>> environment = {},
      std::vector<std::string> arguments = {"--rpc-stdio"});
  ~ServiceConnection();

  pid_t pid() const { return child_.pid(); }

  bool send_bytes(const std::string& bytes);
  bool send(const nlohmann::json& value);
  // The next frame the service writes, or none when it wrote no whole one.
  std::optional<nlohmann::json> read_reply();

  // The hello with this process's pid, a nonce and its right proof; fields
  // may be changed through `adjust` before it is sent.
  nlohmann::json hello_request() const;
  // Sends the standard hello and reads its reply.
  bool hello();

  // A request with the next id and a deadline a minute ahead.
  nlohmann::json request(const std::string& method, nlohmann::json params = nlohmann::json::object());
  // Sends request() and reads the reply.
  std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params = nlohmann::json::object());

  // Closes the service's input and waits for its end.
  ServiceEnd finish();
  // Waits for an end the service reaches by itself.
  ServiceEnd wait_end();

 private:
  // Before child_: the service is started with it as its state folder.
  tarvo::testing::TempDir state_home_;
  tarvo::testing::ChildProcess child_;
  int input_ = -1;
  std::uint64_t next_id_ = 1;
};

}  // namespace tarvo::cua::service::testing
