#include "shell-runtime/provisioning/provisioning_messages.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <utility>

namespace tarvo::shell_runtime {
namespace {

using common::JsonError;
using common::JsonReader;
using common::JsonToken;

constexpr std::array<std::string_view, 3> kKinds = {"register_installation_request", "provision_sandbox_request",
                                                    "provision_sandbox_response"};
constexpr std::array<std::string_view, 3> kStatuses = {"ok", "unavailable", "error"};

// A member value kept as its text until the kind is known.
using SetAside = std::vector<std::pair<std::string, std::string_view>>;

nlohmann::ordered_json ports_json(const std::vector<std::uint16_t>& ports) {
  auto list = nlohmann::ordered_json::array();
  for (auto port : ports) list.push_back(port);
  return list;
}

// A word of `names`, or its index as a non-negative integer.
template <std::size_t N>
tl::expected<std::size_t, JsonError> variant_at(JsonReader& reader, const std::array<std::string_view, N>& names) {
  if (reader.peek() == JsonToken::kString) return common::read_variant(reader, names);
  if (reader.peek() != JsonToken::kNumber) return tl::unexpected(reader.invalid_type(common::kExpectVariant));
  const auto number = TRY(reader.read_number());
  if (!number.is_number_unsigned()) {
    return tl::unexpected(reader.locate(common::invalid_type(common::describe_unexpected(number), common::kExpectVariant)));
  }
  const auto index = number.get<std::uint64_t>();
  if (index >= N) {
    return tl::unexpected(reader.locate(common::invalid_value(
        "integer `" + std::to_string(index) + "`", "variant index 0 <= i < " + std::to_string(N))));
  }
  return static_cast<std::size_t>(index);
}

tl::expected<std::uint8_t, JsonError> u8_at(JsonReader& reader) {
  if (reader.peek() != JsonToken::kNumber) return tl::unexpected(reader.invalid_type("u8"));
  const auto number = TRY(reader.read_number());
  if (number.is_number_float()) {
    return tl::unexpected(reader.locate(common::invalid_type(common::describe_unexpected(number), "u8")));
  }
  if (number.is_number_integer() && !number.is_number_unsigned()) {
    return tl::unexpected(
        reader.locate(common::invalid_value("integer `" + std::to_string(number.get<std::int64_t>()) + "`", "u8")));
  }
  const auto value = number.get<std::uint64_t>();
  if (value > 255) return tl::unexpected(reader.locate(common::invalid_value("integer `" + std::to_string(value) + "`", "u8")));
  return static_cast<std::uint8_t>(value);
}

// An array form longer than the record's `count` fields, refused as a
// sequence of that length.
tl::expected<void, JsonError> refuse_long_array(JsonReader& reader, std::size_t count) {
  if (reader.peek() != JsonToken::kArray) return {};
  JsonReader probe = reader;
  const auto value = TRY(probe.read_value(common::DuplicateKeys::kKeepLast));
  if (value.size() <= count) return {};
  reader = probe;
  return tl::unexpected(reader.locate(common::invalid_length(value.size(), common::elements_in_sequence(count))));
}

tl::expected<std::string, JsonError> string_at(JsonReader& reader) {
  return common::read_value_at(reader, common::read_string);
}

tl::expected<bool, JsonError> bool_at(JsonReader& reader) { return common::read_value_at(reader, common::read_bool); }

tl::expected<SandboxProvisioningRequest, JsonError> request_at(JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {
      {"parvi_home"}, {"registered_core", false, true}, {"refresh_only", false, true}, {"settings"}, {"listeners"}};
  static constexpr common::RecordShape kShape{
      .name = "SandboxProvisioningRequest", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};
  TRY(refuse_long_array(reader, 5));
  SandboxProvisioningRequest request;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: request.parvi_home = TRY(string_at(at)); break;
      case 1: request.registered_core = TRY(bool_at(at)); break;
      case 2: request.refresh_only = TRY(bool_at(at)); break;
      case 3: request.settings = TRY(deserialize_provisioning_settings(at)); break;
      default: request.listeners = TRY(deserialize_proxy_listeners(at)); break;
    }
    return {};
  }));
  return request;
}

