// The modelled window station: a process-wide table of the desktops that
// are alive, by name. A desktop leaves the table when its last handle
// closes, as a desktop ends with its last handle.

#include "shell-runtime/elevated/private_desktop.hpp"

#include "common/concurrency/poison_mutex.hpp"
#include "shell-runtime/registered_core/package_identity.hpp"
#include "shell-runtime/runner_io/runner_pipes.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"

#include <map>
#include <mutex>
#include <unordered_map>

namespace tarvo::shell_runtime {
namespace {

constexpr std::size_t kMaxDesktopDigits = 32;

struct Station {
  std::mutex mutex;
  // Weak pointers, so the table never keeps a desktop alive; only handles do. The transparent
  // comparison std::less<> lets open_private_desktop search with a string_view.
  std::map<std::string, std::weak_ptr<DesktopHandle::Desktop>, std::less<>> desktops;
};

Station& station() {
  // Never deleted, so a desktop whose last handle closes while the process is exiting still finds
  // a mutex and table to use.
  static Station* instance = new Station;
  return *instance;
}

using DesktopCache = std::unordered_map<SharedDesktopKey, SharedDesktopEntry, SharedDesktopKeyHash>;

common::PoisonMutex<DesktopCache>& desktop_cache() {
  static auto* cache = new common::PoisonMutex<DesktopCache>();
  return *cache;
}

// Compares the stored text, since path equality works part by part and would treat "/a//b" and
// "/a/b" as equal. The hash below also uses the text, and the two must agree.
bool same_paths(const std::set<std::filesystem::path>& a, const std::set<std::filesystem::path>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.native() == y.native(); });
}

// The result depends on the order of the calls, so the same path as a read root and as a write
// root leads to different seeds.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Rights add up over all grants to any of the given identifiers. A grant of 0x1FF to the user and
// one of 0x20000 to the logon identifier together reach 0x201FF, though neither does alone.
bool grants(const std::vector<DesktopGrant>& access_list, const std::vector<std::string>& sids, std::uint32_t access) {
  std::uint32_t granted = 0;
  for (const auto& grant : access_list) {
    for (const auto& sid : sids) {
      if (grant.sid == sid) granted |= grant.access;
    }
  }
  return (granted & access) == access;
}

}  // namespace

struct DesktopHandle::Desktop {
  std::string name;
  std::vector<DesktopGrant> access_list;

  // Takes the station's mutex, which is not recursive, so the last handle must never be dropped
  // while that mutex is held.
  ~Desktop() {
    auto& table = station();
    std::lock_guard lock(table.mutex);
    // Between the last handle closing and this lock, another thread may have made a new desktop
    // under the same name. Its entry is not expired and must stay; erasing by name alone would
    // hide a living desktop.
    if (auto found = table.desktops.find(name); found != table.desktops.end() && found->second.expired()) {
      table.desktops.erase(found);
    }
  }
};

// Needs an open handle: an empty one has no desktop to read from. The reference is valid only
// while the desktop lives.
const std::string& DesktopHandle::name() const { return desktop_->name; }
std::vector<DesktopGrant> DesktopHandle::access_list() const { return desktop_->access_list; }

// A member added to the plan must be added here too, or launches that differ only in it would
// share one desktop.
bool SharedDesktopKey::operator==(const SharedDesktopKey& other) const {
  const auto& a = plan;
  const auto& b = other.plan;
  return sid == other.sid && same_paths(a.read_roots, b.read_roots) &&
         a.network_proxy_restricting_sid == b.network_proxy_restricting_sid &&
         a.capability_sids == b.capability_sids && same_paths(a.write_roots, b.write_roots) &&
         same_paths(a.deny_read_paths, b.deny_read_paths) && same_paths(a.deny_write_paths, b.deny_write_paths) &&
         a.has_file_system_entries == b.has_file_system_entries && a.network_enabled == b.network_enabled;
}

std::size_t SharedDesktopKeyHash::operator()(const SharedDesktopKey& key) const {
  const std::hash<std::string> text;
  std::size_t seed = text(key.sid);
  for (const auto* paths : {&key.plan.read_roots, &key.plan.write_roots, &key.plan.deny_read_paths,
                            &key.plan.deny_write_paths}) {
    // Mixing the count first marks where each set ends, so {a},{b} and {a,b},{} do not feed the
    // same sequence into the seed.
    mix(seed, paths->size());
    for (const auto& path : *paths) mix(seed, text(path.native()));
  }
  for (const auto& sid : key.plan.capability_sids) mix(seed, text(sid));
  mix(seed, key.plan.network_proxy_restricting_sid ? text(*key.plan.network_proxy_restricting_sid) : 1);
  // Packs both flags into one number: entries and network give 3, network alone gives 1, neither
  // gives 0.
  mix(seed, (key.plan.has_file_system_entries ? 2 : 0) | (key.plan.network_enabled ? 1 : 0));
  return seed;
}

