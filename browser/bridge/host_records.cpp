#include "browser/bridge/host_records.hpp"

#include "common/crypto/blake3.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/json/json_writer.hpp"
#include "common/time/time.hpp"
#include "common/try.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace tarvo::browser {
namespace {

using common::JsonError;
using common::JsonReader;

constexpr std::string_view kInstancePrefix = "native-";
constexpr std::size_t kAddressHashDigits = 20;

BrowserError json_error(const JsonError& error) { return BrowserError::json(error.message()); }

// `reader` at a value that must be a string.
tl::expected<std::string, JsonError> string_at(JsonReader& reader) {
  if (reader.peek() != common::JsonToken::kString) return tl::unexpected(reader.invalid_type(common::kExpectString));
  return reader.read_string();
}

tl::expected<std::optional<std::string>, JsonError> optional_string_at(JsonReader& reader) {
  if (reader.peek() == common::JsonToken::kNull) {
    auto skipped = reader.skip_value();
    if (!skipped) return tl::unexpected(skipped.error());
    return std::optional<std::string>();
  }
  auto text = string_at(reader);
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A record that must be an object (the array form of a record is not one).
tl::expected<void, JsonError> read_object_record(JsonReader& reader, const common::RecordShape& shape,
                                                 const common::TextFieldReader& read_field) {
  if (reader.peek() != common::JsonToken::kObject) {
    return tl::unexpected(reader.invalid_type("struct " + std::string(shape.name)));
  }
  auto read = common::read_record(reader, shape, read_field);
  if (!read) return read;
  return reader.finish();
}

}  // namespace

std::uint64_t now_unix_ms() {
  const std::int64_t now = common::now_unix_millis();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::filesystem::path connections_dir(const std::filesystem::path& runtime_dir) { return runtime_dir / "connections"; }

std::string instance_id_for(std::uint32_t pid) { return std::string(kInstancePrefix) + std::to_string(pid); }

std::optional<std::uint32_t> instance_pid(std::string_view instance_id) {
  if (!instance_id.starts_with(kInstancePrefix)) return std::nullopt;
  std::string_view digits = instance_id.substr(kInstancePrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

std::string browser_pipe_name(const std::filesystem::path& runtime_dir, std::string_view instance_id) {
  const std::string name = common::blake3_hex(runtime_dir.string()).substr(0, kAddressHashDigits) + "-" +
                           std::string(instance_id) + ".sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return (std::filesystem::path(runtime) / "tarvo-browser" / name).string();
  }
  return (connections_dir(runtime_dir) / name).string();
}

std::string encode_endpoint(const Endpoint& endpoint) {
  return "{\"instance_id\":" + common::write_json_string(endpoint.instance_id) + ",\"address\":" + common::write_json_string(endpoint.address) +
         ",\"secret_file\":" + common::write_json_string(endpoint.secret_file) + ",\"protocol_version\":" +
         common::write_json_string(endpoint.protocol_version) + ",\"browser\":" +
         (endpoint.browser ? common::write_json_string(browser_text_name(*endpoint.browser)) : "null") + "}";
}

tl::expected<Endpoint, BrowserError> decode_endpoint(std::string_view bytes, const std::filesystem::path& runtime_dir) {
  static constexpr common::RecordField kFields[] = {
      {"instance_id"}, {"address"}, {"secret_file"}, {"protocol_version"}, {"browser", false}};
  static constexpr common::RecordShape kShape{.name = "Endpoint", .fields = kFields};
  Endpoint endpoint;
  std::optional<std::string> browser;
  JsonReader reader(bytes);
  auto read = read_object_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    if (field == 4) {
      browser = TRY(optional_string_at(at));
      return {};
    }
    std::string* targets[] = {&endpoint.instance_id, &endpoint.address, &endpoint.secret_file,
                              &endpoint.protocol_version};
    *targets[field] = TRY(string_at(at));
    return {};
  });
  if (!read) return tl::unexpected(json_error(read.error()));
  const auto refused = [](std::string_view what) { return tl::unexpected(BrowserError::json(std::string(what))); };
  if (!instance_pid(endpoint.instance_id)) return refused("invalid instance id");
  if (endpoint.address != browser_pipe_name(runtime_dir, endpoint.instance_id)) return refused("address mismatch");
  if (endpoint.secret_file != endpoint.instance_id + ".secret") return refused("secret file mismatch");
  if (endpoint.protocol_version.size() > kProtocolVersionLimit) return refused("protocol version too long");
  if (browser == "chrome") endpoint.browser = BrowserKind::chrome;
  if (browser == "edge") endpoint.browser = BrowserKind::edge;
  return endpoint;
}

std::string encode_host_request(const HostRequest& request) {
  const NativeRequest& inner = request.request;
  return "{\"secret\":" + common::write_json_string(request.secret) + ",\"id\":" + common::write_json_string(inner.id) + ",\"method\":" +
         common::write_json_string(inner.method) + ",\"params\":" + common::write_json(inner.params) +
         ",\"deadline_ms\":" + std::to_string(inner.deadline_ms) + ",\"protocol_version\":" +
         common::write_json_string(inner.protocol_version) + "}\n";
}

tl::expected<HostRequest, BrowserResponse> read_host_request(std::string_view line) {
  if (line.size() > kRequestLineLimit) return tl::unexpected(failed_response("invalid", "request too large"));
  static constexpr common::RecordField kFields[] = {{"secret"},        {"id"},
                                                    {"method"},        {"params", false},
                                                    {"deadline_ms", false}, {"protocol_version", false}};
  static constexpr common::RecordShape kShape{.name = "HostRequest", .fields = kFields};
  HostRequest request;
  NativeRequest& inner = request.request;
  JsonReader reader(line);
  auto read = read_object_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: request.secret = TRY(string_at(at)); break;
      case 1: inner.id = TRY(string_at(at)); break;
      case 2: inner.method = TRY(string_at(at)); break;
      case 3: inner.params = TRY(at.read_value(common::DuplicateKeys::kKeepLast)); break;
      case 4: {
        if (at.peek() != common::JsonToken::kNumber) return tl::unexpected(at.invalid_type(common::kExpectU64));
        const auto number = TRY(at.read_number());
        const auto deadline = common::read_u64(number);
        if (!deadline) return tl::unexpected(at.locate(deadline.error()));
        inner.deadline_ms = *deadline;
        break;
      }
      default: inner.protocol_version = TRY(string_at(at)); break;
    }
    return {};
  });
  if (!read) return tl::unexpected(failed_response("invalid", "invalid request: " + read.error().message()));
  return request;
}

