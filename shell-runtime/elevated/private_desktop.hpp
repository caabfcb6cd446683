#pragma once

// Private desktops: named "TarvoShellDesktop-<hex>", made in the modelled
// window station of this process, each with its access list, alive while a
// handle to it is open. On Linux a desktop isolates nothing by itself (the
// command's confinement gives it no display, no X authority and a new
// session); the model keeps the names, the access lists and the lifetimes
// the back-ends rely on.
//
// One process-wide cache maps a `SharedDesktopKey` to the desktop that
// serves every launch with that key for the rest of the process. It is
// reached under one lock; a holder that failed inside poisons it, and every
// later use fails with "shared private desktop cache was poisoned".

#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kPrivateDesktopPrefix = "TarvoShellDesktop-";
inline constexpr std::string_view kInvalidPrivateDesktopName = "invalid private desktop name";
inline constexpr std::string_view kDesktopCachePoisoned = "shared private desktop cache was poisoned";
inline constexpr std::string_view kWindowStation = "Winsta0";

// The nine desktop-specific rights with DELETE, READ_CONTROL, WRITE_DAC and
// WRITE_OWNER; the same nine with READ_CONTROL.
inline constexpr std::uint32_t kDesktopAllAccess = 0xF01FF;
inline constexpr std::uint32_t kDesktopOpenAccess = 0x201FF;
// The system error of opening a desktop that does not exist.
inline constexpr std::uint32_t kDesktopNotFound = 2;
inline constexpr std::uint32_t kDesktopAccessDenied = 5;

// One grant of a desktop's access list.
struct DesktopGrant {
  std::string sid;
  std::uint32_t access = 0;
  bool operator==(const DesktopGrant&) const = default;
};

// An open handle of a modelled desktop; the desktop ends with its last
// handle. Empty when default-made or moved from.
class DesktopHandle {
 public:
  // The modelled desktop; only the window station's code sees inside.
  struct Desktop;

  DesktopHandle() = default;
  explicit DesktopHandle(std::shared_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  const std::string& name() const;
  bool is_open() const { return desktop_ != nullptr; }
  // The desktop's access list as it stands.
  std::vector<DesktopGrant> access_list() const;
  void close() { desktop_.reset(); }

 private:
  std::shared_ptr<Desktop> desktop_;
};

// A desktop of the cache: its name and the handle that keeps it alive.
struct SharedDesktopEntry {
  std::string name;
  DesktopHandle desktop;
};

// A desktop opened by name to start a process on it.
struct PrivateDesktop {
  DesktopHandle desktop;
  std::string name;
  std::string startup_desktop;  // "Winsta0\<name>"
};

// The account's identifier and a copy of the plan, every member compared.
struct SharedDesktopKey {
  std::string sid;
  ElevatedAccessPlan plan;
  bool operator==(const SharedDesktopKey& other) const;
};
struct SharedDesktopKeyHash {
  std::size_t operator()(const SharedDesktopKey& key) const;
};

// Whether `name` is "TarvoShellDesktop-" and 1 to 32 hexadecimal digits.
bool is_private_desktop_name(std::string_view name);
// "TarvoShellDesktop-" and `value` in lower-case hexadecimal, without
// leading zeros or, with `padded`, zero-padded to 32 digits.
std::string private_desktop_name(unsigned __int128 value, bool padded);

// A new desktop of the runner's own user: its access list holds exactly one
// grant, kDesktopAllAccess for the runner's logon identifier.
tl::expected<SharedDesktopEntry, RunnerError> create_private_desktop(const std::optional<std::filesystem::path>& log_dir);
// A desktop made with the given name and access list (the shared desktop of
// the elevated client); a name in use opens that desktop, its access list
// unchanged.
DesktopHandle create_desktop_with_access(const std::string& name, std::vector<DesktopGrant> access_list);
// "invalid private desktop name"; "open private desktop failed: <code>": 2 when no
// desktop has the name, 5 when its access list grants the runner (its user
// or its logon identifier) less than kDesktopOpenAccess.
tl::expected<PrivateDesktop, RunnerError> open_private_desktop(std::string_view name);

// The runner's logon identifier: one per runner process.
const std::string& runner_logon_sid();

// Under the cache's lock: the name cached under `key`, else the entry
// `create` makes, stored under the key (replacing, and closing, any entry
// there). A failed `create` leaves the cache as it was.
tl::expected<std::string, RunnerError> cached_private_desktop(
    const SharedDesktopKey& key, const std::function<tl::expected<SharedDesktopEntry, RunnerError>()>& create);

}  // namespace tarvo::shell_runtime
