#include "shell-runtime/runner/process_identity.hpp"

#include "common/text/unicode.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tarvo::shell_runtime {

bool registered_core_mode() {
  // A function-local static: concurrent first callers wait for the one
  // computation, later reads take no lock.
  static const bool mode = [] {
    const char* value = std::getenv("PARVI_WINDOWS_REGISTERED_CORE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return mode;
}

const std::string& process_log_name() {
  static const std::string name = [] {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || exe.filename().empty()) return std::string("proc");
    return common::lossy_utf8(exe.filename().native());
  }();
  return name;
}

}  // namespace tarvo::shell_runtime
