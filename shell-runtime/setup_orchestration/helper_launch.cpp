/*
 * The measured size picks between one plain argument and a flag argument backed by chunk
 * variables; the HelperLaunch is filled in here, not started.
 */
#include "shell-runtime/setup_orchestration/helper_launch.hpp"

#include "shell-runtime/runner/launch_payload_env.hpp"

#include <map>
#include <string>

extern char** environ;

namespace tarvo::shell_runtime {

std::size_t utf16_unit_count(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    // Lead bytes decide the count: a 1-byte, a 2-byte and a 4-byte character are 7 bytes together
    // and give 1 + 1 + 2 = 4 units.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

tl::expected<void, std::string> attach_launch_payload_env(HelperLaunch& launch, std::string_view payload) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (is_launch_chunk_var(name)) launch.removed_variables.emplace_back(name);
  }
  if (utf16_unit_count(payload) <= kLaunchArgumentUnits) {
    launch.arguments.emplace_back(payload);
    return {};
  }
  // Split into a local map, so a failed split adds neither argument nor variables; the removals
  // above stay in launch.
  std::map<std::string, std::string> chunks;
  if (auto split = split_launch_payload_env(payload, chunks); !split) return tl::unexpected(split.error());
  launch.arguments.emplace_back(kLaunchPayloadEnvArgument);
  for (auto& [name, value] : chunks) launch.added_variables[name] = std::move(value);
  return {};
}

}  // namespace tarvo::shell_runtime
