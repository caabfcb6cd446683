#include "browser/bridge/host_process_check.hpp"

#include "common/text/ascii.hpp"
#include "platform/process/process_identity.hpp"

#include <dirent.h>

#include <charconv>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSnapshotLimit = 32'768;
constexpr std::string_view kShell = "/bin/sh";

// Process id to parent id over all of /proc, or nothing when the limits end
// it or there are more processes than it takes.
std::optional<std::map<std::uint32_t, std::uint32_t>> process_parent_snapshot(const CallLimits& limits) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::map<std::uint32_t, std::uint32_t> parents;
  bool complete = true;
  while (const dirent* entry = ::readdir(proc)) {
    if (limits.over()) {
      complete = false;
      break;
    }
    const std::string_view name = entry->d_name;
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    const auto state = platform::read_process_state(pid);
    if (state.presence != platform::ProcessPresence::kRunning) continue;
    if (parents.size() == kSnapshotLimit) {
      complete = false;
      break;
    }
    parents.emplace(pid, state.parent);
  }
  ::closedir(proc);
  if (!complete) return std::nullopt;
  return parents;
}

// The process as it runs now, its handle taken first so that what is read
// afterwards is known to be about this process.
std::optional<ProcessInfo> open_process_info(std::uint32_t pid, std::uint32_t parent) {
  auto handle = platform::open_process_handle(pid);
  if (!handle || !platform::process_handle_running(handle->fd())) return std::nullopt;
  auto image = platform::process_image_path(pid);
  auto start = platform::process_start_ticks(pid);
  if (!image || !start || !platform::process_handle_running(handle->fd())) return std::nullopt;
  return ProcessInfo{std::move(*image), *start, pid, parent, std::move(*handle)};
}

// `child` was started by `parent`: it names it as parent and is not older.
bool started_by(const ProcessInfo& child, const ProcessInfo& parent) {
  return child.parent == parent.pid && child.parent != child.pid && child.start_ticks >= parent.start_ticks;
}

std::optional<BrowserKind> browser_at(const std::vector<std::pair<BrowserKind, fs::path>>& browsers,
                                      const fs::path& image) {
  for (const auto& [kind, path] : browsers) {
    if (path == image) return kind;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HostProcessChain> verify_host_process_chain(std::uint32_t host_pid, const CallLimits& limits) {
  if (limits.over()) return std::nullopt;
  std::vector<std::pair<BrowserKind, fs::path>> browsers;
  for (BrowserKind kind : {BrowserKind::chrome, BrowserKind::edge}) {
    if (auto path = locate_browser_executable(kind)) browsers.emplace_back(kind, std::move(*path));
  }
  const auto snapshot = process_parent_snapshot(limits);
  if (!snapshot) return std::nullopt;
  const auto parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    const auto found = snapshot->find(pid);
    if (found == snapshot->end()) return std::nullopt;
    return found->second;
  };

  const auto host_parent = parent_of(host_pid);
  if (!host_parent) return std::nullopt;
  auto host = open_process_info(host_pid, *host_parent);
  const auto grandparent_id = parent_of(*host_parent);
  if (!host || !grandparent_id) return std::nullopt;
  auto parent = open_process_info(*host_parent, *grandparent_id);
  if (!parent) return std::nullopt;
  std::error_code error;
  const fs::path shell = fs::canonical(kShell, error);
  if (error) return std::nullopt;

  HostProcessChain result;
  result.host_pid = host_pid;
  std::optional<ProcessInfo> grandparent;
  if (parent->image == shell) {
    const auto above = parent_of(*grandparent_id);
    if (!above) return std::nullopt;
    grandparent = open_process_info(*grandparent_id, *above);
    if (!grandparent) return std::nullopt;
  }
  if (common::ascii_lower(host->image.filename().string()) != kBrowserHostProgram) return std::nullopt;
  if (browsers.empty() || !started_by(*host, *parent)) return std::nullopt;

  auto browser = browser_at(browsers, parent->image);
  if (!browser) {
    if (!grandparent || !started_by(*parent, *grandparent)) return std::nullopt;
    browser = browser_at(browsers, grandparent->image);
    if (!browser) return std::nullopt;
  }
  result.browser = *browser;
  result.chain.push_back(std::move(*host));
  result.chain.push_back(std::move(*parent));
  if (grandparent) result.chain.push_back(std::move(*grandparent));

  // Nothing of the chain ended or was replaced while it was looked at.
  const auto again = process_parent_snapshot(limits);
  if (!again) return std::nullopt;
  for (const auto& process : result.chain) {
    const auto found = again->find(process.pid);
    if (found == again->end() || found->second != process.parent) return std::nullopt;
  }
  if (limits.over()) return std::nullopt;
  for (const auto& process : result.chain) {
    if (!platform::process_handle_running(process.handle.fd())) return std::nullopt;
  }
  return result;
}

std::optional<BrowserKind> verified_host_browser(std::uint32_t host_pid, const CallLimits& limits) {
  auto chain = verify_host_process_chain(host_pid, limits);
  if (!chain) return std::nullopt;
  return chain->browser;
}

}  // namespace tarvo::browser
