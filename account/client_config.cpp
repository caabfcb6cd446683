#include "account/client_config.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/model_protocol.hpp"
#include "account/session.hpp"
#include "common/crypto/blake3.hpp"
#include "common/config_env.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvo::account {
namespace {

// Role names are short; a longer text is not a role this program can use.
constexpr std::size_t kMaxRoleNameBytes = 200;
constexpr std::uint64_t kMaxEmbeddingDimensions = 65'536;

constexpr std::string_view kDocMetaModelVar = "TARVO_DOC_META_MODEL";
constexpr std::string_view kLlmModelVar = "TARVO_LLM_MODEL";
constexpr std::string_view kEmbeddingModelVar = "TARVO_EMBEDDING_MODEL";
constexpr std::string_view kImageModelVar = "TARVO_IMAGE_MODEL";
constexpr std::string_view kEmbeddingDimVar = "TARVO_EMBEDDING_DIM";
// Local overrides that stop applying once the backend has said which models
// this account may use.
constexpr std::string_view kOverriddenVars[] = {"TARVO_CHAT_MODEL", "TARVO_MEMORY_MODEL", "TARVO_REASONING_EFFORT"};

// The last successful fetch. The key holds a digest of the token, never the
// token itself.
struct ConfigCacheEntry {
  std::string key;
  std::chrono::steady_clock::time_point fetched_at;
};

common::PoisonMutex<std::optional<ConfigCacheEntry>>& config_cache() {
  static common::PoisonMutex<std::optional<ConfigCacheEntry>> cache;
  return cache;
}

using Clock = std::function<std::chrono::steady_clock::time_point()>;

std::mutex& clock_mutex() {
  static std::mutex mutex;
  return mutex;
}

Clock& clock_override() {
  static Clock clock;
  return clock;
}

std::chrono::steady_clock::time_point monotonic_now() {
  std::lock_guard lock(clock_mutex());
  if (clock_override()) return clock_override()();
  return std::chrono::steady_clock::now();
}

bool is_fresh(const std::optional<ConfigCacheEntry>& entry, const std::string& key,
              std::chrono::steady_clock::time_point now) {
  if (!entry || entry->key != key) return false;
  // A clock that reads earlier than the stored time cannot tell the age; the
  // entry is taken as fresh rather than asking the backend on every call.
  if (now < entry->fetched_at) return true;
  return now - entry->fetched_at < kClientConfigFreshness;
}

std::string published_role(const std::string& role) { return role.empty() ? std::string(kDisabledModel) : role; }

// A role member as a string of bounded length.
std::optional<std::string> role_member(const nlohmann::json& config, std::string_view name) {
  const auto it = config.find(name);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  const std::string& value = it->get_ref<const std::string&>();
  if (value.size() > kMaxRoleNameBytes) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> embedding_dimensions(const nlohmann::json& config) {
  const auto it = config.find("embedding_dimensions");
  if (it == config.end()) return std::nullopt;
  std::uint64_t value = 0;
  if (it->is_number_unsigned()) {
    value = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    const std::int64_t signed_value = it->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    return std::nullopt;
  }
  if (value < 1 || value > kMaxEmbeddingDimensions) return std::nullopt;
  return value;
}

// Checks the configuration and publishes it. Variables published before a
// failing member stay as they were written.
tl::expected<void, std::string> publish_config(const nlohmann::json& config) {
  TRY(check_managed_capabilities(config));
  const std::optional<std::uint64_t> dimensions = embedding_dimensions(config);
  if (!dimensions) return tl::unexpected(std::string(kInvalidEmbeddingDimensions));

  common::ConfigEnv& env = common::ConfigEnv::instance();
  const std::optional<std::string> document_model = role_member(config, "document_index_model");
  if (!document_model) return tl::unexpected(std::string(kInvalidDocumentModel));
  env.set(kDocMetaModelVar, published_role(*document_model));

  const std::pair<std::string_view, std::string_view> roles[] = {
      {"chat_model", kLlmModelVar},
      {"embedding_model", kEmbeddingModelVar},
      {"image_model", kImageModelVar},
  };
  for (const auto& [member, variable] : roles) {
    const std::optional<std::string> role = role_member(config, member);
    if (!role) return tl::unexpected(std::string(kInvalidModelConfiguration));
    env.set(variable, published_role(*role));
  }

  env.set(kEmbeddingDimVar, std::to_string(*dimensions));
  for (std::string_view variable : kOverriddenVars) env.remove(variable);
  return {};
}

}  // namespace

void set_client_config_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> now) {
  std::lock_guard lock(clock_mutex());
  clock_override() = std::move(now);
}

tl::expected<void, std::string> fetch_client_config(std::string_view token) {
  const std::string base_url = TRY(resolve_backend_base_url());
  std::string key = base_url + ":" + common::blake3_hex(token);

  // Held across the backend call on purpose: concurrent callers for the same
  // token then make one request and find the fresh entry afterwards.
  auto cache = config_cache().lock();
  if (!cache) return tl::unexpected(std::string(kModelConfigLockUnavailable));
  if (is_fresh(**cache, key, monotonic_now())) return {};

  const nlohmann::json config = TRY(account_request("/client/config", std::nullopt, token, "en"));
  TRY(publish_config(config));
  **cache = ConfigCacheEntry{std::move(key), monotonic_now()};
  return {};
}

tl::expected<std::string, std::string> configured_chat_model() {
  TRY(verified_session_client());
  // ConfigEnv keeps only valid UTF-8, so a value that is not text reads as
  // missing here.
  std::optional<std::string> model = common::ConfigEnv::instance().get(kLlmModelVar);
  if (!model || *model == kDisabledModel || common::trim_white_space(*model).empty()) {
    return tl::unexpected(std::string(kNoChatModel));
  }
  return std::move(*model);
}

}  // namespace tarvo::account
