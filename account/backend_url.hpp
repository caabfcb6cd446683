#pragma once

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kInvalidBackendUrl = "Invalid Tarvo backend URL";
inline constexpr std::string_view kBackendMustBeHttps =
    "Tarvo backend must be HTTPS with /v1; HTTP loopback is development-only";

// Checks that `url` is an HTTPS URL of the managed backend's /v1 API and
// returns its normalised text (scheme and host lower-case, default port
// dropped, no trailing "/"), or one of the two texts above.
tl::expected<std::string, std::string> parse_backend_url(std::string_view url);

// The backend base URL this program was built with; nothing at run time
// changes it.
std::string_view builtin_backend_base_url();

// The public host of the model provider's own API, as this program was
// built with it.
std::string_view model_provider_api_host();

// The built-in base URL through `parse_backend_url`: what every managed
// request starts from.
tl::expected<std::string, std::string> resolve_backend_base_url();

}  // namespace tarvo::account
