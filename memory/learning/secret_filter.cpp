#include "memory/learning/secret_filter.hpp"

#include "common/text/unicode.hpp"

#include <array>

namespace tarvo::memory {

namespace {

// Compared with the lower-cased text as bytes, first hit wins. The token
// prefixes are those of RuvoZO API secret keys, Grafana service-account
// tokens, GitHub classic and fine-grained personal access tokens, and AWS
// access key ids.
constexpr std::array<std::string_view, 14> kSecretMarkers = {
    "sk-",
    "glsa_",
    "ghp_",
    "github_pat_",
    "akia",
    "-----begin private key",
    "password=",
    "password:",
    "api_key=",
    "api key:",
    "bearer ",
    "access_token",
    "密码是",
    "密码：",
};

constexpr std::string_view kPemBegin = "-----begin ";
constexpr std::string_view kPrivateKey = "private key";

bool is_key_type_byte(char c) { return (c >= 'a' && c <= 'z') || c == ' '; }

// "-----begin [a-z ]*private key": RSA, EC, DSA, OpenSSH and encrypted keys
// name their type between the two, and each is as secret as a PKCS#8 key.
bool has_typed_private_key_header(std::string_view lowered) {
  for (auto at = lowered.find(kPemBegin); at != std::string_view::npos; at = lowered.find(kPemBegin, at + 1)) {
    std::string_view words = lowered.substr(at + kPemBegin.size());
    std::size_t end = 0;
    while (end < words.size() && is_key_type_byte(words[end])) ++end;
    if (words.substr(0, end).find(kPrivateKey) != std::string_view::npos) return true;
  }
  return false;
}

bool is_fence(std::string_view from_first_visible) {
  return from_first_visible.starts_with("```") || from_first_visible.starts_with("~~~");
}

}  // namespace

bool contains_secret_marker(std::string_view text) {
  const std::string lowered = common::to_lower_full(text);
  for (std::string_view marker : kSecretMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return has_typed_private_key_header(lowered);
}

std::optional<std::string_view> next_eligible_line(std::string_view& rest, bool& fenced) {
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    // Trailing white space cannot change what the line starts with.
    const std::string visible = common::trim_white_space(line);
    if (is_fence(visible)) {
      fenced = !fenced;
      continue;
    }
    if (fenced || visible.starts_with('>')) continue;
    return line;
  }
  return std::nullopt;
}

std::string eligible_source_text(std::string_view message) {
  std::string source;
  bool fenced = false;
  bool first = true;
  while (auto line = next_eligible_line(message, fenced)) {
    if (!first) source += '\n';
    source += *line;
    first = false;
  }
  return source;
}

}  // namespace tarvo::memory
