/*
 * Picks the shared folder from configuration first, then from the home folder.
 */
#include "browser/bridge/browser_runtime_dir.hpp"

#include "common/config_env.hpp"
#include "platform/session/known_folders.hpp"

namespace tarvo::browser {

std::optional<std::filesystem::path> browser_runtime_dir() {
  // A configured path wins unchanged, even a relative one, without asking for the home folder.
  if (auto configured = common::ConfigEnv::instance().get("TARVO_BROWSER_RUNTIME_DIR")) {
    return std::filesystem::path(*configured);
  }
  auto home = platform::known_folder(platform::KnownFolder::Profile);
  if (!home) return std::nullopt;
  return *home / ".tarvo" / "browser";
}

}  // namespace tarvo::browser
