// Feeds arbitrary bytes to the readers of the records that pass between the
// runner and the setup program. The first byte picks the record, the rest
// is its text:
//   0: sandbox_users.json, 1: setup_marker.json, 2: setup_error.json,
//   3: the setup payload, 4: the setup program's request (its argument, and
//      the same text carried in the launch variables).
// A record read is well-formed JSON and no shorter text is read as one;
// where this tree has its writer (the marker's belongs to the setup run and
// is not linked here), what the writer makes of it reads back equal; every
// read is made twice and must agree.

#include "common/text/base64.hpp"
#include "common/text/unicode.hpp"
#include "shell-runtime/records/setup_error.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/request/setup_request.hpp"
#include "shell-runtime/setup_records/sandbox_users_file.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarvo::shell_runtime;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\ntext: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(text.size(), 300)),
               text.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

// A record that is not JSON is refused, not half read. The readers skip
// what they do not know without looking at the bytes of its strings, so
// ill-formed bytes count as characters here; and JSON has numbers of any
// size, which nlohmann refuses beyond a double.
void expect_json(std::string_view text) {
  try {
    (void)nlohmann::json::parse(tarvo::common::lossy_utf8(text));
  } catch (const nlohmann::json::out_of_range& error) {
    constexpr int kNumberOverflow = 406;
    if (error.id != kNumberOverflow) fail("a record read from text that is not JSON", text, error.what());
  } catch (const nlohmann::json::exception& error) {
    fail("a record read from text that is not JSON", text, error.what());
  }
}

// Every record is an object or an array: no text cut before its last
// character holds one.
template <class Read>
void expect_cuts_refused(std::string_view text, Read&& read) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return;
  constexpr std::size_t kCuts = 16;
  for (std::size_t i = 0; i <= kCuts; ++i) {
    const std::size_t cut = i == kCuts ? end : end * i / kCuts;
    if (read(text.substr(0, cut))) fail("a record is read from the text cut short", text, text.substr(0, cut));
  }
}

bool same_users(const SandboxUsersFile& a, const SandboxUsersFile& b) {
  return a.version == b.version && a.offline.username == b.offline.username &&
         a.offline.password == b.offline.password && a.online.username == b.online.username &&
         a.online.password == b.online.password;
}

void check_users_file(std::string_view text) {
  const auto users = deserialize_sandbox_users_file(text);
  const auto again = deserialize_sandbox_users_file(text);
  if (users.has_value() != again.has_value() || (users && !same_users(*users, *again))) {
    fail("the users file reader is not deterministic", text);
  }
  if (!users) return;
  expect_json(text);
  expect_cuts_refused(text, [](std::string_view cut) { return deserialize_sandbox_users_file(cut).has_value(); });
  std::string written;
  try {
    written = sandbox_users_file_json(*users);
  } catch (const nlohmann::json::exception& error) {
    fail("the users file writer throws on what the reader read", text, error.what());
  }
  const auto back = deserialize_sandbox_users_file(written);
  if (!back) fail("the users file reader refuses what its writer wrote", written, back.error().message());
  if (!same_users(*back, *users)) fail("the users file does not read back equal", text, written);
}

bool same_marker(const SetupMarker& a, const SetupMarker& b) {
  return a.version == b.version && a.offline_username == b.offline_username &&
         a.online_username == b.online_username && a.created_at == b.created_at && a.proxy_ports == b.proxy_ports &&
         a.allow_local_binding == b.allow_local_binding;
}

void check_marker(std::string_view text) {
  const auto marker = deserialize_setup_marker(text);
  const auto again = deserialize_setup_marker(text);
  if (marker.has_value() != again.has_value() || (marker && !same_marker(*marker, *again))) {
    fail("the marker reader is not deterministic", text);
  }
  if (!marker) return;
  expect_json(text);
  expect_cuts_refused(text, [](std::string_view cut) { return deserialize_setup_marker(cut).has_value(); });
}

void check_error_report(std::string_view text) {
  const auto report = read_setup_error_report(text);
  if (report != read_setup_error_report(text)) fail("the error report reader is not deterministic", text);
  if (!report) return;
  expect_json(text);
  expect_cuts_refused(text, [](std::string_view cut) { return read_setup_error_report(cut).has_value(); });
  const std::string written = setup_error_report_json(*report);
  const auto back = read_setup_error_report(written);
  if (!back) fail("the error report reader refuses what its writer wrote", written, back.error().message());
  if (*back != *report) fail("the error report does not read back equal", text, written);
}

// The payload as its writer puts it, or nothing when the writer refuses it.
std::optional<std::string> written_payload(const SetupPayload& payload, std::string_view text) {
  try {
    auto written = write_setup_payload_json(payload);
    if (!written) return std::nullopt;
    return std::move(*written);
  } catch (const nlohmann::json::exception& error) {
    fail("the payload writer throws on what the reader read", text, error.what());
  }
}

void check_payload(std::string_view text) {
  const auto payload = deserialize_setup_payload(text);
  const auto again = deserialize_setup_payload(text);
  if (payload.has_value() != again.has_value()) fail("the payload reader is not deterministic", text);
  if (!payload) return;
  expect_json(text);
  expect_cuts_refused(text, [](std::string_view cut) { return deserialize_setup_payload(cut).has_value(); });
  const auto written = written_payload(*payload, text);
  if (!written || written != written_payload(*again, text)) {
    if (written) fail("the payload reader is not deterministic", text);
    return;
  }
  const auto back = deserialize_setup_payload(*written);
  if (!back) fail("the payload reader refuses what its writer wrote", *written, back.error().message());
  if (written_payload(*back, *written) != written) fail("the payload does not read back equal", text, *written);
}

std::vector<std::string> entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

void check_request(std::string_view text) {
  const std::vector<std::string> argument = {std::string(text)};
  const auto request = read_setup_request(argument, {});
  if (request && request->version != kSetupVersion) fail("a request of another version is taken", text);
  if (request) {
    const auto decoded = tarvo::common::base64_decode(text);
    if (!decoded) fail("a request is taken whose argument is not Base64", text);
    expect_json(std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
  }
  std::map<std::string, std::string> env;
  if (!split_launch_payload_env(text, env)) return;
  const auto carried = read_setup_request({std::string(kLaunchPayloadEnvArgument)}, entries(env));
  if (carried.has_value() != request.has_value()) {
    fail("the request reads otherwise from the launch variables", text,
         carried ? "taken there" : carried.error().text());
  }
  if (request && written_payload(*carried, text) != written_payload(*request, text)) {
    fail("the request reads otherwise from the launch variables", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check_users_file(text); break;
    case 1: check_marker(text); break;
    case 2: check_error_report(text); break;
    case 3: check_payload(text); break;
    default: check_request(text); break;
  }
  return 0;
}