// The value's text up to the end of the value at the reader's cursor,
// which is stepped over.
tl::expected<std::string_view, JsonError> value_text(JsonReader& reader, std::string_view text) {
  reader.peek();
  const std::size_t start = reader.offset();
  TRY(reader.skip_value());
  return text.substr(start, reader.offset() - start);
}

// A response from its own text: tagged by `status`, which decides whether
// `message` is read; other members are ignored.
tl::expected<SandboxProvisioningResponse, JsonError> response_from(std::string_view text) {
  JsonReader reader(text);
  SandboxProvisioningResponse response;
  if (reader.peek() == JsonToken::kArray) {
    TRY(reader.begin_array());
    if (!TRY(reader.next_element())) {
      return tl::unexpected(reader.locate(common::invalid_length(0, "internally tagged enum SandboxProvisioningResponse")));
    }
    response.status = TRY(deserialize_provisioning_status(reader));
    if (response.status == ProvisioningStatus::kError) {
      if (!TRY(reader.next_element())) {
        return tl::unexpected(reader.locate(
            common::invalid_length(0, "struct variant SandboxProvisioningResponse::Error with 1 element")));
      }
      response.message = TRY(string_at(reader));
    }
    TRY(reader.end_array());
    return response;
  }
  if (reader.peek() != JsonToken::kObject) {
    return tl::unexpected(reader.invalid_type("internally tagged enum SandboxProvisioningResponse"));
  }
  std::optional<std::string_view> status_text;
  std::optional<std::string_view> message_text;
  TRY(reader.begin_object());
  while (auto key = TRY(reader.next_member())) {
    if (*key == "status") {
      if (status_text) return tl::unexpected(reader.locate(common::duplicate_field("status")));
      status_text = TRY(value_text(reader, text));
    } else if (*key == "message") {
      if (message_text) return tl::unexpected(reader.locate(common::duplicate_field("message")));
      message_text = TRY(value_text(reader, text));
    } else {
      TRY(reader.skip_value());
    }
  }
  if (!status_text) return tl::unexpected(reader.locate(common::missing_field("status")));
  JsonReader status_reader(*status_text);
  auto status = deserialize_provisioning_status(status_reader);
  if (!status) return tl::unexpected(reader.locate(JsonError(status.error().text())));
  response.status = *status;
  if (response.status == ProvisioningStatus::kError) {
    if (!message_text) return tl::unexpected(reader.locate(common::missing_field("message")));
    JsonReader message_reader(*message_text);
    auto message = string_at(message_reader);
    if (!message) return tl::unexpected(reader.locate(JsonError(message.error().text())));
    response.message = std::move(*message);
  }
  return response;
}

// A nested record read from its own text; its failure takes the position
// of the enclosing reader.
template <class Read>
auto nested(JsonReader& outer, std::string_view text, Read&& read) -> std::invoke_result_t<Read&, JsonReader&> {
  JsonReader reader(text);
  auto result = read(reader);
  if (!result) return tl::unexpected(outer.locate(JsonError(result.error().text())));
  return result;
}

const std::string_view* only_member(const SetAside& members, std::string_view name, int& count) {
  const std::string_view* found = nullptr;
  count = 0;
  for (const auto& [key, value] : members) {
    if (key == name) {
      if (found == nullptr) found = &value;
      ++count;
    }
  }
  return found;
}

}  // namespace

