#pragma once

// The read-ACL helper: complete and refresh runs hand the read roots to a
// detached copy of this program in mode "read-acls-only" and never wait
// for it; one helper at a time does the grants, the one holding the
// exclusive lock on read-acl.lock in $XDG_RUNTIME_DIR/tarvo-shell
// (/run/tarvo-shell as root), beside the setup lock.

#include "shell-runtime/setup/grants/access_grants.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"
#include "shell-runtime/setup/run/setup_log.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace tarvo::shell_runtime {

std::filesystem::path read_acl_lock_path();

// The helper's payload: the running one in mode "read-acls-only" with
// `refresh_only` set, as compact JSON in the payload's member order.
std::string read_acl_helper_payload_json(const SetupPayload& payload);

// Starts the helper unless one holds the lock; returns once it is started.
// No helper is started when every read root that is there is readable for
// the group by the entries `access` holds: the run has read them already,
// and a helper would read the whole store again only to find so.
tl::expected<void, SetupError> delegate_read_acls(const SetupPayload& payload, const std::string& group_sid,
                                                  platform::PathAccess& access, SetupLog& log);

// The helper's own run: the read grants under the lock, the group resolved
// by `group_sid` once the lock is held.
tl::expected<void, SetupError> run_read_acls_only(
    const SetupPayload& payload, const std::function<tl::expected<std::string, SetupError>()>& group_sid,
    platform::PathAccess& access, SetupLog& log);

}  // namespace tarvo::shell_runtime
