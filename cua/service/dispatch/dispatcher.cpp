/*
 * Takes one request through the clock and lock checks, the resolution of its application and the
 * method itself, then records the call. The session's current_app_id links these steps: it is
 * cleared at the start, set once an application resolves, and read when the history entry is
 * written. dispatch_request wraps everything else, so early refusals are recorded as well as
 * completed calls.
 */
#include "cua/service/dispatch/dispatcher.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "cua/service/dispatch/app_method.hpp"
#include "cua/service/targeting/app_catalogue.hpp"
#include "cua/service/targeting/app_resolution.hpp"

#include <chrono>
#include <climits>
#include <cstdlib>

namespace tarvo::cua::service {
namespace {

nlohmann::json list_apps() {
  nlohmann::json records = nlohmann::json::array();
  for (const auto& record : build_app_catalog()) records.push_back(write_app_record(record));
  return records;
}

// listApps is answered first because it needs no application. resolveApp accepts text that is not
// yet a canonical path, while every other method must name the canonical path exactly. A failed
// resolution returns before the reset, since there is then no record whose observation could be
// dropped.
tl::expected<nlohmann::json, std::string> route(ServiceSession& session, const Request& request) {
  if (request.method == "listApps") return list_apps();
  const auto app = request.params.find("app");
  if (app == request.params.end() || !app->is_string()) return tl::unexpected(std::string("app must be a string"));
  const std::string app_text = app->get<std::string>();
  if (request.method == "resolveApp") {
    auto record = resolve_approved_app(session, app_text, false);
    if (!record) return tl::unexpected(std::move(record).error());
    return write_app_record(*record);
  }
  auto record = resolve_approved_app(session, app_text, true);
  if (!record) return tl::unexpected(std::move(record).error());
  auto outcome = handle_app_method(session, *record, request.method, request.params);
  if (!outcome) reset_app_observation(session, *record);
  return outcome;
}

}  // namespace

tl::expected<AppRecord, std::string> resolve_approved_app(ServiceSession& session, std::string_view app_text,
                                                          bool require_canonical) {
  // The empty test guards front(), which is undefined on an empty string.
  if (require_canonical && (app_text.empty() || app_text.front() != '/')) {
    return tl::unexpected(std::string("app must be an approved canonical absolute path"));
  }
  auto record = resolve_app_instance(session, app_text);
  if (!record) {
    session.current_app_id.reset();
    return tl::unexpected(record.error().message());
  }
  // Set before the path checks, so a request refused for its path still appears in the history
  // under the application it named.
  session.current_app_id = record->id;
  if (!record->path) return tl::unexpected(std::string("resolved app has no bundle path"));
  char resolved[PATH_MAX];
  if (::realpath(record->path->c_str(), resolved) == nullptr) {
    return tl::unexpected("canonical app path: " + common::os_error_text(errno));
  }
  const std::string canonical(resolved);
  if (!common::is_valid_utf8(canonical)) return tl::unexpected(std::string("app path is not UTF-8"));
  // The comparison is on exact text. If /opt/tool is a symbolic link to /srv/tool, realpath yields
  // /srv/tool and a request naming /opt/tool is refused.
  if (require_canonical && canonical != app_text) {
    return tl::unexpected(std::string("resolved target does not match approved canonical app path"));
  }
  record->path = canonical;
  return std::move(*record);
}

namespace {

tl::expected<nlohmann::json, std::string> dispatch_outcome(ServiceSession& session, const Request& request,
                                                           bool session_locked) {
  // Without this, a request that fails before resolution, or a listApps call, would be recorded
  // under the previous request's application.
  session.current_app_id.reset();
  auto now = unix_time_millis();
  if (!now) return tl::unexpected(now.error());
  // Reaching the deadline already counts as missing it: with a deadline of 1000, a clock at 999
  // proceeds and one at 1000 is refused.
  if (request.deadline_unix_milliseconds <= *now) return tl::unexpected(std::string(kDeadlineBeforeDispatch));
  if (session_locked) return tl::unexpected(std::string(kSessionLocked));
  auto outcome = route(session, request);
  auto after = unix_time_millis();
  if (!after) return tl::unexpected(after.error());
  // A late finish replaces the outcome, whether success or failure, with a text saying the action
  // may have been delivered. The history then shows the call as failed and without a revision.
  if (request.deadline_unix_milliseconds <= *after) return tl::unexpected(std::string(kDeadlineAfterDispatch));
  return outcome;
}

// Gives the "revision" member of a successful object result, and nothing for failures, arrays,
// null or fractional numbers. The JSON library stores signed and unsigned integers as different
// kinds, so a signed 7 is converted while -1 yields nothing.
std::optional<std::uint64_t> result_revision(const tl::expected<nlohmann::json, std::string>& outcome) {
  if (!outcome || !outcome->is_object()) return std::nullopt;
  const auto revision = outcome->find("revision");
  if (revision == outcome->end() || !revision->is_number_integer()) return std::nullopt;
  if (revision->is_number_unsigned()) return revision->get<std::uint64_t>();
  const auto value = revision->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

tl::expected<nlohmann::json, std::string> dispatch_request(ServiceSession& session, const Request& request,
                                                           bool session_locked) {
  auto outcome = dispatch_outcome(session, request, session_locked);
  if (session.history) {
    // The entry borrows a pointer to the request's params, which outlive this call.
    record_call_history(*session.history, HistoryCall{.method = history_method_name(request.method),
                                                      .app_id = session.current_app_id,
                                                      .ok = outcome.has_value(),
                                                      .revision = result_revision(outcome),
                                                      .params = &request.params});
  }
  return outcome;
}

}  // namespace tarvo::cua::service
