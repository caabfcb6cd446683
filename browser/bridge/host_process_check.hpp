#pragma once

// Whether a browser host process is what it claims: the program
// tarvo-browser-host, started by an installed Chrome or Edge directly or
// through /bin/sh. The answer comes from the process tree (/proc), never
// from the host's own record, and names the browser that started it.

#include "browser/bridge/browser_executable.hpp"
#include "browser/bridge/call_limits.hpp"
#include "platform/owned_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarvo::browser {

inline constexpr std::string_view kBrowserHostProgram = "tarvo-browser-host";

struct ProcessInfo {
  std::filesystem::path image;
  std::uint64_t start_ticks = 0;
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  // Held for as long as the record lives: the process's id keeps naming it.
  platform::OwnedFd handle;
};

struct HostProcessChain {
  std::vector<ProcessInfo> chain;  // the host, its parent, and the shell's parent when started through one
  std::uint32_t host_pid = 0;
  BrowserKind browser = BrowserKind::chrome;
};

// Nothing when the host cannot be verified, for whatever reason.
std::optional<HostProcessChain> verify_host_process_chain(std::uint32_t host_pid, const CallLimits& limits);

// The browser of a verified host; the chain is let go at once.
std::optional<BrowserKind> verified_host_browser(std::uint32_t host_pid, const CallLimits& limits);

}  // namespace tarvo::browser
