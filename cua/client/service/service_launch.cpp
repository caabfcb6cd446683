#include "cua/client/service/service_launch.hpp"

#include "common/text/hex.hpp"
#include "common/try.hpp"
#include "cua/protocol/hello_proof.hpp"
#include "cua/protocol/request.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

namespace tarvo::cua_client {
namespace {

constexpr std::size_t kNonceBytes = 16;

// Wipes the key's text from the environment block once the child has it.
struct ChildEnvironment {
  std::vector<std::string> entries;
  ~ChildEnvironment() {
    for (std::string& entry : entries) OPENSSL_cleanse(entry.data(), entry.size());
  }
};

ChildEnvironment service_environment(const common::Blake3Key& key) {
  ChildEnvironment environment;
  for (const std::string_view name : kCuaServiceEnvironment) {
    if (const char* value = std::getenv(std::string(name).c_str())) {
      environment.entries.push_back(std::string(name) + "=" + value);
    }
  }
  environment.entries.push_back(std::string(kIpcSecretVariable) + "=" + common::hex_encode(key));
  return environment;
}

bool hello_matches(const nlohmann::json& result, std::uint32_t child_pid) {
  if (!result.is_object()) return false;
  const auto version = result.find("clientApiVersion");
  if (version == result.end() || !version->is_string() || *version != cua::kClientApiVersion) return false;
  const auto pid = result.find("servicePid");
  const auto number = pid == result.end() ? std::nullopt : cua::non_negative_integer(*pid);
  return number && *number == child_pid;
}

}  // namespace

tl::expected<std::unique_ptr<CuaServiceClient>, std::string> spawn_cua_service(CancelFlag cancel,
                                                                               std::uint32_t max_image_long) {
  const auto program = find_cua_service_executable();
  if (!program) return tl::unexpected(std::string(kCuaServiceMissing));
  const common::Blake3Key key = TRY(random_cua_key());

  platform::PipedChildCommand command{
      .program = *program,
      .arguments = {"--rpc-stdio", "--max-image-long", std::to_string(std::max(max_image_long, kMinImageLongEdge))},
      .environment = {},
      .working_directory = std::nullopt,
      .pipe_error = false};
  ChildEnvironment environment = service_environment(key);
  command.environment = std::move(environment.entries);
  auto started = platform::spawn_piped_child(command);
  environment.entries = std::move(command.environment);
  if (!started) return tl::unexpected(started.error());

  auto client = std::make_unique<CuaServiceClient>(std::move(*started), key, std::move(cancel));
  // From here on a failure drops the client, which stops the service.
  const std::string nonce_bytes = TRY(random_cua_bytes(kNonceBytes));
  const std::string nonce =
      common::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(nonce_bytes.data()), nonce_bytes.size()));
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  const nlohmann::json params = {{"pid", own_pid}, {"nonce", nonce}, {"proof", cua::hello_proof(key, own_pid, nonce)}};
  const nlohmann::json result = TRY(send_cua_request(*client, "hello", params));
  if (!hello_matches(result, client->service_pid())) return tl::unexpected(std::string(kHandshakeMismatch));
  return client;
}

}  // namespace tarvo::cua_client