std::string encode_browser_response(const BrowserResponse& response) {
  return "{\"id\":" + common::write_json_string(response.id) + ",\"ok\":" + (response.ok ? "true" : "false") +
         ",\"result\":" + (response.relayed_result.empty() ? common::write_json(response.result) : response.relayed_result) +
         ",\"error\":" + (response.error ? common::write_json_string(*response.error) : "null") + "}";
}

namespace {

// `keep_text`: the result is checked and kept as the text it was written
// as, unless it holds a line break.
tl::expected<BrowserResponse, BrowserError> decode_response(std::string_view text, bool keep_text) {
  static constexpr common::RecordField kFields[] = {{"id"}, {"ok"}, {"result", false}, {"error", false}};
  static constexpr common::RecordShape kShape{.name = "BrowserResponse", .fields = kFields};
  BrowserResponse response;
  JsonReader reader(text);
  auto read = read_object_record(reader, kShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0: response.id = TRY(string_at(at)); break;
      case 1: {
        if (at.peek() != common::JsonToken::kBool) return tl::unexpected(at.invalid_type(common::kExpectBool));
        response.ok = TRY(at.read_value()).get<bool>();
        break;
      }
      case 2: {
        if (!keep_text) {
          response.result = TRY(at.read_value(common::DuplicateKeys::kKeepLast));
          break;
        }
        at.skip_whitespace();
        const std::size_t start = at.offset();
        TRY(at.skip_value());
        const std::string_view written = text.substr(start, at.offset() - start);
        if (written.find_first_of("\r\n") == std::string_view::npos) {
          response.result = nullptr;
          response.relayed_result = std::string(written);
        } else {
          JsonReader again(written);
          response.result = TRY(again.read_value(common::DuplicateKeys::kKeepLast));
          response.relayed_result.clear();
        }
        break;
      }
      default: response.error = TRY(optional_string_at(at)); break;
    }
    return {};
  });
  if (!read) return tl::unexpected(json_error(read.error()));
  return response;
}

}  // namespace

tl::expected<BrowserResponse, BrowserError> decode_browser_response(std::string_view text) {
  return decode_response(text, false);
}

tl::expected<BrowserResponse, BrowserError> decode_relayed_response(std::string_view text) {
  return decode_response(text, true);
}

std::string encode_native_request(const NativeRequest& request) {
  return "{\"id\":" + common::write_json_string(request.id) + ",\"method\":" + common::write_json_string(request.method) +
         ",\"params\":" + common::write_json(request.params) + ",\"deadline_ms\":" +
         std::to_string(request.deadline_ms) + ",\"protocol_version\":" + common::write_json_string(request.protocol_version) + "}";
}

BrowserResponse unauthorized_response() { return failed_response("unauthorized", "native host authentication failed"); }

BrowserResponse failed_response(std::string id, std::string error) {
  return BrowserResponse{std::move(id), false, nullptr, std::move(error), {}};
}

BrowserResponse deadline_response(std::string id) {
  nlohmann::json result = {{"code", "deadline_exceeded"},
                           {"effect_state", "unknown"},
                           {"recovery", "Observe and verify outcome; do not automatically repeat input"}};
  return BrowserResponse{std::move(id), false, std::move(result), "browser deadline exceeded; cancellation sent", {}};
}

}  // namespace tarvo::browser
