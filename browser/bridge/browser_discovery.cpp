/*
 * Answers questions about the browsers from files on disk: the desktop's mimeapps lists, the
 * stored preference and the profiles' JSON. The longest path is extension_install_state:
 * profile_folders names the profiles, extension_settings merges two files for each, and
 * judge_entry turns an entry into a vote gathered over the profiles. Files that are missing or
 * malformed are passed over, but limits that run out end the scan as unknown, so half a scan is
 * not taken for a result.
 */
#include "browser/bridge/browser_discovery.hpp"

#include "browser/bridge/bridge_files.hpp"
#include "browser/bridge/browser_runtime_dir.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "browser/bridge/preferred_browser.hpp"
#include "common/text/ascii.hpp"
#include "platform/session/known_folders.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHttpsHandler = "x-scheme-handler/https";
constexpr std::size_t kMostNumberedProfiles = 64;

// The first desktop id listed for https under [Default Applications].
std::optional<std::string> https_handler_in(const fs::path& mimeapps) {
  std::ifstream in(mimeapps);
  std::string line;
  bool in_defaults = false;
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF file on the line; kept, it would stop the
    // section header from matching and would stick to the desktop id.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Every header sets this anew, so the same key under another section, such as added
      // associations, is not taken for the default.
      in_defaults = line == "[Default Applications]";
      continue;
    }
    if (!in_defaults) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, equals);
    while (key.ends_with(' ')) key.remove_suffix(1);
    if (key != kHttpsHandler) continue;
    std::string_view value = std::string_view(line).substr(equals + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    // "a.desktop;b.desktop;" gives "a.desktop"; with no semicolon find returns npos and substr
    // takes the whole value. An empty first entry is not an answer, and the search goes on with
    // the next line.
    const std::string_view first = value.substr(0, value.find(';'));
    if (!first.empty()) return std::string(first);
  }
  return std::nullopt;
}

// The whole id has to match, whatever its case; a handler that is not listed here gives nothing.
std::optional<BrowserKind> browser_of_desktop_entry(std::string_view entry) {
  const std::string id = common::ascii_lower(entry);
  for (std::string_view chrome : {"google-chrome.desktop", "google-chrome-stable.desktop", "chromium.desktop",
                                  "chromium-browser.desktop"}) {
    if (id == chrome) return BrowserKind::chrome;
  }
  for (std::string_view edge : {"microsoft-edge.desktop", "microsoft-edge-stable.desktop"}) {
    if (id == edge) return BrowserKind::edge;
  }
  return std::nullopt;
}

// The JSON library keeps signed and unsigned integers apart, and its parser stores non-negative
// ones as unsigned, so both forms are taken. Fractions, texts, null and values above the int64
// maximum give nothing instead of a wrapped number.
std::optional<std::int64_t> json_int64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

enum class EntryJudgement { kNeither, kDisabled, kEnabled };

// Signs of being disabled are tested first and outweigh signs of being enabled: state 1 with
// disable_reasons [4] is disabled, while state 1 with no reasons, or no state with an empty
// reasons list, is enabled. An absent number is an empty optional, which equals neither 0 nor 1.
EntryJudgement judge_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return EntryJudgement::kNeither;
  // Stands in for a member that is absent: a null is neither a number nor an array, so it casts no
  // vote. It must outlive the references that `member` returns.
  const nlohmann::json none;
  const auto member = [&](const char* name) -> const nlohmann::json& {
    const auto found = entry.find(name);
    return found == entry.end() ? none : *found;
  };
  const auto state = json_int64(member("state"));
  const nlohmann::json& reasons = member("disable_reasons");
  const auto reason_count = json_int64(reasons);
  if (state == 0) return EntryJudgement::kDisabled;
  if (reason_count && *reason_count > 0) return EntryJudgement::kDisabled;
  if (reasons.is_array() && !reasons.empty()) return EntryJudgement::kDisabled;
  if (state == 1 || reason_count == 0 || (reasons.is_array() && reasons.empty())) return EntryJudgement::kEnabled;
  return EntryJudgement::kNeither;
}

