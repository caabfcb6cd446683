/*
 * Holds the feed address and decides which URLs the updater may fetch, by comparing parsed URL
 * parts with a host fixed at compile time. A package URL must match the host and then the path
 * rule. A redirect must be the feed's exact text or pass that same package check.
 */
#include "desktop/update/update_urls.hpp"

#include "common/url/url.hpp"
#include "desktop/update/update_version.hpp"

#ifndef TARVO_UPDATE_HOST
#error "TARVO_UPDATE_HOST must be set by the build"
#endif

namespace tarvo::desktop {

namespace {

constexpr std::string_view kUpdateHost = TARVO_UPDATE_HOST;
constexpr std::string_view kUpdateFeedUrl = "https://" TARVO_UPDATE_HOST "/updates/windows/latest.json";

bool is_trusted_package_path(std::string_view path) {
  if (!path.starts_with(kUpdateReleasesPath)) return false;
  const std::string_view rest = path.substr(kUpdateReleasesPath.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view version = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  if (!parse_semantic_version(version)) return false;
  // The version ends at the first slash, so any later slash lands in `file` and fails this exact
  // match. "1.2.3/Tarvo_1.2.3_x64-setup.exe" passes and "1.2.3/Tarvo_1.2.4_x64-setup.exe" does
  // not.
  return file == "Tarvo_" + std::string(version) + "_x64-setup.exe";
}

}  // namespace

std::string_view update_host() { return kUpdateHost; }

std::string_view update_feed_url() { return kUpdateFeedUrl; }

bool is_trusted_update_url(std::string_view url) {
  const auto parsed = common::Url::parse(url);
  if (!parsed) return false;
  const common::Url& u = *parsed;
  // The parser drops a port equal to the scheme's default, so an explicit
  // ":443" reads back as no port at all.
  return u.scheme() == "https" && u.host() && *u.host() == kUpdateHost && !u.port() && u.username().empty() &&
         u.password().empty() && !u.query() && !u.fragment() && is_trusted_package_path(u.path());
}

bool update_redirect_policy(std::string_view target, std::span<const std::string> previous) {
  // `previous` already holds the first request, so sizes 1 and 2 are the two permitted redirects
  // and size 3 is refused.
  if (previous.size() > kMaxUpdateRedirects) return false;
  return target == kUpdateFeedUrl || is_trusted_update_url(target);
}

}  // namespace tarvo::desktop
