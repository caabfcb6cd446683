#include "assistant/chat/executors/uv_install_note.hpp"

#include <algorithm>

namespace tarvo::assistant {

std::string uv_installed_note(std::span<const std::string> installer_lines) {
  const bool installed = std::any_of(installer_lines.begin(), installer_lines.end(),
                                     [](const std::string& line) { return line.starts_with("installed uv"); });
  return installed ? std::string(kUvInstalledNote) : std::string();
}

}  // namespace tarvo::assistant
