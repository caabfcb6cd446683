#include "cua/service/targeting/instance_binding.hpp"

#include "common/text/ascii.hpp"
#include "cua/service/guardian/guardian_child.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "platform/process/process_identity.hpp"

#include <filesystem>
#include <system_error>

namespace tarvo::cua::service {
namespace {

AppError launch_failed(std::string_view text) { return {AppErrorKind::kLaunchFailed, std::string(text)}; }

constexpr std::string_view kIdentityChanged =
    "Bound process exited or executable identity changed; start a new session";

}  // namespace

tl::expected<InstanceIdentity, AppError> app_instance_identity(const AppRecord& record) {
  if (!record.pid || *record.pid == 0) return tl::unexpected(launch_failed("Present the approved app before observing it"));
  if (!record.path) return tl::unexpected(AppError{AppErrorKind::kInvalidApp, record.id});
  auto path = validate_app_executable(*record.path);
  if (!path) return tl::unexpected(std::move(path).error());
  const auto start = platform::process_start_ticks(*record.pid);
  const auto image = platform::process_image_path(*record.pid);
  if (!start || !image) return tl::unexpected(launch_failed(kIdentityChanged));
  std::error_code error;
  const auto canonical_image = std::filesystem::canonical(*image, error);
  if (error || canonical_image.string() != *path) return tl::unexpected(launch_failed(kIdentityChanged));
  return InstanceIdentity{*start, *record.pid};
}

std::string binding_key(const AppRecord& record) { return common::ascii_lower(record.path ? *record.path : record.id); }

tl::expected<std::optional<AppRecord>, AppError> find_bound_instance(const ServiceSession& session,
                                                                     std::string_view identifier) {
  auto path = validate_app_executable(identifier);
  if (!path) return tl::unexpected(std::move(path).error());
  const auto found = session.bound_instances.find(common::ascii_lower(*path));
  if (found == session.bound_instances.end()) return std::optional<AppRecord>();
  return std::optional<AppRecord>(found->second.record);
}

tl::expected<std::optional<AppRecord>, AppError> lookup_bound_instance(const ServiceSession& session,
                                                                       const std::string& key) {
  const auto found = session.bound_instances.find(key);
  if (found == session.bound_instances.end()) return std::optional<AppRecord>();
  const auto start = platform::process_start_ticks(found->second.identity.pid);
  if (!start || *start != found->second.identity.start_time) {
    return tl::unexpected(launch_failed("Bound process incarnation changed; start a new session"));
  }
  return std::optional<AppRecord>(found->second.record);
}

tl::expected<AppRecord, AppError> bind_app_instance(ServiceSession& session, const AppRecord& record) {
  auto identity = app_instance_identity(record);
  if (!identity) return tl::unexpected(std::move(identity).error());
  const std::string key = binding_key(record);
  const auto found = session.bound_instances.find(key);
  if (found == session.bound_instances.end()) {
    session.bound_instances.emplace(key, BoundInstance{record, *identity});
    return record;
  }
  if (found->second.identity == *identity && found->second.record.pid == record.pid) return found->second.record;
  return tl::unexpected(launch_failed("Approved instance changed; start a new session rather than switching processes"));
}

tl::expected<void, std::string> require_bound_app_instance(const ServiceSession& session, const AppRecord& app) {
  constexpr std::string_view kNotBound = "Approved Linux instance is not bound; observe before acting";
  auto bound = find_bound_instance(session, app.path ? *app.path : app.id);
  if (!bound) return tl::unexpected(bound.error().message());
  if (!*bound || (*bound)->pid != app.pid) return tl::unexpected(std::string(kNotBound));
  if (session.guardian == nullptr || !session.guardian->connected()) {
    return tl::unexpected(std::string(kGuardianDisconnected));
  }
  const auto state = session.app_states.find(app_identity_key(app));
  if (state == session.app_states.end() || !state->second.observed) {
    return tl::unexpected(std::string("Observe the approved Linux app before acting"));
  }
  if (session.guardian->activity_count() != state->second.activity_count_at_observation) {
    return tl::unexpected(
        std::string("Real user input interrupted the observation; obtain fresh app state before further actions"));
  }
  return {};
}

}  // namespace tarvo::cua::service
