/*
 * Takes the setup payload through transport, Base64, JSON and version check in that order, and
 * stops at the first step that fails. The failures share one code, so only the message tells which
 * step refused the request.
 */
#include "shell-runtime/setup/request/setup_request.hpp"

#include "common/text/base64.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

namespace tarvo::shell_runtime {
namespace {

constexpr std::string_view kFromEnvironment = "--launch-payload-env";

tl::unexpected<SetupError> refused(std::string message) {
  return tl::unexpected(setup_failure(SetupErrorCode::HelperRequestArgsFailed, std::move(message)));
}

}  // namespace

tl::expected<SetupPayload, SetupError> read_setup_request(const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment) {
  if (arguments.size() != 1) return refused("expected payload argument");
  std::string transported = arguments.front();
  // Only this exact text selects the environment; anything else is taken as the Base64 payload
  // itself.
  if (transported == kFromEnvironment) {
    auto read = read_launch_payload_env(environment);
    if (!read) return refused("failed to read payload environment: " + read.error());
    transported = std::move(*read);
  }
  auto decoded = common::base64_decode(transported);
  if (!decoded) return refused("failed to decode payload b64: " + decoded.error());
  // This view borrows the buffer in `decoded`, which must stay alive until parsing is done.
  const std::string_view bytes(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  auto payload = deserialize_setup_payload(bytes);
  if (!payload) return refused("failed to parse payload json: " + payload.error().message());
  // Older and newer versions are both refused: a payload of 1001 gives "setup version mismatch:
  // expected 1002, got 1001".
  if (payload->version != kSetupVersion) {
    return refused("setup version mismatch: expected " + std::to_string(kSetupVersion) + ", got " +
                   std::to_string(payload->version));
  }
  return std::move(*payload);
}

}  // namespace tarvo::shell_runtime
