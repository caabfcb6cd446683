#pragma once

// Where updates come from: the one fixed feed on the update host, and the
// rules every package URL and every redirect must pass before the updater
// fetches it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kUpdateFeedPath = "/updates/windows/latest.json";
inline constexpr std::string_view kUpdateReleasesPath = "/updates/windows/releases/";
// Redirects one request may follow.
inline constexpr std::size_t kMaxUpdateRedirects = 2;
inline constexpr std::string_view kUpdateRedirectRejected = "update redirect rejected";

// The managed backend's default host, fixed by the build.
std::string_view update_host();

// "https://" + update host + kUpdateFeedPath. No setting and no backend
// override moves it.
std::string_view update_feed_url();

// True only for "https://<update host>/updates/windows/releases/V/Tarvo_V_x64-setup.exe"
// where V is a semantic version, taken verbatim from the path: no port but
// 443, no user or password, no query or fragment (not even empty ones).
bool is_trusted_update_url(std::string_view url);

// Whether the update client follows a redirect to `target` (an absolute,
// serialised URL) after visiting the URLs in `previous`, the first request's
// included: only to the feed itself or to a trusted package URL, and only
// while no more than kMaxUpdateRedirects URLs were visited before it.
bool update_redirect_policy(std::string_view target, std::span<const std::string> previous);

}  // namespace tarvo::desktop
