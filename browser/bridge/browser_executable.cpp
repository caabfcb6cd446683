/*
 * Maps a browser kind to its names and to its program, found either through PATH or at fixed
 * install locations; both searches try candidates in order and return the first hit, or none.
 */
#include "browser/bridge/browser_executable.hpp"

#include "platform/session/program_path.hpp"

#include <array>
#include <span>

namespace tarvo::browser {
namespace {

constexpr std::array<std::string_view, 3> kChromePrograms = {"google-chrome", "google-chrome-stable", "chromium"};
constexpr std::array<std::string_view, 1> kEdgePrograms = {"microsoft-edge"};
constexpr std::array<std::string_view, 2> kChromeBinaries = {"/opt/google/chrome/chrome", "/usr/lib/chromium/chromium"};
constexpr std::array<std::string_view, 1> kEdgeBinaries = {"/opt/microsoft/msedge/msedge"};

}  // namespace

std::string_view browser_name(BrowserKind kind) {
  return kind == BrowserKind::edge ? "Microsoft Edge" : "Google Chrome";
}

std::optional<std::filesystem::path> find_browser_executable(BrowserKind kind) {
  // One arm needs the explicit span because the arrays differ in length, hence in type; the other
  // arm then converts to it.
  const std::span<const std::string_view> programs =
      kind == BrowserKind::edge ? std::span<const std::string_view>(kEdgePrograms) : kChromePrograms;
  for (std::string_view program : programs) {
    if (auto found = platform::find_program_on_path(program)) return found;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> locate_browser_executable(BrowserKind kind) {
  const std::span<const std::string_view> binaries =
      kind == BrowserKind::edge ? std::span<const std::string_view>(kEdgeBinaries) : kChromeBinaries;
  for (std::string_view binary : binaries) {
    std::error_code error;
    // A missing path sets the error code instead of throwing, so the loop moves on: with only
    // Chromium's binary present, the first Chrome entry fails and the second is returned resolved.
    const auto resolved = std::filesystem::canonical(binary, error);
    if (!error && std::filesystem::is_regular_file(resolved, error)) return resolved;
  }
  return std::nullopt;
}

std::string_view browser_text_name(BrowserKind kind) { return kind == BrowserKind::edge ? "edge" : "chrome"; }

}  // namespace tarvo::browser
