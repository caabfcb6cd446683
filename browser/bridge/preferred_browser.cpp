/*
 * Checks the preference text, creates the runtime folder and swaps in a freshly written JSON file;
 * a refused text comes back as a protocol error, a folder or write failure as an io error.
 */
#include "browser/bridge/preferred_browser.hpp"

#include "browser/bridge/browser_runtime_dir.hpp"
#include "common/files/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tarvo::browser {

tl::expected<void, BrowserError> set_preferred_browser(std::string_view preference) {
  if (preference != "chrome" && preference != "edge" && preference != "auto") {
    return tl::unexpected(BrowserError::protocol(std::string(kUnknownBrowserPreference)));
  }
  auto folder = browser_runtime_dir();
  if (!folder) return tl::unexpected(BrowserError::io("the home folder is not known"));
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  // An existing folder leaves this code clear, while the call's return value would be false for
  // it.
  if (error) return tl::unexpected(BrowserError::io(error.message()));
  // The new text holds this key alone, so other keys of an earlier file do not survive.
  const std::string text = nlohmann::json{{"preferred_browser", preference}}.dump();
  auto written = common::replace_file_atomically(*folder / kPreferencesFile, text,
                                                 {.temp_prefix = "preferences-", .what = "browser preferences"});
  if (!written) return tl::unexpected(BrowserError::io(written.error()));
  return {};
}

}  // namespace tarvo::browser
