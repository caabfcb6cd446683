#include "shell-runtime/setup_orchestration/helper_launch.hpp"

#include "common/os_error.hpp"
#include "shell-runtime/runner/launch_payload_env.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>

extern char** environ;

namespace tarvo::shell_runtime {
namespace {

struct Facts {
  std::uint64_t size = 0;
  std::int64_t written_ns = 0;
};

tl::expected<Facts, int> file_facts(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return tl::unexpected(errno);
  return Facts{static_cast<std::uint64_t>(status.st_size),
               static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

}  // namespace

std::size_t utf16_unit_count(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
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
  std::map<std::string, std::string> chunks;
  if (auto split = split_launch_payload_env(payload, chunks); !split) return tl::unexpected(split.error());
  launch.arguments.emplace_back(kLaunchPayloadEnvArgument);
  for (auto& [name, value] : chunks) launch.added_variables[name] = std::move(value);
  return {};
}

tl::expected<bool, std::string> is_helper_copy_current(const std::filesystem::path& source,
                                                       const std::filesystem::path& destination) {
  const auto from = file_facts(source);
  if (!from) {
    return tl::unexpected("read helper source metadata " + source.string() + ": " + common::os_error_text(from.error()));
  }
  const auto to = file_facts(destination);
  if (!to) {
    if (to.error() == ENOENT || to.error() == ENOTDIR) return false;
    return tl::unexpected("read helper destination metadata " + destination.string() + ": " +
                          common::os_error_text(to.error()));
  }
  return from->size == to->size && to->written_ns >= from->written_ns;
}

}  // namespace tarvo::shell_runtime
