#pragma once

// Saved preferences: the small key/value facts about the user that travel
// with every chat. An explicit save, delete or clear wins over learned
// knowledge: it forgets the learned facts that had overridden the key and
// bumps the preferences revision, all in one immediate transaction.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// Learned topics that stand for a saved preference begin with this.
inline constexpr std::string_view kPreferenceTopicPrefix = "pref:";

struct MemoryPreference {
  std::string key;
  std::string value;
  std::int64_t updated_at = 0;
  std::string origin;
  float confidence = 1.0F;
  std::string status;
};

// Trims key and value; a key of 1 to 160 bytes and a value of 1 to 4096
// bytes are stored (confidence clamped into 0..1), anything else refused
// before any store work.
tl::expected<void, MemoryError> set_memory_pref(store::Connection& connection, std::string_view key,
                                                std::string_view value, std::string_view origin, float confidence);
// The current preferences (not overridden on the selected branch), by key.
tl::expected<std::vector<MemoryPreference>, MemoryError> list_active_preferences(store::Connection& connection);
tl::expected<std::int64_t, MemoryError> count_current_preferences(store::Connection& connection);
// The key exactly as given; bumps the revision even when nothing matches.
tl::expected<bool, MemoryError> delete_memory_pref(store::Connection& connection, std::string_view key);
tl::expected<std::int64_t, MemoryError> clear_memory_prefs(store::Connection& connection);

// The current preferences as the escaped JSON array of the recalled-memory
// block; empty text when there are none.
tl::expected<std::string, MemoryError> preferences_json_block(store::Connection& connection);

}  // namespace tarvo::memory
