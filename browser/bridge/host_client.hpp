#pragma once

// The desktop program's side of the browser hosts: which hosts are running
// (their records in the connections folder, each checked against the
// process tree for the browser that started it), and one request exchanged
// with one host within the caller's deadline, the host told to cancel when
// the caller stops waiting. Also the small rules every browser result goes
// through: request ids, redaction of sensitive form fields and the stamp of
// the browser's identity.

#include "browser/bridge/browser_error.hpp"
#include "browser/bridge/call_limits.hpp"
#include "browser/bridge/host_records.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::browser {

inline constexpr std::size_t kMostListedEntries = 256;

// "connections" in the browser runtime folder; none without a home folder.
std::optional<std::filesystem::path> host_connections_dir();

// The plausible records, in byte order of their instance ids, each with the
// browser its host process was verified to be started by (none when the
// check fails). Never fails: a bad record is left out silently.
std::vector<Endpoint> list_host_endpoints(const CallLimits& limits);

// Connects to the host's socket, checks that the process serving it is the
// one the record names, writes the request and reads one response.
tl::expected<BrowserResponse, BrowserError> exchange_with_host(const Endpoint& endpoint, const HostRequest& request,
                                                               const CallLimits& limits);

// "tarvo-<pid>-<n>", n counting from 1 over the whole process.
std::string next_request_id();

// Form fields marked sensitive lose their values (and a name that repeats
// the value), everywhere in `value`.
void redact_sensitive_fields(nlohmann::json& value);

// Marks `value`, its "tab" and each of its "tabs" with the browser's name.
void stamp_browser_identity(nlohmann::json& value, std::optional<std::string_view> browser);

}  // namespace tarvo::browser
