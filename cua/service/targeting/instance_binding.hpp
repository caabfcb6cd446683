#pragma once

// An approved application is pinned to the one running process it was
// first found as, for the rest of the connection: a restarted application
// or a second instance is refused rather than silently followed.

#include "cua/protocol/errors.hpp"
#include "cua/service/server/service_session.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string_view>

namespace tarvo::cua::service {

// The running instance behind `record`: its process must still run the
// record's executable.
tl::expected<InstanceIdentity, AppError> app_instance_identity(const AppRecord& record);

// The key of a binding: the path (or id) with ASCII letters lowered.
std::string binding_key(const AppRecord& record);

// The bound record for a path or id, after the path rules; nothing when
// none is bound.
tl::expected<std::optional<AppRecord>, AppError> find_bound_instance(const ServiceSession& session,
                                                                     std::string_view identifier);

// The bound instance under `key` if its process is still the same
// incarnation; nothing when none is bound.
tl::expected<std::optional<AppRecord>, AppError> lookup_bound_instance(const ServiceSession& session,
                                                                       const std::string& key);

// Binds `record` on first sight; later the same instance is accepted and
// any other refused.
tl::expected<AppRecord, AppError> bind_app_instance(ServiceSession& session, const AppRecord& record);

// Before any input: the application is bound to this instance, the
// guardian still watches, the application was observed and the user has not
// touched keyboard or pointer since.
tl::expected<void, std::string> require_bound_app_instance(const ServiceSession& session, const AppRecord& app);

}  // namespace tarvo::cua::service
