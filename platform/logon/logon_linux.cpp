#include "platform/logon/logon.hpp"

namespace tarvo::platform {

struct LogonProcess::Watch {};

LogonProcess::LogonProcess(LogonProcess&&) noexcept = default;
LogonProcess& LogonProcess::operator=(LogonProcess&&) noexcept = default;
LogonProcess::~LogonProcess() = default;
void LogonProcess::terminate() {}
void LogonProcess::release() {}

tl::expected<uid_t, std::uint32_t> logon_uid(const std::string&, AccountStore&) {
  return tl::unexpected(kLogonFailure);
}
tl::expected<LogonProcess, std::uint32_t> create_process_with_logon(const LogonLaunch&, AccountStore&) {
  return tl::unexpected(kLogonFailure);
}
void inject_next_logon_failure(std::uint32_t) {}

}  // namespace tarvo::platform