bool is_numbered_profile(std::string_view name) {
  constexpr std::string_view kPrefix = "Profile ";
  if (!name.starts_with(kPrefix)) return false;
  name.remove_prefix(kPrefix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Default" and at most 64 numbered profiles of Local State, in byte order.
std::vector<std::string> profile_folders(const fs::path& user_data) {
  std::vector<std::string> names{"Default"};
  if (auto state = read_json_file(user_data / "Local State"); state && state->is_object()) {
    const auto profile = state->find("profile");
    if (profile != state->end() && profile->is_object()) {
      const auto cache = profile->find("info_cache");
      if (cache != profile->end() && cache->is_object()) {
        std::size_t numbered = 0;
        for (const auto& [name, ignored] : cache->items()) {
          if (!is_numbered_profile(name)) continue;
          // The count rises before the test, so the 65th numbered name ends the loop. Keys come in
          // byte order, which puts "Profile 10" before "Profile 2"; that order decides which names
          // are kept.
          if (++numbered > kMostNumberedProfiles) break;
          names.push_back(name);
        }
      }
    }
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The extension settings of a profile: Secure Preferences over Preferences.
std::optional<std::map<std::string, nlohmann::json>> extension_settings(const fs::path& profile,
                                                                        const CallLimits& limits) {
  // An empty map means that no settings were found; nothing at all means that the limits ended the
  // reading.
  std::map<std::string, nlohmann::json> merged;
  for (const char* file : {"Preferences", "Secure Preferences"}) {
    if (limits.over()) return std::nullopt;
    auto preferences = read_json_file(profile / file);
    if (!preferences || !preferences->is_object()) continue;
    const auto extensions = preferences->find("extensions");
    if (extensions == preferences->end() || !extensions->is_object()) continue;
    const auto settings = extensions->find("settings");
    if (settings == extensions->end() || !settings->is_object()) continue;
    // The file read later replaces an id's whole entry; fields of the two files are not mixed.
    for (const auto& [id, entry] : settings->items()) merged[id] = entry;
  }
  return merged;
}

}  // namespace

std::optional<BrowserKind> detect_default_browser() {
  std::vector<fs::path> lists;
  for (const auto& folder : platform::xdg_search_folders(platform::XdgSearch::Config)) lists.push_back(folder / "mimeapps.list");
  for (const auto& folder : platform::xdg_search_folders(platform::XdgSearch::Data)) {
    lists.push_back(folder / "applications" / "mimeapps.list");
  }
  for (const auto& list : lists) {
    // The first list that names a handler decides. When that handler is not a known browser the
    // answer is nothing, and the later lists are not asked.
    if (auto handler = https_handler_in(list)) return browser_of_desktop_entry(*handler);
  }
  return std::nullopt;
}

std::string read_preferred_browser() {
  const auto folder = browser_runtime_dir();
  if (!folder) return "auto";
  const auto preferences = read_json_file(*folder / kPreferencesFile);
  if (preferences && preferences->is_object()) {
    const auto found = preferences->find("preferred_browser");
    if (found != preferences->end() && (*found == "chrome" || *found == "edge")) return found->get<std::string>();
  }
  return "auto";
}

std::optional<fs::path> browser_user_data_dir(std::string_view name) {
  const auto config = platform::known_folder(platform::KnownFolder::Config);
  if (!config) return std::nullopt;
  if (name == "edge") return *config / "microsoft-edge";
  // Chromium and Chrome share one BrowserKind but not one profile folder, so the name of the
  // executable found tells them apart.
  const auto chrome = locate_browser_executable(BrowserKind::chrome);
  if (chrome && chrome->filename() == "chromium") return *config / "chromium";
  return *config / "google-chrome";
}

nlohmann::json extension_install_state(std::string_view name, const CallLimits& limits) {
  const nlohmann::json unknown = {{"state", "unknown"}};
  const auto user_data = browser_user_data_dir(name);
  if (!user_data || limits.over()) return unknown;
  std::vector<std::string_view> ids;
  for (const auto& extension : kConfiguredExtensions) {
    // For "edge" every configured id counts, those listed for Chrome included; for another name
    // only the Chrome ones do.
    if (name == "edge" || extension.browser == BrowserKind::chrome) ids.push_back(extension.id);
  }
  bool installed = false;
  bool disabled = false;
  bool enabled = false;
  std::optional<std::string> version;
  for (const auto& profile_name : profile_folders(*user_data)) {
    if (limits.over()) return unknown;
    const fs::path profile = *user_data / profile_name;
    auto settings = extension_settings(profile, limits);
    if (!settings) return unknown;
    for (std::string_view id : ids) {
      const auto entry = settings->find(std::string(id));
      std::error_code error;
      // The error_code form answers false for a folder that is missing or unreadable, where the
      // other form could throw. An id found only as a folder counts as installed but casts no vote
      // on enabled or disabled.
      const bool unpacked = fs::is_directory(profile / "Extensions" / id, error);
      if (entry == settings->end() && !unpacked) continue;
      installed = true;
      if (entry == settings->end()) continue;
      switch (judge_entry(entry->second)) {
        case EntryJudgement::kDisabled: disabled = true; break;
        case EntryJudgement::kEnabled: enabled = true; break;
        case EntryJudgement::kNeither: break;
      }
      if (entry->second.is_object()) {
        const auto manifest = entry->second.find("manifest");
        if (manifest != entry->second.end() && manifest->is_object()) {
          const auto found = manifest->find("version");
          // A version found in a later profile, or under a later id, replaces the earlier one.
          if (found != manifest->end() && found->is_string()) version = found->get<std::string>();
        }
      }
    }
  }
  if (limits.over()) return unknown;
  // One enabled entry is enough: disabled in "Default" and enabled in "Profile 1" gives "enabled".
  // "installed" remains for an extension that was found but that no entry judged either way.
  const char* state = enabled ? "enabled" : disabled ? "disabled" : installed ? "installed" : "not_installed";
  return {{"state", state}, {"version", version ? nlohmann::json(*version) : nlohmann::json(nullptr)}};
}

}  // namespace tarvo::browser
