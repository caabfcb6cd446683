#include "platform/accounts/accounts.hpp"

#include "common/text/ascii.hpp"
#include "platform/session/known_folders.hpp"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <vector>

namespace tarvo::platform {

std::optional<std::string> well_known_sid(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFixed{{
      {"Users", "S-1-5-32-545"},
      {"SYSTEM", "S-1-5-18"},
      {"Everyone", "S-1-1-0"},
      {"Administrators", "S-1-5-32-544"},
      {"Authenticated Users", "S-1-5-11"},
  }};
  for (const auto& [fixed, sid] : kFixed) {
    if (fixed == name) return std::string(sid);
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> sid_to_string(std::string_view sid) {
  // S-<revision>-<authority>(-<sub-authority>)+, all decimal.
  bool ok = sid.starts_with("S-") && sid.size() > 2;
  int parts = 0;
  bool digit_seen = false;
  for (std::size_t i = 2; ok && i < sid.size(); ++i) {
    if (sid[i] == '-') {
      ok = digit_seen;
      digit_seen = false;
      ++parts;
    } else if (sid[i] >= '0' && sid[i] <= '9') {
      digit_seen = true;
    } else {
      ok = false;
    }
  }
  if (!ok || !digit_seen || parts < 2) return tl::unexpected("invalid SID " + std::string(sid));
  return std::string(sid);
}

std::string local_account_name(std::string_view name) {
  const auto separator = name.find('\\');
  if (separator == std::string_view::npos) return std::string(name);
  const std::string_view qualifier = name.substr(0, separator);
  std::array<char, 256> host{};
  const bool this_host =
      qualifier == "." ||
      (::gethostname(host.data(), host.size() - 1) == 0 && common::ascii_iequals(qualifier, host.data()));
  return this_host ? std::string(name.substr(separator + 1)) : std::string(name);
}

tl::expected<std::string, std::string> machine_account_sid(std::string_view name) {
  const std::string key = local_account_name(name);
  std::vector<char> buffer(16384);
  struct passwd user {};
  struct passwd* found_user = nullptr;
  if (::getpwnam_r(key.c_str(), &user, buffer.data(), buffer.size(), &found_user) == 0 && found_user != nullptr) {
    return "S-1-22-1-" + std::to_string(found_user->pw_uid);
  }
  struct group group {};
  struct group* found_group = nullptr;
  if (::getgrnam_r(key.c_str(), &group, buffer.data(), buffer.size(), &found_group) == 0 && found_group != nullptr) {
    return "S-1-22-2-" + std::to_string(found_group->gr_gid);
  }
  return tl::unexpected("no account named " + key);
}

std::optional<std::filesystem::path> model_account_folder() {
  auto state = known_folder(KnownFolder::LocalAppData);
  if (!state) return std::nullopt;
  return *state / "tarvo-shell" / "accounts";
}

tl::expected<std::unique_ptr<AccountStore>, std::string> account_store() {
  if (::geteuid() == 0) return make_system_account_store();
  auto folder = model_account_folder();
  if (!folder) return tl::unexpected(std::string("no state folder for the account model"));
  return make_model_account_store(*folder);
}

}  // namespace tarvo::platform
