/*
 * Carries an update from the feed to a verified package in memory. A check fetches the feed and
 * yields a release only if it is newer; that release's URL, signature and version then drive the
 * download. Each step returns its error text to the caller at once, so later steps work only on
 * results that passed the earlier ones. Installing refuses with a fixed message here.
 */
#include "desktop/update/updater.hpp"

#include "desktop/startup/build_info.hpp"
#include "desktop/update/update_check_process.hpp"
#include "desktop/update/update_signature.hpp"
#include "desktop/update/update_urls.hpp"

#ifndef TARVO_UPDATE_PUBKEY
#error "TARVO_UPDATE_PUBKEY must be set by the build"
#endif

namespace tarvo::desktop {

UpdaterConfig builtin_updater_config() {
  return UpdaterConfig{
      .endpoint = std::string(update_feed_url()),
      .pubkey = TARVO_UPDATE_PUBKEY,
      .current_version = std::string(kVersion),
      .require_signed_version = true,
      .check_program = kThisProgram,
  };
}

tl::expected<std::optional<UpdateRelease>, std::string> check_update(const Updater& updater) {
  auto body = fetch_update_feed_apart(updater);
  if (!body) return tl::unexpected(std::move(body).error());
  return newer_release_in_feed(*body, updater.config.current_version);
}

tl::expected<std::optional<UpdateRelease>, std::string> newer_release_in_feed(std::string_view body,
                                                                             std::string_view current_version) {
  auto release = parse_update_feed(body);
  if (!release) return tl::unexpected(std::move(release).error());
  // An empty optional is a success, "nothing newer", and callers must keep it apart from the error
  // of an unreadable feed.
  if (!is_newer_release(*release, current_version)) return std::nullopt;
  return std::move(*release);
}

tl::expected<std::string, std::string> download_update(const Updater& updater, const UpdateRelease& release,
                                                       const ChunkObserver& on_chunk) {
  const UpdateFetch fetch{
      .url = release.download_url,
      .accept = "application/octet-stream",
      .timeout = updater.timeout,
      .body_limit = kUpdatePackageLimit,
      .on_chunk = on_chunk,
  };
  auto package = fetch_update_resource(fetch, updater.client, updater.config.test_transport);
  if (!package) return tl::unexpected(std::move(package).error());
  // The signature is checked over the whole package, so no bytes are handed out before this point;
  // `on_chunk` sees only sizes.
  auto trusted_comment = verify_update_signature(*package, release.signature, updater.config.pubkey);
  if (!trusted_comment) return tl::unexpected(std::move(trusted_comment).error());
  // The comment can be relied on for the version only because the verification above covers it
  // too, so this check must stay after it.
  if (updater.config.require_signed_version) {
    if (auto named = check_signed_version(*trusted_comment, release.version); !named) {
      return tl::unexpected(std::move(named).error());
    }
  }
  return package;
}

tl::expected<void, InstallFailure> install_update_package(const Updater&, std::string package) {
  // Nothing was run, so the package is as good as before.
  return tl::unexpected(InstallFailure{.message = std::string(kInstallUnsupported), .package = std::move(package)});
}

}  // namespace tarvo::desktop
