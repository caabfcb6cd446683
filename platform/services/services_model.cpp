#include "platform/services/services.hpp"

#include "common/os_error.hpp"
#include "platform/files/model_state.hpp"
#include "platform/session/known_folders.hpp"
#include "platform/session/named_lock.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::platform {
namespace {

constexpr const char* kWhat = "service table";

// Two processes changing the table at once would each write back what they
// read before the other's change: every change takes the table's lock (an
// flock on services.json.lock), reads the table afresh under it, and writes
// before letting go.
template <typename Change>
tl::expected<void, std::string> change_table(const std::filesystem::path& file, Change&& change) {
  if (auto made = create_private_folder(file.parent_path()); !made) {
    return tl::unexpected("the " + std::string(kWhat) + " folder " + file.parent_path().string() + ": " +
                          made.error().message());
  }
  auto lock = acquire_named_lock(file.string() + ".lock", std::nullopt);
  if (!lock) {
    return tl::unexpected("the " + std::string(kWhat) + " " + file.string() +
                          " cannot be locked: " + common::os_error_text(lock.error().os_error));
  }
  auto state = load_model_state(file, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  change(*state);
  return save_model_state(file, *state, kWhat);
}

}  // namespace

tl::expected<ServiceTable, std::string> ServiceTable::machine() {
  auto folder = machine_model_folder();
  if (!folder) return tl::unexpected(std::string("no state folder for the service table"));
  return ServiceTable(*folder);
}

tl::expected<ServiceStatus, ServiceError> ServiceTable::query_status(std::string_view name) const {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(ServiceError{0, state.error()});
  const auto found = state->find(std::string(name));
  if (found == state->end() || !found->is_object()) {
    return tl::unexpected(ServiceError{
        kServiceDoesNotExist, "The specified service does not exist as an installed service. (os error 1060)"});
  }
  ServiceStatus status;
  status.state = found->value("state", kServiceStopped);
  status.process_id = found->value("process_id", std::uint32_t{0});
  status.win32_exit_code = found->value("win32_exit_code", std::uint32_t{0});
  status.service_exit_code = found->value("service_exit_code", std::uint32_t{0});
  return status;
}

tl::expected<void, std::string> ServiceTable::set_status(std::string_view name, const ServiceStatus& status) {
  return change_table(file_, [&](nlohmann::json& state) {
    state[std::string(name)] = {{"state", status.state},
                                {"process_id", status.process_id},
                                {"win32_exit_code", status.win32_exit_code},
                                {"service_exit_code", status.service_exit_code}};
  });
}

tl::expected<void, std::string> ServiceTable::remove(std::string_view name) {
  return change_table(file_, [&](nlohmann::json& state) { state.erase(std::string(name)); });
}

}  // namespace tarvo::platform