std::string serialize_provisioning_body(const FramedProvisioningMessage& framed) {
  nlohmann::ordered_json json;
  json["version"] = framed.version;
  json["type"] = kKinds[framed.message.index()];
  if (const auto* registration = std::get_if<RegisterInstallationRequest>(&framed.message)) {
    json["parvi_home"] = registration->parvi_home;
  } else if (const auto* request = std::get_if<ProvisionSandboxRequest>(&framed.message)) {
    nlohmann::ordered_json payload;
    payload["parvi_home"] = request->payload.parvi_home;
    if (request->payload.registered_core) payload["registered_core"] = true;
    if (request->payload.refresh_only) payload["refresh_only"] = true;
    payload["settings"]["proxy_ports"] = ports_json(request->payload.settings.proxy_ports);
    payload["settings"]["allow_local_binding"] = request->payload.settings.allow_local_binding;
    payload["listeners"]["http_ports"] = ports_json(request->payload.listeners.http_ports);
    payload["listeners"]["socks_ports"] = ports_json(request->payload.listeners.socks_ports);
    json["payload"] = std::move(payload);
  } else {
    const auto& response = std::get<ProvisionSandboxResponse>(framed.message).payload;
    nlohmann::ordered_json payload;
    payload["status"] = kStatuses[static_cast<std::size_t>(response.status)];
    if (response.status == ProvisioningStatus::kError) payload["message"] = response.message;
    json["payload"] = std::move(payload);
  }
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tl::expected<FramedProvisioningMessage, JsonError> deserialize_provisioning_payload(std::string_view text) {
  JsonReader reader(text);
  if (reader.peek() != JsonToken::kObject) return tl::unexpected(reader.invalid_type("struct FramedProvisioningMessage"));
  std::optional<std::uint8_t> version;
  SetAside members;
  TRY(reader.begin_object());
  while (auto key = TRY(reader.next_member())) {
    if (*key == "version") {
      if (version) return tl::unexpected(reader.locate(common::duplicate_field("version")));
      version = TRY(u8_at(reader));
    } else {
      members.emplace_back(std::move(*key), TRY(value_text(reader, text)));
    }
  }
  if (!version) return tl::unexpected(reader.locate(common::missing_field("version")));
  int count = 0;
  const std::string_view* type = only_member(members, "type", count);
  if (type == nullptr) return tl::unexpected(reader.locate(common::missing_field("type")));
  if (count > 1) return tl::unexpected(reader.locate(common::duplicate_field("type")));
  const std::size_t kind = TRY(nested(reader, *type, [](JsonReader& at) { return variant_at(at, kKinds); }));
  const std::string_view member = kind == 0 ? "parvi_home" : "payload";
  const std::string_view* value = only_member(members, member, count);
  if (value == nullptr) return tl::unexpected(reader.locate(common::missing_field(member)));
  if (count > 1) return tl::unexpected(reader.locate(common::duplicate_field(member)));

  FramedProvisioningMessage framed;
  framed.version = *version;
  switch (kind) {
    case 0:
      framed.message = RegisterInstallationRequest{TRY(nested(reader, *value, string_at))};
      break;
    case 1:
      framed.message = ProvisionSandboxRequest{TRY(nested(reader, *value, request_at))};
      break;
    default: {
      auto response = response_from(*value);
      if (!response) return tl::unexpected(reader.locate(JsonError(response.error().text())));
      framed.message = ProvisionSandboxResponse{std::move(*response)};
      break;
    }
  }
  TRY(reader.finish());
  return framed;
}

tl::expected<std::vector<std::uint16_t>, JsonError> deserialize_port_list(JsonReader& reader) {
  return common::read_list(reader, [](JsonReader& each) { return common::read_value_at(each, common::read_u16); });
}

tl::expected<WindowsSandboxProvisioningSettings, JsonError> deserialize_provisioning_settings(JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {{"proxy_ports"}, {"allow_local_binding"}};
  static constexpr common::RecordShape kShape{.name = "WindowsSandboxProvisioningSettings",
                                              .fields = kFields,
                                              .unknown_fields = common::UnknownFields::kReject};
  TRY(refuse_long_array(reader, 2));
  WindowsSandboxProvisioningSettings settings;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    if (field == 0) {
      settings.proxy_ports = TRY(deserialize_port_list(at));
    } else {
      settings.allow_local_binding = TRY(bool_at(at));
    }
    return {};
  }));
  return settings;
}

tl::expected<WindowsSandboxProxyListeners, JsonError> deserialize_proxy_listeners(JsonReader& reader) {
  static constexpr common::RecordField kFields[] = {{"http_ports"}, {"socks_ports"}};
  static constexpr common::RecordShape kShape{
      .name = "WindowsSandboxProxyListeners", .fields = kFields, .unknown_fields = common::UnknownFields::kReject};
  TRY(refuse_long_array(reader, 2));
  WindowsSandboxProxyListeners listeners;
  TRY(common::read_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    (field == 0 ? listeners.http_ports : listeners.socks_ports) = TRY(deserialize_port_list(at));
    return {};
  }));
  return listeners;
}

tl::expected<ProvisioningStatus, JsonError> deserialize_provisioning_status(JsonReader& reader) {
  return static_cast<ProvisioningStatus>(TRY(variant_at(reader, kStatuses)));
}

}  // namespace tarvo::shell_runtime
