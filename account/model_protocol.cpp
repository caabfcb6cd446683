/*
 * Judges whether a client configuration can be used and builds the role name for an embedding. The
 * check goes from the outside in: first the object, then the protocol, then the four role members,
 * which share one helper that takes a predicate for the name. Three roles have a fixed name, while
 * an embedding role is judged by its shape alone; whether it stands for particular bytes shows
 * only when it is compared with a name built from them.
 */
#include "account/model_protocol.hpp"

#include "common/crypto/sha256.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>

namespace tarvo::account {
namespace {

constexpr std::size_t kEmbeddingDigestDigits = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_embedding_role(std::string_view name) {
  // The full length is checked first, 16 + 64 = 80 characters, so the two slices below cannot run
  // past the end and exactly 64 digits are left for the last test.
  if (name.size() != kEmbeddingRolePrefix.size() + kEmbeddingDigestDigits) return false;
  if (name.substr(0, kEmbeddingRolePrefix.size()) != kEmbeddingRolePrefix) return false;
  const std::string_view digits = name.substr(kEmbeddingRolePrefix.size());
  return std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

// A role member must be present and a string; empty means the account is not
// offered the role.
bool role_member_ok(const nlohmann::json& config, std::string_view member,
                    bool (*is_role)(std::string_view)) {
  const auto it = config.find(member);
  if (it == config.end() || !it->is_string()) return false;
  const std::string& value = it->get_ref<const std::string&>();
  return value.empty() || is_role(value);
}

// The role is a template argument so that each instance is a plain function, which fits the
// function pointer role_member_ok takes; a lambda that captured the name would not convert to one.
template <const std::string_view& kRole>
bool is_exactly(std::string_view name) {
  return name == kRole;
}

}  // namespace

tl::expected<void, std::string> check_managed_capabilities(const nlohmann::json& config) {
  if (!config.is_object()) return tl::unexpected(std::string(kServiceNeedsUpdate));
  const auto protocol = config.find("model_protocol");
  if (protocol == config.end() || !protocol->is_string() ||
      protocol->get_ref<const std::string&>() != kModelProtocol) {
    return tl::unexpected(std::string(kServiceNeedsUpdate));
  }
  const bool roles_ok = role_member_ok(config, "chat_model", is_exactly<kChatRole>) &&
                        role_member_ok(config, "document_index_model", is_exactly<kDocumentIndexRole>) &&
                        role_member_ok(config, "image_model", is_exactly<kImageRole>) &&
                        role_member_ok(config, "embedding_model", is_embedding_role);
  if (!roles_ok) return tl::unexpected(std::string(kInvalidCapabilityConfiguration));
  return {};
}

std::string managed_embedding_model_id(std::string_view bytes) {
  return std::string(kEmbeddingRolePrefix) + common::sha256_hex(bytes);
}

}  // namespace tarvo::account
