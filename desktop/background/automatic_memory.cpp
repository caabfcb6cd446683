#include "desktop/background/automatic_memory.hpp"

#include "common/try.hpp"

#include <optional>
#include <string>

namespace tarvo::desktop {

tl::expected<void, memory::MemoryError> initialize_automatic_memory(store::Store& store) {
  const std::optional<std::string> value = TRY(memory::get_app_setting(store.connection, kMemoryLearningEnabledKey));
  if (value != "false") return {};
  return memory::set_app_setting(store.connection, kMemoryLearningEnabledKey, "true");
}

}  // namespace tarvo::desktop
