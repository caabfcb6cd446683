#pragma once

// The runner's reading of setup_marker.json in <home>/.sandbox, which the
// setup program writes when a setup succeeded. The reader never fails: a
// missing file is no marker, and a file that cannot be read or parsed is no
// marker and one debug line. Whether its version is current is the
// caller's question.

#include "common/json/json_errors.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

struct SetupMarker {
  std::uint32_t version = 0;
  std::string offline_username;
  std::string online_username;
  std::optional<std::string> created_at;
  std::vector<std::uint16_t> proxy_ports;
  bool allow_local_binding = false;
};

std::filesystem::path setup_marker_path(const std::filesystem::path& parvi_home);

// An object (members in any order, unknown ones skipped, none twice) or an
// array of the members in order, the last three of which may be left off.
tl::expected<SetupMarker, common::JsonError> deserialize_setup_marker(std::string_view text);

std::optional<SetupMarker> read_setup_marker(const std::filesystem::path& parvi_home);

}  // namespace tarvo::shell_runtime
