#pragma once

// Start-up's part of automatic memory: a store left with learning switched
// off by older versions has it switched on again.

#include "memory/app_settings.hpp"
#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kMemoryLearningEnabledKey = memory::kMemoryLearningEnabledSetting;

// Rewrites the setting to "true" when it holds exactly "false"; a missing
// setting or any other text is left as it is.
tl::expected<void, memory::MemoryError> initialize_automatic_memory(store::Store& store);

}  // namespace tarvo::desktop
