/*
 * Lists a change's paths as pointers into the change itself, so they are valid only while it lives
 * and keeps the same alternative.
 */
#include "assistant/file_changes/file_change.hpp"

#include <type_traits>

namespace tarvo::assistant {

std::vector<const std::filesystem::path*> file_change_paths(const FileChange& change) {
  return std::visit(
      [](const auto& one) -> std::vector<const std::filesystem::path*> {
        if constexpr (std::is_same_v<std::decay_t<decltype(one)>, MoveChange>) {
          return {&one.from, &one.to};
        } else {
          return {&one.path};
        }
      },
      change);
}

}  // namespace tarvo::assistant
