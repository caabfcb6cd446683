#pragma once

// The service control manager, modelled: a table of services with their
// state, process and exit codes, kept in one file (services.json) in the
// machine model folder. A service program registers itself and keeps its
// row current; clients only query. No service manager on Linux knows these
// services.

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::platform {

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// The system error number of a query of a service that is not in the table.
inline constexpr int kServiceDoesNotExist = 1060;

struct ServiceStatus {
  std::uint32_t state = kServiceStopped;
  std::uint32_t process_id = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  bool operator==(const ServiceStatus&) const = default;
};

struct ServiceError {
  int code = 0;  // a system error number; 0 when the model's file failed
  std::string text;
};

class ServiceTable {
 public:
  explicit ServiceTable(std::filesystem::path folder) : file_(std::move(folder) / "services.json") {}
  // The model of this machine (machine_model_folder()).
  static tl::expected<ServiceTable, std::string> machine();

  // kServiceDoesNotExist for a name that is not in the table.
  tl::expected<ServiceStatus, ServiceError> query_status(std::string_view name) const;
  // Registers the service or changes its row.
  tl::expected<void, std::string> set_status(std::string_view name, const ServiceStatus& status);
  // A missing service is no failure.
  tl::expected<void, std::string> remove(std::string_view name);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace tarvo::platform
