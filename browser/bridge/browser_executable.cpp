#include "browser/bridge/browser_executable.hpp"

#include "platform/session/program_path.hpp"

#include <array>
#include <span>

namespace tarvo::browser {
namespace {

constexpr std::array<std::string_view, 3> kChromePrograms = {"google-chrome", "google-chrome-stable", "chromium"};
constexpr std::array<std::string_view, 1> kEdgePrograms = {"microsoft-edge"};

}  // namespace

std::string_view browser_name(BrowserKind kind) {
  return kind == BrowserKind::edge ? "Microsoft Edge" : "Google Chrome";
}

std::optional<std::filesystem::path> find_browser_executable(BrowserKind kind) {
  const std::span<const std::string_view> programs =
      kind == BrowserKind::edge ? std::span<const std::string_view>(kEdgePrograms) : kChromePrograms;
  for (std::string_view program : programs) {
    if (auto found = platform::find_program_on_path(program)) return found;
  }
  return std::nullopt;
}

}  // namespace tarvo::browser
