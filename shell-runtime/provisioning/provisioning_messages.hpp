#pragma once

// The messages on the provisioning service's socket: one JSON object per
// frame, the protocol version beside the message kind and the kind's
// members. The runner writes only provision_sandbox_request and accepts
// only provision_sandbox_response; the codec reads and writes all three
// kinds, with the reader's standard texts for every refusal.

#include "common/json/json_errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::common {
class JsonReader;
}

namespace tarvo::shell_runtime {

inline constexpr std::uint8_t kProvisioningProtocolVersion = 1;

// The offline sandbox's network settings.
struct WindowsSandboxProvisioningSettings {
  std::vector<std::uint16_t> proxy_ports;
  bool allow_local_binding = false;
  bool operator==(const WindowsSandboxProvisioningSettings&) const = default;
};

// The ports of the local HTTP and SOCKS proxy listeners.
struct WindowsSandboxProxyListeners {
  std::vector<std::uint16_t> http_ports;
  std::vector<std::uint16_t> socks_ports;
  bool operator==(const WindowsSandboxProxyListeners&) const = default;
};

struct SandboxProvisioningRequest {
  std::string parvi_home;
  bool registered_core = false;
  bool refresh_only = false;
  WindowsSandboxProvisioningSettings settings;
  WindowsSandboxProxyListeners listeners;
  bool operator==(const SandboxProvisioningRequest&) const = default;
};

enum class ProvisioningStatus { kOk, kUnavailable, kError };

struct SandboxProvisioningResponse {
  ProvisioningStatus status = ProvisioningStatus::kOk;
  std::string message;  // the reason of kError
  bool operator==(const SandboxProvisioningResponse&) const = default;
};

struct RegisterInstallationRequest {
  std::string parvi_home;
  bool operator==(const RegisterInstallationRequest&) const = default;
};

struct ProvisionSandboxRequest {
  SandboxProvisioningRequest payload;
  bool operator==(const ProvisionSandboxRequest&) const = default;
};

struct ProvisionSandboxResponse {
  SandboxProvisioningResponse payload;
  bool operator==(const ProvisionSandboxResponse&) const = default;
};

// The kinds in their index order.
using ProvisioningMessage = std::variant<RegisterInstallationRequest, ProvisionSandboxRequest, ProvisionSandboxResponse>;

struct FramedProvisioningMessage {
  std::uint8_t version = kProvisioningProtocolVersion;
  ProvisioningMessage message;
  bool operator==(const FramedProvisioningMessage&) const = default;
};

// Compact JSON: `version`, `type`, then the kind's members; a request's
// `registered_core` and `refresh_only` only when true.
std::string serialize_provisioning_body(const FramedProvisioningMessage& message);

// One message from a frame body: the object alone, only white space
// around it.
tl::expected<FramedProvisioningMessage, common::JsonError> deserialize_provisioning_payload(std::string_view text);

// The nested readers, each at the reader's cursor.
tl::expected<std::vector<std::uint16_t>, common::JsonError> deserialize_port_list(common::JsonReader& reader);
tl::expected<WindowsSandboxProvisioningSettings, common::JsonError> deserialize_provisioning_settings(
    common::JsonReader& reader);
tl::expected<WindowsSandboxProxyListeners, common::JsonError> deserialize_proxy_listeners(common::JsonReader& reader);
tl::expected<ProvisioningStatus, common::JsonError> deserialize_provisioning_status(common::JsonReader& reader);

}  // namespace tarvo::shell_runtime
