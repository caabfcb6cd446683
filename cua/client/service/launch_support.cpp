#include "cua/client/service/launch_support.hpp"

#include "platform/session/program_path.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <system_error>

namespace tarvo::cua_client {
namespace {

bool is_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular;
}

std::string random_failure() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return "Computer Use service error: " + std::string(text);
}

}  // namespace

std::optional<std::filesystem::path> find_cua_service_executable() {
  const auto program = platform::running_executable();
  if (!program || !program->has_parent_path()) return std::nullopt;
  const std::filesystem::path folder = program->parent_path();
  for (const auto& candidate : {folder / "Helpers" / "tarvo-cua-service", folder / "tarvo-cua-service"}) {
    if (is_plain_file(candidate)) return candidate;
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> random_cua_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return tl::unexpected(random_failure());
  }
  return bytes;
}

tl::expected<common::Blake3Key, std::string> random_cua_key() {
  common::Blake3Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return tl::unexpected(random_failure());
  return key;
}

tl::expected<void, std::string> check_cua_call_deadline(const std::atomic<bool>& cancel,
                                                        std::chrono::steady_clock::time_point deadline) {
  if (cancel.load()) return tl::unexpected(std::string(kCuaCancelled));
  if (std::chrono::steady_clock::now() >= deadline) return tl::unexpected(std::string(kCuaDeadlineExceeded));
  return {};
}

}  // namespace tarvo::cua_client
