#include "platform/services/services.hpp"

#include "platform/files/model_state.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::platform {
namespace {

constexpr const char* kWhat = "service table";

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
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  (*state)[std::string(name)] = {{"state", status.state},
                                 {"process_id", status.process_id},
                                 {"win32_exit_code", status.win32_exit_code},
                                 {"service_exit_code", status.service_exit_code}};
  return save_model_state(file_, *state, kWhat);
}

tl::expected<void, std::string> ServiceTable::remove(std::string_view name) {
  auto state = load_model_state(file_, nlohmann::json::object(), kWhat);
  if (!state) return tl::unexpected(state.error());
  state->erase(std::string(name));
  return save_model_state(file_, *state, kWhat);
}

}  // namespace tarvo::platform
