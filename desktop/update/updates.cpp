/*
 * Builds the initial update state, copies its status out under the lock and turns a status into
 * JSON. Serialising takes a plain status and no lock, so it can work on a copy after the lock is
 * released.
 */
#include "desktop/update/updates.hpp"

#include "desktop/startup/fatal.hpp"

namespace tarvo::desktop {

namespace {

UpdateState initial_state(std::string current_version) {
  UpdateState state;
  state.status.current_version = std::move(current_version);
  return state;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

// `updater_` is declared before `state_` and so is initialised first. The state must read the
// version from the member, because the parameter has already been moved from.
Updates::Updates(UpdaterConfig updater)
    : updater_(std::move(updater)), state_(initial_state(updater_.current_version)) {}

UpdateStatus update_status_snapshot(const UpdateStatus& status) {
  // Every member is a value (the constant texts are views of static storage),
  // so a copy shares nothing with the live record.
  return status;
}

UpdateStatus lock_update_state(Updates& updates) {
  auto state = updates.state().lock();
  // The dereference below relies on fatal_stop not returning.
  if (!state) fatal_stop("update lock", state.error().message());
  return update_status_snapshot((*state)->status);
}

nlohmann::ordered_json serialize_update_status(const UpdateStatus& status) {
  // Starting from an object makes an empty map serialise as {} and not as null.
  nlohmann::ordered_json notes_i18n = nlohmann::ordered_json::object();
  for (const auto& [locale, notes] : status.notes_i18n) notes_i18n[locale] = notes;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["phase"] = std::string(status.phase);
  json["current_version"] = status.current_version;
  json["version"] = or_null(status.version);
  json["notes"] = or_null(status.notes);
  json["notes_i18n"] = std::move(notes_i18n);
  json["downloaded"] = status.downloaded;
  json["total"] = or_null(status.total);
  json["error"] = status.error ? nlohmann::ordered_json(std::string(*status.error)) : nlohmann::ordered_json(nullptr);
  json["enabled"] = status.enabled;
  return json;
}

std::string update_not_ready_error() { return "update_not_ready"; }

}  // namespace tarvo::desktop
