// The saved copy of the session: one generic credential per base URL in the
// system credential store, holding the token and the device key.

#include "account/backend_url.hpp"
#include "account/session.hpp"
#include "common/text/base64.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/crypto/pkcs8.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "platform/credentials/credentials.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace tarvo::account {
namespace {

std::string text(std::string_view view) { return std::string(view); }

// The key document holds the private seed: it is wiped once used.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  // Runs on every way out of the owning scope, so the early returns in decode_request_key need no
  // cleanup of their own.
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Overwrites the characters but keeps the length. OPENSSL_cleanse is used because a compiler may
// drop a plain memset on memory that is about to be freed.
void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// Decodes Base64, then the PKCS#8 document. A failure in either step gives nullopt, which
// parse_saved_session_record turns into no session at all.
std::optional<std::shared_ptr<const common::Ed25519KeyPair>> decode_request_key(std::string_view base64) {
  auto decoded = common::base64_decode(base64);
  if (!decoded) return std::nullopt;
  // The move hands over the decoded buffer itself, so there is no second copy of the key document
  // left to wipe.
  WipedBytes der{std::move(*decoded)};
  auto pair = common::decode_ed25519_pkcs8(der.bytes);
  if (!pair) return std::nullopt;
  return std::make_shared<const common::Ed25519KeyPair>(std::move(*pair));
}

}  // namespace

tl::expected<std::string, std::string> credential_target_name(std::string_view base_url) {
  // Searches for the single character. A "\0" literal would be read as an empty string, which is
  // found at position 0 of every URL.
  if (base_url.find('\0') != std::string_view::npos) return tl::unexpected(text(kInvalidCredentialAccount));
  return std::string(kCredentialTargetPrefix) + std::string(base_url);
}

std::string saved_session_record(std::string_view token, const common::Ed25519KeyPair& request_key) {
  WipedBytes der{common::encode_ed25519_pkcs8(request_key)};
  std::string key_text = common::base64_encode(der.bytes);
  nlohmann::json record = {
      {"version", kSavedSessionVersion},
      {"token", std::string(token)},
      {"request_key", key_text},
  };
  // The record took its own copy of the key text, so this one can go before the record is written.
  wipe(key_text);
  std::string blob = common::write_json(record);
  // Has to follow write_json, which still reads this member. The returned blob holds the token and
  // the private key in readable form, so wiping it is left to the caller, as sign_in does.
  wipe(record["request_key"].get_ref<std::string&>());
  return blob;
}

std::optional<AccountSession> parse_saved_session_record(std::string_view blob) {
  auto parsed = common::parse_json(blob);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json& record = *parsed;
  const auto version = record.find("version");
  const auto token = record.find("token");
  const auto key = record.find("request_key");
  std::optional<AccountSession> session;
  // Each member is tested for presence, then type, then value, because get_ref throws on a value
  // of another type. The integer test also refuses a version of 1.0, which would compare equal to
  // 1.
  if (version != record.end() && version->is_number_integer() && *version == kSavedSessionVersion &&
      token != record.end() && token->is_string() && token->get_ref<const std::string&>().size() == kSavedTokenBytes &&
      key != record.end() && key->is_string()) {
    if (auto request_key = decode_request_key(key->get_ref<const std::string&>())) {
      session = AccountSession{token->get<std::string>(), std::move(*request_key), false};
    }
  }
  // Also reached when the version or the token was refused, since the member may hold a private
  // key even in a record that cannot be used.
  if (key != record.end() && key->is_string()) wipe(key->get_ref<std::string&>());
  return session;
}

tl::expected<void, std::string> load_saved_session() {
  // The URL and the target name are settled before the store is touched; a failure in either
  // returns with the account state unchanged.
  const std::string base_url = TRY(resolve_backend_base_url());
  const std::string target = TRY(credential_target_name(base_url));

  std::optional<AccountSession> restored;
  auto blob = platform::credential_store()->read(target);
  if (!blob) {
    const platform::CredentialError& error = blob.error();
    switch (error.kind) {
      case platform::CredentialErrorKind::NotFound:
        // Leaves only the switch. The empty session still goes to set_account_session below, so a
        // session held until now is replaced by none.
        break;
      case platform::CredentialErrorKind::TooLarge:
        return tl::unexpected(text(kInvalidSavedSession));
      case platform::CredentialErrorKind::Failed:
        return tl::unexpected(
            fmt::format("Cannot read Tarvo session from the system credential store ({})", error.code));
    }
  } else {
    if (blob->empty() || blob->size() > platform::kCredentialBlobLimit || !common::is_valid_utf8(*blob)) {
      // This return skips the wipe further down, so the blob is cleared here as well.
      wipe(*blob);
      return tl::unexpected(text(kInvalidSavedSession));
    }
    // A record that is present but unusable leaves the program signed out;
    // it stays saved until the next sign-in overwrites it.
    restored = parse_saved_session_record(*blob);
    // By now a restored session has its own copy of the token and a decoded key pair, so nothing
    // refers to the blob any more.
    wipe(*blob);
  }
  return set_account_session(std::move(restored));
}

tl::expected<void, std::string> save_session(std::string_view base_url, const std::string& record) {
  // The same size bounds as in load_saved_session, so a record that could not be loaded again is
  // refused before it replaces the one already saved.
  if (record.empty() || record.size() > platform::kCredentialBlobLimit) {
    return tl::unexpected(text(kInvalidSessionSize));
  }
  // The base URL is part of the name, so a later load finds this record only while it resolves to
  // the same URL text.
  const std::string target = TRY(credential_target_name(base_url));
  auto written = platform::credential_store()->write(target, kCredentialUserName, record);
  if (!written) {
    return tl::unexpected(
        fmt::format("Cannot save Tarvo session in the system credential store ({})", written.error().code));
  }
  return {};
}

tl::expected<void, std::string> delete_saved_session(std::string_view base_url) {
  const std::string target = TRY(credential_target_name(base_url));
  auto removed = platform::credential_store()->remove(target);
  // Treating a missing record as success lets sign_out continue to the point where it drops the
  // session in memory.
  if (!removed && removed.error().kind != platform::CredentialErrorKind::NotFound) {
    return tl::unexpected(
        fmt::format("Cannot remove Tarvo session from the system credential store ({})", removed.error().code));
  }
  return {};
}

}  // namespace tarvo::account
