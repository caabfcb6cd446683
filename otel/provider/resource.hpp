#pragma once

// The resources of the telemetry: what the SDK's default detection gives
// (the SDK's own attributes, OTEL_RESOURCE_ATTRIBUTES, OTEL_SERVICE_NAME),
// then the service's name, version and environment, and for logs the
// machine's host name. The metrics resource adds the operating system's
// name and version instead.

#include "otel/settings.hpp"
#include "otel/trace/span.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::otel {

// Sets `key` to `value`, in place when the key is already there.
void set_resource_attribute(Attributes& resource, std::string key, std::string value);

// telemetry.sdk.*, then OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values
// percent-decoded, malformed pairs skipped), then service.name from
// OTEL_SERVICE_NAME, else "unknown_service".
Attributes default_resource();

// The default resource with service.name, service.version and env, and
// host.name when `with_host_name` and the name is not blank.
Attributes build_resource(const OtelSettings& settings, bool with_host_name);

// gethostname, invalid UTF-8 replaced, trimmed; none when empty.
std::optional<std::string> machine_host_name();

struct OsInfo {
  std::string type;
  std::string version;
};
// NAME and VERSION_ID of /etc/os-release (or /usr/lib/os-release), else
// the kernel's name and release from uname.
OsInfo os_info();
// The KEY=value lines of an os-release text, quotes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace tarvo::otel
