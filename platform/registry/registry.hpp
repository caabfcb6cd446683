#pragma once

// The registry, modelled: typed values under keys of the machine's and the
// user's hive, kept in one file (registry.json) in the machine model folder.
// Values keep the Windows layout byte for byte (a REG_SZ is UTF-16
// little-endian with its terminating NUL, a REG_QWORD eight little-endian
// bytes), so readers apply the same size and terminator checks as there.
// Nothing on Linux reads these values but this system's own programs.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegQword = 11;

// The system error numbers a read reports.
inline constexpr int kRegistryFileNotFound = 2;
inline constexpr int kRegistryMoreData = 234;
inline constexpr int kRegistryUnsupportedType = 1630;

struct RegistryValue {
  std::uint32_t type = kRegBinary;
  std::string data;  // the stored bytes
};

struct RegistryError {
  int code = 0;  // a system error number; 0 when the model's file failed
  std::string text;
};

// A REG_SZ of `text`: its UTF-16 units and a NUL unit.
RegistryValue registry_string(std::string_view text);
RegistryValue registry_dword(std::uint32_t value);
RegistryValue registry_qword(std::uint64_t value);

class Registry {
 public:
  explicit Registry(std::filesystem::path folder) : file_(std::move(folder) / "registry.json") {}
  // The model of this machine (machine_model_folder()).
  static tl::expected<Registry, std::string> machine();

  // The value `name` under `key` (a path below the hive, "SOFTWARE\..."),
  // as RegGetValue reads it with a type filter and a buffer: a missing key
  // or value fails with kRegistryFileNotFound, a value of another type than
  // `type` with kRegistryUnsupportedType, one larger than `limit` bytes with
  // kRegistryMoreData.
  tl::expected<RegistryValue, RegistryError> get_value(RegistryHive hive, std::string_view key, std::string_view name,
                                                       std::uint32_t type, std::size_t limit) const;
  tl::expected<void, std::string> set_value(RegistryHive hive, std::string_view key, std::string_view name,
                                            const RegistryValue& value);
  // The key alone, without values.
  tl::expected<void, std::string> create_key(RegistryHive hive, std::string_view key);
  // A missing value is no failure.
  tl::expected<void, std::string> delete_value(RegistryHive hive, std::string_view key, std::string_view name);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tarvo::platform
