#pragma once

// The grant steps of complete and refresh runs: traverse rights on the
// user's profile down to the roots inside it, write grants on the write
// roots for the sandbox group and each root's capability identifier (by a
// bounded set of workers), deny-write entries below them, and the read
// grants of the read-ACL helper. A failed grant is a text in the run's
// error list and a log record; only a log that cannot be written, or a
// capability identifier that cannot be had, ends the run.

#include "platform/acl/path_acl.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

// The failed grants of one run, in the order they were met.
using RunErrors = std::vector<std::string>;

// ["a", "b \"quoted\""]: each text quoted, backslashes, quotes and control
// characters escaped.
std::string list_notation(const std::vector<std::string>& texts);

// At most this many write roots are granted at once.
inline constexpr std::size_t kMaxGrantWorkers = 16;

struct WriteRootGrant {
  std::filesystem::path root;
  std::string capability_sid;
};

tl::expected<void, SetupError> grant_profile_metadata(const SetupPayload& payload, const std::string& group_sid,
                                                      platform::PathAccess& access, SetupLog& log);

// Checks the write roots, queues those that lack the grant and grants them.
tl::expected<void, SetupError> grant_write_roots(const SetupPayload& payload, const std::string& group_sid,
                                                 platform::PathAccess& access, RunErrors& errors, SetupLog& log);
// The grants of `queue`, all of them tried; failures in the order the
// grants ended.
void grant_write_roots_parallel(std::vector<WriteRootGrant> queue, const std::string& group_sid,
                                platform::PathAccess& access, RunErrors& errors, SetupLog& log);

tl::expected<void, SetupError> protect_deny_write_paths(const SetupPayload& payload, platform::PathAccess& access,
                                                        RunErrors& errors, SetupLog& log);

// Read and execute for the group on each read root that neither a broad
// principal (Users, Authenticated Users, Everyone) nor the group may read.
tl::expected<void, SetupError> grant_sandbox_group_read(const std::vector<std::string>& read_roots,
                                                        const std::string& group_sid, platform::PathAccess& access,
                                                        SetupLog& log, RunErrors& errors);
// Whether grant_sandbox_group_read would grant any of `read_roots` (or
// could not check one): a root that is there and that neither a broad
// principal nor the group may read, by the entries `access` holds now.
// Nothing is logged or changed; a root that is not there needs nothing.
bool sandbox_group_read_wanted(const std::vector<std::string>& read_roots, const std::string& group_sid,
                               platform::PathAccess& access);

}  // namespace tarvo::shell_runtime
