#pragma once

// The updater: checks the feed for a newer release, downloads its package
// and accepts it only with a valid signature, and hands it to the installer.
// Its configuration is fixed by the build; a caller takes the configured
// updater and sets the time-out and client settings of its own use.

#include "desktop/update/update_feed.hpp"
#include "desktop/update/update_http.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

// Larger packages are refused while they arrive; the package is held in
// memory until it is installed.
inline constexpr std::size_t kUpdatePackageLimit = std::size_t{512} << 20;

// What installing answers here: the feed offers Windows installers only.
inline constexpr std::string_view kInstallUnsupported =
    "Installing updates is not supported on this platform: the downloaded package is a Windows installer "
    "and was not run.";

struct UpdaterConfig {
  std::string endpoint;  // the feed
  // Base64 of the minisign public key file (152 characters); empty when the
  // build has none, and then no package verifies.
  std::string pubkey;
  std::string current_version;
  // A package is accepted only when its signature's trusted comment names
  // the version of the release it is offered as.
  bool require_signed_version = true;
  // The program a check runs in (update_check_process.hpp): this program.
  std::filesystem::path check_program;
  // Tests only.
  std::optional<UpdateTestTransport> test_transport{};
};

// The feed URL, the build's update-signing key, this program's version.
UpdaterConfig builtin_updater_config();

struct Updater {
  UpdaterConfig config;
  std::optional<std::chrono::milliseconds> timeout{};  // of each request as a whole
  UpdateClientSettings client{};
};

// The release the feed offers when it is newer than the running version,
// none when it is not, or why the feed could not be read. The feed is
// fetched by a process of its own (fetch_update_feed_apart), with the update
// client's settings (configure_update_client) and the updater's time-out for
// the check as a whole; `updater.client` is not used.
tl::expected<std::optional<UpdateRelease>, std::string> check_update(const Updater& updater);

// The release of a feed's body when it is newer than `current_version`,
// none when it is not, or why the body is no feed.
tl::expected<std::optional<UpdateRelease>, std::string> newer_release_in_feed(std::string_view body,
                                                                             std::string_view current_version);

// Called with each piece's size and the announced total, if any.
using ChunkObserver = std::function<void(std::size_t received, std::optional<std::uint64_t> total)>;

// The package's bytes once they are complete, their signature holds and,
// while the configuration requires it, the signature names the release's
// version.
tl::expected<std::string, std::string> download_update(const Updater& updater, const UpdateRelease& release,
                                                       const ChunkObserver& on_chunk);

struct InstallFailure {
  std::string message;
  // The package, when the attempt left it usable for another one.
  std::optional<std::string> package{};
};

// Hands the package to the installer.
tl::expected<void, InstallFailure> install_update_package(const Updater& updater, std::string package);

}  // namespace tarvo::desktop
