#include "shell-runtime/elevated/private_desktop.hpp"

namespace tarvo::shell_runtime {

struct DesktopHandle::Desktop {
  std::string name;
  std::vector<DesktopGrant> access_list;
};

const std::string& DesktopHandle::name() const { return desktop_->name; }
std::vector<DesktopGrant> DesktopHandle::access_list() const { return desktop_->access_list; }

bool SharedDesktopKey::operator==(const SharedDesktopKey&) const { return false; }
std::size_t SharedDesktopKeyHash::operator()(const SharedDesktopKey&) const { return 0; }
bool is_private_desktop_name(std::string_view) { return false; }
std::string private_desktop_name(unsigned __int128, bool) { return {}; }
unsigned __int128 random_desktop_number() { return 0; }
tl::expected<SharedDesktopEntry, RunnerError> create_private_desktop(const std::optional<std::filesystem::path>&) {
  return tl::unexpected(RunnerError("private desktops under construction"));
}
tl::expected<DesktopHandle, RunnerError> create_desktop_with_access(const std::string&, std::vector<DesktopGrant>) {
  return tl::unexpected(RunnerError("private desktops under construction"));
}
tl::expected<PrivateDesktop, RunnerError> open_private_desktop(std::string_view) {
  return tl::unexpected(RunnerError("private desktops under construction"));
}
const std::string& runner_logon_sid() {
  static const std::string sid;
  return sid;
}
tl::expected<std::string, RunnerError> cached_private_desktop(
    const SharedDesktopKey&, const std::function<tl::expected<SharedDesktopEntry, RunnerError>()>&) {
  return tl::unexpected(RunnerError("private desktops under construction"));
}

}  // namespace tarvo::shell_runtime
