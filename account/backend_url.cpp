#include "account/backend_url.hpp"

#include "common/url/url.hpp"

#ifndef TARVO_BACKEND_BASE_URL
#error "TARVO_BACKEND_BASE_URL must be set by the build"
#endif

namespace tarvo::account {
namespace {

// Compared on the serialised host, so every spelling the parser folds into
// these ("LOCALHOST", "127.1", "0x7f.0.0.1", "[0:0:0:0:0:0:0:1]") is caught.
bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

tl::expected<std::string, std::string> parse_backend_url(std::string_view url) {
  auto parsed = common::Url::parse(url);
  if (!parsed) return tl::unexpected(std::string(kInvalidBackendUrl));
  const common::Url& u = *parsed;
  // A query or fragment is refused even when empty: "https://host/v1?" and
  // "https://host/v1#" would otherwise slip through once serialised.
  const bool acceptable = u.scheme() == "https" && u.host() && !u.host()->empty() &&
                          !is_loopback_host(*u.host()) && u.username().empty() &&
                          u.password().empty() && !u.query() && !u.fragment() &&
                          trim_trailing_slashes(u.path()) == "/v1";
  if (!acceptable) return tl::unexpected(std::string(kBackendMustBeHttps));
  return std::string(trim_trailing_slashes(u.serialize()));
}

std::string_view builtin_backend_base_url() { return TARVO_BACKEND_BASE_URL; }

std::string_view model_provider_api_host() { return TARVO_MODEL_PROVIDER_API_HOST; }

tl::expected<std::string, std::string> resolve_backend_base_url() {
  return parse_backend_url(builtin_backend_base_url());
}

}  // namespace tarvo::account
