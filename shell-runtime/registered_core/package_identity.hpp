#pragma once

// Who the runner is: the identifier of the account it runs as, the account
// that asked for setup, and the app package it belongs to. On Linux a
// process has no package identity of its own, so there is none unless a
// test installs one (family, full name and staged folder); the sandbox
// service's package family may still come from
// PARVI_WINDOWS_SANDBOX_PACKAGE_FAMILY.

#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

struct PackageIdentity {
  std::string family;
  std::string full_name;
  std::filesystem::path staged_root;
};

// The identity this process reports from now on; none for an unpackaged
// process, which is what it is unless a test says otherwise.
void set_package_identity(std::optional<PackageIdentity> identity);

// "S-1-22-1-<uid>" of the effective user.
tl::expected<std::string, RunnerError> token_user_sid();
tl::expected<std::optional<std::string>, RunnerError> current_package_full_name();
tl::expected<std::optional<std::string>, RunnerError> process_package_family();
// Where the package's files are staged; none without a package.
std::optional<std::filesystem::path> staged_package_root();
// The process's own family; else the environment's, checked ("name_" and a
// 13-character publisher id): "invalid service package family" or
// "service package family is not UTF-8".
tl::expected<std::optional<std::string>, RunnerError> sandbox_package_family();
// "<host name>\<user name>" of the effective user.
tl::expected<std::string, RunnerError> requesting_setup_identity();

}  // namespace tarvo::shell_runtime
