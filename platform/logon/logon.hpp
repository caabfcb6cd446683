#pragma once

// Starting a program as another account after checking its password, the
// way a logon with that account's credentials would. As root the password
// is checked against the account's shadow entry, and the program runs as
// the account: its supplementary groups, group and user set, the working
// folder entered, the account's own environment (HOME, USER, LOGNAME and
// SHELL from its entry, a default PATH), a new session, standard streams on
// /dev/null, and SIGKILL armed for the end of the thread that started it.
// Unelevated the password is checked against the account model's verifier
// and the program runs under the caller's own uid.
//
// Failures carry the system error code a logon reports: an unknown account
// or a wrong password is 1326, a locked account 1331.

#include "platform/accounts/accounts.hpp"
#include "platform/owned_fd.hpp"

#include <sys/types.h>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platform {

inline constexpr std::uint32_t kLogonFailure = 1326;
inline constexpr std::uint32_t kAccountDisabled = 1331;
inline constexpr std::uint32_t kServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kDirectoryInvalid = 267;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kGeneralFailure = 31;

struct LogonLaunch {
  std::string username;
  std::string password;  // in the clear; never logged
  int program_fd = -1;   // the very file to execute, opened and checked by the caller
  std::vector<std::string> argv;  // argv[0] first
  std::filesystem::path working_folder;
};

// A started program. The thread that started it waits for it and reaps it,
// and lives as long as the program does; the program gets SIGKILL when that
// thread ends.
class LogonProcess {
 public:
  LogonProcess() = default;
  LogonProcess(LogonProcess&&) noexcept;
  LogonProcess& operator=(LogonProcess&&) noexcept;
  // Terminates a program that was not released.
  ~LogonProcess();

  pid_t pid() const { return pid_; }
  // SIGKILL, then waits until it is reaped.
  void terminate();
  // Waits for its end: the exit status, 128 + the signal that ended it.
  int wait();
  // Gives the program up: it runs on, reaped when it ends.
  void release();

 private:
  friend tl::expected<LogonProcess, std::uint32_t> create_process_with_logon(const LogonLaunch&, AccountStore&);
  struct Watch;
  LogonProcess(pid_t pid, std::shared_ptr<Watch> watch) : pid_(pid), watch_(std::move(watch)) {}
  pid_t pid_ = -1;
  std::shared_ptr<Watch> watch_;
};

// The uid the program of a logon as `username` runs under: the account's
// as root, the caller's own unelevated. 1326 for an unknown account.
tl::expected<uid_t, std::uint32_t> logon_uid(const std::string& username, AccountStore& accounts);

// Checks the password and starts the program; the code of the failure.
tl::expected<LogonProcess, std::uint32_t> create_process_with_logon(const LogonLaunch& launch, AccountStore& accounts);

// The next logon of this process fails with `code` before anything is
// checked (a test's way to reach a code no logon here reports).
void inject_next_logon_failure(std::uint32_t code);

}  // namespace tarvo::platform
