#include "platform/registry/registry.hpp"

#include "common/text/base64.hpp"
#include "common/text/utf16.hpp"
#include "platform/files/model_state.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tarvo::platform {
namespace {

constexpr const char* kWhat = "registry model";

// Keys of the user's hive are kept per user, as each user has their own.
std::string key_path(RegistryHive hive, std::string_view key) {
  if (hive == RegistryHive::kLocalMachine) return "HKLM\\" + std::string(key);
  return "HKCU\\" + std::to_string(::geteuid()) + "\\" + std::string(key);
}

std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

}  // namespace

RegistryValue registry_string(std::string_view text) {
  std::string data = common::utf8_to_utf16le(text);
  data.append(2, '\0');
  return {kRegSz, std::move(data)};
}

RegistryValue registry_dword(std::uint32_t value) { return {kRegDword, little_endian(value, 4)}; }
RegistryValue registry_qword(std::uint64_t value) { return {kRegQword, little_endian(value, 8)}; }

tl::expected<Registry, std::string> Registry::machine() {
  auto folder = machine_model_folder();
  if (!folder) return tl::unexpected(std::string("no state folder for the registry model"));
  return Registry(*folder);
}

tl::expected<RegistryValue, RegistryError> Registry::get_value(RegistryHive hive, std::string_view key,
                                                               std::string_view name, std::uint32_t type,
                                                               std::size_t limit) const {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(RegistryError{0, state.error()});
  const auto found_key = state->find(key_path(hive, key));
  if (found_key == state->end() || !found_key->is_object()) {
    return tl::unexpected(RegistryError{kRegistryFileNotFound, "The system cannot find the file specified. (os error 2)"});
  }
  const auto found = found_key->find(std::string(name));
  if (found == found_key->end() || !found->is_object()) {
    return tl::unexpected(RegistryError{kRegistryFileNotFound, "The system cannot find the file specified. (os error 2)"});
  }
  const auto stored_type = found->value("type", std::uint32_t{0});
  auto data = common::base64_decode(found->value("data", std::string()));
  if (!data) return tl::unexpected(RegistryError{0, std::string("the ") + kWhat + " " + file_.string() + " is damaged"});
  if (stored_type != type) {
    return tl::unexpected(RegistryError{kRegistryUnsupportedType, "The data type is not supported. (os error 1630)"});
  }
  if (data->size() > limit) {
    return tl::unexpected(RegistryError{kRegistryMoreData, "More data is available. (os error 234)"});
  }
  return RegistryValue{stored_type, std::string(data->begin(), data->end())};
}

tl::expected<void, std::string> Registry::set_value(RegistryHive hive, std::string_view key, std::string_view name,
                                                    const RegistryValue& value) {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  auto& values = (*state)[key_path(hive, key)];
  if (!values.is_object()) values = nlohmann::json::object();
  values[std::string(name)] = {{"type", value.type}, {"data", common::base64_encode(value.data)}};
  return save_model_state(file_, *state, kWhat);
}

tl::expected<void, std::string> Registry::create_key(RegistryHive hive, std::string_view key) {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  auto& values = (*state)[key_path(hive, key)];
  if (!values.is_object()) values = nlohmann::json::object();
  return save_model_state(file_, *state, kWhat);
}

tl::expected<void, std::string> Registry::delete_value(RegistryHive hive, std::string_view key, std::string_view name) {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  const auto found_key = state->find(key_path(hive, key));
  if (found_key == state->end() || !found_key->is_object()) return {};
  found_key->erase(std::string(name));
  return save_model_state(file_, *state, kWhat);
}

}  // namespace tarvo::platform