bool is_private_desktop_name(std::string_view name) {
  if (!name.starts_with(kPrivateDesktopPrefix)) return false;
  const std::string_view digits = name.substr(kPrivateDesktopPrefix.size());
  if (digits.empty() || digits.size() > kMaxDesktopDigits) return false;
  // Allowing hexadecimal digits alone also keeps a backslash out of the name, which
  // open_private_desktop joins to the window station with one.
  return digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string private_desktop_name(unsigned __int128 value, bool padded) {
  std::string digits = lower_hex_u128(value);
  // For the value 0x1f the digits are "1f", so 30 zeros go in front. A 128-bit value has at most
  // 32 digits, which keeps the subtraction from wrapping.
  if (padded) digits.insert(0, kMaxDesktopDigits - digits.size(), '0');
  return std::string(kPrivateDesktopPrefix) + digits;
}

const std::string& runner_logon_sid() {
  // Windows gives each logon session "S-1-5-5-<high>-<low>"; this runner's
  // stands for the session its process belongs to.
  static const std::string sid = [] {
    // The initializer runs once, so the identifier stays the same for the whole process. Only the
    // low 64 bits are used: a value of 0x0000000500000007 gives "S-1-5-5-5-7".
    const auto value = fresh_random_u128();
    return "S-1-5-5-" + std::to_string(static_cast<std::uint32_t>(value >> 32)) + "-" +
           std::to_string(static_cast<std::uint32_t>(value));
  }();
  return sid;
}

DesktopHandle create_desktop_with_access(const std::string& name, std::vector<DesktopGrant> access_list) {
  auto& table = station();
  std::shared_ptr<DesktopHandle::Desktop> desktop;
  {
    std::lock_guard lock(table.mutex);
    // Creates an empty slot for an unknown name. New and expired slots both lock to null and get a
    // fresh desktop; a living one is returned and the access list passed in is ignored.
    auto& slot = table.desktops[name];
    desktop = slot.lock();
    if (!desktop) {
      desktop = std::make_shared<DesktopHandle::Desktop>();
      desktop->name = name;
      desktop->access_list = std::move(access_list);
      // Published only after name and access list are set, so a thread that finds the desktop in
      // the table sees it complete.
      slot = desktop;
    }
  }
  return DesktopHandle(std::move(desktop));
}

tl::expected<SharedDesktopEntry, RunnerError> create_private_desktop(const std::optional<std::filesystem::path>&) {
  const std::string name = private_desktop_name(fresh_random_u128(), false);
  DesktopHandle desktop = create_desktop_with_access(name, {{runner_logon_sid(), kDesktopAllAccess}});
  return SharedDesktopEntry{name, std::move(desktop)};
}

tl::expected<PrivateDesktop, RunnerError> open_private_desktop(std::string_view name) {
  if (!is_private_desktop_name(name)) return tl::unexpected(RunnerError(std::string(kInvalidPrivateDesktopName)));
  // Declared outside the locked block on purpose of order: if this becomes the last reference, the
  // destructor runs after the mutex is free instead of locking it twice.
  std::shared_ptr<DesktopHandle::Desktop> desktop;
  {
    auto& table = station();
    std::lock_guard lock(table.mutex);
    // An entry can still be listed after its last handle closed, until the destructor erases it.
    // lock() then gives null, which is reported as not found.
    if (auto found = table.desktops.find(name); found != table.desktops.end()) desktop = found->second.lock();
  }
  if (!desktop) return tl::unexpected(RunnerError("open private desktop failed: " + std::to_string(kDesktopNotFound)));
  auto user = token_user_sid();
  if (!user) return tl::unexpected(user.error());
  if (!grants(desktop->access_list, {*user, runner_logon_sid()}, kDesktopOpenAccess)) {
    return tl::unexpected(RunnerError("open private desktop failed: " + std::to_string(kDesktopAccessDenied)));
  }
  std::string copy(name);
  return PrivateDesktop{DesktopHandle(std::move(desktop)), copy, std::string(kWindowStation) + "\\" + copy};
}

tl::expected<std::string, RunnerError> cached_private_desktop(
    const SharedDesktopKey& key, const std::function<tl::expected<SharedDesktopEntry, RunnerError>()>& create) {
  // Held while `create` runs, so two launches with equal keys cannot both make a desktop. `create`
  // must therefore not call back into this function.
  auto cache = desktop_cache().lock();
  if (!cache) return tl::unexpected(RunnerError(std::string(kDesktopCachePoisoned)));
  if (auto found = (*cache)->find(key); found != (*cache)->end()) return found->second.name;
  auto made = create();
  if (!made) return tl::unexpected(made.error());
  // Copied before the entry is moved into the cache. The caller gets only the name; the cached
  // handle keeps the desktop open for it.
  std::string name = made->name;
  // A replaced entry's handle closes as the entry goes.
  (*cache)->insert_or_assign(key, std::move(*made));
  return name;
}

}  // namespace tarvo::shell_runtime
