/*
 * Collects the attributes that describe the program and its machine, taking them from fixed
 * defaults, environment variables, settings, the host name and the os-release files. The resource
 * is built in layers through set_resource_attribute, where a later write to a key replaces the
 * earlier one, so the order of the calls decides which source wins. The text helpers accept
 * malformed input: they skip it, keep it as it stands or fall back to the next source, and none of
 * them reports an error.
 */
#include "otel/provider/resource.hpp"

#include "common/text/unicode.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarvo::otel {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

// Returns a view into `text`, so the caller must keep that text alive; blank input gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "a%20b" to "a b". A percent sign without two hex digits after it is copied as it is, so
// "100%" and "%zz" stay unchanged. The UTF-8 repair comes last because one character may be spread
// over several escapes.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return common::lossy_utf8(out);
}

// A file that cannot be opened reads as empty text, which os_info takes as the sign to try the
// next path.
std::string read_text(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

}  // namespace

// A replaced key keeps its place in the list. A resource filled only through this function
// therefore has no duplicate keys.
void set_resource_attribute(Attributes& resource, std::string key, std::string value) {
  for (auto& [existing, held] : resource) {
    if (existing == key) {
      held = std::move(value);
      return;
    }
  }
  resource.emplace_back(std::move(key), std::move(value));
}

Attributes default_resource() {
  Attributes resource;
  set_resource_attribute(resource, "service.name", "unknown_service");
  set_resource_attribute(resource, "telemetry.sdk.language", "cpp");
  set_resource_attribute(resource, "telemetry.sdk.name", "tarvo-otel");
  set_resource_attribute(resource, "telemetry.sdk.version", "1.0.0");
  if (const char* listed = std::getenv("OTEL_RESOURCE_ATTRIBUTES")) {
    std::string_view rest(listed);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view pair = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c".
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      const auto key = trimmed(pair.substr(0, equals));
      if (key.empty()) continue;
      set_resource_attribute(resource, std::string(key), percent_decoded(trimmed(pair.substr(equals + 1))));
    }
  }
  // An empty variable counts as unset and leaves the service.name found so far, which may come
  // from the list above.
  if (const char* name = std::getenv("OTEL_SERVICE_NAME"); name != nullptr && *name != '\0') {
    set_resource_attribute(resource, "service.name", name);
  }
  return resource;
}

Attributes build_resource(const OtelSettings& settings, bool with_host_name) {
  Attributes resource = default_resource();
  // Written after the defaults, so the settings win over both environment variables for these
  // three keys.
  set_resource_attribute(resource, "service.name", settings.service_name);
  set_resource_attribute(resource, "service.version", settings.service_version);
  set_resource_attribute(resource, "env", settings.environment);
  if (with_host_name) {
    if (auto host = machine_host_name()) set_resource_attribute(resource, "host.name", std::move(*host));
  }
  return resource;
}

std::optional<std::string> machine_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return std::nullopt;
  // gethostname may leave a name that was cut short without its terminator.
  name[HOST_NAME_MAX] = '\0';
  const std::string text(trimmed(common::lossy_utf8(name)));
  if (text.empty()) return std::nullopt;
  return text;
}

// The first matching line wins. The equals sign must follow the key directly, so "VERSION" does
// not match "VERSION_ID=12".
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    // Quotes go only as a matching pair, and the length test keeps a value that is a single quote
    // character.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the character after it kept, so \" becomes "; a backslash at
      // the very end stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::nullopt;
}

OsInfo os_info() {
  OsInfo info;
  std::string release = read_text("/etc/os-release");
  if (release.empty()) release = read_text("/usr/lib/os-release");
  auto name = os_release_value(release, "NAME");
  auto version = os_release_value(release, "VERSION_ID");
  struct utsname kernel {};
  const bool have_kernel = ::uname(&kernel) == 0;
  // Name and version fall back separately: a file with NAME but no VERSION_ID gives the
  // distribution's name with the kernel's release. Both are empty when uname fails too.
  info.type = name ? *name : have_kernel ? std::string(kernel.sysname) : std::string();
  info.version = version ? *version : have_kernel ? std::string(kernel.release) : std::string();
  return info;
}

}  // namespace tarvo::otel
