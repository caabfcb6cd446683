#pragma once

// Installs the product's browser extension in each browser's own form. On
// Debian's Chromium, whose wrapper (/etc/chromium.d/extensions) hands every
// entry of /usr/share/chromium/extensions/ to --load-extension, a root
// install copies the unpacked BrowserExtension/ folder to a lasting folder
// of its own (installed_extension.hpp) and links that there, and removes
// its link once the link's target is gone; a record file in that folder
// would be loaded as an extension and fail, so the record an earlier
// version wrote there is removed. Google Chrome, and a Chromium without
// that wrapper, read external-extension records from their system folders;
// an ordinary user's Chrome and Chromium, where installed, read them from
// the "External Extensions" folder of their profile root. A record can only
// name a store's update address: a browser that cannot install from a local
// folder is told to load the folder by hand, which the status says.

#include "browser/bridge/browser_executable.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::browser {

inline constexpr std::string_view kChromeUpdateUrl = "https://clients2.google.com/service/update2/crx";
// The entry of /usr/share/chromium/extensions/ that links to the installed
// copy of BrowserExtension/.
inline constexpr std::string_view kExtensionLinkName = "tarvo-browser";

// Where the browsers' system folders are: "/", or, in a build with tests
// only, TARVO_BROWSER_SYSTEM_ROOT, with which a test run as root keeps them
// in a folder of its own.
std::filesystem::path browser_system_root();

// Debian's Chromium wrapper file under `system_root`.
std::filesystem::path chromium_wrapper_file(const std::filesystem::path& system_root);
// usr/share/chromium/extensions and usr/share/google-chrome/extensions.
std::filesystem::path chromium_extensions_dir(const std::filesystem::path& system_root);
std::filesystem::path chrome_extensions_dir(const std::filesystem::path& system_root);

// {"external_update_url": the Chrome store's update service}, pretty.
std::string external_extension_record_text();

// What the install does, as root (`system_wide`) or for this user only.
// `extension_folder` is BrowserExtension/ beside the program; without it
// only the records are written. Fails with the first write that failed.
tl::expected<void, std::string> install_browser_extension(const std::filesystem::path& system_root,
                                                          const std::optional<std::filesystem::path>& extension_folder,
                                                          bool system_wide);

// How the extension reaches the browser `program` of kind `kind`, as the
// settings show it: {"form": "linked" | "record" | "load_folder", "path"}:
// the link Chromium loads it through, the record the browser installs it
// from, or the folder the user loads on the browser's extensions page.
// Read only; never fails.
nlohmann::json extension_install_form(BrowserKind kind, const std::filesystem::path& program,
                                      const std::filesystem::path& system_root,
                                      const std::filesystem::path& extension_folder);

}  // namespace tarvo::browser
