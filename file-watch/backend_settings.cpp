#include "file-watch/backend_settings.hpp"

#include "account/backend_url.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/crypto/siphash.hpp"
#include "file-watch/index_generation.hpp"
#include "store/config_variables.hpp"

#include <string>
#include <string_view>

namespace tarvo::file_watch {
namespace {

// Raised whenever the hashed inputs or their encoding change, so that keys of
// one layout can never equal keys of another.
constexpr std::uint64_t kIndexKeyLayout = 3;

// A 0 for absent; a 1, the bytes and 0xFF for present. The marker keeps an
// empty text apart from an absent one, and the terminator keeps ("ab", "c")
// apart from ("a", "bc"): 0xFF never occurs in UTF-8.
void write_optional_text(common::SipHasher13& hasher, const std::optional<std::string>& text) {
  if (!text) {
    hasher.write_u64_le(0);
    return;
  }
  hasher.write_u64_le(1);
  hasher.write(*text);
  const unsigned char terminator = 0xFF;
  hasher.write(&terminator, 1);
}

}  // namespace

std::optional<std::uint64_t> backend_settings_from_env() {
  if (!account::account_session_verified()) return std::nullopt;
  // Only whether a managed request could be made now matters here.
  if (!account::verified_session_client()) return std::nullopt;

  common::SipHasher13 hasher(0, 0);
  hasher.write_u64_le(kIndexKeyLayout);
  hasher.write_u64_le(current_index_generation());
  auto base_url = account::resolve_backend_base_url();
  write_optional_text(hasher, base_url ? std::optional<std::string>(*base_url) : std::nullopt);
  const common::ConfigEnv& env = common::ConfigEnv::instance();
  for (std::string_view name : {store::kTarvoDevBackendUrl, store::kTarvoDocMetaModel, store::kTarvoEmbeddingModel,
                                store::kTarvoEmbeddingDim}) {
    write_optional_text(hasher, env.get(name));
  }
  return hasher.finish();
}

}  // namespace tarvo::file_watch
