#include "browser/bridge/host_process_check.hpp"

#include "common/text/ascii.hpp"
#include "platform/process/process_identity.hpp"

#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace tarvo::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShell = "/bin/sh";

// The parent ids of the processes the check asks about, as the kernel
// reports them now. Linux has no one-call snapshot of the whole process
// table: reading every entry of /proc for the few processes of a chain cost
// milliseconds per request, and was no more one moment in time than this.
// Each process is read once, when first asked about, so one snapshot gives
// one answer per process however often it is asked.
class ProcessParents {
 public:
  explicit ProcessParents(const CallLimits& limits) : limits_(limits) {}

  // The parent of a running process; nothing when it is not running, cannot
  // be read or the limits have ended the check.
  std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
    if (const auto found = read_.find(pid); found != read_.end()) return found->second;
    if (limits_.over()) return std::nullopt;
    const auto state = platform::read_process_state(pid);
    std::optional<std::uint32_t> parent;
    if (state.presence == platform::ProcessPresence::kRunning) parent = state.parent;
    read_.emplace(pid, parent);
    return parent;
  }

 private:
  const CallLimits& limits_;
  std::map<std::uint32_t, std::optional<std::uint32_t>> read_;
};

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
  ProcessParents snapshot(limits);
  const auto parent_of = [&](std::uint32_t pid) { return snapshot.parent_of(pid); };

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
  ProcessParents again(limits);
  for (const auto& process : result.chain) {
    if (again.parent_of(process.pid) != process.parent) return std::nullopt;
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
